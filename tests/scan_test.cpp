// Every form of the scan and of the check that this machine runs, against the plain model;
// the slot tables against the patterns; the choice of form against the processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model.h"
#include "patterns.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

void check_run(const std::string &run)
{
	for (const form *f : runnable())
		for (auto after : {",CMDown,HST\r\r,V2,ZYX", "M,CM", "own,", "n,", "ST,", "4,", ",\r"})
			EXPECT_EQ(form_differs(*f, run, after), "") << "on " << run << after;
}

} // namespace

TEST(Scan, Runs)
{
	std::string l60 = std::string(56, 'x') + ",CM\n", l200 = std::string(197, 'y') + "\n";
	for (std::string run : std::vector<std::string>{
		     "\n",
		     std::string(",\0\0\0\n", 5), // bytes that no slot holds
		     ",\x80\x80\x80\n,\xff\xff\xff\n,\xc3\x8d\x8d\n",
		     ",CM\n",
		     ",CM\r\n",
		     "\r\n\r\n,V34\r\n",
		     "a,CM\nb\nc,cm\nDown,1\n",
		     ",CM,XA\r\nDown,2,x\r\n;S,CM\r\n,H14\n,H16\n,H15\n,H18\n,HST\n,HSX\n,HS\n",
		     ",C\rM\n,CM\n",     // the stray CR stops the run at its line
		     ",CM\nx\ry\n,CM\n", // after one line
		     "x\r\r\n,CM\n",     // a CR before a CR LF is stray too
		     l60 + l60 + l60,    // lines across the 64-byte steps
		     l200 + l60 + l200 + "Down,\n",
		     // A last line without its LF ends the run, and counts but for its LF.
		     ",CM",
		     "a\n,V2",
		     "a\nDown,",
		     l60 + std::string(70, 'z') + ",CM",
		     std::string(64, 'q') + ",C",
		     std::string(63, 'q') + ",CM",
		     "a\nb,CM\r", // a CR that no LF follows
		     // Patterns cut by the end of a last line without its LF, which what follows
		     // would complete.
		     "a\n,C",
		     "a\nDown",
		     "a\nDow",
		     ",H1",
		     ",HS",
		     std::string(62, 'q') + ",C",
		     std::string(61, 'q') + "Down",
	     })
		check_run(run);
}

TEST(Scan, EveryPatternAtEveryOffsetAndAcrossTheSteps)
{
	std::vector<std::string> pats = plain_nodes();
	pats.push_back("Down,");
	for (auto &p : pats)
		for (size_t off = 0; off < 140; off++) {
			std::string pad(off, off % 3 ? 'x' : ',');
			check_run(pad + p + "\n" + pad + p.substr(0, p.size() - 1) + "\n" + p.substr(1) +
				  "\n");
			check_run(std::string(off, 'D') + p + "\r\n" + std::string(130 - off % 64, 'n') +
				  "\n");
			check_run(pad + p);
		}
}

TEST(Scan, LongRunOfMixedLines)
{
	std::string run;
	for (int i = 0; i < 3000; i++) {
		run += std::string(i % 97, (char)('a' + i % 26));
		static const char *const f[] = {",CM", ",V34", "Down,", ",XA", ",H16", ",cm", ",MO"};
		run += f[i % 7];
		run += i % 5 ? "\r\n" : "\n";
	}
	check_run(run);
}

TEST(Scan, TheSlotsHoldExactlyThePatterns)
{
	// Every comma and three bytes: what the slots say against the patterns themselves.
	for (unsigned b1 = 0; b1 < 256; b1++)
		for (unsigned b2 = 0; b2 < 256; b2++) {
			unsigned h = slot(sl.base, b1, b2);
			bool two = false;
			for (auto &p : mask_n)
				two |= zlen(p) == 3 && (uint8_t)p[1] == b1 && (uint8_t)p[2] == b2;
			for (unsigned b3 = 0; b3 < 256; b3++) {
				bool want = two;
				for (auto &p : mask_n)
					want |= zlen(p) == 4 && (uint8_t)p[1] == b1 && (uint8_t)p[2] == b2 &&
						(uint8_t)p[3] == b3;
				bool got = sl.t1[h] == b1 && sl.t2[h] == b2 && (b3 | sl.m3[h]) == sl.t3[h];
				ASSERT_EQ(got, want) << b1 << " " << b2 << " " << b3;
				if (got) {
					ASSERT_EQ(h == sl.hcm, b1 == (uint8_t)mask[1] && b2 == (uint8_t)mask[2]);
				}
			}
		}
}

TEST(Check, EveryByteAtEveryPlace)
{
	// 256 bytes of text with one byte of each value at each place: the check takes the whole
	// blocks before the first that holds a refused byte. All four blocks whole, so that a byte
	// in the last is found or not; then the last cut short, which is not looked at.
	std::string base;
	for (int i = 0; i < 256; i++)
		base += i % 9 == 8 ? '\n' : (char)('a' + i % 26);
	for (const form *f : runnable())
		for (size_t m : {base.size(), base.size() - 3})
			for (int b = 0; b < 256; b++)
				for (size_t at = 0; at < base.size();
				     at += at % 64 == 0 ? 1 : at % 64 == 1 ? 30 : at % 64 == 31 ? 32 : 1) {
					std::string t = base;
					t[at] = (char)b;
					// Refused bytes past the end are not looked at.
					t += std::string(KSLACK, '\x01');
					size_t got = f->check((const unsigned char *)t.data(), m);
					size_t want = plain_ctl((unsigned char)b) && at < m / 64 * 64
							      ? at / 64 * 64
							      : m / 64 * 64;
					ASSERT_EQ(got, want) << f->name << " byte " << b << " at " << at << " of " << m;
				}
}

