#include "dostext.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "form.h"
#include "sys.h"
#include "unpack.h"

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

// The archive's reader let go, where the build has one.
static void unread(dosin &d)
{
#ifdef ZK_ARCHIVE
	unp_close(d.u);
	d.u = nullptr;
#else
	(void)d;
#endif
}

dosin::~dosin()
{
	free(ln);
	unread(*this);
}

void din_fdopen(dosin &d, int fd, int64_t start)
{
	unread(d);
	d.fd = fd;
	d.start = start;
	d.end = d.stop = d.cut = d.copy = false;
	d.t = trouble();
	d.base = 0;
	d.pos = d.len = 0;
	d.headn = 0;
	d.want = -1;
	d.sum = SUM_START;
	d.first = true;
	memset(d.tail, 0, sizeof d.tail);
	d.summed = false;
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

// The tables of the CRC, made by the compiler: t[0] a byte at a time; t[k] for a byte with k
// more after it, for eight at a time (not on DOS, whose program has 64 KiB in all).
#ifdef ZK_SUM1
enum { SLICES = 1 };
#else
enum { SLICES = 8 };
#endif
struct sumtab {
	uint16_t t[SLICES][256];
	constexpr sumtab() : t()
	{
		for (int i = 0; i < 256; i++) {
			uint16_t c = (uint16_t)(i << 8);
			for (int k = 0; k < 8; k++)
				c = (uint16_t)(c & 0x8000 ? (c << 1) ^ SUM_POLY : c << 1);
			t[0][i] = c;
		}
		for (int k = 1; k < SLICES; k++)
			for (int i = 0; i < 256; i++)
				t[k][i] = (uint16_t)(t[k - 1][i] << 8 ^ t[0][t[k - 1][i] >> 8]);
	}
};
static constexpr sumtab tab;

uint16_t sum_of(uint16_t c, const char *p, size_t n)
{
	const unsigned char *u = (const unsigned char *)p;
	size_t i = 0;
#ifndef ZK_SUM1
	// The register is shifted out in two bytes: it goes into the first two of the eight.
	for (; i + 8 <= n; i += 8) {
		const unsigned char *b = u + i;
		c = (uint16_t)(tab.t[7][(c >> 8 ^ b[0]) & 0xff] ^ tab.t[6][(c ^ b[1]) & 0xff] ^
			       tab.t[5][b[2]] ^ tab.t[4][b[3]] ^ tab.t[3][b[4]] ^ tab.t[2][b[5]] ^
			       tab.t[1][b[6]] ^ tab.t[0][b[7]]);
	}
#endif
	for (; i < n; i++)
		c = (uint16_t)(c << 8 ^ tab.t[0][(c >> 8 ^ u[i]) & 0xff]);
	return c;
}

uint16_t sum_text(uint16_t c, const char *p, size_t n)
{
	const char *e = p + n;
	while (p < e) {
		const char *lf = (const char *)memchr(p, '\n', (size_t)(e - p)), *end = lf ? lf : e;
		for (const char *q = p; q < end;) {
			const char *cr = (const char *)memchr(q, '\r', (size_t)(end - q));
			const char *u = cr ? cr : end;
			c = sum_of(c, q, (size_t)(u - q));
			q = cr ? u + 1 : end;
		}
		if (lf)
			c = sum_of(c, "\r\n", 2);
		p = lf ? lf + 1 : e;
	}
	return c;
}

// The first line's end, ": " and five digits: the CRC it says, or -1.
static long said(const char *t)
{
	if (t[0] != ':' || t[1] != ' ')
		return -1;
	long v = 0;
	for (int i = 2; i < 7; i++) {
		if (t[i] < '0' || t[i] > '9')
			return -1;
		v = v * 10 + t[i] - '0';
	}
	return v;
}

// The text of a block, to the CRC: the first line's last bytes until its LF, then the sum of
// what follows, where that line says one.
static void sum(dosin &d, const char *p, size_t n)
{
	if (d.first) {
		const char *lf = (const char *)memchr(p, '\n', n), *end = lf ? lf : p + n;
		for (const char *q = p; q < end; q++)
			if (*q != '\r') {
				memmove(d.tail, d.tail + 1, sizeof d.tail - 1);
				d.tail[sizeof d.tail - 1] = *q;
			}
		if (!lf)
			return;
		d.first = false;
		d.want = said(d.tail);
		n -= (size_t)(lf + 1 - p);
		p = lf + 1;
	}
	if (d.want >= 0)
		d.sum = sum_text(d.sum, p, n);
}

static long get(dosin &d, char *b, size_t n)
{
	return d.u ? unp_read(d.u, b, n) : sys_read(d.fd, b, n);
}

// The next block as it comes; the first holds the text's first bytes however they come (a pipe
// may hand out one at a time), so that an archive is told by them, as they stand in the file.
static long first(dosin &d)
{
	long r = get(d, d.buf, sizeof d.buf - SLACK);
	while (d.base == 0 && r > 0 && (size_t)r < sizeof d.head) {
		long m = get(d, d.buf + r, sizeof d.buf - SLACK - (size_t)r);
		if (m <= 0) {
			r = m < 0 ? -1 : r;
			break;
		}
		r += m;
	}
	if (d.base == 0 && !d.u && r > 0) {
		d.headn = (size_t)r < sizeof d.head ? (size_t)r : sizeof d.head;
		memcpy(d.head, d.buf, d.headn);
	}
	return r;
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
	long r = first(d);
	size_t bad = 0;
#ifdef ZK_ARCHIVE
	// An archive this build reads is read through its own format: the text is its member's.
	// A text that only begins as one might (its first bytes all printable) is read as text.
	int a = d.base == 0 && !d.u && r > 0 ? packed(d.head, d.headn) : -1;
	int64_t t = unpackable(a) ? getstr(d.buf, (size_t)r, &bad) : 0;
	if (unpackable(a) && (t < 0 || t < (int64_t)packs[a].n)) {
		d.u = unp_open(a, d.fd, d.buf, (size_t)r, d.was.size >= 0, d.start);
		if (!d.u)
			return stopped(d, T_READ, 0, sys_err);
		r = first(d);
	}
#endif
	if (r < 0)
		return stopped(d, d.u ? T_ARC : T_READ, d.base, sys_err);
	if (r == 0)
		return !d.u && d.start + d.base < d.was.size ? stopped(d, T_SHORT, d.start + d.base)
							     : stopped(d, T_NONE);
	int64_t k = getstr(d.buf, (size_t)r, &bad);
	if (k < 0) {
		d.t.byte = (unsigned char)d.buf[bad];
		return stopped(d, T_CTL, d.base + (int64_t)bad);
	}
	if (k < r)
		d.stop = true;
	sum(d, d.buf, (size_t)k);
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
	sys_stamp now;
	// An archive's text may end before its member does (at a 0x1A): the member is read to its
	// end all the same, and the archive after it, as their checks come at their ends.
	for (long r = 1; !d.t.what && d.u && r > 0;)
		if ((r = unp_read(d.u, d.buf, sizeof d.buf - SLACK)) < 0)
			stopped(d, T_ARC);
	// A control byte in a text that changed meanwhile may be the writer's (a NUL written
	// ahead of the reading, a file grown by preallocation): the change is the outcome.
	if ((!d.t.what || d.t.what == T_CTL) && (!sys_stat(d.fd, now) || !sys_same(now, d.was)))
		d.t.what = T_CHANGED;
	// A stream cannot say that its writer failed: its text is whole only where its CRC says
	// so. A file is read as it is (a list edited by hand), and the run says it differs.
	if (!d.t.what && d.want >= 0 && d.sum != d.want) {
		d.summed = true;
		if (d.was.size < 0 || d.u)
			d.t.what = T_SUM;
	}
	if (d.fd >= 0)
		sys_done(d.fd);
	return d.t;
}

void din_close(dosin &d)
{
	unread(d);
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
#if ZK_OUTGROW
	o.cap = sizeof o.buf / 4;
	o.sum = 0;
#endif
}

bool dout_flush(dosout &o)
{
	if (o.n && !o.err && !sys_write(o.fd, o.buf, o.n)) {
		o.err = true;
		o.eno = sys_err;
	}
#if ZK_OUTGROW
	o.sum += (int64_t)o.n;
	if (o.sum >= (int64_t)(4 * sizeof o.buf))
		o.cap = sizeof o.buf;
#endif
	o.n = 0;
	return !o.err;
}

void dout_spill(dosout &o, const char *p, size_t n)
{
	dout_flush(o);
	if (n >= dout_cap(o)) {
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
