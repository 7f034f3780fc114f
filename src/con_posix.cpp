// The console on POSIX systems: a terminal gets the texts in the character set of the locale.
#include "consys.h"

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

// The text in the terminal's own character set. The texts are short: a character takes at
// most four bytes in any character set.
bool cs_show(dosout &so, const char *p, size_t n)
{
	char o[1024];
	char *ip = (char *)p, *op = o;
	size_t il = n, ol = sizeof o;
	if (cd == (iconv_t)-1 || n * 4 + 16 > ol)
		return false;
	iconv(cd, nullptr, nullptr, nullptr, nullptr);
	if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 ||
	    iconv(cd, nullptr, nullptr, &op, &ol) == (size_t)-1)
		return false;
	dout_put(so, o, (size_t)(op - o));
	return true;
}
