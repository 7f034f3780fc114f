// The platform on POSIX systems: files, the safe replacement of list.cm, the signals that
// interrupt a run, the clock and the wait.
#include "sys.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8, "nodelists beyond 2 GiB need 64-bit file offsets");

const bool sys_slash = false;
int sys_err;

// The new list until it replaces the old one: its name, and the name it is to take.
static char tmpf[PATH_MAX], dstf[PATH_MAX];
static int tfd = -1;
static volatile sig_atomic_t armed;
static const int sigs[] = {SIGINT, SIGTERM, SIGHUP};

// An interrupted run takes its unfinished list with it, then ends as the signal would have
// ended it.
static void onsig(int s)
{
	if (armed)
		unlink(tmpf);
	raise(s); // the handler was reset, and the signal is not blocked here
}

// Holds off the signals above while the new list's name changes hands.
static void hold(bool on)
{
	sigset_t m;
	sigemptyset(&m);
	for (int s : sigs)
		sigaddset(&m, s);
	sigprocmask(on ? SIG_BLOCK : SIG_UNBLOCK, &m, nullptr);
}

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
	for (int s : sigs) {
		struct sigaction o, a;
		// A signal the caller has us ignore (nohup, a background job) stays ignored.
		if (sigaction(s, nullptr, &o) != 0 || o.sa_handler == SIG_IGN)
			continue;
		memset(&a, 0, sizeof a);
		a.sa_handler = onsig;
		a.sa_flags = SA_RESETHAND | SA_NODEFER;
		sigemptyset(&a.sa_mask);
		sigaction(s, &a, nullptr);
	}
}

const char *sys_why(int e)
{
	if (e == E_NOTREG)
		return "not a regular file";
	if (e == E_SAME)
		return "it is the nodelist itself";
	return strerror(e);
}

static int fail(int e)
{
	sys_err = e;
	return -1;
}

int sys_openin(const char *path)
{
	struct stat sb;
	// Only a regular file is opened at all: a FIFO or a device could block or act on open.
	if (stat(path, &sb) != 0)
		return fail(errno);
	if (!S_ISREG(sb.st_mode))
		return fail(S_ISDIR(sb.st_mode) ? EISDIR : E_NOTREG);
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return fail(errno);
	if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
		close(fd);
		return fail(E_NOTREG);
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
	return fd;
}

bool sys_newest(const char *path, char *o, size_t n)
{
	struct stat sb;
	const char *sl = strrchr(path, '/');
	const char *base = sl ? sl + 1 : path;
	size_t bl = strlen(base), dl = (size_t)(base - path);
	if (!bl || strchr(base, '.') || lstat(path, &sb) == 0 || errno != ENOENT)
		return false;
	char dir[PATH_MAX], f[PATH_MAX];
	if (dl >= sizeof dir)
		return false;
	memcpy(dir, path, dl);
	dir[dl] = 0;
	DIR *d = opendir(dl ? dir : ".");
	if (!d)
		return false;
	bool got = false;
	struct timespec bt = {0, 0};
	int bn = -1;
	for (struct dirent *e; (e = readdir(d));) {
		const char *x = e->d_name;
		if (strlen(x) != bl + 4 || strncasecmp(x, base, bl) || x[bl] != '.')
			continue;
		int num = 0;
		for (int k = 1; k <= 3; k++)
			num = (unsigned)(x[bl + k] - '0') < 10 ? num * 10 + x[bl + k] - '0' : -1000;
		if (num < 0 || snprintf(f, sizeof f, "%s%s", dir, x) >= (int)sizeof f ||
		    stat(f, &sb) != 0 || !S_ISREG(sb.st_mode))
			continue;
		// The newest by time, not by number: the day of the year starts again in January.
		struct timespec t = sb.st_mtim;
		if (got && (t.tv_sec < bt.tv_sec || (t.tv_sec == bt.tv_sec && t.tv_nsec < bt.tv_nsec) ||
			    (t.tv_sec == bt.tv_sec && t.tv_nsec == bt.tv_nsec && num < bn)))
			continue;
		if (strlen(f) >= n)
			continue;
		strcpy(o, f);
		got = true;
		bt = t;
		bn = num;
	}
	closedir(d);
	return got;
}

