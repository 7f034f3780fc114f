// How list.cm is replaced under stress: runs at once where it is written in place, its mode
// and its other names, a small stack, and the signals that end a run.
#include "e2e.h"

#include <pwd.h>
#include <sys/file.h>
#include <sys/xattr.h>

// A folder where no file can be made but list.cm may be written, so that the list is copied
// in place: as root, whom no folder's mode stops, the runs are made as nobody. as() is the
// step that makes a run nobody's; false where none can be had.
struct inplace_box : sandbox {
	bool su = geteuid() == 0;
	bool ready()
	{
		if (su && !reachable())
			return false;
		return true;
	}
	// list.cm, the run's to write, with body and mode.
	void list(const std::string &body, mode_t mode = 0644) const
	{
		chmod(w.c_str(), 0755);
		unlink(path("list.cm").c_str());
		put("list.cm", body);
		chmod(path("list.cm").c_str(), mode);
		if (su)
			(void)!chown(path("list.cm").c_str(), nobody, nobody);
		chmod(w.c_str(), 0555);
	}
	std::function<void()> as() const
	{
		bool r = su;
		return [r] {
			if (r && (setgid(nobody) != 0 || setuid(nobody) != 0))
				_exit(121);
		};
	}
	~inplace_box() { chmod(w.c_str(), 0755); }
};

#define INPLACE(s)                                                                          \
	if (emulated)                                                                      \
		GTEST_SKIP() << "sets the program's user";                                 \
	inplace_box s;                                                                      \
	if (!s.ready())                                                                     \
		GTEST_SKIP() << "no copy of the program that nobody may run";

TEST(InPlace, RunsAtOnceEndWithOneWholeList)
{
	INPLACE(s);
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	// Two nodelists of the same size, so that neither list's end shows where the other's was.
	std::string a, b, la, lb;
	for (int i = 1; i <= 20000; i++) {
		a += node("", i, ",CM,AAAA");
		b += node("", i, ",CM,BBBB");
		la += std::to_string(i) + " " + node("", i, ",CM,AAAA");
		lb += std::to_string(i) + " " + node("", i, ",CM,BBBB");
	}
	chmod(s.w.c_str(), 0755);
	s.put("a", a);
	s.put("b", b);
	// The shim has the two runs meet at their first write to list.cm and pause after each,
	// so that two copies at once would surely be mixed.
	std::string meet = s.root + "/meet";
	for (int round = 0; round < 5; round++) {
		s.list("old");
		(void)!std::system(("rm -rf '" + meet + "'").c_str());
		mkdir(meet.c_str(), 0777);
		chmod(meet.c_str(), 0777);
		std::vector<pid_t> kids;
		for (auto nl : {"a", "b"}) {
			pid_t p = fork();
			if (p == 0)
				_exit(s.run({nl},
					    with(with(shim, "ZK_LIST=" + s.path("list.cm")),
						 "ZK_MEET=" + meet),
					    -1, s.as())
					      .st);
			kids.push_back(p);
		}
		for (pid_t p : kids) {
			int ws;
			waitpid(p, &ws, 0);
			int st = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
			if (st == 121)
				GTEST_SKIP() << "cannot run as nobody";
			EXPECT_EQ(st, 0) << round;
		}
		std::string l = s.get("list.cm");
		EXPECT_TRUE(l == la || l == lb) << "round " << round << ": a mix of " << l.size()
						<< " bytes";
	}
	EXPECT_EQ(s.names(), "a b list.cm");
}

TEST(InPlace, OtherNamesACutThatFailsAndASmallStack)
{
	INPLACE(s);
	std::string nl, list;
	cm_lines(3, nl, list);
	chmod(s.w.c_str(), 0755);
	s.put("nl", nl);
	std::string longer(4000, 'o'); // an old list longer than the new one
	std::string h = s.root + "/h"; // where the run's user may make another name
	mkdir(h.c_str(), 0755);
	if (s.su)
		(void)!chown(h.c_str(), nobody, nobody);
	struct {
		std::string why, old;
		std::vector<std::string> env;
		bool link, stack;
		int st;
		std::string err;
	} cases[] = {
		{"a longer old list", longer, {}, false, false, 0, ""},
		{"a shorter old list", "old", {}, false, false, 0, ""},
		{"another name", "old", {}, true, false, 6,
		 "list.cm: cannot write: it has other names (hard links), and as its folder may not "
		 "be written here it would be written in place, they all with it (remove its other "
		 "names, or let the folder be written)"},
		// Over the longer list, nothing is written before the cut: the old list stays.
		{"a cut that fails", longer, with(shim, "ZK_FAIL_FTRUNCATE=5"), false, false, 6,
		 "list.cm: cannot write: Input/output error"},
		// A name made during the run, after list.cm was opened: found at the copy.
		{"another name made during the run", "old",
		 with(with(shim, "ZK_NODELIST=nl"), "ZK_AT_READ=1 ln list.cm ../h/other"), false, false,
		 6,
		 "list.cm: cannot write: it has other names (hard links), and as its folder may not "
		 "be written here it would be written in place, they all with it (remove its other "
		 "names, or let the folder be written)"},
		// The list is longer than the old one: nothing to cut.
		{"a cut that fails, not needed", "old", with(shim, "ZK_FAIL_FTRUNCATE=5"), false, false,
		 0, ""},
		{"a stack of 32 KiB", longer, {}, false, true, 0, ""},
	};
	for (auto &c : cases) {
#ifdef ZK_SANITIZE
		if (c.stack)
			continue; // the sanitizers' own frames need more
#endif
		s.list(c.old);
		if (c.link) {
			chmod(s.w.c_str(), 0755);
			ASSERT_EQ(link(s.path("list.cm").c_str(), s.path("other").c_str()), 0);
			chmod(s.w.c_str(), 0555);
		}
		auto as = s.as();
		bool stack = c.stack;
		res r = s.run({"nl"}, c.env, -1, [as, stack] {
			if (stack) {
				struct rlimit rl = {32 << 10, 32 << 10};
				setrlimit(RLIMIT_STACK, &rl);
			}
			as();
		});
		if (r.st == 121)
			GTEST_SKIP() << "cannot run as nobody";
		EXPECT_EQ(r.st, c.st) << c.why;
		EXPECT_EQ(r.err, c.err.empty() ? "" : "zelkorn: " + c.err + "\n") << c.why;
		// Another name is found when list.cm is opened, and said once the text has passed.
		EXPECT_EQ(untimed(r.out), c.link ? banner + outcome(6)
						 : banner + frames(3) + stats(3, 3, 0) +
							   outcome(c.st ? 6 : 5))
			<< c.why;
		EXPECT_EQ(s.get("list.cm"), c.st ? c.old : list) << c.why;
		if (c.link) {
			EXPECT_EQ(s.get("other"), c.old) << c.why;
			chmod(s.w.c_str(), 0755);
			unlink(s.path("other").c_str());
		}
		EXPECT_EQ(s.names(), "list.cm nl") << c.why;
		unlink((h + "/other").c_str());
	}
}

