// The platform on MS-DOS, on int 21h: files by their DOS names, the replacement of LIST.CM as
// far as DOS allows it, Ctrl-C, the clock and the wait. Real mode, one 64 KiB segment (see
// dos/crt0.cpp): a pointer is an offset in it, DS and ES alike.
#include "sys.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
extern char zk_armed, zk_tmpname[16];
extern char __psp[]; // offset 0 of the segment (dos.ld)
void zk_int23();
}

const bool sys_slash = true;
const char sys_listname[] = "LIST.CM";
const char sys_usage_end[] =
	"  130  ended by Ctrl-C or Ctrl-Break\n"
	"A batch file tests them from the highest down: IF ERRORLEVEL 130 first.\n"
	"\n"
	"The texts are in Russian, in code page 866 (in DOSBox: KEYB RU 866); standard\n"
	"error says what went wrong. ZELKORN /? shows this text.\n";
int sys_err;

namespace {

// DOS's own error codes, and these of the program's.
enum { D_NOTFOUND = 2, D_NOPATH = 3, D_DENIED = 5, D_FULL = 0x27, D_ISDIR = 0x100 };

struct regs {
	uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// int 21h; false, with the error code in sys_err, where DOS sets the carry.
bool dos(regs &r)
{
	bool cf;
	__asm__ volatile("int $0x21"
			 : "=@ccc"(cf), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
			   "+D"(r.di)
			 :
			 : "memory");
	if (cf)
		sys_err = r.ax;
	return !cf;
}

uint16_t off(const void *p)
{
	return (uint16_t)(uintptr_t)p;
}

int fail(int e)
{
	sys_err = e;
	return -1;
}

// The attributes of a file, or -1 where it is not there.
int attrs(const char *path)
{
	regs r;
	r.ax = 0x4300;
	r.dx = off(path);
	return dos(r) ? r.cx : -1;
}

// The file's full name as DOS has it (TRUENAME), to tell two names of one file.
bool truename(const char *path, char *o)
{
	regs r;
	r.ax = 0x6000;
	r.si = off(path);
	r.di = off(o);
	return dos(r);
}

bool same(const char *a, const char *b)
{
	char x[128], y[128];
	return truename(a, x) && truename(b, y) && !strcmp(x, y);
}

char inname[128]; // the nodelist's full name
char outname[16] = "list.cm";
int tfd = -1;

} // namespace

void sys_init()
{
	regs r;
	r.ax = 0x2523; // Ctrl-C goes through zk_int23
	r.dx = off((const void *)zk_int23);
	dos(r);
}

// The command tail in the PSP: a length, then the text up to a CR.
void sys_args(int &n, char **&argv)
{
	static char tail[128];
	static char *v[66];
	unsigned len = (unsigned char)__psp[0x80];
	memcpy(tail, __psp + 0x81, len < 127 ? len : 127);
	tail[len < 127 ? len : 127] = 0;
	int k = 0;
	v[k++] = argv[0];
	for (char *p = tail; *p && k < 65;) {
		while (*p == ' ' || *p == '\t' || *p == '\r')
			*p++ = 0;
		if (!*p)
			break;
		v[k++] = p;
		while (*p && *p != ' ' && *p != '\t' && *p != '\r')
			p++;
	}
	v[k] = nullptr;
	n = k;
	argv = v;
}

const char *sys_why(int e)
{
	switch (e) {
	case E_NOTREG:
		return "not a regular file";
	case E_DEVICE:
		return sys_why_device;
	case E_SAME:
		return "it is the nodelist itself";
	case E_ISDIR:
		return "Is a directory";
	case E_RDONLY:
		return "it is read-only (ATTRIB -R LIST.CM to have it replaced)";
	case E_DENIED:
		return "the drive's rights do not let it be written, nor files be made in its folder "
		       "(run in a folder you may write)";
	case E_NODIR:
		return "no file can be made in its folder: it is a full root folder, or the drive's "
		       "rights forbid it (run in another folder)";
	case E_TTY:
		return "it is the console (name the nodelist's file, or redirect it: "
		       "ZELKORN - < NODELIST.TXT)";
	case D_NOTFOUND:
		return "File not found";
	case D_NOPATH:
		return "Path not found";
	case 4:
		return "Too many open files";
	case D_DENIED:
		return "Access denied";
	case 8:
		return "Insufficient memory";
	case 15:
		return "Invalid drive";
	case 0x13:
		return "Disk write-protected";
	case D_FULL:
		return "Disk full";
	case D_ISDIR:
		return "Is a directory";
	default: {
		static char t[24];
		snprintf(t, sizeof t, "DOS error %d", e);
		return t;
	}
	}
}

bool sys_none(int e)
{
	return e == D_NOTFOUND || e == D_NOPATH;
}

// A seek by int 21h 42h from where, by o; the new offset, or -1.
static int64_t dseek(int fd, int where, uint32_t o)
{
	regs r;
	r.ax = (uint16_t)(0x4200 | where);
	r.bx = (uint16_t)fd;
	r.cx = (uint16_t)(o >> 16);
	r.dx = (uint16_t)o;
	return dos(r) ? (int64_t)((uint32_t)r.dx << 16 | r.ax) : -1;
}

// The device information of a handle (int 21h 4400h): 0x80 a device, 0x01 the console's
// input; -1 on failure.
static int devinfo(int fd)
{
	regs r;
	r.ax = 0x4400;
	r.bx = (uint16_t)fd;
	return dos(r) ? r.dx : -1;
}

int sys_openin(const char *path, bool)
{
	int a = attrs(path);
	if (a < 0)
		return -1;
	if (a & 0x10)
		return fail(E_ISDIR);
	regs r;
	r.ax = 0x3d00;
	r.dx = off(path);
	if (!dos(r))
		return -1;
	int fd = r.ax;
	// A device (NUL, CON) is no file.
	int dv = devinfo(fd);
	if (dv < 0 || (dv & 0x80)) {
		sys_close(fd);
		return fail(dv < 0 ? (int)E_NOTREG : (int)E_DEVICE);
	}
	if (!truename(path, inname))
		inname[0] = 0;
	return fd;
}

// Standard input as the nodelist: a file it is redirected from (COMMAND.COM's pipes are
// files too).
int sys_openstd(int64_t *at)
{
	int dv = devinfo(0);
	*at = 0;
	if (dv < 0)
		return -1;
	// A device is no text: the console is refused as a terminal, any other (NUL, AUX, a
	// serial port) as a device, as it is by its name.
	if ((dv & 0x81) == 0x81)
		return fail(E_TTY);
	if (dv & 0x80)
		return fail(E_DEVICE);
	int64_t o = dseek(0, 1, 0);
	*at = o > 0 ? o : 0;
	return 0;
}

// The plain files of a folder by a search (int 21h 4Eh, 4Fh): the DTA has the name at 0x1e,
// the time at 0x16 and the date at 0x18.
bool sys_list(const char *dir, bool (*keep)(const char *, const sys_ent *, void *), void *arg)
{
	char pat[140];
	size_t dl = strlen(dir);
	if (dl + 4 > sizeof pat) {
		sys_err = D_NOPATH;
		return false;
	}
	memcpy(pat, dir, dl);
	memcpy(pat + dl, "*.*", 4);
	static char dta[128];
	regs r;
	r.ax = 0x1a00;
	r.dx = off(dta);
	dos(r);
	r.ax = 0x4e00;
	r.cx = 0; // plain files: no folders, nor hidden or system files
	r.dx = off(pat);
	for (bool more = dos(r); more; r.ax = 0x4f00, more = dos(r)) {
		const char *x = dta + 0x1e;
		if (!keep(x, nullptr, arg))
			continue;
		sys_ent e;
		e.file = true;
		e.t = (int64_t)((uint32_t)*(const uint16_t *)(dta + 0x18) << 16 |
				*(const uint16_t *)(dta + 0x16));
		if (!keep(x, &e, arg))
			return true;
	}
	// No more files, or none at all.
	return sys_err == 0x12 || sys_err == D_NOTFOUND;
}

int sys_openout(const char *name, int keep)
{
	(void)keep;
	if (strlen(name) >= sizeof outname)
		return fail(D_NOPATH);
	strcpy(outname, name);
	int a = attrs(name);
	if (a >= 0 && (a & 0x10))
		return fail(D_ISDIR);
	if (a >= 0 && (a & 0x01)) // read-only: the user's own word that it stays
		return fail(E_RDONLY);
	if (a >= 0 && inname[0] && same(name, inname))
		return fail(E_SAME);
	// A new file of its own in the current directory: create-new fails where the name is taken.
	regs t;
	t.ax = 0x2c00;
	dos(t);
	for (unsigned k = 0; k < 64; k++) {
		snprintf(zk_tmpname, sizeof zk_tmpname, "ZK%02X%04X.$$$", k, t.dx);
		regs r;
		r.ax = 0x5b00;
		r.cx = 0;
		r.dx = off(zk_tmpname);
		if (dos(r)) {
			tfd = r.ax;
			zk_armed = 1;
			return tfd;
		}
		if (sys_err != 0x50) // not "file exists"
			break;
	}
	// Where no file may be made beside it (a network drive's rights), list.cm is written in
	// place; any other failure (a full disk) leaves it as it is.
	if (sys_err != D_DENIED)
		return -1;
	regs r;
	r.ax = 0x3c00;
	r.cx = 0;
	r.dx = off(name);
	if (!dos(r))
		return sys_err == D_DENIED ? fail(a >= 0 ? E_DENIED : E_NODIR) : -1;
	return r.ax;
}

void sys_drop(int fd)
{
	sys_close(fd);
	if (fd != tfd)
		return;
	zk_armed = 0;
	regs r;
	r.ax = 0x4100;
	r.dx = off(zk_tmpname);
	dos(r);
	tfd = -1;
}

// DOS renames over no file: the old list goes first, then the new one takes its name. From
// the moment the old list may be gone, Ctrl-C waits for the end of the run (zk_armed 2), and
// the new list is never deleted: where the rename fails, it stays under its own name.
bool sys_commit(int fd)
{
	if (fd != tfd)
		return sys_close(fd);
	bool ok = sys_close(fd), gone = false;
	int e = sys_err;
	regs r;
	if (ok) {
		zk_armed = 2;
		r.ax = 0x4100;
		r.dx = off(outname);
		gone = dos(r);
		if (!gone && sys_err != D_NOTFOUND) {
			ok = false;
			e = sys_err;
		}
	}
	r = regs();
	r.ax = 0x5600;
	r.dx = off(zk_tmpname);
	r.di = off(outname);
	if (ok && !dos(r)) {
		ok = false;
		e = sys_err;
	}
	tfd = -1;
	if (!ok) {
		zk_armed = 0;
		if (!gone) {
			r = regs();
			r.ax = 0x4100;
			r.dx = off(zk_tmpname);
			dos(r);
		}
		sys_err = e;
	}
	return ok;
}

long sys_read(int fd, char *buf, size_t n)
{
	regs r;
	r.ax = 0x3f00;
	r.bx = (uint16_t)fd;
	r.cx = (uint16_t)(n < 0x8000 ? n : 0x8000);
	r.dx = off(buf);
	return dos(r) ? r.ax : -1;
}

bool sys_write(int fd, const char *p, size_t n)
{
	while (n) {
		regs r;
		r.ax = 0x4000;
		r.bx = (uint16_t)fd;
		r.cx = (uint16_t)(n < 0x8000 ? n : 0x8000);
		r.dx = off(p);
		if (!dos(r))
			return false;
		if (r.ax == 0) {
			sys_err = D_FULL; // DOS writes less, and says nothing, when the disk is full
			return false;
		}
		p += r.ax;
		n -= r.ax;
	}
	return true;
}

// DOS keeps a file's size and one date and time: the last write's, to two seconds. The size
// is where a seek to the end lands; the reading goes on from where it was.
bool sys_stat(int fd, sys_stamp &s)
{
	int dv = devinfo(fd);
	if (dv >= 0 && (dv & 0x80)) { // a device: nothing to compare
		s = sys_stamp();
		return true;
	}
	int64_t at = dseek(fd, 1, 0), end = at < 0 ? -1 : dseek(fd, 2, 0);
	if (end < 0 || dseek(fd, 0, (uint32_t)at) != at)
		return false;
	regs r;
	r.ax = 0x5700;
	r.bx = (uint16_t)fd;
	if (!dos(r))
		return false;
	s.size = end;
	s.t[0] = (int64_t)((uint32_t)r.dx << 16 | r.cx);
	return true;
}

bool sys_close(int fd)
{
	regs r;
	r.ax = 0x3e00;
	r.bx = (uint16_t)fd;
	return dos(r);
}

// The time of day, to the hundredth of a second, and a day more at each midnight passed.
int64_t sys_ms()
{
	static int64_t last, days;
	regs r;
	r.ax = 0x2c00;
	dos(r);
	int64_t t = (((int64_t)(r.cx >> 8) * 60 + (r.cx & 0xff)) * 60 + (r.dx >> 8)) * 1000 +
		    (r.dx & 0xff) * 10;
	if (t < last)
		days += 86400000;
	last = t;
	return t + days;
}

// A thousand microseconds by the BIOS (int 15h, 86h).
// About a millisecond; and Ctrl-C or Ctrl-Break, where the system does not raise int 23h by
// itself (DOSBox, or DOS with BREAK OFF while the program writes to a file): a Ctrl-C first in
// the keyboard's buffer, or the flag the BIOS sets at Ctrl-Break, ends the run as int 23h does.
void sys_nap()
{
	uint16_t ax = 0x8600;
	__asm__ volatile("int $0x15" : "+a"(ax) : "c"((uint16_t)0), "d"((uint16_t)1000) : "cc");
	bool none;
	ax = 0x0100;
	__asm__ volatile("int $0x16" : "=@ccz"(none), "+a"(ax) : : "cc");
	bool brk = !none && (ax & 0xff) == 3;
	if (brk) {
		ax = 0;
		__asm__ volatile("int $0x16" : "+a"(ax) : : "cc");
	}
	uint8_t f;
	__asm__ volatile("pushw %%es\n\t"
			 "movw $0x40, %%ax\n\t"
			 "movw %%ax, %%es\n\t"
			 "movb %%es:0x71, %0\n\t"
			 "andb $0x7f, %%es:0x71\n\t"
			 "popw %%es"
			 : "=r"(f)
			 :
			 : "ax", "memory");
	if (brk || (f & 0x80))
		__asm__ volatile("int $0x23");
}

void sys_exit(int status)
{
	__asm__ volatile("int $0x21" : : "a"((uint16_t)(0x4c00 | (status & 0xff))));
	for (;;)
		;
}

void sys_done(int)
{
}
