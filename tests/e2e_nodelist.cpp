// How the nodelist is found, opened and watched: standard input, FIFOs and terminals, writers
// during the run, links, and the folder's NODELIST that is no file.
#include "want.h"

#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>

namespace {

// Some MB of lines of many lengths, stray CRs among them, ended by a 0x1A: a pipe hands them
// out in pieces that end anywhere.
std::string big()
{
	std::string t;
	for (int i = 1; t.size() < (2u << 20); i++)
		t += i % 7 == 0 ? ",x\r,CM" + std::string((size_t)(i % 300), 'y') + "\r\n"
			       : node("", i, i % 3 ? ",CM" : ",XA");
	return t + "\x1a,CM\r\n";
}

// A few nodelists of every outcome a text can have.
const std::vector<std::string> texts = {
	node("", 1, ",CM") + node("", 2, ",XA") + "Down" + node("", 3, ",CM"),
	node("", 1, ",CM") + node("", 2, ",CM").substr(0, 30), // a last line without LF
	node("", 1, ",CM") + "x\x03y\r\n",
	"Down,1\r\n;S nothing\r\n",
	"",
	big(),
};

// Standard input for the program's run: the read end of a pipe that a process of its own
// fills with body, or a file.
struct feed {
	int fd = -1;
	pid_t pid = -1;
	static feed pipe_of(const std::string &body)
	{
		feed f;
		int p[2];
		if (pipe(p) != 0)
			return f;
		f.pid = fork();
		if (f.pid == 0) {
			close(p[0]);
			signal(SIGPIPE, SIG_DFL);
			size_t k = 0;
			while (k < body.size()) {
				ssize_t n = write(p[1], body.data() + k, body.size() - k);
				if (n <= 0)
					break;
				k += (size_t)n;
			}
			_exit(0);
		}
		close(p[1]);
		f.fd = p[0];
		return f;
	}
	std::function<void()> pre() const
	{
		int k = fd;
		return [k] { dup2(k, 0); };
	}
	~feed()
	{
		if (fd >= 0)
			close(fd);
		if (pid > 0)
			waitpid(pid, nullptr, 0);
	}
};

std::string text_of(const res &r, const sandbox &s)
{
	return std::to_string(r.st) + "|" + untimed(r.out) + "|" + s.get("list.cm");
}

} // namespace

