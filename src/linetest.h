// The test of one nodelist line: does it carry a node flag, "Down," or ",CM"?
#ifndef ZK_LINETEST_H
#define ZK_LINETEST_H

#include <cstddef>

enum { NODE = 1, DOWN = 2, CM = 4 };

extern const char mask_n[13][5]; // the node flags
extern const char mask_d[];      // "Down,"
extern const char mask[];        // ",CM"

void lt_init(); // builds the tables of the tests from the patterns; once, before any test
// The answers for the line p[0..n), as NODE | DOWN | CM bits. Both read up to 32 bytes past the
// line's end (its slack), and give the same answers: lt_test is the fastest form the machine
// has, lt_port the portable form it is built on.
unsigned lt_test(const char *p, size_t n);
unsigned lt_port(const char *p, size_t n);

#endif
