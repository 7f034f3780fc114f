// Inside the block test: what its portable and its vector forms share.
#ifndef ZK_BLOCKRUN_H
#define ZK_BLOCKRUN_H

#include <cstddef>
#include <cstdint>

#include "blocktest.h"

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
	return (bt_base[b1 & 15] + ((b2 + (b2 >> 5)) & 7)) & 15;
}

// How the bits become answers per line: a line is the bits up to its LF that no earlier line
// took. For the lowest LF bit of lf, lf ^ (lf - 1) is every bit up to it; less the bits of the
// lines before (done), that is the line's part of these 64 bytes, and the line carries a
// pattern when the pattern's mask has a bit there, or had one in the line's part of the 64
// bytes before (the h flags, carried over). M finds the masks of the 64 bytes at s.
template <class M> static inline size_t bt_lines(const char *p, size_t n, btres &r)
{
	const M masks;
	const unsigned char *s = (const unsigned char *)p;
	size_t start = 0; // where the current line began
	bool hn = false, hd = false, hc = false;
	for (size_t i = 0; i < n; i += 64) {
		bmask m;
		masks(s + i, m);
		uint64_t in = n - i >= 64 ? ~0ull : (1ull << (n - i)) - 1;
		uint64_t lf = m.lf & in, cr = m.cr & in;
		if (cr) // only the lines that end before it
			lf &= (cr & (0 - cr)) - 1;
		uint64_t done = 0;
		for (; lf; lf &= lf - 1) {
			uint64_t upto = lf ^ (lf - 1), line = upto & ~done;
			hn |= (m.node & line) != 0;
			hd |= (m.down & line) != 0;
			hc |= (m.cm & line) != 0;
			size_t end = i + (size_t)__builtin_ctzll(lf);
			r.nod += hn;
			r.down += hd;
			r.lines++;
			if (hc) {
				r.cm[r.ncm][0] = (uint32_t)start;
				r.cm[r.ncm][1] = (uint32_t)(end - start - (end > start && s[end - 1] == '\r'));
				r.ncm++;
			}
			start = end + 1;
			hn = hd = hc = false;
			done = upto;
		}
		if (cr)
			return start;
		hn |= (m.node & ~done) != 0;
		hd |= (m.down & ~done) != 0;
		hc |= (m.cm & ~done) != 0;
	}
	return start;
}

size_t bt_avx2(const char *p, size_t n, btres &r); // in its own unit, built for AVX2

#endif
