// DOS text files: reading drops every CR and ends the text at the first 0x1A; writing turns
// every LF into CR LF.
#ifndef ZK_DOSTEXT_H
#define ZK_DOSTEXT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "form.h"

// din_line and din_run leave this many readable bytes after what they hand out, so that a
// test may read whole blocks past its end.
enum { SLACK = 80 };

// The size of a read. The fuzz targets build with a small one, so that most inputs cross it;
// DOS, with a small one and a small output buffer, as its program has 64 KiB in all.
#ifndef ZK_BLOCK
#define ZK_BLOCK (1 << 17)
#endif
#ifndef ZK_OUTBUF
#define ZK_OUTBUF (1 << 20) // large: list.cm may take a quarter of a nodelist of many MB
#endif
#ifndef ZK_ALIGN
#define ZK_ALIGN 4096
#endif

struct dosin {
	// Page-aligned, as the file offsets of the reads are: the kernel copies several times
	// faster into a buffer that starts where a page of the file does.
	alignas(ZK_ALIGN) char buf[ZK_BLOCK + SLACK];
	int fd = -1;
	bool end = false;  // the text has ended; a seek starts it again
	bool stop = false; // the buffer ends where the text ends
	bool err = false;  // a read failed, or the text is not what it was: it stays ended
	int why = 0;       // what err stands for, a W_ value
	int eno = 0;       // W_READ: the system's reason
	// W_BYTE, or the byte getstr refused: its offset and value; W_LONG: the line's length so
	// far.
	int64_t at = 0;
	unsigned char val = 0;
	int64_t lim = -1;  // with din_limit: the file offset where the text must end
	int64_t base = 0;  // file offset of buf[0]
	size_t pos = 0, len = 0;
	char *ln = nullptr; // a line that crosses the buffer or holds a stray CR
	size_t lnn = 0, lncap = 0;
	ck sum;           // of the text read, while getstr reads it and in a limited stream
	size_t rend = 0;  // where the run that din_run handed out from buf ends
	bool cut = false; // the scan stopped short of it
	bool copy = false; // the run handed out is a copy in ln

	dosin() = default;
	dosin(const dosin &) = delete;
	~dosin() { free(ln); }
};

// What went wrong with a stream: a read failed, the limited text ends sooner or holds a byte
// it may not, or a line is too long for memory.
enum { W_READ = 1, W_SHORT, W_BYTE, W_LONG };

struct dosout {
	int fd = -1;
	bool err = false; // a write failed; later writes are dropped
	int eno = 0;      // the system's reason for it
	size_t n = 0;
	char buf[ZK_OUTBUF];
};

bool din_open(dosin &d, const char *path);
void din_fdopen(dosin &d, int fd);
int64_t din_tell(const dosin &d);
bool din_seek(dosin &d, int64_t off);
// For reading again a text that getstr has passed, which ended at file offset end: the text
// is then exactly the bytes before end, and if the file now ends sooner, or holds a 0x1A or
// a byte getstr refuses before end, the stream takes it as a read error. Its sum starts again,
// to be compared with getstr's at the end.
void din_limit(dosin &d, int64_t end);
int din_getc(dosin &d); // a byte 0 to 255, or -1 at the end of the text
// The next line without its CRs and LF, and whether a LF ended it. The text stays valid, with
// SLACK readable bytes after it, up to the next call. False once the text has ended, and for
// a line cut short by a read error or too long to be held in memory (err is then set).
bool din_line(dosin &d, const char **p, size_t *n, bool *lf);
// The next run of whole lines for the scan, with SLACK readable bytes after it: the lines that
// the buffer holds from here, raw (CRs and LFs as they stand in the file, up to and including
// the last LF); or, where the line here crosses the buffer's end, holds a CR other than before
// its LF (after din_skip has stopped short of it), or ends the text without a LF, that line
// alone, copied without its CRs. False once the text has ended, and for a line cut short by a
// read error or too long to be held in memory (err is then set). din_skip passes over the
// first k bytes of the run, the lines the scan took.
bool din_run(dosin &d, const char **p, size_t *n);
void din_skip(dosin &d, size_t k);
void din_close(dosin &d);

// Validation: the number of LFs in the rest of the text, or -1 at the first control byte
// other than whitespace (its offset and value then in at and val). At the end of the text,
// din_tell gives the offset where it ended, and sum is the text's check value.
int64_t getstr(dosin &d);

// Opens name for writing, unless it is the file open on fd keep: what is written takes the old
// file's place only when dout_close commits it (see sys_openout).
bool dout_create(dosout &o, const char *name, int keep);
void dout_fdopen(dosout &o, int fd);
void dout_put(dosout &o, const char *p, size_t n);
void dout_spill(dosout &o, const char *p, size_t n);
// Bytes as they are, for text without LF: inline, as list.cm's entries are written so.
inline void dout_raw(dosout &o, const char *p, size_t n)
{
	if (o.n + n <= sizeof o.buf) {
		memcpy(o.buf + o.n, p, n);
		o.n += n;
	} else {
		dout_spill(o, p, n);
	}
}
bool dout_flush(dosout &o);
// With commit, false if any write, the flush, the close or the replacement failed; without,
// what was written is dropped, where that can be done.
bool dout_close(dosout &o, bool commit = true);

#endif
