#include "dostext.h"

#include <cstring>

#include "sys.h"

bool din_open(dosin &d, const char *path)
{
	int fd = sys_openin(path);
	if (fd < 0)
		return false;
	din_fdopen(d, fd);
	return true;
}

void din_fdopen(dosin &d, int fd)
{
	d.fd = fd;
	d.end = d.stop = d.err = false;
	d.base = 0;
	d.pos = d.len = 0;
}

int64_t din_tell(const dosin &d)
{
	return d.base + (int64_t)d.pos;
}

bool din_seek(dosin &d, int64_t off)
{
	if (!sys_seek(d.fd, off))
		return false;
	d.base = off;
	d.pos = d.len = 0;
	d.end = d.stop = false;
	return true;
}

// Reads the next block. A 0x1A cuts the block short and ends the text after it.
static bool fill(dosin &d)
{
	if (d.end || d.err)
		return false;
	if (d.stop) {
		d.end = true;
		return false;
	}
	d.base += (int64_t)d.len;
	d.pos = d.len = 0;
	long r = sys_read(d.fd, d.buf, sizeof d.buf - SLACK);
	if (r <= 0) {
		if (r < 0)
			d.err = true;
		d.end = true;
		return false;
	}
	const char *z = (const char *)memchr(d.buf, 0x1A, (size_t)r);
	if (z) {
		r = z - d.buf;
		d.stop = true;
		if (r == 0) {
			d.end = true;
			return false;
		}
	}
	d.len = (size_t)r;
	return true;
}

int din_getc(dosin &d)
{
	for (;;) {
		if (d.pos == d.len && !fill(d))
			return -1;
		unsigned char c = (unsigned char)d.buf[d.pos++];
		if (c != '\r')
			return c;
	}
}

bool din_line(dosin &d, const char **p, size_t *n, bool *lf)
{
	if (d.pos == d.len && !fill(d))
		return false;
	const char *s = d.buf + d.pos;
	const char *e = (const char *)memchr(s, '\n', d.len - d.pos);
	// Most lines lie whole in the buffer with at most a CR before the LF: hand them out in
	// place, without a copy.
	if (e) {
		size_t k = (size_t)(e - s);
		const char *cr = (const char *)memchr(s, '\r', k);
		if (!cr || cr == e - 1) {
			d.pos += k + 1;
			*p = s;
			*n = cr ? k - 1 : k;
			*lf = true;
			return true;
		}
	}
	d.ln.clear();
	*lf = false;
	do {
		s = d.buf + d.pos;
		size_t m = d.len - d.pos;
		e = (const char *)memchr(s, '\n', m);
		size_t k = e ? (size_t)(e - s) : m;
		for (const char *q = s, *t = s + k; q < t;) {
			const char *c = (const char *)memchr(q, '\r', (size_t)(t - q));
			const char *u = c ? c : t;
			d.ln.append(q, (size_t)(u - q));
			q = c ? u + 1 : t;
		}
		d.pos += e ? k + 1 : k;
		if (e) {
			*lf = true;
			break;
		}
	} while (fill(d));
	if (!*lf && d.ln.empty()) // nothing but CRs was left
		return false;
	*n = d.ln.size();
	d.ln.append(SLACK, '\0');
	*p = d.ln.data();
	return true;
}

void din_close(dosin &d)
{
	if (d.fd >= 0)
		sys_close(d.fd);
	d.fd = -1;
}

int64_t getstr(dosin &d)
{
	int64_t stt = 0;
	while (d.pos < d.len || fill(d)) {
		const unsigned char *p = (const unsigned char *)d.buf + d.pos;
		size_t m = d.len - d.pos, i = 0;
		// Whole blocks without a branch per byte, so that the compiler can vectorise them; a
		// block with a forbidden byte is left to the byte loop, which finds it.
		for (; i + 128 <= m; i += 128) {
			unsigned char nl = 0, bad = 0;
			for (size_t k = 0; k < 128; k++) {
				unsigned char c = p[i + k];
				nl += c == '\n';
				bad |= (c < 9) | ((unsigned char)(c - 14) < 0x20 - 14);
			}
			if (bad)
				break;
			stt += nl;
		}
		for (; i < m; i++) {
			unsigned char c = p[i];
			if (c < 0x20 && (c < 9 || c > 13)) {
				d.pos += i + 1;
				return -1;
			}
			stt += c == '\n';
		}
		d.pos = d.len;
	}
	return stt;
}

bool dout_create(dosout &o, const char *name)
{
	int fd = sys_openout(name);
	if (fd < 0)
		return false;
	dout_fdopen(o, fd);
	return true;
}

void dout_fdopen(dosout &o, int fd)
{
	o.fd = fd;
	o.err = false;
	o.n = 0;
}

bool dout_flush(dosout &o)
{
	if (o.n && !o.err && !sys_write(o.fd, o.buf, o.n))
		o.err = true;
	o.n = 0;
	return !o.err;
}

void dout_raw(dosout &o, const char *p, size_t n)
{
	if (o.n + n > sizeof o.buf) {
		dout_flush(o);
		if (n >= sizeof o.buf) {
			if (!o.err && !sys_write(o.fd, p, n))
				o.err = true;
			return;
		}
	}
	memcpy(o.buf + o.n, p, n);
	o.n += n;
}

void dout_put(dosout &o, const char *p, size_t n)
{
	while (n) {
		const char *e = (const char *)memchr(p, '\n', n);
		size_t k = e ? (size_t)(e - p) : n;
		dout_raw(o, p, k);
		if (e) {
			dout_raw(o, "\r\n", 2);
			k++;
		}
		p += k;
		n -= k;
	}
}

bool dout_close(dosout &o)
{
	if (o.fd < 0)
		return !o.err;
	dout_flush(o);
	if (!sys_close(o.fd))
		o.err = true;
	o.fd = -1;
	return !o.err;
}