TEST(Nodelist, FromAPipeOrAFifoAsFromAFile)
{
	sandbox s;
	for (size_t i = 0; i < texts.size(); i++) {
		const std::string &t = texts[i];
		s.put("nl", t);
		s.put("list.cm", "old\r\n");
		res f = s.run({"nl"});
		// As the model and the texts have it.
		wanted m = want_of(t);
		std::string want = std::to_string(m.st) + "|" + m.out + "|" + (m.st ? "old\r\n" : m.list);
		EXPECT_EQ(text_of(f, s), want) << "file, text " << i;
		// The diagnostics name the input as it was given.
		auto named = [&](const std::string &name) {
			std::string e = f.err;
			if (e.rfind("zelkorn: nl:", 0) == 0)
				e.replace(9, 2, name);
			return e;
		};
		{
			s.put("list.cm", "old\r\n");
			feed p = feed::pipe_of(t);
			res r = s.run({"-"}, {}, -1, p.pre());
			EXPECT_EQ(text_of(r, s), want) << "pipe, text " << i;
			EXPECT_EQ(r.err, named("standard input")) << "pipe, text " << i;
		}
		{
			s.put("list.cm", "old\r\n");
			feed p;
			p.fd = open(s.path("nl").c_str(), O_RDONLY);
			res r = s.run({"-"}, {}, -1, p.pre());
			EXPECT_EQ(text_of(r, s), want) << "file on standard input, text " << i;
		}
		if (!posix)
			continue;
		{
			// A FIFO by its name: its writer is waited for.
			s.put("list.cm", "old\r\n");
			unlink(s.path("fifo").c_str());
			ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0644), 0);
			pid_t w = fork();
			if (w == 0) { // once the program waits for it, and for 10 s at most
				int fd = -1;
				for (int k = 0; fd < 0 && k < 1000; k++) {
					usleep(10000);
					fd = open(s.path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
				}
				fcntl(fd, F_SETFL, 0);
				(void)!write(fd, t.data(), t.size());
				_exit(0);
			}
			res r = s.run({"fifo"});
			waitpid(w, nullptr, 0);
			EXPECT_EQ(text_of(r, s), want) << "FIFO, text " << i;
			EXPECT_EQ(r.err, named("fifo")) << "FIFO, text " << i;
			unlink(s.path("fifo").c_str());
		}
		if (!emulated) { // qemu-user's prefix stands for the / that /dev/stdin's link names
			s.put("list.cm", "old\r\n");
			feed p = feed::pipe_of(t);
			res r = s.run({"/dev/stdin"}, {}, -1, p.pre());
			EXPECT_EQ(text_of(r, s), want) << "/dev/stdin, text " << i;
		}
	}
	// Read from where the caller left the file: the bytes of a file that follow.
	s.put("nl", "skip me\n" + texts[0]);
	s.put("list.cm", "old\r\n");
	feed p;
	p.fd = open(s.path("nl").c_str(), O_RDONLY);
	ASSERT_EQ(lseek(p.fd, 8, SEEK_SET), 8);
	res r = s.run({"-"}, {}, -1, p.pre());
	s.put("nl", texts[0]);
	s.put("nl2", texts[0]);
	res f = s.run({"nl2"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(untimed(r.out), untimed(f.out));
}

TEST(Nodelist, ATerminalIsNoNodelist)
{
	if (!pty())
		GTEST_SKIP() << "no pseudo-terminal here";
	sandbox s;
	struct {
		std::string arg, err;
	} cases[] = {
		{"-", "standard input: cannot read: "},
		{"/dev/stdin", "/dev/stdin: cannot open: "},
	};
	for (auto &c : cases) {
		if (emulated && c.arg != "-")
			continue; // qemu-user's prefix stands for the / that /dev/stdin's link names; wine
				  // has none
		s.put("list.cm", "old\r\n");
		int m, t;
		ASSERT_EQ(openpty(&m, &t, nullptr, nullptr, nullptr), 0);
		// Anything typed would be read: the run must not wait for it.
		res r = s.run({c.arg}, {}, -1, [t] { dup2(t, 0); });
		close(m);
		close(t);
		EXPECT_EQ(r.st, 3) << c.arg;
		EXPECT_EQ(untimed(r.out), banner + outcome(3)) << c.arg;
		// Windows, under wine, sees the terminal as its console.
		EXPECT_EQ(r.err, "zelkorn: " + c.err + (posix ? "it is a terminal" : "it is the console") +
					 " (give the nodelist as a file, or through a pipe: "
					 "unzip -p NODELIST.Z52 | zelkorn -)\n")
			<< c.arg;
		EXPECT_EQ(s.get("list.cm"), "old\r\n");
	}
}

// The null device is no console: as standard input it is an empty text, which has no node line.
// Windows' own NUL is given as cmd gives it; a folder with nothing in it has no NODELIST.nnn.
TEST(Nodelist, TheNullDeviceAndAnEmptyFolder)
{
	sandbox s;
	s.put("list.cm", "old\r\n");
	// The program and its arguments: as it is given, or through cmd.
	std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> how = {{prog, {"-"}}};
	if (!posix) {
		std::string w = "Z:" + prog.back();
		std::replace(w.begin(), w.end(), '/', '\\');
		how.push_back({{prog[0], "cmd", "/c", w + " - < NUL"}, {}});
	}
	auto saved = prog;
	for (auto &h : how) {
		auto &p = h.first;
		prog = p;
		res r = s.run(h.second);
		prog = saved;
		EXPECT_EQ(r.st, 4) << p.back();
		EXPECT_EQ(untimed(r.out), banner + stats(0, 0, 0) + outcome(4)) << p.back();
		EXPECT_EQ(r.err, "zelkorn: standard input: no node line: not a nodelist; list.cm left "
				 "as it was\n")
			<< p.back();
		EXPECT_EQ(s.get("list.cm"), "old\r\n");
	}
	mkdir(s.path("empty").c_str(), 0755);
	for (std::string a : {"empty", "empty/"}) {
		res r = s.run({a});
		EXPECT_EQ(r.st, 3) << a;
		EXPECT_EQ(untimed(r.out), banner + outcome(3)) << a;
		EXPECT_EQ(r.err, "zelkorn: " + a + ": a folder without a NODELIST.nnn in it\n");
	}
	res r = s.run({"empty/NODELIST"});
	EXPECT_EQ(r.st, 3);
	EXPECT_EQ(r.err, "zelkorn: empty/NODELIST: cannot open: No such file or directory, nor is "
			 "there a NODELIST.nnn beside it\n");
	EXPECT_EQ(s.get("list.cm"), "old\r\n");
	EXPECT_EQ(s.names(), "empty list.cm");
}

TEST(Nodelist, APipeThatFailsAtAChosenRead)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string nl, list;
	cm_lines(20000, nl, list); // several reads long
	for (int at : {1, 2, 3}) {
		s.put("list.cm", "old\r\n");
		feed p = feed::pipe_of(nl);
		res r = s.run({"-"}, with(with(shim, "ZK_NODELIST=-"), "ZK_FAIL_READ=" + std::to_string(at)),
			      -1, p.pre());
		EXPECT_EQ(r.st, 3) << at;
		EXPECT_EQ(untimed(r.out), banner + outcome(3)) << at;
		EXPECT_EQ(r.err, "zelkorn: standard input: cannot read: Input/output error\n") << at;
		EXPECT_EQ(s.get("list.cm"), "old\r\n") << at;
		EXPECT_EQ(s.names(), "list.cm") << at;
	}
}

