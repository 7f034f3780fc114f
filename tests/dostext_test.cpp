// The DOS text stream and the validation pass, on files written by each test.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dostext.h"
#include "model.h"

using namespace std::string_literals;

namespace {

struct tmpdir {
	std::string path;
	tmpdir()
	{
		char t[] = "/tmp/zkunitXXXXXX";
		path = mkdtemp(t);
	}
	~tmpdir() { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
	std::string file(const std::string &name, const std::string &body) const
	{
		std::string p = path + "/" + name;
		FILE *f = fopen(p.c_str(), "wb");
		fwrite(body.data(), 1, body.size(), f);
		fclose(f);
		return p;
	}
	std::string slurp(const std::string &name) const
	{
		std::string s;
		FILE *f = fopen((path + "/" + name).c_str(), "rb");
		for (int c; (c = fgetc(f)) != EOF;)
			s += (char)c;
		fclose(f);
		return s;
	}
};

// dosin is large; keep it off the stack.
std::unique_ptr<dosin> open_text(const tmpdir &t, const std::string &body)
{
	auto d = std::make_unique<dosin>();
	EXPECT_TRUE(din_open(*d, t.file("nl", body).c_str()));
	return d;
}

std::string chars(dosin &d)
{
	std::string s;
	for (int c; (c = din_getc(d)) != -1;)
		s += (char)c;
	return s;
}

std::vector<std::string> lines(dosin &d)
{
	std::vector<std::string> v;
	const char *p;
	size_t n;
	bool lf;
	while (din_line(d, &p, &n, &lf))
		v.push_back(std::string(p, n) + (lf ? "|" : "#"));
	return v;
}

// Runs body with each form this machine runs in use, and names it in any failure.
template <class F> void each_form(F body)
{
	const form *was = zk;
	for (const form *f : runnable()) {
		SCOPED_TRACE(f->name);
		zk = f;
		body();
	}
	zk = was;
}

} // namespace

TEST(Stream, ReadingRules)
{
	tmpdir t;
	struct {
		std::string file, text;
	} cases[] = {
		{"", ""},
		{"a\r\nb\r\n", "a\nb\n"},
		{"a\nb\n", "a\nb\n"},
		{"a\rb\r", "ab"},
		{"a\r\r\nb", "a\nb"},
		{"a\r\x1a" "b", "a"},
		{"\x1a" "abc", ""},
		{"ok\n\x1a\x00\x1b\n"s, "ok\n"},
		{"\x80\xff\x7f\t\v\f", "\x80\xff\x7f\t\v\f"},
	};
	for (auto &c : cases) {
		auto d = open_text(t, c.file);
		EXPECT_EQ(chars(*d), c.text) << "file: " << c.file;
		EXPECT_EQ(din_getc(*d), -1) << "the end stays";
	}
}

TEST(Stream, SeekStartsTheTextAgain)
{
	tmpdir t;
	auto d = open_text(t, "ab\r\ncd\x1a" "ef");
	int64_t pt = din_tell(*d);
	EXPECT_EQ(pt, 0);
	EXPECT_EQ(chars(*d), "ab\ncd");
	ASSERT_TRUE(din_seek(*d, pt));
	EXPECT_EQ(chars(*d), "ab\ncd");
	ASSERT_TRUE(din_seek(*d, 4));
	EXPECT_EQ(chars(*d), "cd");
}

TEST(Stream, ReadErrorStaysAfterSeek)
{
	tmpdir t;
	// A directory opens but every read of it fails.
	auto d = std::make_unique<dosin>();
	din_fdopen(*d, open(t.path.c_str(), O_RDONLY));
	EXPECT_EQ(din_getc(*d), -1);
	EXPECT_TRUE(d->err);
	din_seek(*d, 0);
	EXPECT_EQ(din_getc(*d), -1);
	EXPECT_TRUE(d->err);
	din_close(*d);
}

TEST(Stream, LineCutByAReadErrorIsNotHandedOut)
{
	// A socket with nothing more to read fails at once: the error comes in mid-line.
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	ASSERT_EQ(write(sv[1], "a,CM\r\nb,CM", 11), 11);
	fcntl(sv[0], F_SETFL, O_NONBLOCK);
	auto d = std::make_unique<dosin>();
	din_fdopen(*d, sv[0]);
	EXPECT_EQ(lines(*d), std::vector<std::string>{"a,CM|"});
	EXPECT_TRUE(d->err);
	din_close(*d);
	close(sv[1]);
}

TEST(Stream, OpensOnlyRegularFiles)
{
	tmpdir t;
	auto d = std::make_unique<dosin>();
	EXPECT_FALSE(din_open(*d, t.path.c_str()));
	EXPECT_FALSE(din_open(*d, (t.path + "/none").c_str()));
	EXPECT_FALSE(din_open(*d, ""));
	std::string fifo = t.path + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	EXPECT_FALSE(din_open(*d, fifo.c_str())); // must not wait for a writer
	EXPECT_FALSE(din_open(*d, "/dev/null"));
}

TEST(Stream, WholeLines)
{
	tmpdir t;
	std::string big(400000, 'x'); // longer than the read buffer
	struct {
		std::string file;
		std::vector<std::string> lines;
	} cases[] = {
		{"", {}},
		{"a\r\nbb\r\n", {"a|", "bb|"}},
		{"a\nlast", {"a|", "last#"}},
		{"\n\r\n", {"|", "|"}},
		{"a\r\n\r", {"a|"}},
		{"x\ry\r\n", {"xy|"}},
		{"a\n" + big + "\r\nb\x1a" "c\n", {"a|", big + "|", "b#"}},
		{big + "\r", {big + "#"}},
	};
	for (auto &c : cases) {
		auto d = open_text(t, c.file);
		EXPECT_EQ(lines(*d), c.lines) << "file of " << c.file.size() << " bytes";
	}
}

TEST(Stream, LineCrossingTheBufferLosesNoCR)
{
	tmpdir t;
	// Put a CR LF exactly across the buffer's edge, and a stray CR just before it.
	size_t b = sizeof(dosin::buf);
	std::string f = std::string(b - 3, 'a') + "\rb\r\nz\n";
	auto d = open_text(t, f);
	auto v = lines(*d);
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0], std::string(b - 3, 'a') + "b|");
	EXPECT_EQ(v[1], "z|");
}

