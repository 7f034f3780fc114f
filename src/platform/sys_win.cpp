// The platform on Windows: files by their wide names, the safe replacement of list.cm,
// Ctrl-C and the console closed, the clock and the wait.
#include "sys.h"

#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

const bool sys_slash = true;
const char sys_listname[] = "list.cm";
const char sys_usage_end[] =
	"  -1073741510  ended by Ctrl-C, Ctrl-Break or the console closed\n"
	"     (STATUS_CONTROL_C_EXIT, 0xC000013A)\n"
	"\n"
	"A console shows the texts in Russian; a file or a pipe gets them in code page 866.\n"
	"Standard error says what went wrong. zelkorn /? shows this text.\n";
int sys_err;

// The new list until it replaces the old one: its name, and the name it is to take; or,
// where list.cm is written in place, list.cm open (ifd) and the staged copy (tfd).
static std::wstring tmpf, dstf;
static int tfd = -1, ifd = -1;
// Where the new list is: none, written (ARMED), taking list.cm's place, or in place.
enum : LONG { NONE, ARMED, MOVING, DONE };
static volatile LONG armed;

// Ctrl-C, Ctrl-Break or the console closed: the unfinished list goes, and the run ends as an
// interrupted one does. The list is open for deletion, so it can be deleted while written.
// Once the new list is in place, the run has succeeded and ends as such at once, whatever is
// left of its console text (a console held by a selection may not take it for a long while).
static BOOL WINAPI onctl(DWORD)
{
	LONG st;
	while ((st = InterlockedCompareExchange(&armed, NONE, ARMED)) == MOVING)
		Sleep(1);
	if (st == DONE)
		TerminateProcess(GetCurrentProcess(), 0);
	if (st == ARMED)
		DeleteFileW(tmpf.c_str());
	ExitProcess(STATUS_CONTROL_C_EXIT);
	return TRUE;
}

void sys_init()
{
	for (int fd = 0; fd < 3; fd++)
		if (_get_osfhandle(fd) < 0) {
			int n = _open("NUL", _O_RDWR | _O_BINARY);
			if (n >= 0 && n != fd) {
				_dup2(n, fd);
				_close(n);
			}
		}
	SetConsoleCtrlHandler(onctl, TRUE);
}

void sys_args(int &n, char **&argv)
{
	static std::vector<std::string> a;
	static std::vector<char *> v;
	int k;
	wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &k);
	if (!w)
		return;
	for (int i = 0; i < k; i++) {
		int m = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
		std::string u(m > 0 ? (size_t)m : 1, '\0');
		if (m > 0)
			WideCharToMultiByte(CP_UTF8, 0, w[i], -1, &u[0], m, nullptr, nullptr);
		u.resize(strlen(u.c_str()));
		a.push_back(u);
	}
	LocalFree(w);
	for (auto &s : a)
		v.push_back(&s[0]);
	v.push_back(nullptr);
	n = k;
	argv = v.data();
}

const char *sys_why(int e)
{
	if (e == E_NOTREG)
		return "not a regular file";
	if (e == E_DEVICE)
		return sys_why_device;
	if (e == E_SAME)
		return "it is the nodelist itself";
	if (e == E_ISDIR)
		return strerror(EISDIR);
	if (e == E_RDONLY)
		return "it is read-only (clear its read-only attribute, or delete it, to have it "
		       "replaced)";
	if (e == E_NLINK)
		return "it has other names (hard links), and as its folder may not be written here it "
		       "would be written in place, they all with it (remove its other names, or let "
		       "the folder be written)";
	if (e == E_TTY)
		return "it is the console (give the nodelist as a file, or through a pipe: "
		       "unzip -p NODELIST.Z52 | zelkorn -)";
	if (e == E_DENIED)
		return "this user may not write it, nor make files in its folder (run as a user who "
		       "may, or in a folder of your own)";
	if (e == E_NODIR)
		return sys_why_nodir;
	if (e == E_HELD)
		return sys_why_held;
	return strerror(e);
}

static int fail(int e)
{
	sys_err = e;
	return -1;
}

// The errno value for the system's last error, for the calls that do not set errno.
static int lasterr()
{
	switch (GetLastError()) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
		return ENOENT;
	case ERROR_ACCESS_DENIED:
	case ERROR_SHARING_VIOLATION:
		return EACCES;
	case ERROR_DISK_FULL:
	case ERROR_HANDLE_DISK_FULL:
		return ENOSPC;
	case ERROR_FILE_EXISTS:
	case ERROR_ALREADY_EXISTS:
		return EEXIST;
	default:
		return EIO;
	}
}