// Whether the processor runs a form, by the compiler's own means: a second opinion on the
// program's.
static bool second_opinion(const std::string &name)
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_cpu_init();
	if (name == "ssse3")
		return __builtin_cpu_supports("ssse3");
#if defined(__x86_64__) // built for 64-bit x86 alone
	if (name == "avx2") {
		unsigned a, b, c, d;
		__cpuid(0x80000001, a, b, c, d);
		return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
		       __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
		       __builtin_cpu_supports("avx") && (c & (1 << 5)); // LZCNT
	}
	if (name == "avx512") // (the compiler's check asks XCR0 for the ZMM state too)
		return second_opinion("avx2") && __builtin_cpu_supports("avx512f") &&
		       __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#endif
#endif
#if defined(__aarch64__)
	if (name == "neon")
		return true;
#endif
	return name == "portable";
}

TEST(Form, TheChoiceIsTheFastestTheProcessorRuns)
{
	form_init();
	// Every form the build was asked for is built in, in its order; each runs where the
	// second opinion says it does, and the last that runs is chosen. A form the processor
	// could run but the build left out fails here: nothing else would show it, but the speed.
	std::string built, want;
	for (const form *const *f = forms; *f; f++) {
		built += std::string(built.empty() ? "" : " ") + (*f)->name;
		bool runs = second_opinion((*f)->name);
#if defined(__arm__) && !defined(__aarch64__)
		runs = form_runs(**f); // asked of the kernel alone
#endif
		EXPECT_EQ(form_runs(**f), runs) << (*f)->name;
		if (runs)
			want = (*f)->name;
	}
	std::string asked = ZK_BUILT;
	while (!asked.empty() && asked.back() == ' ')
		asked.pop_back();
	EXPECT_EQ(built, asked);
	EXPECT_EQ(zk->name, want);
	if (std::string(ZK_PIN) == "auto")
		for (const char *name : {"ssse3", "avx2", "avx512", "neon"})
			if (second_opinion(name)) {
				EXPECT_NE((" " + built + " ").find(std::string(" ") + name + " "),
					  std::string::npos)
					<< name << " runs here, but the build left it out";
			}
	EXPECT_EQ(std::string(forms[0]->name), "portable");
}

#if defined(__x86_64__)
TEST(Form, WithoutAVX512TheAVX2FormIsChosen)
{
	// The processor's own answers, then the same with AVX-512 masked: by the processor (no
	// F, BW or VL), or by the system, which saves no mask registers, or one half or the
	// other of the ZMM registers (XCR0 bits 5, 6, 7).
	unsigned a, b, c, d, c1, b7, e1;
	__cpuid(1, a, b, c1, d);
	__cpuid_count(7, 0, a, b7, c, d);
	__cpuid(0x80000001, a, b, e1, d);
	unsigned long long x = 0;
	if (c1 & bit_OSXSAVE) {
		unsigned lo, hi;
		__asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
		x = (unsigned long long)hi << 32 | lo;
	}
	EXPECT_EQ(form_x86(c1, b7, e1, x), form_have());
	// As the processor would have it with AVX-512, and the system saving all it needs.
	const unsigned zc = bit_AVX512F | bit_AVX512BW | bit_AVX512VL,
		       z = F_AVX512F | F_AVX512BW | F_AVX512VL;
	unsigned all = form_x86(c1, b7 | zc, e1, x | 0xe6);
	// A system that does not say it saves the registers (no OSXSAVE) has no AVX, whatever
	// XCR0 would say.
	unsigned none = form_x86(c1 & ~(unsigned)bit_OSXSAVE, b7 | zc, e1, x | 0xe6);
	EXPECT_EQ(none & (F_AVX2 | z), 0u);
	bool avx2 = false, avx512 = false;
	for (const form *const *f = forms; *f; f++) {
		avx2 |= std::string((*f)->name) == "avx2" && ((*f)->needs & all) == (*f)->needs;
		avx512 |= std::string((*f)->name) == "avx512";
	}
	if (!avx2 || !avx512)
		GTEST_SKIP() << "the build has no AVX2 and AVX-512 forms, or the processor no AVX2";
	EXPECT_EQ(std::string(form_pick(all)->name), "avx512");
	for (unsigned cpu : {(unsigned)bit_AVX512F, (unsigned)bit_AVX512BW, (unsigned)bit_AVX512VL})
		EXPECT_EQ(std::string(form_pick(form_x86(c1, (b7 | zc) & ~cpu, e1, x | 0xe6))->name),
			  "avx2")
			<< "leaf 7 without " << std::hex << cpu;
	for (unsigned sys : {0x20u, 0x40u, 0x80u}) {
		unsigned have = form_x86(c1, b7 | zc, e1, (x | 0xe6) & ~sys);
		EXPECT_EQ(have & z, 0u) << "XCR0 without " << std::hex << sys;
		EXPECT_EQ(std::string(form_pick(have)->name), "avx2") << "XCR0 without " << std::hex << sys;
	}
}
#endif
