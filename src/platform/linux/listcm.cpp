// The platform on Linux: files, the safe replacement of list.cm, the signals that interrupt a
// run, the clock and the wait. It takes what Linux has beyond POSIX (O_PATH and O_TMPFILE,
// /proc/self/fd, inotify, leases, sync_file_range), so it is Linux's alone; another POSIX
// system would need a unit of its own.
#include "sys.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8, "nodelists beyond 2 GiB need 64-bit file offsets");

const bool sys_slash = false;
const char sys_listname[] = "list.cm";
const char sys_usage_end[] =
	"  128+N  ended by signal N: 130 Ctrl-C (SIGINT), 143 SIGTERM, 129 SIGHUP\n"
	"\n"
	"Standard output gets the texts in Russian, in code page 866 (to read a log in a\n"
	"UTF-8 terminal: iconv -f CP866 -t UTF-8 LOG); standard error says what went\n"
	"wrong. The manual page: man zelkorn\n";
int sys_err;
// Whose list.cm it is, where it is another user's (E_THEIRS), and whether its folder lets this
// user remove it.
static uid_t owner;
static bool removable;

// The new list until it replaces the old one: the folder of the file it is to replace, its
// own name there (while it has one) and that file's; or, where it is written in place, the
// staged copy.
static int dfd = -1;
static char tmpn[32], dstn[NAME_MAX + 1];
static int tfd = -1;  // the new list being written: beside its target, or staged
static int ifd = -1;  // list.cm, open to be written in place at the end
// Where list.cm is written in place: its name, looked up again once the list is copied.
static char iname[PATH_MAX];
static bool anon;     // tfd has no name yet
// armed: tmpn names the unfinished list; done: the new list is in place.
static volatile sig_atomic_t armed, done;
// Every signal that would end the run by default and can be caught, but those the program
// itself may raise at a fault (SIGSEGV and the like); and the real-time ones, in sys_init.
static const int sigs[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGXFSZ, SIGXCPU, SIGUSR1,
			   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
			   SIGPWR,
#endif
#ifdef SIGSTKFLT
			   SIGSTKFLT,
#endif
#ifdef SIGLOST
			   SIGLOST,
#endif
#ifdef SIGEMT
			   SIGEMT,
#endif
};
static sigset_t held; // all of them

// An interrupted run takes its unfinished list with it, then ends as the signal would have
// ended it. The others are held meanwhile, so that a second signal cannot cut that short.
// Once the new list is in place the run has succeeded, and ends so at once, whatever is left
// of its console text: a reader that never reads must not keep it waiting.
static void onsig(int s)
{
	if (done)
		_exit(0);
	if (armed)
		unlinkat(dfd, tmpn, 0);
	signal(s, SIG_DFL);
	raise(s);
	sigset_t m;
	sigemptyset(&m);
	sigaddset(&m, s);
	sigprocmask(SIG_UNBLOCK, &m, nullptr);
	_exit(128 + s); // a signal that would not end the run
}

