// What the end-to-end tests share: the program to run, a sandbox to run it in, and the texts
// it is expected to write.
#ifndef ZK_E2E_H
#define ZK_E2E_H

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>
using namespace std::string_literals;

// The program to run, after any prefix such as an emulator. Run through an emulator: no
// preloaded shim, no limits or closed descriptors set for the program (they would act on the
// emulator). Under wine, only what any platform must do is tested.
inline std::vector<std::string> prog;
inline bool emulated, posix = true;


inline std::string conv(const std::string &s, const char *to, const char *from)
{
	iconv_t cd = iconv_open(to, from);
	std::string o(s.size() * 4 + 16, '\0');
	char *ip = (char *)s.data(), *op = &o[0];
	size_t il = s.size(), ol = o.size();
	if (cd == (iconv_t)-1 || iconv(cd, &ip, &il, &op, &ol) == (size_t)-1)
		ADD_FAILURE() << "iconv " << from << " to " << to;
	iconv_close(cd);
	o.resize(o.size() - ol);
	return o;
}

// Code page 866 from the readable text of the test.
inline std::string cp(const std::string &utf8) { return conv(utf8, "CP866", "UTF-8"); }

inline std::string undos(std::string s)
{
	for (size_t at; (at = s.find("\r\n")) != std::string::npos;)
		s.erase(at, 1);
	return s;
}

inline std::string dos(const std::string &s)
{
	std::string o;
	for (char c : s)
		o += c == '\n' ? "\r\n" : std::string(1, c);
	return o;
}

inline const std::string banner = dos(cp("┌────────────────────┐ \n"
				  "│  Крумзила СМ нод.  │ \n"
				  "│kalornix@example.org│ \n"
				  "│   2:9999/1.1       │ \n"
				  "│  V0.1 (26.05.98)   │ \n"
				  "│     KALORNIX       │ \n"
				  "└────────────────────┘ \n"));

inline std::string outcome(int a)
{
	static const char *const t[] = {
		"",
		"\nСмотри сюды: zelkorn.exe nodelist\n",
		"\nМоя твоя не понимать!\nДелай так: zelkorn.exe nodelist\n",
		"\nКажеться у меня траблы!\nERROR 3\n",
		"\nИ что ты ожидал?\nДелай так: zelkorn.exe nodelist\n",
		"\nOK.\nСмотри файл --> list.cm\n",
		"\nНе могу записать list.cm!\n",
	};
	return dos(cp(t[a]));
}

inline std::string stats(long long nod, long long cm, long long down)
{
	// Latin C and M in the middle, as the program has always printed it.
	return "\x82\xe1\xa5\xa3\xae - " + std::to_string(nod) + ", CM\xad\xeb\xe5 - " +
	       std::to_string(cm) + ", \x84\xa0\xe3\xad\xae\xa2 - " + std::to_string(down) +
	       ".\r\n";
}

inline std::string frames(int n)
{
	std::string s;
	while (n--)
		s += "\\\b|\b/\b-\b";
	return s;
}

inline const std::string tick = "\x8d\xa0\xe2\xa8\xaa\xa0\xab\xae: ";
// How long the last run took, from before it started to after it ended, in seconds: no
// elapsed time it shows may be longer (-1: no run timed yet).
inline double wall = -1;

inline double now()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
// The seconds of waits the shim left out of the run in folder root but added to the
// program's clock (0 where it was not preloaded).
inline double naps(const std::string &root)
{
	FILE *f = fopen((root + "/naps").c_str(), "r");
	long long ns = 0;
	if (f) {
		if (fscanf(f, "%lld", &ns) != 1)
			ns = 0;
		fclose(f);
	}
	return (double)ns / 1e9;
}
inline const std::string tock = "ce\xaa\r\n";

