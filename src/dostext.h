// DOS text files: reading drops every CR and ends the text at the first 0x1A; writing turns
// every LF into CR LF.
#ifndef ZK_DOSTEXT_H
#define ZK_DOSTEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

// din_line leaves this many readable bytes after every line it hands out, so that a scan of
// the line may read whole blocks past its end.
enum { SLACK = 32 };

struct dosin {
	int fd = -1;
	bool end = false;  // the text has ended; a seek starts it again
	bool stop = false; // the buffer ends where a 0x1A stood
	bool err = false;  // a read failed: the text stays ended, seek or not
	int64_t base = 0;  // file offset of buf[0]
	size_t pos = 0, len = 0;
	std::string ln;    // a line that crosses the buffer or holds a stray CR
	char buf[(1 << 17) + SLACK];
};

struct dosout {
	int fd = -1;
	bool err = false; // a write failed; later writes are dropped
	size_t n = 0;
	char buf[1 << 16];
};

bool din_open(dosin &d, const char *path);
void din_fdopen(dosin &d, int fd);
int64_t din_tell(const dosin &d);
bool din_seek(dosin &d, int64_t off);
int din_getc(dosin &d); // a byte 0 to 255, or -1 at the end of the text
// The next line without its CRs and LF, and whether a LF ended it. The text stays valid, with
// SLACK readable bytes after it, up to the next call. False once the text has ended.
bool din_line(dosin &d, const char **p, size_t *n, bool *lf);
void din_close(dosin &d);

// Validation: the number of LFs in the rest of the text, or -1 at the first control byte
// other than whitespace.
int64_t getstr(dosin &d);

bool dout_create(dosout &o, const char *name);
void dout_fdopen(dosout &o, int fd);
void dout_put(dosout &o, const char *p, size_t n);
void dout_raw(dosout &o, const char *p, size_t n); // bytes as they are: for text without LF
bool dout_flush(dosout &o);
bool dout_close(dosout &o); // false if any write, the flush or the close failed

#endif
