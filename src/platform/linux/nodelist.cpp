// The nodelist's side: its open, by any name, with its guard (a lease, or a watch) until its
// close, its stamp and its reads, and the listing of a folder for the newest nodelist. It takes
// from Linux beyond POSIX leases, inotify, /proc/self/fd and the kernel's own file systems.
#include "lx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace lx;

static_assert(sizeof(off_t) >= 8, "nodelists beyond 2 GiB need 64-bit file offsets");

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
static int gfd = -1;                 // the nodelist, once it has been leased
static volatile sig_atomic_t broken; // its lease was broken: a writer opened it
static int wfd = -1, wof = -1, wd = -1;
static int64_t seen;
static char lpath[32]; // the leased file, by /proc

// The stream being read as the nodelist: each read waits for data first, so that neither a
// descriptor left non-blocking (EAGAIN) nor a FIFO whose writer has not come yet (an empty
// read) ends the text before its writer does.
static int sfd = -1;

static void onbreak(int, siginfo_t *si, void *)
{
	int e = errno;
	if (si->si_code == POLL_MSG && lfd >= 0 && si->si_fd == lfd) {
		broken = 1;
		fcntl(lfd, F_SETLEASE, F_UNLCK);
	}
	errno = e;
}

// A run stopped from the terminal (Ctrl-Z) lets the lease go before it stops, so that no writer
// waits for it meanwhile (SIGSTOP cannot be met so: there the kernel lets a writer through after
// its lease-break-time). The watch takes the lease's place first; where none can be had, the
// stop is taken as a change, as nothing would see one.
static void onstop(int s)
{
	int e = errno;
	if (lfd >= 0) {
		if (wfd >= 0)
			close(wfd);
		int w = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		wd = w < 0 ? -1 : inotify_add_watch(w, lpath, IN_MODIFY);
		if (wd < 0) {
			if (w >= 0)
				close(w);
			w = -1;
			broken = 1;
		}
		wfd = w;
		wof = lfd;
		seen = 0;
		int f = lfd;
		lfd = -1;
		fcntl(f, F_SETLEASE, F_UNLCK);
	}
	signal(s, SIG_DFL);
	raise(s); // held until the return, and then it stops the run
	errno = e;
}

// 0 with the lease held on fd; EAGAIN where another process has the file open for writing (it
// may be writing it through a shared mapping, which no watch sees); else why none can be had.
// The signal that tells of a break is one that nothing else acts on, unblocked whatever the
// caller left blocked: held off, it would keep a writer waiting for the kernel's time.
static int lease(int fd)
{
	if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
		return EBADF;
	struct sigaction a;
	memset(&a, 0, sizeof a);
	a.sa_sigaction = onbreak;
	a.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&a.sa_mask);
	sigset_t u;
	sigemptyset(&u);
	sigaddset(&u, SIGURG);
	if (sigaction(SIGURG, &a, nullptr) != 0 || sigprocmask(SIG_UNBLOCK, &u, nullptr) != 0 ||
	    fcntl(fd, F_SETSIG, SIGURG) != 0)
		return errno;
	broken = 0;
	lfd = fd;
	snprintf(lpath, sizeof lpath, "/proc/self/fd/%d", fd);
	if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
		lfd = -1;
		return errno;
	}
	gfd = fd;
	static const int stops[] = {SIGTSTP, SIGTTIN, SIGTTOU};
	a.sa_handler = onstop;
	a.sa_flags = SA_RESTART;
	sigaddset(&a.sa_mask, SIGURG);
	for (int t : stops) {
		struct sigaction o;
		if (sigaction(t, nullptr, &o) == 0 && o.sa_handler == SIG_DFL)
			sigaction(t, &a, nullptr);
	}
	return 0;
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
	if (fd == sfd)
		sfd = -1;
	sys_done(fd);
	if (fd == wof && wfd >= 0) {
		close(wfd);
		wfd = -1;
	}
	if (fd == wof)
		wof = -1;
	if (fd == gfd)
		gfd = -1;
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

// A socket open on fd is read as a pipe is where it is a connected stream: 0, or why not.
static int sock(int fd)
{
	int t = 0, a = 0;
	socklen_t l = sizeof t;
	struct sockaddr_storage ss;
	if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &t, &l) != 0)
		return errno;
	if (t != SOCK_STREAM)
		return E_DGRAM;
	l = sizeof a;
	if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &a, &l) == 0 && a)
		return E_LISTEN;
	l = sizeof ss;
	return getpeername(fd, (struct sockaddr *)&ss, &l) == 0 ? 0 : E_UNCONN;
}

// What may be read as the nodelist, by whatever name (standard input, /dev/stdin, a path): a
// regular file, and with pipe a FIFO or a pipe, and a connected stream socket open on fd (one
// named by a path cannot be opened); a folder, a terminal, any other device and other sockets
// are refused. 0, or why not.
static int kind(const struct stat &sb, bool pipe, int fd)
{
	if (S_ISDIR(sb.st_mode))
		return E_ISDIR;
	if (S_ISCHR(sb.st_mode) && tty(sb))
		return E_TTY;
	if (S_ISCHR(sb.st_mode) || S_ISBLK(sb.st_mode))
		return E_DEVICE;
	if (S_ISSOCK(sb.st_mode))
		return !pipe ? E_NOTREG : fd < 0 ? E_SOCKET : sock(fd);
	if (!S_ISREG(sb.st_mode) && !(pipe && S_ISFIFO(sb.st_mode)))
		return E_NOTREG;
	return 0;
}

// Standard input's stream, by a name of its own: the caller's descriptor, shared, not opened
// anew (a socket cannot be).
static int stdstream(const struct stat &sb)
{
	int e = kind(sb, true, 0), fd = e ? -1 : fcntl(0, F_DUPFD_CLOEXEC, 3);
	if (fd < 0)
		return fail(e ? e : errno);
	return sfd = fd;
}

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
	else if (pipe && (S_ISFIFO(sb.st_mode) || S_ISSOCK(sb.st_mode)) && fstat(0, &lb) == 0 &&
		 lb.st_dev == sb.st_dev && lb.st_ino == sb.st_ino) {
		close(dir);
		return stdstream(sb);
	} else
		e = kind(sb, pipe, -1);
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
	if (!S_ISREG(now.st_mode))
		sfd = fd;
	return S_ISREG(now.st_mode) ? regular(fd, true) : fd;
}

int sys_openstd(int64_t *at)
{
	struct stat sb, own;
	*at = 0;
	if (fstat(0, &sb) != 0)
		return fail(errno);
	int e = kind(sb, true, 0);
	if (e)
		return fail(e);
	if (!S_ISREG(sb.st_mode))
		return sfd = 0;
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

long sys_read(int fd, char *buf, size_t n)
{
	ssize_t r;
	struct pollfd p = {fd, POLLIN, 0};
	do
		r = fd == sfd && poll(&p, 1, -1) < 0 ? -1 : read(fd, buf, n);
	while (r < 0 && (errno == EINTR || (fd == sfd && errno == EAGAIN)));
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
	if (fd == gfd && broken) {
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
