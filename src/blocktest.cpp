#include "blocktest.h"

#include <cstring>

#include "blockrun.h"
#include "linetest.h"

uint8_t bt_base[16], bt_t1[16], bt_t2[16], bt_t3[16], bt_m3[16], bt_hcm;
static bool have;

// The reference: every pattern compared at every byte.
struct masks_plain {
	void operator()(const unsigned char *s, bmask &m) const
	{
		m = bmask{};
		for (int i = 0; i < 64; i++) {
			const char *q = (const char *)s + i;
			uint64_t b = 1ull << i;
			if (*q == '\n')
				m.lf |= b;
			if (q[0] == '\r' && q[1] != '\n')
				m.cr |= b;
			for (auto &p : mask_n)
				if (!memcmp(q, p, strlen(p)))
					m.node |= b;
			if (!memcmp(q, mask_d, strlen(mask_d)))
				m.down |= b;
			if (!memcmp(q, mask, strlen(mask)))
				m.cm |= b;
		}
	}
};

// Do the patterns whose first bytes are among first[0..k) fall in slots of their own?
static bool apart(const unsigned char *first, int k)
{
	int at[16];
	for (int &h : at)
		h = -1;
	for (int i = 0; i < 13; i++) {
		const char *p = mask_n[i];
		if (!memchr(first, p[1], (size_t)k))
			continue;
		unsigned h = bt_slot((unsigned char)p[1], (unsigned char)p[2]);
		if (at[h] >= 0 && (mask_n[at[h]][1] != p[1] || mask_n[at[h]][2] != p[2]))
			return false;
		at[h] = i;
	}
	return true;
}

// Chooses the bases of the first bytes from k on; false where no choice keeps them apart.
static bool place(const unsigned char *first, int nf, int k)
{
	if (k == nf)
		return true;
	for (int b = 0; b < 16; b++) {
		bt_base[first[k] & 15] = (uint8_t)b;
		if (apart(first, k + 1) && place(first, nf, k + 1))
			return true;
	}
	return false;
}

// The slot tables from the patterns; false where the patterns do not fit them.
static bool tables()
{
	unsigned char first[13];
	int nf = 0;
	bool cm = false;
	for (auto &p : mask_n) {
		if (p[0] != ',' || strlen(p) < 3 || strlen(p) > 4)
			return false;
		cm |= !strcmp(p, mask);
		unsigned char c = (unsigned char)p[1];
		bool seen = false;
		for (int k = 0; k < nf; k++) {
			seen |= first[k] == c;
			if (first[k] != c && (first[k] & 15) == (c & 15))
				return false; // two first bytes would need one base
		}
		if (!seen)
			first[nf++] = c;
	}
	if (!cm || strlen(mask) != 3 || !place(first, nf, 0))
		return false;
	bool any[16] = {};
	unsigned char lo[16], hi[16] = {};
	int cnt[16] = {};
	memset(lo, 0xff, sizeof lo);
	for (auto &p : mask_n) {
		unsigned h = bt_slot((unsigned char)p[1], (unsigned char)p[2]);
		bt_t1[h] = (uint8_t)p[1];
		bt_t2[h] = (uint8_t)p[2];
		if (!p[3]) {
			any[h] = true;
			continue;
		}
		lo[h] &= (unsigned char)p[3];
		hi[h] |= (unsigned char)p[3];
		cnt[h]++;
	}
	bt_hcm = (uint8_t)bt_slot((unsigned char)mask[1], (unsigned char)mask[2]);
	if (!any[bt_hcm])
		return false;
	for (int h = 0; h < 16; h++) {
		// No third byte passes an empty slot: b3 | 1 is never 0.
		if (!bt_t1[h]) {
			bt_t3[h] = 0;
			bt_m3[h] = 1;
			continue;
		}
		if (any[h]) {
			bt_t3[h] = bt_m3[h] = 0xff;
			continue;
		}
		// The third bytes of a slot must be just those that the bits m3 leave free.
		bt_m3[h] = hi[h] ^ lo[h];
		bt_t3[h] = hi[h];
		if (cnt[h] != 1 << bt_pop(bt_m3[h]))
			return false;
	}
	return true;
}

bool bt_init()
{
	if (!tables())
		return false;
#ifdef ZK_AVX2
	have = __builtin_cpu_supports("avx2");
#endif
	return have;
}

size_t bt_run(const char *p, size_t n, btres &r)
{
#ifdef ZK_AVX2
	if (have)
		return bt_avx2(p, n, r);
#endif
	return bt_plain(p, n, r);
}

size_t bt_plain(const char *p, size_t n, btres &r)
{
	return bt_lines<masks_plain>(p, n, r);
}
