// zelkorn: counts the node lines and the down lines of an FTN nodelist and lists the lines
// that carry CM, numbered, in list.cm.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "blocktest.h"
#include "console.h"
#include "dostext.h"
#include "linetest.h"
#include "sys.h"

static dosin in;
static dosout out;
static int64_t st, en;

// The console texts, in code page 866.
static const char *const msg[] = {
	nullptr,
	// "\nСмотри сюды: zelkorn.exe nodelist\n"
	"\n\x91\xac\xae\xe2\xe0\xa8 \xe1\xee\xa4\xeb: zelkorn.exe nodelist\n",
	// "\nМоя твоя не понимать!\nДелай так: zelkorn.exe nodelist\n"
	"\n\x8c\xae\xef \xe2\xa2\xae\xef \xad\xa5 \xaf\xae\xad\xa8\xac\xa0\xe2\xec!\n"
	"\x84\xa5\xab\xa0\xa9 \xe2\xa0\xaa: zelkorn.exe nodelist\n",
	// "\nКажеться у меня траблы!\nERROR 3\n"
	"\n\x8a\xa0\xa6\xa5\xe2\xec\xe1\xef \xe3 \xac\xa5\xad\xef \xe2\xe0\xa0\xa1\xab\xeb!\n"
	"ERROR 3\n",
	// "\nИ что ты ожидал?\nДелай так: zelkorn.exe nodelist\n"
	"\n\x88 \xe7\xe2\xae \xe2\xeb \xae\xa6\xa8\xa4\xa0\xab?\n"
	"\x84\xa5\xab\xa0\xa9 \xe2\xa0\xaa: zelkorn.exe nodelist\n",
	// "\nOK.\n" "Смотри файл --> list.cm\n"
	"\nOK.\n"
	"\x91\xac\xae\xe2\xe0\xa8 \xe4\xa0\xa9\xab --> list.cm\n",
	// "\nНе могу записать list.cm!\n"
	"\n\x8d\xa5 \xac\xae\xa3\xe3 \xa7\xa0\xaf\xa8\xe1\xa0\xe2\xec list.cm!\n",
};

// "Натикало: %.2fceк\n", "ce" in Latin letters
static const char tick[] = "\x8d\xa0\xe2\xa8\xaa\xa0\xab\xae: %.2fce\xaa\n";
// "Всего - %d, CMных - %d, Даунов - %d.\n", "CM" in Latin letters
static const char stats[] = "\x82\xe1\xa5\xa3\xae - %lld, CM\xad\xeb\xe5 - %lld, "
			   "\x84\xa0\xe3\xad\xae\xa2 - %lld.\n";

static void put(const char *s)
{
	con_put(s, strlen(s));
}

[[noreturn]] static void endd(int a)
{
	put(msg[a]);
	en = sys_ms();
	char t[64];
	snprintf(t, sizeof t, tick, (double)(en - st) / 1000);
	put(t);
	dout_close(out);
	din_close(in);
	con_flush();
	exit(a == 4 || a == 5 ? 0 : 1);
}

static void logo()
{
	static const char *const l[] = {
		"\xda\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf \n",
		"\xb3  \x8a\xe0\xe3\xac\xa7\xa8\xab\xa0 \x91\x8c \xad\xae\xa4.  \xb3 \n", // Крумзила СМ нод.
		"\xb3kalornix@example.org\xb3 \n",
		"\xb3   2:9999/1.1       \xb3 \n",
		"\xb3  V0.1 (26.05.98)   \xb3 \n",
		"\xb3     KALORNIX       \xb3 \n",
		"\xc0\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xd9 \n",
	};
	for (const char *s : l)
		put(s);
}

static void vertol()
{
	static const char fr[] = "\\\b|\b/\b-\b";
	if (!con_tty()) { // the same bytes at once, without the waits
		con_raw(fr, 8);
		return;
	}
	for (int k = 0; k < 8; k += 2) {
		con_put(fr + k, 2);
		sys_nap();
	}
}

// The entries' numbers, counted up in decimal digits from nb, before a space at the end.
static char num[24];
static char *nb;

// One entry of list.cm: the next number, a space, the line and, if lf, a CR LF. The bytes go
// out as they are: the line holds no LF, unless it comes with its own CR LF already.
static void entry(const char *p, size_t n, bool lf)
{
	char *d = num + sizeof num - 2;
	while (d >= nb && *d == '9')
		*d-- = '0';
	if (d < nb)
		*(nb = d) = '1';
	else
		++*d;
	dout_raw(out, nb, (size_t)(num + sizeof num - nb));
	dout_raw(out, p, n);
	if (lf)
		dout_raw(out, "\r\n", 2);
}

int main(int n, char **fnam)
{
	sys_init();
	sys_args(n, fnam);
	lt_init();
	st = sys_ms();
	con_init();
	int64_t nod_c = 0, down = 0, j = 0;
	logo();
	if (n < 2)
		endd(1);
	if (!din_open(in, fnam[1]))
		endd(3);
	int64_t pt = din_tell(in);
	int64_t a = getstr(in);
	if (a == -1)
		endd(2);
	// The scan reads exactly the text that passed, however the file may change meanwhile.
	int64_t lim = din_tell(in);
	if (in.err || !din_seek(in, pt))
		endd(3);
	din_limit(in, lim);
	// Creating list.cm over the nodelist itself would destroy the input.
	if (!dout_create(out, "list.cm", in.fd))
		endd(6);

	// Where the machine has a block test, the lines that lie whole in the stream's buffer are
	// tested all at once; the others, one at a time.
	static uint32_t cms[ZK_BLOCK / 4 + 1][2];
	bool blk = bt_init();
	nb = num + sizeof num - 1;
	*nb = ' ';
	int64_t lines = 0;
	const char *p;
	size_t len;
	bool lf;
	for (;;) {
		if (blk && din_run(in, &p, &len)) {
			btres r;
			r.cm = cms;
			size_t m = bt_run(p, len, r);
			nod_c += r.nod;
			down += r.down;
			lines += r.lines;
			for (size_t k = 0; k < r.ncm; k++, j++) {
				// The line's own CR LF, where it has one, goes out with it.
				const char *q = p + cms[k][0];
				size_t l = cms[k][1];
				vertol();
				if (q[l] == '\r')
					entry(q, l + 2, false);
				else
					entry(q, l, true);
			}
			din_skip(in, m);
			if (m == len)
				continue;
		}
		if (!din_line(in, &p, &len, &lf))
			break;
		lines += lf;
		unsigned f = lt_test(p, len);
		nod_c += f & NODE ? 1 : 0;
		down += f & DOWN ? 1 : 0;
		if (f & CM) {
			vertol();
			entry(p, len, lf);
			j++;
		}
	}
	// As many lines as the validation counted, or the text has changed since.
	bool changed = lines != a;
	bool ok = dout_close(out);

	char t[160];
	snprintf(t, sizeof t, stats, (long long)nod_c, (long long)j, (long long)down);
	put(t);
	if (in.err || changed)
		endd(3);
	if (!ok)
		endd(6);
	endd(nod_c < 1 ? 4 : 5);
}
