// libFuzzer: the input as a nodelist file, read through the stream and scanned as the program
// does, in every form this machine runs, and compared with the plain model: the counts, the
// entries of list.cm as the program writes them, and the first control byte. The first byte of the input may
// place the rest so that it straddles the stream's first block edge, from 64 bytes before it
// to 63 after; the fuzz build reads in small blocks, so that most inputs cross many.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dostext.h"
#include "fuzz.h"
#include "model.h"

static dosin d;

static void check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "fuzz_stream: %s (form %s)\n", what, zk->name);
		abort();
	}
}

static void one(const std::string &file)
{
	std::string valid = file.substr(0, file.find('\x1a')), text = plain_text(file);
	size_t bad = 0;
	while (bad < valid.size() && !plain_ctl((unsigned char)valid[bad]))
		bad++;

	int64_t wn = 0, wd = 0, wc = 0, nod = 0, down = 0;
	std::string want;
	for (size_t a = 0; a < text.size();) {
		size_t e = text.find('\n', a);
		std::string l = text.substr(a, e == std::string::npos ? e : e - a);
		unsigned f = plain(l);
		wn += (f & NODE) != 0;
		wd += (f & DOWN) != 0;
		if (f & CM)
			want += std::to_string(++wc) + " " + l + (e == std::string::npos ? "" : "\r\n");
		a = e == std::string::npos ? text.size() : e + 1;
	}

	// The entries as the program writes them, kept in the buffer: a fuzz input is far
	// smaller than it.
	static size_t cm[cm_room(ZK_BLOCK)][2];
	static dosout o;
	o.fd = -1;
	o.n = 0;
	o.err = false;
	entries e;
	check(fuzz_open(d), "open");
	const char *p;
	size_t n;
	while (din_run(d, &p, &n)) {
		scanres r;
		r.cm = cm;
		size_t m = zk->scan(p, n, r);
		check(m <= n, "the scan took more than its run");
		nod += r.nod;
		down += r.down;
		ent_put(e, o, p, n, r);
		din_skip(d, m);
	}
	trouble t = din_trouble(d);
	bool unpacked = d.u != nullptr;
	din_close(d);
	if (unpacked)
		return; // an archive this build reads: its text is its member's (fuzz_archive)
	if (bad < valid.size()) {
		check(t.what == T_CTL, "a control byte not found");
		check(t.at == (int64_t)bad && t.byte == (unsigned char)valid[bad], "its place or value");
		return;
	}
	check(t.what == T_NONE, "trouble in a good text");
	check(nod == wn && down == wd && e.n == wc, "the counts");
	check(!o.err && std::string(o.buf, o.n) == want, "the entries of list.cm");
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
	fuzz_put(file);
	for (const form *f : runnable()) {
		zk = f;
		one(file);
	}
	return 0;
}
