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
#include <linux/magic.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8, "nodelists beyond 2 GiB need 64-bit file offsets");

const bool sys_slash = false;
const char sys_listname[] = "list.cm";
const char sys_usage_end[] =
	"Standard output gets the texts in Russian, in code page 866 (to read a log in a\n"
	"UTF-8 terminal: iconv -f CP866 -t UTF-8 LOG); standard error says what went wrong.\n"
	"The manual page: man zelkorn\n";
int sys_err;

// The new list until it replaces the old one: the folder of the file it is to replace, its
// own name there and that file's; or, where it is written in place, the staged copy.
static int dfd = -1;
static char tmpn[32], dstn[NAME_MAX + 1];
static int tfd = -1;  // the new list being written: beside its target, or staged
static int ifd = -1;  // list.cm, open to be written in place at the end
static volatile sig_atomic_t armed;
// Every signal that would end the run by default and can be caught, but those the program
// itself may raise at a fault (SIGSEGV and the like).
static const int sigs[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGXFSZ, SIGXCPU,
			   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

// An interrupted run takes its unfinished list with it, then ends as the signal would have
// ended it.
static void onsig(int s)
{
	if (armed)
		unlinkat(dfd, tmpn, 0);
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
	if (e == E_ISDIR)
		return strerror(EISDIR);
	if (e == E_SAME)
		return "it is the nodelist itself";
	if (e == E_LINK)
		return "it is a link that another user made in a shared folder, which is not followed "
		       "(remove the link, or run in a folder of your own)";
	if (e == E_RDONLY)
		return "it is read-only (make it writable, or remove it, to have it replaced)";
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
		return fail(S_ISDIR(sb.st_mode) ? E_ISDIR : E_NOTREG);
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

int sys_newest(const char *path, char *o, size_t n)
{
	struct stat sb;
	const char *sl = strrchr(path, '/');
	const char *base = sl ? sl + 1 : path;
	size_t bl = strlen(base), dl = (size_t)(base - path);
	if (!bl || strchr(base, '.') || lstat(path, &sb) == 0 || errno != ENOENT)
		return -1;
	char dir[PATH_MAX], f[PATH_MAX];
	if (dl >= sizeof dir)
		return 0;
	memcpy(dir, path, dl);
	dir[dl] = 0;
	DIR *d = opendir(dl ? dir : ".");
	if (!d)
		return 0;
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

static int64_t wrote, sent;

// Follows name from the current folder, a link at a time, to the file it stands for, which
// need not exist: *dir is then its folder, open, and leaf its name there. A link is followed
// only where the kernel's own rule (protected_symlinks) would follow it: outside a sticky
// folder that anyone may write, or where the link is the run's user's own or its folder's
// owner's. Every step is made relative to an open folder, so that no name can be changed
// under the run between its check and its use. With proc, a link that /proc makes for an open
// file (/proc/self/fd/0, which /dev/stdin is) stands for that file and not for its text: as the
// last part of name, it is left as the leaf, for the caller to open through it.
static bool resolve(const char *name, int *dir, char *leaf, bool proc = false)
{
	char rest[PATH_MAX], t[PATH_MAX];
	if (strlen(name) >= sizeof rest) {
		sys_err = ENAMETOOLONG;
		return false;
	}
	strcpy(rest, name);
	int cur = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC), links = 0, e = 0;
	while (cur >= 0 && !e) {
		char *p = rest;
		if (*p == '/') {
			close(cur);
			if ((cur = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0)
				break;
			while (*p == '/')
				p++;
		}
		size_t k = strcspn(p, "/");
		char *q = p + k;
		while (*q == '/')
			q++;
		bool last = !*q, dirs = last && k && p[k] == '/'; // "name/" must be a folder
		if (k > NAME_MAX) {
			e = ENAMETOOLONG;
			break;
		}
		char c[NAME_MAX + 1];
		memcpy(c, p, k);
		c[k] = 0;
		memmove(rest, q, strlen(q) + 1);
		if (!k || !strcmp(c, ".") || !strcmp(c, "..")) {
			if (last) {
				e = EISDIR;
				break;
			}
			if (!k)
				continue;
		}
		struct stat l, d;
		if (fstatat(cur, c, &l, AT_SYMLINK_NOFOLLOW) != 0) {
			if (errno == ENOENT && last && !dirs) {
				*dir = cur;
				strcpy(leaf, c);
				return true;
			}
			e = errno;
			break;
		}
		struct statfs fs;
		if (S_ISLNK(l.st_mode) && proc && last && !dirs && fstatfs(cur, &fs) == 0 &&
		    fs.f_type == PROC_SUPER_MAGIC) {
			*dir = cur;
			strcpy(leaf, c);
			return true;
		}
		if (S_ISLNK(l.st_mode)) {
			if (++links > 40 || fstat(cur, &d) != 0) {
				e = ELOOP;
				break;
			}
			bool shared = (d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH);
			if (shared && l.st_uid != geteuid() && l.st_uid != d.st_uid) {
				e = E_LINK;
				break;
			}
			ssize_t n = readlinkat(cur, c, t, sizeof t);
			struct stat again;
			if (n <= 0 || (size_t)n >= sizeof t || fstatat(cur, c, &again, AT_SYMLINK_NOFOLLOW) ||
			    again.st_ino != l.st_ino || again.st_dev != l.st_dev) {
				e = n < 0 ? errno : ELOOP;
				break;
			}
			// The link's text takes its place in what is left to follow.
			size_t r = strlen(rest);
			if ((size_t)n + 1 + r >= sizeof rest) {
				e = ENAMETOOLONG;
				break;
			}
			memmove(rest + n + (r ? 1 : 0), rest, r + 1);
			memcpy(rest, t, (size_t)n);
			if (r)
				rest[n] = '/';
			else if (dirs)
				strcat(rest, "/");
			continue;
		}
		if (last && !dirs) {
			*dir = cur;
			strcpy(leaf, c);
			return true;
		}
		if (!S_ISDIR(l.st_mode)) {
			e = ENOTDIR;
			break;
		}
		if (last) {
			e = EISDIR;
			break;
		}
		int nd = openat(cur, c, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		close(cur);
		cur = nd;
	}
	if (cur >= 0)
		close(cur);
	sys_err = e ? e : errno;
	return false;
}

static bool same(const struct stat &a, int keep)
{
	struct stat b;
	return keep >= 0 && fstat(keep, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A device, a FIFO or the like, written as it is. O_NONBLOCK: a FIFO without a reader fails
// at once instead of hanging the run.
static int device(int dir, const char *leaf, int keep)
{
	int fd = openat(dir, leaf, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return fail(errno);
	struct stat a;
	int e = fstat(fd, &a) != 0 ? errno : same(a, keep) ? E_SAME : S_ISREG(a.st_mode) ? EAGAIN : 0;
	if (e) {
		close(fd);
		return fail(e);
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

// A name of the new list's own beside its target, not yet taken.
static int fresh(int dir)
{
	static const char an[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	uint64_t x = (uint64_t)ts.tv_nsec * 0x9E3779B97F4A7C15ull ^ (uint64_t)getpid() << 32 ^
		     (uint64_t)ts.tv_sec;
	for (int k = 0; k < 100; k++) {
		char n[sizeof tmpn] = ".list.cm.";
		for (int i = 9; i < 15; i++) {
			x = x * 6364136223846793005ull + 1442695040888963407ull;
			n[i] = an[(x >> 33) % 62];
		}
		n[15] = 0;
		hold(true);
		int fd = openat(dir, n, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		int e = errno;
		if (fd >= 0) {
			strcpy(tmpn, n);
			dfd = dir;
			tfd = fd;
			armed = 1;
		}
		hold(false);
		if (fd >= 0 || e != EEXIST)
			return fd >= 0 ? fd : fail(e);
	}
	return fail(EEXIST);
}

// Where no file can be made beside list.cm but list.cm itself may be written: the list is
// staged in a file of the system's temporary folder that has no name, and copied over
// list.cm only when the run has succeeded.
static int staged(int dir, const char *leaf)
{
	int fd = openat(dir, leaf, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return fail(errno);
	const char *tmp = getenv("TMPDIR");
	int s = -1;
	const char *dirs[] = {tmp && *tmp ? tmp : "/tmp", "/tmp"};
	for (const char *d : dirs)
		if ((s = open(d, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) >= 0)
			break;
	if (s < 0) {
		char n[] = "/tmp/.list.cm.XXXXXX";
		if ((s = mkostemp(n, O_CLOEXEC)) >= 0)
			unlink(n);
	}
	if (s < 0) {
		int e = errno;
		close(fd);
		return fail(e);
	}
	ifd = fd;
	tfd = s;
	return s;
}

int sys_openout(const char *name, int keep)
{
	int dir;
	char leaf[NAME_MAX + 1];
	if (!resolve(name, &dir, leaf))
		return -1;
	struct stat a;
	bool old = fstatat(dir, leaf, &a, AT_SYMLINK_NOFOLLOW) == 0;
	int e = !old && errno != ENOENT ? errno : 0;
	if (!e && old) {
		if (same(a, keep))
			e = E_SAME;
		else if (S_ISDIR(a.st_mode))
			e = EISDIR;
		else if (!S_ISREG(a.st_mode)) {
			int fd = device(dir, leaf, keep);
			close(dir);
			return fd;
		} else if (faccessat(dir, leaf, W_OK, AT_EACCESS) != 0) {
			// Root may write any file, as it could open this one: a read-only list is the
			// user's own word that it stays, and root's to overrule.
			e = errno == EACCES || errno == EPERM ? E_RDONLY : errno;
		}
	}
	if (e) {
		close(dir);
		return fail(e);
	}
	int fd = fresh(dir);
	if (fd < 0) {
		e = sys_err;
		if (old && (e == EACCES || e == EPERM)) {
			fd = staged(dir, leaf);
			close(dir);
			return fd;
		}
		close(dir);
		return fail(e);
	}
	strcpy(dstn, leaf);
	wrote = sent = 0;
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
	if (ifd >= 0) {
		close(ifd);
		ifd = -1;
	}
	if (fd != tfd)
		return;
	hold(true);
	if (armed)
		unlinkat(dfd, tmpn, 0);
	armed = 0;
	tfd = -1;
	hold(false);
}

// The staged list copied over list.cm, which is cut to its length; false, with the reason,
// on failure.
static bool copy(int from, int to)
{
	char b[1 << 16];
	if (lseek(from, 0, SEEK_SET) != 0 || lseek(to, 0, SEEK_SET) != 0)
		return false;
	off_t n = 0;
	for (;;) {
		ssize_t r = read(from, b, sizeof b);
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0)
			return false;
		if (r == 0)
			break;
		if (!sys_write(to, b, (size_t)r))
			return false;
		n += r;
	}
	if (ftruncate(to, n) != 0 || (fsync(to) != 0 && errno != EINVAL))
		return false;
	return true;
}

bool sys_commit(int fd)
{
	if (fd != tfd)
		return sys_close(fd);
	if (ifd >= 0) {
		hold(true);
		bool ok = copy(fd, ifd);
		int e = errno;
		close(fd);
		ok = close(ifd) == 0 && ok;
		ifd = tfd = -1;
		if (!ok) {
			sys_err = e;
			hold(false);
		}
		return ok; // in place: the signals stay held to the end of the run
	}
	// On the disk before its name is, so that a power loss leaves one list or the other.
	bool ok = fsync(fd) == 0 || errno == EINVAL;
	int e = errno;
	if (close(fd) != 0 && ok) {
		ok = false;
		e = errno;
	}
	hold(true);
	if (ok && renameat(dfd, tmpn, dfd, dstn) != 0) {
		ok = false;
		e = errno;
	}
	if (!ok)
		unlinkat(dfd, tmpn, 0);
	armed = 0;
	tfd = -1;
	// Once the new list is in place the run has succeeded: a signal from here on waits for
	// its end, which is status 0.
	if (!ok) {
		sys_err = e;
		hold(false);
	}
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

// wrote and sent: the new list's bytes written so far, and how many of them have been sent
// to the disk.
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
