#include "dostext.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "form.h"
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
	d.why = d.eno = 0;
	d.sum = ck();
	d.cut = d.copy = false;
	d.lim = -1;
	d.base = 0;
	d.pos = d.len = 0;
}

int64_t din_tell(const dosin &d)
{
	return d.base + (int64_t)d.pos;
}

bool din_seek(dosin &d, int64_t off)
{
	if (!sys_seek(d.fd, off)) {
		d.err = true;
		d.why = W_READ;
		d.eno = sys_err;
		return false;
	}
	d.base = off;
	d.pos = d.len = 0;
	d.end = d.stop = false;
	d.cut = d.copy = false;
	return true;
}

void din_limit(dosin &d, int64_t end)
{
	d.lim = end;
	d.sum = ck();
}

// The bytes that no text may hold: the control bytes other than whitespace. 0x1A is among
// them, but an unlimited stream ends its text there before any byte is tested.
static inline unsigned char ctl(unsigned char c)
{
	return (c < 9) | ((unsigned char)(c - 14) < 0x20 - 14);
}

// The offset of the first refused byte in p[0..m), or m; the bytes before it go into c.
static size_t firstctl(const char *p, size_t m, int64_t off, ck &c)
{
	const unsigned char *u = (const unsigned char *)p;
	size_t i = zk->check(u, m, off, c, nullptr);
	for (; i < m && !ctl(u[i]); i++)
		ck_add(c, off + (int64_t)i, u[i]);
	return i;
}