// Holds off the signals above while the new list's name changes hands.
static void hold(bool on)
{
	sigprocmask(on ? SIG_BLOCK : SIG_UNBLOCK, &held, nullptr);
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
	sigemptyset(&held);
	for (int s : sigs)
		sigaddset(&held, s);
	for (int s = SIGRTMIN; s <= SIGRTMAX; s++)
		sigaddset(&held, s);
	for (int s = 1; s < NSIG; s++) {
		struct sigaction o, a;
		// A signal the caller has us ignore (nohup, a background job) stays ignored.
		if (sigismember(&held, s) != 1 || sigaction(s, nullptr, &o) != 0 ||
		    o.sa_handler == SIG_IGN)
			continue;
		memset(&a, 0, sizeof a);
		a.sa_handler = onsig;
		a.sa_mask = held;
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
	if (e == E_NLINK)
		return "it has other names (hard links), and as its folder may not be written here it "
		       "would be written in place, they all with it (remove its other names, or let "
		       "the folder be written)";
	if (e == E_PLANTED)
		return "it has other names (hard links) in a shared folder, so it was planted there or "
		       "is shared, and is not written through (remove it, or run in a folder of your "
		       "own)";
	if (e == E_TTY)
		return "it is a terminal (give the nodelist as a file, or through a pipe: "
		       "unzip -p NODELIST.Z52 | zelkorn -)";
	if (e == E_DANGLE)
		return "it is a link to a file that is not there";
	if (e == E_LINKED)
		return "it has other names (hard links) in a shared folder, so another user may have "
		       "made it there of a file that is not theirs, and it is not read (remove it, or "
		       "run in a folder of your own)";
	if (e == E_BUSY)
		return "another program has it open for writing and may be writing it now (run again "
		       "once it is written)";
	if (e == E_THEIRS || e == E_STICKY) {
		static char t[200];
		char n[48];
		struct passwd *pw = getpwuid(owner);
		if (pw && strlen(pw->pw_name) < sizeof n)
			strcpy(n, pw->pw_name);
		else
			snprintf(n, sizeof n, "user %u", (unsigned)owner);
		snprintf(t, sizeof t, "it is %s's, %s (run as %s, or %s)", n,
			 e == E_STICKY ? "in a shared folder where only its owner may replace it"
				       : "and this user may not write it",
			 n,
			 removable ? "remove it, as its folder lets this user, to have it replaced"
				   : "in a folder of your own");
		return t;
	}
	if (e == E_NODIR)
		return "this user may not make files in its folder, and there is no list.cm there to "
		       "write in place (run in a folder of your own, or have a list.cm made there that "
		       "this user may write)";
	if (e == E_FIXED)
		return "it is marked immutable (chattr -i list.cm, as root, to have it replaced)";
	if (e == E_HELD) {
		static char t[120];
		snprintf(t, sizeof t, "another process holds it locked, and has not let go in %d "
				      "seconds (run again once it has; list.cm is as it was)",
			 (int)(sys_wait / 1000));
		return t;
	}
	if (e == E_GONE)
		return "another process removed it while this run was writing it";
	if (e == E_MOVED)
		return "other processes replaced it again and again while this run was copying into it";
	return strerror(e);
}

static int fail(int e)
{
	sys_err = e;
	return -1;
}

static bool resolve(const char *name, int *dir, char *leaf, bool proc);

bool sys_none(int e)
{
	return e == ENOENT || e == ENOTDIR || e == E_DANGLE;
}

// The nodelist's guard, from before its first byte is read to its close. A read lease, where
// one can be had (the file's owner or root may take one, on a file system that has them): the
// kernel breaks it on any open of the file for writing and on any truncation, by any process,
// whatever the writer then does (write, a shared mapping, AIO, a loop device set up on it). The
// break's signal marks the run changed and lets the lease go at once, so the writer waits
// microseconds; the lease costs nothing at the close. Elsewhere, a watch: the writes the system
// tells of, on an inotify descriptor, whatever the file system's clock does. Nothing is watched
// where there are no watches to be had (the user's are used up, or /proc is not there): the
// stamp is then all there is.
static int lfd = -1;                 // the nodelist, while its lease is held
static volatile sig_atomic_t broken; // its lease was broken: a writer opened it
static int wfd = -1, wof = -1, wd = -1;
static int64_t seen;

static void onbreak(int, siginfo_t *si, void *)
{
	int e = errno;
	if (si->si_code == POLL_MSG && lfd >= 0 && si->si_fd == lfd) {
		broken = 1;
		fcntl(lfd, F_SETLEASE, F_UNLCK);
	}
	errno = e;
}

// 0 with the lease held on fd; EAGAIN where another process has the file open for writing (it
// may be writing it through a shared mapping, which no watch sees); else why none can be had.
// The signal that tells of a break is one that nothing else acts on.
static int lease(int fd)
{
	if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
		return EBADF;
	struct sigaction a;
	memset(&a, 0, sizeof a);
	a.sa_sigaction = onbreak;
	a.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&a.sa_mask);
	if (sigaction(SIGURG, &a, nullptr) != 0 || fcntl(fd, F_SETSIG, SIGURG) != 0)
		return errno;
	broken = 0;
	lfd = fd;
	if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
		return 0;
	lfd = -1;
	return errno;
}

// The watch; a long-lived caller's earlier one is closed first, so that no descriptor is left.
static void watch(int fd)
{
	if (wfd >= 0)
		close(wfd);
	char p[32];
	snprintf(p, sizeof p, "/proc/self/fd/%d", fd);
	int w = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (w >= 0 && (wd = inotify_add_watch(w, p, IN_MODIFY)) < 0) {
		close(w);
		w = -1;
	}
	wfd = w;
	wof = fd;
	seen = 0;
}

