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
extern int sys_err;
const char *sys_why(int e);

int sys_openin(const char *path); // read-only; -1 unless a regular file
// The longest path the program makes of its own (on DOS, 128 bytes with the drive).
#ifndef ZK_PATH
#define ZK_PATH 4096
#endif
// When path names nothing and its last part has no extension (a base name): the newest file
// beside it named like it with an extension of three digits (NODELIST.358), in o[0..n), and
// 1; 0 where there is none; -1 where path is no base name.
int sys_newest(const char *path, char *o, size_t n);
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
// DOS, its date and time). A file written to in between gives another stamp.
struct sys_stamp {
	int64_t size = -1;
	int64_t t[4] = {};
};
bool sys_stat(int fd, sys_stamp &s);
inline bool sys_same(const sys_stamp &a, const sys_stamp &b)
{
	return a.size == b.size && a.t[0] == b.t[0] && a.t[1] == b.t[1] && a.t[2] == b.t[2] &&
	       a.t[3] == b.t[3];
}
bool sys_close(int fd);
int64_t sys_ms(); // milliseconds of a monotonic clock
void sys_nap();   // about a millisecond
[[noreturn]] void sys_exit(int status);

#endif
