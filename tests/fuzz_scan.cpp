// libFuzzer: the input as a run of lines for the scan, and as bytes for the check, in every
// form this machine runs, against the plain model.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string run((const char *)data, size);
	for (const form *f : runnable()) {
		std::string why = form_differs(*f, run);
		if (!why.empty()) {
			fprintf(stderr, "%s\n", why.c_str());
			abort();
		}
	}
	return 0;
}
