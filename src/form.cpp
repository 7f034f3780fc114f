// The choice of form: the one place that asks the processor (and the system) what it has.
#include "form.h"

#if defined(__x86_64__) || defined(__i386__)
#define ZK_X86
#include <cpuid.h>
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
static unsigned ask()
{
	unsigned a, b, c, d, f = 0;
	if (!__get_cpuid(1, &a, &b, &c, &d))
		return 0;
	f |= c & bit_SSSE3 ? F_SSSE3 : 0;
	f |= c & bit_POPCNT ? F_POPCNT : 0;
	// AVX counts only where the system saves the SSE and AVX registers on a switch: XCR0
	// bits 1 and 2.
	bool ymm = false;
	if ((c & bit_AVX) && (c & bit_OSXSAVE)) {
		unsigned lo, hi;
		__asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
		ymm = (lo & 6) == 6;
	}
	if (__get_cpuid_max(0, nullptr) >= 7) {
		__cpuid_count(7, 0, a, b, c, d);
		f |= ymm && (b & bit_AVX2) ? F_AVX2 : 0;
		f |= b & bit_BMI ? F_BMI1 : 0;
		f |= b & bit_BMI2 ? F_BMI2 : 0;
	}
	if ((unsigned)__get_cpuid_max(0x80000000u, nullptr) >= 0x80000001u) {
		__cpuid(0x80000001, a, b, c, d);
		f |= c & bit_LZCNT ? F_LZCNT : 0;
	}
	return f;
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

void form_init()
{
	for (const form *const *f = forms; *f; f++)
		if (form_runs(**f))
			zk = *f;
}
