// The end of a run: the outcome and the lines on standard error for what the nodelist turned
// out to be.
#include "e2e.h"

#include <sys/ioctl.h>

TEST(Archives, EachKindIsNamedWithHowToReadIt)
{
	sandbox s;
	struct {
		std::string head;
		int outcome;
		std::string err, what, how;
	} cases[] = {
		{"PK\x03\x04\x14\x00"s, 2, "control byte 0x03 at offset 2: not a text", "a zip archive",
		 "unzip -p"},
		{"\x1a\x08NODELIST.052\x00"s, 4, "", "an ARC archive", "nomarch -p"},
		// The first and the last method an ARC archive's first entry may have.
		{"\x1a\x01NODELIST.052\x00"s, 4, "", "an ARC archive", "nomarch -p"},
		{"\x1a\x14NODELIST.052\x00"s, 4, "", "an ARC archive", "nomarch -p"},
		{"\x25\xc3-lh5-\x10\x00"s, 2, "control byte 0x10 at offset 7: not a text",
		 "an LHA archive", "lha -pq"},
		{"\x25\xc3-lz5-\x10\x00"s, 2, "control byte 0x10 at offset 7: not a text",
		 "an LHA archive", "lha -pq"},
		{"Rar!\x1a\x07\x00"s, 4, "", "a RAR archive", "bsdtar -xOf"},
		{"\x60\xea\x26\x00"s, 2, "control byte 0x00 at offset 3: not a text", "an ARJ archive",
		 "7z x -so"},
		{"7z\xbc\xaf\x27\x1c\x00\x04"s, 2, "control byte 0x1C at offset 5: not a text",
		 "a 7z archive", "7z x -so"},
		{"\x1f\x8b\x08\x00"s, 2, "control byte 0x1F at offset 0: not a text", "a gzip file",
		 "gzip -dc"},
		{"BZh91AY&SY\x01"s, 2, "control byte 0x01 at offset 10: not a text", "a bzip2 file",
		 "bzip2 -dc"},
		{"\xfd" "7zXZ\x00\x00"s, 2, "control byte 0x00 at offset 5: not a text", "an xz file",
		 "xz -dc"},
		{"\x28\xb5\x2f\xfd\x04"s, 2, "control byte 0x04 at offset 4: not a text", "a zstd file",
		 "zstd -dc"},
	};
	for (auto &c : cases) {
		s.put("nl", c.head + "\x01\x02 rest of the archive");
		res r = s.run({"nl"});
		// A kind the build reads itself is read through its format: these are no archives.
		if (unpacks() && c.what != "an ARJ archive" && c.what != "an ARC archive") {
			EXPECT_EQ(r.st, 3) << c.what;
			std::string line = "zelkorn: nl: " + c.what + ", ";
			EXPECT_EQ(r.err.substr(0, line.size()), line) << c.what;
			EXPECT_NE(r.err.find("; list.cm left as it was\n"), std::string::npos) << c.what;
			EXPECT_FALSE(s.exists("list.cm")) << c.what;
			continue;
		}
		EXPECT_EQ(r.st, c.outcome) << c.what;
		std::string first = c.outcome == 4 ? "nl: no node line: not a nodelist; list.cm left as it was"
						   : "nl: " + c.err;
		EXPECT_EQ(r.err, "zelkorn: " + first + "\nzelkorn: nl: " + c.what +
					 ": unpack it, or read it through a pipe: " + c.how +
					 " nl | zelkorn -\n");
		EXPECT_FALSE(s.exists("list.cm")) << c.what;
	}
	// From standard input there is no file to name in the pipe: an ARJ archive, which no build
	// reads itself.
	if (!emulated) {
		const std::string arj = "\x60\xea\x26\x00"s;
		s.put("nl", arj + "\x01\x02");
		res r = s.run({"-"}, {}, -1, [&s] {
			int fd = open(s.path("nl").c_str(), O_RDONLY);
			dup2(fd, 0);
		});
		EXPECT_EQ(r.st, 2);
		EXPECT_EQ(r.err, "zelkorn: standard input: control byte 0x00 at offset 3: not a text\n"
				 "zelkorn: standard input: an ARJ archive: unpack it first\n");
		// Nor by /dev/stdin on a pipe: no unpacker reads a pipe by that name.
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		std::string z = arj + "\x01\x02";
		ASSERT_EQ(write(p[1], z.data(), z.size()), (ssize_t)z.size());
		close(p[1]);
		r = s.run({"/dev/stdin"}, {}, -1, [&p] { dup2(p[0], 0); });
		close(p[0]);
		EXPECT_EQ(r.st, 2);
		EXPECT_EQ(r.err, "zelkorn: /dev/stdin: control byte 0x00 at offset 3: not a text\n"
				 "zelkorn: /dev/stdin: an ARJ archive: unpack it first\n");
	}
	// A text that begins as an archive might, and passes, is a nodelist like any other: of a
	// kind the build may read, and of one it reads in no build (ARJ).
	for (std::string head : {"xx-lh5- BZh91AY&SY"s, "BZh91AY&SY"s, "\x60\xea"s}) {
		s.put("nl", head + "\r\n" + node("", 1, ",CM"));
		res r = s.run({"nl"});
		EXPECT_EQ(r.st, 0) << head;
		EXPECT_EQ(r.err, "") << head;
	}
	unlink(s.path("list.cm").c_str());
	// Near misses are texts like any other: no word of an archive. Each signature with its
	// last byte off, an ARC method past the last, and a signature that the file's end cuts.
	std::string nl = node("", 1, ",CM");
	for (std::string head :
	     {"BZh9 "s, "PK\x20\x04"s, "\x1a\x00"s, "7z "s, "PK\x03\x05"s, "\x1a\x15NODELIST.052\x00"s,
	      "\x25\xc3-lh5_"s, "\x25\xc3-lz5_"s, "Rar!\x1a\x08"s, "\x60\xeb"s, "7z\xbc\xaf\x27\x1d"s,
	      "\x1f\x8c"s, "BZh91AY&SZ"s, "\xfd" "7zXZ\x01"s, "\x28\xb5\x2f\xfe"s}) {
		s.put("nl", head + "\r\n" + nl);
		res r = s.run({"nl"});
		EXPECT_EQ(r.err.find("archive"), std::string::npos) << head;
		EXPECT_EQ(r.err.find(" file:"), std::string::npos) << head;
	}
	for (std::string file : {"\xfd" "7zXZ"s, "\x1f"s, "PK\x03"s}) {
		s.put("nl", file);
		res r = s.run({"nl"});
		EXPECT_EQ(r.err.find("archive"), std::string::npos) << file;
		EXPECT_EQ(r.err.find(" file:"), std::string::npos) << file;
	}
}

