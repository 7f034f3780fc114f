// How the nodelist is found, opened and watched: standard input, FIFOs and terminals, writers
// during the run, links, and the folder's NODELIST that is no file.
#include "want.h"

#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>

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
	// Read from where the caller left the file: the bytes of a file that follow, and none of
	// those before (a CM line, which would be counted and listed).
	const std::string skip = ",1,Skipped_BBS,Nowhere,N_N,-Unpublished-,300,CM\r\n";
	s.put("nl", skip + texts[0]);
	s.put("list.cm", "old\r\n");
	feed p;
	p.fd = open(s.path("nl").c_str(), O_RDONLY);
	ASSERT_EQ(lseek(p.fd, (off_t)skip.size(), SEEK_SET), (off_t)skip.size());
	res r = s.run({"-"}, {}, -1, p.pre());
	std::string got = s.get("list.cm");
	s.put("nl", texts[0]);
	s.put("nl2", texts[0]);
	res f = s.run({"nl2"});
	EXPECT_EQ(r.st, 0);
	EXPECT_EQ(untimed(r.out), untimed(f.out));
	EXPECT_EQ(got, s.get("list.cm"));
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
		// Windows, under wine, sees the terminal as its console; a build that reads archives
		// names the archive itself.
		EXPECT_EQ(r.err, "zelkorn: " + c.err + (posix ? "it is a terminal" : "it is the console") +
					 (unpacks() ? " (give the nodelist as a file: zelkorn NODELIST.Z52, "
						      "or zelkorn - <NODELIST.Z52)\n"
						    : " (give the nodelist as a file, or through a pipe: "
						      "unzip -p NODELIST.Z52 | zelkorn -)\n"))
			<< c.arg;
		EXPECT_EQ(s.get("list.cm"), "old\r\n");
	}
}

// /dev/tty by its name is the terminal, whatever standard input is (here /dev/null), and even
// where the run has no terminal to open.
TEST(Nodelist, DevTtyIsATerminal)
{
	if (!posix || emulated)
		GTEST_SKIP() << "Linux's /dev/tty";
	sandbox s;
	s.put("list.cm", "old\r\n");
	res r = s.run({"/dev/tty"}, {}, -1, [] { setsid(); });
	EXPECT_EQ(r.st, 3);
	EXPECT_EQ(r.err, "zelkorn: /dev/tty: cannot open: it is a terminal" +
				 std::string(unpacks() ? " (give the nodelist as a file: zelkorn NODELIST.Z52, "
							 "or zelkorn - <NODELIST.Z52)\n"
						       : " (give the nodelist as a file, or through a pipe: "
							 "unzip -p NODELIST.Z52 | zelkorn -)\n"));
	EXPECT_EQ(s.get("list.cm"), "old\r\n");
}

