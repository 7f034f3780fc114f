#include "unpack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys.h"

#ifdef ZK_ARCHIVE
#include <cerrno>
#include <cstdarg>

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#define BY(x) x
#else
#define BY(x) U_NONE
#endif

const pack packs[] = {
	{"PK\x03\x04", 4, "a zip archive", "unzip -p", BY(U_ARCHIVE)},
	{"\x1a?", 2, "an ARC archive", "nomarch -p", U_NONE},
	{"?\?-lh?-", 7, "an LHA archive", "lha -pq", BY(U_ARCHIVE)},
	{"?\?-lz?-", 7, "an LHA archive", "lha -pq", BY(U_ARCHIVE)},
	{"Rar!\x1a\x07", 6, "a RAR archive", "bsdtar -xOf", BY(U_ARCHIVE)},
	{"\x60\xea", 2, "an ARJ archive", "7z x -so", U_NONE},
	{"7z\xbc\xaf\x27\x1c", 6, "a 7z archive", "7z x -so", BY(U_INDEXED)},
	{"\x1f\x8b", 2, "a gzip file", "gzip -dc", BY(U_STREAM)},
	{"BZh?1AY&SY", 10, "a bzip2 file", "bzip2 -dc", BY(U_STREAM)},
	{"\xfd""7zXZ\0", 6, "an xz file", "xz -dc", BY(U_STREAM)},
	{"\x28\xb5\x2f\xfd", 4, "a zstd file", "zstd -dc", BY(U_STREAM)},
	{nullptr, 0, nullptr, nullptr, U_NONE},
};

// An ARC archive's first entry has a method from 1 to 20 (0 ends the archive), then its name:
// up to 12 bytes that are no control byte or space, and a NUL.
static bool arc(const unsigned char *h, size_t n)
{
	if (n < 2 || h[1] < 1 || h[1] > 20)
		return false;
	size_t i = 2;
	while (i < n && i < 14 && h[i] > 0x20 && h[i] != 0x7f)
		i++;
	return i > 2 && i < n && h[i] == 0;
}

int packed(const unsigned char *h, size_t n)
{
	for (int k = 0; packs[k].sig; k++) {
		size_t i = 0, m = packs[k].n;
		while (i < m && i < n && (packs[k].sig[i] == '?' || packs[k].sig[i] == (char)h[i]))
			i++;
		if (i == m && (packs[k].sig[0] != '\x1a' || arc(h, n)))
			return k;
	}
	return -1;
}

#ifdef ZK_ARCHIVE

bool unpackable(int k)
{
	return k >= 0 && packs[k].by != U_NONE;
}

// The member is read as the archive's own reader hands it out, checked (its CRC, its length)
// as it goes: nothing is written anywhere but into the caller's buffer, and no name in the
// archive is used as anything but a name.
struct unpacker {
	int kind, fd;
	bool seek;
	int64_t start;
	struct archive *a;
	char *first; // the bytes read before the kind was known, which the archive begins with
	size_t firstn;
	int state;  // 0: no member yet; 1: in it; 2: at its end; 3: failed
	bool named; // the member read is named as a nodelist
	char buf[1 << 16];
	char why[600];
	char names[300]; // the archive's files, for a line that lists them
	int files, nodelists, want;
	// A gzip file's own check, which libarchive leaves out: the CRC-32 and the length of what
	// was handed out, and the last bytes of the file, where its trailer says them.
	uint32_t crc, len;
	unsigned char tail[8];
	size_t tailn;
	bool seeked;
};

// CRC-32 as gzip has it: reflected, 0xEDB88320, from and to all ones; made by the compiler.
struct crctab {
	uint32_t t[256];
	constexpr crctab() : t()
	{
		for (uint32_t i = 0; i < 256; i++) {
			uint32_t c = i;
			for (int k = 0; k < 8; k++)
				c = c & 1 ? c >> 1 ^ 0xEDB88320u : c >> 1;
			t[i] = c;
		}
	}
};
static constexpr crctab crct;

static void gzsum(unpacker &u, const char *p, size_t n)
{
	uint32_t c = ~u.crc;
	for (size_t i = 0; i < n; i++)
		c = crct.t[(c ^ (unsigned char)p[i]) & 0xff] ^ c >> 8;
	u.crc = ~c;
	u.len += (uint32_t)n;
}

// The last eight bytes the archive's reader was given.
static void keep(unpacker &u, const unsigned char *p, size_t n)
{
	if (n >= sizeof u.tail) {
		memcpy(u.tail, p + n - sizeof u.tail, sizeof u.tail);
		u.tailn = sizeof u.tail;
		return;
	}
	size_t k = u.tailn + n > sizeof u.tail ? u.tailn + n - sizeof u.tail : 0;
	memmove(u.tail, u.tail + k, u.tailn - k);
	u.tailn -= k;
	memcpy(u.tail + u.tailn, p, n);
	u.tailn += n;
}