// Lease and watch let go, once the reading is over. The watch's removal takes the kernel a
// while (closing its descriptor waits for that: some milliseconds on a busy machine), which the
// rest of the run then covers; the lease's takes nothing.
void sys_done(int fd)
{
	if (fd == lfd) {
		lfd = -1;
		fcntl(fd, F_SETLEASE, F_UNLCK);
	}
	if (fd == wof && wfd >= 0 && wd >= 0) {
		inotify_rm_watch(wfd, wd);
		wd = -1;
	}
}

static void unguard(int fd)
{
	sys_done(fd);
	if (fd == wof && wfd >= 0) {
		close(wfd);
		wfd = -1;
	}
	if (fd == wof)
		wof = -1;
}

// A file of the kernel's own (/proc, /sys and the like), whose size is not its length and
// whose text is made as it is read: it is read as a stream, as a pipe is.
static bool pseudo(int fd)
{
	struct statfs fs;
	if (fstatfs(fd, &fs) != 0)
		return false;
	switch ((uint32_t)fs.f_type) { // an int on 32-bit systems
	case PROC_SUPER_MAGIC:
	case SYSFS_MAGIC:
	case DEBUGFS_MAGIC:
	case TRACEFS_MAGIC:
	case SECURITYFS_MAGIC:
	case CGROUP_SUPER_MAGIC:
	case CGROUP2_SUPER_MAGIC:
	case EFIVARFS_MAGIC:
		return true;
	}
	return false;
}

// A regular file as the nodelist: not if it may be written unseen, and guarded. own: the run's
// own open of it, whose lease goes with the run; standard input's may be shared with the
// caller, where a lease would outlive the run.
static int regular(int fd, bool own)
{
	if (pseudo(fd))
		return fd;
	int e = own ? lease(fd) : EBADF;
	if (e == EAGAIN) {
		if (fd > 2) // standard input stays open, so that no file can take its number
			close(fd);
		return fail(E_BUSY);
	}
	if (e)
		watch(fd);
	posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
	return fd;
}

// Whether a character device is the terminal of standard input (/dev/stdin, /dev/tty).
static bool tty(const struct stat &sb)
{
	struct stat in;
	return sb.st_rdev == makedev(5, 0) ||
	       (fstat(0, &in) == 0 && S_ISCHR(in.st_mode) && in.st_rdev == sb.st_rdev && isatty(0));
}

// What may be read as the nodelist, by whatever name (standard input, /dev/stdin, a path): a
// regular file, and with pipe a FIFO or a pipe; a folder, a terminal, any other device and a
// socket are refused. 0, or why not.
static int kind(const struct stat &sb, bool pipe)
{
	int e = 0;
	if (S_ISDIR(sb.st_mode))
		e = E_ISDIR;
	else if (S_ISCHR(sb.st_mode) && tty(sb))
		e = E_TTY;
	else if (!S_ISREG(sb.st_mode) && !(pipe && S_ISFIFO(sb.st_mode)))
		e = E_NOTREG;
	return e;
}

static bool shared(int dir);

