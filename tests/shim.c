/* Preloaded by the end-to-end tests.
 * - Every wait of the program returns at once and leaves a BEL on its standard output instead,
 *   so a test sees where the waits fell between the texts.
 * - ZK_AT_SEEK and ZK_AT_OPEN hold shell commands, run once: just before the program's first
 *   seek (between its two readings of the nodelist), and just before it opens list.cm for
 *   writing. They stand for another program acting on the files at the worst moment. */
/* Both the plain and the 64-bit names are defined here, so neither may stand for the other. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

int nanosleep(const struct timespec *req, struct timespec *rem)
{
	(void)req;
	(void)rem;
	return write(1, "\a", 1) == 1 ? 0 : -1;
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

static int opened(const char *name, const char *path, int flags, va_list ap)
{
	mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(ap, int) : 0;
	size_t n = strlen(path);
	if ((flags & O_ACCMODE) != O_RDONLY && n >= 7 && !strcmp(path + n - 7, "list.cm"))
		act("ZK_AT_OPEN");
	int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, name);
	return real(path, flags, mode);
}

int open(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	int r = opened("open", path, flags, ap);
	va_end(ap);
	return r;
}

int open64(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	int r = opened("open64", path, flags, ap);
	va_end(ap);
	return r;
}