static bool gzip(const unpacker &u)
{
	return packs[u.kind].sig[0] == '\x1f';
}

// Where the archive is read from: the bytes already read, then the descriptor.
static la_ssize_t rd(struct archive *, void *p, const void **b)
{
	unpacker &u = *(unpacker *)p;
	if (u.firstn) {
		*b = u.first;
		la_ssize_t n = (la_ssize_t)u.firstn;
		u.firstn = 0;
		keep(u, (const unsigned char *)u.first, (size_t)n);
		return n;
	}
	long n = sys_read(u.fd, u.buf, sizeof u.buf);
	*b = u.buf;
	if (n > 0)
		keep(u, (const unsigned char *)u.buf, (size_t)n);
	return n < 0 ? -1 : n;
}

static la_int64_t sk(struct archive *, void *p, la_int64_t off, int whence)
{
	unpacker &u = *(unpacker *)p;
	// The first bytes not yet handed out: the descriptor is put back where they begin.
	if (u.firstn && lseek(u.fd, (off_t)u.start, SEEK_SET) < 0)
		return -1;
	u.firstn = 0;
	u.seeked = true;
	off_t o = whence == SEEK_SET ? lseek(u.fd, (off_t)(u.start + off), SEEK_SET)
				     : lseek(u.fd, (off_t)off, whence);
	return o < 0 ? -1 : (la_int64_t)(o - u.start);
}

__attribute__((format(printf, 2, 3))) static bool fail(unpacker &u, const char *f, ...)
{
	va_list ap;
	va_start(ap, f);
	vsnprintf(u.why, sizeof u.why, f, ap);
	va_end(ap);
	u.state = 3;
	return false;
}

// What the archive's reader says went wrong, on one line.
static const char *said(unpacker &u)
{
	const char *e = u.a ? archive_error_string(u.a) : nullptr;
	static char t[400];
	snprintf(t, sizeof t, "%s", e && *e ? e : "no reason given");
	for (size_t n = strlen(t); n && (t[n - 1] == '\n' || t[n - 1] == ' ');)
		t[--n] = 0;
	return t;
}

static bool opened(unpacker &u)
{
	if (packs[u.kind].by == U_INDEXED && !u.seek)
		return fail(u, "%s, whose index is at its end, which a stream cannot give: name the "
			       "archive's file",
			    packs[u.kind].what);
	u.a = archive_read_new();
	if (!u.a)
		return fail(u, "%s, and no memory to unpack it", packs[u.kind].what);
	if (packs[u.kind].by == U_STREAM) {
		archive_read_support_filter_gzip(u.a);
		archive_read_support_filter_bzip2(u.a);
		archive_read_support_filter_xz(u.a);
		archive_read_support_filter_zstd(u.a);
		archive_read_support_format_raw(u.a);
	} else {
		archive_read_support_format_zip(u.a);
		archive_read_support_format_7zip(u.a);
		archive_read_support_format_rar(u.a);
		archive_read_support_format_rar5(u.a);
		archive_read_support_format_lha(u.a);
	}
	archive_read_set_read_callback(u.a, rd);
	if (u.seek)
		archive_read_set_seek_callback(u.a, sk);
	archive_read_set_callback_data(u.a, &u);
	if (archive_read_open1(u.a) != ARCHIVE_OK)
		return fail(u, "%s, damaged or cut short: %s", packs[u.kind].what, said(u));
	return true;
}

// Whether a member's name is a nodelist's: its last part NAME.nnn, with three digits.
static bool nodelist(const char *p)
{
	const char *b = p;
	for (const char *c = p; *c; c++)
		if (*c == '/' || *c == '\\')
			b = c + 1;
	size_t n = strlen(b);
	return n > 4 && b[n - 4] == '.' && b[n - 3] >= '0' && b[n - 3] <= '9' && b[n - 2] >= '0' &&
	       b[n - 2] <= '9' && b[n - 1] >= '0' && b[n - 1] <= '9';
}

static const char *name(struct archive_entry *e)
{
	const char *p = archive_entry_pathname(e);
	return p ? p : "(a name that cannot be shown)";
}

// The next header: 1 for a file, 0 at the archive's end, -1 where it is damaged. Folders and
// the like are passed over.
static int next(unpacker &u, struct archive_entry **e)
{
	for (;;) {
		int r = archive_read_next_header(u.a, e);
		if (r == ARCHIVE_EOF)
			return 0;
		if (r < ARCHIVE_WARN) {
			fail(u, "%s, damaged or cut short: %s", packs[u.kind].what,
			     said(u));
			return -1;
		}
		if (archive_entry_filetype(*e) != AE_IFREG)
			continue;
		const char *p = name(*e);
		size_t l = strlen(u.names);
		if (l + strlen(p) + 3 < sizeof u.names)
			snprintf(u.names + l, sizeof u.names - l, "%s%s", l ? ", " : "", p);
		else if (l >= 3 && l + 6 < sizeof u.names && strcmp(u.names + l - 3, "..."))
			strcat(u.names, ", ...");
		u.files++;
		u.nodelists += nodelist(p);
		return 1;
	}
}

