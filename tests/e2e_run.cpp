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
		EXPECT_EQ(r.st, c.outcome) << c.what;
		std::string first = c.outcome == 4 ? "nl: no node line: not a nodelist; list.cm left as it was"
						   : "nl: " + c.err;
		EXPECT_EQ(r.err, "zelkorn: " + first + "\nzelkorn: nl: " + c.what +
					 ": unpack it, or read it through a pipe: " + c.how +
					 " nl | zelkorn -\n");
		EXPECT_FALSE(s.exists("list.cm")) << c.what;
	}
	// From standard input there is no file to name in the pipe.
	if (!emulated) {
		s.put("nl", cases[0].head + "\x01\x02");
		res r = s.run({"-"}, {}, -1, [&s] {
			int fd = open(s.path("nl").c_str(), O_RDONLY);
			dup2(fd, 0);
		});
		EXPECT_EQ(r.st, 2);
		EXPECT_EQ(r.err, "zelkorn: standard input: control byte 0x03 at offset 2: not a text\n"
				 "zelkorn: standard input: a zip archive: unpack it first\n");
	}
	// A text that begins as an archive might, and passes, is a nodelist like any other.
	s.put("nl", "xx-lh5- BZh91AY&SY\r\n" + node("", 1, ",CM"));
	res r = s.run({"nl"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(r.err, "");
	s.put("nl", "BZh91AY&SY\r\n" + node("", 1, ",CM"));
	r = s.run({"nl"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(r.err, "");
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
