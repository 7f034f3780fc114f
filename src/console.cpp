#include "console.h"

#include "dostext.h"

static dosout so; // standard output, when it is not a terminal or console
static bool tty;

#ifdef _WIN32

#include <windows.h>
#include <timeapi.h>

#include <string>

#include <fcntl.h>
#include <io.h>

static HANDLE con;

void con_init()
{
	// Exact bytes: no LF may become CR LF a second time.
	_setmode(1, _O_BINARY);
	dout_fdopen(so, 1);
	DWORD mode;
	con = GetStdHandle(STD_OUTPUT_HANDLE);
	tty = GetConsoleMode(con, &mode) != 0;
	// Sleep(1) would otherwise last a whole timer tick, some 15 ms.
	if (tty)
		timeBeginPeriod(1);
}

// A console shows the texts as Unicode, whatever its code page.
static bool show(const char *p, size_t n)
{
	std::string t;
	for (size_t i = 0; i < n; i++)
		t += p[i] == '\n' ? "\r\n" : std::string(1, p[i]);
	int k = MultiByteToWideChar(866, 0, t.data(), (int)t.size(), nullptr, 0);
	if (k <= 0)
		return false;
	std::wstring w((size_t)k, L'\0');
	MultiByteToWideChar(866, 0, t.data(), (int)t.size(), &w[0], k);
	DWORD done;
	return WriteConsoleW(con, w.data(), (DWORD)k, &done, nullptr) != 0;
}

void con_put(const char *p, size_t n)
{
	if (tty && show(p, n))
		return;
	dout_put(so, p, n);
	if (tty)
		dout_flush(so);
}

#else

#include <clocale>
#include <cstring>

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

static iconv_t cd = (iconv_t)-1;

void con_init()
{
	dout_fdopen(so, 1);
	tty = isatty(1);
	if (!tty)
		return;
	setlocale(LC_CTYPE, "");
	const char *cs = nl_langinfo(CODESET);
	// Plain ASCII is the C locale's, which is what a system where no locale was ever set
	// has; the terminal it runs is all but certain to expect UTF-8.
	if (!strcasecmp(cs, "ANSI_X3.4-1968") || !strcasecmp(cs, "ASCII") ||
	    !strcasecmp(cs, "US-ASCII"))
		cs = "UTF-8";
	if (strcasecmp(cs, "IBM866") && strcasecmp(cs, "CP866"))
		cd = iconv_open(cs, "CP866");
}

// The text in the terminal's own character set in o[0..*m), or false where it has no such
// form. The texts are short: a character takes at most four bytes in any character set.
static bool conv(const char *p, size_t n, char *o, size_t *m)
{
	char *ip = (char *)p, *op = o;
	size_t il = n, ol = *m;
	if (n * 4 + 16 > ol)
		return false;
	iconv(cd, nullptr, nullptr, nullptr, nullptr);
	if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 ||
	    iconv(cd, nullptr, nullptr, &op, &ol) == (size_t)-1)
		return false;
	*m = (size_t)(op - o);
	return true;
}

void con_put(const char *p, size_t n)
{
	char t[1024];
	size_t m = sizeof t;
	if (cd != (iconv_t)-1 && conv(p, n, t, &m)) {
		p = t;
		n = m;
	}
	dout_put(so, p, n);
	if (tty)
		dout_flush(so);
}

#endif

void con_raw(const char *p, size_t n)
{
	dout_raw(so, p, n);
}

bool con_tty()
{
	return tty;
}

void con_flush()
{
	dout_flush(so);
}