TEST(Durable, TheNewListReachesTheDiskBeforeItsName)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string nl, list;
	cm_lines(3000, nl, list);
	s.put("nl", nl);
	for (bool old : {false, true}) {
		if (old)
			s.put("list.cm", "old");
		// The shim says so where a file is named before its data was flushed, and where the
		// run ends before the folder that holds the new name is.
		res r = s.run({"nl"}, shim);
		EXPECT_EQ(r.st, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(s.get("list.cm"), list);
	}
	// list.cm a link into another folder: that folder, which gets the rename, is the one
	// flushed.
	mkdir((s.root + "/other").c_str(), 0755);
	FILE *f = fopen((s.root + "/other/list.cm").c_str(), "wb");
	fputs("old", f);
	fclose(f);
	unlink(s.path("list.cm").c_str());
	ASSERT_EQ(symlink("../other/list.cm", s.path("list.cm").c_str()), 0);
	res l = s.run({"nl"}, shim);
	EXPECT_EQ(l.st, 0);
	EXPECT_EQ(l.err, "");
	EXPECT_EQ(slurp(s.root + "/other/list.cm"), list);
	unlink(s.path("list.cm").c_str());
	// A flush that fails is a list that cannot be written: the old one stays.
	s.put("list.cm", "old");
	res r = s.run({"nl"}, with(shim, "ZK_FSYNC_FAIL=5"));
	EXPECT_EQ(r.st, 6);
	EXPECT_EQ(untimed(r.out), banner + frames(3000) + stats(3000, 3000, 0) + outcome(6));
	EXPECT_EQ(r.err, "zelkorn: list.cm: cannot write: Input/output error\n");
	EXPECT_EQ(s.get("list.cm"), "old");
	EXPECT_EQ(s.names(), "list.cm nl");
	// The folder's flush that fails, after the rename: the new list is there, but no status 0
	// promises that it stays, and the line says what list.cm holds.
	r = s.run({"nl"}, with(shim, "ZK_FSYNC_FAIL_DIR=5"));
	EXPECT_EQ(r.st, 6);
	EXPECT_EQ(untimed(r.out), banner + frames(3000) + stats(3000, 3000, 0) + outcome(6));
	EXPECT_EQ(r.err, "zelkorn: list.cm: cannot write: Input/output error, as its folder was "
			 "flushed to the disk after the rename: it holds the new list, but a power "
			 "loss may yet bring back the old one (run again once the disk is sound)\n"
			 "shim: a rename not on the disk at the exit\n");
	EXPECT_EQ(s.get("list.cm"), list);
	EXPECT_EQ(s.names(), "list.cm nl");
}