// Reads the next block. The text ends at a 0x1A, or, in a limited stream, at its limit; in a
// limited stream, a file that ends sooner or holds a byte the validation refuses is an error,
// and the block is cut short before that byte. With raw, an unlimited stream's block is left
// as read, 0x1A and all: getstr, which looks at every byte anyway, ends the text there itself.
static bool fill(dosin &d, bool raw = false)
{
	if (d.end || d.err)
		return false;
	if (d.stop) {
		d.end = true;
		return false;
	}
	d.base += (int64_t)d.len;
	d.pos = d.len = 0;
	size_t cap = sizeof d.buf - SLACK;
	if (d.lim >= 0 && d.lim - d.base < (int64_t)cap) {
		if (d.lim <= d.base) {
			d.end = true;
			return false;
		}
		cap = (size_t)(d.lim - d.base);
	}
	long r = sys_read(d.fd, d.buf, cap);
	if (r <= 0) {
		d.err = r < 0 || d.lim >= 0;
		if (d.err) {
			d.why = r < 0 ? W_READ : W_SHORT;
			d.eno = r < 0 ? sys_err : 0;
			d.at = d.base;
		}
		d.end = true;
		return false;
	}
	size_t k;
	if (d.lim < 0 && raw) {
		k = (size_t)r;
	} else if (d.lim < 0) {
		const char *z = (const char *)memchr(d.buf, 0x1A, (size_t)r);
		k = z ? (size_t)(z - d.buf) : (size_t)r;
	} else {
		k = firstctl(d.buf, (size_t)r, d.base, d.sum);
		if (k < (size_t)r) {
			d.err = true;
			d.why = W_BYTE;
			d.at = d.base + (int64_t)k;
			d.val = (unsigned char)d.buf[k];
		}
	}
	if (k < (size_t)r)
		d.stop = true;
	d.len = k;
	if (k == 0) {
		d.end = true;
		return false;
	}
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

// Room in the line buffer for k more bytes and the slack after them. The buffer doubles, and
// a large one grows by remapping its pages rather than by a copy, so a line of N bytes costs
// about N bytes of memory.
static bool room(dosin &d, size_t k)
{
	if (k > SIZE_MAX - SLACK - d.lnn)
		return false;
	size_t need = d.lnn + k + SLACK;
	if (need <= d.lncap)
		return true;
	size_t c = d.lncap > SIZE_MAX / 2 || d.lncap * 2 < need ? need : d.lncap * 2;
	char *p = (char *)realloc(d.ln, c);
	if (!p && c > need)
		p = (char *)realloc(d.ln, c = need);
	if (!p)
		return false;
	d.ln = p;
	d.lncap = c;
	return true;
}

// The line at pos, wherever it ends, copied without its CRs into ln, with SLACK zero bytes
// after it: false once the text has ended, and for a line cut short by a read error or too long
// to be held in memory.
static bool grab(dosin &d, bool *lf)
{
	d.lnn = 0;
	*lf = false;
	do {
		const char *s = d.buf + d.pos;
		size_t m = d.len - d.pos;
		const char *e = (const char *)memchr(s, '\n', m);
		size_t k = e ? (size_t)(e - s) : m;
		if (!room(d, k + 1)) {
			d.err = d.end = true;
			d.why = W_LONG;
			d.at = (int64_t)(d.lnn + k);
			return false;
		}
		for (const char *q = s, *t = s + k; q < t;) {
			const char *c = (const char *)memchr(q, '\r', (size_t)(t - q));
			const char *u = c ? c : t;
			memcpy(d.ln + d.lnn, q, (size_t)(u - q));
			d.lnn += (size_t)(u - q);
			q = c ? u + 1 : t;
		}
		d.pos += e ? k + 1 : k;
		if (e) {
			*lf = true;
			break;
		}
	} while (fill(d));
	// A line that a read error cut short is no line of the text.
	if (!*lf && (d.err || d.lnn == 0))
		return false;
	memset(d.ln + d.lnn, 0, SLACK + 1);
	return true;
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
	if (!grab(d, lf))
		return false;
	*p = d.ln;
	*n = d.lnn;
	return true;
}

bool din_run(dosin &d, const char **p, size_t *n)
{
	d.copy = false;
	if (d.pos == d.len && !fill(d))
		return false;
	if (!d.cut) {
		size_t e = d.len;
		while (e > d.pos && d.buf[e - 1] != '\n')
			e--;
		if (e > d.pos) {
			*p = d.buf + d.pos;
			*n = e - d.pos;
			d.rend = e;
			return true;
		}
	}
	// The line here crosses the buffer's end, holds a stray CR, or ends the text without a LF:
	// it comes as a copy, with its LF but without its CRs.
	d.cut = false;
	bool lf;
	if (!grab(d, &lf))
		return false;
	if (lf)
		d.ln[d.lnn++] = '\n';
	d.copy = true;
	*p = d.ln;
	*n = d.lnn;
	return true;
}

void din_skip(dosin &d, size_t k)
{
	if (d.copy)
		return; // a copy is taken whole: it holds no CR
	d.pos += k;
	// The scan stopped short of the run's end at a line with a stray CR.
	d.cut = d.pos < d.rend;
}

void din_close(dosin &d)
{
	if (d.fd >= 0)
		sys_close(d.fd);
	d.fd = -1;
	free(d.ln);
	d.ln = nullptr;
	d.lnn = d.lncap = 0;
}

int64_t getstr(dosin &d)
{
	int64_t stt = 0;
	while (d.pos < d.len || fill(d, true)) {
		const unsigned char *p = (const unsigned char *)d.buf + d.pos;
		int64_t off = d.base + (int64_t)d.pos;
		size_t m = d.len - d.pos, i = zk->check(p, m, off, d.sum, &stt);
		for (; i < m; i++) {
			unsigned char c = p[i];
			if (c == 0x1A) { // the end of the text, as fill would have cut it
				d.len = d.pos += i;
				d.stop = true;
				return stt;
			}
			if (ctl(c)) {
				d.at = off + (int64_t)i;
				d.val = c;
				d.pos += i + 1;
				return -1;
			}
			stt += c == '\n';
			ck_add(d.sum, off + (int64_t)i, c);
		}
		d.pos = d.len;
	}
	return stt;
}

bool dout_create(dosout &o, const char *name, int keep)
{
	int fd = sys_openout(name, keep);
	if (fd < 0) {
		o.eno = sys_err;
		return false;
	}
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
	if (o.n && !o.err && !sys_write(o.fd, o.buf, o.n)) {
		o.err = true;
		o.eno = sys_err;
	}
	o.n = 0;
	return !o.err;
}

void dout_spill(dosout &o, const char *p, size_t n)
{
	dout_flush(o);
	if (n >= sizeof o.buf) {
		if (!o.err && !sys_write(o.fd, p, n)) {
			o.err = true;
			o.eno = sys_err;
		}
		return;
	}
	memcpy(o.buf, p, n);
	o.n = n;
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

bool dout_close(dosout &o, bool commit)
{
	if (o.fd < 0)
		return !o.err;
	dout_flush(o);
	if (commit && !o.err) {
		if (!sys_commit(o.fd)) {
			o.err = true;
			o.eno = sys_err;
		}
	} else {
		sys_drop(o.fd);
	}
	o.fd = -1;
	return commit && !o.err;
}
