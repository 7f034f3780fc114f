// The stream's check of whole blocks with AVX2: built for AVX2 (this unit only), and called
// only where the processor has it; nothing else here has external linkage.
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

namespace {

// As the SSE2 form in dostext.cpp, thirty-two bytes an operation instead of sixteen; the
// second reading checks without counting.
template <bool count> size_t blocks(const unsigned char *p, size_t m, int64_t *nl)
{
	const __m256i c31 = _mm256_set1_epi8(31), c9 = _mm256_set1_epi8(9), c4 = _mm256_set1_epi8(4);
	const __m256i lf = _mm256_set1_epi8('\n'), z = _mm256_setzero_si256();
	__m256i acc = z;
	int k = 0;
	size_t i = 0;
	for (; i + 64 <= m; i += 64) {
		__m256i bad = z, cnt = z;
		for (int j = 0; j < 64; j += 32) {
			__m256i x = _mm256_loadu_si256((const __m256i *)(p + i + j));
			__m256i lo = _mm256_cmpeq_epi8(_mm256_min_epu8(x, c31), x);
			__m256i y = _mm256_sub_epi8(x, c9);
			__m256i ws = _mm256_cmpeq_epi8(_mm256_min_epu8(y, c4), y);
			bad = _mm256_or_si256(bad, _mm256_andnot_si256(ws, lo));
			if (count)
				cnt = _mm256_sub_epi8(cnt, _mm256_cmpeq_epi8(x, lf));
		}
		if (!_mm256_testz_si256(bad, bad))
			break;
		if (!count)
			continue;
		acc = _mm256_add_epi8(acc, cnt);
		if (++k == 127) {
			__m256i t = _mm256_sad_epu8(acc, z);
			*nl += _mm256_extract_epi64(t, 0) + _mm256_extract_epi64(t, 1) +
			       _mm256_extract_epi64(t, 2) + _mm256_extract_epi64(t, 3);
			acc = z;
			k = 0;
		}
	}
	if (count) {
		__m256i t = _mm256_sad_epu8(acc, z);
		*nl += _mm256_extract_epi64(t, 0) + _mm256_extract_epi64(t, 1) +
		       _mm256_extract_epi64(t, 2) + _mm256_extract_epi64(t, 3);
	}
	return i;
}

} // namespace

size_t din_blocks_avx2(const unsigned char *p, size_t m, int64_t *nl)
{
	return nl ? blocks<true>(p, m, nl) : blocks<false>(p, m, nullptr);
}
