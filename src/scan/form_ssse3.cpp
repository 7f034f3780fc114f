// The kernel over SSSE3's 16 bytes (pshufb, on every x86-64 processor since 2006 and on most
// 32-bit ones), built for SSSE3 (this unit only), and chosen only where the processor has it
// (form.cpp).
#include <tmmintrin.h>

#include "kernel.h"

namespace {

struct vssse3 {
	static constexpr int N = 16;
	static constexpr bool sparse = false, low4 = true;
	using T = __m128i;
	static T load(const unsigned char *p) { return _mm_loadu_si128((const __m128i *)p); }
	static T splat(uint8_t c) { return _mm_set1_epi8((char)c); }
	static T table(const uint8_t *t) { return load(t); }
	static T eq(T a, T b) { return _mm_cmpeq_epi8(a, b); }
	static T and_(T a, T b) { return _mm_and_si128(a, b); }
	static T or_(T a, T b) { return _mm_or_si128(a, b); }
	static T andnot(T a, T b) { return _mm_andnot_si128(b, a); }
	static T add(T a, T b) { return _mm_add_epi8(a, b); }
	static T sub(T a, T b) { return _mm_sub_epi8(a, b); }
	static T le(T a, uint8_t n) { return eq(_mm_min_epu8(a, splat(n)), a); }
	// The 16-bit shift brings bits of the next byte into bits 4 to 7 only.
	static T shr4(T a) { return _mm_srli_epi16(a, 4); }
	static T look(T t, T i) { return _mm_shuffle_epi8(t, i); }
	static uint64_t bits(const T (&x)[4])
	{
		return (uint64_t)(uint16_t)_mm_movemask_epi8(x[0]) |
		       (uint64_t)(uint16_t)_mm_movemask_epi8(x[1]) << 16 |
		       (uint64_t)(uint16_t)_mm_movemask_epi8(x[2]) << 32 |
		       (uint64_t)(uint16_t)_mm_movemask_epi8(x[3]) << 48;
	}
	static bool any(const T (&x)[4])
	{
		T o = _mm_or_si128(_mm_or_si128(x[0], x[1]), _mm_or_si128(x[2], x[3]));
		return _mm_movemask_epi8(_mm_cmpeq_epi8(o, _mm_setzero_si128())) != 0xffff;
	}
};

} // namespace

extern const form form_ssse3 = {"ssse3", F_SSSE3, scan_with<vfind<vssse3>>,
				   check_with<vfind<vssse3>>};
