// The kernel over AVX2's 32 bytes, built for AVX2, BMI1, BMI2, LZCNT and POPCNT (this unit
// only), and chosen only where the processor has all of them (its needs).
#include <immintrin.h>

#include "kernel.h"

namespace {

struct vavx2 {
	static constexpr int N = 32;
	static constexpr bool sparse = false, low4 = true;
	using T = __m256i;
	static T load(const unsigned char *p) { return _mm256_loadu_si256((const __m256i *)p); }
	static T splat(uint8_t c) { return _mm256_set1_epi8((char)c); }
	static T table(const uint8_t *t)
	{
		return _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)t));
	}
	static T eq(T a, T b) { return _mm256_cmpeq_epi8(a, b); }
	static T and_(T a, T b) { return _mm256_and_si256(a, b); }
	static T or_(T a, T b) { return _mm256_or_si256(a, b); }
	static T andnot(T a, T b) { return _mm256_andnot_si256(b, a); }
	static T add(T a, T b) { return _mm256_add_epi8(a, b); }
	static T sub(T a, T b) { return _mm256_sub_epi8(a, b); }
	static T le(T a, uint8_t n) { return eq(_mm256_min_epu8(a, splat(n)), a); }
	// The 16-bit shift brings bits of the next byte into bits 4 to 7 only.
	static T shr4(T a) { return _mm256_srli_epi16(a, 4); }
	static T look(T t, T i) { return _mm256_shuffle_epi8(t, i); }
	static uint64_t bits(const T (&x)[2])
	{
		return (uint32_t)_mm256_movemask_epi8(x[0]) |
		       (uint64_t)(uint32_t)_mm256_movemask_epi8(x[1]) << 32;
	}
	static bool any(const T (&x)[2])
	{
		T o = _mm256_or_si256(x[0], x[1]);
		return !_mm256_testz_si256(o, o);
	}
};

} // namespace

extern const form form_avx2 = {"avx2", F_AVX2 | F_BMI1 | F_BMI2 | F_LZCNT | F_POPCNT,
				  scan_with<vfind<vavx2>>, check_with<vfind<vavx2>>};
