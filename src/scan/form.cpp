// The choice of form: the one place that asks the processor (and the system) what it has.
#include "form.h"

#if defined(__x86_64__) || defined(__i386__)
#define ZK_X86
#include <cpuid.h>
// glibc's header is C: its _Bool is GCC's extension in C++, which clang has not.
#if defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#define ZK_GLIBC_CPUID
#include <sys/platform/x86.h>
#endif
#endif
#if defined(__arm__) && defined(__linux__)
#include <sys/auxv.h>
#endif

// The build names the forms it compiles, from the slowest to the fastest, as X(name) ...
#ifndef ZK_FORMS
#define ZK_FORMS
#endif

extern const form form_port;
#define X(f) extern const form form_##f;
ZK_FORMS
#undef X

const form *const forms[] = {
	&form_port,
#define X(f) &form_##f,
	ZK_FORMS
#undef X
	nullptr,
};

const form *zk = &form_port;

#ifdef ZK_X86
unsigned form_x86(unsigned c1, unsigned b7, unsigned e1, unsigned long long xcr0)
{
	unsigned f = 0;
	f |= c1 & bit_SSSE3 ? F_SSSE3 : 0;
	f |= c1 & bit_POPCNT ? F_POPCNT : 0;
	f |= b7 & bit_BMI ? F_BMI1 : 0;
	f |= b7 & bit_BMI2 ? F_BMI2 : 0;
	f |= e1 & bit_LZCNT ? F_LZCNT : 0;
	// AVX counts only where the system saves the SSE and AVX registers on a switch (XCR0
	// bits 1 and 2), AVX-512 only where it saves the mask registers and both halves of the
	// ZMM registers as well (bits 5, 6 and 7).
	if (!(c1 & bit_AVX) || !(c1 & bit_OSXSAVE) || (xcr0 & 6) != 6)
		return f;
	f |= b7 & bit_AVX2 ? F_AVX2 : 0;
	if ((xcr0 & 0xe0) != 0xe0)
		return f;
	f |= b7 & bit_AVX512F ? F_AVX512F : 0;
	f |= b7 & bit_AVX512BW ? F_AVX512BW : 0;
	f |= b7 & bit_AVX512VL ? F_AVX512VL : 0;
	return f;
}

static unsigned ask()
{
	unsigned c1 = 0, b7 = 0, e1 = 0;
	unsigned long long xcr0 = 0;
#ifdef ZK_GLIBC_CPUID
	// The C library asked the processor at the program's start, and keeps its answers (the
	// leaves it has not are zeros): in a virtual machine each CPUID is a trap of some 3 us,
	// and a run on a short nodelist takes about a millisecond.
	c1 = __x86_get_cpuid_feature_leaf(CPUID_INDEX_1)->cpuid_array[cpuid_register_index_ecx];
	b7 = __x86_get_cpuid_feature_leaf(CPUID_INDEX_7)->cpuid_array[cpuid_register_index_ebx];
	e1 = __x86_get_cpuid_feature_leaf(CPUID_INDEX_80000001)->cpuid_array[cpuid_register_index_ecx];
#else
	unsigned a, b, d;
	if (!__get_cpuid(1, &a, &b, &c1, &d))
		return 0;
	if (__get_cpuid_max(0, nullptr) >= 7) {
		unsigned c;
		__cpuid_count(7, 0, a, b7, c, d);
	}
	if ((unsigned)__get_cpuid_max(0x80000000u, nullptr) >= 0x80000001u) {
		unsigned c;
		__cpuid(0x80000001, a, b, c, d);
		e1 = c;
	}
#endif
	if (c1 & bit_OSXSAVE) { // the system has XCR0, and XGETBV runs
		unsigned lo, hi;
		__asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
		xcr0 = (unsigned long long)hi << 32 | lo;
	}
	return form_x86(c1, b7, e1, xcr0);
}
#elif defined(__aarch64__)
static unsigned ask()
{
	return F_NEON; // every aarch64 processor has it
}
#elif defined(__arm__) && defined(__linux__)
static unsigned ask()
{
	return getauxval(AT_HWCAP) & HWCAP_ARM_NEON ? F_NEON : 0;
}
#else
static unsigned ask()
{
	return 0;
}
#endif

unsigned form_have()
{
	// (No function-local static: its guard would be the C++ runtime's.)
	static bool asked;
	static unsigned have;
	if (!asked) {
		have = ask();
		asked = true;
	}
	return have;
}

bool form_runs(const form &f)
{
	return (f.needs & form_have()) == f.needs;
}

const form *form_pick(unsigned have)
{
	const form *p = forms[0];
	for (const form *const *f = forms; *f; f++)
		if (((*f)->needs & have) == (*f)->needs)
			p = *f;
	return p;
}

void form_init()
{
	zk = form_pick(form_have());
}