// An ext4 file system of 1-second times (128-byte inodes, as older systems make), mounted
// from an image in the sandbox for as long as it lives; none where it cannot be had.
struct coarse {
	std::string mnt;
	explicit coarse(const sandbox &s)
	{
		std::string img = s.root + "/ext4.img", m = s.root + "/mnt";
		if (geteuid() != 0 || mkdir(m.c_str(), 0755) != 0 ||
		    std::system(("truncate -s 8M '" + img + "' && mkfs.ext4 -q -F -I 128 '" + img +
				 "' >/dev/null 2>&1 && mount -o loop '" + img + "' '" + m +
				 "' 2>/dev/null")
					.c_str()) != 0)
			return;
		mnt = m;
	}
	~coarse()
	{
		if (!mnt.empty())
			umount2(mnt.c_str(), MNT_DETACH);
	}
};

TEST(Nodelist, AWriterTheClockCannotSeeIsFound)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	// The program's watch, as it adds it: on the open file, through /proc.
	s.put("nl", "");
	int fd = open(s.path("nl").c_str(), O_RDONLY | O_CLOEXEC), in = inotify_init1(IN_CLOEXEC);
	bool can = fd >= 0 && in >= 0 &&
		   inotify_add_watch(in, ("/proc/self/fd/" + std::to_string(fd)).c_str(), IN_MODIFY) >= 0;
	close(fd);
	close(in);
	if (!can)
		GTEST_SKIP() << "no inotify watch through /proc here: the stamp is all there is";
	std::string nl, list, other;
	cm_lines(20000, nl, list);
	other = nl;
	other[other.size() / 2] = 'X'; // as long, but another text
	s.put("other", other);
	coarse fs(s);
	if (fs.mnt.empty())
		fprintf(stderr, "e2e: no loop-mounted ext4 here (it needs root and a loop device): "
				"the shim's still clock alone\n");
	// Rewritten in place by another program while the run reads it: at once, so that the
	// file shows the same size at the same times (the shim's still clock, or a file
	// system of 1-second times).
	struct {
		bool ext4;
		std::string cmd;
	} cases[] = {
		{false, "cp other nl"},
		{false, "printf Oms | dd of=nl bs=1 seek=1000 conv=notrunc status=none"},
		{false, "truncate -s 0 nl && cat other >nl"},
		{true, "cp ../w/other nl"},
	};
	for (auto &c : cases) {
		if (c.ext4 && fs.mnt.empty())
			continue;
		s.cwd = c.ext4 ? fs.mnt : "";
		std::string dir = c.ext4 ? fs.mnt : s.w;
		FILE *f = fopen((dir + "/nl").c_str(), "wb");
		ASSERT_TRUE(f);
		fwrite(nl.data(), 1, nl.size(), f);
		fclose(f);
		std::vector<std::string> env = with(with(shim, "ZK_NODELIST=nl"), "ZK_AT_READ=2 " + c.cmd);
		if (!c.ext4)
			env.push_back("ZK_STILL=1");
		res r = s.run({"nl"}, env);
		EXPECT_EQ(r.st, 3) << c.cmd;
		EXPECT_EQ(r.err, "zelkorn: nl: changed during the run: written to while it was read\n")
			<< c.cmd;
		EXPECT_EQ(slurp(dir + "/list.cm"), "<none>") << c.cmd;
	}
	s.cwd = "";
}