// The output less its last line, which must be the elapsed time: digits, a point, two digits,
// and no more seconds than the run took (rounded to the hundredth).
inline std::string untimed(const std::string &out, const std::string &pre = tick,
		    const std::string &suf = tock)
{
	size_t at = out.rfind(pre);
	if (at == std::string::npos) {
		ADD_FAILURE() << "no elapsed-time line";
		return out;
	}
	std::string t = out.substr(at + pre.size());
	size_t k = 0;
	while (k < t.size() && isdigit((unsigned char)t[k]))
		k++;
	bool ok = k > 0 && t.size() == k + 3 + suf.size() && t[k] == '.' &&
		  isdigit((unsigned char)t[k + 1]) && isdigit((unsigned char)t[k + 2]) &&
		  t.substr(k + 3) == suf;
	EXPECT_TRUE(ok) << "elapsed-time line: " << t;
	if (ok && wall >= 0) {
		// Rounded to the hundredth, of two readings of a clock in whole milliseconds.
		EXPECT_LE(std::stod(t.substr(0, k + 3)), wall + 0.005 + 0.002)
			<< "elapsed time shown, in a run of " << wall << " s";
	}
	return out.substr(0, at);
}

struct res {
	int st = -1;
	std::string out, err;
};

inline std::string slurp(const std::string &path)
{
	std::string s;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return "<none>";
	char b[65536];
	for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;)
		s.append(b, n);
	fclose(f);
	return s;
}

struct sandbox {
	std::string root, w;
	std::string cwd; // where the program runs, if not in w
	// Another user may not reach the program where the tests' own user keeps it (a checkout
	// in root's home, of mode 0700): a run as that user runs copies of it and of the shim.
	std::string exe, lib;
	sandbox()
	{
		char t[] = "/tmp/zke2eXXXXXX";
		root = mkdtemp(t);
		w = root + "/w";
		mkdir(w.c_str(), 0755);
	}
	~sandbox()
	{
		(void)!std::system(("chmod -R u+w '" + root + "'; rm -rf '" + root + "'").c_str());
	}
	std::string path(const std::string &name) const { return w + "/" + name; }
	// Copies of the program and the shim that any user can run, for runs as another user;
	// false where they cannot be made.
	bool reachable()
	{
		std::string b = root + "/bin";
		if (chmod(root.c_str(), 0755) != 0 || (mkdir(b.c_str(), 0755) != 0 && errno != EEXIST))
			return false;
		auto cp = [](const std::string &from, const std::string &to, mode_t m) {
			std::string t = slurp(from);
			FILE *f = fopen(to.c_str(), "wb");
			bool ok = f && fwrite(t.data(), 1, t.size(), f) == t.size();
			ok = f && fclose(f) == 0 && ok;
			return ok && chmod(to.c_str(), m) == 0;
		};
		if (!cp(prog.back(), b + "/zelkorn", 0755) || !cp(ZK_SHIM, b + "/shim.so", 0644))
			return false;
		exe = b + "/zelkorn";
		lib = b + "/shim.so";
		return true;
	}
	void put(const std::string &name, const std::string &body) const
	{
		FILE *f = fopen(path(name).c_str(), "wb");
		ASSERT_TRUE(f) << name;
		fwrite(body.data(), 1, body.size(), f);
		fclose(f);
	}
	std::string get(const std::string &name) const { return slurp(path(name)); }
	// The names in the folder, sorted: no run may leave a file of its own behind.
	std::string names() const { return names_at(w); }
	static std::string names_at(const std::string &folder)
	{
		std::vector<std::string> v;
		if (DIR *d = opendir(folder.c_str())) {
			for (struct dirent *e; (e = readdir(d));)
				if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
					v.push_back(e->d_name);
			closedir(d);
		}
		std::sort(v.begin(), v.end());
		std::string s;
		for (auto &n : v)
			s += (s.empty() ? "" : " ") + n;
		return s;
	}
	bool exists(const std::string &name) const
	{
		struct stat sb;
		return lstat(path(name).c_str(), &sb) == 0;
	}

