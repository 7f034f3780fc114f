// The DOS text stream and its checks, on files written by each test.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// The text as the scan takes it, run by run, with its CRs dropped: lines marked | where a LF
// ends them and # where the text does.
std::vector<std::string> lines(dosin &d)
{
	std::string s;
	const char *p;
	size_t n;
	while (din_run(d, &p, &n)) {
		std::string run(p, n);
		volatile char sum = 0; // readable past the run's end, as the sanitizers see
		for (size_t k = 0; k < SLACK; k++)
			sum = sum + p[n + k];
		size_t m = plain_lines(run).used;
		s += run.substr(0, m);
		din_skip(d, m);
	}
	std::vector<std::string> v;
	std::string l;
	for (char c : s)
		if (c == '\n') {
			v.push_back(l + "|");
			l.clear();
		} else if (c != '\r') {
			l += c;
		}
	if (!l.empty())
		v.push_back(l + "#");
	return v;
}

} // namespace

TEST(Stream, ReadingRules)
{
	tmpdir t;
	std::string big(400000, 'x'); // longer than the read buffer
	struct {
		std::string file;
		std::vector<std::string> lines;
	} cases[] = {
		{"", {}},
		{"a\r\nbb\r\n", {"a|", "bb|"}},
		{"a\nb\n", {"a|", "b|"}},
		{"a\nlast", {"a|", "last#"}},
		{"\n\r\n", {"|", "|"}},
		{"a\r\n\r", {"a|"}},
		{"x\ry\r\n", {"xy|"}},
		{"a\rb\r", {"ab#"}},
		{"a\r\r\nb", {"a|", "b#"}},
		{"a\r\x1a" "b", {"a#"}},
		{"\x1a" "abc", {}},
		{"ok\n\x1a\x00\x1b\n"s, {"ok|"}},
		{"\x80\xff\x7f\t\v\f\n", {"\x80\xff\x7f\t\v\f|"}},
		{"a\n" + big + "\r\nb\x1a" "c\n", {"a|", big + "|", "b#"}},
		{big + "\r", {big + "#"}},
	};
	for (auto &c : cases) {
		auto d = open_text(t, c.file);
		EXPECT_EQ(lines(*d), c.lines) << "file of " << c.file.size() << " bytes";
		EXPECT_EQ(din_trouble(*d).what, T_NONE);
		din_close(*d);
	}
}

