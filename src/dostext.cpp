#include "dostext.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "form.h"
#include "sys.h"

static bool stopped(dosin &d, int what, int64_t at = 0, int eno = 0)
{
	d.t.what = what;
	d.t.at = at;
	d.t.eno = eno;
	d.end = true;
	return false;
}

bool din_open(dosin &d, const char *path, bool pipe)
{
	int fd = sys_openin(path, pipe);
	if (fd < 0)
		return false;
	din_fdopen(d, fd);
	return true;
}

void din_fdopen(dosin &d, int fd, int64_t start)
{
	d.fd = fd;
	d.start = start;
	d.end = d.stop = d.cut = d.copy = false;
	d.t = trouble();
	d.base = 0;
	d.pos = d.len = 0;
	d.headn = 0;
	d.was = sys_stamp();
	if (!sys_stat(fd, d.was))
		stopped(d, T_READ, 0, sys_err);
}

static inline bool ctl(unsigned char c)
{
	return c < 9 || (c > 13 && c < 0x20);
}

int64_t getstr(const char *p, size_t n, size_t *bad)
{
	const unsigned char *u = (const unsigned char *)p;
	for (size_t i = zk->check(u, n); i < n; i++) {
		if (u[i] == 0x1A)
			return (int64_t)i;
		if (ctl(u[i])) {
			*bad = i;
			return -1;
		}
	}
	return (int64_t)n;
}

// Reads the next block and checks it: the text ends at a 0x1A, at the file's end, which must
// be where its size was when it was opened, or at a control byte, which stops the reading.
static bool fill(dosin &d)
{
	if (d.end)
		return false;
	if (d.stop) {
		d.end = true;
		return false;
	}
	d.base += (int64_t)d.len;
	d.pos = d.len = 0;
	long r = sys_read(d.fd, d.buf, sizeof d.buf - SLACK);
	// The first block holds the text's first bytes however they come (a pipe may hand out one
	// at a time), so that an archive is told by them.
	while (d.base == 0 && r > 0 && (size_t)r < sizeof d.head) {
		long m = sys_read(d.fd, d.buf + r, sizeof d.buf - SLACK - (size_t)r);
		if (m <= 0) {
			r = m < 0 ? -1 : r;
			break;
		}
		r += m;
	}
	if (r < 0)
		return stopped(d, T_READ, d.base, sys_err);
	if (r == 0)
		return d.start + d.base < d.was.size ? stopped(d, T_SHORT, d.start + d.base)
						      : stopped(d, T_NONE);
	if (d.base == 0) {
		d.headn = (size_t)r < sizeof d.head ? (size_t)r : sizeof d.head;
		memcpy(d.head, d.buf, d.headn);
	}
	size_t bad = 0;
	int64_t k = getstr(d.buf, (size_t)r, &bad);
	if (k < 0) {
		d.t.byte = (unsigned char)d.buf[bad];
		return stopped(d, T_CTL, d.base + (int64_t)bad);
	}
	if (k < r)
		d.stop = true;
	d.len = (size_t)k;
	if (k == 0) {
		d.end = true;
		return false;
	}
	return true;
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
// after it: false once the text has ended, and for a line cut short by trouble (a read error,
// a control byte in the next block, a file cut short) or too long to be held in memory.
static bool grab(dosin &d, bool *lf)
{
	d.lnn = 0;
	*lf = false;
	do {
		const char *s = d.buf + d.pos;
		size_t m = d.len - d.pos;
		const char *e = (const char *)memchr(s, '\n', m);
		size_t k = e ? (size_t)(e - s) : m;
		if (!room(d, k + 1))
			return stopped(d, T_LONG, (int64_t)(d.lnn + k));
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
	// A line that trouble cut short is no line of the text.
	if (!*lf && (d.t.what || d.lnn == 0))
		return false;
	memset(d.ln + d.lnn, 0, SLACK + 1);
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

const trouble &din_trouble(dosin &d)
{
	// A control byte in a text that changed meanwhile may be the writer's (a NUL written
	// ahead of the reading, a file grown by preallocation): the change is the outcome.
	sys_stamp now;
	if ((!d.t.what || d.t.what == T_CTL) && (!sys_stat(d.fd, now) || !sys_same(now, d.was)))
		d.t.what = T_CHANGED;
	if (d.fd >= 0)
		sys_done(d.fd);
	return d.t;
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
	o.cap = sizeof o.buf / 4;
	o.sum = 0;
}

bool dout_flush(dosout &o)
{
	if (o.n && !o.err && !sys_write(o.fd, o.buf, o.n)) {
		o.err = true;
		o.eno = sys_err;
	}
	o.sum += (int64_t)o.n;
	if (o.sum >= (int64_t)(4 * sizeof o.buf))
		o.cap = sizeof o.buf;
	o.n = 0;
	return !o.err;
}

void dout_spill(dosout &o, const char *p, size_t n)
{
	dout_flush(o);
	if (n >= o.cap) {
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

entries::entries() : nb(num + sizeof num - 1)
{
	*nb = ' ';
}

void ent_put(entries &e, dosout &o, const char *p, size_t len, const scanres &r)
{
	char *end = e.num + sizeof e.num;
	for (size_t k = 0; k < r.ncm; k++) {
		// The next number, counted up in its decimal digits.
		char *d = end - 2;
		while (d >= e.nb && *d == '9')
			*d-- = '0';
		if (d < e.nb)
			*(e.nb = d) = '1';
		else
			++*d;
		dout_raw(o, e.nb, (size_t)(end - e.nb));
		const char *q = p + r.cm[k][0];
		size_t l = r.cm[k][1] - r.cm[k][0];
		if (r.cm[k][1] == len) { // the text's last line, without LF
			dout_raw(o, q, l);
		} else if (q[l - 1] == '\r') { // its own CR LF (a CM line is never empty)
			dout_raw(o, q, l + 1);
		} else {
			dout_raw(o, q, l);
			dout_raw(o, "\r\n", 2);
		}
	}
	e.n += (int64_t)r.ncm;
}