// The null device is no text: as standard input it is refused as any device is, not taken for
// an empty text. Windows' own NUL is given as cmd gives it; a folder with nothing in it has no
// NODELIST.nnn.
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
		EXPECT_EQ(r.st, 3) << p.back();
		EXPECT_EQ(untimed(r.out), banner + outcome(3)) << p.back();
		EXPECT_EQ(r.err, "zelkorn: standard input: cannot read: it is a device, not a file\n") << p.back();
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
	// What guards the run: the lease it takes of its own file, and the watch where no lease can
	// be had (the shim takes the lease away), added as the program adds it: through /proc.
	s.put("nl", "");
	int fd = open(s.path("nl").c_str(), O_RDONLY | O_CLOEXEC), in = inotify_init1(IN_CLOEXEC);
	bool watches = fd >= 0 && in >= 0 &&
		       inotify_add_watch(in, ("/proc/self/fd/" + std::to_string(fd)).c_str(), IN_MODIFY) >= 0;
	bool leases = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
	close(fd);
	close(in);
	if (!watches && !leases)
		GTEST_SKIP() << "neither a lease nor an inotify watch here: the stamp is all there is";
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
	// system of 1-second times). AIO and a loop device raise no inotify event: the lease
	// alone sees them.
	const std::string aio = ZK_AIOW " nl 1000 Oms";
	const std::string reader = "cat nl >/dev/null";
	struct {
		bool ext4, loop, watched;
		std::string cmd;
	} cases[] = {
		{false, false, true, reader},
		{false, false, true, "cp other nl"},
		{false, false, true, "printf Oms | dd of=nl bs=1 seek=1000 conv=notrunc status=none"},
		{false, false, true, ": >nl && cat other >nl"},
		{true, false, true, "cp ../w/other nl"},
		{false, false, false, aio},
		{true, false, false, aio},
		{false, true, false,
		 "d=$(losetup -f --show nl 2>/dev/null) && printf Oms | dd of=$d bs=1 seek=1000 conv=notrunc "
		 "status=none && losetup -d $d"},
	};
	for (bool lease : {true, false}) {
		if (!(lease ? leases : watches))
			fprintf(stderr, "e2e: no %s here\n", lease ? "lease" : "inotify watch");
		for (auto &c : cases) {
			if (!(lease ? leases : watches) || (!lease && !c.watched) ||
			    (c.ext4 && fs.mnt.empty()))
				continue;
			if (c.loop && fs.mnt.empty()) { // a loop device, as the image has
				fprintf(stderr, "e2e: no loop device here: a writer through one not tried\n");
				continue;
			}
			s.cwd = c.ext4 ? fs.mnt : "";
			std::string dir = c.ext4 ? fs.mnt : s.w;
			FILE *f = fopen((dir + "/nl").c_str(), "wb");
			ASSERT_TRUE(f);
			fwrite(nl.data(), 1, nl.size(), f);
			fclose(f);
			unlink((dir + "/list.cm").c_str());
			std::vector<std::string> env =
				with(with(shim, "ZK_NODELIST=nl"), "ZK_AT_READ=2 " + c.cmd);
			if (!c.ext4)
				env.push_back("ZK_STILL=1");
			if (!lease)
				env.push_back("ZK_NOLEASE=1");
			res r = s.run({"nl"}, env);
			std::string what = (lease ? "lease: " : "watch: ") + c.cmd;
			if (c.cmd == reader) { // reads, the run's and another's, change nothing
				EXPECT_EQ(r.st, 0) << what << ": " << r.err;
				continue;
			}
			EXPECT_EQ(r.st, 3) << what;
			EXPECT_EQ(r.err, "zelkorn: nl: changed during the run: written to while it was read\n")
				<< what;
			EXPECT_TRUE(slurp(dir + "/list.cm") == "<none>") << what;
			// The writer was let write: its open did not wait for the run's end.
			EXPECT_TRUE(slurp(dir + "/nl") != nl) << what;
		}
	}
	s.cwd = "";
}

// What a writer meets while the run holds its lease: one that opens as it would (a blocking
// open) goes on at once, whatever signals the caller has the run hold off; one that opens
// without waiting (truncate(1)) is refused once, and may try again; one that writes a new file
// and renames it over the nodelist is never held, and the run reads the old text whole. A
// stopped run holds the lease until it goes on (a blocking writer waits for the kernel's
// lease-break-time meanwhile); then it lets go, and ends in outcome 3.
// The run that wrote its pid into the folder's file pid, once it is stopped: its pid ("" if
// it never wrote it); a bound far beyond any machine's for a run that never gets there.
static std::string stopped_run(const sandbox &s)
{
	std::string pid;
	for (int i = 0; i < 60000 && (pid = s.get("pid")) == "<none>"; i++)
		usleep(1000);
	if (pid == "<none>")
		return "";
	pid.pop_back();
	auto state = [&] {
		std::string st = slurp("/proc/" + pid + "/stat");
		size_t at = st.rfind(')');
		return at == std::string::npos || at + 2 >= st.size() ? '?' : st[at + 2];
	};
	for (int i = 0; i < 60000 && state() != 'T'; i++)
		usleep(1000);
	return state() == 'T' ? pid : "";
}