TEST(Stream, LineCrossingTheBufferLosesNoCR)
{
	tmpdir t;
	// Put a CR LF exactly across the buffer's edge, and a stray CR just before it.
	size_t b = sizeof(dosin::buf) - SLACK;
	std::string f = std::string(b - 3, 'a') + "\rb\r\nz\n";
	auto d = open_text(t, f);
	EXPECT_EQ(lines(*d), (std::vector<std::string>{std::string(b - 3, 'a') + "b|", "z|"}));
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

TEST(Getstr, TheTextOfABlock)
{
	struct {
		std::string block;
		int64_t want;
		size_t bad;
	} cases[] = {
		{"", 0, 0},
		{"\x1a", 0, 0},
		{"a\r\nb\r\n", 6, 0},
		{"\t\v\f\x7f\x80\xa0\xff\n", 8, 0},
		{"a\n\x1a\x00\x01\x1b\n\n"s, 2, 0},
		{"a\n\0b\n"s, -1, 2},
		{"a\n\x1b[0m\x1a", -1, 2},
		{std::string(200, 'x') + "\x7f\x1f", -1, 201},
		{std::string(130, 'x') + "\x1a\x01", 130, 0},
	};
	for (const form *f : runnable()) {
		zk = f;
		for (auto &c : cases) {
			std::string b = c.block + std::string(KSLACK, 0);
			size_t bad = 0;
			EXPECT_EQ(getstr(b.data(), c.block.size(), &bad), c.want) << f->name << c.block;
			EXPECT_EQ(bad, c.bad) << f->name << c.block;
		}
		// Every byte value at each place of a block and around it.
		std::string base(256, 'y');
		for (int v = 0; v < 256; v++)
			for (size_t at : {0, 1, 63, 64, 65, 127, 200, 255}) {
				std::string b = base;
				b[at] = (char)v;
				b += std::string(KSLACK, 0);
				size_t bad = 0;
				int64_t want = v == 0x1a ? (int64_t)at : plain_ctl((unsigned char)v) ? -1 : 256;
				ASSERT_EQ(getstr(b.data(), 256, &bad), want) << f->name << " " << v << " " << at;
				if (want == -1) {
					ASSERT_EQ(bad, at);
				}
			}
	}
	form_init();
}

TEST(Stream, AControlByteStopsTheReadingWhereItStands)
{
	tmpdir t;
	std::string line(63, 'x');
	line += '\n';
	std::string base;
	while (base.size() < sizeof(dosin::buf) + 256)
		base += line;
	size_t b = sizeof(dosin::buf) - SLACK;
	for (size_t at : {size_t(0), size_t(64), size_t(1000), b - 1, b, b + 1, base.size() - 1}) {
		std::string f = base;
		f[at] = '\x1b';
		auto d = open_text(t, f);
		auto v = lines(*d);
		trouble r = din_trouble(*d);
		EXPECT_EQ(r.what, T_CTL) << at;
		EXPECT_EQ(r.at, (int64_t)at);
		EXPECT_EQ(r.byte, 0x1b);
		// Nothing of the block that holds it is handed out.
		EXPECT_LE(v.size() * 64, at / b * b) << at;
		din_close(*d);
	}
}

TEST(Stream, TroubleOfTheFile)
{
	tmpdir t;
	// A folder opens, but every read of it fails.
	auto d = std::make_unique<dosin>();
	din_fdopen(*d, open(t.path.c_str(), O_RDONLY));
	EXPECT_EQ(lines(*d), std::vector<std::string>{});
	EXPECT_EQ(din_trouble(*d).what, T_READ);
	EXPECT_EQ(din_trouble(*d).eno, EISDIR);
	din_close(*d);

	// Cut short, or written to, after it was opened.
	std::string body;
	for (int i = 0; i < 20000; i++)
		body += "a,CM,line\r\n";
	for (int k = 0; k < 3; k++) {
		d = open_text(t, body);
		std::string p = t.path + "/nl";
		if (k == 0) {
			ASSERT_EQ(truncate(p.c_str(), 1000), 0);
		}
		if (k == 1) {
			FILE *f = fopen(p.c_str(), "ab");
			fputs("x,CM\r\n", f);
			fclose(f);
		}
		if (k == 2) { // the same length and bytes, written again
			struct timespec ts[2] = {{0, UTIME_OMIT}, {1, 0}};
			ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
		}
		lines(*d);
		trouble r = din_trouble(*d);
		EXPECT_EQ(r.what, k == 0 ? T_SHORT : T_CHANGED) << k;
		if (k == 0) {
			EXPECT_EQ(r.at, 1000);
		}
		din_close(*d);
	}
}

// The descriptors open in this process.
int fds()
{
	int n = 0;
	if (DIR *d = opendir("/proc/self/fd")) {
		while (readdir(d))
			n++;
		closedir(d);
	}
	return n;
}

TEST(Stream, ManyOpensLeaveNoDescriptor)
{
	if (access("/proc/self/fd", F_OK) != 0)
		GTEST_SKIP() << "no /proc here";
	tmpdir t;
	std::string own = t.file("nl", "1,1,a,b,c,d,300,CM\r\n");
	// The tests' own file, which the stream guards with a lease; and one of another user's
	// (as nobody, where the tests run as root), which it watches.
	chmod(t.path.c_str(), 0755);
	chmod(own.c_str(), 0644);
	for (bool owner : {true, false}) {
		pid_t pid = fork();
		if (pid == 0) {
			std::string p = owner ? own : geteuid() == 0 ? own : "/etc/passwd";
			if (!owner && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
				_exit(2);
			auto d = std::make_unique<dosin>();
			int before = fds();
			for (int k = 0; k < 300; k++) {
				if (!din_open(*d, p.c_str()))
					_exit(3);
				din_close(*d);
			}
			_exit(fds() == before ? 0 : 1);
		}
		int ws;
		ASSERT_EQ(waitpid(pid, &ws, 0), pid);
		EXPECT_TRUE(WIFEXITED(ws)) << owner;
		EXPECT_EQ(WEXITSTATUS(ws), 0) << (owner ? "own file" : "another's file")
					       << " (1: descriptors left, 2: no setuid, 3: no open)";
	}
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
// Many short pieces, as list.cm's entries come, past the point where the buffer is used
// whole: every byte in its place.
TEST(Out, ShortPiecesThroughTheWholeBuffer)
{
	tmpdir t;
	std::string p = t.path + "/o";
	auto o = std::make_unique<dosout>();
	ASSERT_TRUE(dout_create(*o, p.c_str(), -1));
	std::string want, s;
	for (size_t k = 0; want.size() < 6 * sizeof(dosout::buf); k++) {
		s.assign(k % 997 + 1, (char)('a' + k % 26));
		dout_raw(*o, s.data(), s.size());
		want += s;
	}
	ASSERT_TRUE(dout_close(*o));
	EXPECT_TRUE(t.slurp("o") == want);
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
