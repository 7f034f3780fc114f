// The kernel over NEON's 16 bytes, on aarch64 and on 32-bit ARM built for NEON (this unit
// only), where it is chosen only if the processor has it (form.cpp).
#include <arm_neon.h>

#include "kernel.h"

namespace {

struct vneon {
	static constexpr int N = 16;
	static constexpr bool sparse = false, low4 = false;
	using T = uint8x16_t;
	static T load(const unsigned char *p) { return vld1q_u8(p); }
	static T splat(uint8_t c) { return vdupq_n_u8(c); }
	static T table(const uint8_t *t) { return vld1q_u8(t); }
	static T eq(T a, T b) { return vceqq_u8(a, b); }
	static T and_(T a, T b) { return vandq_u8(a, b); }
	static T or_(T a, T b) { return vorrq_u8(a, b); }
	static T andnot(T a, T b) { return vbicq_u8(a, b); }
	static T add(T a, T b) { return vaddq_u8(a, b); }
	static T sub(T a, T b) { return vsubq_u8(a, b); }
	static T le(T a, uint8_t n) { return vcleq_u8(a, vdupq_n_u8(n)); }
	static T shr4(T a) { return vshrq_n_u8(a, 4); }
	static T look(T t, T i)
	{
#ifdef __aarch64__
		return vqtbl1q_u8(t, i);
#else
		uint8x8x2_t h = {{vget_low_u8(t), vget_high_u8(t)}};
		return vcombine_u8(vtbl2_u8(h, vget_low_u8(i)), vtbl2_u8(h, vget_high_u8(i)));
#endif
	}
	// No movemask here: each byte keeps one bit of its place in eight, and three rounds of
	// pairwise adds gather a byte of the mask from each eight.
	static uint64_t bits(const T (&x)[4])
	{
		static const uint8_t b[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
		const T w = vld1q_u8(b);
		uint8x8_t m[4];
		for (int k = 0; k < 4; k++) {
			T a = vandq_u8(x[k], w);
			m[k] = vpadd_u8(vget_low_u8(a), vget_high_u8(a));
		}
		uint8x8_t o = vpadd_u8(vpadd_u8(m[0], m[1]), vpadd_u8(m[2], m[3]));
		return vget_lane_u64(vreinterpret_u64_u8(o), 0);
	}
	static bool any(const T (&x)[4])
	{
		uint64x2_t o = vreinterpretq_u64_u8(vorrq_u8(vorrq_u8(x[0], x[1]), vorrq_u8(x[2], x[3])));
		return (vgetq_lane_u64(o, 0) | vgetq_lane_u64(o, 1)) != 0;
	}
};

} // namespace

extern const form form_neon = {"neon", F_NEON, scan_with<vfind<vneon>>,
				  check_with<vfind<vneon>>};