TEST(Nodelist, WhatAWriterMeetsWhileTheLeaseIsHeld)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	s.put("nl", "");
	int fd = open(s.path("nl").c_str(), O_RDONLY | O_CLOEXEC);
	bool leases = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
	close(fd);
	if (!leases)
		GTEST_SKIP() << "no leases here";
	std::string nl, list, other;
	cm_lines(20000, nl, list);
	other = nl;
	other[other.size() / 2] = 'X';
	s.put("other", other);
	const std::string changed = "zelkorn: nl: changed during the run: written to while it was read\n";
	// The caller holds SIGURG off, the lease's signal: the writer is let through all the same
	// (held, it would wait the kernel's 45 s, which the timeout cuts short).
	s.put("nl", nl);
	sigset_t urg;
	sigemptyset(&urg);
	sigaddset(&urg, SIGURG);
	res r = s.run({"nl"},
		      with(with(shim, "ZK_NODELIST=nl"),
			   "ZK_AT_READ=2 printf Oms | timeout 20 dd of=nl bs=1 seek=1000 conv=notrunc "
			   "status=none"),
		      -1, [urg] { sigprocmask(SIG_BLOCK, &urg, nullptr); });
	EXPECT_EQ(r.st, 3);
	EXPECT_EQ(r.err, changed);
	EXPECT_NE(s.get("nl"), nl) << "the writer was held";
	// truncate(1), which opens without waiting: refused once, then through.
	s.put("nl", nl);
	unlink(s.path("rc").c_str());
	r = s.run({"nl"}, with(with(shim, "ZK_NODELIST=nl"),
			       "ZK_AT_READ=2 truncate -s 1000 nl 2>/dev/null; echo $? >rc; i=0; "
			       "until truncate -s 1000 nl 2>/dev/null || [ $i -ge 2000 ]; do "
			       "i=$((i+1)); sleep 0.01; done"));
	EXPECT_EQ(r.st, 3);
	EXPECT_EQ(r.err.rfind("zelkorn: nl: changed during the run: ", 0), 0u) << r.err;
	EXPECT_EQ(s.get("rc"), "1\n");
	EXPECT_EQ(s.get("nl").size(), 1000u);
	// Once the nodelist is read, its lease is let go: truncate(1) just before the rename goes
	// through at once.
	s.put("nl", nl);
	unlink(s.path("rc").c_str());
	r = s.run({"nl"}, with(shim, "ZK_AT_RENAME=truncate -s 1000 nl 2>/dev/null; echo $? >rc"));
	EXPECT_EQ(s.get("rc"), "0\n");
	EXPECT_EQ(s.get("nl").size(), 1000u);
	// A new file renamed over the nodelist: no writer of the file being read, so never held or
	// refused; the file the run reads loses its name (its change time moves), which the run
	// takes as a change.
	s.put("nl", nl);
	s.put("list.cm", "old");
	r = s.run({"nl"}, with(with(shim, "ZK_NODELIST=nl"),
			       "ZK_AT_READ=2 cp other nl.new && timeout 20 mv nl.new nl"));
	EXPECT_EQ(r.st, 3);
	EXPECT_EQ(r.err, changed);
	EXPECT_EQ(s.get("list.cm"), "old");
	EXPECT_EQ(s.get("nl"), other);
	// A run stopped from the terminal (Ctrl-Z) in its read lets the lease go, and watches
	// instead: a writer goes on at once meanwhile, and is seen; a stop alone is no change; a
	// writer before the stop, which broke the lease, is not forgotten (at the still clock,
	// where the stamp would not tell).
	for (int how : {0, 1, 2}) {
		bool write = how != 1;
		s.put("nl", nl);
		s.put("list.cm", "old");
		unlink(s.path("pid").c_str());
		// The run in a process group of its own whose parent is of another in the same
		// session, as a shell's job is: in an orphaned group (a test run by a daemon) the
		// kernel lets no SIGTSTP stop it.
		pid_t k = fork();
		if (k == 0)
			_exit(s.run({"nl"},
				    with(with(with(shim, "ZK_NODELIST=nl"), "ZK_STILL=1"),
					 std::string("ZK_AT_READ=2 ") +
						 (how == 2 ? "printf Oms | dd of=nl bs=1 seek=1000 "
							     "conv=notrunc status=none && "
							   : "") +
						 "echo $PPID >pid.new && mv pid.new pid && kill -TSTP "
						 "$PPID"),
				    -1, [] { setpgid(0, 0); })
				      .st);
		std::string pid = stopped_run(s);
		ASSERT_NE(pid, "") << "no run stopped";
		if (how == 0) {
			EXPECT_EQ(std::system(("cd '" + s.w + "' && printf Oms | timeout 20 dd of=nl bs=1 "
					       "seek=1000 conv=notrunc status=none").c_str()), 0);
			EXPECT_NE(s.get("nl"), nl) << "the writer was held";
		}
		kill(atoi(pid.c_str()), SIGCONT);
		int ws;
		waitpid(k, &ws, 0);
		EXPECT_EQ(WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, write ? 3 : 0) << write;
		EXPECT_EQ(slurp(s.root + "/stderr"), write ? changed : "") << write;
		EXPECT_EQ(s.get("list.cm"), write ? "old" : list) << write;
	}
	// A run stopped in its read by SIGSTOP, which it cannot meet: it holds the lease.
	s.put("nl", nl);
	unlink(s.path("pid").c_str());
	pid_t k = fork();
	if (k == 0)
		_exit(s.run({"nl"}, with(with(shim, "ZK_NODELIST=nl"),
					 "ZK_AT_READ=2 echo $PPID >pid.new && mv pid.new pid && kill -STOP $PPID"))
			      .st);
	std::string pid = stopped_run(s);
	ASSERT_NE(pid, "") << "no run stopped";
	int w = open(s.path("nl").c_str(), O_WRONLY | O_NONBLOCK);
	EXPECT_LT(w, 0) << "the lease let go while the run was stopped";
	EXPECT_EQ(errno, EWOULDBLOCK);
	if (w >= 0)
		close(w);
	kill(atoi(pid.c_str()), SIGCONT);
	int ws;
	waitpid(k, &ws, 0);
	EXPECT_EQ(WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, 3);
	EXPECT_EQ(slurp(s.root + "/stderr"), changed);
}

