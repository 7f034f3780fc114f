// The patterns of the scan, and the tables its kernel looks them up in, made from them at
// compile time. A pattern the kernel cannot take fails the build here. (Everything here has
// internal linkage: the forms' units, each built for its own instruction set, include it.)
#ifndef ZK_PATTERNS_H
#define ZK_PATTERNS_H

#include <cstdint>

// The node flags: a line holding any of them is a node line. To add a flag, add it here: the
// build then places it in the kernel's table below, or fails where it does not fit.
constexpr char mask_n[][5] = {",V2",  ",V3",  ",V4",  ",HST", ",H14", ",H16", ",H28",
			      ",H33", ",VFC", ",ZYX", ",CM",  ",LO",  ",MO"};
constexpr int NMASK = sizeof mask_n / sizeof *mask_n;
constexpr char mask_d[] = "Down,";
constexpr char mask[] = ",CM";

static constexpr int zlen(const char *s)
{
	int n = 0;
	while (s[n])
		n++;
	return n;
}

static constexpr bool same(const char *a, const char *b)
{
	int i = 0;
	while (a[i] && a[i] == b[i])
		i++;
	return a[i] == b[i];
}

// Every node pattern is a comma and two or three bytes. The two bytes after a comma, b1 and b2,
// pick one slot of 16, slot(b1, b2), which holds the only pattern that can stand there: its b1
// and b2 (t1, t2), and its third byte t3 up to the bits m3, so that ",H14" and ",H16" share a
// slot, and a pattern of two bytes takes any third byte (m3 = t3 = 0xff). No third byte
// passes an empty slot (t3 = 0, m3 = 1). The bases are chosen so that no two patterns that
// differ in b1 or b2 fall in one slot.
//
// So a new flag fits where:
// - its b1 is one of the others' or has low four bits of its own (",XA" does not fit: X and H
//   share 8), as each b1 takes one base by those bits;
// - the patterns with its b1 and b2 are all of two bytes or all of three, and those of three
//   are the third bytes that some bits leave free (",H14" and ",H16": 4 and 6 differ in one);
// - the slots are not all taken (16, less those of the other pairs b1 b2).
// A flag that does not fit needs a test of its own in the kernel, beside the table: as "Down,"
// has, by its first and last bytes in the masks and then whole.
struct slots {
	uint8_t base[16], t1[16], t2[16], t3[16], m3[16];
	uint8_t hcm; // the slot of ",CM"
	bool ok;
};

static constexpr unsigned slot(const uint8_t *base, unsigned b1, unsigned b2)
{
	return (base[b1 & 15] + b2 + (b2 >> 4)) & 15;
}

