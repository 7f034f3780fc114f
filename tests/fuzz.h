// What the fuzz targets share.
#ifndef ZK_FUZZ_H
#define ZK_FUZZ_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "dostext.h"

// The file each input is written to, made at the first, and read as the program reads a
// nodelist that is a file.
static char fuzz_path[] = "/tmp/zkfuzzXXXXXX";

inline void fuzz_put(const std::string &file)
{
	static bool made;
	if (!made) {
		int fd = mkstemp(fuzz_path);
		if (fd < 0)
			abort();
		close(fd);
		made = true;
	}
	FILE *f = fopen(fuzz_path, "wb");
	if (!f || fwrite(file.data(), 1, file.size(), f) != file.size() || fclose(f) != 0)
		abort();
}

// The input's file, opened as the program opens a nodelist. Another process that has it open
// for writing (a busy machine's indexer, say) keeps the lease from it for a while, which is
// waited out, for a second at most, before it counts as a fault.
inline bool fuzz_open(dosin &d)
{
	for (int k = 0; k < 500; k++) {
		if (din_open(d, fuzz_path))
			return true;
		if (sys_err != E_BUSY)
			break;
		usleep(2000);
	}
	fprintf(stderr, "%s: %s\n", fuzz_path, sys_why(sys_err));
	return false;
}

#endif
