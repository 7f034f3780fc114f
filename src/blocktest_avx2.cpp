// The block test's masks with AVX2: built for AVX2 (this unit only), and called only where the
// processor has it. Everything here has internal linkage, so that no AVX2 code can stand in
// for a function of the same name elsewhere.
#include <cstring>

#include <immintrin.h>

#include "blockrun.h"
#include "linetest.h"

namespace {

// Thirty-two bytes a step, the masks cost a few vector operations for each 32 bytes instead of
// a loop over the patterns at each byte: the node slot is found by table look-ups (pshufb).
struct masks_avx2 {
	__m256i tb, t1, t2, t3, m3, c15, comma, lf, cr, d, hcm;

	static __m256i tab(const uint8_t *t)
	{
		return _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)t));
	}

	masks_avx2()
		: tb(tab(bt_base)), t1(tab(bt_t1)), t2(tab(bt_t2)), t3(tab(bt_t3)), m3(tab(bt_m3)),
		  c15(_mm256_set1_epi8(15)), comma(_mm256_set1_epi8(',')),
		  lf(_mm256_set1_epi8('\n')), cr(_mm256_set1_epi8('\r')),
		  d(_mm256_set1_epi8(mask_d[0])), hcm(_mm256_set1_epi8((char)bt_hcm))
	{
	}

	// The masks of LF, node and CM hits of the 32 bytes at s, and, as vectors, the stray CRs
	// and the places of "Down," (a 'D' with a comma four bytes on), which are seldom there.
	void half(const unsigned char *s, uint32_t r[3], __m256i &cr2, __m256i &dn) const
	{
		__m256i v0 = _mm256_loadu_si256((const __m256i *)s);
		__m256i v1 = _mm256_loadu_si256((const __m256i *)(s + 1));
		__m256i v2 = _mm256_loadu_si256((const __m256i *)(s + 2));
		__m256i v3 = _mm256_loadu_si256((const __m256i *)(s + 3));
		__m256i v4 = _mm256_loadu_si256((const __m256i *)(s + 4));
		__m256i c = _mm256_cmpeq_epi8(v0, comma);
		// The slot, as bt_slot has it: the 16-bit shift brings bits of the next byte into
		// bits 4 to 7 only, which the sum's & 15 drops, and pshufb takes b1's low four bits
		// (a b1 of 0x80 or more gets base 0, and no pattern's t1).
		__m256i g = _mm256_add_epi8(v2, _mm256_srli_epi16(v2, 4));
		__m256i h = _mm256_and_si256(_mm256_add_epi8(_mm256_shuffle_epi8(tb, v1), g), c15);
		__m256i nd = _mm256_and_si256(
			_mm256_and_si256(c, _mm256_cmpeq_epi8(v1, _mm256_shuffle_epi8(t1, h))),
			_mm256_and_si256(_mm256_cmpeq_epi8(v2, _mm256_shuffle_epi8(t2, h)),
					 _mm256_cmpeq_epi8(_mm256_or_si256(v3, _mm256_shuffle_epi8(m3, h)),
							   _mm256_shuffle_epi8(t3, h))));
		__m256i l = _mm256_cmpeq_epi8(v0, lf);
		r[0] = (uint32_t)_mm256_movemask_epi8(l);
		r[1] = (uint32_t)_mm256_movemask_epi8(nd);
		r[2] = (uint32_t)_mm256_movemask_epi8(_mm256_and_si256(nd, _mm256_cmpeq_epi8(h, hcm)));
		cr2 = _mm256_andnot_si256(_mm256_cmpeq_epi8(v1, lf), _mm256_cmpeq_epi8(v0, cr));
		dn = _mm256_and_si256(_mm256_cmpeq_epi8(v0, d), _mm256_cmpeq_epi8(v4, comma));
	}

	static uint64_t bits(__m256i a, __m256i b)
	{
		return (uint32_t)_mm256_movemask_epi8(a) |
		       (uint64_t)(uint32_t)_mm256_movemask_epi8(b) << 32;
	}

	void operator()(const unsigned char *s, bmask &m) const
	{
		uint32_t a[3], b[3];
		__m256i ca, cb, da, db;
		half(s, a, ca, da);
		half(s + 32, b, cb, db);
		m.lf = a[0] | (uint64_t)b[0] << 32;
		m.node = a[1] | (uint64_t)b[1] << 32;
		m.cm = a[2] | (uint64_t)b[2] << 32;
		__m256i cr = _mm256_or_si256(ca, cb), dn = _mm256_or_si256(da, db);
		m.cr = _mm256_testz_si256(cr, cr) ? 0 : bits(ca, cb);
		m.down = 0;
		if (!_mm256_testz_si256(dn, dn))
			for (uint64_t c = bits(da, db); c; c &= c - 1)
				if (!memcmp(s + __builtin_ctzll(c), mask_d, 5))
					m.down |= c & (0 - c);
	}
};

} // namespace

size_t bt_avx2(const char *p, size_t n, btres &r)
{
	return bt_lines<masks_avx2>(p, n, r);
}
