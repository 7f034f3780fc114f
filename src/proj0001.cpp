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
#include "sys.h"

static dosin in;
static dosout out;
static int64_t st, en;

// How a run ends, and the console text of each.
enum outcome {
	O_USAGE = 1, // no nodelist named
	O_NOTTEXT,   // it holds a control byte
	O_TROUBLE,   // it cannot be opened or read, or changed during the run
	O_NONODE,    // it has no node line
	O_OK,        // the new list is in place
	O_NOLIST,    // list.cm cannot be made, written or put in place
};

// The exit status tells a script (or a batch file's IF ERRORLEVEL) why a run failed: 0 for a
// run that succeeded, the outcome's own number for every other.
static int status(outcome a)
{
	return a == O_OK ? 0 : (int)a;
}

// In code page 866.
static const char *const msg[] = {
	nullptr,
	// "\nСмотри сюды: zelkorn.exe nodelist\n"
	"\n\x91\xac\xae\xe2\xe0\xa8 \xe1\xee\xa4\xeb: zelkorn.exe nodelist\n",
	// "\nМоя твоя не понимать!\nДелай так: zelkorn.exe nodelist\n"
	"\n\x8c\xae\xef \xe2\xa2\xae\xef \xad\xa5 \xaf\xae\xad\xa8\xac\xa0\xe2\xec!\n"
	"\x84\xa5\xab\xa0\xa9 \xe2\xa0\xaa: zelkorn.exe nodelist\n",
	// "\nКажеться у меня траблы!\nERROR 3\n"
	"\n\x8a\xa0\xa6\xa5\xe2\xec\xe1\xef \xe3 \xac\xa5\xad\xef \xe2\xe0\xa0\xa1\xab\xeb!\n"
	"ERROR 3\n",
	// "\nИ что ты ожидал?\nДелай так: zelkorn.exe nodelist\n"
	"\n\x88 \xe7\xe2\xae \xe2\xeb \xae\xa6\xa8\xa4\xa0\xab?\n"
	"\x84\xa5\xab\xa0\xa9 \xe2\xa0\xaa: zelkorn.exe nodelist\n",
	// "\nOK.\n" "Смотри файл --> list.cm\n"
	"\nOK.\n"
	"\x91\xac\xae\xe2\xe0\xa8 \xe4\xa0\xa9\xab --> list.cm\n",
	// "\nНе могу записать list.cm!\n"
	"\n\x8d\xa5 \xac\xae\xa3\xe3 \xa7\xa0\xaf\xa8\xe1\xa0\xe2\xec list.cm!\n",
};

// "Натикало: %.2fceк\n", "ce" in Latin letters
static const char tick[] = "\x8d\xa0\xe2\xa8\xaa\xa0\xab\xae: %lld.%02dce\xaa\n";
// "Всего - %d, CMных - %d, Даунов - %d.\n", "CM" in Latin letters
static const char stats[] = "\x82\xe1\xa5\xa3\xae - %lld, CM\xad\xeb\xe5 - %lld, "
			   "\x84\xa0\xe3\xad\xae\xa2 - %lld.\n";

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
	put(msg[a]);
	en = sys_ms();
	char t[64];
	// Seconds with two decimals, rounded, in whole numbers: no floating point is needed.
	int64_t c = (en - st + 5) / 10;
	snprintf(t, sizeof t, tick, (long long)(c / 100), (int)(c % 100));
	put(t);
	dout_close(out, false);
	din_close(in);
	con_flush();
	sys_exit(status(a));
}

static void logo()
{
	static const char *const l[] = {
		"\xda\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf \n",
		"\xb3  \x8a\xe0\xe3\xac\xa7\xa8\xab\xa0 \x91\x8c \xad\xae\xa4.  \xb3 \n", // Крумзила СМ нод.
		"\xb3kalornix@example.org\xb3 \n",
		"\xb3   2:9999/1.1       \xb3 \n",
		"\xb3  V0.1 (26.05.98)   \xb3 \n",
		"\xb3     KALORNIX       \xb3 \n",
		"\xc0\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xd9 \n",
	};
	for (const char *s : l)
		put(s);
}

static void vertol()
{
	static const char fr[] = "\\\b|\b/\b-\b";
	if (!con_tty()) { // the same bytes at once, without the waits
		con_raw(fr, 8);
		return;
	}
	for (int k = 0; k < 8; k += 2) {
		con_put(fr + k, 2);
		sys_nap();
	}
}

// The entries' numbers, counted up in decimal digits from nb, before a space at the end.
static char num[24];
static char *nb;

