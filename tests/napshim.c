/* Preloaded by the end-to-end tests: every wait of the program returns at once and leaves a BEL
 * on its standard output instead, so a test sees where the waits fell between the texts. */
#include <time.h>
#include <unistd.h>

int nanosleep(const struct timespec *req, struct timespec *rem)
{
	(void)req;
	(void)rem;
	return write(1, "\a", 1) == 1 ? 0 : -1;
}

int clock_nanosleep(clockid_t id, int flags, const struct timespec *req, struct timespec *rem)
{
	(void)id;
	(void)flags;
	return nanosleep(req, rem);
}
