/* Preloaded by the end-to-end tests.
 * - Every wait of the program returns at once and leaves a BEL on its standard output instead,
 *   so a test sees where the waits fell between the texts.
 * - ZK_AT_SEEK and ZK_AT_RENAME hold shell commands, run once: just before the program's
 *   first seek (between its two readings of the nodelist), and just before its new list takes
 *   list.cm's place. They stand for another program acting on the files at the worst moment.
 * - ZK_SIG_AT_NAP=N: the first wait sends the program signal N, as a user would mid-spinner.
 * - ZK_FULL=N: once N bytes have gone to files other than the standard ones, every write to
 *   them fails with ENOSPC, as on a full disk. */
/* Both the plain and the 64-bit names are defined here, so neither may stand for the other. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

int nanosleep(const struct timespec *req, struct timespec *rem)
{
	(void)req;
	(void)rem;
	const char *s = getenv("ZK_SIG_AT_NAP");
	if (s && *s) {
		int n = atoi(s);
		unsetenv("ZK_SIG_AT_NAP");
		kill(getpid(), n);
	}
	return write(1, "\a", 1) == 1 ? 0 : -1;
}

static long long full = -2; /* -2: not read yet; -1: no limit */

ssize_t write(int fd, const void *p, size_t n)
{
	ssize_t (*real)(int, const void *, size_t) =
		(ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
	if (full == -2) {
		const char *s = getenv("ZK_FULL");
		full = s && *s ? atoll(s) : -1;
	}
	if (fd > 2 && full >= 0) {
		if ((long long)n > full)
			n = (size_t)full;
		if (n == 0) {
			errno = ENOSPC;
			return -1;
		}
		full -= (long long)n;
	}
	return real(fd, p, n);
}

int clock_nanosleep(clockid_t id, int flags, const struct timespec *req, struct timespec *rem)
{
	(void)id;
	(void)flags;
	return nanosleep(req, rem);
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

off_t lseek(int fd, off_t off, int whence)
{
	act("ZK_AT_SEEK");
	off_t (*real)(int, off_t, int) = (off_t(*)(int, off_t, int))dlsym(RTLD_NEXT, "lseek");
	return real(fd, off, whence);
}

off64_t lseek64(int fd, off64_t off, int whence)
{
	act("ZK_AT_SEEK");
	off64_t (*real)(int, off64_t, int) =
		(off64_t(*)(int, off64_t, int))dlsym(RTLD_NEXT, "lseek64");
	return real(fd, off, whence);
}

int rename(const char *from, const char *to)
{
	act("ZK_AT_RENAME");
	int (*real)(const char *, const char *) =
		(int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
	return real(from, to);
}
