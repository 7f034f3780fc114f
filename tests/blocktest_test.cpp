// The block test, in the form the machine runs and in its plain form, against the plain model
// of a run of lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "blocktest.h"
#include "linetest.h"
#include "model.h"

namespace {

struct init {
	bool fast;
	init()
	{
		lt_init();
		fast = bt_init();
	}
} once;

plain_run block(const std::string &run, size_t (*f)(const char *, size_t, btres &))
{
	// Slack that would complete any pattern cut by the run's end.
	std::string b = run + std::string(",CMDown,HST\r\r,V2,ZYX,Down,CM,LO").substr(0, 32);
	b.resize(run.size() + BT_SLACK, ',');
	std::unique_ptr<uint32_t[][2]> cm(new uint32_t[run.size() / 4 + 1][2]);
	btres r;
	r.cm = cm.get();
	plain_run p;
	p.used = f(b.data(), run.size(), r);
	p.nod = r.nod;
	p.down = r.down;
	p.lines = r.lines;
	for (size_t k = 0; k < r.ncm; k++)
		p.cm.push_back(b.substr(r.cm[k][0], r.cm[k][1]));
	return p;
}

void check(const std::string &run)
{
	plain_run want = plain_lines(run);
	std::vector<std::pair<const char *, size_t (*)(const char *, size_t, btres &)>> forms = {
		{"bt_plain", bt_plain}};
	if (once.fast)
		forms.push_back({"bt_run", bt_run});
	for (auto &f : forms) {
		plain_run got = block(run, f.second);
		EXPECT_EQ(got.used, want.used) << f.first << " on " << run;
		EXPECT_EQ(got.lines, want.lines) << f.first << " on " << run;
		EXPECT_EQ(got.nod, want.nod) << f.first << " on " << run;
		EXPECT_EQ(got.down, want.down) << f.first << " on " << run;
		EXPECT_EQ(got.cm, want.cm) << f.first << " on " << run;
	}
}

} // namespace

TEST(BlockTest, Runs)
{
	std::string l60 = std::string(56, 'x') + ",CM\n", l200 = std::string(197, 'y') + "\n";
	for (std::string run : std::vector<std::string>{
		     "\n",
		     std::string(",\0\0\0\n", 5), // bytes that no slot holds
		     ",\x80\x80\x80\n,\xff\xff\xff\n",
		     ",CM\n",
		     ",CM\r\n",
		     "\r\n\r\n,V34\r\n",
		     "a,CM\nb\nc,cm\nDown,1\n",
		     ",CM,XA\r\nDown,2,x\r\n;S,CM\r\n,H14\n,H16\n,H15\n,H18\n,HST\n,HSX\n",
		     ",C\rM\n,CM\n",          // the stray CR stops the run at its line
		     ",CM\nx\ry\n,CM\n",      // after one line
		     "x\r\r\n,CM\n",          // a CR before a CR LF is stray too
		     l60 + l60 + l60,         // lines across the 64-byte steps
		     l200 + l60 + l200 + "Down,\n",
	     })
		check(run);
}

TEST(BlockTest, EveryPatternAtEveryOffsetAndAcrossTheSteps)
{
	std::vector<std::string> pats(std::begin(mask_n), std::end(mask_n));
	pats.push_back(mask_d);
	for (auto &p : pats)
		for (size_t off = 0; off < 140; off++) {
			std::string pad(off, off % 3 ? 'x' : ',');
			check(pad + p + "\n" + pad + p.substr(0, p.size() - 1) + "\n" + p.substr(1) + "\n");
			check(std::string(off, 'D') + p + "\r\n" + std::string(130 - off % 64, 'n') + "\n");
		}
}

TEST(BlockTest, LongRunOfMixedLines)
{
	std::string run;
	for (int i = 0; i < 3000; i++) {
		run += std::string(i % 97, 'a' + i % 26);
		static const char *const f[] = {",CM", ",V34", "Down,", ",XA", ",H16", ",cm", ",MO"};
		run += f[i % 7];
		run += i % 5 ? "\r\n" : "\n";
	}
	check(run);
}