// The ways the in-place copy may go: in one call of the kernel's, copy_file_range or sendfile,
// or by reads and writes where neither serves.
static const std::vector<std::string> ways[] = {
	{}, {"ZK_NO_COPY_RANGE=1"}, {"ZK_NO_COPY_RANGE=1", "ZK_NO_SENDFILE=1"}};

// A copy in place that fails once list.cm has been touched (a full disk), or whose flush fails,
// ends in outcome 6 with a line that says what list.cm holds now, and what to do.
TEST(InPlace, AFailedCopySaysWhatListCmHolds)
{
	INPLACE(s);
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	std::string nl, list;
	cm_lines(3000, nl, list); // some copies' writes long
	chmod(s.w.c_str(), 0755);
	s.put("nl", nl);
	std::string longer(list.size() + 5000, 'o'), full = std::to_string(list.size() + 70000);
	const std::string why = "list.cm: cannot write: ";
	struct {
		std::string why, old;
		std::vector<std::string> env;
		std::string err, after;
	} cases[] = {
		{"a full disk midway", longer, with(shim, "ZK_FULL=" + full),
		 "No space left on device, in the midst of the copy into it: it now holds parts of the "
		 "new list and of the old one, which is no usable list (run again once that is "
		 "mended: a run that succeeds writes it whole)",
		 list.substr(0, 70000) + longer.substr(70000, list.size() - 70000)},
		{"a full disk before a byte of it", "old", with(shim, "ZK_FULL=" + std::to_string(list.size())),
		 "No space left on device", "old"},
		{"a full disk before a byte of it, the old list cut", longer,
		 with(shim, "ZK_FULL=" + std::to_string(list.size())),
		 "No space left on device, in the midst of the copy into it: it now holds parts of the "
		 "new list and of the old one, which is no usable list (run again once that is "
		 "mended: a run that succeeds writes it whole)",
		 longer.substr(0, list.size())},
		{"a flush that fails", "old", with(shim, "ZK_FSYNC_FAIL=5"),
		 "Input/output error, as it was flushed to the disk after the copy: it holds the new "
		 "list, but a power loss may yet leave the old one, or parts of the two (run again "
		 "once the disk is sound)",
		 list},
	};
	// Each way of the copy: the kernel's copy_file_range, its sendfile, reads and writes.
	for (auto &c : cases)
	for (auto way : ways) {
		s.list(c.old);
		auto env = c.env;
		env.insert(env.end(), way.begin(), way.end());
		res r = s.run({"nl"}, env, -1, s.as());
		if (r.st == 121)
			GTEST_SKIP() << "cannot run as nobody";
		EXPECT_EQ(r.st, 6) << c.why;
		EXPECT_EQ(r.err, "zelkorn: " + why + c.err + "\n") << c.why;
		EXPECT_EQ(untimed(r.out), banner + frames(3000) + stats(3000, 3000, 0) + outcome(6))
			<< c.why;
		std::string l = s.get("list.cm");
		EXPECT_TRUE(l == c.after) << c.why << ": " << l.size() << " bytes";
		EXPECT_EQ(s.names(), "list.cm nl") << c.why;
	}
}

// A signal at the copy's writes: one that the run may meet (SIGTERM) waits for the copy's end,
// and the run ends with the whole list in place; a kill outright leaves list.cm as its writes
// had gone, which one call of the kernel's makes as little as may be: the old list, cut to the
// new one's length where it was the longer, or the new one whole. The next run writes it whole.
TEST(InPlace, ASignalAtTheCopysWrites)
{
	INPLACE(s);
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	std::string nl, list;
	cm_lines(3000, nl, list); // more than one write long, where they are the run's own
	ASSERT_GT(list.size(), 65536u * 2);
	chmod(s.w.c_str(), 0755);
	s.put("nl", nl);
	std::string longer(list.size() + 5000, 'o');
	const std::string cut = longer.substr(0, list.size()),
			  mix = list.substr(0, 65536) + longer.substr(65536, list.size() - 65536);
	struct {
		std::string at;
		size_t way; // of ways[]
		int st;
		std::string left;
	} cases[] = {
		{"1 15", 0, 0, list},  {"1 15", 1, 0, list}, {"1 15", 2, 0, list}, {"2 15", 2, 0, list},
		{"1 9", 0, 137, cut},  {"1 9", 1, 137, cut}, {"1 9", 2, 137, cut},
		{"2 9", 0, 0, list},   {"2 9", 1, 0, list},  {"2 9", 2, 137, mix},
	};
	for (auto &c : cases) {
		s.list(longer);
		auto env = with(with(shim, "ZK_LIST=" + s.path("list.cm")), "ZK_SIG_AT_LIST=" + c.at);
		env.insert(env.end(), ways[c.way].begin(), ways[c.way].end());
		std::string why = c.at + " way " + std::to_string(c.way);
		res r = s.run({"nl"}, env, -1, s.as());
		if (r.st == 121)
			GTEST_SKIP() << "cannot run as nobody";
		EXPECT_EQ(r.st, c.st) << why;
		// The shim says so where the old list's cut was not on the disk before the new
		// list's bytes went over it.
		EXPECT_EQ(r.err, "") << why;
		std::string l = s.get("list.cm");
		EXPECT_TRUE(l == c.left) << why << ": " << l.size() << " bytes";
		EXPECT_EQ(s.names(), "list.cm nl") << why;
		if (c.st) {
			r = s.run({"nl"}, shim, -1, s.as());
			EXPECT_EQ(r.st, 0) << why;
			EXPECT_TRUE(s.get("list.cm") == list) << why;
		}
	}
}

