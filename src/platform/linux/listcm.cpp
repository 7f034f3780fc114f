// list.cm's side: the new list, beside its target or staged, the replacement of the old one
// with its owner, modes and ACL, and the writes, sent to the disk as they go. It takes from
// Linux beyond POSIX O_TMPFILE, /proc/self/fd (to name a file that has none), the ACL's
// extended attribute, sync_file_range, and flock's locks.
#include "lx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

using namespace lx;

// The new list until it replaces the old one, beside its target or staged (where it is
// written in place at the end).
static int tfd = -1;
static bool staging;
static char dstn[NAME_MAX + 1]; // the name of the file it is to replace
static bool anon;     // tfd has no name yet
static int64_t wrote, sent;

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

// Whether n is a name that pick gives.
static bool picked(const char *n)
{
	if (strncmp(n, ".list.cm.", 9) != 0 || strlen(n) != 15)
		return false;
	for (int i = 9; i < 15; i++)
		if (!((n[i] >= 'a' && n[i] <= 'z') || (n[i] >= 'A' && n[i] <= 'Z') ||
		      (n[i] >= '0' && n[i] <= '9')))
			return false;
	return true;
}

// Whether fd, under name n in dir, is still the file of that name, with no other.
static bool alone(int dir, const char *n, int fd)
{
	struct stat a, b;
	return fstatat(dir, n, &a, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &b) == 0 &&
	       a.st_dev == b.st_dev && a.st_ino == b.st_ino && b.st_nlink == 1;
}

// A new list that a run killed outright left under its name (in the moment between its name
// and its rename, or where it had a name from the start) is removed by a later run. A run holds
// its new list locked from its start, so one that is not locked is no live run's; and only this
// user's own regular file with no other name is removed, so that nothing planted under such a
// name is.
static void sweep(int dir)
{
	int d = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	DIR *ds = d < 0 ? nullptr : fdopendir(d);
	if (!ds) {
		if (d >= 0)
			close(d);
		return;
	}
	for (struct dirent *x; (x = readdir(ds));) {
		struct stat a;
		if (!picked(x->d_name) || fstatat(dir, x->d_name, &a, AT_SYMLINK_NOFOLLOW) != 0 ||
		    !S_ISREG(a.st_mode) || a.st_uid != geteuid())
			continue;
		int fl = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
		int fd = openat(dir, x->d_name, O_RDONLY | fl);
		if (fd < 0)
			fd = openat(dir, x->d_name, O_WRONLY | fl);
		if (fd < 0)
			continue;
		if (flock(fd, LOCK_EX | LOCK_NB) == 0 && alone(dir, x->d_name, fd))
			unlinkat(dir, x->d_name, 0);
		close(fd);
	}
	closedir(ds);
}

