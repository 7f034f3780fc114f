// The archives and compressed files a nodelist comes in: told by their first bytes, and, where
// the build has libarchive (ZK_ARCHIVE), read through their own format, member and checks.
#ifndef ZK_UNPACK_H
#define ZK_UNPACK_H

#include <cstddef>
#include <cstdint>

// How one kind is read: not here (ARC, ARJ, or a build without libarchive), as an archive of
// members, as one whose index is at its end (7z), which a stream cannot give, or as a
// compressed stream of one text.
enum { U_NONE, U_ARCHIVE, U_INDEXED, U_STREAM };
struct pack {
	const char *sig; // at the file's start; '?' stands for any byte
	size_t n;
	const char *what, *how; // its name, and the command that unpacks it to a pipe
	int by;
};
extern const pack packs[];
// The kind of archive or compressed file that head[0..n) begins as, or -1.
__attribute__((pure)) int packed(const unsigned char *head, size_t n);

// A nodelist's member being read out of an archive: an unpacker of the build's own.
struct unpacker;
#ifdef ZK_ARCHIVE
// Whether this build reads kind k itself.
bool unpackable(int k);
// Reads kind k from fd: first[0..n), the bytes already read from it, then the rest. Where fd
// is a file that may be read again (seek), from offset start, the member is chosen from the
// names of all; in a stream, as they come. Null, with sys_err, where no memory is to be had.
unpacker *unp_open(int k, int fd, const char *first, size_t n, bool seek, int64_t start);
// The member's text: bytes read, 0 at its end once every check has passed, -1 where the
// archive is damaged, cut short or holds no one nodelist: unp_why says which.
long unp_read(unpacker *u, char *buf, size_t n);
const char *unp_why(const unpacker *u);
void unp_close(unpacker *u);
#else
// None: what would read one is left out of the program (DOS has 64 KiB in all).
inline bool unpackable(int)
{
	return false;
}
inline unpacker *unp_open(int, int, const char *, size_t, bool, int64_t)
{
	return nullptr;
}
inline long unp_read(unpacker *, char *, size_t)
{
	return -1;
}
inline const char *unp_why(const unpacker *)
{
	return "";
}
inline void unp_close(unpacker *)
{
}
#endif

#endif