static bool several(unpacker &u)
{
	return fail(u, "%s holding several files, none of them or more than one named as a "
		       "nodelist (NAME.nnn), or one not first (read it by its name): %s",
		    packs[u.kind].what, u.names);
}

// To the member that is the nodelist. A file's archive is looked through first, for the one
// named as a nodelist; a stream's member is its first file, as nothing can be read again.
static bool member(unpacker &u)
{
	struct archive_entry *e;
	int r;
	if (u.seek && packs[u.kind].by != U_STREAM) {
		int k = 0;
		while ((r = next(u, &e)) > 0) {
			if (nodelist(name(e)) && u.want < 0)
				u.want = k;
			k++;
		}
		if (r < 0)
			return false;
		if (u.files == 1)
			u.want = 0;
		else if (u.nodelists != 1)
			return u.files ? several(u) : fail(u, "%s holding no file", packs[u.kind].what);
		archive_read_free(u.a);
		u.a = nullptr;
		if (lseek(u.fd, (off_t)u.start, SEEK_SET) != (off_t)u.start)
			return fail(u, "%s that cannot be read again: %s", packs[u.kind].what,
				    sys_why(errno));
		u.firstn = 0;
		u.files = u.nodelists = 0;
		u.names[0] = 0;
		if (!opened(u))
			return false;
		for (int i = 0; i <= u.want; i++)
			if ((r = next(u, &e)) <= 0)
				return r < 0 ? false : fail(u, "%s that changed while it was read",
							    packs[u.kind].what);
	} else if ((r = next(u, &e)) <= 0) {
		return r < 0 ? false : fail(u, "%s holding no file", packs[u.kind].what);
	}
	u.named = nodelist(name(e));
	if (archive_entry_is_encrypted(e))
		return fail(u, "%s whose %s is encrypted: it cannot be read", packs[u.kind].what,
			    name(e));
	u.state = 1;
	return true;
}

// The member read to its end: the rest of the archive is read through too, so that one cut
// short or damaged after it is told, and so is a file after it that would be the nodelist.
static bool rest(unpacker &u)
{
	struct archive_entry *e;
	int r;
	int before = u.files, named = u.nodelists;
	while ((r = next(u, &e)) > 0)
		if (archive_read_data_skip(u.a) < ARCHIVE_WARN)
			return fail(u, "%s, damaged or cut short: %s", packs[u.kind].what,
				    said(u));
	if (r < 0)
		return false;
	if (!u.seek && u.files > before && (!u.named || u.nodelists > named))
		return several(u);
	// The trailer is the whole text's where the file is one member, as gzip makes it: one of
	// several (cat a.gz b.gz) says the last one's alone, and is refused with the rest.
	uint32_t c = 0, l = 0;
	for (int i = 3; i >= 0; i--) {
		c = c << 8 | u.tail[i];
		l = l << 8 | u.tail[4 + i];
	}
	if (gzip(u) && !u.seeked && (u.tailn < sizeof u.tail || l != u.len || c != u.crc))
		return fail(u, "%s, damaged, cut short or of several members: its trailer says %u bytes "
			       "of CRC-32 %08X, its text is %u bytes of CRC-32 %08X (of several "
			       "members, read it through a pipe from gzip -dc)",
			    packs[u.kind].what, (unsigned)l, (unsigned)c, (unsigned)u.len,
			    (unsigned)u.crc);
	u.state = 2;
	return true;
}

unpacker *unp_open(int k, int fd, const char *first, size_t n, bool seek, int64_t start)
{
	// All zero but these, and the first bytes after it.
	unpacker *u = (unpacker *)calloc(1, sizeof(unpacker) + n);
	if (!u) {
		sys_err = ENOMEM;
		return nullptr;
	}
	u->kind = k;
	u->fd = fd;
	u->seek = seek;
	u->start = start;
	u->first = (char *)(u + 1);
	memcpy(u->first, first, n);
	u->firstn = n;
	u->want = -1;
	return u;
}

long unp_read(unpacker *u, char *buf, size_t n)
{
	if (u->state == 0 && (!opened(*u) || !member(*u)))
		return -1;
	if (u->state == 3)
		return -1;
	if (u->state == 2)
		return 0;
	la_ssize_t r = archive_read_data(u->a, buf, n);
	if (r > 0 && gzip(*u))
		gzsum(*u, buf, (size_t)r);
	if (r > 0)
		return (long)r;
	if (r < 0) {
		fail(*u, "%s, damaged or cut short: %s", packs[u->kind].what,
		     said(*u));
		return -1;
	}
	return rest(*u) ? 0 : -1;
}

const char *unp_why(const unpacker *u)
{
	return u->why;
}

void unp_close(unpacker *u)
{
	if (!u)
		return;
	if (u->a)
		archive_read_free(u->a);
	free(u);
}

#endif
