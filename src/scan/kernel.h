// The scan and the check, the part every form shares: the answers per line from bit masks of
// each 64 bytes, with no step per line. A form gives a finder F, which makes the masks: for
// most forms the finder below (vfind), written once over a vector type V, and for AVX-512
// one of its own. Everything here has internal linkage, and every function is a member of a
// template over the form's own type, so that no function built for one instruction set can
// stand in for another's.
//
// F gives, for the 64 bytes at s (and the few after them):
// - find(s, m): the masks below;
// - stray(s): a bit for each CR not before a LF; downs(s): for each byte that may begin
//   "Down," (its first and last bytes), both asked only where find says they may be there;
// - bad(p): whether any of the 64 bytes is one no text may hold.
//
// V gives a type T of N bytes (N divides 64), and on it:
// - load, splat, and_, or_, andnot (a & ~b), sub;
// - eq: the top bit (or all bits) of each byte set where a and b are equal;
// - le(a, n): likewise where a <= n, unsigned, for n below 0x80;
// - bits: a bit for each byte of 64 / N T's of such results; any: any byte set in them;
// - sparse: true for a machine word, whose node test is made at each comma alone, in plain
//   code on the same slots;
// - where not sparse, for the node test of every byte at once: add; shr4 (the low four bits
//   of each byte are its high four); look(t, i) (byte i of the 16-byte table t, for i in
//   0..15, in each 16 bytes); low4: whether look takes any i, as byte i & 15, or 0 where i
//   has its top bit set (no pattern has such a byte after its comma); table (16 bytes in each
//   16).
#ifndef ZK_KERNEL_H
#define ZK_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __x86_64__
#include <x86intrin.h> // _tzcnt_u64, _lzcnt_u64
#endif

#include "form.h"
#include "patterns.h"

// The scan's step, written once and called in two places: inlined in each, but where the
// build asks for a small program (ZK_SMALL: DOS), where it is once in it.
#ifdef ZK_SMALL
#define ZK_STEP __attribute__((noinline))
#else
#define ZK_STEP __attribute__((always_inline))
#endif