TEST(Run, TheElapsedTimeInSecondsRoundedToHundredths)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	s.put("nl", node("", 1, ",CM"));
	for (auto c : {std::make_pair("1235", "1.24"), std::make_pair("1994", "1.99"),
		       std::make_pair("1995", "2.00"), std::make_pair("4", "0.00"),
		       std::make_pair("100000", "100.00")}) {
		res r = s.run({"nl"}, with(shim, "ZK_TICK="s + c.first));
		EXPECT_EQ(r.out.substr(r.out.rfind(tick)), tick + c.second + tock) << c.first;
	}
}

// A run that spans a second boundary, and more: a pipe whose writer waits 1.2 s half-way, once
// the program has read the first half (its start, under an emulator, takes its own time). The
// time shown is at least the wait, and no more than the run took (untimed).
TEST(Run, TheElapsedTimeOverASecondBoundary)
{
	sandbox s;
	std::string nl, list;
	cm_lines(50, nl, list);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pid_t w = fork();
	if (w == 0) {
		close(p[0]);
		size_t half = nl.size() / 2;
		(void)!write(p[1], nl.data(), half);
		int n = 1;
		for (int k = 0; n > 0 && k < 3000; k++) {
			usleep(10000);
			if (ioctl(p[1], FIONREAD, &n) != 0)
				n = 0;
		}
		usleep(1200000);
		(void)!write(p[1], nl.data() + half, nl.size() - half);
		_exit(0);
	}
	close(p[1]);
	int rd = p[0];
	res r = s.run({"-"}, {}, -1, [rd] { dup2(rd, 0); });
	close(rd);
	waitpid(w, nullptr, 0);
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(untimed(r.out), banner + frames(50) + stats(50, 50, 0) + outcome(5));
	EXPECT_EQ(s.get("list.cm"), list);
	size_t at = r.out.rfind(tick);
	ASSERT_NE(at, std::string::npos);
	EXPECT_GE(atof(r.out.c_str() + at + tick.size()), 1.19) << r.out.substr(at + tick.size());
}

TEST(Robust, ALineCutShortByAChangeIsNoLineOfTheText)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string nl, list;
	cm_lines(4000, nl, list);
	s.put("nl", nl);
	// Cut in the middle of a line of the second read.
	size_t cut = nl.find(",CM", 140000) + 3, whole = nl.rfind('\n', cut) + 1;
	int lines = (int)std::count(nl.begin(), nl.begin() + (long)whole, '\n');
	res r = s.run({"nl"}, with(with(shim, "ZK_AT_READ=2 dd if=/dev/null of=nl bs=1 status=none seek=" + std::to_string(cut)),
				   "ZK_NODELIST=nl"));
	EXPECT_EQ(r.st, 3);
	EXPECT_EQ(untimed(r.out), banner + frames(lines) + stats(lines, lines, 0) + outcome(3));
	EXPECT_EQ(r.err, "zelkorn: nl: changed during the run: it now ends at byte " +
				 std::to_string(cut) + "\n");
	EXPECT_FALSE(s.exists("list.cm"));
}

