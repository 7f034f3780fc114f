// The kernel over AVX2's 32 bytes, built for AVX2, BMI1, BMI2, LZCNT and POPCNT (this unit
// only), and chosen only where the processor has all of them (form.cpp).
#include <immintrin.h>

#include "kernel.h"

namespace {

struct vavx2 {
	static constexpr int N = 32;
	static constexpr bool sparse = false;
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
	// The sums in lanes: the bytes by psadbw, the bytes times their place by pmaddubsw (at
	// most 255 * (64 + 63) a pair, within its 16 bits) and pmaddwd.
	struct acc {
		T s = _mm256_setzero_si256(), r = s, w = s;
		void add(const T (&x)[2])
		{
			const T z = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
			const T w0 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
						      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
						      30, 31, 32);
			const T w1 = _mm256_add_epi8(w0, _mm256_set1_epi8(32));
			r = _mm256_add_epi64(r, s);
			s = _mm256_add_epi64(s, _mm256_add_epi64(_mm256_sad_epu8(x[0], z),
								 _mm256_sad_epu8(x[1], z)));
			w = _mm256_add_epi32(
				w, _mm256_add_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(x[0], w0), one),
						    _mm256_madd_epi16(_mm256_maddubs_epi16(x[1], w1), one)));
		}
		static uint64_t sum64(T v)
		{
			__m128i t = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
			return (uint64_t)_mm_cvtsi128_si64(_mm_add_epi64(t, _mm_unpackhi_epi64(t, t)));
		}
		void take(uint64_t &S, uint64_t &R, uint64_t &W)
		{
			S = sum64(s);
			R = sum64(r);
			// Eight 32-bit lanes, none past 2^31: as four 64-bit ones.
			W = sum64(_mm256_add_epi64(_mm256_and_si256(w, _mm256_set1_epi64x(0xffffffff)),
						   _mm256_srli_epi64(w, 32)));
			s = r = w = _mm256_setzero_si256();
		}
	};
};

} // namespace

extern const form form_avx2 = {"avx2", scan_with<vavx2>, check_with<vavx2>};
