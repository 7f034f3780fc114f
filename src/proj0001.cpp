// zelkorn: counts the node lines and the down lines of an FTN nodelist and lists the lines
// that carry CM, numbered, in list.cm.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "dostext.h"
#include "form.h"
#include "newest.h"
#include "outcome.h"
#include "sys.h"
#include "texts.h"
#include "unpack.h"

static dosin in;
static dosout out;
static int64_t st, en;

static void put(const char *s)
{
	con_put(s, strlen(s));
}

// One line on standard error, in plain English, for scripts and logs: what went wrong, where.
// A control character (of a path) is shown as \xNN, so that the line stays one line.
__attribute__((format(printf, 1, 2))) static void diag(const char *f, ...)
{
	static char t[ZK_PATH + 200], u[4 * sizeof t + 16];
	va_list ap;
	va_start(ap, f);
	vsnprintf(t, sizeof t, f, ap);
	va_end(ap);
	size_t k = 0;
	for (const char *p = "zelkorn: "; *p;)
		u[k++] = *p++;
	for (const unsigned char *p = (const unsigned char *)t; *p; p++) {
		if (*p < 0x20 || *p == 0x7f) {
			static const char hex[] = "0123456789ABCDEF";
			u[k++] = '\\';
			u[k++] = 'x';
			u[k++] = hex[*p >> 4];
			u[k++] = hex[*p & 15];
		} else {
			u[k++] = (char)*p;
		}
	}
	u[k++] = '\n';
	sys_write(2, u, k);
}

// Only O_OK keeps the new list; every other run leaves list.cm as it was.
[[noreturn]] static void endd(outcome a)
{
	put(tx_outcome[a]);
	en = sys_ms();
	char t[64];
	// Seconds with two decimals, rounded, in whole numbers: no floating point is needed.
	int64_t c = (en - st + 5) / 10;
	snprintf(t, sizeof t, tx_tick, (long long)(c / 100), (int)(c % 100));
	put(t);
	dout_close(out, false);
	din_close(in);
	con_flush();
	sys_exit(status(a));
}

static void logo()
{
	for (const char *s : tx_logo)
		put(s);
}

// n turns of the spinner: with its waits while they last, then the same bytes at once, in
// blocks of many turns.
#ifndef ZK_TURNS
#define ZK_TURNS 64 // a block's; DOS, whose memory is 64 KiB in all, takes fewer
#endif
static void vertol(int64_t n)
{
	static const char fr[] = "\\\b|\b/\b-\b";
	for (; n > 0 && con_spin(); n--)
		for (int k = 0; k < 8; k += 2) {
			con_put(fr + k, 2);
			sys_nap();
		}
	static char b[8 * ZK_TURNS];
	if (n > 0 && !b[0])
		for (size_t k = 0; k < sizeof b; k += 8)
			memcpy(b + k, fr, 8);
	for (; n > 0; n -= sizeof b / 8) {
		size_t m = n < (int64_t)(sizeof b / 8) ? (size_t)n : sizeof b / 8;
		con_raw(b, 8 * m);
	}
}

static const char usage[] =
	"Usage: zelkorn NODELIST\n"
	"       zelkorn - <NODELIST\n"
	"       zelkorn -h | --help | --version\n"
	"\n"
	"Checks that the FTN nodelist NODELIST is text, counts its node lines and its\n"
	"Down lines, and writes every line carrying ,CM, numbered, into list.cm in the\n"
	"current directory (the lines' own bytes, with CR LF). A NODELIST that names no\n"
	"file and has no extension stands for the newest NODELIST.nnn (or weekly\n"
	"archive, NODELIST.Znn) beside it; a folder for the NODELIST in it, else for\n"
	"the newest there.\n"
#ifdef ZK_ARCHIVE
	"An archive is read as it is, checked as it is read (zip, 7z, RAR, LHA, gzip,\n"
	"bzip2, xz, zstd): zelkorn NODELIST.Z52; a damaged or cut one fails the run.\n"
	"The name - stands for standard input, a pipe as well as a file.\n"
#else
	"The name - stands for standard input, a pipe as well as a file, so that an\n"
	"archive need not be unpacked: unzip -p NODELIST.Z52 | zelkorn -\n"
#endif
	"Where the first line ends in its CRC (: and five digits), a text that comes\n"
	"through a pipe must match it, or the run fails; a pipe is guarded by that alone.\n"
	"list.cm is replaced only when the run succeeds; otherwise it stays as it was.\n"
	"\n"
	"Exit status:\n"
	"  0  OK: list.cm holds the whole new list\n"
	"  1  no nodelist named\n"
	"  2  the nodelist holds a control byte: it is not a text\n"
	"  3  it cannot be opened or read, it changed during the run, a line of it is\n"
	"     too long for memory, it came through a pipe and its CRC does not match, or\n"
	"     its archive is damaged, cut short, or holds no one nodelist\n"
	"  4  it has no node line\n"
	"  6  list.cm cannot be made, written or put in place, or is the nodelist\n";