TEST(Replace, AReplacementThatFailsLeavesNothingBehind)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string nl, list;
	cm_lines(10, nl, list);
	s.put("nl", nl);
	s.put("list.cm", "old");
	// A folder in list.cm's place at the last moment: the new list cannot take it.
	res r = s.run({"nl"}, with(shim, "ZK_AT_RENAME=rm list.cm && mkdir list.cm"));
	EXPECT_EQ(r.st, 6);
	EXPECT_EQ(untimed(r.out), banner + frames(10) + stats(10, 10, 0) + outcome(6));
	EXPECT_EQ(r.err, "zelkorn: list.cm: cannot write: Is a directory\n");
	EXPECT_EQ(s.names(), "list.cm nl");
}

TEST(Replace, ARunThatFailsLeavesNothingBehindWithOrWithoutFilesWithoutNames)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	struct {
		std::string nl, more;
		int st;
	} fails[] = {
		{"Down,1\r\n", "", 4},
		{node("", 1, ",CM") + "\x01", "", 2},
		{node("", 1, ",CM"), "ZK_FULL=10", 6},
	};
	// A system without files that have no name gives the new list a name from the start.
	for (std::string anon : {"", "ZK_NO_TMPFILE=1"})
		for (auto &f : fails) {
			s.put("nl", f.nl);
			s.put("list.cm", "old");
			std::vector<std::string> env = with(with(shim, anon), f.more);
			res r = s.run({"nl"}, env);
			EXPECT_EQ(r.st, f.st) << anon << " " << f.st;
			EXPECT_EQ(s.get("list.cm"), "old") << anon << " " << f.st;
			EXPECT_EQ(s.names(), "list.cm nl") << anon << " " << f.st;
		}
}

