// libFuzzer: the input as a run of lines for the scan, and as bytes for the check, in every
// form this machine runs, against the plain model.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model.h"

#define CHECK(x)                                                                         \
	do {                                                                                 \
		if (!(x)) {                                                                      \
			fprintf(stderr, "%s:%d: %s (form %s)\n", __FILE__, __LINE__, #x, f->name);   \
			abort();                                                                     \
		}                                                                                \
	} while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string run((const char *)data, size);
	plain_run want = plain_lines(run);
	std::string b = run + std::string(KSLACK, '\x02');
	for (const form *f : runnable()) {
		plain_run got = form_lines(*f, run);
		CHECK(got.used == want.used && got.lines == want.lines && got.nod == want.nod &&
		      got.down == want.down && got.cm == want.cm);
		ck c;
		int64_t nl = 0;
		size_t m = f->check((const unsigned char *)b.data(), size, 77, c, &nl);
		size_t bad = 0;
		while (bad < size && !plain_ctl((unsigned char)run[bad]))
			bad++;
		std::string took = run.substr(0, m);
		ck w = plain_ck(took, 77);
		CHECK(m == (bad < size ? bad : size) / 64 * 64);
		CHECK(c.s == w.s && c.w == w.w);
		CHECK(nl == (int64_t)std::count(took.begin(), took.end(), '\n'));
	}
	return 0;
}
