#include "sys.h"

#ifdef _WIN32

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

void sys_init()
{
	for (int fd = 0; fd < 3; fd++)
		if (_get_osfhandle(fd) < 0) {
			int n = _open("NUL", _O_RDWR | _O_BINARY);
			if (n >= 0 && n != fd) {
				_dup2(n, fd);
				_close(n);
			}
		}
}

void sys_args(int &n, char **&argv)
{
	static std::vector<std::string> a;
	static std::vector<char *> v;
	int k;
	wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &k);
	if (!w)
		return;
	for (int i = 0; i < k; i++) {
		int m = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
		std::string u(m > 0 ? (size_t)m : 1, '\0');
		if (m > 0)
			WideCharToMultiByte(CP_UTF8, 0, w[i], -1, &u[0], m, nullptr, nullptr);
		u.resize(strlen(u.c_str()));
		a.push_back(u);
	}
	LocalFree(w);
	for (auto &s : a)
		v.push_back(&s[0]);
	v.push_back(nullptr);
	n = k;
	argv = v.data();
}

// A UTF-8 path as the wide one that the system's own calls take.
static std::wstring wide(const char *p)
{
	int m = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, p, -1, nullptr, 0);
	if (m <= 0)
		return std::wstring();
	std::wstring w((size_t)m, L'\0');
	MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, p, -1, &w[0], m);
	w.resize((size_t)m - 1);
	return w;
}

static bool regular(int fd)
{
	struct _stat64 sb;
	return _fstat64(fd, &sb) == 0 && (sb.st_mode & _S_IFMT) == _S_IFREG;
}

int sys_openin(const char *path)
{
	std::wstring w = wide(path);
	struct _stat64 sb;
	if (w.empty() || _wstat64(w.c_str(), &sb) != 0 || (sb.st_mode & _S_IFMT) != _S_IFREG)
		return -1;
	int fd = _wopen(w.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
	if (fd >= 0 && !regular(fd)) {
		_close(fd);
		return -1;
	}
	return fd;
}

static bool same(int a, int b)
{
	BY_HANDLE_FILE_INFORMATION x, y;
	return GetFileInformationByHandle((HANDLE)_get_osfhandle(a), &x) &&
	       GetFileInformationByHandle((HANDLE)_get_osfhandle(b), &y) &&
	       x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
	       x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

int sys_openout(const char *name, int keep)
{
	std::wstring w = wide(name);
	int fd = w.empty() ? -1
			   : _wopen(w.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
				    _S_IREAD | _S_IWRITE);
	if (fd < 0)
		return -1;
	if ((keep >= 0 && same(fd, keep)) || (regular(fd) && _chsize_s(fd, 0) != 0)) {
		_close(fd);
		return -1;
	}
	return fd;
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

#else

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8, "nodelists beyond 2 GiB need 64-bit file offsets");

void sys_args(int &, char **&)
{
}

void sys_init()
{
	for (int fd = 0; fd < 3; fd++)
		if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
			int n = open("/dev/null", O_RDWR);
			if (n >= 0 && n != fd) {
				dup2(n, fd);
				close(n);
			}
		}
	// A closed pipe must not kill the run half-way through list.cm; console errors are ignored.
	signal(SIGPIPE, SIG_IGN);
}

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

int sys_openout(const char *name, int keep)
{
	// Not truncated on open: the name may have come to stand for the nodelist since it was
	// last looked at, and only the open file tells. O_NONBLOCK: a FIFO without a reader fails
	// at once instead of hanging the run.
	int fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
	if (fd < 0)
		return -1;
	struct stat a, b;
	if (fstat(fd, &a) != 0 ||
	    (keep >= 0 && fstat(keep, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) ||
	    (S_ISREG(a.st_mode) && ftruncate(fd, 0) != 0)) {
		close(fd);
		return -1;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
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
	return lseek(fd, off, SEEK_SET) == off;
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
