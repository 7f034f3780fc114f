// Standard output. It takes code page 866 text with LF line ends. A terminal gets each text of
// con_put at once, in its own character set where that can be had; anything else gets the
// exact bytes, with CR LF, through a full buffer that con_flush empties.
#ifndef ZK_CONSOLE_H
#define ZK_CONSOLE_H

#include <cstddef>

void con_init();
// Whether the spinner's next turn waits between its frames: only on a terminal, and only for
// about a second of the run in all.
bool con_spin();
void con_put(const char *p, size_t n);
// ASCII text without LF, as it is, through the buffer: a terminal gets it with the next text.
void con_raw(const char *p, size_t n);
void con_flush();

#endif
