// Everything that differs between the platforms about files, the clock and the wait.
#ifndef ZK_SYS_H
#define ZK_SYS_H

#include <cstddef>
#include <cstdint>

// Before any file is opened: a closed standard descriptor is opened on the null device, so
// that no file the program opens can take its number and receive the console's text. Also
// sets up the clean-up of an unfinished list when the run is interrupted.
void sys_init();
// The command line in UTF-8: on Windows it is taken again from the wide one, so that no path is
// bound to the system's code page.
void sys_args(int &n, char **&argv);
extern const bool sys_slash; // "/?" asks for help here, as on DOS

// Why the last call here failed: an errno value, or one of these of the program's own.
enum { E_NOTREG = -1, E_SAME = -2, E_LINK = -3, E_RDONLY = -4, E_ISDIR = -5 };
// list.cm has other names: where it would be written in place, and in a shared folder.
enum { E_NLINK = -20, E_PLANTED = -21 };
// The nodelist's: it would be read from a terminal; a link to nothing; another process has
// it open for writing.
enum { E_TTY = -22, E_DANGLE = -23, E_BUSY = -24 };
// What else it may be, that is no nodelist: a device (other than a terminal); a socket that
// cannot be read as a stream (one that listens, one of datagrams, one not connected, or one
// named by a path).
enum { E_DEVICE = -26, E_LISTEN = -27, E_DGRAM = -28, E_UNCONN = -29, E_SOCKET = -30 };
inline constexpr char sys_why_device[] = "it is a device, not a file";
// list.cm's, where the user may not write it: its own, read-only by its mode, is E_RDONLY;
// another user's; one this user may not write where the system does not say whose it is
// (Windows, DOS); a folder where no file may be made and no list.cm to write in place; a file
// marked immutable; another user's in a shared folder, where only its owner may replace it.
// Where it is written in place: another process holds its lock; it was removed, or replaced
// again and again, while the run copied into it; a write failed once it was touched, which
// leaves parts of two lists in it. The new list in its place, but its flush failed: a power
// loss may yet undo it (by the rename, or in place).
enum {
	E_THEIRS = -50, // to -40: below every other code here
	E_DENIED,
	E_NODIR,
	E_FIXED,
	E_HELD,
	E_GONE,
	E_MOVED,
	E_STICKY,
	E_PARTIAL,
	E_UNSYNCED,
	E_UNSYNCED_IN,
};
static_assert((int)E_UNSYNCED_IN < (int)E_SOCKET, "two reasons of one code");
// How long a run that writes list.cm in place waits for another's lock on it: a lock held
// longer (a reader's, a stopped run's) ends the run, so that no cron job hangs on it.
#define ZK_WAIT_S 5
#define ZK_STR_(x) #x
#define ZK_STR(x) ZK_STR_(x)
constexpr int64_t sys_wait = ZK_WAIT_S * 1000; // ms
// Reasons that read the same on each system that has them.
inline constexpr char sys_why_held[] =
	"another process holds it locked, and has not let go in " ZK_STR(ZK_WAIT_S)
	" seconds (run again once it has; list.cm is as it was)";
inline constexpr char sys_why_nodir[] =
	"this user may not make files in its folder, and there is no list.cm there to write in "
	"place (run in a folder of your own, or have a list.cm made there that this user may write)";
// The nodelist has other names (hard links) in a shared folder.
enum { E_LINKED = -25 };
extern int sys_err;
const char *sys_why(int e);
// Whether e says that a path names no file at all (nor a link).
bool sys_none(int e);

// The nodelist, read-only: a regular file, or with pipe a FIFO too, whose writer is waited
// for, and standard input by a name of its own (/dev/stdin) under standard input's rule; -1
// for anything else (a folder: E_ISDIR). Links are followed as list.cm's are.
int sys_openin(const char *path, bool pipe);
// Standard input as the nodelist: a file, or a stream (a pipe, a FIFO, a connected stream
// socket), which is read to its end however the caller left it (non-blocking included); -1
// where it is a terminal, a device, a folder or another socket. *at: where the reading
// starts, in a file that the caller has read from already.
int sys_openstd(int64_t *at);
// The longest path the program makes of its own (on DOS, 128 bytes with the drive).
#ifndef ZK_PATH
#define ZK_PATH 4096
#endif
// What sys_list tells of a file: its modification time (in the system's own units, which
// only order the times), whether it is a regular file (through the links sys_openin would
// follow), and why it cannot be looked at, where it cannot.
struct sys_ent {
	int64_t t = 0;
	bool file = false;
	int err = 0;
};
// The names in folder dir ("" for the current one, else ending in a separator): each is
// offered to keep(name, nullptr, arg), and those it takes go to keep(name, &e, arg) with what
// the system says of them, until keep returns false. False, with sys_err, where the folder
// cannot be listed.
bool sys_list(const char *dir, bool (*keep)(const char *, const sys_ent *, void *), void *arg);
// The list's name as the system shows it, and the end of the usage: how to read the texts.
extern const char sys_listname[], sys_usage_end[];
// list.cm, for writing; -1 on failure, or when it is the file open on keep. A regular file
// (or one that does not exist yet) is not touched: what is written goes to a new file beside
// it, which takes its place at sys_commit and is removed by sys_drop, or when the run is
// interrupted. Anything else (a device, a FIFO, or a list.cm in a folder where no file can be
// made) is written in place.
int sys_openout(const char *name, int keep);
bool sys_commit(int fd); // closes fd; the new list replaces the old one; false on failure
void sys_drop(int fd);   // closes fd; the old list stays
long sys_read(int fd, char *buf, size_t n);      // bytes read, 0 at the end, -1 on error
bool sys_write(int fd, const char *p, size_t n); // all n bytes, or false
// What a file's own record says of it: its size and its modification and change times (on
// DOS, its date and time); and the writes that the system has told of since it was opened,
// where it watches the file (Linux). A file written to in between gives another stamp; a
// pipe's has nothing to compare (its size is -1).
struct sys_stamp {
	int64_t size = -1;
	int64_t t[4] = {};
	int64_t w = 0;
};
bool sys_stat(int fd, sys_stamp &s);
// The file read to its end and its last stamp taken: what watched it for writers lets go.
void sys_done(int fd);
inline bool sys_same(const sys_stamp &a, const sys_stamp &b)
{
	return a.size == b.size && a.t[0] == b.t[0] && a.t[1] == b.t[1] && a.t[2] == b.t[2] &&
	       a.t[3] == b.t[3] && a.w == b.w;
}
bool sys_close(int fd);
int64_t sys_ms(); // milliseconds of a monotonic clock
void sys_nap();   // about a millisecond
[[noreturn]] void sys_exit(int status);

#endif
