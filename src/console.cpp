#include "console.h"

#include "consys.h"
#include "dostext.h"

static dosout so; // standard output
static bool tty;

void con_init()
{
	dout_fdopen(so, 1);
	tty = cs_init();
}

void con_put(const char *p, size_t n)
{
	if (tty && cs_show(so, p, n)) {
		dout_flush(so);
		return;
	}
	dout_put(so, p, n);
	if (tty)
		dout_flush(so);
}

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
