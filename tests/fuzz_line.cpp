// libFuzzer: the input as one line, given to both forms of the line test with exactly its
// slack after it, and compared with the plain model. The slack holds the rest of every
// pattern, so that a test that looks past the line's end is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dostext.h"
#include "linetest.h"
#include "model.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	lt_init();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const char tail[SLACK + 1] = "M,CMDown,HSTV2ZYXVFC,LO,MO,H1433";
	char *b = (char *)malloc(size + SLACK);
	if (size)
		memcpy(b, data, size);
	memcpy(b + size, tail, SLACK);
	unsigned w = plain(std::string((const char *)data, size));
	unsigned t = lt_test(b, size), u = lt_port(b, size);
	if (t != w || u != w) {
		fprintf(stderr, "model %u, lt_test %u, lt_port %u\n", w, t, u);
		abort();
	}
	free(b);
	return 0;
}
