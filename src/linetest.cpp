#include "linetest.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(ZK_SCALAR)
#include <emmintrin.h>
#define ZK_SSE2
#endif

const char mask_n[13][5] = {",V2",  ",V3",  ",V4",  ",HST", ",H14", ",H16", ",H28",
			    ",H33", ",VFC", ",ZYX", ",CM",  ",LO",  ",MO"};
const char mask_d[] = "Down,";
const char mask[] = ",CM";

// A pattern as a word to compare eight bytes of the line with at once.
struct pat {
	uint64_t w, m;
	size_t n;
};
static pat pn[13], pd, pc;

// For each byte, the node patterns (bit nom) whose second character it is.
static uint16_t lead[256];

static pat mkpat(const char *s)
{
	pat t = {0, 0, strlen(s)};
	memcpy(&t.w, s, t.n);
	memset(&t.m, 0xff, t.n);
	return t;
}

void lt_init()
{
	for (int nom = 0; nom < 13; nom++) {
		pn[nom] = mkpat(mask_n[nom]);
		lead[(unsigned char)mask_n[nom][1]] |= 1u << nom;
	}
	pd = mkpat(mask_d);
	pc = mkpat(mask);
}

// Does pattern t stand at q, before e? Reads eight bytes at q: the line's slack allows it.
static bool at(const char *q, const char *e, const pat &t)
{
	uint64_t a;
	memcpy(&a, q, 8);
	return (size_t)(e - q) >= t.n && (a & t.m) == t.w;
}

// The candidates among the 16 bytes at q, a bit each; reads q[16] too. A candidate is a place
// where a pattern may stand: a comma before the second letter of a node pattern, or the "n" of
// "Down" before its comma. Every other byte of a line can be passed over.
static bool cand(unsigned char c, unsigned char next)
{
	return (c == ',' && lead[next]) || (c == 'n' && next == mask_d[4]);
}

static unsigned cands_port(const char *q)
{
	unsigned m = 0;
	for (int k = 0; k < 16; k++)
		m |= (unsigned)cand((unsigned char)q[k], (unsigned char)q[k + 1]) << k;
	return m;
}

#ifdef ZK_SSE2
// Sixteen bytes at a time makes the scan several times faster than a byte at a time.
static unsigned cands_sse2(const char *q)
{
	__m128i v = _mm_loadu_si128((const __m128i *)q);
	__m128i w = _mm_loadu_si128((const __m128i *)(q + 1));
	__m128i l = _mm_setzero_si128();
	for (int nom = 0; nom < 13; nom++)
		l = _mm_or_si128(l, _mm_cmpeq_epi8(w, _mm_set1_epi8(mask_n[nom][1])));
	__m128i c = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), l);
	__m128i d = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(mask_d[3])),
				  _mm_cmpeq_epi8(w, _mm_set1_epi8(mask_d[4])));
	return (unsigned)_mm_movemask_epi8(_mm_or_si128(c, d));
}
#endif

// Every node pattern begins with a comma and "Down," ends with one, so one walk over the
// candidates of a line answers all three tests.
template <unsigned (*cands)(const char *)> static unsigned test(const char *p, size_t n)
{
	const char *e = p + n;
	unsigned f = 0;
	for (size_t i = 0; i < n; i += 16) {
		unsigned m = cands(p + i);
		if (n - i < 16)
			m &= (1u << (n - i)) - 1;
		for (; m; m &= m - 1) {
			const char *q = p + i + __builtin_ctz(m);
			if (*q != ',') {
				if (q - p >= 3 && at(q - 3, e, pd))
					f |= DOWN;
				continue;
			}
			if (at(q, e, pc))
				f |= CM;
			if (!(f & NODE))
				for (unsigned b = lead[(unsigned char)q[1]]; b; b &= b - 1)
					if (at(q, e, pn[__builtin_ctz(b)])) {
						f |= NODE;
						break;
					}
		}
	}
	return f;
}

unsigned lt_port(const char *p, size_t n)
{
	return test<cands_port>(p, n);
}

unsigned lt_test(const char *p, size_t n)
{
#ifdef ZK_SSE2
	return test<cands_sse2>(p, n);
#else
	return test<cands_port>(p, n);
#endif
}