// A UTF-8 path as the wide one that the system's own calls take.
static std::wstring wide(const char *p)
{
	int m = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, p, -1, nullptr, 0);
	if (m <= 0)
		return std::wstring();
	std::wstring w((size_t)m, L'\0');
	MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, p, -1, &w[0], m);
	w.resize((size_t)m - 1);
	return w;
}

static std::string narrow(const wchar_t *w)
{
	int m = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
	std::string u(m > 0 ? (size_t)m : 1, '\0');
	if (m > 0)
		WideCharToMultiByte(CP_UTF8, 0, w, -1, &u[0], m, nullptr, nullptr);
	u.resize(strlen(u.c_str()));
	return u;
}

static bool regular(int fd)
{
	struct _stat64 sb;
	return _fstat64(fd, &sb) == 0 && (sb.st_mode & _S_IFMT) == _S_IFREG;
}

bool sys_none(int e)
{
	return e == ENOENT || e == ENOTDIR;
}

// Windows has no links that the program follows by a rule of its own, nor FIFOs by name.
int sys_openin(const char *path, bool)
{
	std::wstring w = wide(path);
	struct _stat64 sb;
	if (w.empty())
		return fail(ENOENT);
	// The C library finds nothing at a name that ends in a separator: the folder is asked
	// for without it.
	std::wstring q = w;
	while (q.size() > 1 && (q.back() == L'/' || q.back() == L'\\') && q[q.size() - 2] != L':')
		q.pop_back();
	if (_wstat64(q.c_str(), &sb) != 0)
		return fail(errno);
	if (q.size() < w.size() && (sb.st_mode & _S_IFMT) != _S_IFDIR)
		return fail(ENOTDIR);
	if ((sb.st_mode & _S_IFMT) != _S_IFREG)
		return fail((sb.st_mode & _S_IFMT) == _S_IFDIR   ? (int)E_ISDIR
			    : (sb.st_mode & _S_IFMT) == _S_IFCHR ? (int)E_DEVICE
								 : (int)E_NOTREG);
	int fd = _wopen(w.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
	if (fd < 0)
		return fail(errno);
	if (!regular(fd)) {
		_close(fd);
		return fail(E_NOTREG);
	}
	return fd;
}

// Standard input in binary mode, so that its bytes come as a file's do; the console is no
// nodelist. *at: where the reading starts, in a file.
int sys_openstd(int64_t *at)
{
	HANDLE h = (HANDLE)_get_osfhandle(0);
	DWORD m, ty = GetFileType(h);
	*at = 0;
	if (h == INVALID_HANDLE_VALUE)
		return fail(EBADF);
	// A device is no text, whatever it hands out: the console is refused as a terminal, any
	// other (NUL, a serial port) as a device, as it is by its name.
	if (ty == FILE_TYPE_CHAR && GetConsoleMode(h, &m))
		return fail(E_TTY);
	if (ty == FILE_TYPE_CHAR)
		return fail(E_DEVICE);
	_setmode(0, _O_BINARY);
	if (ty == FILE_TYPE_DISK) {
		int64_t o = _lseeki64(0, 0, SEEK_CUR);
		*at = o > 0 ? o : 0;
	}
	return 0;
}

bool sys_list(const char *dir, bool (*keep)(const char *, const sys_ent *, void *), void *arg)
{
	WIN32_FIND_DATAW f;
	HANDLE h = FindFirstFileW(wide((std::string(dir) + "*").c_str()).c_str(), &f);
	if (h == INVALID_HANDLE_VALUE) {
		sys_err = GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : lasterr();
		return !sys_err;
	}
	do {
		std::string x = narrow(f.cFileName);
		if (!keep(x.c_str(), nullptr, arg))
			continue;
		sys_ent e;
		e.file = !(f.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
		e.t = (int64_t)((uint64_t)f.ftLastWriteTime.dwHighDateTime << 32 |
				f.ftLastWriteTime.dwLowDateTime);
		if (!keep(x.c_str(), &e, arg))
			break;
	} while (FindNextFileW(h, &f));
	FindClose(h);
	return true;
}

static bool same(HANDLE a, int b)
{
	BY_HANDLE_FILE_INFORMATION x, y;
	return GetFileInformationByHandle(a, &x) &&
	       GetFileInformationByHandle((HANDLE)_get_osfhandle(b), &y) &&
	       x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
	       x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// The number of names a file has.
static DWORD names(int fd)
{
	BY_HANDLE_FILE_INFORMATION x;
	return GetFileInformationByHandle((HANDLE)_get_osfhandle(fd), &x) ? x.nNumberOfLinks : 1;
}

// Where no file can be made beside list.cm but list.cm itself may be written: the list is
// staged in a file of the user's temporary folder, deleted when it is closed, and copied over
// list.cm only when the run has succeeded. A list.cm with other names is not, as they would
// all get the list.
static int staged(const std::wstring &w)
{
	int fd = _wopen(w.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
	if (fd < 0)
		return fail(errno == EACCES ? E_DENIED : errno);
	if (names(fd) > 1) {
		_close(fd);
		return fail(E_NLINK);
	}
	wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
	HANDLE h = INVALID_HANDLE_VALUE;
	if (GetTempPathW(MAX_PATH + 1, dir) && GetTempFileNameW(dir, L"zk", 0, name))
		h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
				FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
	int s = h == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle((intptr_t)h, _O_RDWR | _O_BINARY);
	if (s < 0) {
		int e = h == INVALID_HANDLE_VALUE ? lasterr() : EMFILE;
		if (h != INVALID_HANDLE_VALUE)
			CloseHandle(h);
		_close(fd);
		return fail(e);
	}
	ifd = fd;
	tfd = s;
	return s;
}

// The staged list copied over list.cm: 0, or the reason it is not in place. Where list.cm is
// the longer, it is first cut to the new list's length, so that a cut that fails leaves the old
// list whole. Once the whole list is written it is in place, and a flush that fails after
// that does not undo it.
static int copy(int from, int to)
{
	static char b[1 << 16];
	int64_t n = _filelengthi64(from), old = _filelengthi64(to);
	if (n < 0 || old < 0 || _lseeki64(from, 0, SEEK_SET) != 0 || _lseeki64(to, 0, SEEK_SET) != 0)
		return errno ? errno : EIO;
	if (names(to) > 1) // a name made since it was opened
		return E_NLINK;
	if (old > n && _chsize_s(to, n) != 0)
		return errno ? errno : EIO;
	for (int r; (r = _read(from, b, sizeof b)) != 0;)
		if (r < 0 || _write(to, b, (unsigned)r) != r)
			return errno ? errno : EIO;
	FlushFileBuffers((HANDLE)_get_osfhandle(to));
	return 0;
}

// list.cm written in place, as a device.
static int inplace(const std::wstring &w, int keep)
{
	int fd = _wopen(w.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
			_S_IREAD | _S_IWRITE);
	if (fd < 0)
		return fail(errno);
	int e = 0;
	if (keep >= 0 && same((HANDLE)_get_osfhandle(fd), keep))
		e = E_SAME;
	else if (regular(fd) && _chsize_s(fd, 0) != 0)
		e = errno;
	if (e) {
		_close(fd);
		return fail(e);
	}
	return fd;
}

int sys_openout(const char *name, int keep)
{
	std::wstring w = wide(name);
	if (w.empty())
		return fail(ENOENT);
	DWORD at = GetFileAttributesW(w.c_str());
	if (at != INVALID_FILE_ATTRIBUTES) {
		if (at & FILE_ATTRIBUTE_DIRECTORY)
			return fail(EISDIR);
		if (at & FILE_ATTRIBUTE_READONLY) // the user's own word that it stays
			return fail(E_RDONLY);
		HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE |
							     FILE_SHARE_DELETE,
				       nullptr, OPEN_EXISTING, 0, nullptr);
		if (h != INVALID_HANDLE_VALUE) {
			bool s = keep >= 0 && same(h, keep);
			bool disk = GetFileType(h) == FILE_TYPE_DISK;
			CloseHandle(h);
			if (s)
				return fail(E_SAME);
			if (!disk)
				return inplace(w, keep);
		}
	}
	size_t sl = w.find_last_of(L"\\/");
	std::wstring dir = sl == std::wstring::npos ? L"" : w.substr(0, sl + 1);
	HANDLE h = INVALID_HANDLE_VALUE;
	for (unsigned k = 0; k < 100 && h == INVALID_HANDLE_VALUE; k++) {
		wchar_t t[40];
		swprintf(t, 40, L"list.cm.%lu-%u.tmp", (unsigned long)GetCurrentProcessId(),
			 (unsigned)(GetTickCount() + k));
		tmpf = dir + t;
		h = CreateFileW(tmpf.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
				nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
			break;
	}
	if (h == INVALID_HANDLE_VALUE) {
		bool denied = GetLastError() == ERROR_ACCESS_DENIED;
		if (denied && at != INVALID_FILE_ATTRIBUTES)
			return staged(w);
		return fail(denied ? E_NODIR : lasterr());
	}
	int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
	if (fd < 0) {
		CloseHandle(h);
		DeleteFileW(tmpf.c_str());
		return fail(EMFILE);
	}
	dstf = w;
	tfd = fd;
	InterlockedExchange(&armed, ARMED);
	return fd;
}

void sys_drop(int fd)
{
	_close(fd);
	if (ifd >= 0) {
		_close(ifd);
		ifd = -1;
	} else if (fd == tfd && InterlockedExchange(&armed, NONE) == ARMED) {
		DeleteFileW(tmpf.c_str());
	}
	tfd = -1;
}

// list.cm's lock, the whole file's, waited for sys_wait ms at most: true once it is held;
// false where the system has no such locks (the copy goes unlocked then), or with *e E_HELD
// where another process holds it all that time.
static bool lock(HANDLE h, OVERLAPPED &ov, int *e)
{
	ULONGLONG end = GetTickCount64() + (ULONGLONG)sys_wait;
	for (;;) {
		if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
			       MAXDWORD, &ov))
			return true;
		if (GetLastError() != ERROR_LOCK_VIOLATION)
			return false;
		if (GetTickCount64() >= end) {
			*e = E_HELD;
			return false;
		}
		Sleep(10);
	}
}

bool sys_commit(int fd)
{
	if (fd != tfd)
		return sys_close(fd);
	if (ifd >= 0) {
		// Runs at once in this folder take turns at list.cm. Where the system has no such
		// locks, the copies may go at once, and list.cm may end as a mix of two lists.
		OVERLAPPED ov = {};
		HANDLE h = (HANDLE)_get_osfhandle(ifd);
		int e = 0;
		bool locked = lock(h, ov, &e);
		InterlockedExchange(&armed, MOVING);
		if (!e)
			e = copy(fd, ifd);
		if (locked)
			UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &ov);
		_close(fd);
		_close(ifd);
		ifd = tfd = -1;
		InterlockedExchange(&armed, e ? NONE : DONE);
		if (e)
			sys_err = e;
		return !e;
	}
	bool ok = FlushFileBuffers((HANDLE)_get_osfhandle(fd)) != 0;
	int e = ok ? 0 : lasterr();
	if (_close(fd) != 0 && ok) {
		ok = false;
		e = errno;
	}
	if (InterlockedCompareExchange(&armed, MOVING, ARMED) != ARMED) {
		sys_err = EINTR; // interrupted meanwhile: the list is gone
		return false;
	}
	// Another program that has list.cm open for a moment (another run's check, a virus
	// scanner, a viewer) makes the replacement fail with access denied: it is tried again
	// for about a second.
	for (int k = 0; ok; k++) {
		if (MoveFileExW(tmpf.c_str(), dstf.c_str(),
				MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
			break;
		DWORD le = GetLastError();
		if (k == 100 || (le != ERROR_ACCESS_DENIED && le != ERROR_SHARING_VIOLATION)) {
			ok = false;
			e = lasterr();
			break;
		}
		Sleep(10);
	}
	if (!ok) {
		DeleteFileW(tmpf.c_str());
		sys_err = e;
	}
	InterlockedExchange(&armed, ok ? DONE : NONE);
	tfd = -1;
	return ok;
}

long sys_read(int fd, char *buf, size_t n)
{
	int r = _read(fd, buf, (unsigned)(n < 0x40000000 ? n : 0x40000000));
	if (r < 0)
		sys_err = errno;
	return r;
}

// One write, of part of the bytes perhaps.
static long wr(int fd, const char *p, size_t n)
{
	int r = _write(fd, p, (unsigned)(n < 0x40000000 ? n : 0x40000000));
	if (r < 0)
		sys_err = errno;
	return r;
}

// Windows keeps no change time in the handle's record: the size and the last write time. Each
// is asked for by itself, as a handle that standard input was given may not show the whole
// record (under wine).
bool sys_stat(int fd, sys_stamp &s)
{
	HANDLE h = (HANDLE)_get_osfhandle(fd);
	LARGE_INTEGER n;
	FILETIME w;
	if (GetFileType(h) != FILE_TYPE_DISK) { // a pipe: nothing to compare
		s = sys_stamp();
		return true;
	}
	if (!GetFileSizeEx(h, &n) || !GetFileTime(h, nullptr, nullptr, &w)) {
		sys_err = EIO;
		return false;
	}
	s.size = (int64_t)n.QuadPart;
	s.t[0] = (int64_t)((uint64_t)w.dwHighDateTime << 32 | w.dwLowDateTime);
	return true;
}

bool sys_close(int fd)
{
	if (_close(fd) == 0)
		return true;
	sys_err = errno;
	return false;
}

int64_t sys_ms()
{
	return (int64_t)GetTickCount64();
}

void sys_nap()
{
	Sleep(1);
}

void sys_exit(int status)
{
	exit(status);
}

bool sys_write(int fd, const char *p, size_t n)
{
	while (n) {
		long r = wr(fd, p, n);
		if (r <= 0)
			return false;
		p += r;
		n -= (size_t)r;
	}
	return true;
}

void sys_done(int)
{
}
