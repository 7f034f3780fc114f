// Standard output. It takes code page 866 text with LF line ends. A terminal gets each text at
// once, in its own character set where that can be had; anything else gets the exact bytes,
// with CR LF, through a full buffer that con_flush empties.
#ifndef ZK_CONSOLE_H
#define ZK_CONSOLE_H

#include <cstddef>

void con_init();
bool con_tty();
void con_put(const char *p, size_t n);
void con_raw(const char *p, size_t n); // text without LF, when not on a terminal
void con_flush();

#endif
