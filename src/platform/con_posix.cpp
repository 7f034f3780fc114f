// The console on POSIX systems: a terminal gets the texts in the character set of the locale.
#include "consys.h"

#include <cerrno>
#include <clocale>
#include <cstring>

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

static iconv_t cd = (iconv_t)-1;

bool cs_init()
{
	if (!isatty(1))
		return false;
	setlocale(LC_CTYPE, "");
	const char *cs = nl_langinfo(CODESET);
	// Plain ASCII is the C locale's, which is what a system where no locale was ever set
	// has; the terminal it runs is all but certain to expect UTF-8.
	if (!strcasecmp(cs, "ANSI_X3.4-1968") || !strcasecmp(cs, "ASCII") ||
	    !strcasecmp(cs, "US-ASCII"))
		cs = "UTF-8";
	if (strcasecmp(cs, "IBM866") && strcasecmp(cs, "CP866"))
		cd = iconv_open(cs, "CP866");
	return true;
}

// A plain ASCII stand-in for a code page 866 character that the terminal's character set
// lacks: the box's lines and corners as + - |, shades as #, anything else as ?.
static char standin(unsigned char c)
{
	if (c == 0xc4 || c == 0xcd)
		return '-';
	if (c == 0xb3 || c == 0xba)
		return '|';
	if ((c >= 0xb0 && c <= 0xb2) || (c >= 0xdb && c <= 0xdf))
		return '#';
	if (c >= 0xb4 && c <= 0xda)
		return '+';
	return '?';
}

// The text in the terminal's own character set, a character that it lacks as a stand-in.
// The texts go in pieces, of which a character takes at most four bytes in any character set.
bool cs_show(dosout &so, const char *p, size_t n)
{
	if (cd == (iconv_t)-1)
		return false;
	iconv(cd, nullptr, nullptr, nullptr, nullptr);
	char o[1024];
	char *ip = (char *)p;
	size_t il = n;
	while (il) {
		char *op = o;
		size_t ol = sizeof o - 16, k = il < 200 ? il : 200, left = k;
		if (iconv(cd, &ip, &left, &op, &ol) == (size_t)-1) {
			if (errno != EILSEQ && errno != EINVAL)
				return false;
			// Not in the terminal's set: the stand-in, and on from the next character.
			iconv(cd, nullptr, nullptr, &op, &ol);
			*op++ = standin((unsigned char)*ip++);
			left--;
		}
		il -= k - left;
		dout_put(so, o, (size_t)(op - o));
	}
	iconv(cd, nullptr, nullptr, nullptr, nullptr);
	return true;
}
