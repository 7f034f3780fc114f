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
	int64_t nod = 0, down = 0; // node lines, down lines
	size_t ncm = 0;            // CM lines found, in cm[0..ncm)
	size_t (*cm)[2] = nullptr; // each: where it starts, and where its LF (or the run) ends
};

// The most CM lines a run of n bytes can hold: a line of ",CM" and its LF is the shortest.
constexpr size_t cm_room(size_t n)
{
	return n / 4 + 1;
}

// The processor's features that a form may be built for. F_AVX2 stands for AVX2 with the
// system saving the AVX registers, and the F_AVX512s for AVX-512's with the system saving
// its mask and ZMM registers too.
constexpr unsigned F_SSSE3 = 1u << 0, F_AVX2 = 1u << 1, F_BMI1 = 1u << 2, F_BMI2 = 1u << 3,
		   F_LZCNT = 1u << 4, F_POPCNT = 1u << 5, F_NEON = 1u << 6, F_AVX512F = 1u << 7,
		   F_AVX512BW = 1u << 8, F_AVX512VL = 1u << 9;

struct form {
	const char *name;
	unsigned needs; // every feature its unit is built for
	// The lines of p[0..n) (whole lines, the last of which may lack its LF when it ends the
	// text), up to the first that holds a CR other than one before its LF: their counts, and
	// the CM lines, added to r. Returns the bytes of the lines it took. r.cm must have room for
	// cm_room(n) lines.
	size_t (*scan)(const char *p, size_t n, scanres &r);
	// The whole 64-byte blocks of p[0..m) before the first that holds a byte no text may hold
	// (a control byte other than whitespace, 0x1A among them): their length.
	size_t (*check)(const unsigned char *p, size_t m);
};

extern const form *zk;            // the form in use; the portable one until form_init
extern const form *const forms[]; // every form built in, the portable one first; null ends it
unsigned form_have();             // the features of this processor and system
bool form_runs(const form &f);    // (f.needs & form_have()) == f.needs
const form *form_pick(unsigned have); // the last in forms whose needs are all in have
void form_init();                 // chooses zk, once, at start: form_pick(form_have())
// x86 alone: the features that cpuid's answers (leaf 1's ecx, leaf 7's ebx, leaf 0x80000001's
// ecx) and XCR0 (where leaf 1 says the system has it) stand for.
unsigned form_x86(unsigned c1, unsigned b7, unsigned e1, unsigned long long xcr0);

#endif
