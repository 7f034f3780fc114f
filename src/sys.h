// Everything that differs between the platforms about files, the clock and the wait.
#ifndef ZK_SYS_H
#define ZK_SYS_H

#include <cstddef>
#include <cstdint>

// Before any file is opened: a closed standard descriptor is opened on the null device, so
// that no file the program opens can take its number and receive the console's text.
void sys_init();
// The command line in UTF-8: on Windows it is taken again from the wide one, so that no path is
// bound to the system's code page.
void sys_args(int &n, char **&argv);
int sys_openin(const char *path); // read-only; -1 unless a regular file
// For writing, emptied, unless it is the file open on fd keep (which is left untouched); -1
// on failure or when it is that file.
int sys_openout(const char *name, int keep);
long sys_read(int fd, char *buf, size_t n);      // bytes read, 0 at the end, -1 on error
bool sys_write(int fd, const char *p, size_t n); // all n bytes, or false
bool sys_seek(int fd, int64_t off);
bool sys_close(int fd);
int64_t sys_ms(); // milliseconds of a monotonic clock
void sys_nap();   // about a millisecond

#endif