TEST(Modes, NoSetIdBitsOnAList)
{
	if (!posix)
		GTEST_SKIP() << "POSIX modes";
	sandbox s;
	std::string nl = node("", 1, ",CM"), list = "1 " + nl;
	s.put("nl", nl);
	// A program of the run's own user, named list.cm or with list.cm as another name of it.
	s.put("prog", "#!/bin/sh\n");
	for (mode_t m : {04755, 02755, 06755, 01755, 02745, 06777}) {
		for (bool hard : {false, true}) {
			unlink(s.path("list.cm").c_str());
			chmod(s.path("prog").c_str(), m);
			if (hard)
				ASSERT_EQ(link(s.path("prog").c_str(), s.path("list.cm").c_str()), 0);
			else
				s.put("list.cm", "old");
			chmod(s.path("list.cm").c_str(), m);
			// As the system took it: a user outside the file's group gets no set-group-ID.
			struct stat sb;
			ASSERT_EQ(stat(s.path("list.cm").c_str(), &sb), 0);
			mode_t was = sb.st_mode & 07777;
			res r = s.run({"nl"});
			EXPECT_EQ(r.st, 0) << std::oct << m;
			EXPECT_EQ(s.get("list.cm"), list);
			ASSERT_EQ(stat(s.path("list.cm").c_str(), &sb), 0);
			EXPECT_EQ(sb.st_mode & 07777, m & 0777) << std::oct << m << " " << hard;
			ASSERT_EQ(stat(s.path("prog").c_str(), &sb), 0);
			if (hard) { // the program is not touched
				EXPECT_EQ(sb.st_mode & 07777, was) << std::oct << m;
			}
			EXPECT_EQ(s.get("prog"), "#!/bin/sh\n");
		}
	}
}

TEST(Modes, NoSetIdBitsOnAListWrittenInPlace)
{
	// Only root's writes keep a set-user-ID bit; root writes in place where the folder may not
	// be changed at all.
	if (!posix || emulated || geteuid() != 0)
		GTEST_SKIP() << "needs root, whose writes keep the bits";
	sandbox s;
	std::string nl = node("", 1, ",CM"), list = "1 " + nl;
	s.put("nl", nl);
	s.put("list.cm", "old");
	chmod(s.path("list.cm").c_str(), 06755);
	if (std::system(("chattr +i '" + s.w + "' 2>/dev/null").c_str()) != 0)
		GTEST_SKIP() << "no immutable folder here (chattr, and a file system that has it)";
	// The bits that fail to go: nothing is copied.
	res r = s.run({"nl"}, with(shim, "ZK_FAIL_FCHMOD=1"));
	EXPECT_EQ(r.st, 6);
	EXPECT_EQ(r.err, "zelkorn: list.cm: cannot write: Operation not permitted\n");
	EXPECT_EQ(s.get("list.cm"), "old");
	struct stat sb;
	ASSERT_EQ(stat(s.path("list.cm").c_str(), &sb), 0);
	EXPECT_EQ(sb.st_mode & 07777, 06755u);
	r = s.run({"nl"});
	(void)!std::system(("chattr -i '" + s.w + "'").c_str());
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(s.get("list.cm"), list);
	ASSERT_EQ(stat(s.path("list.cm").c_str(), &sb), 0);
	EXPECT_EQ(sb.st_mode & 07777, 0755u);
}

TEST(Links, AListWithOtherNamesInASharedFolderIsNotWrittenThrough)
{
	if (!posix || geteuid() != 0)
		GTEST_SKIP() << "makes links as another user, which needs root";
	const std::string planted =
		"zelkorn: list.cm: cannot write: it has other names (hard links) in a shared folder, "
		"so it was planted there or is shared, and is not written through (remove it, or run "
		"in a folder of your own)\n";
	std::string nl = node("", 1, ",CM");
	// What another user may leave in a sticky folder where hard links are not protected:
	// another name of root's file, or of root's own link to it.
	for (bool symlink : {false, true}) {
		shared_box s;
		chmod(s.w.c_str(), 01777);
		s.put("nl", nl);
		if (symlink) {
			s.link("rootlink", "../private/secret", 0);
			ASSERT_EQ(link((s.root + "/rootlink").c_str(), s.path("list.cm").c_str()), 0);
		} else {
			ASSERT_EQ(link((s.root + "/private/secret").c_str(), s.path("list.cm").c_str()), 0);
		}
		res r = s.run({"nl"});
		EXPECT_EQ(r.st, 6) << symlink;
		EXPECT_EQ(untimed(r.out), banner + outcome(6)) << symlink;
		EXPECT_EQ(r.err, planted) << symlink;
		EXPECT_EQ(slurp(s.root + "/private/secret"), s.secret);
		EXPECT_EQ(s.names_in("private"), "secret");
		EXPECT_EQ(s.names(), "list.cm nl");
		// A file of one name there is the run's to replace.
		unlink(s.path("list.cm").c_str());
		s.put("list.cm", "old");
		EXPECT_EQ(s.run({"nl"}).st, 0);
		EXPECT_EQ(s.get("list.cm"), "1 " + nl);
		// Another user's too, in another user's folder: root may replace any file there,
		// the sticky folder's rule aside.
		ASSERT_EQ(chown(s.path("list.cm").c_str(), nobody, nobody), 0);
		ASSERT_EQ(chown(s.w.c_str(), nobody, nobody), 0);
		res again = s.run({"nl"});
		EXPECT_EQ(again.st, 0) << again.err;
		EXPECT_EQ(s.get("list.cm"), "1 " + nl);
	}
}

