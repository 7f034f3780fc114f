// Everything that differs between the platforms: opening files and telling what they are,
// the console and its encoding, the clock and the spinner's wait.
#ifndef ZK_SYS_H
#define ZK_SYS_H

#include <cstddef>
#include <cstdint>

int sys_openin(const char *path);                // read-only; -1 unless a regular file
int sys_openout(const char *name);               // create or truncate; -1 on failure
bool sys_same(int fd, const char *name);         // name is the file open on fd
long sys_read(int fd, char *buf, size_t n);      // bytes read, 0 at the end, -1 on error
bool sys_write(int fd, const char *p, size_t n); // all n bytes, or false
bool sys_seek(int fd, int64_t off);
bool sys_close(int fd);
int64_t sys_ms(); // milliseconds of a monotonic clock
void sys_nap();   // about a millisecond

// The console takes code page 866 text with LF line ends. A terminal gets each text at once,
// in its own character set where that can be had; anything else gets the exact bytes, with
// CR LF, through a full buffer that con_flush empties.
void con_init();
bool con_tty();
void con_put(const char *p, size_t n);
void con_flush();

#endif
