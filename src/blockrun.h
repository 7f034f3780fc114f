// Inside the block test: what its portable and its vector forms share.
#ifndef ZK_BLOCKRUN_H
#define ZK_BLOCKRUN_H

#include <cstddef>
#include <cstdint>

#include "blocktest.h"

#ifdef __x86_64__
#include <x86intrin.h>
#endif

// For each 64 bytes of a run, a bit per byte: where a LF stands, a CR not before a LF, and
// where a node pattern, "Down," or ",CM" begins.
struct bmask {
	uint64_t lf, cr, node, down, cm;
};

// Every node pattern is a comma and two or three bytes. The two bytes after a comma, b1 and
// b2, pick one slot of 16, bt_slot(b1, b2), which holds the only pattern that can stand there:
// its b1 and b2 (t1, t2), and its third byte t3 up to the bits m3 (so that ",H14" and ",H16"
// share a slot, and a pattern of two bytes takes any third byte). bt_init chooses the bases
// so that no two patterns fall in one slot; ",CM" is in slot bt_hcm.
extern uint8_t bt_base[16], bt_t1[16], bt_t2[16], bt_t3[16], bt_m3[16], bt_hcm;

static inline unsigned bt_slot(unsigned char b1, unsigned char b2)
{
	return (bt_base[b1 & 15] + b2 + (b2 >> 4)) & 15;
}

static inline int bt_pop(uint64_t x)
{
#ifdef __POPCNT__
	return __builtin_popcountll(x);
#else
	// Without the instruction, the compiler would call libgcc_s, which the program would
	// then have to load.
	x -= (x >> 1) & 0x5555555555555555ull;
	x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
	x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
	return (int)((x * 0x0101010101010101ull) >> 56);
#endif
}

// a + b + c, and the carry out of it in c.
static inline uint64_t bt_add(uint64_t a, uint64_t b, uint64_t &c)
{
#ifdef __x86_64__
	unsigned long long u;
	c = _addcarry_u64((unsigned char)c, a, b, &u);
	return u;
#else
	uint64_t t = a + b, u = t + c;
	c = (t < a) | (u < t);
	return u;
#endif
}

// How the bits become answers per line, without a step per line: in ~lf, the bytes of a line
// before its LF are a run of ones, ended by the zero of the LF. Adding a pattern's mask sends a
// carry from each hit up through the rest of its line into the LF's bit, so in
// (~lf + hits) & lf just the LFs of lines with a hit are set; a line that goes on into the
// next 64 bytes takes its carry along. M finds the masks of the 64 bytes at s.
template <class M> static inline size_t bt_lines(const char *p, size_t n, btres &r)
{
	const M masks;
	const unsigned char *s = (const unsigned char *)p;
	// Kept here, not in r, so that they can stay in registers.
	int64_t nod = 0, down = 0, lines = 0;
	uint32_t(*cm)[2] = r.cm + r.ncm;
	uint64_t cn = 0, cd = 0, cc = 0;
	size_t start = 0; // where the line open at the 64 bytes' start began
	for (size_t i = 0; i < n; i += 64) {
		bmask m;
		masks(s + i, m);
		uint64_t lf = m.lf, cr = m.cr;
		if (n - i < 64) {
			lf &= (1ull << (n - i)) - 1;
			cr &= (1ull << (n - i)) - 1;
		}
		if (cr) // only the lines that end before it
			lf &= (cr & (0 - cr)) - 1;
		uint64_t nl = ~lf;
		nod += bt_pop(bt_add(nl, m.node, cn) & lf);
		down += bt_pop(bt_add(nl, m.down, cd) & lf);
		lines += bt_pop(lf);
		for (uint64_t e = bt_add(nl, m.cm, cc) & lf; e; e &= e - 1) {
			unsigned j = (unsigned)__builtin_ctzll(e);
			uint64_t before = lf & ((1ull << j) - 1);
			size_t at = before ? i + 64 - (size_t)__builtin_clzll(before) : start;
			size_t end = i + j;
			(*cm)[0] = (uint32_t)at;
			(*cm)[1] = (uint32_t)(end - at - (end > at && s[end - 1] == '\r'));
			cm++;
		}
		if (lf)
			start = i + 64 - (size_t)__builtin_clzll(lf);
		if (cr)
			break;
	}
	r.nod += nod;
	r.down += down;
	r.lines += lines;
	r.ncm = (size_t)(cm - r.cm);
	return start;
}

size_t bt_avx2(const char *p, size_t n, btres &r); // in its own unit, built for AVX2

#endif