// Whether the program leaves no file of its own when a signal ends it in the middle of the
// nodelist: a stray file in either kind of folder, that of files without a name and that of
// a named new list.
TEST(Signals, EachOneThatEndsARunLeavesNothing)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string nl, list;
	cm_lines(20000, nl, list); // several reads long
	s.put("nl", nl);
	struct {
		int sig, second; // a second signal while the first one's handler cleans up
	} cases[] = {
		{SIGTERM, 0},	 {SIGHUP, 0},	 {SIGPWR, 0},	  {SIGIO, 0},	{SIGSTKFLT, 0},
		{SIGRTMIN, 0},	 {SIGRTMAX, 0},	 {SIGUSR1, 0},	  {SIGTERM, SIGTERM},
		{SIGTERM, SIGHUP}, {SIGPWR, SIGRTMIN},
	};
	for (bool named : {false, true}) {
		for (auto &c : cases) {
			// Sent by the shim's command, during which the program waits for it.
			std::string why = std::to_string(c.sig) + "/" + std::to_string(c.second) +
					  (named ? " named" : "");
			auto env = with(with(shim, "ZK_NODELIST=nl"),
					"ZK_AT_READ=2 kill -" + std::to_string(c.sig) + " $PPID");
			if (named)
				env.push_back("ZK_NO_TMPFILE=1");
			if (c.second)
				env.push_back("ZK_SIG_AT_UNLINK=" + std::to_string(c.second));
			s.put("list.cm", "old");
			res r = s.run({"nl"}, env);
			EXPECT_EQ(r.st, 128 + c.sig) << why;
			EXPECT_EQ(s.get("list.cm"), "old") << why;
			EXPECT_EQ(s.names(), "list.cm nl") << why;
		}
	}
	// Killed outright: where the new list has no name until its end, nothing is left.
	s.put("list.cm", "old");
	res r = s.run({"nl"}, with(with(shim, "ZK_NODELIST=nl"), "ZK_AT_READ=2 kill -KILL $PPID"));
	EXPECT_EQ(r.st, 128 + SIGKILL);
	EXPECT_EQ(s.get("list.cm"), "old");
	EXPECT_EQ(s.names(), "list.cm nl");
}

// A process that holds a lock of the file at path (flock, of kind how) for hold ms, or until it
// is killed where hold is 0; -1 where it took none.
static pid_t locker(const std::string &path, int how, int hold = 0)
{
	int p[2];
	if (pipe(p) != 0)
		return -1;
	pid_t h = fork();
	if (h == 0) {
		int fd = open(path.c_str(), O_RDONLY);
		if (fd < 0 || flock(fd, how) != 0)
			_exit(1);
		(void)!write(p[1], "x", 1);
		if (hold)
			usleep(hold * 1000);
		else
			pause();
		_exit(0);
	}
	close(p[1]);
	char x;
	bool ok = h > 0 && read(p[0], &x, 1) == 1;
	close(p[0]);
	return ok ? h : -1;
}

// What a run killed outright may leave under its name (between the new list's name and its
// rename, or all along where files without a name cannot be made) is removed by the next run,
// but only where no live run holds it and it is this user's own file with one name.
TEST(Signals, ALeftoverOfARunKilledOutrightIsRemovedByTheNext)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string nl, list;
	cm_lines(20000, nl, list);
	s.put("nl", nl);
	for (auto kill : {with(shim, "ZK_SIG_AT_RENAME=9"),
			  with(with(with(shim, "ZK_NO_TMPFILE=1"), "ZK_NODELIST=nl"),
			       "ZK_AT_READ=2 kill -KILL $PPID")}) {
		s.put("list.cm", "old");
		res r = s.run({"nl"}, kill);
		EXPECT_EQ(r.st, 128 + SIGKILL);
		EXPECT_EQ(s.get("list.cm"), "old");
		std::string left = s.names();
		EXPECT_TRUE(left.size() == std::string(".list.cm.XXXXXX list.cm nl").size() &&
			    left.rfind(".list.cm.", 0) == 0)
			<< left;
		r = s.run({"nl"}, shim);
		EXPECT_EQ(r.st, 0);
		EXPECT_EQ(s.get("list.cm"), list);
		EXPECT_EQ(s.names(), "list.cm nl");
	}
	// A live run's new list, named, is no leftover: another run made in that moment, in the
	// same folder, leaves it, and the first one's rename goes through.
	std::string again = "'" + prog.back() + "' nl >/dev/null 2>&1";
	for (auto named : {shim, with(shim, "ZK_NO_TMPFILE=1")}) {
		s.put("list.cm", "old");
		res r = s.run({"nl"}, with(named, "ZK_AT_RENAME=" + again));
		EXPECT_EQ(r.st, 0) << r.err;
		EXPECT_EQ(s.get("list.cm"), list);
		EXPECT_EQ(s.names(), "list.cm nl");
	}
	// What is no such leftover stays: a live run's (locked), one with another name, a link, a
	// FIFO, another name pattern, another user's.
	s.put("keep", "keep");
	s.put(".list.cm.Locked", "a live run's");
	ASSERT_EQ(link(s.path("keep").c_str(), s.path(".list.cm.Linked").c_str()), 0);
	ASSERT_EQ(symlink("keep", s.path(".list.cm.Symlnk").c_str()), 0);
	ASSERT_EQ(mkfifo(s.path(".list.cm.a1FIFO").c_str(), 0600), 0);
	s.put(".list.cm.Short", "");
	s.put(".list.cm.TooLong", "");
	s.put(".list.cm.no_az9", "");
	bool root = geteuid() == 0;
	if (root) {
		s.put(".list.cm.Theirs", "");
		ASSERT_EQ(chown(s.path(".list.cm.Theirs").c_str(), nobody, nobody), 0);
	}
	pid_t h = locker(s.path(".list.cm.Locked"), LOCK_EX);
	ASSERT_GT(h, 0) << "no lock taken";
	std::string before = s.names();
	res r = s.run({"nl"}, shim);
	kill(h, SIGKILL);
	waitpid(h, nullptr, 0);
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(s.names(), before);
	EXPECT_EQ(s.get(".list.cm.Locked"), "a live run's");
	EXPECT_EQ(s.get("keep"), "keep");
}

