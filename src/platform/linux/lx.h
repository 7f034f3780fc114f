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

// run.cpp: the signals, held while the new list's name changes hands.
void hold(bool on);

inline int fail(int e)
{
	sys_err = e;
	return -1;
}

// listcm.cpp: the new list's state (see there), which the signals' handler, the error texts
// and the in-place copy read.
extern uid_t owner;
extern bool removable;
extern int dfd, tfd, ifd;
extern char tmpn[32], iname[PATH_MAX];
extern volatile sig_atomic_t armed, done;
extern int cause; // the system's reason behind E_PARTIAL and E_UNSYNCED
int refused(int e, int dir, const struct stat &a);

// inplace.cpp
int staged(int dir, const char *leaf);
int inplace(int from);

} // namespace lx

#endif