// Text for standard output as it is, but list.cm under the name the system shows it by; false
// where it cannot be written.
static bool say(const char *s, size_t n)
{
	char t[sizeof usage];
	if (n > sizeof t)
		return false;
	memcpy(t, s, n);
	size_t l = strlen(sys_listname);
	for (size_t i = 0; i + l <= n; i++)
		if (!memcmp(t + i, "list.cm", l))
			memcpy(t + i, sys_listname, l);
	return sys_write(1, t, n);
}

// What the diagnostics call standard input, where it is the nodelist.
static const char stdin_name[] = "standard input";

// The line on standard error for a run that did not succeed: what went wrong, and where.
static void explain(outcome o, const char *nl, const trouble &t, int eno)
{
	if (t.what == T_NONE && in.summed)
		diag("%s: its CRC is %05ld by its first line but %05u by its text: it was changed "
		     "since it was made, and is read as it is",
		     nl, in.want, (unsigned)in.sum);
	switch (o) {
	case O_NOTTEXT:
		diag("%s: control byte 0x%02X at offset %lld: not a text", nl, t.byte,
		     (long long)t.at);
		break;
	case O_TROUBLE:
		if (t.what == T_READ)
			diag("%s: cannot read: %s", nl, sys_why(t.eno));
		else if (t.what == T_SHORT)
			diag("%s: changed during the run: it now ends at byte %lld", nl,
			     (long long)t.at);
		else if (t.what == T_CHANGED)
			diag("%s: changed during the run: written to while it was read", nl);
		else if (t.what == T_LONG)
			diag("%s: a line too long for memory (%lld bytes so far)", nl, (long long)t.at);
		else if (t.what == T_ARC)
			diag("%s: %s; %s left as it was", nl, unp_why(in.u), sys_listname);
		else if (t.what == T_SUM)
			diag("%s: its CRC is %05ld by its first line but %05u by its text: it is cut "
			     "short or altered; %s left as it was",
			     nl, in.want, (unsigned)in.sum, sys_listname);
		break;
	case O_NONODE:
		diag("%s: no node line: not a nodelist; %s left as it was", nl, sys_listname);
		break;
	case O_NOLIST:
		diag("%s: cannot write: %s", sys_listname, sys_why(eno));
		break;
	default:
		break;
	}
	// A kind this build reads has been read, and the line above says what it met. For another
	// a command is named only for a file it can read by its name: no unpacker of these reads
	// a stream by a path that stands for it (/dev/stdin), and some (unzip) read no stream.
	int k = o == O_OK ? -1 : packed(in.head, in.headn);
	if (unpackable(k))
		;
	else if (k >= 0 && nl != stdin_name && in.was.size >= 0)
		diag("%s: %s: unpack it, or read it through a pipe: %s %s | zelkorn -", nl,
		     packs[k].what, packs[k].how, nl);
	else if (k >= 0)
		diag("%s: %s: unpack it first", nl, packs[k].what);
}

// The CM lines of a run as the scan finds them: at most one for every four bytes of a run,
// which is at most a buffer's text, or one copied line (which has room for its one CM).
static size_t cms[cm_room(ZK_BLOCK)][2];
static_assert(sizeof in.buf - SLACK == ZK_BLOCK, "a run from the buffer is at most ZK_BLOCK");

// The last part of a path.
static const char *last(const char *p)
{
	const char *b = p;
	for (; *p; p++)
		if (*p == '/' || (sys_slash && (*p == '\\' || *p == ':')))
			b = p + 1;
	return b;
}

// Whether a folder's NODELIST that cannot be opened for e is passed over for its newest
// NODELIST.nnn: where it is no file (nothing, a link to nothing, a folder, a FIFO, a device).
static bool passed(int e)
{
	return sys_none(e) || e == E_ISDIR || e == E_NOTREG || e == E_DEVICE;
}

