// What differs between the platforms about the console, one unit for each (con_*.cpp), used by
// console.cpp alone.
#ifndef ZK_CONSYS_H
#define ZK_CONSYS_H

#include <cstddef>

#include "dostext.h"

// Sets up standard output; true if it is a terminal or console.
bool cs_init();
// Shows code page 866 text with LF line ends on the terminal, in its own character set,
// through so or directly; false where that cannot be had (the bytes then go as they are).
bool cs_show(dosout &so, const char *p, size_t n);

#endif
