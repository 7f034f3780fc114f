// The portable form: the kernel over sixteen bytes held as plain bytes, with a loop for each
// operation, for the processors that have no form of their own (and as the form every other
// one is tested against).
#include "kernel.h"

namespace {

struct vport {
	static constexpr int N = 16;
	struct T {
		uint8_t b[16];
	};
	template <class F> static T map(const T &a, const T &c, F f)
	{
		T r;
		for (int i = 0; i < 16; i++)
			r.b[i] = (uint8_t)f(a.b[i], c.b[i]);
		return r;
	}
	static T load(const unsigned char *p)
	{
		T r;
		memcpy(r.b, p, 16);
		return r;
	}
	static T splat(uint8_t c)
	{
		T r;
		memset(r.b, c, 16);
		return r;
	}
	static T table(const uint8_t *t) { return load(t); }
	static T eq(T a, T c) { return map(a, c, [](int x, int y) { return x == y ? 0xff : 0; }); }
	static T and_(T a, T c) { return map(a, c, [](int x, int y) { return x & y; }); }
	static T or_(T a, T c) { return map(a, c, [](int x, int y) { return x | y; }); }
	static T andnot(T a, T c) { return map(a, c, [](int x, int y) { return x & ~y; }); }
	static T add(T a, T c) { return map(a, c, [](int x, int y) { return x + y; }); }
	static T sub(T a, T c) { return map(a, c, [](int x, int y) { return x - y; }); }
	static T min(T a, T c) { return map(a, c, [](int x, int y) { return x < y ? x : y; }); }
	static T shr4(T a) { return map(a, a, [](int x, int) { return x >> 4; }); }
	static T look(T t, T i) { return map(i, i, [&t](int x, int) { return t.b[x & 15]; }); }
	static uint64_t bits(const T (&x)[4])
	{
		uint64_t m = 0;
		for (int k = 0; k < 4; k++)
			for (int i = 0; i < 16; i++)
				m |= (uint64_t)(x[k].b[i] & 1) << (k * 16 + i);
		return m;
	}
	static bool any(const T (&x)[4])
	{
		unsigned o = 0;
		for (int k = 0; k < 4; k++)
			for (int i = 0; i < 16; i++)
				o |= x[k].b[i];
		return o != 0;
	}
	struct acc {
		uint64_t s = 0, r = 0, w = 0;
		void add(const T (&x)[4])
		{
			r += s;
			for (int k = 0; k < 4; k++)
				for (int i = 0; i < 16; i++) {
					s += x[k].b[i];
					w += (uint64_t)(k * 16 + i + 1) * x[k].b[i];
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