// The nodelist named by path, opened: standard input for "-", the file itself, or the newest
// NODELIST.nnn that a base name or a folder stands for, whose name goes in alt. Says why not,
// where it cannot be had, and what was passed over, where something was.
static bool open_in(const char *path, const char **nl)
{
	static char alt[ZK_PATH], base[ZK_PATH];
	*nl = path;
	if (!strcmp(path, "-")) {
		int64_t at;
		int fd = sys_openstd(&at);
		*nl = stdin_name;
		if (fd < 0) {
			diag("%s: cannot read: %s", *nl, sys_why(sys_err));
			return false;
		}
		din_fdopen(in, fd, at);
		return true;
	}
	if (din_open(in, path, true))
		return true;
	int e = sys_err, pe = e;
	const char *b = path, *pass = e == E_DANGLE ? path : nullptr;
	if (e == E_ISDIR) {
		// A folder stands for the NODELIST in it, as a base name.
		size_t k = strlen(path);
		while (k > 1 && (path[k - 1] == '/' || (sys_slash && path[k - 1] == '\\')))
			k--;
		if (k + 10 > sizeof base) {
			diag("%s: cannot open: %s", path, sys_why(e));
			return false;
		}
		memcpy(base, path, k);
		strcpy(base + k, "/NODELIST");
		b = base;
		if (din_open(in, b)) {
			*nl = b;
			return true;
		}
		pe = sys_err;
		if (!passed(pe)) {
			diag("%s: cannot open: %s", b, sys_why(pe));
			return false;
		}
		if (!sys_none(pe) || pe == E_DANGLE)
			pass = b;
	}
	int got = e == E_ISDIR || sys_none(e) ? newest(b, alt, sizeof alt) : -1;
	if (got > 0 && din_open(in, alt)) {
		*nl = alt;
		if (pass)
			diag("%s: not read: %s; %s read instead", pass, sys_why(pe), alt);
		return true;
	}
	if (got > 0 || got == -2)
		diag("%s: cannot open: %s", alt, sys_why(sys_err));
	else if (e == E_ISDIR && pass)
		diag("%s: a folder without a NODELIST.nnn in it, and its NODELIST is not read: %s",
		     path, sys_why(pe));
	else if (e == E_ISDIR)
		diag("%s: a folder without a NODELIST.nnn in it", path);
	else if (path[0] == '-')
		diag("%s: no such option, nor a file of that name (zelkorn --help tells more)", path);
	else if (got == 0)
		diag("%s: cannot open: %s, nor is there a %s.nnn beside it", path, sys_why(e),
		     last(path));
	else
		diag("%s: cannot open: %s", path, sys_why(e));
	return false;
}

int main(int n, char **fnam)
{
	sys_init();
	sys_args(n, fnam);
	if (n >= 2 && (!strcmp(fnam[1], "-h") || !strcmp(fnam[1], "--help") ||
		       (sys_slash && !strcmp(fnam[1], "/?")))) {
		if (say(usage, sizeof usage - 1) && say(sys_usage_end, strlen(sys_usage_end)))
			return 0;
		diag("cannot write the usage: %s", sys_why(sys_err));
		return 1;
	}
	if (n >= 2 && !strcmp(fnam[1], "--version")) {
		static const char v[] = "zelkorn " ZK_VERSION "\n";
		if (sys_write(1, v, sizeof v - 1))
			return 0;
		diag("cannot write the version: %s", sys_why(sys_err));
		return 1;
	}
	form_init();
	st = sys_ms();
	con_init();
	int64_t nod_c = 0, down = 0;
	logo();
	if (n < 2) {
		diag("no nodelist named (zelkorn --help tells more)");
		endd(O_USAGE);
	}
	if (n > 2)
		diag("only the first of %d arguments is read: %s", n - 1, fnam[1]);
	const char *nl;
	if (!open_in(fnam[1], &nl))
		endd(O_TROUBLE);
	// The new list is written as the nodelist is read, once; it takes list.cm's place only
	// at the end of a run that succeeds. A list that cannot be made (or would be the
	// nodelist itself) is said only once the text has passed.
	int ls = dout_create(out, "list.cm", in.fd) ? L_MADE : L_NOMAKE;
	out.err = ls != L_MADE;
	entries e;
	const char *p;
	size_t len;
	while (din_run(in, &p, &len)) {
		scanres r;
		r.cm = cms;
		size_t m = zk->scan(p, len, r);
		nod_c += r.nod;
		down += r.down;
		ent_put(e, out, p, len, r);
		din_skip(in, m);
	}
	const trouble &t = din_trouble(in);
	if (counted(t.what, ls)) {
		// The spinner turns once the text has passed, so that no frame shows for a text
		// that fails, and an interrupted spinner leaves the old list.
		vertol(e.n);
		if (!dout_flush(out))
			ls = L_NOWRITE;
		char s[160];
		snprintf(s, sizeof s, tx_stats, (long long)nod_c, (long long)e.n, (long long)down);
		put(s);
		if (judge(t.what, ls, nod_c) == O_OK && !dout_close(out, true))
			ls = L_NOPLACE;
	}
	outcome o = judge(t.what, ls, nod_c);
	explain(o, nl, t, out.eno);
	endd(o);
}