namespace {

// What a finder gives for 64 bytes: a bit per byte where a LF stands, where a node pattern
// begins, where ",CM" begins; and odd, where a CR not before a LF or a "Down," may stand.
struct masks {
	uint64_t lf, node, cm;
	bool odd;
};

template <class V> struct vfind {
	using T = typename V::T;
	static constexpr int K = 64 / V::N;

	// The slots as tables in each 16 bytes (unused in a sparse form), and the bytes looked for.
	T tb, t1, t2, t3, m3, c15, comma, lf, cr, d0, dl, hcm;

	vfind()
		: tb(V::table(sl.base)), t1(V::table(sl.t1)), t2(V::table(sl.t2)),
		  t3(V::table(sl.t3)), m3(V::table(sl.m3)), c15(V::splat(15)), comma(V::splat(',')),
		  lf(V::splat('\n')), cr(V::splat('\r')), d0(V::splat((uint8_t)mask_d[0])),
		  dl(V::splat((uint8_t)mask_d[DL])), hcm(V::splat(sl.hcm))
	{
	}

	void find(const unsigned char *s, masks &m) const
	{
		T L[K], N[K], M[K], R[K];
		for (int k = 0; k < K; k++) {
			const unsigned char *q = s + k * V::N;
			T v0 = V::load(q), v1 = V::load(q + 1);
			if constexpr (V::sparse) {
				N[k] = V::eq(v0, comma);
			} else {
				T v2 = V::load(q + 2), v3 = V::load(q + 3);
				// The slot of the two bytes after each byte, as slot() has it; a byte with
				// its top bit set, which begins no pattern, may give another.
				T b1 = V::low4 ? v1 : V::and_(v1, c15);
				T h = V::and_(V::add(V::look(tb, b1), V::add(v2, V::shr4(v2))), c15);
				T nd = V::and_(V::and_(V::eq(v0, comma), V::eq(v1, V::look(t1, h))),
					       V::and_(V::eq(v2, V::look(t2, h)),
						       V::eq(V::or_(v3, V::look(m3, h)), V::look(t3, h))));
				N[k] = nd;
				M[k] = V::and_(nd, V::eq(h, hcm));
			}
			L[k] = V::eq(v0, lf);
			R[k] = V::or_(V::andnot(V::eq(v0, cr), V::eq(v1, lf)),
				      V::and_(V::eq(v0, d0), V::eq(V::load(q + DL), dl)));
		}
		m.lf = V::bits(L);
		if constexpr (V::sparse) {
			m.node = m.cm = 0;
			for (uint64_t c = V::bits(N); c; c &= c - 1) {
				const unsigned char *q = s + __builtin_ctzll(c);
				unsigned h = slot(sl.base, q[1], q[2]);
				if (sl.t1[h] == q[1] && sl.t2[h] == q[2] && (q[3] | sl.m3[h]) == sl.t3[h]) {
					m.node |= c & (0 - c);
					m.cm |= h == sl.hcm ? c & (0 - c) : 0;
				}
			}
		} else {
			m.node = V::bits(N);
			m.cm = V::bits(M);
		}
		m.odd = V::any(R);
	}

	uint64_t stray(const unsigned char *s) const
	{
		T R[K];
		for (int k = 0; k < K; k++) {
			const unsigned char *q = s + k * V::N;
			R[k] = V::andnot(V::eq(V::load(q), cr), V::eq(V::load(q + 1), lf));
		}
		return V::bits(R);
	}

	uint64_t downs(const unsigned char *s) const
	{
		T R[K];
		for (int k = 0; k < K; k++) {
			const unsigned char *q = s + k * V::N;
			R[k] = V::and_(V::eq(V::load(q), d0), V::eq(V::load(q + DL), dl));
		}
		return V::bits(R);
	}

	// A byte below 0x20 and not within 9..13 (0x1A, the end of a text, among them).
	bool bad(const unsigned char *p) const
	{
		T b[K];
		for (int k = 0; k < K; k++) {
			T x = V::load(p + k * V::N);
			b[k] = V::andnot(V::le(x, 31), V::le(V::sub(x, V::splat(9)), 4));
		}
		return V::any(b);
	}
};

template <class F> struct kernel {
	F f;

	static int pop(uint64_t x)
	{
#if defined(__POPCNT__) || defined(__aarch64__)
		return __builtin_popcountll(x);
#else
		// Without the instruction, the compiler would call the runtime's helper.
		x -= (x >> 1) & 0x5555555555555555ull;
		x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
		x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
		return (int)((x * 0x0101010101010101ull) >> 56);
#endif
	}

	// The place of the lowest bit set, and one past the highest; for 0, any value.
	static size_t low(uint64_t x)
	{
#ifdef __BMI__
		return (size_t)_tzcnt_u64(x);
#else
		return (size_t)__builtin_ctzll(x | 1ull << 63);
#endif
	}

	static size_t high(uint64_t x)
	{
#ifdef __LZCNT__
		return (size_t)(64 - _lzcnt_u64(x));
#else
		return (size_t)(64 - __builtin_clzll(x | 1));
#endif
	}

	// ~lf + hits + the carry, the sum the scan is made of, as hits - lf - b, where b is the
	// carry inverted (the borrow), in b's low bit, in and out: on x86-64 three instructions
	// on registers, which neither GCC's own add with carry nor the plain sum keeps to, and
	// lf is left as it is.
	static uint64_t sum(uint64_t lf, uint64_t hits, uint64_t &b)
	{
#ifdef __x86_64__
		__asm__("bt $0, %[b]\n\tsbb %[lf], %[h]\n\tsbb %[b], %[b]"
			: [h] "+r"(hits), [b] "+r"(b)
			: [lf] "r"(lf)
			: "cc");
		return hits;
#else
		uint64_t t = hits - lf, u = t - (b & 1);
		b = (hits < lf) | (t < (b & 1));
		return u;
#endif
	}

	// x ? a : b, without a branch: where x is as likely as not, a branch costs more than
	// both sides. (GCC writes a branch here, whatever it is told.)
	template <class U> static U pick(uint64_t x, U a, U b)
	{
#if defined(__x86_64__)
		__asm__("test %[x], %[x]\n\tcmovnz %[a], %[b]"
			: [b] "+r"(b)
			: [x] "r"(x), [a] "r"(a)
			: "cc");
		return b;
#else
		return x ? a : b;
#endif
	}

	static bool isdown(const unsigned char *q)
	{
		bool d = true;
		for (int k = 1; k < DL; k++) // its first and last bytes are known to be there
			d &= q[k] == (unsigned char)mask_d[k];
		return d;
	}

	// How the bits become answers per line: in ~lf, the bytes of a line before its LF are a
	// run of ones, ended by the zero of the LF. Adding a pattern's mask sends a carry from each
	// hit up through the rest of its line into the LF's bit, so in (~lf + hits) & lf just the
	// LFs of lines with a hit are set; a line that goes on into the next 64 bytes takes its
	// carry along, and one that the run ends without a LF leaves it in the carry out.
	size_t scan(const char *p, size_t n, scanres &r) const
	{
		const unsigned char *s = (const unsigned char *)p;
		// Kept here, not in r, so that they stay in registers.
		int64_t nod = 0, down = 0;
		size_t(*cm)[2] = r.cm + r.ncm;
		uint64_t cn = 1, cc = 1; // the carries, inverted (see sum): none yet
		size_t start = 0; // where the line open at the 64 bytes at i began
		size_t i = 0, lim = n >= 64 + DL ? n - 64 - DL + 1 : 0;
		bool dopen = false; // a down line goes on past the 64 bytes before i
		// The 64 bytes at i, read at b: their counts and CM lines. A stray CR ends the scan
		// with them (n and lim set to 0).
		auto block = [&](const unsigned char *b) ZK_STEP {
			masks m;
			f.find(b, m);
			uint64_t lf = m.lf;
			// Stray CRs and down lines are rare: only the lines before the first stray CR
			// count.
			if (__builtin_expect(m.odd | dopen, 0)) {
				if (uint64_t c = f.stray(b)) {
					lf &= (c & (0 - c)) - 1;
					n = lim = 0;
				}
				uint64_t dm = 0, cd = !dopen;
				for (uint64_t d = f.downs(b); d; d &= d - 1)
					if (isdown(b + low(d)))
						dm |= d & (0 - d);
				down += pop(sum(lf, dm, cd) & lf);
				dopen = !(cd & 1);
			}
			nod += pop(sum(lf, m.node, cn) & lf);
			uint64_t e = sum(lf, m.cm, cc) & lf;
			// The first CM line is written whether there is one or not, and kept if there is,
			// which costs less than the branch; more than one in 64 bytes is rare. (The write
			// goes at most to the place of the line it counts: r.cm has room.)
			uint64_t before = lf & ((e & (0 - e)) - 1);
			(*cm)[0] = pick(before, i + high(before), start);
			(*cm)[1] = i + low(e);
			cm = pick(e, cm + 1, cm);
			for (e &= e - 1; __builtin_expect(e != 0, 0); e &= e - 1) {
				before = lf & ((e & (0 - e)) - 1);
				(*cm)[0] = i + high(before); // a LF before it in these 64 bytes
				(*cm)[1] = i + low(e);
				cm++;
			}
			start = pick(lf, i + high(lf), start);
		};
		// In the run itself while no pattern can run past its end; then in a copy of the rest
		// with zeros after it, where none can, and no byte past the end is a LF, a CR or a hit.
		for (; i < lim; i += 64)
			block(s + i);
		if (i < n) {
			unsigned char z[128 + KSLACK] = {};
			memcpy(z, s + i, n - i);
			for (size_t k = i; i < n; i += 64)
				block(z + (i - k));
		}
		if (start < n) { // a last line without its LF
			nod += (int64_t)(~cn & 1);
			down += dopen;
			if (~cc & 1) {
				(*cm)[0] = start;
				(*cm)[1] = n;
				cm++;
			}
			start = n;
		}
		r.nod += nod;
		r.down += down;
		r.ncm = (size_t)(cm - r.cm);
		return start;
	}

	// The whole 64-byte blocks of p[0..m) before the first that holds a refused byte.
	size_t check(const unsigned char *p, size_t m) const
	{
		size_t i = 0;
		while (i + 64 <= m && !f.bad(p + i))
			i += 64;
		return i;
	}
};

// The forms' entries, for a unit that gives its finder. The kernel's constants are made at
// each call, which costs a few operations for a run of many kilobytes.
template <class F> size_t scan_with(const char *p, size_t n, scanres &r)
{
	return kernel<F>().scan(p, n, r);
}

template <class F> size_t check_with(const unsigned char *p, size_t m)
{
	return kernel<F>().check(p, m);
}

} // namespace

#endif