// One entry of list.cm: the next number, a space, the line and, if lf, a CR LF. The bytes go
// out as they are: the line holds no LF, unless it comes with its own CR LF already.
static void entry(const char *p, size_t n, bool lf)
{
	char *d = num + sizeof num - 2;
	while (d >= nb && *d == '9')
		*d-- = '0';
	if (d < nb)
		*(nb = d) = '1';
	else
		++*d;
	dout_raw(out, nb, (size_t)(num + sizeof num - nb));
	dout_raw(out, p, n);
	if (lf)
		dout_raw(out, "\r\n", 2);
}

static const char usage[] =
	"Usage: zelkorn NODELIST\n"
	"       zelkorn --help | --version\n"
	"\n"
	"Checks that the FTN nodelist NODELIST is text, counts its node lines and its\n"
	"Down lines, and writes every line carrying ,CM, numbered, into list.cm in the\n"
	"current directory (code page 866, CR LF line ends). A NODELIST that names no\n"
	"file and has no extension stands for the newest NODELIST.nnn beside it, and a\n"
	"folder for the newest NODELIST.nnn in it.\n"
	"list.cm is replaced only when the run succeeds; otherwise it stays as it was.\n"
	"\n"
	"Exit status:\n"
	"  0  OK: list.cm holds the whole new list\n"
	"  1  no nodelist given; it holds a control byte; it cannot be opened or read,\n"
	"     or changed during the run; it has no node line; or list.cm cannot be\n"
	"     written\n"
	"\n";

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

// What stopped the reading of the nodelist, other than a control byte.
static void why_in(const char *nl, const trouble &t)
{
	switch (t.what) {
	case T_READ:
		diag("%s: cannot read: %s", nl, sys_why(t.eno));
		break;
	case T_SHORT:
		diag("%s: changed during the run: it now ends at byte %lld", nl, (long long)t.at);
		break;
	case T_CHANGED:
		diag("%s: changed during the run: written to while it was read", nl);
		break;
	case T_LONG:
		diag("%s: a line too long for memory (%lld bytes so far)", nl, (long long)t.at);
		break;
	}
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
// NODELIST.nnn: where it is no file (nothing, a link to nothing, a folder, a FIFO).
static bool passed(int e)
{
	return sys_none(e) || e == E_ISDIR || e == E_NOTREG;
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
		*nl = "standard input";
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
	int64_t nod_c = 0, down = 0, j = 0;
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
	bool made = dout_create(out, "list.cm", in.fd);
	int eno = out.eno;
	out.err = !made;
	nb = num + sizeof num - 1;
	*nb = ' ';
	const char *p;
	size_t len;
	while (din_run(in, &p, &len)) {
		scanres r;
		r.cm = cms;
		size_t m = zk->scan(p, len, r);
		nod_c += r.nod;
		down += r.down;
		for (size_t k = 0; k < r.ncm; k++, j++) {
			const char *q = p + cms[k][0];
			size_t l = cms[k][1] - cms[k][0];
			// A line's own CR LF, where it has one, goes out with it.
			if (cms[k][1] == len)
				entry(q, l, false);
			else if (l && q[l - 1] == '\r')
				entry(q, l + 1, false);
			else
				entry(q, l, true);
		}
		din_skip(in, m);
	}
	const trouble &t = din_trouble(in);
	if (t.what == T_CTL) {
		diag("%s: control byte 0x%02X at offset %lld: not a text", nl, t.byte,
		     (long long)t.at);
		endd(O_NOTTEXT);
	}
	if (t.what == T_READ || (t.what && !made)) {
		why_in(nl, t);
		endd(O_TROUBLE);
	}
	if (!made) {
		diag("%s: cannot write: %s", sys_listname, sys_why(eno));
		endd(O_NOLIST);
	}
	// The spinner turns once the text has passed, so that no frame shows for a text that
	// fails, and an interrupted spinner leaves the old list.
	for (int64_t k = 0; k < j; k++)
		vertol();
	bool ok = dout_flush(out);

	char s[160];
	snprintf(s, sizeof s, stats, (long long)nod_c, (long long)j, (long long)down);
	put(s);
	if (t.what) {
		why_in(nl, t);
		endd(O_TROUBLE);
	}
	if (ok && nod_c < 1) {
		diag("%s: no node line: not a nodelist; %s left as it was", nl, sys_listname);
		endd(O_NONODE);
	}
	if (!ok || !dout_close(out, true)) {
		diag("%s: cannot write: %s", sys_listname, sys_why(out.eno));
		endd(O_NOLIST);
	}
	endd(O_OK);
}
