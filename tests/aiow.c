/* Another program that writes a file by Linux's own AIO (io_submit), which raises no inotify
 * event: aiow FILE OFFSET TEXT writes TEXT at OFFSET, in place. Its open does not wait for a
 * reader's lease but asks again for 10 s at most, so that a lease that is not let go at once
 * shows as a failure. Plain system calls, no libaio. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: aiow FILE OFFSET TEXT\n");
		return 2;
	}
	int fd = -1;
	for (int k = 0; k < 1000; k++) {
		fd = open(argv[1], O_WRONLY | O_NONBLOCK | O_CLOEXEC);
		if (fd >= 0 || errno != EWOULDBLOCK)
			break;
		struct timespec t = {0, 10000000};
		nanosleep(&t, NULL);
	}
	if (fd < 0) {
		perror("aiow: open");
		return 1;
	}
	aio_context_t ctx = 0;
	if (syscall(SYS_io_setup, 1, &ctx) != 0) {
		perror("aiow: io_setup");
		return 1;
	}
	struct iocb cb;
	memset(&cb, 0, sizeof cb);
	cb.aio_fildes = (uint32_t)fd;
	cb.aio_lio_opcode = IOCB_CMD_PWRITE;
	cb.aio_buf = (uint64_t)(uintptr_t)argv[3];
	cb.aio_nbytes = strlen(argv[3]);
	cb.aio_offset = atoll(argv[2]);
	struct iocb *list[1] = {&cb};
	struct io_event ev;
	if (syscall(SYS_io_submit, ctx, 1, list) != 1 ||
	    syscall(SYS_io_getevents, ctx, 1, 1, &ev, NULL) != 1 || ev.res != (int64_t)cb.aio_nbytes) {
		perror("aiow: io_submit");
		return 1;
	}
	syscall(SYS_io_destroy, ctx);
	return close(fd) != 0;
}
