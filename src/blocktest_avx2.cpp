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
	__m256i tb, t1, t2, t3, m3, c15, c7, comma, lf, cr, d, hcm;

	static __m256i tab(const uint8_t *t)
	{
		return _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)t));
	}

	masks_avx2()
		: tb(tab(bt_base)), t1(tab(bt_t1)), t2(tab(bt_t2)), t3(tab(bt_t3)), m3(tab(bt_m3)),
		  c15(_mm256_set1_epi8(15)), c7(_mm256_set1_epi8(7)), comma(_mm256_set1_epi8(',')),
		  lf(_mm256_set1_epi8('\n')), cr(_mm256_set1_epi8('\r')),
		  d(_mm256_set1_epi8(mask_d[0])), hcm(_mm256_set1_epi8((char)bt_hcm))
	{
	}

	// For "Down," only where a 'D' has a comma four bytes on; the caller looks at the rest.
	void half(const unsigned char *s, uint32_t r[5]) const
	{
		__m256i v0 = _mm256_loadu_si256((const __m256i *)s);
		__m256i v1 = _mm256_loadu_si256((const __m256i *)(s + 1));
		__m256i v2 = _mm256_loadu_si256((const __m256i *)(s + 2));
		__m256i v3 = _mm256_loadu_si256((const __m256i *)(s + 3));
		__m256i v4 = _mm256_loadu_si256((const __m256i *)(s + 4));
		__m256i c = _mm256_cmpeq_epi8(v0, comma);
		__m256i g = _mm256_and_si256(
			_mm256_add_epi8(v2, _mm256_and_si256(_mm256_srli_epi16(v2, 5), c7)), c7);
		__m256i h = _mm256_and_si256(
			_mm256_add_epi8(_mm256_shuffle_epi8(tb, _mm256_and_si256(v1, c15)), g), c15);
		__m256i nd = _mm256_and_si256(
			_mm256_and_si256(c, _mm256_cmpeq_epi8(v1, _mm256_shuffle_epi8(t1, h))),
			_mm256_and_si256(_mm256_cmpeq_epi8(v2, _mm256_shuffle_epi8(t2, h)),
					 _mm256_cmpeq_epi8(_mm256_or_si256(v3, _mm256_shuffle_epi8(m3, h)),
							   _mm256_shuffle_epi8(t3, h))));
		r[0] = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, lf));
		r[1] = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, cr));
		r[2] = (uint32_t)_mm256_movemask_epi8(nd);
		r[3] = (uint32_t)_mm256_movemask_epi8(
			_mm256_and_si256(_mm256_cmpeq_epi8(v0, d), _mm256_cmpeq_epi8(v4, comma)));
		r[4] = (uint32_t)_mm256_movemask_epi8(_mm256_and_si256(nd, _mm256_cmpeq_epi8(h, hcm)));
	}

	void operator()(const unsigned char *s, bmask &m) const
	{
		uint32_t a[5], b[5];
		half(s, a);
		half(s + 32, b);
		uint64_t r[5];
		for (int j = 0; j < 5; j++)
			r[j] = a[j] | (uint64_t)b[j] << 32;
		// A CR counts only where no LF follows; "Down," where its other letters follow.
		r[1] &= ~(r[0] >> 1 | (uint64_t)(s[64] == '\n') << 63);
		uint64_t dn = 0;
		for (uint64_t c = r[3]; c; c &= c - 1)
			if (!memcmp(s + __builtin_ctzll(c), mask_d, 5))
				dn |= c & (0 - c);
		m = bmask{r[0], r[1], r[2], dn, r[4]};
	}
};

} // namespace

size_t bt_avx2(const char *p, size_t n, btres &r)
{
	return bt_lines<masks_avx2>(p, n, r);
}
