#include "sys.h"

#include <string>

#include "dostext.h"

static dosout so; // standard output, when it is not a terminal or console
static bool tty;

#ifdef _WIN32

#include <windows.h>
#include <timeapi.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

static bool regular(const struct _stat64 &sb)
{
	return (sb.st_mode & _S_IFMT) == _S_IFREG;
}

int sys_openin(const char *path)
{
	struct _stat64 sb;
	if (_stat64(path, &sb) != 0 || !regular(sb))
		return -1;
	int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
	if (fd < 0)
		return -1;
	if (_fstat64(fd, &sb) != 0 || !regular(sb)) {
		_close(fd);
		return -1;
	}
	return fd;
}

int sys_openout(const char *name)
{
	return _open(name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
		     _S_IREAD | _S_IWRITE);
}

bool sys_same(int fd, const char *name)
{
	HANDLE g = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
			       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (g == INVALID_HANDLE_VALUE)
		return false;
	BY_HANDLE_FILE_INFORMATION a, b;
	bool same = GetFileInformationByHandle((HANDLE)_get_osfhandle(fd), &a) &&
		    GetFileInformationByHandle(g, &b) &&
		    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
		    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
	CloseHandle(g);
	return same;
}

long sys_read(int fd, char *buf, size_t n)
{
	return _read(fd, buf, (unsigned)(n < 0x40000000 ? n : 0x40000000));
}

// One write, of part of the bytes perhaps.
static long wr(int fd, const char *p, size_t n)
{
	return _write(fd, p, (unsigned)(n < 0x40000000 ? n : 0x40000000));
}

bool sys_seek(int fd, int64_t off)
{
	return _lseeki64(fd, off, SEEK_SET) == off;
}

bool sys_close(int fd)
{
	return _close(fd) == 0;
}

int64_t sys_ms()
{
	return (int64_t)GetTickCount64();
}

void sys_nap()
{
	Sleep(1);
}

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

#include <cerrno>
#include <clocale>
#include <cstring>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int sys_openin(const char *path)
{
	struct stat sb;
	// Only a regular file is opened at all: a FIFO or a device could block or act on open.
	if (stat(path, &sb) != 0 || !S_ISREG(sb.st_mode))
		return -1;
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
		close(fd);
		return -1;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
	return fd;
}

int sys_openout(const char *name)
{
	// O_NONBLOCK: a FIFO without a reader fails at once instead of hanging the run.
	int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
	if (fd >= 0)
		fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

bool sys_same(int fd, const char *name)
{
	struct stat a, b;
	return fstat(fd, &a) == 0 && stat(name, &b) == 0 && a.st_dev == b.st_dev &&
	       a.st_ino == b.st_ino;
}

long sys_read(int fd, char *buf, size_t n)
{
	ssize_t r;
	do
		r = read(fd, buf, n);
	while (r < 0 && errno == EINTR);
	return (long)r;
}

// One write, of part of the bytes perhaps.
static long wr(int fd, const char *p, size_t n)
{
	ssize_t r;
	do
		r = write(fd, p, n);
	while (r < 0 && errno == EINTR);
	return (long)r;
}

bool sys_seek(int fd, int64_t off)
{
	return lseek(fd, (off_t)off, SEEK_SET) == (off_t)off;
}

bool sys_close(int fd)
{
	return close(fd) == 0;
}

int64_t sys_ms()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void sys_nap()
{
	struct timespec t = {0, 1000000};
	nanosleep(&t, nullptr);
}

static iconv_t cd = (iconv_t)-1;

void con_init()
{
	// A closed pipe must not kill the run half-way through list.cm; console errors are ignored.
	signal(SIGPIPE, SIG_IGN);
	dout_fdopen(so, 1);
	tty = isatty(1);
	if (!tty)
		return;
	setlocale(LC_CTYPE, "");
	const char *cs = nl_langinfo(CODESET);
	if (strcasecmp(cs, "IBM866") && strcasecmp(cs, "CP866") && strcmp(cs, "ANSI_X3.4-1968"))
		cd = iconv_open(cs, "CP866");
}

// The text in the terminal's own character set, or false where it has no such form.
static bool conv(const char *p, size_t n, std::string &o)
{
	o.resize(n * 4 + 16);
	char *ip = (char *)p, *op = &o[0];
	size_t il = n, ol = o.size();
	iconv(cd, nullptr, nullptr, nullptr, nullptr);
	if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 ||
	    iconv(cd, nullptr, nullptr, &op, &ol) == (size_t)-1)
		return false;
	o.resize(o.size() - ol);
	return true;
}

void con_put(const char *p, size_t n)
{
	std::string t;
	if (cd != (iconv_t)-1 && conv(p, n, t)) {
		p = t.data();
		n = t.size();
	}
	dout_put(so, p, n);
	if (tty)
		dout_flush(so);
}

#endif

bool sys_write(int fd, const char *p, size_t n)
{
	while (n) {
		long r = wr(fd, p, n);
		if (r <= 0)
			return false;
		p += r;
		n -= (size_t)r;
	}
	return true;
}

bool con_tty()
{
	return tty;
}

void con_flush()
{
	dout_flush(so);
}
