// libFuzzer: the input as a run of lines (a LF is added where it does not end in one), given
// to the block test in the form the machine runs and in its plain form, with exactly its slack
// after it, and compared with the plain model.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "blocktest.h"
#include "linetest.h"
#include "model.h"

static bool fast;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	lt_init();
	fast = bt_init();
	return 0;
}

static void same(const plain_run &w, const char *p, size_t used, const btres &r, const char *form)
{
	bool ok = used == w.used && r.nod == w.nod && r.down == w.down && r.lines == w.lines &&
		  r.ncm == w.cm.size();
	for (size_t k = 0; ok && k < r.ncm; k++)
		ok = std::string(p + r.cm[k][0], r.cm[k][1]) == w.cm[k];
	if (!ok) {
		fprintf(stderr, "%s: used %zu/%zu nodes %lld/%lld down %lld/%lld lines %lld/%lld cm %zu/%zu\n",
			form, used, w.used, (long long)r.nod, (long long)w.nod, (long long)r.down,
			(long long)w.down, (long long)r.lines, (long long)w.lines, r.ncm, w.cm.size());
		abort();
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string run((const char *)data, size);
	if (run.empty() || run.back() != '\n')
		run += '\n';
	plain_run w = plain_lines(run);
	static const char tail[] = "M,CMDown,HSTV2ZYXVFC,LO,MO,H1433\r\r";
	char *b = (char *)malloc(run.size() + BT_SLACK);
	memcpy(b, run.data(), run.size());
	for (size_t k = 0; k < BT_SLACK; k++)
		b[run.size() + k] = tail[k % (sizeof tail - 1)];
	std::unique_ptr<uint32_t[][2]> cm(new uint32_t[run.size() / 4 + 1][2]);
	btres r;
	r.cm = cm.get();
	same(w, b, bt_plain(b, run.size(), r), r, "bt_plain");
	if (fast) {
		btres f;
		f.cm = cm.get();
		same(w, b, bt_run(b, run.size(), f), f, "bt_run");
	}
	free(b);
	return 0;
}