// A writer that puts a control byte where the run has not read yet (a NUL by pwrite, a file
// grown by preallocation) changed the text: the run says so, as for any other byte, so that a
// script that runs again on a change runs again.
TEST(Nodelist, AControlByteAWriterPutAheadIsAChange)
{
	if (emulated)
		GTEST_SKIP() << "needs the preloaded shim";
	sandbox s;
	std::string nl, list;
	cm_lines(20000, nl, list); // several reads long
	std::string end = std::to_string(nl.size() - 100), grown = std::to_string(nl.size() + 4096);
	const std::string changed = "zelkorn: nl: changed during the run: written to while it was read\n";
	struct {
		std::string cmd;
		std::vector<std::string> guard; // none: the lease; else the watch, or the stamp alone
	} cases[] = {
		{"printf '\\0' | dd of=nl bs=1 seek=" + end + " conv=notrunc status=none", {}},
		{"dd if=/dev/null of=nl bs=1 seek=" + grown + " status=none", {}},
		{"printf '\\0' | dd of=nl bs=1 seek=" + end + " conv=notrunc status=none",
		 {"ZK_NOLEASE=1"}},
		{"dd if=/dev/null of=nl bs=1 seek=" + grown + " status=none", {"ZK_NOLEASE=1"}},
		{"printf '\\0' | dd of=nl bs=1 seek=" + end + " conv=notrunc status=none",
		 {"ZK_NOLEASE=1", "ZK_NOWATCH=1"}},
	};
	for (auto &c : cases) {
		s.put("nl", nl);
		s.put("list.cm", "old");
		auto env = with(with(shim, "ZK_NODELIST=nl"), "ZK_AT_READ=2 " + c.cmd);
		env.insert(env.end(), c.guard.begin(), c.guard.end());
		res r = s.run({"nl"}, env);
		std::string what = c.cmd + (c.guard.empty() ? "" : " " + c.guard.back());
		EXPECT_EQ(r.st, 3) << what;
		EXPECT_EQ(r.err, changed) << what;
		// The counts of what was read before the byte, as for any change.
		std::string o = untimed(r.out);
		EXPECT_TRUE(o.size() > outcome(3).size() &&
			    o.substr(o.size() - outcome(3).size()) == outcome(3))
			<< what;
		EXPECT_EQ(s.get("list.cm"), "old") << what;
		EXPECT_NE(s.get("nl"), nl) << what; // the writer did write
	}
	// The same byte there from the start is no change: the text is no text.
	std::string bad = nl;
	bad[nl.size() - 100] = 0;
	s.put("nl", bad);
	res r = s.run({"nl"}, shim);
	EXPECT_EQ(r.st, 2);
	EXPECT_EQ(r.err, "zelkorn: nl: control byte 0x00 at offset " + end + ": not a text\n");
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
	// 0: a writer; 1: a shared mapping; 2: a writer, and the file as standard input.
	for (int how = 0; how < 3; how++) {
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
		std::string in = s.path("nl");
		res r = how == 2 ? s.run({"-"}, {}, -1, [&in] { dup2(open(in.c_str(), O_RDONLY), 0); })
				 : s.run({"nl"});
		EXPECT_EQ(r.st, 3) << how;
		EXPECT_EQ(untimed(r.out), banner + outcome(3)) << how;
		EXPECT_EQ(r.err, how == 2 ? "zelkorn: standard input: cannot read: " + busy.substr(26) : busy)
			<< how;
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
	// The lease is let go as soon as a writer opens the file during the run: the writer is not
	// held back (it would wait for the kernel's lease-break time, and here be stopped first by
	// its timeout) and is seen.
	if (!emulated) {
		res r = s.run({"nl"}, with(with(shim, "ZK_NODELIST=nl"),
					   "ZK_AT_READ=2 echo x | timeout 10 dd of=nl oflag=append "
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
		{"a newer name with no digit in its last place is of another kind",
		 {{"NODELIST.001", t0, 'f'}, {"NODELIST.00:", t0 + 9, 'f'}}, "NODELIST.001"},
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

TEST(Nodelist, WithOtherNamesInASharedFolder)
{
	if (!posix)
		GTEST_SKIP() << "POSIX hard links and sticky folders";
	const std::string refused =
		"cannot open: it has other names (hard links) in a shared folder, so another user may "
		"have made it there of a file that is not theirs, and it is not read (remove it, or run "
		"in a folder of your own)";
	const std::string text = node("", 1, ",CM,another's");
	// A file kept in a folder of its own, and another name of it in w (where the tests' user
	// stands for the other user, who may make such a name where hard links are not protected).
	struct {
		std::string why, arg, name;
		mode_t mode;
		int st;
		std::string err;
	} cases[] = {
		{"named", "nl", "nl", 01777, 3, "nl: " + refused},
		{"chosen by its base name", "NODELIST", "NODELIST.365", 01777, 3,
		 "NODELIST.365: " + refused},
		{"chosen by the folder", ".", "NODELIST", 01777, 3, "./NODELIST: " + refused},
		{"the newest of the folder", ".", "NODELIST.365", 01777, 3, "./NODELIST.365: " + refused},
		{"its only name there", "nl", "", 01777, 0, ""},
		{"a folder that is not sticky", "nl", "nl", 0777, 0, ""},
		{"a sticky folder that only its owner writes", "nl", "nl", 01755, 0, ""},
	};
	for (auto &c : cases) {
		sandbox s;
		std::string keep = s.root + "/keep";
		mkdir(keep.c_str(), 0755);
		FILE *f = fopen((keep + "/nl").c_str(), "wb");
		fputs(text.c_str(), f);
		fclose(f);
		if (c.name.empty())
			s.put("nl", text);
		else
			ASSERT_EQ(link((keep + "/nl").c_str(), s.path(c.name).c_str()), 0) << c.why;
		ASSERT_EQ(chmod(s.w.c_str(), c.mode), 0);
		res r = s.run({c.arg});
		chmod(s.w.c_str(), 0755);
		EXPECT_EQ(r.st, c.st) << c.why;
		EXPECT_EQ(r.err, c.err.empty() ? "" : "zelkorn: " + c.err + "\n") << c.why;
		EXPECT_EQ(s.get("list.cm"), c.st ? "<none>" : "1 " + text) << c.why;
	}
}

TEST(Nodelist, AFileOfTheKernelsOwnIsReadAsAStream)
{
	if (!posix || emulated)
		GTEST_SKIP() << "Linux's /proc and /sys";
	// Their sizes are not their lengths (0, or a page): no word of a change.
	int tried = 0;
	for (std::string p : {"/proc/version", "/proc/sys/kernel/ostype", "/proc/self/status",
			      "/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
		if (access(p.c_str(), R_OK) != 0)
			continue;
		tried++;
		sandbox s;
		res r = s.run({p});
		EXPECT_EQ(r.st, 4) << p;
		EXPECT_EQ(r.err, "zelkorn: " + p + ": no node line: not a nodelist; list.cm left as it was\n");
	}
	if (!tried)
		GTEST_SKIP() << "no /proc or /sys here";
}

TEST(Nodelist, AnArchiveToldByItsFirstBytesHoweverTheyCome)
{
	if (!posix)
		GTEST_SKIP() << "POSIX pipes";
	const std::string zip = "PK\x03\x04\x14\x00 rest"s, arj = "\x60\xea\x26\x00 rest"s, arc = "\x1a\x08NODELIST.052\x00 rest"s;
	const std::string nonode = "no node line: not a nodelist; list.cm left as it was";
	// The bytes, where the pipe's first read ends, the outcome, and what the lines say.
	struct {
		std::string bytes;
		size_t first;
		int st;
		std::string err, what;
	} cases[] = {
		{zip, 2, 2, "control byte 0x03 at offset 2: not a text", "a zip archive"},
		{zip, 1, 2, "control byte 0x03 at offset 2: not a text", "a zip archive"},
		{arj, 1, 2, "control byte 0x00 at offset 3: not a text", "an ARJ archive"},
		{arc, 1, 4, nonode, "an ARC archive"},
		{arc, 5, 4, nonode, "an ARC archive"},
		{arc, 14, 4, nonode, "an ARC archive"}, // short of the name's NUL, by one
		// An empty DOS text, and others that end at once: no archive.
		{"\x1a\r\n"s, 1, 4, nonode, ""},
		{"\x1a\n"s, 1, 4, nonode, ""},
		{"\x1a\t\r\n"s, 1, 4, nonode, ""},
		{"\x1a\x09\x09\x00"s, 1, 4, nonode, ""},
		{"\x1a\x00NODELIST.052\x00 rest"s, 1, 4, nonode, ""}, // method 0 ends an archive
		{"\x1a\nthe text has ended\r\n"s, 1, 4, nonode, ""},      // no name
		{"\x1a\x08NODELIST.0521\x00 rest"s, 1, 4, nonode, ""},   // a name of 13: none has
		{"\x1a\x08\x00 rest"s, 1, 4, nonode, ""},            // an empty name
		{"\x1a\x08NODE LIST\x00 rest"s, 1, 4, nonode, ""},   // a space in it
		{"\x1a\x08NODELIST"s, 1, 4, nonode, ""},              // a name cut by the end
	};
	for (auto &c : cases) {
		// A build that reads zip itself tells it as well, by reading it: it is no archive.
		bool read = unpacks() && c.bytes == zip;
		sandbox s;
		s.put("NODELIST.001", c.bytes);
		res f = s.run({"NODELIST.001"});
		EXPECT_EQ(f.st, read ? 3 : c.st) << c.what;
		std::string line = "zelkorn: NODELIST.001: " + c.err + "\n";
		if (read)
			line = "zelkorn: NODELIST.001: a zip archive, damaged or cut short: ";
		else if (!c.what.empty())
			line += "zelkorn: NODELIST.001: " + c.what + ": unpack it, or read it through a pipe";
		EXPECT_EQ(f.err.substr(0, line.size()), line) << c.what;
		if (c.what.empty()) {
			EXPECT_EQ(f.err, line) << "no archive: " << c.bytes.size() << " bytes";
		}
		// Through a pipe whose first read is short.
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		pid_t w = fork();
		if (w == 0) {
			close(p[0]);
			(void)!write(p[1], c.bytes.data(), c.first);
			usleep(200000);
			(void)!write(p[1], c.bytes.data() + c.first, c.bytes.size() - c.first);
			_exit(0);
		}
		close(p[1]);
		res r = s.run({"-"}, {}, -1, [&] { dup2(p[0], 0); });
		close(p[0]);
		waitpid(w, nullptr, 0);
		EXPECT_EQ(r.st, read ? 3 : c.st) << c.what << ", first read " << c.first;
		std::string want = "zelkorn: standard input: " + c.err + "\n";
		if (read)
			want = "zelkorn: standard input: a zip archive, damaged or cut short: ";
		else if (!c.what.empty())
			want += "zelkorn: standard input: " + c.what + ": unpack it first\n";
		EXPECT_EQ(r.err.substr(0, read ? want.size() : std::string::npos), want)
			<< c.what << ", first read " << c.first;
	}
}

// A socket of the given type, connected or not, listening or not; -1 where none can be had.
static int socket_of(int type, bool conn, bool listening, const std::string &body)
{
	int sp[2];
	if (conn) {
		if (socketpair(AF_UNIX, type, 0, sp) != 0)
			return -1;
		(void)!write(sp[1], body.data(), body.size());
		close(sp[1]);
		return sp[0];
	}
	int fd = socket(AF_UNIX, type, 0);
	if (fd >= 0 && listening) {
		struct sockaddr_un a = {};
		a.sun_family = AF_UNIX; // an abstract name, which leaves no file
		snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "zke2e.%d", (int)getpid());
		if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 1) != 0) {
			close(fd);
			return -1;
		}
	}
	return fd;
}

TEST(Nodelist, StandardInputByEitherNameUnderOneRule)
{
	if (!posix)
		GTEST_SKIP() << "POSIX devices and sockets";
	// A connected stream socket is read as a pipe is, as Node's spawn hands one to a child;
	// every other device or socket is refused as what it is, by either name, and left as it is.
	const std::string text = node("", 1, ",CM");
	struct {
		std::string what;
		std::function<int()> in;
		std::string why; // "": read
	} cases[] = {
		{"/dev/null", [] { return open("/dev/null", O_RDONLY); }, "it is a device, not a file"},
		{"/dev/zero", [] { return open("/dev/zero", O_RDONLY); }, "it is a device, not a file"},
		{"a connected stream socket", [&] { return socket_of(SOCK_STREAM, true, false, text); }, ""},
		{"a listening socket", [&] { return socket_of(SOCK_STREAM, false, true, text); },
		 "it is a listening socket, not a connected stream"},
		{"a socket of datagrams", [&] { return socket_of(SOCK_DGRAM, true, false, text); },
		 "it is a socket of datagrams, not a stream"},
		{"a stream socket not connected", [&] { return socket_of(SOCK_STREAM, false, false, text); },
		 "it is a socket that is not connected"},
	};
	for (auto &c : cases) {
		for (std::string arg : {"-", "/dev/stdin"}) {
			if (emulated && arg != "-")
				continue; // qemu-user's prefix stands for the / that /dev/stdin's link names
			sandbox s;
			s.put("list.cm", "old\r\n");
			int fd = c.in();
			ASSERT_GE(fd, 0) << c.what;
			res r = s.run({arg}, {}, -1, [fd] { dup2(fd, 0); });
			close(fd);
			if (c.why.empty()) {
				EXPECT_EQ(r.st, 0) << c.what << " as " << arg;
				EXPECT_EQ(r.err, "") << c.what << " as " << arg;
				EXPECT_EQ(s.get("list.cm"), "1 " + text) << c.what << " as " << arg;
				continue;
			}
			EXPECT_EQ(r.st, 3) << c.what << " as " << arg;
			EXPECT_EQ(untimed(r.out), banner + outcome(3)) << c.what << " as " << arg;
			EXPECT_EQ(r.err, "zelkorn: " + (arg == "-" ? "standard input: cannot read: "s
								   : "/dev/stdin: cannot open: "s) +
						 c.why + "\n")
				<< c.what << " as " << arg;
			EXPECT_EQ(s.get("list.cm"), "old\r\n") << c.what << " as " << arg;
		}
	}
	// A socket named by its path cannot be opened: it is said so.
	sandbox s;
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	struct sockaddr_un a = {};
	a.sun_family = AF_UNIX;
	std::string sp = s.path("sock");
	ASSERT_LT(sp.size(), sizeof a.sun_path);
	strcpy(a.sun_path, sp.c_str());
	ASSERT_EQ(bind(fd, (struct sockaddr *)&a, sizeof a), 0);
	res r = s.run({"sock"});
	close(fd);
	EXPECT_EQ(r.st, 3);
	EXPECT_EQ(r.err, "zelkorn: sock: cannot open: it is a socket (a stream socket is read as "
			 "standard input: zelkorn -)\n");
}

// A stream is read to its end however the caller left it: non-blocking, with a writer slower
// than the run, or a FIFO whose writer has not opened it yet. By either name.
TEST(Nodelist, AStreamLeftNonBlockingIsReadToItsEnd)
{
	if (!posix || emulated)
		GTEST_SKIP() << "POSIX pipes and FIFOs, /dev/stdin";
	std::string nl, list;
	cm_lines(50, nl, list);
	for (std::string arg : {"-", "/dev/stdin"}) {
		for (bool fifo : {false, true}) {
			sandbox s;
			s.put("list.cm", "old\r\n");
			std::string f = s.path("fifo");
			int rd = -1, p[2] = {-1, -1};
			if (fifo) {
				ASSERT_EQ(mkfifo(f.c_str(), 0644), 0);
				rd = open(f.c_str(), O_RDONLY | O_NONBLOCK); // no writer yet
			} else {
				ASSERT_EQ(pipe(p), 0);
				rd = p[0];
				fcntl(rd, F_SETFL, O_NONBLOCK);
			}
			ASSERT_GE(rd, 0);
			pid_t w = fork();
			if (w == 0) { // the writer: late, and slow, a line at a time
				close(rd);
				usleep(200000);
				int fd = p[1]; // a FIFO's: while there is a reader, for 10 s at most
				for (int k = 0; fifo && fd < 0 && k < 1000; k++) {
					fd = open(f.c_str(), O_WRONLY | O_NONBLOCK);
					usleep(fd < 0 ? 10000 : 0);
				}
				fcntl(fd, F_SETFL, 0);
				for (size_t at = 0; at < nl.size();) {
					size_t e = nl.find('\n', at) + 1;
					(void)!write(fd, nl.data() + at, e - at);
					at = e;
					usleep(2000);
				}
				_exit(0);
			}
			if (p[1] >= 0)
				close(p[1]);
			res r = s.run({arg}, {}, -1, [rd] { dup2(rd, 0); });
			close(rd);
			waitpid(w, nullptr, 0);
			std::string what = arg + (fifo ? ", a FIFO" : ", a pipe");
			EXPECT_EQ(r.st, 0) << what;
			EXPECT_EQ(r.err, "") << what;
			EXPECT_EQ(s.get("list.cm"), list) << what;
		}
	}
}

// A text whose first line ends in its CRC is whole where the CRC matches. A stream (a pipe, a
// FIFO, a socket) cannot tell of a writer that failed: one whose CRC does not match is cut short
// or altered, and leaves list.cm as it was. A file is read as it is, and the run says so.
TEST(Nodelist, TheNodelistsOwnCRC)
{
	if (!posix)
		GTEST_SKIP() << "POSIX pipes";
	std::string body, list;
	cm_lines(40, body, list);
	const std::string head = ";A FidoNet Nodelist for Friday, December 27, 1996 -- Day number 362 : ";
	auto with = [&](unsigned c) {
		char d[8];
		snprintf(d, sizeof d, "%05u", c);
		return head + d + "\r\n";
	};
	const unsigned good = crc16(body);
	std::string whole = with(good) + body, half = whole.substr(0, whole.size() / 2);
	half = half.substr(0, half.rfind('\n') + 1); // at a line's end: a text that passes
	std::string halftext, halflist;
	cm_lines((int)std::count(half.begin(), half.end(), '\n') - 1, halftext, halflist);
	char fig[16];
	snprintf(fig, sizeof fig, "%05u", crc16(half.substr(half.find('\n') + 1)));
	char gd[8];
	snprintf(gd, sizeof gd, "%05u", good);
	std::string lf = whole; // the same text with LF line ends: the same CRC
	for (size_t at; (at = lf.find('\r')) != std::string::npos;)
		lf.erase(at, 1);
	const std::string cut = "zelkorn: standard input: its CRC is "s + gd + " by its first line but " +
				fig + " by its text: it is cut short or altered; list.cm left as it was\n";
	const std::string edited = "zelkorn: nl: its CRC is "s + gd + " by its first line but " + fig +
				   " by its text: it was changed since it was made, and is read as it is\n";
	struct {
		std::string what, text;
		int st;
		std::string err, list;
	} cases[] = {
		{"whole", whole, 0, "", list},
		{"whole, LF line ends", lf, 0, "", list},
		{"whole, then 0x1A and more", whole + "\x1a" + node("", 99, ",CM"), 0, "", list},
		{"cut in half", half, 3, cut, ""},
		{"one byte changed", whole.substr(0, 300) + "X" + whole.substr(301), 3, "", ""},
		{"cut, without a CRC line", body.substr(0, body.size() / 2), 0, "", ""},
		{"a CRC of four digits is none", head.substr(0, head.size() - 1) + " 1234\r\n" + half, 0, "", ""},
		{"no space after the colon: none", ";A list :x"s + gd + "\r\n" + half, 0, "", ""},
	};
	for (auto &c : cases) {
		// Through a pipe: refused where the CRC does not match.
		sandbox s;
		s.put("list.cm", "old\r\n");
		feed p = feed::pipe_of(c.text);
		res r = s.run({"-"}, {}, -1, p.pre());
		EXPECT_EQ(r.st, c.st) << c.what;
		if (c.st == 3) {
			EXPECT_EQ(s.get("list.cm"), "old\r\n") << c.what;
			EXPECT_NE(r.err.find("its CRC is "s + gd + " by its first line but "), std::string::npos)
				<< c.what << ": " << r.err;
			if (!c.err.empty()) {
				EXPECT_EQ(r.err, c.err) << c.what;
			}
		} else {
			EXPECT_EQ(r.err, c.err) << c.what;
			if (!c.list.empty()) {
				EXPECT_EQ(s.get("list.cm"), c.list) << c.what;
			}
		}
		// A file by its name: read as it is, and a line says its CRC does not match.
		s.put("nl", c.text);
		s.put("list.cm", "old\r\n");
		res f = s.run({"nl"});
		EXPECT_EQ(f.st, 0) << c.what << ", a file";
		if (c.st == 3 && !c.err.empty()) {
			EXPECT_EQ(f.err, edited) << c.what << ", a file";
		} else if (c.st == 0) {
			EXPECT_EQ(f.err, "") << c.what << ", a file";
		}
	}
	// The cut list, from a file, is the one its lines give.
	sandbox s;
	s.put("nl", half);
	res f = s.run({"nl"});
	EXPECT_EQ(f.st, 0);
	EXPECT_EQ(s.get("list.cm"), halflist);
}
