/* Preloaded by the end-to-end tests.
 * - Every wait of the program returns at once and leaves a BEL on its standard output instead,
 *   so a test sees where the waits fell between the texts; the monotonic clock moves on by the
 *   time the program asked to wait, as if it had.
 * - ZK_AT_RENAME holds a shell command, run once, and ZK_SIG_AT_RENAME=N a signal sent to the
 *   program, just before the new list takes list.cm's place; ZK_AT_READ="N command" runs the command just before the Nth read of the file
 *   ZK_NODELIST names. They stand for another program acting on the files at the worst moment.
 * - ZK_COUNT=path: after each read of the file ZK_NODELIST names, path holds the number of
 *   bytes read from it so far.
 * - ZK_SIG_AT_NAP=N: the first wait sends the program signal N, as a user would mid-spinner.
 * - ZK_FULL=N: once N bytes have gone to files other than the standard ones, every write to
 *   them fails with ENOSPC, as on a full disk.
 * - A regular file given a name (rename, renameat, linkat) while bytes written to it have not
 *   been through fsync or fdatasync is said on standard error: a power loss then could leave
 *   the name on an empty or partial file.
 * - A run that ends (by exit) with a rename in a folder that was not flushed since is said on
 *   standard error too: a power loss after the run could undo the rename.
 * - ZK_FSYNC_FAIL=N: fsync and fdatasync of files other than the standard ones fail with errno
 *   N, as on a disk that fails its flush; ZK_FSYNC_FAIL_DIR=N: those of folders alone.
 * - ZK_TICK=N: the monotonic clock reads 0 ms, then N ms more at each reading (and the waits'
 *   time); with 0 it stands still but for the waits.
 * - ZK_NAPS=path: after each wait, path holds the nanoseconds of all the waits so far, by which
 *   the clock is ahead of the wall's: a test takes them off before it holds the elapsed time
 *   shown to the time the run took. */
/* Both the plain and the 64-bit names are defined here, so neither may stand for the other. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static long long slept; /* ns */

/* A count the tests read, written to path by the system's own calls: no ZK_FULL budget, no
 * flush of ours. */
static void tell(const char *path, long long v)
{
	char b[24];
	int n = snprintf(b, sizeof b, "%lld", v);
	int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd >= 0) {
		(void)!syscall(SYS_write, fd, b, (size_t)n);
		syscall(SYS_close, fd);
	}
}

int nanosleep(const struct timespec *req, struct timespec *rem)
{
	(void)rem;
	slept += req->tv_sec * 1000000000LL + req->tv_nsec;
	const char *p = getenv("ZK_NAPS");
	if (p && *p)
		tell(p, slept);
	const char *s = getenv("ZK_SIG_AT_NAP");
	if (s && *s) {
		int n = atoi(s);
		unsetenv("ZK_SIG_AT_NAP");
		kill(getpid(), n);
	}
	return write(1, "\a", 1) == 1 ? 0 : -1;
}

static long long full = -2; /* -2: not read yet; -1: no limit */
static void dirty(int fd);
static void overcut(int fd);
static void zk_meet(int fd);
static void zk_at_list(int fd);

/* How many of n bytes a write to fd may put on the disk that ZK_FULL fills; 0 with ENOSPC. */
static size_t room(int fd, size_t n)
{
	if (full == -2) {
		const char *s = getenv("ZK_FULL");
		full = s && *s ? atoll(s) : -1;
	}
	if (fd > 2 && full >= 0) {
		if ((long long)n > full)
			n = (size_t)full;
		if (n == 0)
			errno = ENOSPC;
		full -= (long long)n;
	}
	return n;
}