// Runs a shell command in the sandbox's folder: false where it fails (a tool not installed).
static bool sh(const sandbox &s, const std::string &cmd)
{
	return std::system(("cd '" + s.w + "' && (" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

// An archive named as the nodelist, or given on standard input, is read through its own format,
// as Debian's own tools make it: whole, it gives the list of its nodelist; damaged, cut short,
// encrypted, or holding no one nodelist, it leaves list.cm as it was.
TEST(Archives, ReadThroughTheirOwnFormat)
{
	if (!posix || emulated || !unpacks())
		GTEST_SKIP() << "a build with libarchive, and the tools that make archives";
	std::string body, list;
	cm_lines(300, body, list);
	char d[8];
	snprintf(d, sizeof d, "%05u", crc16(body));
	const std::string text = ";A FidoNet Nodelist for Friday, December 27, 1996 -- Day number 052 : "s +
				 d + "\r\n" + body + "\x1a";
	struct {
		std::string name, make;
		bool stream; // read from a pipe as well
	} kinds[] = {
		{"NODELIST.Z52", "zip -q NODELIST.Z52 NODELIST.052", true},
		{"NODELIST.7z", "7z a -bd NODELIST.7z NODELIST.052", false},
		{"NODELIST.gz", "gzip -c NODELIST.052 >NODELIST.gz", true},
		{"NODELIST.bz2", "bzip2 -c NODELIST.052 >NODELIST.bz2", true},
		{"NODELIST.xz", "xz -c NODELIST.052 >NODELIST.xz", true},
		{"NODELIST.zst", "zstd -q -c NODELIST.052 >NODELIST.zst", true},
	};
	for (auto &k : kinds) {
		sandbox s;
		s.put("NODELIST.052", text);
		if (!sh(s, k.make)) {
			fprintf(stderr, "e2e: not tried, for want of its tool: %s\n", k.make.c_str());
			continue;
		}
		unlink(s.path("NODELIST.052").c_str());
		std::string a = s.get(k.name);
		struct {
			std::string what, bytes;
		} forms[] = {
			{"whole", a},
			{"cut in half", a.substr(0, a.size() / 2)},
			{"one byte changed", a.substr(0, a.size() / 2) + (char)(a[a.size() / 2] ^ 0x55) +
						     a.substr(a.size() / 2 + 1)},
		};
		for (auto &f : forms) {
			for (bool pipe : {false, true}) {
				s.put(k.name, f.bytes);
				s.put("list.cm", "old\r\n");
				std::string what = k.name + ", " + f.what + (pipe ? ", a pipe" : "");
				res r;
				if (pipe) {
					int p[2];
					ASSERT_EQ(::pipe(p), 0);
					pid_t w = fork();
					if (w == 0) {
						close(p[0]);
						(void)!write(p[1], f.bytes.data(), f.bytes.size());
						_exit(0);
					}
					close(p[1]);
					r = s.run({"-"}, {}, -1, [&p] { dup2(p[0], 0); });
					close(p[0]);
					waitpid(w, nullptr, 0);
				} else {
					r = s.run({k.name});
				}
				if (f.what == "whole" && (!pipe || k.stream)) {
					EXPECT_EQ(r.st, 0) << what;
					EXPECT_EQ(r.err, "") << what;
					EXPECT_EQ(s.get("list.cm"), list) << what;
					continue;
				}
				if (f.what == "whole") { // 7z through a pipe
					EXPECT_EQ(r.err, "zelkorn: standard input: a 7z archive, whose index is "
							 "at its end, which a stream cannot give: name the "
							 "archive's file; list.cm left as it was\n");
				}
				// A damaged text may hold a control byte before the damage is told.
				EXPECT_TRUE(r.st == 3 || r.st == 2) << what << ": " << r.st;
				EXPECT_EQ(s.get("list.cm"), "old\r\n") << what;
				EXPECT_NE(r.err.find("zelkorn: "), std::string::npos) << what;
				EXPECT_EQ(r.err.find("unpack it"), std::string::npos) << what << ": " << r.err;
			}
		}
	}
	// Out of an archive the nodelist's CRC holds as it does for a stream, by any name; what
	// follows the text's 0x1A in the member, and the archive after it, are read and checked too.
	{
		sandbox s;
		std::string edited = text;
		edited[edited.find(",300,CM") + 4] = '1';
		s.put("NODELIST.052", edited);
		s.put("README.TXT", "Read me\r\n");
		if (sh(s, "zip -q e.zip NODELIST.052 && cp NODELIST.052 NODELIST.053 && zip -q two.zip "
			  "NODELIST.052 NODELIST.053")) {
			s.put("list.cm", "old\r\n");
			res r = s.run({"e.zip"});
			EXPECT_EQ(r.st, 3);
			EXPECT_NE(r.err.find("its CRC is "s + d + " by its first line but "), std::string::npos)
				<< r.err;
			EXPECT_EQ(s.get("list.cm"), "old\r\n");
		}
		// Stored, so that a byte after the 0x1A can be changed where it stands.
		s.put("NODELIST.052", text + node("", 999, ",CM") + "tail of the member\r\n");
		if (sh(s, "rm -f *.zip && zip -q -0 s.zip NODELIST.052")) {
			std::string z = s.get("s.zip");
			size_t at = z.find("tail of the member");
			ASSERT_NE(at, std::string::npos);
			z[at] ^= 0x20;
			s.put("s.zip", z);
			s.put("list.cm", "old\r\n");
			res r = s.run({"s.zip"});
			EXPECT_EQ(r.st, 3) << r.err;
			EXPECT_EQ(s.get("list.cm"), "old\r\n");
		}
		// Through a pipe, a second nodelist after the first, whose text ends at its 0x1A.
		s.put("NODELIST.052", text);
		if (sh(s, "rm -f *.zip && cp NODELIST.052 NODELIST.053 && zip -q two.zip NODELIST.052 "
			  "NODELIST.053")) {
			s.put("list.cm", "old\r\n");
			res r;
			{
				feed p = feed::pipe_of(s.get("two.zip"));
				r = s.run({"-"}, {}, -1, p.pre());
			}
			EXPECT_EQ(r.st, 3);
			EXPECT_NE(r.err.find("holding several files"), std::string::npos) << r.err;
			EXPECT_EQ(s.get("list.cm"), "old\r\n");
		}
	}
	// A gzip file's own CRC-32, which its reader leaves out, for a text without a CRC line.
	{
		sandbox s;
		// Lines of letters that compress little, so that a changed bit changes a letter, or
		// the text's length, and the rest still unpacks; and a file of two members.
		std::string t;
		unsigned x = 7;
		for (int i = 1; i <= 300; i++) {
			std::string w;
			for (int k = 0; k < 12; k++)
				w += (char)('a' + (x = x * 1103515245 + 12345) % 26);
			t += node("", i, ",CM," + w);
		}
		s.put("NODELIST.052", t);
		if (sh(s, "gzip -c <NODELIST.052 >NODELIST.gz")) {
			std::string g = s.get("NODELIST.gz");
			for (int bit : {1, 2, 4, 8, 16, 32, 64, 128}) {
				std::string h = g;
				h[h.size() / 2] ^= (char)bit;
				s.put("NODELIST.gz", h);
				s.put("list.cm", "old\r\n");
				res r = s.run({"NODELIST.gz"});
				EXPECT_TRUE(r.st == 3 || r.st == 2) << bit << ", " << r.st << ": " << r.err;
				EXPECT_EQ(s.get("list.cm"), "old\r\n") << bit;
			}
			s.put("NODELIST.gz", g + g);
			res r = s.run({"NODELIST.gz"});
			EXPECT_EQ(r.st, 3);
			EXPECT_NE(r.err.find("of several members, read it through a pipe from gzip -dc"),
				  std::string::npos) << r.err;
		}
	}
	// What a zip holds: the one file, or the one named as a nodelist; else it is said what.
	struct {
		std::string what, make;
		int st;
		std::string err;
	} holds[] = {
		{"a nodelist and a README", "zip -q a.zip NODELIST.052 README.TXT", 0, ""},
		{"a README first", "zip -q a.zip README.TXT NODELIST.052", 0, ""},
		{"a folder and a nodelist", "mkdir -p sub && zip -q a.zip sub NODELIST.052", 0, ""},
		{"two nodelists", "cp NODELIST.052 NODELIST.053 && zip -q a.zip NODELIST.052 NODELIST.053", 3,
		 "zelkorn: a.zip: a zip archive holding several files, none of them or more than one "
		 "named as a nodelist (NAME.nnn), or one not first (read it by its name): NODELIST.052, "
		 "NODELIST.053; list.cm left as it was\n"},
		{"a folder alone", "mkdir -p sub && zip -q a.zip sub", 3,
		 "zelkorn: a.zip: a zip archive holding no file; list.cm left as it was\n"},
		{"an encrypted nodelist", "zip -q -P secret a.zip NODELIST.052", 3,
		 "zelkorn: a.zip: a zip archive whose NODELIST.052 is encrypted: it cannot be read; "
		 "list.cm left as it was\n"},
	};
	for (auto &h : holds) {
		sandbox s;
		s.put("NODELIST.052", text);
		s.put("README.TXT", "Read me\r\n");
		if (!sh(s, h.make)) {
			fprintf(stderr, "e2e: not tried, for want of zip: %s\n", h.what.c_str());
			continue;
		}
		s.put("list.cm", "old\r\n");
		res r = s.run({"a.zip"});
		EXPECT_EQ(r.st, h.st) << h.what;
		EXPECT_EQ(r.err, h.err) << h.what;
		EXPECT_EQ(s.get("list.cm"), h.st ? "old\r\n" : list) << h.what;
	}
	// A stream cannot be read twice: its first file is the nodelist, and one after it that
	// would be is said; 7z, whose index is at its end, is read by its name alone.
	sandbox s;
	s.put("NODELIST.052", text);
	s.put("README.TXT", "Read me\r\n");
	if (sh(s, "zip -q a.zip README.TXT NODELIST.052")) {
		s.put("list.cm", "old\r\n");
		res r;
		{
			feed p = feed::pipe_of(s.get("a.zip"));
			r = s.run({"-"}, {}, -1, p.pre());
		}
		EXPECT_EQ(r.st, 3);
		EXPECT_EQ(r.err, "zelkorn: standard input: a zip archive holding several files, none of "
				 "them or more than one named as a nodelist (NAME.nnn), or one not first "
				 "(read it by its name): README.TXT, NODELIST.052; list.cm left as it was\n");
		EXPECT_EQ(s.get("list.cm"), "old\r\n");
	}
}

// The weekly archive takes part in the choice of the newest by the base name or the folder,
// as NODELIST.nnn does: a letter for its archiver and the day's last two digits.
TEST(Archives, TheNewestByTheBaseNameAndTheFolder)
{
	if (!posix)
		GTEST_SKIP() << "POSIX times";
	const time_t t0 = 1798070400;
	auto at = [](const sandbox &s, const std::string &n, time_t t) {
		struct timespec ts[2] = {{t, 0}, {t, 0}};
		utimensat(AT_FDCWD, s.path(n).c_str(), ts, 0);
	};
	// An ARC archive, which no build reads itself: named, with the command that unpacks it.
	for (std::string arg : {"NODELIST", "."}) {
		sandbox s;
		s.put("NODELIST.051", node("", 1, ",CM,051"));
		s.put("NODELIST.A52", "\x1a\x08NODELIST.052\x00 rest"s);
		at(s, "NODELIST.051", t0);
		at(s, "NODELIST.A52", t0 + 60);
		res r = s.run({arg});
		EXPECT_EQ(r.st, 4) << arg;
		EXPECT_EQ(r.err, "zelkorn: " + std::string(arg == "." ? "./" : "") +
					 "NODELIST.A52: no node line: not a nodelist; list.cm left as it was\n"
					 "zelkorn: " + (arg == "." ? "./" : "") +
					 "NODELIST.A52: an ARC archive: unpack it, or read it through a pipe: "
					 "nomarch -p " + (arg == "." ? "./" : "") + "NODELIST.A52 | zelkorn -\n")
			<< arg;
	}
	if (emulated || !unpacks())
		return;
	// A zip, newest, oldest or alone.
	struct {
		std::string why;
		bool text;
		time_t zt, tt;
		std::string read;
	} cases[] = {
		{"the archive newest", true, t0 + 60, t0, "052"},
		{"the archive oldest", true, t0, t0 + 60, "051"},
		{"the archive alone", false, t0, t0, "052"},
	};
	for (auto &c : cases) {
		for (std::string arg : {"NODELIST", ".", "d"}) {
			sandbox s;
			std::string dir = arg == "d" ? "d/" : "";
			if (!dir.empty())
				mkdir(s.path("d").c_str(), 0755);
			s.put(dir + "NODELIST.052", node("", 1, ",CM,052"));
			if (!sh(s, "cd ./" + dir + " && zip -q -m NODELIST.Z52 NODELIST.052")) {
				fprintf(stderr, "e2e: not tried, for want of zip\n");
				return;
			}
			at(s, dir + "NODELIST.Z52", c.zt);
			if (c.text) {
				s.put(dir + "NODELIST.051", node("", 1, ",CM,051"));
				at(s, dir + "NODELIST.051", c.tt);
			}
			res r = s.run({arg});
			EXPECT_EQ(r.st, 0) << c.why << ", " << arg;
			EXPECT_EQ(r.err, "") << c.why << ", " << arg;
			EXPECT_EQ(s.get("list.cm"), "1 " + node("", 1, ",CM," + c.read)) << c.why << ", " << arg;
		}
	}
}
