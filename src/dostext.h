// DOS text files: reading drops every CR and ends the text at the first 0x1A; writing turns
// every LF into CR LF. The nodelist is read once, each block checked as it comes in.
#ifndef ZK_DOSTEXT_H
#define ZK_DOSTEXT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "form.h"
#include "sys.h"

// din_run leaves this many readable bytes after what it hands out, as the kernels read past
// the end of what they are given.
enum { SLACK = KSLACK };

// The size of a read. The fuzz targets build with a small one, so that most inputs cross it;
// DOS, with a small one and a small output buffer, as its program has 64 KiB in all.
#ifndef ZK_BLOCK
#define ZK_BLOCK (1 << 17)
#endif
#ifndef ZK_OUTBUF
#define ZK_OUTBUF (1 << 20) // large: list.cm may take a quarter of a nodelist of many MB
#endif
// The output buffer used a part at first (below); not where it is small and every byte of the
// program counts (DOS).
#ifndef ZK_OUTGROW
#define ZK_OUTGROW 1
#endif
#ifndef ZK_ALIGN
#define ZK_ALIGN 4096
#endif

// What stopped the reading of a nodelist before the end of its text:
// - T_CTL: a control byte other than whitespace: at is its offset, byte its value;
// - T_READ: a read failed: eno is the system's reason;
// - T_SHORT: the file ends at offset at, before the size it had when it was opened;
// - T_CHANGED: the file was written to while it was read (its size or times differ);
// - T_LONG: a line too long for memory: at is its length so far;
// - T_SUM: the text came as a stream or out of an archive, and its CRC is not the one its
//   first line gives;
// - T_ARC: the archive it came out of is damaged, cut short, or holds no one nodelist.
enum { T_NONE, T_CTL, T_READ, T_SHORT, T_CHANGED, T_LONG, T_SUM, T_ARC };
struct trouble {
	int what = T_NONE;
	int eno = 0;
	int64_t at = 0;
	unsigned char byte = 0;
};

struct dosin {
	// Page-aligned, as the file offsets of the reads are: the kernel copies several times
	// faster into a buffer that starts where a page of the file does.
	alignas(ZK_ALIGN) char buf[ZK_BLOCK + SLACK];
	int fd = -1;
	sys_stamp was;     // the file as it was when opened
	int64_t start = 0; // where the reading began in it
	bool end = false;  // the text has ended, or trouble stopped it
	bool stop = false; // the buffer ends where the text ends
	trouble t;
	int64_t base = 0; // file offset of buf[0]
	size_t pos = 0, len = 0;
	char *ln = nullptr; // a line that crosses the buffer or holds a stray CR
	size_t lnn = 0, lncap = 0;
	size_t rend = 0;   // where the run that din_run handed out from buf ends
	bool cut = false;  // the scan stopped short of it
	bool copy = false; // the run handed out is a copy in ln
	unsigned char head[16]; // the file's first bytes, as they stand, to tell an archive by
	size_t headn = 0;
#ifdef ZK_ARCHIVE
	struct unpacker *u = nullptr; // where it is an archive this build reads: its member
#else
	static constexpr struct unpacker *u = nullptr; // none is read here
#endif
	// The nodelist's own CRC, which its first line may end in (": 21696"): what that line says
	// (-1: it says none), and that of the text after it as it is read.
	long want = -1;
	uint16_t sum = 0;
	bool first = true;   // the first line is still being read
	char tail[7];        // its last bytes, without CRs
	bool summed = false; // the whole text was summed, and the sum differs: sum and want say so

	dosin() = default;
	dosin(const dosin &) = delete;
	~dosin();
};

struct dosout {
	int fd = -1;
	bool err = false; // a write failed; later writes are dropped
	int eno = 0;      // the system's reason for it
	size_t n = 0;
#if ZK_OUTGROW
	// Only the first quarter of buf is used until four times buf has been written: a weekly
	// list then touches few of its pages, each of which costs a fault, and a long one goes
	// out in large writes.
	size_t cap = sizeof buf / 4;
	int64_t sum = 0; // bytes written so far
#endif
	char buf[ZK_OUTBUF];
};

// How much of the buffer is used now.
inline size_t dout_cap(const dosout &o)
{
#if ZK_OUTGROW
	return o.cap;
#else
	return sizeof o.buf;
#endif
}

// The nodelist at path (with pipe, a FIFO too: see sys_openin), or on fd, from offset start
// of the file on.
bool din_open(dosin &d, const char *path, bool pipe = false);
void din_fdopen(dosin &d, int fd, int64_t start = 0);
// The next run of whole lines for the scan, checked:
// - the lines that the buffer holds from here, raw (CRs and LFs as they stand in the file,
//   up to and including the last LF);
// - or, where the line here crosses the buffer's end, holds a CR other than before its LF
//   (after din_skip stopped short of it), or ends the text without a LF: that line alone,
//   copied without its CRs;
// - SLACK readable bytes after it;
// - false once the text has ended, or on trouble (din_trouble tells).
bool din_run(dosin &d, const char **p, size_t *n);
// Passes over the first k bytes of the run, the lines the scan took.
void din_skip(dosin &d, size_t k);
// After the last run: what stopped the reading, if anything; also T_CHANGED where the file
// is not as it was when opened, and T_SUM where a stream's CRC does not match (a file's that
// does not is only marked: summed).
const trouble &din_trouble(dosin &d);
void din_close(dosin &d);

// The nodelist's CRC: CRC-16 with the polynomial x^16 + x^12 + x^5 + 1 (0x1021), from 0, not
// reflected, nothing added at the end (XMODEM's), over the text after the first line with each
// line's end as CR LF, as FidoNet's nodelists are made.
enum : uint16_t { SUM_POLY = 0x1021, SUM_START = 0 };
uint16_t sum_of(uint16_t c, const char *p, size_t n);
// The text of a block, as the nodelist's CRC takes it: its CRs dropped, each LF as CR LF.
uint16_t sum_text(uint16_t c, const char *p, size_t n);

// The validation of a block as it is read: the length of its text (all of it, or up to a
// 0x1A), or -1 at the first control byte other than whitespace, whose place goes in *bad.
int64_t getstr(const char *p, size_t n, size_t *bad);

// Opens name for writing, unless it is the file open on fd keep: what is written takes the old
// file's place only when dout_close commits it (see sys_openout).
bool dout_create(dosout &o, const char *name, int keep);
void dout_fdopen(dosout &o, int fd);
void dout_put(dosout &o, const char *p, size_t n);
void dout_spill(dosout &o, const char *p, size_t n);
// Bytes as they are, for text without LF: inline, as list.cm's entries are written so.
inline void dout_raw(dosout &o, const char *p, size_t n)
{
	if (o.n + n <= dout_cap(o)) {
		memcpy(o.buf + o.n, p, n);
		o.n += n;
	} else {
		dout_spill(o, p, n);
	}
}
bool dout_flush(dosout &o);

// list.cm's entries, numbered from 1: the number, a space and the line as the run holds it, with
// its own CR LF, or a CR LF in place of a lone LF; a last line without LF as it is.
struct entries {
	char num[24]; // the next number's digits from nb, and a space at the end
	char *nb;
	int64_t n = 0; // entries so far
	entries();
};
// The CM lines that the scan found in the run p[0..len), as list.cm's entries, to o.
void ent_put(entries &e, dosout &o, const char *p, size_t len, const scanres &r);
// With commit, false if any write, the flush, the close or the replacement failed; without,
// what was written is dropped, where that can be done.
bool dout_close(dosout &o, bool commit = true);

#endif
