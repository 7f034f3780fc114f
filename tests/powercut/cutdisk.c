// A disk with a volatile write cache, served over NBD on a Unix socket, for the power-cut
// test. What was written since the last flush is held apart from what is on the "platters"
// (the image file); a flush writes it there. When the client goes away without a word (the
// machine was cut off), a random part of what was held is lost, 512-byte sector by sector, as
// a disk's cache may lose it, and the rest is written to the image, in the order it came.
// Everything before the last flush is kept.
//   cutdisk IMAGE SOCKET SEED FLUSH_MS
// FLUSH_MS stretches each flush, so that a cut can fall in its midst: a flush that has not
// answered when the cut comes has written nothing. Its report, on standard error, says how
// many flushes were answered and how many sectors were held, lost and kept at the cut.
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <fcntl.h>
#include <time.h>

enum { SECTOR = 512 };

static int img, peer;
static uint64_t size;
static unsigned char *cur; // what the disk shows: the platters and the cache over them
static struct held {
	uint64_t off;
	uint32_t len;
	unsigned char *b;
} *log_;
static size_t nlog, caplog;
static unsigned long flushes;
static uint64_t rng;

static uint64_t rnd(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 7;
	rng ^= rng << 17;
	return rng;
}

static void die(const char *what)
{
	fprintf(stderr, "cutdisk: %s: %s\n", what, strerror(errno));
	exit(2);
}

static uint64_t be64(const unsigned char *p)
{
	uint64_t v = 0;
	for (int i = 0; i < 8; i++)
		v = v << 8 | p[i];
	return v;
}

static uint32_t be32(const unsigned char *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static void put64(unsigned char *p, uint64_t v)
{
	for (int i = 7; i >= 0; i--, v >>= 8)
		p[i] = (unsigned char)v;
}

static void put32(unsigned char *p, uint32_t v)
{
	for (int i = 3; i >= 0; i--, v >>= 8)
		p[i] = (unsigned char)v;
}

// False where the peer has gone.
static int get(void *b, size_t n)
{
	unsigned char *p = b;
	while (n) {
		ssize_t r = read(peer, p, n);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0)
			return 0;
		p += r;
		n -= (size_t)r;
	}
	return 1;
}

static int put(const void *b, size_t n)
{
	const unsigned char *p = b;
	while (n) {
		ssize_t r = send(peer, p, n, MSG_NOSIGNAL);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0)
			return 0;
		p += r;
		n -= (size_t)r;
	}
	return 1;
}

static void platters(uint64_t off, const unsigned char *b, size_t n)
{
	if (pwrite(img, b, n, (off_t)off) != (ssize_t)n)
		die("write to the image");
}

static void stamp(const char *what)
{
	struct timespec t;
	clock_gettime(CLOCK_REALTIME, &t);
	fprintf(stderr, "%s %lld.%06ld\n", what, (long long)t.tv_sec, t.tv_nsec / 1000);
}

static void flush(void)
{
	for (size_t i = 0; i < nlog; i++) {
		platters(log_[i].off, log_[i].b, log_[i].len);
		free(log_[i].b);
	}
	nlog = 0;
	flushes++;
}

// The cut: each sector held is lost with one chance, drawn for this cut, so that some cuts
// lose nearly nothing and others nearly all.
static void cut(void)
{
	uint64_t p = rnd() % 1001, held = 0, kept = 0;
	for (size_t i = 0; i < nlog; i++)
		for (uint32_t s = 0; s < log_[i].len; s += SECTOR) {
			uint32_t n = log_[i].len - s < SECTOR ? log_[i].len - s : SECTOR;
			held++;
			if (rnd() % 1000 >= p) {
				platters(log_[i].off + s, log_[i].b + s, n);
				kept++;
			}
		}
	if (fsync(img) != 0)
		die("flush the image");
	fprintf(stderr, "cutdisk: flushes %lu held %llu lost %llu kept %llu\n", flushes,
		(unsigned long long)held, (unsigned long long)(held - kept),
		(unsigned long long)kept);
	exit(0);
}

static void optreply(uint32_t opt, uint32_t type, const void *data, uint32_t len)
{
	unsigned char h[20];
	put64(h, 0x3e889045565a9ULL);
	put32(h + 8, opt);
	put32(h + 12, type);
	put32(h + 16, len);
	if (!put(h, sizeof h) || !put(data, len))
		cut();
}

