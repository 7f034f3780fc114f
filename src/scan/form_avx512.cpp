// The scan's masks on AVX-512 (F, BW and VL, with AVX2, BMI1, BMI2, LZCNT and POPCNT: this
// unit only), chosen only where the processor has all of them and the system saves the mask
// and ZMM registers (its needs). What it buys over the AVX2 form: 64 bytes in one vector,
// and fewer instructions for them. A compare puts its answer straight into a mask register,
// with no gathering of top bits after it, but compares into masks issue at about one a
// cycle: so each byte test of a node pattern is an XOR, the four ORed together by
// three-input logic, and one test for zero makes the mask of the node patterns, where the
// AVX2 form compares each byte and ANDs the answers; the few other tests (LF, ",CM", a stray
// CR, "Down,") are compares, chained through their masks. The bit arithmetic is the kernel's.
#include <immintrin.h>

#include "kernel.h"

namespace {

struct vavx512 {
	using T = __m512i;
	T tb, t1, t2, t3, m3, c15, comma, lf, cr, d0, dl, hcm;

	static T load(const unsigned char *p) { return _mm512_loadu_si512(p); }
	static T table(const uint8_t *t) // (not by broadcast, of which GCC 12 warns wrongly)
	{
		uint8_t b[64];
		for (int k = 0; k < 64; k++)
			b[k] = t[k % 16];
		return load(b);
	}
	static T splat(uint8_t c) { return _mm512_set1_epi8((char)c); }

	vavx512()
		: tb(table(sl.base)), t1(table(sl.t1)), t2(table(sl.t2)), t3(table(sl.t3)),
		  m3(table(sl.m3)), c15(splat(15)), comma(splat(',')), lf(splat('\n')),
		  cr(splat('\r')), d0(splat((uint8_t)mask_d[0])), dl(splat((uint8_t)mask_d[DL])),
		  hcm(splat(sl.hcm))
	{
	}

	void find(const unsigned char *s, masks &m) const
	{
		T v0 = load(s), v1 = load(s + 1), v2 = load(s + 2), v3 = load(s + 3);
		// The slot of the two bytes after each byte, as slot() has it (a byte with its top
		// bit set, which no pattern has after its comma, looks up 0).
		T h = _mm512_and_si512(_mm512_add_epi8(_mm512_shuffle_epi8(tb, v1),
						       _mm512_add_epi8(v2, _mm512_srli_epi16(v2, 4))),
				       c15);
		// (v3 | m3) ^ t3, then x | (t ^ v) for the bytes before it: 0 where all four hold.
		T x = _mm512_ternarylogic_epi64(_mm512_shuffle_epi8(m3, h), _mm512_shuffle_epi8(t3, h),
						v3, 0x36);
		x = _mm512_ternarylogic_epi64(x, _mm512_shuffle_epi8(t2, h), v2, 0xf6);
		x = _mm512_ternarylogic_epi64(x, _mm512_shuffle_epi8(t1, h), v1, 0xf6);
		x = _mm512_ternarylogic_epi64(x, comma, v0, 0xf6);
		__mmask64 nd = _mm512_testn_epi8_mask(x, x);
		m.node = nd;
		m.cm = _mm512_mask_cmpeq_epi8_mask(nd, h, hcm);
		m.lf = _mm512_cmpeq_epi8_mask(v0, lf);
		__mmask64 st = _mm512_mask_cmpneq_epi8_mask(_mm512_cmpeq_epi8_mask(v0, cr), v1, lf);
		__mmask64 dn = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(v0, d0),
							  load(s + DL), dl);
		m.odd = !_kortestz_mask64_u8(st, dn);
	}

	uint64_t stray(const unsigned char *s) const
	{
		return _mm512_mask_cmpneq_epi8_mask(_mm512_cmpeq_epi8_mask(load(s), cr), load(s + 1),
						    lf);
	}

	uint64_t downs(const unsigned char *s) const
	{
		return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(load(s), d0), load(s + DL),
						   dl);
	}

	// A byte below 0x20 and not within 9..13.
	bool bad(const unsigned char *p) const
	{
		T x = load(p);
		__mmask64 c = _mm512_cmplt_epu8_mask(x, splat(0x20));
		return _mm512_mask_cmpge_epu8_mask(c, _mm512_sub_epi8(x, splat(9)), splat(5)) != 0;
	}
};

} // namespace

extern const form form_avx512 = {"avx512",
				  F_AVX512F | F_AVX512BW | F_AVX512VL | F_AVX2 | F_BMI1 | F_BMI2 |
					  F_LZCNT | F_POPCNT,
				  scan_with<vavx512>, check_with<vavx512>};
