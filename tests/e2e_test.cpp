// Runs the built program in a fresh folder and compares its standard output, list.cm and exit
// status byte for byte. The program to run is given on the command line, after any prefix
// such as an emulator: e2e_test [wine64] path/to/zelkorn
#include "e2e.h"


TEST(Run, NoArgument)
{
	sandbox s;
	res r = s.run({});
	EXPECT_EQ(r.st, 1);
	EXPECT_EQ(untimed(r.out), banner + outcome(1));
	EXPECT_FALSE(s.exists("list.cm"));
}

TEST(Run, BannerLayout)
{
	// As the program writes it: seven lines of 22 frame columns, a space and CR LF, in code
	// page 866; the title's СМ is Cyrillic.
	sandbox s;
	std::string out = s.run({}).out;
	ASSERT_GE(out.size(), 7u * 25);
	for (size_t i = 0; i < 7; i++) {
		std::string l = out.substr(i * 25, 25);
		EXPECT_EQ(l.substr(22), " \r\n") << "line " << i;
		EXPECT_EQ(l[0], i == 0 ? '\xda' : i == 6 ? '\xc0' : '\xb3') << "line " << i;
		EXPECT_EQ(l[21], i == 0 ? '\xbf' : i == 6 ? '\xd9' : '\xb3') << "line " << i;
		if (i == 0 || i == 6) {
			EXPECT_EQ(l.substr(1, 20), std::string(20, '\xc4'));
		}
	}
	EXPECT_EQ(out.substr(25, 25), "\xb3  \x8a\xe0\xe3\xac\xa7\xa8\xab\xa0 \x91\x8c \xad\xae\xa4.  \xb3 \r\n");
}

TEST(Run, NodelistCannotBeOpened)
{
	sandbox s;
	s.put("list.cm", "old list\r\n");
	mkdir(s.path("dir").c_str(), 0755);
	std::vector<std::string> paths = {"missing", "dir", ""};
	if (posix) {
		paths.push_back("/dev/null");
		paths.push_back("/proc/self/mem"); // a regular file whose every read fails
	}
	for (auto &p : paths) {
		res r = s.run({p});
		EXPECT_EQ(r.st, 3) << p;
		EXPECT_EQ(untimed(r.out), banner + outcome(3)) << p;
		EXPECT_EQ(s.get("list.cm"), "old list\r\n") << p;
	}
}

