// The scan and the check, written once over a vector type V and built for each instruction set
// in a unit of its own (form_*.cpp), which gives V. What they buy: every byte of a block is
// looked at in a few vector operations for each 64 bytes, where a byte loop spends some on each
// byte, and the answers per line come from bit arithmetic on the blocks' masks, with no step
// per line. Everything here has internal linkage, so that no function built for one
// instruction set can stand in for another's.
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
//   0..15, in each 16 bytes); table (16 bytes in each 16 of T).
#ifndef ZK_KERNEL_H
#define ZK_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __x86_64__
#include <x86intrin.h> // _addcarry_u64: the plain add with carry, on every x86-64
#endif

#include "form.h"
#include "patterns.h"

namespace {

template <class V> struct kernel {
	using T = typename V::T;
	static constexpr int K = 64 / V::N;

	// (Members, so that each form's are its own by name as well as by unit.)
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

	static unsigned ctz(uint64_t x)
	{
		return (unsigned)__builtin_ctzll(x);
	}

	static unsigned top(uint64_t x) // the place of the highest bit set
	{
		return 63 - (unsigned)__builtin_clzll(x);
	}

	// a + b + c, and the carry out of it in c.
	static uint64_t adc(uint64_t a, uint64_t b, uint64_t &c)
	{
#ifdef __x86_64__
		unsigned long long u;
		c = _addcarry_u64((unsigned char)c, a, b, &u);
		return u;
#else
		uint64_t t = a + b, u = t + c;
		c = (t < a) | (u < t);
		return u;
#endif
	}

	// For each 64 bytes at s, a bit per byte: where a LF stands, a CR not before a LF, a node
	// pattern, ",CM", and the bytes that may begin "Down," (its first and last bytes).
	struct masks {
		uint64_t lf, cr, node, cm, dn;
	};

	// The slots as tables in each 16 bytes (unused in a sparse form), and the bytes looked for.
	T tb, t1, t2, t3, m3, c15, comma, lf, cr, d0, dl, hcm;

	kernel()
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
			T v0 = V::load(q);
			if constexpr (V::sparse) {
				N[k] = V::eq(v0, comma);
			} else {
				T v1 = V::load(q + 1), v2 = V::load(q + 2), v3 = V::load(q + 3);
				// The slot of the two bytes after each byte, as slot() has it.
				T h = V::and_(V::add(V::look(tb, V::and_(v1, c15)), V::add(v2, V::shr4(v2))),
					      c15);
				T nd = V::and_(V::and_(V::eq(v0, comma), V::eq(v1, V::look(t1, h))),
					       V::and_(V::eq(v2, V::look(t2, h)),
						       V::eq(V::or_(v3, V::look(m3, h)), V::look(t3, h))));
				N[k] = nd;
				M[k] = V::and_(nd, V::eq(h, hcm));
			}
			L[k] = V::eq(v0, lf);
			R[k] = V::or_(stray(q), down(q));
		}
		m.lf = V::bits(L);
		if constexpr (V::sparse) {
			m.node = m.cm = 0;
			for (uint64_t c = V::bits(N); c; c &= c - 1) {
				const unsigned char *q = s + ctz(c);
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
		m.cr = m.dn = 0;
		// Stray CRs and down lines are rare: their masks are made again only where they are.
		if (V::any(R)) {
			for (int k = 0; k < K; k++)
				R[k] = stray(s + k * V::N);
			m.cr = V::bits(R);
			for (int k = 0; k < K; k++)
				R[k] = down(s + k * V::N);
			m.dn = V::bits(R);
		}
	}

	T stray(const unsigned char *q) const // a CR not before a LF
	{
		return V::andnot(V::eq(V::load(q), cr), V::eq(V::load(q + 1), lf));
	}

	T down(const unsigned char *q) const // the first and the last byte of "Down,"
	{
		return V::and_(V::eq(V::load(q), d0), V::eq(V::load(q + DL), dl));
	}

	static bool isdown(const unsigned char *q)
	{
		bool d = true;
		for (int k = 1; k < DL; k++) // its first and last bytes are known to be there
			d &= q[k] == (unsigned char)mask_d[k];
		return d;
	}

	// A last line without its LF: the hits near its end whose pattern would run past it.
	static void cut(const unsigned char *s, size_t i, size_t n, masks &m, uint64_t &dm)
	{
		for (size_t j = n - i > DL + 1 ? n - i - DL - 1 : 0; j < 64 && i + j < n; j++) {
			const unsigned char *q = s + i + j;
			unsigned h = slot(sl.base, q[1], q[2]);
			if (i + j + (sl.m3[h] == 0xff ? 3 : 4) > n) {
				m.node &= ~(1ull << j);
				m.cm &= ~(1ull << j);
			}
			if (i + j + DL + 1 > n)
				dm &= ~(1ull << j);
		}
	}

	// How the bits become answers per line: in ~lf, the bytes of a line before its LF are a
	// run of ones, ended by the zero of the LF. Adding a pattern's mask sends a carry from each
	// hit up through the rest of its line into the LF's bit, so in (~lf + hits) & lf just the
	// LFs of lines with a hit are set; a line that goes on into the next 64 bytes takes its
	// carry along, and one that the run ends without a LF leaves it in the carry out.
	size_t scan(const char *p, size_t n, scanres &r) const
	{
		const unsigned char *s = (const unsigned char *)p;
		// Kept here, not in r, so that they can stay in registers.
		int64_t nod = 0, down = 0, lines = 0;
		size_t(*cm)[2] = r.cm + r.ncm;
		uint64_t cn = 0, cd = 0, cc = 0;
		size_t start = 0; // where the line open at the 64 bytes' start began
		bool stray = false, open = n && s[n - 1] != '\n';
		for (size_t i = 0; i < n; i += 64) {
			masks m;
			find(s + i, m);
			uint64_t in = n - i < 64 ? (1ull << (n - i)) - 1 : ~0ull;
			uint64_t lfm = m.lf & in, dm = 0;
			for (uint64_t c = m.dn & in; c; c &= c - 1)
				if (isdown(s + i + ctz(c)))
					dm |= c & (0 - c);
			if (open && n - i < 64 + DL + 1)
				cut(s, i, n, m, dm);
			if (m.cr & in) { // only the lines that end before it
				lfm &= ((m.cr & in) & (0 - (m.cr & in))) - 1;
				stray = true;
			}
			uint64_t nl = ~lfm;
			nod += pop(adc(nl, m.node & in, cn) & lfm);
			down += pop(adc(nl, dm, cd) & lfm);
			lines += pop(lfm);
			for (uint64_t e = adc(nl, m.cm & in, cc) & lfm; e; e &= e - 1) {
				unsigned j = ctz(e);
				uint64_t before = lfm & ((1ull << j) - 1);
				(*cm)[0] = before ? i + top(before) + 1 : start;
				(*cm)[1] = i + j;
				cm++;
			}
			if (lfm)
				start = i + top(lfm) + 1;
			if (stray)
				break;
		}
		if (!stray && start < n) { // a last line without its LF
			nod += (int64_t)cn;
			down += (int64_t)cd;
			if (cc) {
				(*cm)[0] = start;
				(*cm)[1] = n;
				cm++;
			}
			start = n;
		}
		r.nod += nod;
		r.down += down;
		r.lines += lines;
		r.ncm = (size_t)(cm - r.cm);
		return start;
	}

	// The whole 64-byte blocks of p[0..m) before the first that holds a refused byte: one
	// below 0x20 and not within 9..13 (0x1A, the end of a text, among them).
	size_t check(const unsigned char *p, size_t m) const
	{
		const T c9 = V::splat(9);
		size_t i = 0;
		for (; i + 64 <= m; i += 64) {
			T bad[K];
			for (int j = 0; j < K; j++) {
				T x = V::load(p + i + j * V::N);
				bad[j] = V::andnot(V::le(x, 31), V::le(V::sub(x, c9), 4));
			}
			if (V::any(bad))
				break;
		}
		return i;
	}
};

// The forms' entries, for a unit that gives V. The kernel's constants are made at each call,
// which costs a few operations for a run of many kilobytes.
template <class V> size_t scan_with(const char *p, size_t n, scanres &r)
{
	return kernel<V>().scan(p, n, r);
}

template <class V> size_t check_with(const unsigned char *p, size_t m)
{
	return kernel<V>().check(p, m);
}

} // namespace

#endif