	// Runs the program in w with its standard output on fd out (or a file when -1); pre runs
	// in the child just before the program starts.
	res run(const std::vector<std::string> &args, std::vector<std::string> env = {},
		int out = -1, std::function<void()> pre = {}) const
	{
		// The program writes its banner whatever happens: a run that leaves no byte on
		// either stream never reached it. Wine loses such a run now and then, while it sets
		// itself up; it is made again, and said so.
		for (int k = 0;; k++) {
			res r = run1(args, env, out, pre);
			if (!emulated || out >= 0 || !r.out.empty() || !r.err.empty() || k == 2)
				return r;
			fprintf(stderr, "e2e: the emulator lost a run (status %d); it is run again\n", r.st);
		}
	}

	res run1(const std::vector<std::string> &args, const std::vector<std::string> &env,
		 int out, const std::function<void()> &pre) const
	{
		std::string of = root + "/stdout", ef = root + "/stderr";
		std::vector<std::string> v = prog;
		if (!exe.empty())
			v.back() = exe;
		v.insert(v.end(), args.begin(), args.end());
		std::string nf = root + "/naps";
		unlink(nf.c_str());
		double t0 = now();
		pid_t pid = fork();
		if (pid == 0) {
			if (chdir((cwd.empty() ? w : cwd).c_str()) != 0)
				_exit(120);
			int fd = out >= 0 ? out : open(of.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(fd, 1);
			int er = open(ef.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(er, 2);
			int nul = open("/dev/null", O_RDONLY);
			dup2(nul, 0);
			putenv(strdup(("ZK_NAPS=" + nf).c_str()));
			for (auto &e : env)
				putenv(strdup(!lib.empty() && e == "LD_PRELOAD=" ZK_SHIM
						      ? ("LD_PRELOAD=" + lib).c_str()
						      : e.c_str()));
			if (pre)
				pre();
			std::vector<char *> a;
			for (auto &s : v)
				a.push_back((char *)s.c_str());
			a.push_back(nullptr);
			execvp(a[0], a.data());
			_exit(127);
		}
		res r;
		int ws;
		while (waitpid(pid, &ws, 0) < 0 && errno == EINTR)
			;
		wall = now() - t0 + naps(root);
		r.st = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
		if (out < 0)
			r.out = slurp(of);
		r.err = slurp(ef);
		if (!posix) // standard error is text in Windows' own convention
			r.err = undos(r.err);
		if (emulated) { // the emulator's own warnings (of a processor model, say) go
			std::string e;
			for (size_t at = 0; at < r.err.size();) {
				size_t nl = r.err.find('\n', at);
				nl = nl == std::string::npos ? r.err.size() : nl + 1;
				std::string l = r.err.substr(at, nl - at);
				if (l.rfind("qemu-", 0) != 0 || l.find(": warning: ") == std::string::npos)
					e += l;
				at = nl;
			}
			r.err = e;
		}
		return r;
	}
};

// A nodelist line of the usual shape with the given flags.
inline std::string node(const std::string &kw, int num, const std::string &flags)
{
	return kw + "," + std::to_string(num) + ",Some_BBS,Somewhere,John_Doe,-Unpublished-,300" +
	       flags + "\r\n";
}

// A device as a link's target from the sandbox's folder. Under qemu-user, whose -L prefix
// takes the place of / for a program that opens / itself (as the program does to follow a
// link a step at a time), the target is given relative to the folder, which comes to the same.
inline std::string dev(const std::string &name)
{
	return emulated ? "../../../dev/" + name : "/dev/" + name;
}

// Whether a pseudo-terminal can be had here (a build root may have no /dev/pts).
inline bool pty()
{
	int m, t;
	if (openpty(&m, &t, nullptr, nullptr, nullptr) != 0)
		return false;
	close(m);
	close(t);
	return true;
}

// A nodelist of n CM lines, and the list it gives.
inline void cm_lines(int n, std::string &nl, std::string &list)
{
	nl.clear();
	list.clear();
	for (int i = 1; i <= n; i++) {
		nl += node("", i, ",CM");
		list += std::to_string(i) + " " + node("", i, ",CM");
	}
}

inline const std::vector<std::string> shim = {"LD_PRELOAD=" ZK_SHIM,
				       "ASAN_OPTIONS=verify_asan_link_order=0"};

inline std::vector<std::string> with(std::vector<std::string> v, const std::string &e)
{
	v.push_back(e);
	return v;
}




// Whether the program reads archives itself (a build with libarchive): the gzip of a CM line.
inline bool unpacks()
{
	static int got = -1;
	if (got < 0) {
		sandbox s;
		s.put("nl.gz", "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xd3\x31\xd4\x71\xd4\x71\xd2"
			       "\x71\xd6\xd1\x0d\xd5\xd5\x31\x36\x30\xd0\x71\xf6\xe5\xe5\x02\x00\xb8"
			       "\xab\xa2\x70\x15\x00\x00\x00"s);
		got = s.run({"nl.gz"}).st == 0;
	}
	return got == 1;
}

// A sandbox as root, for the links that users other than root make: a folder private/ that
// only root may enter, holding a file only root may read; folders of other users' and shared
// ones are made by each test.
struct shared_box : sandbox {
	std::string secret = "root's own\n";
	shared_box()
	{
		chmod(root.c_str(), 0755);
		mkdir((root + "/private").c_str(), 0700);
		FILE *f = fopen((root + "/private/secret").c_str(), "wb");
		fputs(secret.c_str(), f);
		fclose(f);
		chmod((root + "/private/secret").c_str(), 0600);
	}
	// A link at path (under root) to target, owned by uid.
	void link(const std::string &path, const std::string &target, uid_t uid) const
	{
		std::string p = root + "/" + path;
		ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0) << p;
		ASSERT_EQ(lchown(p.c_str(), uid, uid), 0) << p;
	}
	std::string names_in(const std::string &dir) const { return names_at(root + "/" + dir); }
};

inline const uid_t nobody = 65534;
// A run in a folder where it may make no file, and where no list.cm is to be written in place.
inline const std::string nodir_refused =
	"zelkorn: list.cm: cannot write: this user may not make files in its folder, and there is "
	"no list.cm there to write in place (run in a folder of your own, or have a list.cm made "
	"there that this user may write)\n";
inline const std::string link_refused =
	"zelkorn: list.cm: cannot write: it is a link that another user made in a shared folder, "
	"which is not followed (remove the link, or run in a folder of your own)\n";



// Runs the program with a pseudo-terminal as its standard output and returns all it wrote.
inline res run_tty(const sandbox &s, const std::vector<std::string> &args, const std::string &locale,
	    bool preload = true, const std::vector<std::string> &more = {})
{
	int m, t;
	struct termios tio;
	EXPECT_EQ(openpty(&m, &t, nullptr, nullptr, nullptr), 0);
	tcgetattr(t, &tio);
	cfmakeraw(&tio); // no LF to CR LF of the terminal's own
	tcsetattr(t, TCSANOW, &tio);
	fcntl(m, F_SETFD, FD_CLOEXEC);
	double t0 = now();
	pid_t pid = fork();
	if (pid == 0) {
		setsid();
		std::vector<std::string> env = {"LC_ALL=" + locale};
		env.insert(env.end(), more.begin(), more.end());
		if (preload)
			env.insert(env.end(), shim.begin(), shim.end());
		_exit(s.run(args, env, t).st);
	}
	close(t);
	res r;
	char b[4096];
	for (;;) {
		ssize_t n = read(m, b, sizeof b);
		if (n > 0)
			r.out.append(b, (size_t)n);
		else if (n < 0 && errno == EINTR)
			continue;
		else
			break; // EIO once the program has closed the terminal
	}
	int ws;
	waitpid(pid, &ws, 0);
	wall = now() - t0 + naps(s.root);
	r.st = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
	close(m);
	return r;
}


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

// The nodelist's CRC, bit by bit as FidoNet's tools make it: XMODEM's.
inline unsigned crc16(const std::string &t)
{
	unsigned c = 0;
	for (unsigned char b : t) {
		c ^= (unsigned)b << 8;
		for (int k = 0; k < 8; k++)
			c = c & 0x8000 ? ((c << 1) ^ 0x1021) & 0xffff : (c << 1) & 0xffff;
	}
	return c;
}

#endif
