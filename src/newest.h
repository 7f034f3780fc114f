// The newest nodelist that a base name stands for.
#ifndef ZK_NEWEST_H
#define ZK_NEWEST_H

#include <cstddef>

// Where path's last part is a base name (no extension): the newest file beside it named like
// it, in any case, with an extension of three digits (NODELIST.358) or of a letter and two
// digits (the weekly archive, NODELIST.Z58), its path in o[0..n), and
// 1; 0 where there is none; -1 where path is no base name; -2 where a file of the kind or the
// folder cannot be looked at: its path in o, the reason in sys_err.
int newest(const char *path, char *o, size_t n);

#endif