// A signal the caller has the run ignore (nohup, SIG_IGN inherited) stays ignored: the run goes
// on to its end when it comes.
TEST(Signals, OneTheCallerIgnoresIsIgnored)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string nl, list;
	cm_lines(20000, nl, list); // several reads long
	s.put("nl", nl);
	for (int sig : {SIGHUP, SIGTERM, SIGUSR1}) {
		s.put("list.cm", "old");
		auto env = with(with(shim, "ZK_NODELIST=nl"),
				"ZK_AT_READ=2 kill -" + std::to_string(sig) + " $PPID");
		res r = s.run({"nl"}, env, -1, [sig] { signal(sig, SIG_IGN); });
		EXPECT_EQ(r.st, 0) << sig;
		EXPECT_EQ(s.get("list.cm"), list) << sig;
		EXPECT_EQ(s.names(), "list.cm nl") << sig;
	}
}

TEST(Signals, OnceTheListIsInPlaceASignalEndsTheRunAtOnceWithStatus0)
{
	if (!posix)
		GTEST_SKIP() << "POSIX pipes and signals";
	sandbox s;
	std::string nl, list;
	cm_lines(3, nl, list);
	s.put("nl", nl);
	s.put("list.cm", "old");
	// Standard output is a pipe that is full and never read (zelkorn NL | sleep 1000): the
	// run's text waits there once the list is in place.
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	fcntl(p[1], F_SETFL, O_NONBLOCK);
	char junk[4096] = {};
	while (write(p[1], junk, sizeof junk) > 0)
		;
	while (write(p[1], junk, 1) > 0)
		;
	fcntl(p[1], F_SETFL, 0);
	fcntl(p[0], F_SETFD, FD_CLOEXEC);
	pid_t pid = fork();
	if (pid == 0) {
		setpgid(0, 0);
		struct sigaction a = {};
		a.sa_handler = [](int) {}; // this process waits on; the program gets it by default
		sigaction(SIGTERM, &a, nullptr);
		_exit(s.run({"nl"}, {}, p[1]).st);
	}
	setpgid(pid, pid);
	close(p[1]);
	// A bound for a hung run only, far beyond the time any machine takes: a run that ends
	// before it never waits for it.
	auto within = [](std::function<bool()> f) {
		for (int k = 0; k < 60000; k++) {
			if (f())
				return true;
			usleep(1000);
		}
		return false;
	};
	EXPECT_TRUE(within([&] { return s.get("list.cm") == list; }));
	kill(-pid, SIGTERM);
	int ws = 0;
	bool ended = within([&] { return waitpid(pid, &ws, WNOHANG) == pid; });
	EXPECT_TRUE(ended) << "the run waited for its console";
	if (!ended) {
		char b[65536];
		while (read(p[0], b, sizeof b) > 0)
			;
		waitpid(pid, &ws, 0);
	}
	close(p[0]);
	EXPECT_EQ(WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, 0);
	EXPECT_EQ(s.get("list.cm"), list);
	EXPECT_EQ(s.names(), "list.cm nl");
}

// Whether a path names something, as a test waits for a run to reach a point: a bound far
// beyond what any machine takes, for a run that never gets there.
static bool appears(const std::string &path)
{
	struct stat sb;
	for (int k = 0; k < 120000; k++) {
		if (stat(path.c_str(), &sb) == 0)
			return true;
		usleep(1000);
	}
	return false;
}

