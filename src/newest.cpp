// The choice of the newest NODELIST.nnn, over the system's listing of a folder.
#include "newest.h"

#include <cstdint>
#include <cstring>

#include "sys.h"

namespace {

struct pick {
	const char *base;
	size_t bl;
	bool got = false, bad = false;
	int64_t t = 0;
	int num = -1;
	char name[ZK_PATH];
};

// Not on the stack, which is small on DOS; and not a static of the function, whose guard
// would be the C++ runtime's.
pick p;

char up(char c)
{
	return c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
}

// The number of a name of the kind, or -1: three digits (NODELIST.052), or the weekly
// archive's letter for its archiver and the day's last two digits (NODELIST.Z52, .A52).
int number(const pick &p, const char *x)
{
	if (strlen(x) != p.bl + 4 || x[p.bl] != '.')
		return -1;
	for (size_t i = 0; i < p.bl; i++)
		if (up(x[i]) != up(p.base[i]))
			return -1;
	int n = 0;
	size_t k = p.bl + 1;
	if (up(x[k]) >= 'A' && up(x[k]) <= 'Z')
		k++;
	for (; k < p.bl + 4; k++) {
		if (x[k] < '0' || x[k] > '9')
			return -1;
		n = n * 10 + x[k] - '0';
	}
	return n;
}

bool keep(const char *x, const sys_ent *e, void *arg)
{
	pick &p = *(pick *)arg;
	int n = number(p, x);
	if (!e || n < 0)
		return n >= 0;
	// A file that cannot be looked at may be the newest: the choice cannot be made.
	if (e->err && !sys_none(e->err)) {
		p.bad = true;
		strcpy(p.name, x);
		sys_err = e->err;
		return false;
	}
	if (e->err || !e->file)
		return true;
	// The newest by time, not by number: the day of the year starts again in January. Of two
	// of the same time, the larger number; of the same number, the larger name.
	if (p.got && (e->t < p.t || (e->t == p.t && (n < p.num || (n == p.num &&
							     strcmp(x, p.name) < 0)))))
		return true;
	p.got = true;
	p.t = e->t;
	p.num = n;
	strcpy(p.name, x);
	return true;
}

} // namespace

int newest(const char *path, char *o, size_t n)
{
	const char *base = path;
	for (const char *c = path; *c; c++)
		if (*c == '/' || (sys_slash && (*c == '\\' || *c == ':')))
			base = c + 1;
	if (!*base || strchr(base, '.'))
		return -1;
	size_t dl = (size_t)(base - path);
	char dir[ZK_PATH];
	if (dl + strlen(base) + 5 > sizeof dir || dl + strlen(base) + 5 > n)
		return 0;
	memcpy(dir, path, dl);
	dir[dl] = 0;
	p = pick();
	p.base = base;
	p.bl = strlen(base);
	if (!sys_list(dir, keep, &p)) {
		if (sys_none(sys_err))
			return 0;
		strcpy(o, dl ? dir : ".");
		return -2;
	}
	if (!p.got && !p.bad)
		return 0;
	memcpy(o, path, dl);
	strcpy(o + dl, p.name);
	return p.bad ? -2 : 1;
}
