/* The floor of the job, as one process: what no program doing it can beat. It reads the
 * nodelist once in blocks of 128 KiB, page-aligned, and as it goes writes the list it should
 * give (made beforehand, and mapped, so that having its bytes costs next to nothing) to a new
 * file in the current folder, the share of it that the part read so far stands for, sending
 * it to the disk every SENT bytes; then it flushes the list, renames it over list.cm and
 * flushes the folder.
 *   floor NODELIST WANTED
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SENT
#define SENT (1 << 18)
#endif

static char buf[1 << 17] __attribute__((aligned(4096)));
static int out;
static const char *list;
static size_t wrote, sent;

static void die(const char *what)
{
	perror(what);
	exit(1);
}

/* The list up to byte n. */
static void put(size_t n)
{
	while (wrote < n) {
		ssize_t r = write(out, list + wrote, n - wrote);
		if (r <= 0)
			die("write");
		wrote += (size_t)r;
	}
	if (SENT && wrote - sent >= SENT) {
		sync_file_range(out, (off_t)sent, (off_t)(wrote - sent), SYNC_FILE_RANGE_WRITE);
		sent = wrote;
	}
}

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: floor NODELIST WANTED\n");
		return 2;
	}
	int in = open(argv[1], O_RDONLY), w = open(argv[2], O_RDONLY);
	struct stat si, sw;
	if (in < 0 || fstat(in, &si) != 0)
		die(argv[1]);
	if (w < 0 || fstat(w, &sw) != 0)
		die(argv[2]);
	size_t n = (size_t)sw.st_size, size = (size_t)si.st_size, got = 0;
	list = "";
	if (n && (list = mmap(NULL, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, w, 0)) == MAP_FAILED)
		die(argv[2]);
	close(w);
	out = open(".list.cm.floor", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (out < 0)
		die(".list.cm.floor");
	ssize_t r;
	while ((r = read(in, buf, sizeof buf)) > 0) {
		got += (size_t)r;
		/* Whole lines of it only, as a program that lists lines can. */
		size_t k = got >= size ? n : (size_t)((double)n * got / size);
		while (k > wrote && k < n && list[k - 1] != '\n')
			k--;
		put(k);
	}
	if (r < 0)
		die(argv[1]);
	close(in);
	put(n);
	if (fsync(out) != 0 || close(out) != 0)
		die("fsync");
	if (rename(".list.cm.floor", "list.cm") != 0)
		die("rename");
	int d = open(".", O_RDONLY | O_DIRECTORY);
	if (d < 0 || fsync(d) != 0)
		die("fsync .");
	return 0;
}
