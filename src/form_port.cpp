// The portable form: the kernel over a machine word (SWAR: eight bytes, or four on a 32-bit
// machine), for the processors that have no form of their own. A true byte of a mask is its
// top bit; the node test is made at each comma alone.
#include "kernel.h"

namespace {

template <class U> struct vword {
	static constexpr int N = sizeof(U);
	static constexpr bool sparse = true;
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
	struct acc {
		uint64_t s = 0, r = 0, w = 0;
		// The sums of a word in its 16-bit lanes, by multiplication: even bytes e and odd
		// bytes o, their sums, and their sums with falling weights (N / 2 .. 1); the weights
		// i + 1 of bytes i make (N + 1) e + (N + 2) o - 2 (the weighted sums).
		void add(const T (&x)[64 / N])
		{
			const T m = (T)0x00ff00ff00ff00ffull, one = (T)0x0001000100010001ull,
				down = (T)(N == 8 ? 0x0004000300020001ull : 0x00020001u);
			r += s;
			for (int k = 0; k < 64 / N; k++) {
				T e = x[k] & m, o = (x[k] >> 8) & m;
				uint64_t se = (T)(e * one) >> (8 * N - 16), so = (T)(o * one) >> (8 * N - 16);
				uint64_t p = ((T)(e * down) >> (8 * N - 16)) + ((T)(o * down) >> (8 * N - 16));
				s += se + so;
				w += (uint64_t)(N * k) * (se + so) + (N + 1) * se + (N + 2) * so - 2 * p;
			}
		}
		void take(uint64_t &S, uint64_t &R, uint64_t &W)
		{
			S = s;
			R = r;
			W = w;
			s = r = w = 0;
		}
	};
};

#if UINTPTR_MAX > 0xffffffffu
using vport = vword<uint64_t>;
#else
using vport = vword<uint32_t>;
#endif

} // namespace

extern const form form_port = {"portable", scan_with<vport>, check_with<vport>};