// list.cm written in place: not emptied on open, for the name may have come to stand for the
// nodelist since it was last looked at, and only the open file tells. O_NONBLOCK: a FIFO
// without a reader fails at once instead of hanging the run.
static int inplace(const char *name, int keep)
{
	int fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
	if (fd < 0)
		return fail(errno);
	struct stat a, b;
	int e = 0;
	if (fstat(fd, &a) != 0)
		e = errno;
	else if (keep >= 0 && fstat(keep, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
		e = E_SAME;
	else if (S_ISREG(a.st_mode) && ftruncate(fd, 0) != 0)
		e = errno;
	if (e) {
		close(fd);
		return fail(e);
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

int sys_openout(const char *name, int keep)
{
	struct stat a, b, l;
	// A link's target takes the new list, and the link stays. A link to nowhere is written
	// through, which makes its target.
	const char *dst = name;
	char rp[PATH_MAX];
	if (lstat(name, &l) == 0 && S_ISLNK(l.st_mode)) {
		if (!realpath(name, rp))
			return inplace(name, keep);
		dst = rp;
	}
	bool old = stat(dst, &a) == 0;
	if (!old && errno != ENOENT)
		return fail(errno);
	if (old && keep >= 0 && fstat(keep, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
		return fail(E_SAME);
	if (old && S_ISDIR(a.st_mode))
		return fail(EISDIR);
	if (old && !S_ISREG(a.st_mode))
		return inplace(name, keep);
	const char *sl = strrchr(dst, '/');
	int dl = sl ? (int)(sl - dst) + 1 : 0;
	if (snprintf(tmpf, sizeof tmpf, "%.*s.list.cm.XXXXXX", dl, dst) >= (int)sizeof tmpf ||
	    strlen(dst) >= sizeof dstf)
		return fail(ENAMETOOLONG);
	strcpy(dstf, dst);
	hold(true);
	int fd = mkostemp(tmpf, O_CLOEXEC);
	int e = errno;
	if (fd >= 0) {
		tfd = fd;
		armed = 1;
	}
	hold(false);
	if (fd < 0) {
		// A folder without write permission: the old list can only be written over.
		if (e == EACCES || e == EPERM)
			return inplace(name, keep);
		return fail(e);
	}
	// The old list's owner, where the run may give it, and its permission bits; or those a
	// new file would have had.
	if (old) {
		if (fchown(fd, a.st_uid, a.st_gid) != 0)
			(void)!fchown(fd, (uid_t)-1, a.st_gid);
		fchmod(fd, a.st_mode & 07777);
	} else {
		mode_t u = umask(0);
		umask(u);
		fchmod(fd, 0666 & ~u);
	}
	return fd;
}

void sys_drop(int fd)
{
	close(fd);
	if (fd != tfd)
		return;
	hold(true);
	unlink(tmpf);
	armed = 0;
	tfd = -1;
	hold(false);
}

bool sys_commit(int fd)
{
	if (fd != tfd)
		return sys_close(fd);
	// On the disk before its name does, so that a power loss leaves one list or the other.
	bool ok = fsync(fd) == 0 || errno == EINVAL;
	int e = errno;
	if (close(fd) != 0 && ok) {
		ok = false;
		e = errno;
	}
	hold(true);
	if (ok && rename(tmpf, dstf) != 0) {
		ok = false;
		e = errno;
	}
	if (!ok)
		unlink(tmpf);
	armed = 0;
	tfd = -1;
	hold(false);
	if (!ok)
		sys_err = e;
	return ok;
}

long sys_read(int fd, char *buf, size_t n)
{
	ssize_t r;
	do
		r = read(fd, buf, n);
	while (r < 0 && errno == EINTR);
	if (r < 0)
		sys_err = errno;
	return (long)r;
}

// One write, of part of the bytes perhaps.
static long wr(int fd, const char *p, size_t n)
{
	ssize_t r;
	do
		r = write(fd, p, n);
	while (r < 0 && errno == EINTR);
	if (r < 0)
		sys_err = errno;
	return (long)r;
}

bool sys_stat(int fd, sys_stamp &s)
{
	struct stat sb;
	if (fstat(fd, &sb) != 0) {
		sys_err = errno;
		return false;
	}
	s.size = (int64_t)sb.st_size;
	s.t[0] = (int64_t)sb.st_mtim.tv_sec;
	s.t[1] = (int64_t)sb.st_mtim.tv_nsec;
	s.t[2] = (int64_t)sb.st_ctim.tv_sec;
	s.t[3] = (int64_t)sb.st_ctim.tv_nsec;
	return true;
}

bool sys_close(int fd)
{
	if (close(fd) == 0)
		return true;
	sys_err = errno;
	return false;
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

void sys_exit(int status)
{
	exit(status);
}

// The new list's bytes written so far, and how many of them have been sent to the disk.
static int64_t wrote, sent;

bool sys_write(int fd, const char *p, size_t n)
{
	while (n) {
		long r = wr(fd, p, n);
		if (r <= 0)
			return false;
		p += r;
		n -= (size_t)r;
		if (fd == tfd)
			wrote += r;
	}
#ifdef SYNC_FILE_RANGE_WRITE
	// The disk starts on the new list while the nodelist is still being read, so that the
	// flush at the end has little left to wait for.
	if (fd == tfd && wrote - sent >= (4 << 20)) {
		sync_file_range(fd, sent, wrote - sent, SYNC_FILE_RANGE_WRITE);
		sent = wrote;
	}
#endif
	return true;
}