// The newstyle handshake, to the first command; NBD_OPT_GO, or NBD_OPT_EXPORT_NAME.
static void handshake(void)
{
	enum { FLAGS = 1 | 4 }; // HAS_FLAGS, SEND_FLUSH: no FUA, so it comes as write and flush
	unsigned char h[18];
	memcpy(h, "NBDMAGICIHAVEOPT", 16);
	h[16] = 0;
	h[17] = 1 | 2; // FIXED_NEWSTYLE, NO_ZEROES
	if (!put(h, 18) || !get(h, 4))
		cut();
	int zeroes = !(h[3] & 2);
	for (;;) {
		unsigned char o[16];
		if (!get(o, 16))
			cut();
		uint32_t opt = be32(o + 8), len = be32(o + 12);
		unsigned char *d = malloc(len + 1);
		if (!d || !get(d, len))
			cut();
		free(d);
		if (opt == 1) { // EXPORT_NAME
			unsigned char r[10 + 124] = {0};
			put64(r, size);
			r[9] = FLAGS;
			if (!put(r, zeroes ? sizeof r : 10))
				cut();
			return;
		}
		if (opt == 6 || opt == 7) { // INFO, GO
			unsigned char r[12];
			r[0] = r[1] = 0; // NBD_INFO_EXPORT
			put64(r + 2, size);
			r[10] = 0;
			r[11] = FLAGS;
			optreply(opt, 3, r, sizeof r);
			optreply(opt, 1, "", 0);
			if (opt == 7)
				return;
			continue;
		}
		if (opt == 2) { // ABORT
			optreply(opt, 1, "", 0);
			cut();
		}
		optreply(opt, 0x80000001u, "", 0); // unsupported
	}
}

static int reply(const unsigned char *handle, uint32_t err, const void *data, size_t n)
{
	unsigned char r[16];
	put32(r, 0x67446698);
	put32(r + 4, err);
	memcpy(r + 8, handle, 8);
	return put(r, sizeof r) && (!n || put(data, n));
}

int main(int argc, char **argv)
{
	if (argc != 5) {
		fprintf(stderr, "usage: cutdisk IMAGE SOCKET SEED FLUSH_MS\n");
		return 2;
	}
	rng = strtoull(argv[3], 0, 10) * 2654435761u + 88172645463325252ULL;
	int ms = atoi(argv[4]);
	struct stat st;
	if ((img = open(argv[1], O_RDWR)) < 0 || fstat(img, &st) != 0)
		die(argv[1]);
	size = (uint64_t)st.st_size;
	if (!(cur = malloc(size)) || pread(img, cur, size, 0) != (ssize_t)size)
		die("read the image");
	int ls = socket(AF_UNIX, SOCK_STREAM, 0);
	struct sockaddr_un a = {.sun_family = AF_UNIX};
	snprintf(a.sun_path, sizeof a.sun_path, "%s", argv[2]);
	unlink(a.sun_path);
	if (ls < 0 || bind(ls, (struct sockaddr *)&a, sizeof a) != 0 || listen(ls, 1) != 0)
		die(argv[2]);
	if ((peer = accept(ls, 0, 0)) < 0)
		die("accept");
	close(ls);
	unlink(a.sun_path);
	handshake();
	for (;;) {
		unsigned char q[28];
		if (!get(q, sizeof q) || be32(q) != 0x25609513)
			cut();
		uint16_t type = (uint16_t)(q[6] << 8 | q[7]);
		uint64_t off = be64(q + 16);
		uint32_t len = be32(q + 24);
		int bad = (type == 0 || type == 1) && (off > size || len > size - off);
		if (type == 1) {
			unsigned char *b = malloc(len ? len : 1);
			if (!b || !get(b, len))
				cut();
			if (bad) {
				free(b);
				if (!reply(q + 8, 22, 0, 0))
					cut();
				continue;
			}
			memcpy(cur + off, b, len);
			if (nlog == caplog && !(log_ = realloc(log_, (caplog = caplog * 2 + 64) * sizeof *log_)))
				die("memory");
			log_[nlog++] = (struct held){off, len, b};
			if (!reply(q + 8, 0, 0, 0))
				cut();
		} else if (type == 0) {
			if (!reply(q + 8, bad ? 22 : 0, cur + off, bad ? 0 : len))
				cut();
		} else if (type == 3) {
			// A flush that the cut comes into has written nothing: the peer's going is seen
			// while it waits.
			struct pollfd p = {peer, POLLRDHUP, 0};
			if (ms > 0)
				usleep((useconds_t)ms * 1000);
			if (poll(&p, 1, 0) > 0 && p.revents & (POLLRDHUP | POLLHUP | POLLERR))
				stamp("cut in a flush"), cut();
			flush();
			stamp("flush");
			if (!reply(q + 8, 0, 0, 0))
				cut();
		} else if (type == 2) {
			cut();
		} else if (!reply(q + 8, 22, 0, 0)) {
			cut();
		}
	}
}
