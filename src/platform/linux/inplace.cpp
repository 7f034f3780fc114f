// list.cm written in place, where its folder may not be written: the staged list, and its copy
// over list.cm under list.cm's lock, again where another run has put its list in list.cm's
// place meanwhile. It takes from Linux beyond POSIX O_TMPFILE, copy_file_range and sendfile,
// and flock's locks.
#include "lx.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <unistd.h>

using namespace lx;

// list.cm, open to be written in place at the end, and its name, looked up again once the list
// is copied.
static int ifd = -1;
static char iname[PATH_MAX];

namespace lx {

// Where no file can be made beside list.cm but list.cm itself may be written: the list is
// staged in a file of the system's temporary folder that has no name, and copied over
// list.cm only when the run has succeeded. A list.cm with other names is not, as they would
// all get the list.
int staged(int dir, const char *leaf, const char *name)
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
	snprintf(iname, sizeof iname, "%s", name);
	return s;
}

void unstage()
{
	if (ifd >= 0)
		close(ifd);
	ifd = -1;
}

} // namespace lx

// The staged list's n bytes into to, at its place: in one call of the kernel's where it can
// (copy_file_range, else sendfile), so that a run killed outright meets the copy in the kernel
// alone, for the least time the system allows; else by reads and writes. 0, or why not.
static int move(int from, int to, off_t n)
{
	static char b[1 << 16]; // off the stack, which may be small
	static int way;         // 0: copy_file_range, 1: sendfile, 2: reads and writes
	off_t in = 0;
	while (in < n) {
		size_t k = (size_t)(n - in);
		ssize_t r;
		if (way == 0)
			r = copy_file_range(from, &in, to, nullptr, k, 0);
		else if (way == 1)
			r = sendfile(to, from, &in, k);
		else if ((r = pread(from, b, k < sizeof b ? k : sizeof b, in)) > 0) {
			for (ssize_t o = 0, w; o < r; o += w)
				if ((w = write(to, b + o, (size_t)(r - o))) < 0 && errno != EINTR)
					return errno;
				else if (w < 0)
					w = 0;
			in += r;
		}
		if (r < 0 && errno == EINTR)
			continue;
		// A pair of file systems, or a kernel, that the call does not serve.
		if (r < 0 && way < 2 && in == 0 &&
		    (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
		     errno == EBADF)) {
			way++;
			continue;
		}
		if (r < 0)
			return errno;
		if (r == 0)
			return EIO; // the staged list ends short of its size
	}
	return 0;
}

// The staged list copied over list.cm: 0, or the reason it is not in place. Where list.cm is
// the longer, it is first cut to the new list's length, so that a cut that fails leaves the old
// list whole, and the cut is on the disk before a byte of the new list, so that a power loss
// leaves no old tail past the new list's end. No set-user-ID, set-group-ID or sticky bit stays
// on it: they go first, so that a change of mode that fails leaves it whole too. Once list.cm
// has been touched, a write that fails leaves parts of the two lists (E_PARTIAL); a flush that
// fails, the new list that a power loss may yet undo (E_UNSYNCED_IN). The cause of either goes
// in cause.
static int copy(int from, int to)
{
	struct stat a, f;
	if (fstat(to, &a) != 0 || fstat(from, &f) != 0 || lseek(to, 0, SEEK_SET) != 0)
		return errno;
	if (a.st_nlink > 1) // a name made since it was opened
		return E_NLINK;
	if ((a.st_mode & 07000) && fchmod(to, a.st_mode & 0777) != 0)
		return errno;
	if (a.st_size > f.st_size && ftruncate(to, f.st_size) != 0)
		return errno;
	bool cut = a.st_size > f.st_size;
	if (cut) // a flush that fails here fails at the end too, and is said there
		(void)!fdatasync(to);
	int e = move(from, to, f.st_size);
	if (e && !cut && lseek(to, 0, SEEK_CUR) == 0)
		return e; // not a byte of it written
	if (e) {
		cause = e;
		return E_PARTIAL;
	}
	if (fsync(to) != 0 && errno != EINVAL) {
		cause = errno;
		return E_UNSYNCED_IN;
	}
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

namespace lx {

// The staged list copied into list.cm under its lock, and again into the file that has the
// name once the copy is done, where another run has put its new list in list.cm's place
// meanwhile: a run that succeeds leaves its own list in list.cm. Runs at once that write in
// place take turns, each for as long as its copy lasts.
int inplace(int from)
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

} // namespace lx
