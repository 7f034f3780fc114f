// What the parts of the Linux unit share, and nothing else: sys.h is the interface. The
// shared names live in a namespace of their own, so that no other unit's can meet them. The
// unit takes what Linux has beyond POSIX, so it is Linux's alone: another POSIX system would
// need one of its own.
#ifndef ZK_LX_H
#define ZK_LX_H
#include "sys.h"

#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

namespace lx {

// walk.cpp
bool resolve(const char *name, int *dir, char *leaf, bool proc = false);
bool shared(int dir);

// run.cpp: the signals, held while the new list's name changes hands; and what their handler
// and the error texts read of the new list, which the parts that write list.cm set: the folder
// of the file it is to replace and its own name there (while armed: it has one), whether it is
// in place (done), whose list.cm it is, where it is another user's (E_THEIRS), and whether its
// folder lets this user remove it, and the system's reason behind E_PARTIAL and E_UNSYNCED.
void hold(bool on);
extern volatile sig_atomic_t armed, done;
extern int dfd;
extern char tmpn[32];
extern uid_t owner;
extern bool removable;
extern int cause;
int refused(int e, int dir, const struct stat &a);

inline int fail(int e)
{
	sys_err = e;
	return -1;
}

// inplace.cpp, for listcm.cpp: list.cm written in place. staged: the file the list is written
// to first, with list.cm (named name) held open; inplace: the copy; unstage: list.cm let go,
// and its lock.
int staged(int dir, const char *leaf, const char *name);
int inplace(int from);
void unstage();

} // namespace lx

#endif
