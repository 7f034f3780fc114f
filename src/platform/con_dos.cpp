// The console on DOS: its code page is the texts' own, so they go as they are; it is a
// console, and so unbuffered, where IOCTL says standard output is the console device.
#include "consys.h"

#include <cstdint>

bool cs_init()
{
	uint16_t ax = 0x4400, dx = 0;
	bool cf;
	__asm__ volatile("int $0x21" : "=@ccc"(cf), "+a"(ax), "=d"(dx) : "b"((uint16_t)1) : "memory");
	return !cf && (dx & 0x80) && (dx & 0x02);
}

bool cs_show(dosout &, const char *, size_t)
{
	return false;
}
