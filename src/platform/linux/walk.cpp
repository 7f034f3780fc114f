// The walk of a name under the kernel's link rules, a link at a time from open folders, and
// the shared folder those rules are about. It takes from Linux beyond POSIX O_PATH, and /proc's
// file system, whose links stand for open files.
#include "lx.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace lx {

// Follows name from the current folder, a link at a time, to the file it stands for, which
// need not exist: *dir is then its folder, open, and leaf its name there. A link is followed
// only where the kernel's own rule (protected_symlinks) would follow it: outside a sticky
// folder that anyone may write, or where the link is the run's user's own or its folder's
// owner's. Every step is made relative to an open folder, so that no name can be changed
// under the run between its check and its use. With proc, a link that /proc makes for an open
// file (/proc/self/fd/0, which /dev/stdin is) stands for that file and not for its text: as the
// last part of name, it is left as the leaf, for the caller to open through it.
bool resolve(const char *name, int *dir, char *leaf, bool proc)
{
	char rest[PATH_MAX], t[PATH_MAX];
	if (strlen(name) >= sizeof rest) {
		sys_err = ENAMETOOLONG;
		return false;
	}
	strcpy(rest, name);
	int cur = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC), links = 0, e = 0;
	while (cur >= 0 && !e) {
		char *p = rest;
		if (*p == '/') {
			close(cur);
			if ((cur = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0)
				break;
			while (*p == '/')
				p++;
		}
		size_t k = strcspn(p, "/");
		char *q = p + k;
		while (*q == '/')
			q++;
		bool last = !*q, dirs = last && k && p[k] == '/'; // "name/" must be a folder
		if (k > NAME_MAX) {
			e = ENAMETOOLONG;
			break;
		}
		char c[NAME_MAX + 1];
		memcpy(c, p, k);
		c[k] = 0;
		memmove(rest, q, strlen(q) + 1);
		if (!k || !strcmp(c, ".") || !strcmp(c, "..")) {
			if (last) {
				e = EISDIR;
				break;
			}
			if (!k)
				continue;
		}
		struct stat l, d;
		if (fstatat(cur, c, &l, AT_SYMLINK_NOFOLLOW) != 0) {
			if (errno == ENOENT && last && !dirs) {
				*dir = cur;
				strcpy(leaf, c);
				return true;
			}
			e = errno;
			break;
		}
		struct statfs fs;
		if (S_ISLNK(l.st_mode) && proc && last && !dirs && fstatfs(cur, &fs) == 0 &&
		    fs.f_type == PROC_SUPER_MAGIC) {
			*dir = cur;
			strcpy(leaf, c);
			return true;
		}
		if (S_ISLNK(l.st_mode)) {
			if (++links > 40 || fstat(cur, &d) != 0) {
				e = ELOOP;
				break;
			}
			bool shared = (d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH);
			if (shared && l.st_uid != geteuid() && l.st_uid != d.st_uid) {
				e = E_LINK;
				break;
			}
			// A link with another name there was put there by a hard link, whoever
			// owns it, whatever protected_hardlinks says.
			if (shared && l.st_nlink > 1) {
				e = E_PLANTED;
				break;
			}
			ssize_t n = readlinkat(cur, c, t, sizeof t);
			struct stat again;
			if (n <= 0 || (size_t)n >= sizeof t || fstatat(cur, c, &again, AT_SYMLINK_NOFOLLOW) ||
			    again.st_ino != l.st_ino || again.st_dev != l.st_dev) {
				e = n < 0 ? errno : ELOOP;
				break;
			}
			// The link's text takes its place in what is left to follow.
			size_t r = strlen(rest);
			if ((size_t)n + 1 + r >= sizeof rest) {
				e = ENAMETOOLONG;
				break;
			}
			memmove(rest + n + (r ? 1 : 0), rest, r + 1);
			memcpy(rest, t, (size_t)n);
			if (r)
				rest[n] = '/';
			else if (dirs)
				strcat(rest, "/");
			continue;
		}
		if (last && !dirs) {
			*dir = cur;
			strcpy(leaf, c);
			return true;
		}
		if (!S_ISDIR(l.st_mode)) {
			e = ENOTDIR;
			break;
		}
		if (last) {
			e = EISDIR;
			break;
		}
		int nd = openat(cur, c, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		close(cur);
		cur = nd;
	}
	if (cur >= 0)
		close(cur);
	sys_err = e ? e : errno;
	return false;
}

// A folder that anyone may write, where only a file's owner may remove it (/tmp and the like).
bool shared(int dir)
{
	struct stat d;
	return fstat(dir, &d) == 0 && (d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH);
}

} // namespace lx
