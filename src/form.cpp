// The choice of form: the one place that asks the processor (and the system) what it can run.
// Each form is asked for every feature its unit is built with.
#include "form.h"

#if defined(ZK_HAVE_SSSE3) || defined(ZK_HAVE_AVX2)
#define ZK_X86
#include <cpuid.h>
#endif
#if defined(__arm__) && defined(ZK_HAVE_NEON) && defined(__linux__)
#include <sys/auxv.h>
#endif

extern const form form_port;
#ifdef ZK_HAVE_SSSE3
extern const form form_ssse3;
#endif
#ifdef ZK_HAVE_AVX2
extern const form form_avx2;
#endif
#ifdef ZK_HAVE_NEON
extern const form form_neon;
#endif

// From the slowest to the fastest.
const form *const forms[] = {
	&form_port,
#ifdef ZK_HAVE_SSSE3
	&form_ssse3,
#endif
#ifdef ZK_HAVE_AVX2
	&form_avx2,
#endif
#ifdef ZK_HAVE_NEON
	&form_neon,
#endif
	nullptr,
};

const form *zk = &form_port;

#ifdef ZK_X86
namespace {

bool asked, ssse3, avx2;

void ask()
{
	asked = true;
	{
		unsigned a, b, c, d;
		if (!__get_cpuid(1, &a, &b, &c, &d))
			return;
		ssse3 = c & bit_SSSE3;
		bool popcnt = c & bit_POPCNT, avx = c & bit_AVX, osx = c & bit_OSXSAVE;
		// The system saves the SSE and AVX registers on a switch: XCR0 bits 1 and 2.
		bool ymm = false;
		if (osx) {
			unsigned lo, hi;
			__asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
			ymm = (lo & 6) == 6;
		}
		unsigned b7 = 0, c81 = 0;
		if (__get_cpuid_max(0, nullptr) >= 7)
			__cpuid_count(7, 0, a, b7, c, d);
		if ((unsigned)__get_cpuid_max(0x80000000u, nullptr) >= 0x80000001u)
			__cpuid(0x80000001, a, b, c81, d);
		bool lzcnt = c81 & bit_LZCNT;
		avx2 = avx && ymm && (b7 & bit_AVX2) && (b7 & bit_BMI) && (b7 & bit_BMI2) && popcnt &&
		       lzcnt;
	}
}

} // namespace
#endif

bool form_runs(const form &f)
{
#ifdef ZK_X86
	if (!asked)
		ask();
#endif
	(void)f;
#ifdef ZK_HAVE_SSSE3
	if (&f == &form_ssse3)
		return ssse3;
#endif
#ifdef ZK_HAVE_AVX2
	if (&f == &form_avx2)
		return avx2;
#endif
#ifdef ZK_HAVE_NEON
	if (&f == &form_neon) {
#if defined(__aarch64__)
		return true; // every aarch64 processor has it
#elif defined(__linux__)
		return getauxval(AT_HWCAP) & HWCAP_ARM_NEON;
#else
		return false;
#endif
	}
#endif
	return true;
}

void form_init()
{
	for (const form *const *f = forms; *f; f++)
		if (form_runs(**f))
			zk = *f;
}