TEST(Run, PathOfCyrillicAndCjkCharacters)
{
	// Outside any one ANSI code page of Windows.
	sandbox s;
	std::string dir = "Нодлист 日本語", file = dir + "/список ноды.txt";
	ASSERT_EQ(mkdir(s.path(dir).c_str(), 0755), 0);
	s.put(file, node("", 1, ",CM"));
	res r = s.run({file}, {"LC_ALL=C.UTF-8"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(untimed(r.out), banner + frames(1) + stats(1, 1, 0) + outcome(5));
	EXPECT_EQ(s.get("list.cm"), "1 " + node("", 1, ",CM"));
}

TEST(Run, ControlByteLeavesListUntouched)
{
	sandbox s;
	s.put("list.cm", "1 old\r\n");
	for (auto body : {"a,CM\r\n\x1b[1m\r\n"s, "a,CM\r\n\0\r\n"s, "\x08"s}) {
		s.put("nl", body);
		res r = s.run({"nl"});
		EXPECT_EQ(r.st, 2);
		EXPECT_EQ(untimed(r.out), banner + outcome(2));
		EXPECT_EQ(s.get("list.cm"), "1 old\r\n");
	}
}

TEST(Run, NoNodeLine)
{
	sandbox s;
	struct {
		std::string body;
		int down;
	} cases[] = {
		{"", 0},
		{"\x1a,CM\r\n", 0},
		{";S nothing here\r\nDown,1,x,y,z,-Unpublished-,300,XA\r\nDown,2,a\r\n", 2},
		{",cm,Cm,V,H,HS,Z\r\n", 0},
	};
	for (auto &c : cases) {
		s.put("list.cm", "stale");
		s.put("nl", c.body);
		res r = s.run({"nl"});
		// No script may take an empty or foreign file for a good run.
		EXPECT_EQ(r.st, 4);
		EXPECT_EQ(untimed(r.out), banner + stats(0, 0, c.down) + outcome(4)) << c.body;
		EXPECT_EQ(s.get("list.cm"), "stale");
		EXPECT_EQ(s.names(), "list.cm nl");
	}
}

TEST(Run, TypicalNodelist)
{
	sandbox s;
	std::string nl = ";A Test nodelist for Friday\r\n"s +                  // nothing
			 node("Zone", 2, ",CM,XA,V34") +                         // node, CM 1
			 node("Region", 24, ",XA,V32B") +                        // node
			 node("Host", 5020, ",V42B,XX") +                        // node
			 node("Hub", 100, ",CMX,XA") +                           // node, CM 2
			 node("", 101, ",cm,Cm,XA") +                            // nothing
			 node("Pvt", 102, ",XA,LO") +                            // node
			 node("Hold", 103, ",MO") +                              // node
			 "Down,104,Gone_BBS,Nowhere,Jane_Doe,-Unpublished-,300\r\n" + // down
			 node("Down", 105, ",CM,HST") +                          // all three, CM 3
			 ";S,CM in a comment\r\n" +                              // node, CM 4
			 node("", 106, ",H14,H16,H28,H33,VFC,ZYX") +             // node
			 node("", 107, ",V2,IBN") +                              // node
			 "\xa8\xac\xef,108,\x8c\xae\xe1\xaa\xa2\xa0,XA\r\n" +    // nothing
			 node("", 109, ",XA,CM") + "\x1a" + node("", 110, ",CM"); // CM 5; ends
	s.put("nl", nl);
	res r = s.run({"nl", "extra", "args"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(r.err, "zelkorn: only the first of 3 arguments is read: nl\n");
	EXPECT_EQ(untimed(r.out), banner + frames(5) + stats(11, 5, 2) + outcome(5));
	EXPECT_EQ(s.get("list.cm"), "1 " + node("Zone", 2, ",CM,XA,V34") + "2 " +
					  node("Hub", 100, ",CMX,XA") + "3 " +
					  node("Down", 105, ",CM,HST") +
					  "4 ;S,CM in a comment\r\n5 " + node("", 109, ",XA,CM"));
}

TEST(Run, PatternsAnywhereInTheLine)
{
	sandbox s;
	// One line each; what each counts as: n node, d down, c CM.
	struct {
		std::string line, is;
	} cases[] = {
		{",CM", "nc"},      {"x,CM", "nc"},   {"a,b,c,d,e,f,g,h,i,CM", "nc"},
		{",C,M", ""},       {"Down,", "d"},   {"xDown,", "d"},
		{"Down", ""},       {"Down ,", ""},   {"own,", ""},
		{"D\rown,", "d"},   {",C\rM", "nc"},  {",V2", "n"},
		{",V", ""},         {",HS", ""},      {",H1", ""},
		{",LO", "n"},       {",MO", "n"},     {",ZYX", "n"},
		{",H33", "n"},      {"1,VFC", "n"},   {",,CM,", "nc"},
	};
	for (auto &c : cases) {
		s.put("nl", c.line + "\r\n");
		res r = s.run({"nl"});
		int n = c.is.find('n') != std::string::npos, d = c.is.find('d') != std::string::npos,
		    m = c.is.find('c') != std::string::npos;
		EXPECT_EQ(untimed(r.out), banner + frames(m) + stats(n, m, d) + outcome(n ? 5 : 4))
			<< c.line;
	}
}

TEST(Run, EachPatternAloneAndItsNearMisses)
{
	// Written out here, not taken from the program: one line a run, so that a pattern changed
	// by one letter, or one that finds too much, shows. n node, d down, c CM.
	sandbox s;
	struct {
		std::string line, is;
	} cases[] = {
		{",V2", "n"},    {",V3", "n"},    {",V4", "n"},    {",HST", "n"},   {",H14", "n"},
		{",H16", "n"},   {",H28", "n"},   {",H33", "n"},   {",VFC", "n"},   {",ZYX", "n"},
		{",CM", "nc"},   {",LO", "n"},    {",MO", "n"},    {"Down,", "d"},
		// One letter off, or one short.
		{",V1", ""},     {",V5", ""},     {",H29", ""},    {",H15", ""},    {",H13", ""},
		{",H32", ""},    {",HSX", ""},    {",VFX", ""},    {",ZYY", ""},    {",C M", ""},
		{",CN", ""},     {",LP", ""},     {",NO", ""},     {"Down ,", ""},  {"down,", ""},
		{"DOWN,", ""},   {";V2", ""},     {"V2,", ""},     {",HS", ""},     {",H2", ""},
		{",H3", ""},     {",VF", ""},     {",ZY", ""},     {",v2", ""},     {",Lo", ""},
		{"Dxwn,", ""},   {"Doxn,", ""},   {"Dowx,", ""},   {"Down.", ""},   {"Xown,", ""},
		// Cut by the line's end, by a CR LF, by the end of the text.
		{",H2\n8", ""}, {",C\r\nM", ""}, {"Dow\r\nn,", ""}, {",H2\x1a" "8", ""},
		{",C\x1aM", ""}, {"Down\x1a,", ""},
	};
	for (auto &c : cases) {
		s.put("nl", c.line + "\r\n");
		res r = s.run({"nl"});
		int n = c.is.find('n') != std::string::npos, d = c.is.find('d') != std::string::npos,
		    m = c.is.find('c') != std::string::npos;
		EXPECT_EQ(untimed(r.out), banner + frames(m) + stats(n, m, d) + outcome(n ? 5 : 4))
			<< c.line;
	}
}

TEST(Run, PatternsAtEveryOffsetAndNeverAcrossALineEnd)
{
	sandbox s;
	// Each pattern at every offset of a line, and each cut by the line's end with its rest
	// on the next line, where it must not be found.
	std::string nl, list;
	int n = 0, d = 0, c = 0, k = 0;
	for (int off = 0; off < 40; off++) {
		std::string pad(off, 'x');
		for (auto p : {",CM", "Down,", ",HST", ",V2"}) {
			std::string l = pad + p;
			nl += l + "\r\n";
			n += p[1] != 'o';
			d += p[1] == 'o';
			if (p[1] == 'C') {
				c++;
				list += std::to_string(++k) + " " + l + "\r\n";
			}
		}
		nl += pad + ",C\r\nM\r\n" + pad + "Dow\r\nn,\r\n" + pad + ",HS\nT\n" + pad + ",V\r\n2\r\n";
	}
	s.put("nl", nl);
	res r = s.run({"nl"});
	EXPECT_EQ(untimed(r.out), banner + frames(c) + stats(n, c, d) + outcome(5));
	EXPECT_EQ(s.get("list.cm"), list);
}

TEST(Run, WholeLinesOfAnyLength)
{
	sandbox s;
	std::string l143 = "," + std::string(139, 'x') + ",CM";
	std::string l144 = l143 + "x";
	std::string l160 = std::string(157, 'y') + ",CM";
	std::string l4000 = std::string(142, 'z') + ",CM" + std::string(3855, 'z');
	std::string nl = l143 + "\r\n" + l144 + "\r\n" + l160 + "\r\n" + l4000 + "\r\n" +
			 std::string(500, 'q') + ",CM";
	s.put("nl", nl);
	res r = s.run({"nl"});
	EXPECT_EQ(untimed(r.out), banner + frames(5) + stats(5, 5, 0) + outcome(5));
	EXPECT_EQ(s.get("list.cm"), "1 " + l143 + "\r\n2 " + l144 + "\r\n3 " + l160 + "\r\n4 " +
					  l4000 + "\r\n5 " + std::string(500, 'q') + ",CM");
}

TEST(Run, LastLineWithAndWithoutLf)
{
	sandbox s;
	struct {
		std::string body, list;
	} cases[] = {
		{"a,CM\r\nb,CM", "1 a,CM\r\n2 b,CM"},
		{"a,CM\r\nb,CM\r\n", "1 a,CM\r\n2 b,CM\r\n"},
		{"a,CM\nb,CM\n\x1a", "1 a,CM\r\n2 b,CM\r\n"},
		{"a,CM\r\nb,CM\r", "1 a,CM\r\n2 b,CM"},
		{",CM", "1 ,CM"},
		{"\r\n\r\n,CM\r\n\r\n", "1 ,CM\r\n"},
	};
	for (auto &c : cases) {
		s.put("nl", c.body);
		res r = s.run({"nl"});
		int n = (int)std::count(c.list.begin(), c.list.end(), 'M');
		EXPECT_EQ(untimed(r.out), banner + frames(n) + stats(n, n, 0) + outcome(5));
		EXPECT_EQ(s.get("list.cm"), c.list) << c.body;
	}
}

TEST(Run, CountsBeyond16Bits)
{
	sandbox s;
	std::string nl;
	for (int i = 0; i < 40000; i++)
		nl += i % 4 ? node("", i, ",XA,CM") : "Down," + std::to_string(i) + ",x,V34\r\n";
	s.put("nl", nl);
	res r = s.run({"nl"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(untimed(r.out), banner + frames(30000) + stats(40000, 30000, 10000) + outcome(5));
	std::string l = s.get("list.cm");
	EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 30000);
	EXPECT_EQ(l.substr(l.rfind("\r\n", l.size() - 3) + 2), "30000 " + node("", 39999, ",XA,CM"));
}

TEST(Run, ListCannotBeWritten)
{
	sandbox s;
	s.put("nl", node("", 1, ",CM"));
	mkdir(s.path("list.cm").c_str(), 0755);
	res r = s.run({"nl"});
	EXPECT_EQ(r.st, 6);
	EXPECT_EQ(untimed(r.out), banner + outcome(6));
	// What is wrong with the nodelist is said first: a control byte late in it, a read error.
	std::string late;
	for (int i = 1; late.size() < 300000; i++)
		late += node("", i, ",CM");
	s.put("late", late + "\x1b");
	r = s.run({"late"});
	EXPECT_EQ(r.st, 2);
	EXPECT_EQ(untimed(r.out), banner + outcome(2));
	if (!emulated) {
		r = s.run({"/proc/self/mem"});
		EXPECT_EQ(r.st, 3);
		EXPECT_EQ(untimed(r.out), banner + outcome(3));
	}
	rmdir(s.path("list.cm").c_str());

	if (!posix)
		return;
	// A full disk: the run says so after its counts, never "OK.".
	ASSERT_EQ(symlink(dev("full").c_str(), s.path("list.cm").c_str()), 0);
	r = s.run({"nl"});
	EXPECT_EQ(r.st, 6);
	EXPECT_EQ(untimed(r.out), banner + frames(1) + stats(1, 1, 0) + outcome(6));
	// Nothing to write, so nothing fails.
	s.put("nl", node("", 1, ",V34"));
	r = s.run({"nl"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(untimed(r.out), banner + stats(1, 0, 0) + outcome(5));
	unlink(s.path("list.cm").c_str());

	if (geteuid() != 0) { // root writes anywhere
		chmod(s.w.c_str(), 0555);
		r = s.run({"nl"});
		EXPECT_EQ(r.st, 6);
		EXPECT_EQ(untimed(r.out), banner + outcome(6));
		chmod(s.w.c_str(), 0755);
	}
}

TEST(Run, NodelistIsListItself)
{
	sandbox s;
	std::string body = node("", 1, ",CM") + node("", 2, ",CM");
	s.put("list.cm", body);
	mkdir(s.path("sub").c_str(), 0755);
	// Under qemu-user, whose prefix stands for the / that the walk of a path opens first, the
	// path from / is given from the folder (as dev() does).
	std::vector<std::string> paths = {"list.cm", "./list.cm",
					  emulated ? "../w/list.cm" : s.path("list.cm"), "sub/../list.cm"};
	if (posix) {
		ASSERT_EQ(symlink("list.cm", s.path("sym").c_str()), 0);
		ASSERT_EQ(link(s.path("list.cm").c_str(), s.path("hard").c_str()), 0);
		paths.push_back("sym");
		paths.push_back("hard");
	}
	for (auto &p : paths) {
		res r = s.run({p});
		EXPECT_EQ(r.st, 6) << p;
		EXPECT_EQ(untimed(r.out), banner + outcome(6)) << p;
		EXPECT_EQ(s.get("list.cm"), body) << p;
	}
}

TEST(Run, ClosedPipeDoesNotCutTheList)
{
	if (!posix)
		GTEST_SKIP() << "POSIX pipes";
	sandbox s;
	std::string nl, list;
	for (int i = 1; i <= 20000; i++) {
		nl += node("", i, ",CM");
		list += std::to_string(i) + " " + node("", i, ",CM");
	}
	s.put("nl", nl);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	close(p[0]);
	res r = s.run({"nl"}, {}, p[1]);
	close(p[1]);
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(s.get("list.cm"), list);
}

TEST(Robust, ClosedStandardDescriptorsReceiveNothingOfTheList)
{
	if (emulated)
		GTEST_SKIP() << "closes the program's descriptors, which would be the emulator's";
	sandbox s;
	// Enough entries that the console's buffer would be flushed in the middle of them.
	std::string nl, list;
	for (int i = 1; i <= 8200; i++) {
		nl += node("", i, ",CM");
		list += std::to_string(i) + " " + node("", i, ",CM");
	}
	s.put("nl", nl);
	for (auto fds : {std::vector<int>{0, 1}, std::vector<int>{1}}) {
		res r = s.run({"nl"}, {}, -1, [&] {
			for (int fd : fds)
				close(fd);
		});
		EXPECT_EQ(r.st, 0) << fds.size();
		EXPECT_EQ(s.get("list.cm"), list) << fds.size();
		EXPECT_EQ(s.get("nl"), nl);
	}
}


TEST(Robust, ANodelistChangedDuringTheRunIsFound)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	// Several reads long, with "Nor" in its last part.
	std::string nl;
	for (int i = 1; nl.size() < 400000; i++)
		nl += node("", i, i % 3 ? ",CM" : ",XA");
	size_t at = nl.size() - 100;
	nl.replace(at, 3, "Nor");
	std::string back = "dd of=nl bs=1 seek=" + std::to_string(at) + " conv=notrunc status=none";
	// What another program does to the nodelist while it is read: before the second read. Each
	// waits for its open (truncate(1) opens without waiting, and is refused while the run holds
	// its lease).
	struct {
		std::string cmd, err;
	} cases[] = {
		{"printf 'x,CM\\r\\n' >>nl", "written to while it was read"},
		{"dd if=/dev/null of=nl bs=1 status=none seek=200000", "it now ends at byte 200000"},
		{": >nl", "it now ends at byte 131072"},
		// The same length, the same sum of the bytes and of the bytes by their places.
		{"printf Oms | " + back, "written to while it was read"},
		{"printf Nor | " + back, "written to while it was read"},
	};
	for (auto &c : cases) {
		s.put("nl", nl);
		// A time of its own, apart from the clock's present tick.
		struct timeval tv[2] = {{1790000000, 0}, {1790000000, 0}};
		utimes(s.path("nl").c_str(), tv);
		s.put("list.cm", "old");
		res r = s.run({"nl"}, with(with(shim, "ZK_AT_READ=2 " + c.cmd), "ZK_NODELIST=nl"));
		EXPECT_EQ(r.st, 3) << c.cmd;
		EXPECT_EQ(r.out.rfind(banner, 0), 0u) << c.cmd;
		EXPECT_EQ(untimed(r.out).substr(untimed(r.out).size() - outcome(3).size()), outcome(3));
		EXPECT_EQ(r.out.find("OK."), std::string::npos) << c.cmd;
		EXPECT_EQ(s.get("list.cm"), "old") << c.cmd;
		EXPECT_EQ(s.names(), "list.cm nl") << c.cmd;
		EXPECT_EQ(r.err, "zelkorn: nl: changed during the run: " + c.err + "\n") << c.cmd;
	}
}

TEST(Robust, TheNodelistIsReadOnce)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string small, big;
	for (int i = 1; small.size() < 1000; i++)
		small += node("", i, i % 2 ? ",CM" : ",XA");
	small += "\x1a";
	for (int i = 1; big.size() < (3u << 20); i++)
		big += node("", i, i % 5 ? ",XA" : ",CM");
	for (auto &nl : {small, big}) {
		s.put("nl", nl);
		res r = s.run({"nl"}, with(with(shim, "ZK_NODELIST=nl"), "ZK_COUNT=" + s.root + "/n"));
		EXPECT_EQ(r.st, 0);
		EXPECT_EQ(slurp(s.root + "/n"), std::to_string(nl.size()) + "\n");
	}
}

TEST(Robust, ListReplacedByTheNodelistJustBeforeTheNewListTakesItsPlace)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string nl = node("", 1, ",CM") + node("", 2, ",CM");
	std::string list = "1 " + node("", 1, ",CM") + "2 " + node("", 2, ",CM");
	// The name list.cm is taken over, not the file it now stands for.
	for (std::string cmd : {"ln -f nl list.cm", "ln -sf nl list.cm"}) {
		s.put("nl", nl);
		s.put("list.cm", "old");
		res r = s.run({"nl"}, with(shim, "ZK_AT_RENAME=" + cmd));
		EXPECT_EQ(r.st, 0) << cmd;
		EXPECT_EQ(untimed(r.out), banner + frames(2) + stats(2, 2, 0) + outcome(5)) << cmd;
		EXPECT_EQ(s.get("nl"), nl) << cmd;
		EXPECT_EQ(s.get("list.cm"), list) << cmd;
	}
}

TEST(Robust, LineTooLongForMemory)
{
#ifdef ZK_SANITIZE
	GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
	if (emulated)
		GTEST_SKIP() << "limits the address space, which would be the emulator's";
	sandbox s;
	std::string first = node("", 1, ",CM");
	{
		std::string big = ",CM" + std::string(160 << 20, 'x') + "\r\n";
		s.put("nl", first + big + node("", 3, ",CM"));
	}
	res r = s.run({"nl"}, {}, -1, [] {
		struct rlimit rl = {96 << 20, 96 << 20};
		setrlimit(RLIMIT_AS, &rl);
	});
	EXPECT_EQ(r.st, 3);
	EXPECT_EQ(untimed(r.out), banner + frames(1) + stats(1, 1, 0) + outcome(3));
	EXPECT_FALSE(s.exists("list.cm"));
	EXPECT_EQ(s.names(), "nl");
	EXPECT_EQ(r.err.rfind("zelkorn: nl: a line too long for memory (", 0), 0u) << r.err;
}

TEST(Robust, NodelistOf3GiB)
{
	// Sparse: its NUL bytes take no room on the disk, and they must be seen.
	sandbox s;
	s.put("list.cm", "old");
	FILE *f = fopen(s.path("nl").c_str(), "wb");
	ASSERT_TRUE(f);
	fclose(f);
	ASSERT_EQ(truncate(s.path("nl").c_str(), 3LL << 30), 0);
	res r = s.run({"nl"});
	EXPECT_EQ(r.st, 2);
	EXPECT_EQ(untimed(r.out), banner + outcome(2));
	EXPECT_EQ(s.get("list.cm"), "old");
}


TEST(Replace, AFullDiskLeavesTheOldList)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string nl, list;
	cm_lines(300, nl, list);
	s.put("nl", nl);
	// Nothing written at all, an entry cut in two, and most of the list written.
	for (auto full : {"0", "100", "15000"}) {
		s.put("list.cm", "old");
		res r = s.run({"nl"}, with(shim, "ZK_FULL="s + full));
		EXPECT_EQ(r.st, 6) << full;
		EXPECT_EQ(untimed(r.out), banner + frames(300) + stats(300, 300, 0) + outcome(6)) << full;
		EXPECT_EQ(s.get("list.cm"), "old") << full;
		EXPECT_EQ(s.names(), "list.cm nl") << full;
		EXPECT_EQ(r.err, "zelkorn: list.cm: cannot write: No space left on device\n") << full;
	}
}

TEST(Replace, AnInterruptedRunLeavesTheOldListAndEndsAsTheSignalWould)
{
	if (!pty())
		GTEST_SKIP() << "no pseudo-terminal here";
	if (!posix)
		GTEST_SKIP() << "POSIX signals";
	sandbox s;
	std::string nl, list;
	// A second of spinner on a terminal: the signal comes during its waits.
	cm_lines(2000, nl, list);
	s.put("nl", nl);
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
		s.put("list.cm", "old");
		int m, t;
		ASSERT_EQ(openpty(&m, &t, nullptr, nullptr, nullptr), 0);
		fcntl(m, F_SETFD, FD_CLOEXEC);
		pid_t pid = fork();
		if (pid == 0) {
			setsid();
			// The program gets the default handling back at its start; this process
			// waits for it.
			struct sigaction a = {};
			a.sa_handler = [](int) {};
			for (int k : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
				sigaction(k, &a, nullptr);
			_exit(s.run({"nl"}, {"LC_ALL=C.UTF-8"}, t).st);
		}
		close(t);
		std::string out;
		char b[4096];
		bool sent = false;
		for (;;) {
			ssize_t n = read(m, b, sizeof b);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			out.append(b, (size_t)n);
			if (!sent && out.find('\b') != std::string::npos) {
				kill(-pid, sig); // as the terminal sends it, to the whole group
				sent = true;
			}
		}
		int ws;
		waitpid(pid, &ws, 0);
		close(m);
		ASSERT_TRUE(sent) << sig;
		EXPECT_EQ(WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, 128 + sig) << sig;
		EXPECT_EQ(out.find("OK."), std::string::npos) << sig;
		EXPECT_EQ(s.get("list.cm"), "old") << sig;
		EXPECT_EQ(s.names(), "list.cm nl") << sig;
	}
}

TEST(Replace, TheNewListKeepsTheOldOnesModeOwnerAndLinks)
{
	sandbox s;
	std::string nl = node("", 1, ",CM"), list = "1 " + nl;
	s.put("nl", nl);
	struct stat sb;
	// No list yet: a new file, as the umask has it.
	res r = s.run({"nl"}, {}, -1, [] { umask(027); });
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(s.get("list.cm"), list);
	if (!posix)
		return;
	ASSERT_EQ(stat(s.path("list.cm").c_str(), &sb), 0);
	EXPECT_EQ(sb.st_mode & 0777, 0640u);

	s.put("list.cm", "old");
	chmod(s.path("list.cm").c_str(), 0604);
	if (geteuid() == 0) { // a user and a group of different numbers
		ASSERT_EQ(chown(s.path("list.cm").c_str(), 65534, 100), 0);
	}
	ASSERT_EQ(link(s.path("list.cm").c_str(), s.path("other").c_str()), 0);
	r = s.run({"nl"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(s.get("list.cm"), list);
	EXPECT_EQ(s.get("other"), "old"); // another name of the old list keeps it
	ASSERT_EQ(stat(s.path("list.cm").c_str(), &sb), 0);
	EXPECT_EQ(sb.st_mode & 07777, 0604u);
	if (geteuid() == 0 && !emulated) {
		EXPECT_EQ(sb.st_uid, 65534u);
		EXPECT_EQ(sb.st_gid, 100u);
	}
	unlink(s.path("other").c_str());

	// A link to the list: its target gets the new list, and the link stays.
	mkdir(s.path("sub").c_str(), 0755);
	s.put("sub/real.cm", "old");
	unlink(s.path("list.cm").c_str());
	ASSERT_EQ(symlink("sub/real.cm", s.path("list.cm").c_str()), 0);
	r = s.run({"nl"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(s.get("sub/real.cm"), list);
	ASSERT_EQ(lstat(s.path("list.cm").c_str(), &sb), 0);
	EXPECT_TRUE(S_ISLNK(sb.st_mode));
	EXPECT_EQ(s.names(), "list.cm nl sub");

	// A device is written in place.
	unlink(s.path("list.cm").c_str());
	ASSERT_EQ(symlink(dev("null").c_str(), s.path("list.cm").c_str()), 0);
	r = s.run({"nl"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(untimed(r.out), banner + frames(1) + stats(1, 1, 0) + outcome(5));
	ASSERT_EQ(lstat(s.path("list.cm").c_str(), &sb), 0);
	EXPECT_TRUE(S_ISLNK(sb.st_mode));
}

TEST(Replace, AFolderWhereNoFileCanBeMadeGetsTheListInPlace)
{
	if (emulated)
		GTEST_SKIP() << "sets the program's user";
	sandbox s;
	std::string nl = node("", 1, ",CM");
	s.put("nl", nl);
	s.put("down", "Down,1\r\n");
	s.put("list.cm", "old");
	// Root may make files anywhere: the run is then made as nobody.
	bool root = geteuid() == 0;
	if (root) {
		if (!s.reachable())
			GTEST_SKIP() << "no copy of the program that nobody may run";
		ASSERT_EQ(chown(s.path("list.cm").c_str(), 65534, 65534), 0);
	}
	chmod(s.w.c_str(), 0555);
	auto as = [root] {
		if (root && (setgid(65534) != 0 || setuid(65534) != 0))
			_exit(121);
	};
	res r = s.run({"nl"}, {}, -1, as);
	if (r.st == 121)
		GTEST_SKIP() << "cannot run as nobody";
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(s.get("list.cm"), "1 " + nl);
	EXPECT_EQ(s.names(), "down list.cm nl");

	// A run that fails leaves it as it was: no node line, a read error, a full disk.
	struct {
		std::vector<std::string> args, env;
		int outcome;
		std::string err;
	} fails[] = {
		{{"down"}, {}, 4, "down: no node line: not a nodelist; list.cm left as it was"},
		{{"/proc/self/mem"}, {}, 3, "/proc/self/mem: cannot read: Input/output error"},
		{{"nl"}, with(shim, "ZK_FULL=10"), 6, "list.cm: cannot write: No space left on device"},
	};
	for (auto &f : fails) {
		s.put("list.cm", "old");
		r = s.run(f.args, f.env, -1, as);
		EXPECT_EQ(r.st, f.outcome) << f.err;
		EXPECT_EQ(s.get("list.cm"), "old") << f.err;
		EXPECT_EQ(r.err, "zelkorn: " + f.err + "\n");
	}
	EXPECT_EQ(s.names(), "down list.cm nl");

	// Neither a new file nor list.cm itself can be written.
	chmod(s.w.c_str(), 0755);
	unlink(s.path("list.cm").c_str());
	chmod(s.w.c_str(), 0555);
	r = s.run({"nl"}, {}, -1, as);
	EXPECT_EQ(r.st, 6);
	EXPECT_EQ(untimed(r.out), banner + outcome(6));
	EXPECT_EQ(r.err, nodir_refused);
	chmod(s.w.c_str(), 0755);
}


TEST(Links, AnotherUsersLinkInASharedFolderIsNotFollowed)
{
	if (!posix || geteuid() != 0)
		GTEST_SKIP() << "makes links as another user, which needs root";
	std::string nl = node("", 1, ",CM");
	// The run's folder is sticky and anyone may write it, as the system's temporary folder.
	struct {
		std::string target;
		bool chain; // through a second link, root's own, in a folder that is not shared
	} cases[] = {
		{"../private/secret", false},
		{"../private/new", false},
		{"../private/secret", true},
	};
	for (auto &c : cases) {
		shared_box s;
		chmod(s.w.c_str(), 01777);
		s.put("nl", nl);
		if (c.chain) {
			// list.cm is root's own, in a folder that is not shared, and leads to the
			// shared folder, where nobody's link waits.
			mkdir((s.root + "/mine").c_str(), 0755);
			s.link("mine/list.cm", "../w/l2", 0);
			s.link("w/l2", c.target, nobody);
		} else {
			s.link("w/list.cm", c.target, nobody);
		}
		if (c.chain)
			s.cwd = s.root + "/mine";
		res r = s.run({emulated ? "../w/nl" : s.path("nl")}); // see NodelistIsListItself
		EXPECT_EQ(r.st, 6) << c.target;
		EXPECT_EQ(untimed(r.out), banner + outcome(6)) << c.target;
		EXPECT_EQ(r.err, link_refused) << c.target;
		EXPECT_EQ(slurp(s.root + "/private/secret"), s.secret);
		EXPECT_EQ(s.names_in("private"), "secret");
		EXPECT_EQ(s.names_in("w"), c.chain ? "l2 nl" : "list.cm nl");
	}
}

TEST(Links, FollowedWhereTheKernelWouldFollowThem)
{
	if (!posix || geteuid() != 0)
		GTEST_SKIP() << "makes links as another user, which needs root";
	std::string nl = node("", 1, ",CM"), list = "1 " + nl;
	struct {
		std::string why;
		mode_t mode;
		uid_t folder, link;
	} cases[] = {
		{"root's own link in a shared folder", 01777, 0, 0},
		{"another user's link in that user's own shared folder", 01777, nobody, nobody},
		{"another user's link in a folder that is not sticky", 0777, 0, nobody},
	};
	for (auto &c : cases) {
		shared_box s;
		chmod(s.w.c_str(), c.mode);
		ASSERT_EQ(chown(s.w.c_str(), c.folder, c.folder), 0);
		s.put("nl", nl);
		s.link("w/list.cm", "../private/secret", c.link);
		res r = s.run({"nl"});
		EXPECT_EQ(r.st, 0) << c.why;
		EXPECT_EQ(r.err, "") << c.why;
		EXPECT_EQ(slurp(s.root + "/private/secret"), list) << c.why;
		EXPECT_EQ(s.names_in("private"), "secret") << c.why;
	}
}

TEST(Links, ALinkToNowhereIsMadeOnlyByARunThatSucceeds)
{
	if (!posix)
		GTEST_SKIP() << "POSIX links";
	sandbox s;
	mkdir(s.path("sub").c_str(), 0755);
	ASSERT_EQ(symlink("sub/new.cm", s.path("list.cm").c_str()), 0);
	s.put("down", "Down,1\r\n");
	res r = s.run({"down"});
	EXPECT_EQ(r.st, 4);
	EXPECT_FALSE(s.exists("sub/new.cm"));
	EXPECT_EQ(s.names(), "down list.cm sub");
	if (!emulated) {
		s.put("nl", node("", 1, ",CM"));
		r = s.run({"nl"}, with(shim, "ZK_FULL=10"));
		EXPECT_EQ(r.st, 6);
		EXPECT_FALSE(s.exists("sub/new.cm"));
	}
	s.put("nl", node("", 1, ",CM"));
	r = s.run({"nl"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(s.get("sub/new.cm"), "1 " + node("", 1, ",CM"));
	struct stat sb;
	ASSERT_EQ(lstat(s.path("list.cm").c_str(), &sb), 0);
	EXPECT_TRUE(S_ISLNK(sb.st_mode));
}

TEST(Links, AReadOnlyListStaysReadOnly)
{
	sandbox s;
	std::string nl = node("", 1, ",CM");
	s.put("nl", nl);
	s.put("list.cm", "old");
	chmod(s.path("list.cm").c_str(), 0444);
	if (!posix) { // Windows: the read-only attribute, which binds every user
		res r = s.run({"nl"});
		EXPECT_EQ(r.st, 6);
		EXPECT_EQ(untimed(r.out), banner + outcome(6));
		EXPECT_EQ(s.get("list.cm"), "old");
		EXPECT_EQ(s.names(), "list.cm nl");
		return;
	}
	if (emulated)
		GTEST_SKIP() << "sets the program's user";
	bool root = geteuid() == 0;
	if (root) {
		// Root may write any file, and so replaces it, mode and all; a user may not.
		res r = s.run({"nl"});
		EXPECT_EQ(r.st, 0);
		EXPECT_EQ(s.get("list.cm"), "1 " + nl);
		struct stat sb;
		ASSERT_EQ(stat(s.path("list.cm").c_str(), &sb), 0);
		EXPECT_EQ(sb.st_mode & 07777, 0444u);
		s.put("list.cm", "old");
		if (!s.reachable())
			GTEST_SKIP() << "no copy of the program that nobody may run";
		ASSERT_EQ(chown(s.w.c_str(), nobody, nobody), 0);
		ASSERT_EQ(chown(s.path("list.cm").c_str(), nobody, nobody), 0);
	}
	res r = s.run({"nl"}, {}, -1, [root] {
		if (root && (setgid(nobody) != 0 || setuid(nobody) != 0))
			_exit(121);
	});
	if (r.st == 121)
		GTEST_SKIP() << "cannot run as nobody";
	EXPECT_EQ(r.st, 6);
	EXPECT_EQ(untimed(r.out), banner + outcome(6));
	EXPECT_EQ(r.err, "zelkorn: list.cm: cannot write: it is read-only (make it writable, or "
			 "remove it, to have it replaced)\n");
	EXPECT_EQ(s.get("list.cm"), "old");
	EXPECT_EQ(s.names(), "list.cm nl");
}

TEST(Links, ASignalAtTheVeryEnd)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string nl, list;
	cm_lines(3, nl, list);
	s.put("nl", nl);
	// Raised inside the rename: the new list is in place, so the run has succeeded, and ends
	// at once, with what of its text had gone out.
	std::string all = banner + frames(3) + stats(3, 3, 0) + outcome(5);
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
		s.put("list.cm", "old");
		res r = s.run({"nl"}, with(shim, "ZK_SIG_AT_RENAME=" + std::to_string(sig)));
		EXPECT_EQ(r.st, 0) << sig;
		size_t n = std::min(r.out.size(), all.size());
		EXPECT_EQ(r.out.substr(0, n), all.substr(0, n)) << sig;
		EXPECT_EQ(s.get("list.cm"), list) << sig;
		EXPECT_EQ(s.names(), "list.cm nl") << sig;
	}
	// A list larger than the user's file size limit: SIGXFSZ takes its unfinished file along.
	cm_lines(300, nl, list);
	s.put("nl", nl);
	s.put("list.cm", "old");
	res r = s.run({"nl"}, {}, -1, [] {
		struct rlimit rl = {4096, 4096};
		setrlimit(RLIMIT_FSIZE, &rl);
		struct rlimit core = {0, 0};
		setrlimit(RLIMIT_CORE, &core);
	});
	EXPECT_EQ(r.st, 128 + SIGXFSZ);
	EXPECT_EQ(s.get("list.cm"), "old");
	EXPECT_EQ(s.names(), "list.cm nl");
}

TEST(Replace, RunsAtOnceEachLeaveAWholeList)
{
	// Four nodelists of one size, each giving a list of its own: a list written by two runs
	// at once would be a mix of theirs.
	sandbox s;
	std::vector<std::string> lists;
	for (int k = 0; k < 4; k++) {
		std::string nl, list;
		for (int i = 1; i <= 20000; i++) {
			std::string l = node(std::string(1, (char)('A' + k)), i, ",CM");
			nl += l;
			list += std::to_string(i) + " " + l;
		}
		s.put("nl" + std::to_string(k), nl);
		lists.push_back(list);
	}
	for (int round = 0; round < 5; round++) {
		s.put("list.cm", "old");
		std::vector<pid_t> kids;
		for (int k = 0; k < 4; k++) {
			// The first run ends last: a list written in place would hold the head of one
			// run's list and the tail of another's.
			std::string nl = "nl" + std::to_string(k);
			std::vector<std::string> env;
			if (!emulated)
				env = with(with(shim, "ZK_NODELIST=" + s.path(nl)),
					   "ZK_AT_READ=9 sleep 0." + std::to_string(2 * (3 - k)));
			pid_t p = fork();
			if (p == 0)
				_exit(s.run({nl}, env).st);
			kids.push_back(p);
		}
		for (pid_t p : kids) {
			int ws;
			waitpid(p, &ws, 0);
			EXPECT_EQ(WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, 0);
		}
		std::string got = s.get("list.cm");
		EXPECT_NE(std::find(lists.begin(), lists.end(), got), lists.end())
			<< "round " << round << ": list.cm is none of the runs' lists (" << got.size()
			<< " bytes)";
		EXPECT_EQ(s.names(), "list.cm nl0 nl1 nl2 nl3");
	}
}

TEST(Options, HelpAndVersion)
{
	sandbox s;
	std::vector<std::string> help = {"-h", "--help"};
	if (!posix)
		help.push_back("/?");
	for (auto &o : help) {
		res r = s.run({o, "more"});
		if (!posix)
			r.out = undos(r.out);
		EXPECT_EQ(r.st, 0) << o;
		EXPECT_EQ(r.out.rfind("Usage: zelkorn NODELIST\n", 0), 0u) << o << ": " << r.out;
		// Where to read more, in the system's own terms.
		EXPECT_EQ(r.out.find("man zelkorn") != std::string::npos, posix) << o;
		EXPECT_EQ(r.out.find("iconv -f CP866 -t UTF-8 zelkorn.log | sed 's/.\\x08//g'\n") !=
				  std::string::npos,
			  posix)
			<< o;
		EXPECT_EQ(r.out.find('\xda'), std::string::npos) << o; // no banner
	}
	res r = s.run({"--version"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(posix ? r.out : undos(r.out), "zelkorn " ZK_VERSION "\n");
	EXPECT_EQ(s.names(), "");
	if (posix) { // a text that cannot be written is no success
		int full = open("/dev/full", O_WRONLY);
		for (std::string o : {"--help", "--version"}) {
			r = s.run({o}, {}, full);
			EXPECT_EQ(r.st, 1) << o;
			EXPECT_EQ(r.err, "zelkorn: cannot write the " +
						 std::string(o == "--help" ? "usage" : "version") +
						 ": No space left on device\n");
		}
		close(full);
	}

	// Anything else is a path: ./--help names a file.
	s.put("--help", node("", 1, ",CM"));
	r = s.run({"./--help"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(s.get("list.cm"), "1 " + node("", 1, ",CM"));
	if (posix) {
		r = s.run({"/?"});
		EXPECT_EQ(untimed(r.out), banner + outcome(3));
	}
}

TEST(Options, TheNewestNodelistFromItsBaseName)
{
	sandbox s;
	mkdir(s.path("nodelist").c_str(), 0755);
	// Each file's list tells which one was read.
	auto put = [&](const std::string &name, time_t mtime) {
		s.put("nodelist/" + name, node("", 1, ",CM," + name));
		struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
		utimes(s.path("nodelist/" + name).c_str(), tv);
	};
	auto read = [&](const std::string &arg) {
		res r = s.run({arg});
		std::string l = s.get("list.cm");
		unlink(s.path("list.cm").c_str());
		return r.st == 0 ? l.substr(l.rfind(',') + 1, l.size() - l.rfind(',') - 3) + " " + r.err
				 : "failed " + r.err;
	};
	const time_t dec = 1798070400, jan = dec + 14 * 86400; // 24 Dec 2026, 7 Jan 2027
	put("NODELIST.358", dec);
	put("NODELIST.005", jan); // after the year's wrap: newer, though its number is lower
	put("NODELIST.35", jan + 9);
	put("NODELIST.3580", jan + 9);
	put("NODELIST.abc", jan + 9);
	put("NOTELIST.999", jan + 9);
	put("NODELISX.999", jan + 9); // the base name's last letter
	put("NODELIST_999", jan + 9); // no dot
	mkdir(s.path("nodelist/NODELIST.999").c_str(), 0755); // a folder, the newest of all
	struct timeval newer[2] = {{jan + 999, 0}, {jan + 999, 0}};
	utimes(s.path("nodelist/NODELIST.999").c_str(), newer);
	// A good run says nothing on standard error: the file read shows in what a failure says.
	EXPECT_EQ(read("nodelist/NODELIST"), "NODELIST.005 ");
	EXPECT_EQ(read("nodelist/nodelist"), "NODELIST.005 ");
	put("nodelist.012", jan); // the same time: the larger number
	EXPECT_EQ(read("nodelist/NODELIST"), "nodelist.012 ");
	// A folder stands for the NODELIST in it.
	EXPECT_EQ(read("nodelist"), "nodelist.012 ");
	EXPECT_EQ(read("nodelist/"), "nodelist.012 ");
	s.put("nodelist/NODELIST.013", "Down,1\r\n");
	struct timeval later[2] = {{jan + 99, 0}, {jan + 99, 0}};
	utimes(s.path("nodelist/NODELIST.013").c_str(), later);
	EXPECT_EQ(read("nodelist"), "failed zelkorn: nodelist/NODELIST.013: no node line: not a "
				    "nodelist; list.cm left as it was\n");
	unlink(s.path("nodelist/NODELIST.013").c_str());
	// A name with an extension, or a file of exactly the name, is taken as it is.
	EXPECT_EQ(read("nodelist/NODELIST.TXT"),
		  "failed zelkorn: nodelist/NODELIST.TXT: cannot open: No such file or directory\n");
	put("NODELIST", dec);
	EXPECT_EQ(read("nodelist/NODELIST"), "NODELIST ");
	EXPECT_EQ(read("nodelist/NODE"), "failed zelkorn: nodelist/NODE: cannot open: No such file "
					 "or directory, nor is there a NODE.nnn beside it\n");
	EXPECT_EQ(read("nodelist"), "NODELIST ");
	// In the current folder.
	s.put("nodediff.100", node("", 1, ",CM,here"));
	EXPECT_EQ(read("NODEDIFF"), "here ");
	// Of many of one time, the largest number, whichever the folder lists first: made from
	// the smallest up in one folder, from the largest down in the other.
	for (std::string d : {"up", "down"}) {
		mkdir(s.path(d).c_str(), 0755);
		for (int k = 0; k < 20; k++) {
			std::string n = "NODELIST." + std::to_string(d == "up" ? 101 + k : 120 - k);
			s.put(d + "/" + n, node("", 1, ",CM," + n));
			struct timeval tv[2] = {{jan, 0}, {jan, 0}};
			utimes(s.path(d + "/" + n).c_str(), tv);
		}
		EXPECT_EQ(read(d), "NODELIST.120 ") << d;
	}
}

TEST(Diagnostics, WhichFileAndWhy)
{
	if (!posix)
		GTEST_SKIP() << "the system's reasons in glibc's words";
	sandbox s;
	mkdir(s.path("dir").c_str(), 0755);
	struct {
		std::vector<std::string> args;
		int st;
		std::string nl, err;
	} cases[] = {
		{{}, 1, "", "no nodelist named (zelkorn --help tells more)"},
		{{"missing"}, 3, "", "missing: cannot open: No such file or directory, nor is there a "
				  "missing.nnn beside it"},
		{{"missing.txt"}, 3, "", "missing.txt: cannot open: No such file or directory"},
		{{"dir"}, 3, "", "dir: a folder without a NODELIST.nnn in it"},
		{{"-v"}, 3, "", "-v: no such option, nor a file of that name (zelkorn --help tells more)"},
		{{"--"}, 3, "", "--: no such option, nor a file of that name (zelkorn --help tells more)"},
		{{"--usage"}, 3, "", "--usage: no such option, nor a file of that name (zelkorn --help "
				  "tells more)"},
		{{"a\nb\x1b\x7f.txt"}, 3, "", "a\\x0Ab\\x1B\\x7F.txt: cannot open: No such file or directory"},
		{{"nl", "more"}, 0, node("", 1, ",CM"), "only the first of 2 arguments is read: nl"},
		{{dev("null")}, 3, "", dev("null") + ": cannot open: not a regular file"},
		{{"nl"}, 2, "a,CM\r\n\r\x1b[1m", "nl: control byte 0x1B at offset 7: not a text"},
		{{"nl"}, 2, "x\x7f\x80\x01", "nl: control byte 0x01 at offset 3: not a text"},
		{{"nl"}, 4, "Down,1\r\n", "nl: no node line: not a nodelist; list.cm left as it was"},
		{{"list.cm"}, 6, "", "list.cm: cannot write: it is the nodelist itself"},
	};
	for (auto &c : cases) {
		s.put("nl", c.nl);
		s.put("list.cm", ",CM\r\n");
		res r = s.run(c.args);
		EXPECT_EQ(r.st, c.st) << c.err;
		EXPECT_EQ(r.err, "zelkorn: " + c.err + "\n");
	}
	if (!emulated) { // a regular file whose every read fails
		res r = s.run({"/proc/self/mem"});
		EXPECT_EQ(r.err, "zelkorn: /proc/self/mem: cannot read: Input/output error\n");
	}
	unlink(s.path("list.cm").c_str());
	mkdir(s.path("list.cm").c_str(), 0755);
	s.put("nl", ",CM\r\n");
	EXPECT_EQ(s.run({"nl"}).err, "zelkorn: list.cm: cannot write: Is a directory\n");
}


std::string napped(int n)
{
	std::string s;
	while (n--)
		s += "\\\b\a|\b\a/\b\a-\b\a";
	return s;
}

TEST(Terminal, TextsInTheTerminalsCharsetEachFrameBeforeItsWait)
{
	if (!pty())
		GTEST_SKIP() << "no pseudo-terminal here";
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	s.put("nl", node("", 1, ",CM") + node("", 2, ",V34") + node("", 3, ",CM"));
	std::string want = banner + napped(2) + stats(3, 2, 0) + outcome(5);

	res r = run_tty(s, {"nl"}, "C.UTF-8");
	EXPECT_EQ(r.st, 0);
	std::string utf = conv(want, "UTF-8", "CP866");
	EXPECT_NE(utf.find("│  Крумзила СМ нод.  │ \r\n"), std::string::npos);
	EXPECT_EQ(untimed(r.out, conv(tick, "UTF-8", "CP866"), conv(tock, "UTF-8", "CP866")), utf);

	// With no locale set, a terminal is taken to be UTF-8.
	for (auto loc : {"C", "POSIX"}) {
		r = run_tty(s, {"nl"}, loc);
		EXPECT_EQ(untimed(r.out, conv(tick, "UTF-8", "CP866"), conv(tock, "UTF-8", "CP866")),
			  utf) << loc;
	}
	EXPECT_EQ(s.get("list.cm"), "1 " + node("", 1, ",CM") + "2 " + node("", 3, ",CM"));
}

TEST(Terminal, EightBitCharsets)
{
	if (!pty())
		GTEST_SKIP() << "no pseudo-terminal here";
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	s.put("nl", node("", 1, ",CM") + node("", 2, ",V34"));
	std::string want = banner + napped(1) + stats(2, 1, 0) + outcome(5);
	// The locale is made in the test's own folder; where the system has no locale sources,
	// the test cannot be made.
	std::string loc = s.root + "/loc";
	mkdir(loc.c_str(), 0755);
	if (std::system(("localedef -i ru_RU -f KOI8-R '" + loc + "/ru_RU.KOI8-R' >/dev/null 2>&1")
				.c_str()) != 0 &&
	    !std::ifstream(loc + "/ru_RU.KOI8-R/LC_CTYPE"))
		GTEST_SKIP() << "localedef cannot make ru_RU.KOI8-R here (package locales missing?)";
	res r = run_tty(s, {"nl"}, "ru_RU.KOI8-R", true, {"LOCPATH=" + loc});
	EXPECT_EQ(untimed(r.out, conv(tick, "KOI8-R", "CP866"), conv(tock, "KOI8-R", "CP866")),
		  conv(want, "KOI8-R", "CP866"));
	// A set with Cyrillic but no box characters: the letters converted, the box in ASCII.
	if (std::system(("localedef -i ru_RU -f CP1251 '" + loc + "/ru_RU.CP1251' >/dev/null 2>&1")
				.c_str()) == 0 ||
	    std::ifstream(loc + "/ru_RU.CP1251/LC_CTYPE")) {
		auto to1251 = [](const std::string &t) {
			std::string o;
			for (unsigned char c : t) {
				const char *box = c == 0xda || c == 0xbf || c == 0xc0 || c == 0xd9 ? "+"
						  : c == 0xc4				    ? "-"
						  : c == 0xb3				    ? "|"
											    : nullptr;
				o += box ? box : c < 0x80 ? std::string(1, (char)c)
							   : conv(std::string(1, (char)c), "CP1251", "CP866");
			}
			return o;
		};
		r = run_tty(s, {"nl"}, "ru_RU.CP1251", true, {"LOCPATH=" + loc});
		EXPECT_EQ(untimed(r.out, to1251(tick), to1251(tock)), to1251(want));
		EXPECT_NE(r.out.find("+--------------------+ \r\n|  \xca\xf0\xf3\xec\xe7\xe8\xeb\xe0"),
			  std::string::npos)
			<< r.out;
	}
	// Code page 866 itself gets its bytes as they are.
	if (std::system(("localedef -i ru_RU -f IBM866 '" + loc + "/ru_RU.CP866' >/dev/null 2>&1")
				.c_str()) == 0 ||
	    std::ifstream(loc + "/ru_RU.CP866/LC_CTYPE")) {
		r = run_tty(s, {"nl"}, "ru_RU.CP866", true, {"LOCPATH=" + loc});
		EXPECT_EQ(untimed(r.out), want);
	}
}

TEST(Terminal, ShowsTheTextsReadably)
{
	if (!pty())
		GTEST_SKIP() << "no pseudo-terminal here";
	// Wherever the program runs, a terminal or console shows the Cyrillic texts as such;
	// a console may add its own control sequences between them.
	sandbox s;
	s.put("nl", node("", 1, ",CM") + node("", 2, ",V34"));
	res r = run_tty(s, {"nl"}, "C.UTF-8", false);
	EXPECT_EQ(r.st, 0);
	for (auto t : {"┌────────────────────┐", "│  Крумзила СМ нод.  │", "Всего - 2, CMных - 1, Даунов - 0.",
		       "Смотри файл --> list.cm", "Натикало: "})
		EXPECT_NE(r.out.find(t), std::string::npos) << t << " in " << r.out;
	EXPECT_EQ(s.get("list.cm"), "1 " + node("", 1, ",CM"));
}

TEST(Terminal, NoWaitsIntoFilesOrPipes)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	s.put("nl", node("", 1, ",CM") + node("", 2, ",CM"));
	std::vector<std::string> env = with(shim, "LC_ALL=C.UTF-8");
	res r = s.run({"nl"}, env);
	EXPECT_EQ(untimed(r.out), banner + frames(2) + stats(2, 2, 0) + outcome(5));

	int p[2];
	ASSERT_EQ(pipe(p), 0);
	r = s.run({"nl"}, env, p[1]);
	close(p[1]);
	char b[65536];
	std::string out;
	for (ssize_t n; (n = read(p[0], b, sizeof b)) > 0;)
		out.append(b, (size_t)n);
	close(p[0]);
	EXPECT_EQ(untimed(out), banner + frames(2) + stats(2, 2, 0) + outcome(5));
}

TEST(Terminal, TheWaitsEndAfterASecondHoweverLongTheList)
{
	if (!pty())
		GTEST_SKIP() << "no pseudo-terminal here";
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	// The clock stands still but for the waits, each a millisecond, which the shim adds to
	// it: a second of them is 250 turns. Uncapped, these would be 5,000.
	sandbox s;
	std::string nl, list;
	cm_lines(5000, nl, list);
	s.put("nl", nl);
	res r = run_tty(s, {"nl"}, "C.UTF-8", true, {"ZK_TICK=0"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(s.get("list.cm"), list);
	const int k = 250;
	// The frames, with waits while the second lasts and none after, are those a file gets.
	std::string want = banner + napped(k) + frames(5000 - k) + stats(5000, 5000, 0) + outcome(5);
	wall = -1; // the shim's clock moved on by each wait, which it did not make
	EXPECT_EQ(untimed(r.out, conv(tick, "UTF-8", "CP866"), conv(tock, "UTF-8", "CP866")),
		  conv(want, "UTF-8", "CP866"));
	res f = s.run({"nl"}, {"LC_ALL=C.UTF-8"});
	want.erase(std::remove(want.begin(), want.end(), '\a'), want.end());
	EXPECT_EQ(untimed(f.out), want);
}

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	for (int i = 1; i < argc; i++)
		prog.push_back(argv[i]);
	if (prog.empty() && !GTEST_FLAG_GET(list_tests)) {
		fprintf(stderr, "usage: e2e_test [emulator] zelkorn\n");
		return 2;
	}
	emulated = prog.size() > 1;
	posix = !emulated || prog[0].find("wine") == std::string::npos;
	return RUN_ALL_TESTS();
}
