// libFuzzer: the input as an archive or a compressed file named as the nodelist, read through
// the stream as the program reads it, once as a file (its members chosen by their names) and once
// as a stream (read as it comes). Whatever the bytes, the reading ends, with the text checked as
// a file's is: a control byte that passes is a fault. The first byte of the input chooses the
// kind whose first bytes the rest follows, so that most inputs reach the archive's own reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "dostext.h"
#include "fuzz.h"
#include "unpack.h"

static dosin d;

static void one(bool stream)
{
	if (!fuzz_open(d))
		abort();
	if (stream)
		d.was.size = -1; // read as a pipe would be: once, as it comes
	const char *p;
	size_t n;
	while (din_run(d, &p, &n)) {
		for (size_t i = 0; i < n; i++) {
			unsigned char c = (unsigned char)p[i];
			if ((c < 9 || (c > 13 && c < 0x20)) && c != 0x1a) {
				fprintf(stderr, "fuzz_archive: control byte 0x%02X handed out\n", c);
				abort();
			}
		}
		din_skip(d, n);
	}
	din_trouble(d);
	din_close(d);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string file;
	int kinds = 0;
	while (packs[kinds].sig)
		kinds++;
	// An input that begins as a kind does is taken as it is.
	if (size && packed(data + 1, size - 1) < 0) {
		const pack &k = packs[data[0] % kinds];
		for (size_t i = 0; i < k.n; i++)
			file += k.sig[i] == '?' ? 'x' : k.sig[i];
	}
	if (size)
		file.append((const char *)data + 1, size - 1);
	fuzz_put(file);
	one(false);
	one(true);
	return 0;
}
