// The scan and the stream's check, in each form built for the machine, and the one this run
// uses: the fastest the processor can run, chosen once at start.
#ifndef ZK_FORM_H
#define ZK_FORM_H

#include <cstddef>
#include <cstdint>

// The kernels read up to this many bytes past the end of what they are given.
enum { KSLACK = 80 };

// What the scan finds in a run of lines.
struct scanres {
	int64_t nod = 0, down = 0, lines = 0; // node lines, down lines, lines (LFs)
	size_t ncm = 0;                       // CM lines found, in cm[0..ncm)
	size_t (*cm)[2] = nullptr; // each: where it starts, and where its LF (or the run) ends
};

// A check value of a text, in which every byte counts by its place in the file: the sum of
// the bytes, and the sum of each byte times its offset plus one. Two readings of one text
// give the same, however the text is cut into pieces.
// (Static, as everything in the headers the forms' units include: no function built for one
// instruction set may stand in for another's.)
struct ck {
	uint64_t s = 0, w = 0;
};

static inline void ck_add(ck &c, int64_t off, unsigned char b)
{
	c.s += b;
	c.w += (uint64_t)(off + 1) * b;
}

struct form {
	const char *name;
	// The lines of p[0..n) (whole lines, the last of which may lack its LF when it ends the
	// text), up to the first that holds a CR other than one before its LF: their counts, and
	// the CM lines, added to r. Returns the bytes of the lines it took. r.cm must have room for
	// n / 4 + 1 lines.
	size_t (*scan)(const char *p, size_t n, scanres &r);
	// The whole 64-byte blocks of p[0..m) up to the first that holds a byte no text may hold
	// (a control byte other than whitespace): their length. Their bytes, at file offset off on,
	// go into c, and their LFs are added to *nl, where nl is not null.
	size_t (*check)(const unsigned char *p, size_t m, int64_t off, ck &c, int64_t *nl);
};

extern const form *zk;            // the form in use; the portable one until form_init
extern const form *const forms[]; // every form built in, the portable one first; null ends it
bool form_runs(const form &f);    // can the processor and the system run it?
void form_init();                 // chooses zk, once, at start: the last in forms that runs

#endif
