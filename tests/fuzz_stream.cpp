// libFuzzer: the input as a nodelist file, read through the stream in every form this machine
// runs: validated, read again line by line, and read a third time as the program scans it, all
// compared with the plain model. The first byte of the input may place the rest so that it
// straddles the stream's first block edge, from 64 bytes before it to 63 after; the fuzz build
// reads in small blocks, so that most inputs cross many.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dostext.h"
#include "model.h"

static dosin d;
static char path[] = "/tmp/zkfuzzXXXXXX";

#define CHECK(x)                                                                         \
	do {                                                                                 \
		if (!(x)) {                                                                      \
			fprintf(stderr, "%s:%d: %s (form %s)\n", __FILE__, __LINE__, #x, zk->name);  \
			abort();                                                                     \
		}                                                                                \
	} while (0)

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	int fd = mkstemp(path);
	if (fd < 0)
		abort();
	close(fd);
	return 0;
}

static void one(const std::string &file)
{
	std::string text = plain_text(file), valid = file.substr(0, file.find('\x1a'));
	bool bad = false;
	int64_t nl = 0;
	for (char c : text) {
		bad |= plain_ctl((unsigned char)c);
		nl += c == '\n';
	}

	CHECK(din_open(d, path));
	int64_t a = getstr(d);
	CHECK(!d.err);
	if (bad) {
		CHECK(a == -1);
		din_close(d);
		return;
	}
	CHECK(a == nl);
	int64_t end = din_tell(d);
	CHECK(end == (int64_t)valid.size());
	ck was = d.sum, want = plain_ck(valid);
	CHECK(was.s == want.s && was.w == want.w);
	CHECK(din_seek(d, 0));
	din_limit(d, end);

	size_t at = 0;
	const char *p;
	size_t n;
	bool lf;
	while (at < text.size()) {
		size_t e = text.find('\n', at);
		std::string l = text.substr(at, e == std::string::npos ? e : e - at);
		CHECK(din_line(d, &p, &n, &lf));
		CHECK(std::string(p, n) == l);
		CHECK(lf == (e != std::string::npos));
		volatile unsigned char sum = 0;
		for (size_t k = 0; k < SLACK; k++)
			sum = sum + (unsigned char)p[n + k];
		at = e == std::string::npos ? text.size() : e + 1;
	}
	CHECK(!din_line(d, &p, &n, &lf));
	CHECK(!d.err);

	// Again as the program scans, each CM line as list.cm gets it.
	int64_t wn = 0, wd = 0, nod = 0, down = 0, lines = 0;
	std::vector<std::string> wcm, cms;
	for (size_t a = 0; a < text.size();) {
		size_t e = text.find('\n', a);
		std::string l = text.substr(a, e == std::string::npos ? e : e - a);
		unsigned f = plain(l);
		wn += (f & NODE) != 0;
		wd += (f & DOWN) != 0;
		if (f & CM)
			wcm.push_back(l + (e == std::string::npos ? "" : "\r\n"));
		a = e == std::string::npos ? text.size() : e + 1;
	}
	static size_t cm[ZK_BLOCK / 4 + 1][2];
	CHECK(din_seek(d, 0));
	din_limit(d, end);
	while (din_run(d, &p, &n)) {
		scanres r;
		r.cm = cm;
		size_t m = zk->scan(p, n, r);
		CHECK(m <= n);
		nod += r.nod;
		down += r.down;
		lines += r.lines;
		for (size_t k = 0; k < r.ncm; k++) {
			std::string l(p + cm[k][0], cm[k][1] - cm[k][0]);
			if (cm[k][1] < n) {
				if (!l.empty() && l.back() == '\r')
					l.pop_back();
				l += "\r\n";
			}
			cms.push_back(l);
		}
		din_skip(d, m);
	}
	CHECK(!d.err);
	CHECK(nod == wn && down == wd && lines == nl && cms == wcm);
	CHECK(d.sum.s == was.s && d.sum.w == was.w);
	din_close(d);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string file;
	if (size && (data[0] & 1)) {
		size_t edge = sizeof d.buf - SLACK;
		file = std::string(edge - 64 + (data[0] >> 1) % 128 - 1, 'p') + "\n";
	}
	if (size)
		file.append((const char *)data + 1, size - 1);
	FILE *f = fopen(path, "wb");
	if (!f || fwrite(file.data(), 1, file.size(), f) != file.size() || fclose(f) != 0)
		abort();
	for (const form *f : runnable()) {
		zk = f;
		one(file);
	}
	return 0;
}
