// The Linux unit's run: its names and texts, the errors' texts, the signals that interrupt a
// run (which take an unfinished list.cm with them), the clock and the wait. It takes from
// Linux beyond POSIX only a few signals' names (SIGIO, and SIGPWR and SIGSTKFLT where they are).
#include "lx.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

using namespace lx;

const bool sys_slash = false;
const char sys_listname[] = "list.cm";
const char sys_usage_end[] =
	"  128+N  ended by signal N: 130 Ctrl-C (SIGINT), 143 SIGTERM, 129 SIGHUP\n"
	"\n"
	"Standard output gets the texts in Russian, in code page 866, and the spinner's\n"
	"frames (each a character and a backspace); to read a log in a UTF-8 terminal:\n"
	"  iconv -f CP866 -t UTF-8 zelkorn.log | sed 's/.\\x08//g'\n"
	"Standard error says what went wrong. The manual page: man zelkorn\n";
int sys_err;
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

namespace lx {

volatile sig_atomic_t armed, done;
int dfd = -1;
char tmpn[32];
uid_t owner;
bool removable;
int cause;

// Why this user may not write list.cm (whose record is a, in folder dir), from the kernel's
// answer e: its own file, read-only by its mode; another user's; or one marked immutable,
// which binds root too.
int refused(int e, int dir, const struct stat &a)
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
	removable = faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0;
	return E_RDONLY;
}

} // namespace lx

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

namespace lx {

// Holds off the signals above while the new list's name changes hands.
void hold(bool on)
{
	sigprocmask(on ? SIG_BLOCK : SIG_UNBLOCK, &held, nullptr);
}

} // namespace lx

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
		return removable ? "it is read-only (make it writable, or remove it, to have it replaced)"
				 : "it is read-only, and its folder does not let this user remove it (make "
				   "it writable, chmod u+w list.cm, to have it replaced)";
	if (e == E_NLINK)
		return "it has other names (hard links), and as its folder may not be written here it "
		       "would be written in place, they all with it (remove its other names, or let "
		       "the folder be written)";
	if (e == E_PLANTED)
		return "it has other names (hard links) in a shared folder, so it was planted there or "
		       "is shared, and is not written through (remove it, or run in a folder of your "
		       "own)";
	if (e == E_TTY)
#ifdef ZK_ARCHIVE
		return "it is a terminal (give the nodelist as a file: zelkorn NODELIST.Z52, or "
		       "zelkorn - <NODELIST.Z52)";
#else
		return "it is a terminal (give the nodelist as a file, or through a pipe: "
		       "unzip -p NODELIST.Z52 | zelkorn -)";
#endif
	if (e == E_DEVICE)
		return sys_why_device;
	if (e == E_LISTEN)
		return "it is a listening socket, not a connected stream";
	if (e == E_DGRAM)
		return "it is a socket of datagrams, not a stream";
	if (e == E_UNCONN)
		return "it is a socket that is not connected";
	if (e == E_SOCKET)
		return "it is a socket (a stream socket is read as standard input: zelkorn -)";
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
		static char t[256];
		char n[48];
		struct passwd *pw = getpwuid(owner);
		if (pw && strlen(pw->pw_name) < sizeof n)
			strcpy(n, pw->pw_name);
		else
			snprintf(n, sizeof n, "user %u", (unsigned)owner);
		// Nobody, the id of what has no owner, is no user to run as: root may write it.
		bool none = owner == 65534 || (pw && !strcmp(pw->pw_name, "nobody"));
		snprintf(t, sizeof t, "it is %s's, %s (run as %s, or %s)", n,
			 e == E_STICKY ? "in a shared folder where only its owner may replace it"
				       : "and this user may not write it",
			 none ? "root" : n,
			 removable ? "remove it, as its folder lets this user, to have it replaced"
				   : "in a folder of your own");
		return t;
	}
	if (e == E_NODIR)
		return sys_why_nodir;
	if (e == E_FIXED)
		return "it is marked immutable (chattr -i list.cm, as root, to have it replaced)";
	if (e == E_HELD)
		return sys_why_held;
	if (e == E_GONE)
		return "another process removed it while this run was writing it";
	if (e == E_MOVED)
		return "other processes replaced it again and again while this run was copying into it";
	if (e == E_PARTIAL || e == E_UNSYNCED || e == E_UNSYNCED_IN) {
		static char t[400];
		const char *c = strerror(cause);
		if (e == E_PARTIAL)
			snprintf(t, sizeof t,
				 "%s, in the midst of the copy into it: it now holds parts of the new list "
				 "and of the old one, which is no usable list (run again once that is "
				 "mended: a run that succeeds writes it whole)",
				 c);
		else if (e == E_UNSYNCED)
			snprintf(t, sizeof t,
				 "%s, as its folder was flushed to the disk after the rename: it holds "
				 "the new list, but a power loss may yet bring back the old one (run "
				 "again once the disk is sound)",
				 c);
		else
			snprintf(t, sizeof t,
				 "%s, as it was flushed to the disk after the copy: it holds the new "
				 "list, but a power loss may yet leave the old one, or parts of the two "
				 "(run again once the disk is sound)",
				 c);
		return t;
	}
	return strerror(e);
}

bool sys_none(int e)
{
	return e == ENOENT || e == ENOTDIR || e == E_DANGLE;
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