ssize_t write(int fd, const void *p, size_t n)
{
	ssize_t (*real)(int, const void *, size_t) =
		(ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
	if (n && (n = room(fd, n)) == 0)
		return -1;
	zk_at_list(fd);
	overcut(fd);
	ssize_t r = real(fd, p, n);
	if (r > 0)
		dirty(fd);
	zk_meet(fd);
	return r;
}

/* The kernel's own copies, as writes to their target. */
#include <sys/sendfile.h>

ssize_t copy_file_range(int in, off64_t *oi, int out, off64_t *oo, size_t n, unsigned fl)
{
	ssize_t (*real)(int, off64_t *, int, off64_t *, size_t, unsigned) =
		(ssize_t(*)(int, off64_t *, int, off64_t *, size_t, unsigned))dlsym(RTLD_NEXT,
										  "copy_file_range");
	if (getenv("ZK_NO_COPY_RANGE")) {
		errno = EXDEV;
		return -1;
	}
	if (n && (n = room(out, n)) == 0)
		return -1;
	zk_at_list(out);
	overcut(out);
	ssize_t r = real(in, oi, out, oo, n, fl);
	if (r > 0)
		dirty(out);
	zk_meet(out);
	return r;
}

static ssize_t sent(const char *sym, int out, int in, void *off, size_t n)
{
	ssize_t (*real)(int, int, void *, size_t) =
		(ssize_t(*)(int, int, void *, size_t))dlsym(RTLD_NEXT, sym);
	if (getenv("ZK_NO_SENDFILE")) {
		errno = EINVAL;
		return -1;
	}
	if (n && (n = room(out, n)) == 0)
		return -1;
	zk_at_list(out);
	overcut(out);
	ssize_t r = real(out, in, off, n);
	if (r > 0)
		dirty(out);
	zk_meet(out);
	return r;
}

ssize_t sendfile(int out, int in, off_t *off, size_t n)
{
	return sent("sendfile", out, in, off, n);
}

ssize_t sendfile64(int out, int in, off64_t *off, size_t n)
{
	return sent("sendfile64", out, in, off, n);
}

int clock_nanosleep(clockid_t id, int flags, const struct timespec *req, struct timespec *rem)
{
	(void)id;
	(void)flags;
	return nanosleep(req, rem);
}

/* ZK_POLLS=path: a wait of poll's on nothing (a nap between a lock's tries) returns at once
 * too, with no BEL, the clock moved on by its time; path holds how many there were so far.
 * ZK_AT_POLL="N command" runs the command at the Nth. */
#include <poll.h>
int poll(struct pollfd *f, nfds_t n, int ms)
{
	static long long polls;
	const char *p = getenv("ZK_POLLS"), *at = getenv("ZK_AT_POLL");
	if (n || ms <= 0 || !p || !*p) {
		int (*real)(struct pollfd *, nfds_t, int) =
			(int (*)(struct pollfd *, nfds_t, int))dlsym(RTLD_NEXT, "poll");
		return real(f, n, ms);
	}
	slept += ms * 1000000LL;
	polls++;
	tell(p, polls);
	const char *c = at ? strchr(at, ' ') : NULL;
	if (c && atoll(at) == polls) {
		char *cmd = strdup(c + 1);
		unsetenv("ZK_AT_POLL");
		if (system(cmd) != 0)
			(void)!write(2, "shim: command failed\n", 21);
		free(cmd);
	}
	return 0;
}

static void act(const char *var)
{
	const char *cmd = getenv(var);
	if (!cmd || !*cmd)
		return;
	char *c = strdup(cmd);
	unsetenv(var);
	if (system(c) != 0)
		(void)!write(2, "shim: command failed\n", 21);
	free(c);
}

/* Whether fd is the file ZK_NODELIST names. */
static int nodelist(int fd)
{
	const char *p = getenv("ZK_NODELIST");
	struct stat a, b;
	return fd > 2 && p && *p && fstat(fd, &a) == 0 && stat(p, &b) == 0 && a.st_ino == b.st_ino &&
	       a.st_dev == b.st_dev;
}

static long long reads, got;
static int failing(int fd);

ssize_t read(int fd, void *p, size_t n)
{
	ssize_t (*real)(int, void *, size_t) =
		(ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
	if (failing(fd)) {
		errno = EIO;
		return -1;
	}
	if (!nodelist(fd))
		return real(fd, p, n);
	const char *at = getenv("ZK_AT_READ");
	if (at && atoll(at) == ++reads) {
		const char *c = strchr(at, ' ');
		if (c) {
			char *cmd = strdup(c + 1);
			unsetenv("ZK_AT_READ");
			if (system(cmd) != 0)
				(void)!write(2, "shim: command failed\n", 21);
			free(cmd);
		}
	}
	ssize_t r = real(fd, p, n);
	const char *cnt = getenv("ZK_COUNT");
	if (r > 0 && cnt && *cnt) {
		got += r;
		FILE *f = fopen(cnt, "w");
		if (f) {
			fprintf(f, "%lld\n", got);
			fclose(f);
		}
	}
	return r;
}

/* Just before the new list takes list.cm's place: ZK_AT_RENAME's command, and ZK_SIG_AT_RENAME's
 * signal, which the program then holds off. */
static void at_rename(void)
{
	act("ZK_AT_RENAME");
	const char *s = getenv("ZK_SIG_AT_RENAME");
	if (s && *s) {
		int n = atoi(s);
		unsetenv("ZK_SIG_AT_RENAME");
		kill(getpid(), n);
	}
}

static void named(int dir, const char *from, int flags);
static void moved(int dir);

int rename(const char *from, const char *to)
{
	named(AT_FDCWD, from, AT_SYMLINK_NOFOLLOW);
	at_rename();
	int (*real)(const char *, const char *) =
		(int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
	int r = real(from, to);
	if (r == 0 && !strchr(to, '/'))
		moved(AT_FDCWD);
	return r;
}

int renameat(int fd, const char *from, int tfd, const char *to)
{
	named(fd, from, AT_SYMLINK_NOFOLLOW);
	at_rename();
	int (*real)(int, const char *, int, const char *) =
		(int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
	int r = real(fd, from, tfd, to);
	if (r == 0 && !strchr(to, '/'))
		moved(tfd);
	return r;
}

/* The files written to since their last flush, by device and inode. */
static struct {
	dev_t dev;
	ino_t ino;
} unsynced[64];

static int find(const struct stat *sb)
{
	for (int k = 0; k < 64; k++)
		if (unsynced[k].ino == sb->st_ino && unsynced[k].dev == sb->st_dev)
			return k;
	return -1;
}

static void dirty(int fd)
{
	struct stat sb;
	if (fd <= 2 || fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || find(&sb) >= 0)
		return;
	for (int k = 0; k < 64; k++)
		if (!unsynced[k].ino) {
			unsynced[k].dev = sb.st_dev;
			unsynced[k].ino = sb.st_ino;
			return;
		}
}

/* A folder that a rename was made in, until it is flushed: one left so at the exit is said on
 * standard error, as a power loss after the run could undo the rename. */
static struct stat folder;
static int unflushed;

static void moved(int dir)
{
	unflushed = dir == AT_FDCWD ? stat(".", &folder) == 0 : fstat(dir, &folder) == 0;
}

__attribute__((destructor)) static void at_exit_(void)
{
	if (!unflushed)
		return;
	static const char m[] = "shim: a rename not on the disk at the exit\n";
	ssize_t (*real)(int, const void *, size_t) =
		(ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
	(void)!real(2, m, sizeof m - 1);
}

/* A file cut shorter, until it is flushed: one written over before that is said on standard
 * error, as a power loss then could keep the new bytes and the old length, with the old tail. */
static struct stat shortened;

static int flushed(int fd, const char *name)
{
	const char *e = getenv("ZK_FSYNC_FAIL"), *d = getenv("ZK_FSYNC_FAIL_DIR");
	struct stat ds;
	if (fd > 2 && e && *e) {
		errno = atoi(e);
		return -1;
	}
	if (fd > 2 && d && *d && fstat(fd, &ds) == 0 && S_ISDIR(ds.st_mode)) {
		errno = atoi(d);
		return -1;
	}
	int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, name);
	int r = real(fd);
	struct stat sb;
	int k;
	if (r == 0 && fstat(fd, &sb) == 0 && (k = find(&sb)) >= 0)
		unsynced[k].ino = 0;
	if (r == 0 && fstat(fd, &sb) == 0 && sb.st_ino == shortened.st_ino &&
	    sb.st_dev == shortened.st_dev)
		shortened.st_ino = 0;
	if (r == 0 && unflushed && fstat(fd, &sb) == 0 && sb.st_ino == folder.st_ino &&
	    sb.st_dev == folder.st_dev)
		unflushed = 0;
	return r;
}

int fsync(int fd)
{
	return flushed(fd, "fsync");
}

int fdatasync(int fd)
{
	return flushed(fd, "fdatasync");
}

static void named(int dir, const char *from, int flags)
{
	struct stat sb;
	if (fstatat(dir, from, &sb, flags) == 0 && find(&sb) >= 0) {
		static const char m[] = "shim: a file named before its data reached the disk\n";
		ssize_t (*real)(int, const void *, size_t) =
			(ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
		(void)!real(2, m, sizeof m - 1);
	}
}

int linkat(int od, const char *from, int nd, const char *to, int flags)
{
	named(od, from, (flags & AT_EMPTY_PATH) | (flags & AT_SYMLINK_FOLLOW ? 0 : AT_SYMLINK_NOFOLLOW));
	int (*real)(int, const char *, int, const char *, int) =
		(int (*)(int, const char *, int, const char *, int))dlsym(RTLD_NEXT, "linkat");
	return real(od, from, nd, to, flags);
}

int clock_gettime(clockid_t id, struct timespec *t)
{
	static long long ticks;
	const char *n = getenv("ZK_TICK");
	long long ns;
	if (id == CLOCK_MONOTONIC && n && *n) {
		ns = atoll(n) * ticks++ * 1000000;
	} else {
		int (*real)(clockid_t, struct timespec *) =
			(int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
		int e = real(id, t);
		if (e || id != CLOCK_MONOTONIC)
			return e;
		ns = t->tv_sec * 1000000000LL + t->tv_nsec;
	}
	ns += slept;
	t->tv_sec = ns / 1000000000;
	t->tv_nsec = ns % 1000000000;
	return 0;
}

/* The new list and the signals:
 * - ZK_NO_TMPFILE=1: a folder where files without a name cannot be made (an older kernel, a
 *   file system without them), so the new list has a name of its own from the start.
 * - ZK_SIG_AT_UNLINK=N: signal N is sent to the program just before its first removal of a
 *   file, as a second signal would come while the first one's handler cleans up.
 * - ZK_FAIL_FTRUNCATE=E: every cut of a file (ftruncate) fails with errno E.
 * - A file cut shorter and then written to before a flush is said on standard error: a power
 *   loss then could keep the new bytes but not the cut, and leave the old tail past them. */
#include <stdarg.h>

static int openat_common(int dir, const char *path, int flags, mode_t mode,
			 const char *sym)
{
	int (*real)(int, const char *, int, ...) =
		(int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, sym);
	const char *s = getenv("ZK_NO_TMPFILE");
	if (s && *s == '1' && (flags & O_TMPFILE) == O_TMPFILE) {
		errno = EOPNOTSUPP;
		return -1;
	}
	return real(dir, path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
	va_end(ap);
	return openat_common(dir, path, flags, mode, "openat");
}

int openat64(int dir, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
	va_end(ap);
	return openat_common(dir, path, flags, mode, "openat64");
}

static volatile sig_atomic_t unlinked;

int unlinkat(int dir, const char *path, int flags)
{
	int (*real)(int, const char *, int) =
		(int (*)(int, const char *, int))dlsym(RTLD_NEXT, "unlinkat");
	const char *s = getenv("ZK_SIG_AT_UNLINK");
	if (!unlinked && s && *s) {
		unlinked = 1;
		kill(getpid(), atoi(s));
	}
	return real(dir, path, flags);
}

static int cut(void)
{
	const char *s = getenv("ZK_FAIL_FTRUNCATE");
	if (s && *s) {
		errno = atoi(s);
		return -1;
	}
	return 0;
}

static void shorter(int fd, long long n)
{
	struct stat sb;
	if (fd > 2 && fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && n < (long long)sb.st_size)
		shortened = sb;
}

static void overcut(int fd)
{
	struct stat sb;
	if (fd <= 2 || !shortened.st_ino || fstat(fd, &sb) != 0 || sb.st_ino != shortened.st_ino ||
	    sb.st_dev != shortened.st_dev)
		return;
	shortened.st_ino = 0;
	static const char m[] = "shim: a file written over its cut before the cut reached the disk\n";
	ssize_t (*real)(int, const void *, size_t) =
		(ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
	(void)!real(2, m, sizeof m - 1);
}

int ftruncate(int fd, off_t n)
{
	int (*real)(int, off_t) = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate");
	if (cut())
		return -1;
	shorter(fd, (long long)n);
	return real(fd, n);
}

int ftruncate64(int fd, off64_t n)
{
	int (*real)(int, off64_t) = (int (*)(int, off64_t))dlsym(RTLD_NEXT, "ftruncate64");
	if (cut())
		return -1;
	shorter(fd, (long long)n);
	return real(fd, n);
}

/* ZK_LIST=path, ZK_MEET=folder: two runs writing the file at path meet there. Each, after its
 * first write to it, leaves its mark in the folder; the first to come waits (some 300 ms at
 * most) for the other's, and then pauses 3 ms after each write to it, the other 1 ms. So where
 * both write it at once, the second has the last word on the file's start and the first on its
 * end; a run that waits for the other to finish is only slowed. */
#include <dirent.h>
#include <sys/syscall.h>

static void pause_ms(void)
{
	struct timespec t = {0, 1000000};
	syscall(SYS_nanosleep, &t, NULL);
}

static int marks(const char *dir)
{
	int n = 0;
	DIR *d = opendir(dir);
	if (!d)
		return 0;
	for (struct dirent *e; (e = readdir(d));)
		n += e->d_name[0] != '.';
	closedir(d);
	return n;
}

static int met, slow;

static void zk_meet(int fd)
{
	const char *p = getenv("ZK_LIST"), *dir = getenv("ZK_MEET");
	struct stat a, b;
	if (fd <= 2 || !p || !dir || fstat(fd, &a) != 0 || stat(p, &b) != 0 ||
	    a.st_ino != b.st_ino || a.st_dev != b.st_dev)
		return;
	if (!met) {
		char m[4096];
		met = 1;
		snprintf(m, sizeof m, "%s/%d", dir, (int)getpid());
		close(open(m, O_WRONLY | O_CREAT, 0644));
		for (int k = 0; k < 300 && marks(dir) < 2; k++, slow = 2)
			pause_ms();
	}
	for (int k = 0; k <= slow; k++)
		pause_ms();
}

/* The nodelist's side.
 * - ZK_FAIL_READ=N: the Nth read of the nodelist (the file ZK_NODELIST names, or standard input
 *   where ZK_NODELIST is "-") fails with EIO.
 * - ZK_STILL=1: every look at the nodelist's record gives the times of the first, as a file
 *   system whose clock stands still would: only its size may change.
 * - ZK_PART=K (0 size, 1 and 2 the modification time's seconds and nanoseconds, 3 and 4 the
 *   change time's): every look gives the first one's record, but once the nodelist has been
 *   read, with part K one more, as if the file had changed in that part alone.
 * - ZK_NOWATCH=1: no inotify instance can be had, as when the user's are all taken.
 * - ZK_NOLEASE=1: no lease can be had, as for a user who is not the file's owner. */
#include <sys/inotify.h>

static long long nread;
static int inshim; /* the shim's own looks at a file's record pass unchanged */

static int input(int fd)
{
	const char *p = getenv("ZK_NODELIST");
	inshim = 1;
	int r = p && !strcmp(p, "-") ? fd == 0 : nodelist(fd);
	inshim = 0;
	return r;
}

static int failing(int fd)
{
	const char *s = getenv("ZK_FAIL_READ");
	if (!input(fd))
		return 0;
	nread++;
	return s && *s && nread == atoll(s);
}

static struct stat64 first;
static int have;

static void still(int fd, struct stat64 *sb)
{
	const char *st = getenv("ZK_STILL"), *pt = getenv("ZK_PART");
	if (((!st || !*st) && (!pt || !*pt)) || !input(fd))
		return;
	if (!have) {
		first = *sb;
		have = 1;
	}
	sb->st_mtim = first.st_mtim;
	sb->st_ctim = first.st_ctim;
	if (!pt || !*pt)
		return;
	*sb = first;
	if (!nread)
		return;
	switch (atoi(pt)) {
	case 0: sb->st_size++; break;
	case 1: sb->st_mtim.tv_sec++; break;
	case 2: sb->st_mtim.tv_nsec = (sb->st_mtim.tv_nsec + 1) % 1000000000; break;
	case 3: sb->st_ctim.tv_sec++; break;
	case 4: sb->st_ctim.tv_nsec = (sb->st_ctim.tv_nsec + 1) % 1000000000; break;
	}
}

int fstat64(int fd, struct stat64 *sb)
{
	int (*real)(int, struct stat64 *) = (int (*)(int, struct stat64 *))dlsym(RTLD_NEXT, "fstat64");
	int r = real(fd, sb);
	if (r == 0 && !inshim)
		still(fd, sb);
	return r;
}

int fstat(int fd, struct stat *sb)
{
	int (*real)(int, struct stat *) = (int (*)(int, struct stat *))dlsym(RTLD_NEXT, "fstat");
	int r = real(fd, sb);
	if (r == 0 && !inshim && sizeof(struct stat) == sizeof(struct stat64))
		still(fd, (struct stat64 *)sb);
	return r;
}

int inotify_init1(int flags)
{
	const char *s = getenv("ZK_NOWATCH");
	if (s && *s) {
		errno = EMFILE;
		return -1;
	}
	int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "inotify_init1");
	return real(flags);
}

/* ZK_AT_LIST=command, with ZK_LIST=path: the command runs once, just before the first write to
 * the file at path, as another program would act while list.cm is being written.
 * ZK_SIG_AT_LIST="N S", with ZK_LIST: signal S is sent to the program just before its Nth write
 * to that file (a write, or a copy of the kernel's into it). ZK_NO_COPY_RANGE=1, ZK_NO_SENDFILE=1:
 * the kernel's copies fail as between file systems that they do not serve.
 * ZK_FAIL_GETXATTR=E, ZK_FAIL_SETXATTR=E, ZK_FAIL_RMXATTR=E: every read, setting or removal of a
 * file's extended attributes fails with errno E; ZK_FAIL_LGETXATTR=E: every read by a path that
 * is not followed (lgetxattr) alone. ZK_FAIL_FCHMOD=E: every fchmod fails with errno E;
 * ZK_FAIL_FCHMOD2=E: every one but the first. */
#include <sys/xattr.h>

static void zk_at_list(int fd)
{
	const char *p = getenv("ZK_LIST"), *cmd = getenv("ZK_AT_LIST"), *sig = getenv("ZK_SIG_AT_LIST");
	static int writes;
	struct stat a, b;
	if (fd <= 2 || !p || ((!cmd || !*cmd) && (!sig || !*sig)) || fstat(fd, &a) != 0 ||
	    stat(p, &b) != 0 || a.st_ino != b.st_ino || a.st_dev != b.st_dev)
		return;
	act("ZK_AT_LIST");
	const char *k = sig ? strchr(sig, ' ') : NULL;
	if (k && ++writes == atoi(sig)) {
		int n = atoi(k + 1);
		unsetenv("ZK_SIG_AT_LIST");
		kill(getpid(), n);
	}
}

static int xfail(const char *var)
{
	const char *s = getenv(var);
	if (s && *s) {
		errno = atoi(s);
		return 1;
	}
	return 0;
}

ssize_t getxattr(const char *path, const char *name, void *v, size_t n)
{
	ssize_t (*real)(const char *, const char *, void *, size_t) =
		(ssize_t(*)(const char *, const char *, void *, size_t))dlsym(RTLD_NEXT, "getxattr");
	return xfail("ZK_FAIL_GETXATTR") ? -1 : real(path, name, v, n);
}

ssize_t lgetxattr(const char *path, const char *name, void *v, size_t n)
{
	ssize_t (*real)(const char *, const char *, void *, size_t) =
		(ssize_t(*)(const char *, const char *, void *, size_t))dlsym(RTLD_NEXT, "lgetxattr");
	return xfail("ZK_FAIL_GETXATTR") || xfail("ZK_FAIL_LGETXATTR") ? -1 : real(path, name, v, n);
}

ssize_t fgetxattr(int fd, const char *name, void *v, size_t n)
{
	ssize_t (*real)(int, const char *, void *, size_t) =
		(ssize_t(*)(int, const char *, void *, size_t))dlsym(RTLD_NEXT, "fgetxattr");
	return xfail("ZK_FAIL_GETXATTR") ? -1 : real(fd, name, v, n);
}

int fsetxattr(int fd, const char *name, const void *v, size_t n, int flags)
{
	int (*real)(int, const char *, const void *, size_t, int) =
		(int (*)(int, const char *, const void *, size_t, int))dlsym(RTLD_NEXT, "fsetxattr");
	return xfail("ZK_FAIL_SETXATTR") ? -1 : real(fd, name, v, n, flags);
}

int fremovexattr(int fd, const char *name)
{
	int (*real)(int, const char *) = (int (*)(int, const char *))dlsym(RTLD_NEXT, "fremovexattr");
	return xfail("ZK_FAIL_RMXATTR") ? -1 : real(fd, name);
}

int fchmod(int fd, mode_t m)
{
	int (*real)(int, mode_t) = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");
	static int calls;
	return xfail("ZK_FAIL_FCHMOD") || (calls++ && xfail("ZK_FAIL_FCHMOD2")) ? -1 : real(fd, m);
}

static int fcntl_common(const char *sym, int fd, int cmd, void *arg)
{
	int (*real)(int, int, ...) = (int (*)(int, int, ...))dlsym(RTLD_NEXT, sym);
	const char *s = getenv("ZK_NOLEASE");
	if (cmd == F_SETLEASE && (long)arg != F_UNLCK && s && *s) {
		errno = EACCES;
		return -1;
	}
	return real(fd, cmd, arg);
}

int fcntl(int fd, int cmd, ...)
{
	va_list ap;
	va_start(ap, cmd);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	return fcntl_common("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...)
{
	va_list ap;
	va_start(ap, cmd);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	return fcntl_common("fcntl64", fd, cmd, arg);
}
