// The portable form: the kernel over a machine word of eight bytes (SWAR), for the processors
// that have no form of their own. A true byte of a mask is its top bit; the node test is made
// at each comma alone.
#include "kernel.h"

namespace {

struct vport {
	static constexpr int N = 8;
	static constexpr bool sparse = true;
	using T = uint64_t;
	static constexpr T L = 0x0101010101010101ull, H = 0x8080808080808080ull;
	// Byte i of the text is byte i of the word, from the lowest, whatever the byte order.
	static T load(const unsigned char *p)
	{
		T w;
		memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
		w = __builtin_bswap64(w);
#endif
		return w;
	}
	static T splat(uint8_t c) { return L * c; }
	static T table(const uint8_t *) { return 0; } // the slots are looked up one by one
	static T eq(T a, T b) // no carry crosses a byte: (x & 0x7f) + 0x7f is at most 0xfe
	{
		T x = a ^ b;
		return ~(((x & ~H) + ~H) | x) & H;
	}
	static T and_(T a, T b) { return a & b; }
	static T or_(T a, T b) { return a | b; }
	static T andnot(T a, T b) { return a & ~b; }
	static T sub(T a, T b) { return ((a | H) - (b & ~H)) ^ ((a ^ ~b) & H); }
	static T le(T a, uint8_t n) // n < 0x80: (a | 0x80) - (n + 1) borrows from no other byte
	{
		return ~((a | H) - L * (n + 1u)) & ~a & H;
	}
	static uint64_t bits(const T (&x)[8])
	{
		uint64_t m = 0;
		for (int k = 0; k < 8; k++)
			m |= (((x[k] >> 7) & L) * 0x0102040810204080ull) >> 56 << (8 * k);
		return m;
	}
	static bool any(const T (&x)[8])
	{
		T o = 0;
		for (int k = 0; k < 8; k++)
			o |= x[k];
		return o != 0;
	}
	struct acc {
		uint64_t s = 0, r = 0, w = 0;
		// The sums of a word in its 16-bit lanes, by multiplication: even bytes e and odd
		// bytes o, their sums, and the sums with weights 4, 3, 2, 1; the weights i + 1 of
		// bytes i make 9 e + 10 o - 2 (the weighted sums).
		void add(const T (&x)[8])
		{
			const uint64_t m = 0x00ff00ff00ff00ffull, one = 0x0001000100010001ull,
				       down = 0x0004000300020001ull;
			r += s;
			for (int k = 0; k < 8; k++) {
				uint64_t e = x[k] & m, o = (x[k] >> 8) & m;
				uint64_t se = (e * one) >> 48, so = (o * one) >> 48;
				uint64_t p = ((e * down) >> 48) + ((o * down) >> 48);
				s += se + so;
				w += (uint64_t)(8 * k) * (se + so) + 9 * se + 10 * so - 2 * p;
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

} // namespace

extern const form form_port = {"portable", scan_with<vport>, check_with<vport>};
