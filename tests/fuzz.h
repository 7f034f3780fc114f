// What the fuzz targets share.
#ifndef ZK_FUZZ_H
#define ZK_FUZZ_H

#include <cstdio>

#include <unistd.h>

#include "dostext.h"

// The input's file, opened as the program opens a nodelist. Another process that has it open
// for writing (a busy machine's indexer, say) keeps the lease from it for a while, which is
// waited out, for a second at most, before it counts as a fault.
inline bool fuzz_open(dosin &d, const char *path)
{
	for (int k = 0; k < 500; k++) {
		if (din_open(d, path))
			return true;
		if (sys_err != E_BUSY)
			break;
		usleep(2000);
	}
	fprintf(stderr, "%s: %s\n", path, sys_why(sys_err));
	return false;
}

#endif
