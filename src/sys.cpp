#include "sys.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "dostext.h"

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

bool sys_write(int fd, const char *p, size_t n)
{
	while (n) {
		ssize_t r = write(fd, p, n);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0)
			return false;
		p += r;
		n -= (size_t)r;
	}
	return true;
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

static dosout so;
static bool tty;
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

bool con_tty()
{
	return tty;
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

void con_flush()
{
	dout_flush(so);
}
