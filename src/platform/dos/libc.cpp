// DOS build: the little of a C library that the program uses, and the run-time helpers the
// compiler calls (64-bit division), in plain code. Built without the compiler's own
// replacement of loops by calls to memcpy and memset, which would call themselves.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

void *memcpy(void *d, const void *s, size_t n)
{
	char *p = (char *)d;
	const char *q = (const char *)s;
	while (n--)
		*p++ = *q++;
	return d;
}

void *memmove(void *d, const void *s, size_t n)
{
	char *p = (char *)d;
	const char *q = (const char *)s;
	if (p < q)
		while (n--)
			*p++ = *q++;
	else
		while (n--)
			p[n] = q[n];
	return d;
}

void *memset(void *d, int c, size_t n)
{
	char *p = (char *)d;
	while (n--)
		*p++ = (char)c;
	return d;
}

int memcmp(const void *a, const void *b, size_t n)
{
	const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
	for (; n; n--, p++, q++)
		if (*p != *q)
			return *p - *q;
	return 0;
}

void *memchr(const void *s, int c, size_t n)
{
	const unsigned char *p = (const unsigned char *)s;
	for (; n; n--, p++)
		if (*p == (unsigned char)c)
			return (void *)p;
	return nullptr;
}

size_t strlen(const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

int strcmp(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return (unsigned char)*a - (unsigned char)*b;
}

char *strchr(const char *s, int c)
{
	for (;; s++) {
		if (*s == (char)c)
			return (char *)s;
		if (!*s)
			return nullptr;
	}
}

char *strrchr(const char *s, int c)
{
	const char *r = nullptr;
	for (;; s++) {
		if (*s == (char)c)
			r = s;
		if (!*s)
			return (char *)r;
	}
}

char *strcpy(char *d, const char *s)
{
	char *p = d;
	while ((*p++ = *s++))
		;
	return d;
}

// 64-bit division, by shifts and subtractions.
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t *r)
{
	uint64_t q = 0;
	if (d) {
		int s = 0;
		while (!(d >> 63) && (d << 1) <= n) {
			d <<= 1;
			s++;
		}
		for (; s >= 0; s--, d >>= 1) {
			q <<= 1;
			if (n >= d) {
				n -= d;
				q |= 1;
			}
		}
	}
	if (r)
		*r = n;
	return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d)
{
	return __udivmoddi4(n, d, nullptr);
}

uint64_t __umoddi3(uint64_t n, uint64_t d)
{
	uint64_t r;
	__udivmoddi4(n, d, &r);
	return r;
}

int64_t __divdi3(int64_t n, int64_t d)
{
	uint64_t q = __udivmoddi4(n < 0 ? 0 - (uint64_t)n : (uint64_t)n,
				  d < 0 ? 0 - (uint64_t)d : (uint64_t)d, nullptr);
	return (n < 0) != (d < 0) ? -(int64_t)q : (int64_t)q;
}

int64_t __moddi3(int64_t n, int64_t d)
{
	uint64_t r;
	__udivmoddi4(n < 0 ? 0 - (uint64_t)n : (uint64_t)n, d < 0 ? 0 - (uint64_t)d : (uint64_t)d,
		     &r);
	return n < 0 ? -(int64_t)r : (int64_t)r;
}

// Counts of zero bits, for 64-bit words: bit by bit halves.
int __ctzdi2(uint64_t x)
{
	int n = 0;
	for (int s = 32; s; s >>= 1)
		if (!(x & ((1ull << s) - 1))) {
			x >>= s;
			n += s;
		}
	return n;
}

int __clzdi2(uint64_t x)
{
	int n = 0;
	for (int s = 32; s; s >>= 1)
		if (!(x >> (64 - s))) {
			x <<= s;
			n += s;
		}
	return n;
}

// The heap: from the end of the program's data up to its stack, blocks one after the other,
// each after its size. Only the last can grow in place or be given back, which is all the
// program needs: it holds one block at a time, the line too long for the read buffer.
extern char __heap_start[];
static char *top = __heap_start;
enum { STACK = 3072 }; // the deepest the program goes, with room to spare

static char *limit()
{
	return (char *)((uintptr_t)__builtin_frame_address(0) - STACK);
}

void *malloc(size_t n)
{
	n = (n + 3) & ~(size_t)3;
	if (n > (size_t)(limit() - top) || (size_t)(limit() - top) - n < sizeof(size_t))
		return nullptr;
	*(size_t *)top = n;
	void *p = top + sizeof(size_t);
	top += sizeof(size_t) + n;
	return p;
}

void free(void *p)
{
	if (p && (char *)p + *((size_t *)p - 1) == top)
		top = (char *)p - sizeof(size_t);
}

void *realloc(void *p, size_t n)
{
	if (!p)
		return malloc(n);
	size_t *h = (size_t *)p - 1, old = *h;
	if ((char *)p + old == top) { // the last block: grown or cut in place
		size_t m = (n + 3) & ~(size_t)3;
		if (m > (size_t)(limit() - (char *)p))
			return nullptr;
		*h = m;
		top = (char *)p + m;
		return p;
	}
	void *q = malloc(n);
	if (q)
		memcpy(q, p, old < n ? old : n);
	return q;
}

int atexit(void (*)())
{
	return 0; // the process's end frees everything
}

// Formatting: %d, %u, %X and %s, with ll, a width and the flag 0, and %%.
int vsnprintf(char *o, size_t n, const char *f, va_list ap)
{
	size_t k = 0;
	auto put = [&](char c) {
		if (k + 1 < n)
			o[k] = c;
		k++;
	};
	for (; *f; f++) {
		if (*f != '%') {
			put(*f);
			continue;
		}
		f++;
		char pad = ' ';
		if (*f == '0') {
			pad = '0';
			f++;
		}
		int w = 0;
		while (*f >= '0' && *f <= '9')
			w = w * 10 + *f++ - '0';
		int l = 0;
		while (*f == 'l')
			l++, f++;
		char t[24];
		int m = 0;
		const char *s = t;
		if (*f == 's') {
			s = va_arg(ap, const char *);
			m = (int)strlen(s);
		} else if (*f == 'd' || *f == 'u' || *f == 'X') {
			uint64_t v;
			bool neg = false;
			if (*f == 'd') {
				int64_t x = l >= 2 ? va_arg(ap, long long) : l ? va_arg(ap, long) : va_arg(ap, int);
				neg = x < 0;
				v = neg ? 0 - (uint64_t)x : (uint64_t)x;
			} else {
				v = l >= 2 ? va_arg(ap, unsigned long long)
				    : l    ? va_arg(ap, unsigned long)
					   : va_arg(ap, unsigned);
			}
			unsigned b = *f == 'X' ? 16 : 10;
			char r[24];
			int j = 0;
			do {
				r[j++] = "0123456789ABCDEF"[v % b];
				v /= b;
			} while (v);
			if (neg)
				t[m++] = '-';
			while (j)
				t[m++] = r[--j];
		} else {
			t[m++] = *f ? *f : '%';
			if (!*f)
				f--;
		}
		for (int i = m; i < w; i++)
			put(pad);
		for (int i = 0; i < m; i++)
			put(s[i]);
	}
	if (n)
		o[k < n ? k : n - 1] = 0;
	return (int)k;
}

int snprintf(char *o, size_t n, const char *f, ...)
{
	va_list ap;
	va_start(ap, f);
	int k = vsnprintf(o, n, f, ap);
	va_end(ap);
	return k;
}

} // extern "C"