// Do the patterns whose b1 has a base by now (its low four bits among the first k) fall in
// slots of their own?
static constexpr bool apart(const uint8_t *base, const uint8_t *first, int k)
{
	int at[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
	for (int i = 0; i < NMASK; i++) {
		const char *p = mask_n[i];
		bool placed = false;
		for (int j = 0; j < k; j++)
			placed |= first[j] == (uint8_t)p[1];
		if (!placed)
			continue;
		unsigned h = slot(base, (uint8_t)p[1], (uint8_t)p[2]);
		if (at[h] >= 0 && (mask_n[at[h]][1] != p[1] || mask_n[at[h]][2] != p[2]))
			return false;
		at[h] = i;
	}
	return true;
}

static constexpr bool place(uint8_t *base, const uint8_t *first, int nf, int k)
{
	if (k == nf)
		return true;
	for (int b = 0; b < 16; b++) {
		base[first[k] & 15] = (uint8_t)b;
		if (apart(base, first, k + 1) && place(base, first, nf, k + 1))
			return true;
	}
	return false;
}

static constexpr slots mkslots()
{
	slots t{};
	uint8_t first[NMASK] = {};
	int nf = 0;
	bool cm = false;
	for (auto &p : mask_n) {
		if (p[0] != ',' || zlen(p) < 3 || zlen(p) > 4)
			return t;
		cm |= same(p, mask);
		bool seen = false;
		for (int k = 0; k < nf; k++) {
			seen |= first[k] == (uint8_t)p[1];
			if (first[k] != (uint8_t)p[1] && (first[k] & 15) == ((uint8_t)p[1] & 15))
				return t; // two first bytes would need one base
		}
		if (!seen)
			first[nf++] = (uint8_t)p[1];
	}
	if (!cm || zlen(mask) != 3 || !place(t.base, first, nf, 0))
		return t;
	bool any[16] = {};
	uint8_t lo[16] = {}, hi[16] = {};
	int cnt[16] = {};
	for (auto &x : lo)
		x = 0xff;
	for (auto &p : mask_n) {
		unsigned h = slot(t.base, (uint8_t)p[1], (uint8_t)p[2]);
		t.t1[h] = (uint8_t)p[1];
		t.t2[h] = (uint8_t)p[2];
		if (!p[3]) {
			any[h] = true;
			continue;
		}
		lo[h] &= (uint8_t)p[3];
		hi[h] |= (uint8_t)p[3];
		cnt[h]++;
	}
	t.hcm = (uint8_t)slot(t.base, (uint8_t)mask[1], (uint8_t)mask[2]);
	if (!any[t.hcm])
		return t;
	for (int h = 0; h < 16; h++) {
		if (!t.t1[h]) {
			t.t3[h] = 0;
			t.m3[h] = 1;
			continue;
		}
		if (any[h]) {
			if (cnt[h])
				return t; // ",XY" and ",XYZ" in one slot
			t.t3[h] = t.m3[h] = 0xff;
			continue;
		}
		// The third bytes of a slot must be just those that the bits m3 leave free.
		t.m3[h] = hi[h] ^ lo[h];
		t.t3[h] = hi[h];
		int bits = 0;
		for (unsigned m = t.m3[h]; m; m &= m - 1)
			bits++;
		if (cnt[h] != 1 << bits)
			return t;
	}
	t.ok = true;
	return t;
}

static constexpr bool listed(uint8_t b1, uint8_t b2, int b3) // b3 < 0: a pattern of two bytes
{
	for (auto &p : mask_n)
		if ((uint8_t)p[1] == b1 && (uint8_t)p[2] == b2 && (b3 < 0 ? !p[3] : (uint8_t)p[3] == b3 && !p[4]))
			return true;
	return false;
}

// What the slots take is exactly the patterns: each is found in its slot, and no comma and two
// or three bytes that is not one of them passes.
static constexpr bool exact(const slots &t)
{
	if (!t.ok)
		return false;
	for (auto &p : mask_n) {
		unsigned h = slot(t.base, (uint8_t)p[1], (uint8_t)p[2]);
		if (t.t1[h] != (uint8_t)p[1] || t.t2[h] != (uint8_t)p[2] ||
		    (p[3] ? t.m3[h] == 0xff || ((uint8_t)p[3] | t.m3[h]) != t.t3[h] : t.m3[h] != 0xff))
			return false;
	}
	for (unsigned h = 0; h < 16; h++) {
		if (!t.t1[h])
			continue;
		if (slot(t.base, t.t1[h], t.t2[h]) != h)
			return false;
		if (t.m3[h] == 0xff) {
			if (!listed(t.t1[h], t.t2[h], -1))
				return false;
			continue;
		}
		for (int b3 = 0; b3 < 256; b3++)
			if (((uint8_t)b3 | t.m3[h]) == t.t3[h] && !listed(t.t1[h], t.t2[h], b3))
				return false;
	}
	return true;
}

constexpr slots sl = mkslots();
static_assert(sl.ok, "the node patterns do not fit the slots of the scan's kernel");
static_assert(exact(sl), "the scan's slots do not take exactly the node patterns");

// "Down," is found by its first and last bytes, then compared whole: it must be longer than
// one byte, and short enough that its last byte lies within the bytes a step may read.
constexpr int DL = zlen(mask_d) - 1;
static_assert(DL >= 1 && DL <= 8, "the down pattern does not fit the scan's kernel");

#endif