TEST(InPlace, AnotherProcesssLockIsWaitedForAFewSecondsAtMost)
{
	INPLACE(s);
	const std::string held = "zelkorn: list.cm: cannot write: another process holds it locked, "
				 "and has not let go in 5 seconds (run again once it has; list.cm "
				 "is as it was)\n";
	std::string nl, list;
	cm_lines(3, nl, list);
	chmod(s.w.c_str(), 0755);
	s.put("nl", nl);
	// A reader that may only read list.cm takes a shared lock of it (flock -s list.cm sleep
	// 3600), as a stopped run would hold its own: it holds it for hold ms, or two minutes.
	struct {
		int hold, st;
	} cases[] = {{120000, 6}, {1000, 0}};
	for (auto &c : cases) {
		s.list("old");
		pid_t h = locker(s.path("list.cm"), LOCK_SH, c.hold);
		ASSERT_GT(h, 0) << "no lock taken";
		struct timespec t0, t1;
		clock_gettime(CLOCK_MONOTONIC, &t0);
		res r = s.run({"nl"}, {}, -1, s.as());
		clock_gettime(CLOCK_MONOTONIC, &t1);
		kill(h, SIGKILL);
		waitpid(h, nullptr, 0);
		if (r.st == 121)
			GTEST_SKIP() << "cannot run as nobody";
		double took = (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
		EXPECT_EQ(r.st, c.st) << c.hold;
		EXPECT_EQ(untimed(r.out), banner + frames(3) + stats(3, 3, 0) + outcome(c.st ? 6 : 5))
			<< c.hold;
		EXPECT_EQ(r.err, c.st ? held : "") << c.hold;
		EXPECT_EQ(s.get("list.cm"), c.st ? "old" : list) << c.hold;
		EXPECT_EQ(s.names(), "list.cm nl") << c.hold;
		// It waited for the lock before it gave up (by its own clock, which this one spans).
		if (c.st) {
			EXPECT_GE(took, 4.9);
		}
	}
}

// The lock is waited for 5 s in all, by the run's own clock, whatever it meets: here a lock let
// go after 3 s, then list.cm found to be another file (another run's list, put in its place)
// whose lock is held, which is waited for the rest of the 5 s alone. The shim's clock moves by
// the naps between the tries alone, so their number tells the time waited, tried every 10 ms.
TEST(InPlace, TheLockIsWaitedForFiveSecondsInAllByTheRunsClock)
{
	INPLACE(s);
	if (!s.su)
		GTEST_SKIP() << "needs root, who puts another list in list.cm's place";
	std::string nl, list;
	cm_lines(3, nl, list);
	chmod(s.w.c_str(), 0755);
	s.put("nl", nl);
	s.put("other", "another run's");
	ASSERT_EQ(chown(s.path("other").c_str(), nobody, nobody), 0);
	s.list("old");
	std::string meet = s.root + "/meet";
	mkdir(meet.c_str(), 0777);
	chmod(meet.c_str(), 0777);
	pid_t h1 = locker(s.path("list.cm"), LOCK_SH), h2 = locker(s.path("other"), LOCK_SH);
	ASSERT_GT(h1, 0);
	ASSERT_GT(h2, 0);
	std::string stop = "touch " + meet + "/go; i=0; while [ ! -e " + meet +
			   "/done ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done";
	auto env = with(with(with(shim, "ZK_TICK=0"), "ZK_POLLS=" + meet + "/polls"),
			"ZK_AT_POLL=300 " + stop);
	pid_t p = fork();
	if (p == 0)
		_exit(s.run({"nl"}, env, -1, s.as()).st);
	int ws = 0;
	bool ended = false;
	struct stat sb;
	for (int k = 0; k < 120000 && stat((meet + "/go").c_str(), &sb) != 0; k++) {
		if ((ended = waitpid(p, &ws, WNOHANG) == p))
			break;
		usleep(1000);
	}
	EXPECT_FALSE(ended) << "the run ended before its 300th try";
	EXPECT_EQ(rename(s.path("other").c_str(), s.path("list.cm").c_str()), 0);
	kill(h1, SIGKILL);
	waitpid(h1, nullptr, 0);
	close(open((meet + "/done").c_str(), O_WRONLY | O_CREAT, 0644));
	if (!ended)
		waitpid(p, &ws, 0);
	kill(h2, SIGKILL);
	waitpid(h2, nullptr, 0);
	int st = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
	if (st == 121)
		GTEST_SKIP() << "cannot run as nobody";
	EXPECT_EQ(st, 6);
	EXPECT_EQ(slurp(s.root + "/stderr"),
		  "zelkorn: list.cm: cannot write: another process holds it locked, and has not let "
		  "go in 5 seconds (run again once it has; list.cm is as it was)\n");
	EXPECT_EQ(s.get("list.cm"), "another run's");
	EXPECT_EQ(slurp(meet + "/polls"), "500");
	EXPECT_EQ(s.names(), "list.cm nl");
}

TEST(InPlace, AListReplacedDuringTheRunIsTheOneThatGetsTheList)
{
	INPLACE(s);
	if (!s.su)
		GTEST_SKIP() << "needs root, whose run replaces nobody's list.cm";
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	std::string a, b, la, lb;
	for (int i = 1; i <= 20000; i++) {
		a += node("", i, ",CM,AAAA");
		b += node("", i, ",CM,BBBB");
		la += std::to_string(i) + " " + node("", i, ",CM,AAAA");
		lb += std::to_string(i) + " " + node("", i, ",CM,BBBB");
	}
	chmod(s.w.c_str(), 0755);
	s.put("a", a);
	s.put("b", b);
	// Nobody's run, which writes list.cm in place, stops at a point until root has acted in
	// the same folder: its run has put its new list in list.cm's place, say.
	std::string meet = s.root + "/meet";
	std::string stop = "touch " + meet + "/go; i=0; while [ ! -e " + meet +
			   "/done ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done";
	auto reading = with(with(shim, "ZK_NODELIST=" + s.path("a")), "ZK_AT_READ=2 " + stop);
	auto copying = with(with(shim, "ZK_LIST=" + s.path("list.cm")), "ZK_AT_LIST=" + stop);
	std::string run = "'" + prog.back() + "' b >/dev/null 2>&1";
	const std::string why = "zelkorn: list.cm: cannot write: ";
	struct {
		const char *when;
		std::vector<std::string> env;
		std::string act, after; // root's, and what list.cm holds then
		int st;
		std::string err, list; // nobody's run's, and what list.cm holds at its end
	} cases[] = {
		{"another run's list, while the nodelist is read", reading, run, lb, 0, "", la},
		{"another run's list, while the list is copied", copying, run, lb, 0, "", la},
		{"removed while the list is copied", copying, "rm list.cm", "<none>", 6,
		 why + "another process removed it while this run was writing it\n", "<none>"},
		{"root's own file, while the nodelist is read", reading,
		 "rm list.cm && echo root >list.cm", "root\n", 6,
		 why + "it is root's, and this user may not write it (run as root, or in a folder of "
		       "your own)\n",
		 "root\n"},
		{"a FIFO, while the nodelist is read", reading, "rm list.cm && mkfifo list.cm", "",
		 6, why + "not a regular file\n", ""},
	};
	for (auto &c : cases) {
		s.list("old");
		(void)!std::system(("rm -rf '" + meet + "'").c_str());
		mkdir(meet.c_str(), 0777);
		chmod(meet.c_str(), 0777);
		pid_t p = fork();
		if (p == 0)
			_exit(s.run({"a"}, c.env, -1, s.as()).st);
		EXPECT_TRUE(appears(meet + "/go")) << c.when;
		EXPECT_EQ(std::system(("cd '" + s.w + "' && " + c.act).c_str()), 0) << c.when;
		struct stat sb;
		bool fifo = lstat(s.path("list.cm").c_str(), &sb) == 0 && S_ISFIFO(sb.st_mode);
		if (!fifo) {
			EXPECT_TRUE(s.get("list.cm") == c.after) << c.when;
		}
		close(open((meet + "/done").c_str(), O_WRONLY | O_CREAT, 0644));
		int ws;
		waitpid(p, &ws, 0);
		int st = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
		if (st == 121)
			GTEST_SKIP() << "cannot run as nobody";
		EXPECT_EQ(st, c.st) << c.when;
		EXPECT_EQ(slurp(s.root + "/stderr"), c.err) << c.when;
		if (!fifo) {
			EXPECT_TRUE(s.get("list.cm") == c.list)
				<< c.when << ": " << s.get("list.cm").substr(0, 80);
		}
		EXPECT_EQ(s.names(), c.list == "<none>" ? "a b" : "a b list.cm") << c.when;
		chmod(s.w.c_str(), 0755);
		unlink(s.path("list.cm").c_str());
	}
}

// The list.cm's access ACL, as the system keeps it; "none" where it has none.
static std::string acl(const std::string &path)
{
	char b[4096];
	ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", b, sizeof b);
	return n < 0 ? "none" : std::string(b, (size_t)n);
}

TEST(Modes, TheNewListKeepsTheOldOnesAccessAcl)
{
	if (!posix || emulated)
		GTEST_SKIP() << "POSIX ACLs, and the preloaded shim";
	sandbox s;
	std::string nl = node("", 1, ",CM"), list = "1 " + nl;
	s.put("nl", nl);
	s.put("list.cm", "old");
	std::string lc = "'" + s.path("list.cm") + "'", w = "'" + s.w + "'";
	if (std::system(("setfacl -m u:65534:rw " + lc + " 2>/dev/null").c_str()) != 0)
		GTEST_SKIP() << "no ACLs here (setfacl, of the acl package, and a file system with them)";
	// Mode 0640 and the named user nobody with rw: the mode's group bits show the ACL's mask
	// (rw), not the owning group's own entry (r).
	// A mode or an ACL that cannot be set for a fault (not for a file system without ACLs) is a
	// list that cannot be made as promised: the old one stays, and its mode and ACL.
	struct {
		std::string why, setup;
		std::vector<std::string> env;
		bool kept;
		mode_t mode;
		int st = 0;
	} cases[] = {
		{"an ACL", "setfacl -m u:65534:rw " + lc, {}, true, 0660},
		{"none, in a folder whose default ACL would give one",
		 "setfacl -d -m u:65534:rw " + w, {}, false, 0640},
		{"an ACL read through the file, as where /proc is not there",
		 "setfacl -m u:65534:rw " + lc, with(shim, "ZK_FAIL_LGETXATTR=2"), true, 0660},
		{"an ACL that cannot be set", "setfacl -m u:65534:rw " + lc,
		 with(shim, "ZK_FAIL_SETXATTR=95"), false, 0640},
		{"an ACL that cannot be read", "setfacl -m u:65534:rw " + lc,
		 with(shim, "ZK_FAIL_GETXATTR=5"), false, 0600},
		{"an ACL that fails to be set", "setfacl -m u:65534:rw " + lc,
		 with(shim, "ZK_FAIL_SETXATTR=5"), true, 0660, 6},
		{"none, and the folder's default one fails to be removed",
		 "setfacl -d -m u:65534:rw " + w, with(shim, "ZK_FAIL_RMXATTR=5"), false, 0640, 6},
		{"an ACL the file system takes not, and the new one's fails to be removed",
		 "setfacl -m u:65534:rw " + lc,
		 with(with(shim, "ZK_FAIL_SETXATTR=95"), "ZK_FAIL_RMXATTR=5"), true, 0660, 6},
		{"an ACL the file system takes not, and the narrower mode fails to be set",
		 "setfacl -m u:65534:rw " + lc,
		 with(with(shim, "ZK_FAIL_SETXATTR=95"), "ZK_FAIL_FCHMOD2=5"), true, 0660, 6},
		{"a file system without ACLs: the mode stays whole", "true",
		 with(with(with(shim, "ZK_FAIL_GETXATTR=95"), "ZK_FAIL_SETXATTR=95"), "ZK_FAIL_RMXATTR=95"),
		 false, 0640},
		{"a mode that fails to be set", "true", with(shim, "ZK_FAIL_FCHMOD=5"), false, 0640, 6},
		{"a mode that fails to be set, with an ACL", "setfacl -m u:65534:rw " + lc,
		 with(shim, "ZK_FAIL_FCHMOD=5"), true, 0660, 6},
	};
	for (auto &c : cases) {
		(void)!std::system(("setfacl -k " + w).c_str());
		unlink(s.path("list.cm").c_str());
		s.put("list.cm", "old");
		chmod(s.path("list.cm").c_str(), 0640);
		ASSERT_EQ(std::system(c.setup.c_str()), 0) << c.why;
		std::string was = acl(s.path("list.cm"));
		res r = s.run({"nl"}, c.env);
		EXPECT_EQ(r.st, c.st) << c.why;
		EXPECT_EQ(r.err, c.st ? "zelkorn: list.cm: cannot write: Input/output error\n" : "")
			<< c.why;
		EXPECT_EQ(untimed(r.out), c.st ? banner + outcome(6)
					       : banner + frames(1) + stats(1, 1, 0) + outcome(5))
			<< c.why;
		EXPECT_EQ(s.get("list.cm"), c.st ? "old" : list) << c.why;
		EXPECT_EQ(acl(s.path("list.cm")), c.kept ? was : "none") << c.why;
		struct stat sb;
		ASSERT_EQ(stat(s.path("list.cm").c_str(), &sb), 0);
		EXPECT_EQ(sb.st_mode & 07777, c.mode) << c.why;
		EXPECT_EQ(s.names(), "list.cm nl") << c.why;
	}
	(void)!std::system(("setfacl -k " + w).c_str());
}

// Where there is no old list, the new one gets what a file the shell makes there gets: the
// folder's default ACL (with its mask, and the named users' entries), else the umask's mode.
TEST(Modes, ANewListGetsWhatTheFolderGivesANewFile)
{
	if (!posix || emulated)
		GTEST_SKIP() << "POSIX ACLs, and the preloaded shim";
	sandbox s;
	std::string nl = node("", 1, ",CM"), list = "1 " + nl;
	s.put("nl", nl);
	std::string w = "'" + s.w + "'";
	bool acls = std::system(("setfacl -d -m u:65534:rw " + w + " 2>/dev/null").c_str()) == 0;
	if (!acls)
		fprintf(stderr, "e2e: no ACLs here (setfacl, of the acl package): the umask alone\n");
	struct {
		std::string why, setup;
		mode_t umask;
	} cases[] = {
		{"the umask 022", "setfacl -k " + w, 022},
		{"the umask 027", "setfacl -k " + w, 027},
		{"the umask 077", "setfacl -k " + w, 077},
		{"a default ACL, other::---, a named user with rw",
		 "setfacl -d -m u::rw,g::r,o::-,u:65534:rw " + w, 022},
		{"a default ACL that gives the group rw", "setfacl -d -m u::rw,g::rw,o::r " + w, 077},
	};
	for (auto named : {false, true}) {
		for (auto &c : cases) {
			if (c.setup.rfind("setfacl -d", 0) == 0 && !acls)
				continue;
			if (acls) {
				ASSERT_EQ(std::system(c.setup.c_str()), 0) << c.why;
			}
			unlink(s.path("list.cm").c_str());
			unlink(s.path("ref").c_str());
			mode_t u = c.umask;
			std::string ref = s.path("ref");
			auto pre = [u, ref] {
				umask(u);
				close(open(ref.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
			};
			res r = s.run({"nl"}, named ? with(shim, "ZK_NO_TMPFILE=1") : shim, -1, pre);
			std::string why = c.why + (named ? ", named" : "");
			EXPECT_EQ(r.st, 0) << why;
			EXPECT_EQ(s.get("list.cm"), list) << why;
			EXPECT_EQ(acl(s.path("list.cm")), acl(ref)) << why;
			struct stat a, b;
			ASSERT_EQ(stat(s.path("list.cm").c_str(), &a), 0);
			ASSERT_EQ(stat(ref.c_str(), &b), 0);
			EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777) << why;
		}
	}
	if (acls)
		(void)!std::system(("setfacl -k " + w).c_str());
}

TEST(Modes, WhyAListCannotBeWrittenIsSaidAsItIs)
{
	if (!posix || emulated || geteuid() != 0)
		GTEST_SKIP() << "runs as another user, which needs root";
	sandbox s;
	if (!s.reachable())
		GTEST_SKIP() << "no copy of the program that nobody may run";
	std::string nl = node("", 1, ",CM");
	const std::string why = "zelkorn: list.cm: cannot write: ";
	struct {
		const char *what;
		mode_t folder;
		uid_t folks, owner; // the folder's owner, and list.cm's (1: none there)
		mode_t mode;
		bool immutable;
		uid_t as; // who runs it (0: root)
		std::string err;
		int st = 6;
	} cases[] = {
		{"root's list.cm in root's folder", 0755, 0, 0, 0644, false, nobody,
		 "it is root's, and this user may not write it (run as root, or in a folder of your "
		 "own)"},
		{"root's list.cm in a shared folder", 01777, 0, 0, 0644, false, nobody,
		 "it is root's, and this user may not write it (run as root, or in a folder of your "
		 "own)"},
		{"root's list.cm that anyone may write, in a shared folder", 01777, 0, 0, 0666, false,
		 nobody,
		 "it is root's, in a shared folder where only its owner may replace it (run as root, "
		 "or in a folder of your own)"},
		{"root's list.cm in nobody's folder", 0755, nobody, 0, 0644, false, nobody,
		 "it is root's, and this user may not write it (run as root, or remove it, as its "
		 "folder lets this user, to have it replaced)"},
		{"nobody's own, read-only, in root's folder", 0755, 0, nobody, 0444, false, nobody,
		 "it is read-only, and its folder does not let this user remove it (make it "
		 "writable, chmod u+w list.cm, to have it replaced)"},
		{"nobody's own, read-only, in nobody's folder", 0755, nobody, nobody, 0444, false,
		 nobody, "it is read-only (make it writable, or remove it, to have it replaced)"},
		{"nobody's list.cm in root's folder, run by another user", 0755, 0, nobody, 0644, false,
		 4242,
		 "it is nobody's, and this user may not write it (run as root, or in a folder of your "
		 "own)"},
		{"user 4343's list.cm in root's folder, run by another user", 0755, 0, 4343, 0644,
		 false, 4242,
		 "it is user 4343's, and this user may not write it (run as user 4343, or in a folder "
		 "of your own)"},
		{"root's list.cm in nobody's shared folder", 01777, nobody, 0, 0644, false, nobody,
		 "it is root's, and this user may not write it (run as root, or remove it, as its "
		 "folder lets this user, to have it replaced)"},
		{"root's list.cm that anyone may write, in nobody's shared folder", 01777, nobody, 0,
		 0666, false, nobody, "", 0},
		{"none in root's folder", 0755, 0, 1, 0, false, nobody, ""},
		{"root's own, immutable", 0755, 0, 0, 0644, true, 0,
		 "it is marked immutable (chattr -i list.cm, as root, to have it replaced)"},
	};
	for (auto &c : cases) {
		if (c.owner == 4343 && getpwuid(4343)) // a user with no name is wanted
			continue;
		chmod(s.w.c_str(), 0755);
		ASSERT_EQ(chown(s.w.c_str(), 0, 0), 0);
		unlink(s.path("list.cm").c_str());
		s.put("nl", nl);
		std::string old = c.owner == 1 ? "<none>" : "old";
		if (c.owner != 1) {
			s.put("list.cm", "old");
			ASSERT_EQ(chown(s.path("list.cm").c_str(), c.owner, c.owner), 0);
			chmod(s.path("list.cm").c_str(), c.mode);
		}
		if (c.immutable &&
		    std::system(("chattr +i '" + s.path("list.cm") + "' 2>/dev/null").c_str()) != 0) {
			fprintf(stderr, "skipped: %s (no chattr +i here)\n", c.what);
			continue;
		}
		ASSERT_EQ(chown(s.w.c_str(), c.folks, c.folks), 0);
		chmod(s.w.c_str(), c.folder);
		uid_t u = c.as;
		res r = s.run({"nl"}, {}, -1, [u] {
			if (u && (setgid(u) != 0 || setuid(u) != 0))
				_exit(121);
		});
		if (c.immutable)
			(void)!std::system(("chattr -i '" + s.path("list.cm") + "'").c_str());
		if (r.st == 121)
			GTEST_SKIP() << "cannot run as nobody";
		EXPECT_EQ(r.st, c.st) << c.what;
		if (!c.st) { // the folder's owner may replace what is in it, sticky or not
			EXPECT_EQ(r.err, "") << c.what;
			EXPECT_EQ(s.get("list.cm"), "1 " + nl) << c.what;
			continue;
		}
		EXPECT_EQ(untimed(r.out), banner + outcome(6)) << c.what;
		EXPECT_EQ(r.err, c.err.empty() ? nodir_refused : why + c.err + "\n") << c.what;
		EXPECT_EQ(s.get("list.cm"), old) << c.what;
		EXPECT_EQ(s.names(), c.owner == 1 ? "nl" : "list.cm nl") << c.what;
	}
	chmod(s.w.c_str(), 0755);
	ASSERT_EQ(chown(s.w.c_str(), 0, 0), 0);
}
