// The line test for a whole run of lines at once: the same answers as lt_test, found for
// every line of a buffer in one pass.
#ifndef ZK_BLOCKTEST_H
#define ZK_BLOCKTEST_H

#include <cstddef>
#include <cstdint>

// bt_run reads up to this many bytes past the end of its run.
enum { BT_SLACK = 80 };

struct btres {
	int64_t nod = 0, down = 0, lines = 0; // node lines, down lines, lines (LFs)
	size_t ncm = 0;                        // CM lines found, in cm[0..ncm)
	uint32_t (*cm)[2] = nullptr; // each: offset in the run, length without CR and LF
};

// True where the machine has a block test; once, after lt_init.
bool bt_init();
// Tests the lines of p[0..n), which ends just past a LF, and adds what it finds to r, up to the
// first line that holds a CR other than one before its LF: the reading rules drop that CR, so
// the line is left to lt_test. Returns the bytes of the lines tested. r.cm must have room for
// n / 4 + 1 lines.
size_t bt_run(const char *p, size_t n, btres &r);
// The same, with every pattern compared at every byte: the reference that bt_run must agree with.
size_t bt_plain(const char *p, size_t n, btres &r);

#endif
