// The portable form: the kernel over a machine word (SWAR: eight bytes, or four on a 32-bit
// machine), for the processors that have no form of their own. A true byte of a mask is its
// top bit; the node test is made at each comma alone.
#include "kernel.h"

namespace {

template <class U> struct vword {
	static constexpr int N = sizeof(U);
	static constexpr bool sparse = true, low4 = false;
	using T = U;
	static constexpr T L = (T)0x0101010101010101ull, H = (T)0x8080808080808080ull;
	// Byte i of the text is byte i of the word, from the lowest, whatever the byte order.
	static T load(const unsigned char *p)
	{
		T w;
		memcpy(&w, p, N);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
		w = N == 8 ? (T)__builtin_bswap64(w) : (T)__builtin_bswap32((uint32_t)w);
#endif
		return w;
	}
	static T splat(uint8_t c) { return (T)(L * c); }
	static T table(const uint8_t *) { return 0; } // the slots are looked up one by one
	static T eq(T a, T b) // no carry crosses a byte: (x & 0x7f) + 0x7f is at most 0xfe
	{
		T x = a ^ b;
		return (T)(~(((x & (T)~H) + (T)~H) | x) & H);
	}
	static T and_(T a, T b) { return a & b; }
	static T or_(T a, T b) { return a | b; }
	static T andnot(T a, T b) { return a & (T)~b; }
	static T sub(T a, T b) { return (T)(((a | H) - (b & (T)~H)) ^ ((a ^ (T)~b) & H)); }
	static T le(T a, uint8_t n) // n < 0x80: (a | 0x80) - (n + 1) borrows from no other byte
	{
		return (T)(~((a | H) - L * (n + 1u)) & (T)~a & H);
	}
	// The top bits of the bytes gathered by a multiplication into the top N bits of the word.
	static uint64_t bits(const T (&x)[64 / N])
	{
		const T g = (T)(N == 8 ? 0x0102040810204080ull : 0x10204080u);
		uint64_t m = 0;
		for (int k = 0; k < 64 / N; k++)
			m |= (uint64_t)((T)(((x[k] >> 7) & L) * g) >> (7 * N)) << (N * k);
		return m;
	}
	static bool any(const T (&x)[64 / N])
	{
		T o = 0;
		for (int k = 0; k < 64 / N; k++)
			o |= x[k];
		return o != 0;
	}
};

#if UINTPTR_MAX > 0xffffffffu
using vport = vword<uint64_t>;
#else
using vport = vword<uint32_t>;
#endif

} // namespace

extern const form form_port = {"portable", 0, scan_with<vfind<vport>>,
				  check_with<vfind<vport>>};