TEST(Nodelist, EveryPartOfTheStamp)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string nl, list;
	cm_lines(20000, nl, list);
	// The file's record changed in one part alone, with no write that a watch would see.
	for (int part = 0; part < 5; part++) {
		s.put("nl", nl);
		res r = s.run({"nl"}, with(with(shim, "ZK_NODELIST=nl"), "ZK_PART=" + std::to_string(part)));
		EXPECT_EQ(r.st, 3) << part;
		EXPECT_EQ(r.err, "zelkorn: nl: changed during the run: written to while it was read\n")
			<< part;
		EXPECT_FALSE(s.exists("list.cm")) << part;
	}
	// Where no watch can be had: a write whose modification time is then set back.
	s.put("nl", nl);
	struct timeval tv[2] = {{1790000000, 500000}, {1790000000, 500000}};
	utimes(s.path("nl").c_str(), tv);
	res r = s.run({"nl"}, with(with(with(shim, "ZK_NODELIST=nl"), "ZK_NOWATCH=1"),
				   "ZK_AT_READ=2 printf Oms | dd of=nl bs=1 seek=1000 conv=notrunc "
				   "status=none && touch -d @1790000000.5 nl"));
	EXPECT_EQ(r.st, 3);
	EXPECT_FALSE(s.exists("list.cm"));
	// And the shim's still record alone is no change.
	s.put("nl", nl);
	r = s.run({"nl"}, with(with(shim, "ZK_NODELIST=nl"), "ZK_STILL=1"));
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(s.get("list.cm"), list);
}

