#include "console.h"

#include "consys.h"
#include "dostext.h"
#include "sys.h"

static dosout so; // standard output
static bool tty;

void con_init()
{
	dout_fdopen(so, 1);
	tty = cs_init();
}

void con_put(const char *p, size_t n)
{
	// Frames that con_raw held back go first: a console may be written past the buffer.
	if (tty && so.n)
		dout_flush(so);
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

// The waits show the list being written, a few hundred entries of it. A list of many thousand
// is written in milliseconds, and its waits, some 4 ms for each entry, would hold the user up for
// minutes: after the first second they end, and the frames go out with the next text, as
// into a file.
bool con_spin()
{
	static int64_t end;
	static bool on = true;
	if (!tty || !on)
		return false;
	int64_t t = sys_ms();
	if (!end)
		end = t + 1000;
	on = t < end;
	return on;
}

void con_flush()
{
	dout_flush(so);
}