int sys_openin(const char *path, bool pipe)
{
	int dir;
	char leaf[NAME_MAX + 1];
	struct stat sb, lb;
	if (!*path)
		return fail(ENOENT);
	if (!resolve(path, &dir, leaf, true))
		return fail(sys_err == EISDIR ? E_ISDIR : sys_err);
	// Only a regular file or a FIFO is opened at all: a device could act on open. A link left
	// by the walk is one of /proc's, followed by the system to the open file it stands for.
	int fl = AT_SYMLINK_NOFOLLOW, e = 0;
	if (fstatat(dir, leaf, &sb, fl) == 0 && S_ISLNK(sb.st_mode))
		fl = 0;
	if (fstatat(dir, leaf, &sb, fl) != 0)
		e = errno == ENOENT && lstat(path, &lb) == 0 ? E_DANGLE : errno;
	else
		e = kind(sb, pipe);
	int fd = e ? -1 : openat(dir, leaf, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
						    (fl ? O_NOFOLLOW : 0));
	if (!e && fd < 0)
		e = errno;
	struct stat now;
	if (!e && (fstat(fd, &now) != 0 || (now.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)))
		e = E_NOTREG;
	// In a shared folder a file with other names may be another user's hard link to a file
	// the run's user may read, whatever fs.protected_hardlinks says, as list.cm may be.
	else if (!e && S_ISREG(now.st_mode) && now.st_nlink > 1 && shared(dir))
		e = E_LINKED;
	close(dir);
	if (e) {
		if (fd >= 0)
			close(fd);
		return fail(e);
	}
	if (S_ISFIFO(now.st_mode)) {
		// Opened without waiting, so that nothing else could make the open wait: the wait
		// for the writer is here, where a signal still ends it.
		struct pollfd p = {fd, POLLIN, 0};
		while (poll(&p, 1, -1) < 0 && errno == EINTR)
			;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return S_ISREG(now.st_mode) ? regular(fd, true) : fd;
}

int sys_openstd(int64_t *at)
{
	struct stat sb, own;
	*at = 0;
	if (fstat(0, &sb) != 0)
		return fail(errno);
	int e = kind(sb, true);
	if (e)
		return fail(e);
	if (!S_ISREG(sb.st_mode))
		return 0;
	off_t o = lseek(0, 0, SEEK_CUR);
	*at = o > 0 ? (int64_t)o : 0;
	// A file: read through an open of the run's own, where the run may open it (it may have
	// been opened for the run by one who may read it), at the caller's place in it.
	int fd = (fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY
			 ? -1
			 : open("/proc/self/fd/0", O_RDONLY | O_NOCTTY | O_CLOEXEC);
	if (fd >= 0 && (fstat(fd, &own) != 0 || own.st_ino != sb.st_ino ||
			own.st_dev != sb.st_dev || lseek(fd, (off_t)*at, SEEK_SET) != (off_t)*at)) {
		close(fd);
		fd = -1;
	}
	return fd >= 0 ? regular(fd, true) : regular(0, false);
}

bool sys_list(const char *dir, bool (*keep)(const char *, const sys_ent *, void *), void *arg)
{
	DIR *d = opendir(*dir ? dir : ".");
	if (!d) {
		sys_err = errno;
		return false;
	}
	char f[PATH_MAX];
	for (struct dirent *x; (x = readdir(d));) {
		if (!keep(x->d_name, nullptr, arg))
			continue;
		// Looked at as sys_openin would open it: through the links it would follow.
		sys_ent e;
		int at;
		char leaf[NAME_MAX + 1];
		struct stat sb;
		if (snprintf(f, sizeof f, "%s%s", dir, x->d_name) >= (int)sizeof f)
			e.err = ENAMETOOLONG;
		else if (!resolve(f, &at, leaf, false))
			e.err = sys_err;
		else {
			if (fstatat(at, leaf, &sb, AT_SYMLINK_NOFOLLOW) != 0)
				e.err = errno;
			close(at);
		}
		if (!e.err) {
			e.file = S_ISREG(sb.st_mode);
			e.t = (int64_t)sb.st_mtim.tv_sec * 1000000000 + sb.st_mtim.tv_nsec;
		}
		if (!keep(x->d_name, &e, arg))
			break;
	}
	closedir(d);
	return true;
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
			// A link with another name there was put there by a hard link, whoever
			// owns it, whatever protected_hardlinks says.
			if (shared && l.st_nlink > 1) {
				e = E_PLANTED;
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

// A folder that anyone may write, where only a file's owner may remove it (/tmp and the like).
static bool shared(int dir)
{
	struct stat d;
	return fstat(dir, &d) == 0 && (d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH);
}

// Why this user may not write list.cm (whose record is a, in folder dir), from the kernel's
// answer e: its own file, read-only by its mode; another user's; or one marked immutable,
// which binds root too.
static int refused(int e, int dir, const struct stat &a)
{
	if (e == EPERM)
		return E_FIXED;
	if (e != EACCES)
		return e;
	if (a.st_uid != geteuid()) {
		struct stat d;
		owner = a.st_uid;
		removable = faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0 && fstat(dir, &d) == 0 &&
			    (!(d.st_mode & S_ISVTX) || d.st_uid == geteuid());
		return E_THEIRS;
	}
	return E_RDONLY;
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
	if (!e && a.st_nlink > 1 && shared(dir))
		e = E_PLANTED;
	if (e) {
		close(fd);
		return fail(e);
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

// A name for the new list beside its target, in n: .list.cm. and six random characters.
static void pick(char *n)
{
	static const char an[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	static uint64_t x;
	if (!x) {
		struct timespec ts;
		clock_gettime(CLOCK_REALTIME, &ts);
		x = (uint64_t)ts.tv_nsec * 0x9E3779B97F4A7C15ull ^ (uint64_t)getpid() << 32 ^
		    (uint64_t)ts.tv_sec;
	}
	memcpy(n, ".list.cm.", 9);
	for (int i = 9; i < 15; i++) {
		x = x * 6364136223846793005ull + 1442695040888963407ull;
		n[i] = an[(x >> 33) % 62];
	}
	n[15] = 0;
}

// The path by which a file without a name is given one.
static void procfd(char *p, size_t n, int fd)
{
	snprintf(p, n, "/proc/self/fd/%d", fd);
}

// The new list beside its target: a file without a name, where the system makes them and
// can name them later, so that a run killed outright leaves nothing behind; else one under a
// name of its own, not yet taken, which an interrupted run removes.
static int fresh(int dir)
{
	int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
	if (fd >= 0) {
		char p[32];
		procfd(p, sizeof p, fd);
		if (access(p, F_OK) == 0) {
			dfd = dir;
			tfd = fd;
			anon = true;
			return fd;
		}
		close(fd);
	}
	for (int k = 0; k < 100; k++) {
		char n[sizeof tmpn];
		pick(n);
		hold(true);
		fd = openat(dir, n, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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

// The new list, without a name so far, gets one beside its target, for the rename. Called
// with the signals held.
static bool name(int fd)
{
	char p[32];
	procfd(p, sizeof p, fd);
	for (int k = 0; k < 100; k++) {
		pick(tmpn);
		if (linkat(AT_FDCWD, p, dfd, tmpn, AT_SYMLINK_FOLLOW) == 0) {
			armed = 1;
			return true;
		}
		if (errno != EEXIST)
			return false;
	}
	return false;
}

// Where no file can be made beside list.cm but list.cm itself may be written: the list is
// staged in a file of the system's temporary folder that has no name, and copied over
// list.cm only when the run has succeeded. A list.cm with other names is not, as they would
// all get the list.
static int staged(int dir, const char *leaf)
{
	int fd = openat(dir, leaf, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return fail(errno);
	struct stat a;
	int e = fstat(fd, &a) != 0 ? errno : a.st_nlink > 1 ? E_NLINK : 0;
	if (e) {
		close(fd);
		return fail(e);
	}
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
		e = errno;
		close(fd);
		return fail(e);
	}
	ifd = fd;
	tfd = s;
	return s;
}

// The old list's access ACL goes whole to the new list, so that no one gains or loses access
// by it; where the old list has none, the new one has none either (nor what the folder's
// default ACL gave it). Where it cannot be copied, the new list's owning group gets no more
// than it had: the mode's group bits stand for the ACL's mask, which may be wider than the
// group's own entry, and are left out where the ACL cannot be read at all.
static const char acl_name[] = "system.posix_acl_access";

static void acl(int dir, const char *leaf, int fd, mode_t mode)
{
	static unsigned char b[1 << 16]; // the most an attribute holds
	char p[64 + NAME_MAX];
	snprintf(p, sizeof p, "/proc/self/fd/%d/%s", dir, leaf);
	ssize_t n = lgetxattr(p, acl_name, b, sizeof b);
	int e = errno;
	if (n < 0 && e != ENODATA && e != ENOTSUP) { // no /proc: through the file, if it may be read
		int o = openat(dir, leaf, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
		n = o < 0 ? -1 : fgetxattr(o, acl_name, b, sizeof b);
		e = errno;
		if (o >= 0)
			close(o);
	}
	if (n < 0 && (e == ENODATA || e == ENOTSUP)) {
		fremovexattr(fd, acl_name);
		return;
	}
	if (n >= 0 && fsetxattr(fd, acl_name, b, (size_t)n, 0) == 0)
		return;
	// The entries after a header of 4 bytes, 8 bytes each: a tag and the permissions (16
	// bits each, little-endian) and an id. 4 is the owning group's tag, 0x10 the mask's.
	mode_t g = 0;
	for (ssize_t i = 4; n >= 0 && i + 8 <= n; i += 8)
		if ((b[i] | b[i + 1] << 8) == 4)
			g = (mode_t)(b[i + 2] & 7) << 3;
	fremovexattr(fd, acl_name);
	fchmod(fd, (mode & ~070) | (mode & g));
}

int sys_openout(const char *name, int keep)
{
	int dir;
	char leaf[NAME_MAX + 1];
	if (!resolve(name, &dir, leaf))
		return -1;
	struct stat a, d;
	bool old = fstatat(dir, leaf, &a, AT_SYMLINK_NOFOLLOW) == 0;
	int e = !old && errno != ENOENT ? errno : 0;
	if (!e && old) {
		if (same(a, keep))
			e = E_SAME;
		else if (S_ISDIR(a.st_mode))
			e = EISDIR;
		else if (a.st_nlink > 1 && shared(dir))
			e = E_PLANTED;
		else if (!S_ISREG(a.st_mode)) {
			int fd = device(dir, leaf, keep);
			close(dir);
			return fd;
		} else if (faccessat(dir, leaf, W_OK, AT_EACCESS) != 0) {
			// Root may write any file, as it could open this one: a read-only list is the
			// user's own word that it stays, and root's to overrule.
			e = refused(errno, dir, a);
		} else if (geteuid() != 0 && a.st_uid != geteuid() && fstat(dir, &d) == 0 &&
			   (d.st_mode & S_ISVTX) && d.st_uid != geteuid()) {
			// A file it may write, but not replace: the sticky folder's rule.
			owner = a.st_uid;
			removable = false;
			e = E_STICKY;
		}
	}
	if (e) {
		close(dir);
		return fail(e);
	}
	int fd = fresh(dir);
	if (fd < 0) {
		e = sys_err;
		bool denied = e == EACCES || e == EPERM;
		if (old && denied) {
			snprintf(iname, sizeof iname, "%s", name);
			fd = staged(dir, leaf);
			close(dir);
			return fd;
		}
		close(dir);
		return fail(denied ? E_NODIR : e);
	}
	strcpy(dstn, leaf);
	wrote = sent = 0;
	// The old list's owner, where the run may give it, and its permission bits but those that
	// would make a program of it act as its owner or group (which no list is); or those a new
	// file would have had.
	if (old) {
		if (fchown(fd, a.st_uid, a.st_gid) != 0)
			(void)!fchown(fd, (uid_t)-1, a.st_gid);
		fchmod(fd, a.st_mode & 0777);
		acl(dir, leaf, fd, a.st_mode & 0777);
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
	anon = false;
	tfd = -1;
	hold(false);
}

// The staged list copied over list.cm: 0, or the reason it is not in place. Where list.cm is
// the longer, it is first cut to the new list's length, so that a cut that fails leaves the old
// list whole. Once the whole list is written it is in place, and what fails after that (the
// flush) does not undo it. No set-user-ID, set-group-ID or sticky bit stays on it.
static int copy(int from, int to)
{
	static char b[1 << 16]; // off the stack, which may be small
	struct stat a, f;
	if (fstat(to, &a) != 0 || fstat(from, &f) != 0 || lseek(from, 0, SEEK_SET) != 0 ||
	    lseek(to, 0, SEEK_SET) != 0)
		return errno;
	if (a.st_nlink > 1) // a name made since it was opened
		return E_NLINK;
	if (a.st_size > f.st_size && ftruncate(to, f.st_size) != 0)
		return errno;
	for (;;) {
		ssize_t r = read(from, b, sizeof b);
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0)
			return errno;
		if (r == 0)
			break;
		if (!sys_write(to, b, (size_t)r))
			return sys_err;
	}
	if (a.st_mode & 07000)
		fchmod(to, a.st_mode & 0777);
	(void)!fsync(to);
	return 0;
}

// list.cm's lock, waited for until the clock reads end: 0 once it is held, or where the
// system has no such locks (the copy goes unlocked then); E_HELD where another process holds
// it all that time. The wait is poll's: the naps are the spinner's.
static int lock(int fd, int64_t end)
{
	while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		if (errno != EWOULDBLOCK && errno != EINTR)
			return 0;
		if (sys_ms() >= end)
			return E_HELD;
		poll(nullptr, 0, 10);
	}
	return 0;
}

// Whether fd is the file that list.cm names now: 0; or E_MOVED, with the file that has its name
// now (another run's new list) open for writing in *now; or why list.cm cannot be had.
static int named(int fd, int *now)
{
	int dir;
	char leaf[NAME_MAX + 1];
	if (!resolve(iname, &dir, leaf))
		return sys_err;
	struct stat a, b, c;
	int e = 0;
	if (fstatat(dir, leaf, &a, AT_SYMLINK_NOFOLLOW) != 0)
		e = errno == ENOENT ? E_GONE : errno;
	else if (fstat(fd, &b) != 0)
		e = errno;
	else if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
		e = 0;
	else if (!S_ISREG(a.st_mode))
		e = E_NOTREG;
	else {
		// O_NONBLOCK: a FIFO put there since cannot hold the open. Other names, and the
		// nodelist as one of them, are the copy's to find.
		int n = openat(dir, leaf, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
		if (n < 0)
			e = refused(errno, dir, a);
		else if (fstat(n, &c) != 0 || !S_ISREG(c.st_mode))
			e = E_NOTREG;
		else
			e = E_MOVED;
		if (e == E_MOVED)
			*now = n;
		else if (n >= 0)
			close(n);
	}
	close(dir);
	return e;
}

// The staged list copied into list.cm under its lock, and again into the file that has the
// name once the copy is done, where another run has put its new list in list.cm's place
// meanwhile: a run that succeeds leaves its own list in list.cm. Runs at once that write in
// place take turns, each for as long as its copy lasts.
static int inplace(int from)
{
	int64_t end = sys_ms() + sys_wait;
	for (int k = 0;; k++) {
		int now = -1, e = lock(ifd, end);
		if (!e) {
			hold(true);
			e = copy(from, ifd);
			if (!e && (e = named(ifd, &now)) == 0)
				done = 1;
			hold(false);
		}
		if (e != E_MOVED || k == 8) {
			if (now >= 0)
				close(now);
			return e;
		}
		close(ifd); // and its lock
		ifd = now;
	}
}

bool sys_commit(int fd)
{
	if (fd != tfd) {
		bool ok = sys_close(fd);
		done = ok;
		return ok;
	}
	if (ifd >= 0) {
		// Where the system has no locks, the copies may go at once, and list.cm may end as
		// a mix of two lists.
		int e = inplace(fd);
		close(fd);
		close(ifd); // the lock goes with it
		ifd = tfd = -1;
		if (e)
			sys_err = e;
		return !e;
	}
	// On the disk before its name is, so that a power loss leaves one list or the other.
	bool ok = fsync(fd) == 0 || errno == EINVAL;
	int e = errno;
	hold(true);
	if (ok && anon && !name(fd)) {
		ok = false;
		e = errno;
	}
	if (close(fd) != 0 && ok) {
		ok = false;
		e = errno;
	}
	if (ok && renameat(dfd, tmpn, dfd, dstn) != 0) {
		ok = false;
		e = errno;
	}
	// The rename on the disk too before the run says it has succeeded: until the folder is
	// flushed, a power loss may undo it (ext4 commits its journal every 5 s). The list is in
	// place by now, so a flush that fails does not undo the run.
	if (ok) {
		int d = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (d >= 0) {
			(void)!fsync(d);
			close(d);
		}
	}
	if (!ok && armed)
		unlinkat(dfd, tmpn, 0);
	armed = 0;
	anon = false;
	tfd = -1;
	// Once the new list is in place the run has succeeded: a signal from here on ends it so.
	if (ok)
		done = 1;
	else
		sys_err = e;
	hold(false);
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
	if (!S_ISREG(sb.st_mode) || pseudo(fd))
		s = sys_stamp();
	// A writer that opened the file broke the lease: the run has changed, whatever the stamp
	// says (so too where it opened between the lease and the first stamp).
	if (fd == lfd && broken) {
		sys_err = E_BUSY;
		return false;
	}
	char b[4096];
	for (ssize_t n; fd == wof && wfd >= 0 && wd >= 0 && (n = read(wfd, b, sizeof b)) > 0;)
		seen += n;
	s.w = fd == wof ? seen : 0;
	return true;
}

bool sys_close(int fd)
{
	unguard(fd);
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