TEST(Nodelist, OpenForWritingWhenTheRunStarts)
{
	if (!posix)
		GTEST_SKIP() << "Linux's leases";
	sandbox s;
	std::string nl = node("", 1, ",CM");
	const std::string busy = "zelkorn: nl: cannot open: another program has it open for "
				 "writing and may be writing it now (run again once it is written)\n";
	s.put("nl", nl);
	// The lease that tells of a writer may be had here at all: else the case is skipped.
	int probe = open(s.path("nl").c_str(), O_RDONLY | O_CLOEXEC);
	bool leases = fcntl(probe, F_SETLEASE, F_RDLCK) == 0;
	close(probe);
	if (!leases)
		GTEST_SKIP() << "no leases on this file system";
	for (int how = 0; how < 2; how++) {
		s.put("list.cm", "old\r\n");
		int fd = open(s.path("nl").c_str(), O_RDWR | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		void *m = MAP_FAILED;
		if (how == 1) { // a shared mapping, its descriptor closed: no watch sees its writes
			m = mmap(nullptr, nl.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
			ASSERT_NE(m, MAP_FAILED);
			close(fd);
			fd = -1;
		}
		res r = s.run({"nl"});
		EXPECT_EQ(r.st, 3) << how;
		EXPECT_EQ(untimed(r.out), banner + outcome(3)) << how;
		EXPECT_EQ(r.err, busy) << how;
		EXPECT_EQ(s.get("list.cm"), "old\r\n") << how;
		if (fd >= 0)
			close(fd);
		if (m != MAP_FAILED)
			munmap(m, nl.size());
	}
	// Once the writer is gone, the run reads it; a reader that keeps it open is no writer.
	EXPECT_EQ(s.run({"nl"}).st, 0);
	int rd = open(s.path("nl").c_str(), O_RDONLY | O_CLOEXEC);
	EXPECT_EQ(s.run({"nl"}).st, 0);
	close(rd);
	// The lease that asks is let go at once: a writer that opens the file during the run is
	// not held back (it would wait, or here fail, until the run ends) and is seen.
	if (!emulated) {
		res r = s.run({"nl"}, with(with(shim, "ZK_NODELIST=nl"),
					   "ZK_AT_READ=2 echo x | dd of=nl oflag=nonblock,append "
					   "conv=notrunc status=none"));
		EXPECT_EQ(r.st, 3);
		EXPECT_EQ(r.err, "zelkorn: nl: changed during the run: written to while it was read\n");
		EXPECT_EQ(s.get("nl"), nl + "x\n");
	}
}

TEST(Nodelist, LinksUnderTheKernelsRule)
{
	if (!posix || geteuid() != 0)
		GTEST_SKIP() << "makes links as another user, which needs root";
	const std::string secret = node("", 1, ",CM,root's own");
	const std::string refused = "cannot open: it is a link that another user made in a shared "
				    "folder, which is not followed (remove the link, or run in a "
				    "folder of your own)";
	// The run's folder w is sticky and anyone may write it, or as each case says.
	struct {
		std::string why, arg, link; // nobody's link in w, to root's file
		mode_t mode;
		uid_t folder, owner;
		int st;
		std::string err;
	} cases[] = {
		{"named", "nl", "nl", 01777, 0, nobody, 3, "nl: " + refused},
		{"chosen by its base name", "NODELIST", "NODELIST.365", 01777, 0, nobody, 3,
		 "NODELIST.365: " + refused},
		{"chosen by the folder", ".", "NODELIST", 01777, 0, nobody, 3,
		 "./NODELIST: " + refused},
		{"the newest of the folder", ".", "NODELIST.365", 01777, 0, nobody, 3,
		 "./NODELIST.365: " + refused},
		{"root's own link", "NODELIST", "NODELIST.365", 01777, 0, 0, 0, ""},
		{"the folder's owner's link", "NODELIST", "NODELIST.365", 01777, nobody, nobody, 0, ""},
		{"a folder that is not sticky", "NODELIST", "NODELIST.365", 0777, 0, nobody, 0, ""},
		{"through root's link to nobody's", "mine", "", 01777, 0, nobody, 3, "mine: " + refused},
	};
	for (auto &c : cases) {
		shared_box s;
		FILE *f = fopen((s.root + "/private/secret").c_str(), "wb");
		fputs(secret.c_str(), f);
		fclose(f);
		chmod(s.w.c_str(), c.mode);
		ASSERT_EQ(chown(s.w.c_str(), c.folder, c.folder), 0);
		if (c.link.empty()) {
			s.link("w/l2", "../private/secret", c.owner);
			s.link("mine", "w/l2", 0);
			s.cwd = s.root;
		} else {
			s.link("w/" + c.link, "../private/secret", c.owner);
		}
		res r = s.run({c.arg});
		EXPECT_EQ(r.st, c.st) << c.why;
		EXPECT_EQ(r.err, c.err.empty() ? "" : "zelkorn: " + c.err + "\n") << c.why;
		std::string l = slurp((s.cwd.empty() ? s.w : s.cwd) + "/list.cm");
		EXPECT_EQ(l, c.st ? "<none>" : "1 " + secret) << c.why;
	}
	// What the system refuses is named with its reason.
	sandbox s;
	s.put("NODELIST.001", node("", 1, ",CM"));
	ASSERT_EQ(symlink("NODELIST.365", s.path("NODELIST.365").c_str()), 0);
	res r = s.run({"NODELIST"});
	EXPECT_EQ(r.st, 3);
	EXPECT_EQ(r.err, "zelkorn: NODELIST.365: cannot open: Too many levels of symbolic links\n");
}

TEST(Nodelist, AFolderWhoseNodelistIsNoFile)
{
	if (!posix)
		GTEST_SKIP() << "POSIX links and FIFOs";
	struct {
		std::string what, why;
		std::function<void(const sandbox &)> make;
	} cases[] = {
		{"a link to nothing", "it is a link to a file that is not there",
		 [](const sandbox &s) { (void)!symlink("NODELIST.001", s.path("d/NODELIST").c_str()); }},
		{"a folder", "Is a directory",
		 [](const sandbox &s) { mkdir(s.path("d/NODELIST").c_str(), 0755); }},
		{"a FIFO, which must not be waited on", "not a regular file",
		 [](const sandbox &s) { mkfifo(s.path("d/NODELIST").c_str(), 0644); }},
	};
	for (auto &c : cases) {
		for (bool nnn : {true, false}) {
			sandbox s;
			mkdir(s.path("d").c_str(), 0755);
			c.make(s);
			if (nnn)
				s.put("d/NODELIST.037", node("", 1, ",CM,037"));
			res r = s.run({"d"});
			if (nnn) {
				EXPECT_EQ(r.st, 0) << c.what;
				EXPECT_EQ(s.get("list.cm"), "1 " + node("", 1, ",CM,037")) << c.what;
				EXPECT_EQ(r.err, "zelkorn: d/NODELIST: not read: " + c.why +
							 "; d/NODELIST.037 read instead\n")
					<< c.what;
			} else {
				EXPECT_EQ(r.st, 3) << c.what;
				EXPECT_EQ(r.err, "zelkorn: d: a folder without a NODELIST.nnn in it, and "
						 "its NODELIST is not read: " +
							 c.why + "\n")
					<< c.what;
			}
		}
	}
	// A base name that is a link to nothing stands for its newest NODELIST.nnn too.
	sandbox s;
	ASSERT_EQ(symlink("gone", s.path("NODELIST").c_str()), 0);
	s.put("NODELIST.037", node("", 1, ",CM"));
	res r = s.run({"NODELIST"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(r.err, "zelkorn: NODELIST: not read: it is a link to a file that is not there; "
			 "NODELIST.037 read instead\n");
}

TEST(Nodelist, TheNewestOfItsKind)
{
	if (!posix)
		GTEST_SKIP() << "POSIX FIFOs and names in two cases";
	// Each file's list tells which one was read; times in nanoseconds from one second on.
	const int64_t t0 = 1798070400LL * 1000000000;
	struct file {
		std::string name;
		int64_t t;
		char kind; // f a file, d a folder, p a FIFO
	};
	struct {
		std::string why;
		std::vector<file> files;
		std::string read;
	} cases[] = {
		{"half a second later, in the same second",
		 {{"NODELIST.001", t0 + 500000000, 'f'}, {"NODELIST.002", t0, 'f'}}, "NODELIST.001"},
		{"of equal times and numbers, the larger name",
		 {{"NODELIST.005", t0, 'f'}, {"nodelist.005", t0, 'f'}}, "nodelist.005"},
		{"a newer folder or FIFO of the name is no nodelist",
		 {{"NODELIST.001", t0, 'f'}, {"NODELIST.002", t0 + 9, 'd'}, {"NODELIST.003", t0 + 9, 'p'}},
		 "NODELIST.001"},
	};
	for (auto &c : cases) {
		sandbox s;
		for (auto &f : c.files) {
			std::string p = s.path(f.name);
			if (f.kind == 'f')
				s.put(f.name, node("", 1, ",CM," + f.name));
			else if (f.kind == 'd')
				mkdir(p.c_str(), 0755);
			else
				mkfifo(p.c_str(), 0644);
			struct timespec ts[2] = {{(time_t)(f.t / 1000000000), (long)(f.t % 1000000000)}, {}};
			ts[1] = ts[0];
			utimensat(AT_FDCWD, p.c_str(), ts, 0);
		}
		res r = s.run({"NODELIST"});
		EXPECT_EQ(r.st, 0) << c.why;
		EXPECT_EQ(r.err, "") << c.why;
		EXPECT_EQ(s.get("list.cm"), "1 " + node("", 1, ",CM," + c.read)) << c.why;
	}
}