TEST(Getstr, CountsAndRejects)
{
	tmpdir t;
	std::string ctl;
	for (int c = 0; c < 0x20; c++)
		if (c != 0x1a && (c < 9 || c > 13))
			ctl += (char)c;
	struct {
		std::string file;
		int64_t want;
	} cases[] = {
		{"", 0},
		{"\x1a", 0},
		{"a\r\nb\r\n", 2},
		{"a\nb\n", 2},
		{"a\nb\nc", 2},
		{"a\n\x1a\x00\x01\x1b\n\n"s, 1},
		{"\t\v\f\x7f\x80\xa0\xff\n", 1},
		{"a\rb\r", 0},
		{"a\r\r\n\r\x1a", 1},
		{"a\n\0b\n"s, -1},
		{"a\n\x1b[0m\n", -1},
	};
	each_form([&] {
		for (auto &c : cases) {
			auto d = open_text(t, c.file);
			EXPECT_EQ(getstr(*d), c.want) << "file: " << c.file;
		}
		for (char c : ctl) {
			auto d = open_text(t, std::string("abc\n") + c);
			EXPECT_EQ(getstr(*d), -1) << "byte " << (int)(unsigned char)c;
		}
	});
}

TEST(Getstr, BadByteAnywhereInALongText)
{
	tmpdir t;
	// Every offset inside and around the 64-byte blocks, and across the buffer's edge.
	std::string line(63, 'x');
	line += '\n';
	std::string base;
	while (base.size() < sizeof(dosin::buf) + 256)
		base += line;
	int64_t n = (int64_t)(base.size() / 64);
	each_form([&] {
		auto d = open_text(t, base);
		EXPECT_EQ(getstr(*d), n);
		EXPECT_EQ(d->sum.w, plain_ck(base).w);
		for (size_t at : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(1000),
				  sizeof(dosin::buf) - 1, sizeof(dosin::buf), base.size() - 1}) {
			std::string f = base;
			f[at] = '\x02';
			auto e = open_text(t, f);
			EXPECT_EQ(getstr(*e), -1) << "at " << at;
			EXPECT_EQ(din_tell(*e), (int64_t)at + 1) << "stops just past it";
		}
		// Every byte value, inside a block and at its end: only the refused ones refused.
		for (int b = 0; b < 256; b++)
			for (size_t at : {size_t(100), size_t(191)}) {
				std::string f = base.substr(0, 1024);
				f[at] = (char)b;
				auto e = open_text(t, f);
				int64_t want = b == 0x1a ? (int64_t)(at / 64)
					       : plain_ctl((unsigned char)b) ? -1
					       : 16 - (b != '\n' && at % 64 == 63) + (b == '\n' && at % 64 != 63);
				ASSERT_EQ(getstr(*e), want) << "byte " << b << " at " << at;
			}
	});
}

TEST(Getstr, CountsPastThe16BitRange)
{
	tmpdir t;
	auto d = open_text(t, std::string(70000, '\n'));
	EXPECT_EQ(getstr(*d), 70000);
}

TEST(Out, LfBecomesCrLf)
{
	tmpdir t;
	std::string p = t.path + "/o";
	auto o = std::make_unique<dosout>();
	ASSERT_TRUE(dout_create(*o, p.c_str(), -1));
	dout_put(*o, "a\nb\b\n\n", 6);
	std::string big(sizeof(dosout::buf) * 3 + 7, 'y'); // larger than the buffer
	dout_put(*o, big.data(), big.size());
	dout_put(*o, "\n", 1);
	ASSERT_TRUE(dout_close(*o));
	EXPECT_EQ(t.slurp("o"), "a\r\nb\b\r\n\r\n" + big + "\r\n");
}

TEST(Out, CreateTruncatesAndReportsFailures)
{
	tmpdir t;
	t.file("o", "old contents");
	auto o = std::make_unique<dosout>();
	ASSERT_TRUE(dout_create(*o, (t.path + "/o").c_str(), -1));
	ASSERT_TRUE(dout_close(*o));
	EXPECT_EQ(t.slurp("o"), "");
	EXPECT_FALSE(dout_create(*o, t.path.c_str(), -1));
	ASSERT_TRUE(dout_create(*o, "/dev/full", -1));
	dout_put(*o, "x", 1);
	EXPECT_FALSE(dout_close(*o)) << "a failing flush is reported";
	ASSERT_TRUE(dout_create(*o, "/dev/full", -1));
	std::string big(sizeof(dosout::buf) + 1000, 'z');
	dout_put(*o, big.data(), big.size());
	EXPECT_TRUE(o->err) << "a failing write is seen at once";
	EXPECT_FALSE(dout_close(*o));
}
