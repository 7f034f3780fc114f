// The line test, in its fast and its portable form, against a plain substring search.
#include <gtest/gtest.h>

#include <string>

#include "dostext.h"
#include "linetest.h"
#include "model.h"

namespace {

// Both forms on the line, with slack after it that would complete any pattern cut by its end.
void check(const std::string &l)
{
	std::string b = l + std::string("M,CMDown,HSTZYX,V2,C,M").substr(0, SLACK);
	b.resize(l.size() + SLACK, ',');
	EXPECT_EQ(lt_test(b.data(), l.size()), plain(l)) << l;
	EXPECT_EQ(lt_port(b.data(), l.size()), plain(l)) << l;
}

struct init {
	init() { lt_init(); }
} once;

} // namespace

TEST(LineTest, Table)
{
	struct {
		std::string line;
		unsigned want;
	} cases[] = {
		{"", 0},
		{",CM", NODE | CM},
		{",CMX", NODE | CM},
		{",cm,Cm,cM", 0},
		{",C", 0},
		{",V32B", NODE},
		{",V42B", NODE},
		{",V2", NODE},
		{",V", 0},
		{",HS", 0},
		{",H1", 0},
		{",H34", 0},
		{",LO", NODE},
		{",MO", NODE},
		{",ZYX", NODE},
		{",VFC", NODE},
		{"Down,1,x", DOWN},
		{"Down", 0},
		{"own,", 0},
		{"Down ,", 0},
		{"Down,2,x,CM,HST", NODE | DOWN | CM},
		{";S,CM in a comment", NODE | CM},
		{",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,CM", NODE | CM},
		{"nnnnnnnnnnnnnnnnnnnnnnnnnnnnn,Down,", DOWN},
	};
	for (auto &c : cases) {
		EXPECT_EQ(plain(c.line), c.want) << c.line;
		check(c.line);
	}
}

TEST(LineTest, EveryPatternAtEveryOffsetWholeOrCut)
{
	std::vector<std::string> pats(std::begin(mask_n), std::end(mask_n));
	pats.push_back(mask_d);
	for (auto &p : pats)
		for (size_t off = 0; off < 48; off++)
			for (size_t cut = 1; cut <= p.size(); cut++) {
				check(std::string(off, 'x') + p.substr(0, cut));
				check(std::string(off, 'n') + p.substr(0, cut) + std::string(off % 5, 'y'));
			}
}