// The new list beside its target: a file without a name, where the system makes them and
// can name them later, so that a run killed outright leaves nothing behind; else one under a
// name of its own, not yet taken, which an interrupted run removes. Either is locked from the
// start, as the mark of a live run's (see sweep): a named one that another run's sweep locked
// or removed before this run could lock it is left to that run, and another name tried. mode:
// as open takes it, which the umask or the folder's default ACL narrows.
static int fresh(int dir, mode_t mode)
{
	int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
	if (fd >= 0) {
		char p[32];
		procfd(p, sizeof p, fd);
		if (access(p, F_OK) == 0) {
			flock(fd, LOCK_EX | LOCK_NB);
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
		fd = openat(dir, n, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
		int e = errno;
		if (fd >= 0 && ((flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
				!alone(dir, n, fd))) {
			close(fd);
			fd = -1;
			e = EEXIST;
		}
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

// The old list's access ACL goes whole to the new list, so that no one gains or loses access
// by it; where the old list has none, the new one has none either (nor what the folder's
// default ACL gave it). Where the file system takes no ACL, the new list's owning group gets
// no more than it had: the mode's group bits stand for the ACL's mask, which may be wider than
// the group's own entry, and are left out where the ACL cannot be read at all. 0, or why the
// new list's access cannot be made so (the run then fails, rather than leave it otherwise).
static const char acl_name[] = "system.posix_acl_access";

static bool unsupported(int e)
{
	return e == ENOTSUP || e == EOPNOTSUPP;
}

static int unacl(int fd)
{
	return fremovexattr(fd, acl_name) == 0 || errno == ENODATA || unsupported(errno) ? 0 : errno;
}

static int acl(int dir, const char *leaf, int fd, mode_t mode)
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
	if (n < 0 && (e == ENODATA || unsupported(e)))
		return unacl(fd);
	if (n >= 0 && fsetxattr(fd, acl_name, b, (size_t)n, 0) == 0)
		return 0;
	if (n >= 0 && !unsupported(errno))
		return errno;
	// The entries after a header of 4 bytes, 8 bytes each: a tag and the permissions (16
	// bits each, little-endian) and an id. 4 is the owning group's tag, 0x10 the mask's.
	mode_t g = 0;
	for (ssize_t i = 4; n >= 0 && i + 8 <= n; i += 8)
		if ((b[i] | b[i + 1] << 8) == 4)
			g = (mode_t)(b[i + 2] & 7) << 3;
	if ((e = unacl(fd)) != 0)
		return e;
	return fchmod(fd, (mode & ~070) | (mode & g)) == 0 ? 0 : errno;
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
	// Where there is an old list, the new one takes its access (below), and none before; else
	// what a file made there gets (a shell's >): the folder's default ACL where it has one, as
	// the kernel gives it, else the umask's mode.
	int fd = fresh(dir, old ? 0600 : 0666);
	if (fd < 0) {
		e = sys_err;
		bool denied = e == EACCES || e == EPERM;
		if (old && denied) {
			fd = staged(dir, leaf, name);
			close(dir);
			if (fd >= 0) {
				tfd = fd;
				staging = true;
			}
			return fd;
		}
		close(dir);
		return fail(denied ? E_NODIR : e);
	}
	sweep(dir);
	strcpy(dstn, leaf);
	wrote = sent = 0;
	// The old list's owner, where the run may give it, and its permission bits but those that
	// would make a program of it act as its owner or group (which no list is).
	if (old) {
		if (fchown(fd, a.st_uid, a.st_gid) != 0)
			(void)!fchown(fd, (uid_t)-1, a.st_gid);
		e = fchmod(fd, a.st_mode & 0777) == 0 ? acl(dir, leaf, fd, a.st_mode & 0777) : errno;
	}
	if (e) {
		sys_drop(fd);
		return fail(e);
	}
	return fd;
}

void sys_drop(int fd)
{
	close(fd);
	if (staging) {
		unstage();
		staging = false;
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

bool sys_commit(int fd)
{
	if (fd != tfd) {
		bool ok = sys_close(fd);
		done = ok;
		return ok;
	}
	if (staging) {
		// Where the system has no locks, the copies may go at once, and list.cm may end as
		// a mix of two lists.
		int e = inplace(fd);
		close(fd);
		unstage(); // the lock goes with it
		staging = false;
		tfd = -1;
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
	// Its lock, the mark of a live run's list (see sweep), held until the rename through a copy
	// of the descriptor, as the close may fail.
	int lk = fcntl(fd, F_DUPFD_CLOEXEC, 3);
	if (close(fd) != 0 && ok) {
		ok = false;
		e = errno;
	}
	if (ok && renameat(dfd, tmpn, dfd, dstn) != 0) {
		ok = false;
		e = errno;
	}
	if (lk >= 0)
		close(lk);
	// The rename on the disk too before the run says it has succeeded: until the folder is
	// flushed, a power loss may undo it (ext4 commits its journal every 5 s). A flush that
	// fails leaves the list in place, but not the promise: the run fails, and says so.
	bool unsynced = false;
	if (ok) {
		int d = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (d >= 0 && fsync(d) != 0 && errno != EINVAL) {
			cause = errno;
			unsynced = true;
		}
		if (d >= 0)
			close(d);
	}
	if (!ok && armed)
		unlinkat(dfd, tmpn, 0);
	armed = 0;
	anon = false;
	tfd = -1;
	// Once the new list is in place the run has succeeded: a signal from here on ends it so.
	if (ok && !unsynced)
		done = 1;
	else
		sys_err = ok ? E_UNSYNCED : e;
	hold(false);
	return ok && !unsynced;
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
	// flush at the end has little left to wait for: every 256 KiB, as every 4 MiB left a
	// weekly list's flush some 7% more to wait for.
	if (fd == tfd && wrote - sent >= (1 << 18)) {
		sync_file_range(fd, sent, wrote - sent, SYNC_FILE_RANGE_WRITE);
		sent = wrote;
	}
#endif
	return true;
}
