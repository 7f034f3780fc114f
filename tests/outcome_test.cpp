// The outcome of a run over every combination of what the reading of the nodelist met, the
// state of the new list and the node lines found; and the exit status each gives.
#include <gtest/gtest.h>

#include "outcome.h"

TEST(Outcome, EveryCombination)
{
	// For each state of the nodelist: the outcome with the list made, not made, not written
	// and not put in place, first with no node line, then with some.
	struct {
		int t;
		const char *what;
		int want[2][4];
	} rows[] = {
		{T_NONE, "a good text", {{4, 6, 6, 6}, {5, 6, 6, 6}}},
		{T_CTL, "a control byte", {{2, 2, 2, 2}, {2, 2, 2, 2}}},
		{T_READ, "a read error", {{3, 3, 3, 3}, {3, 3, 3, 3}}},
		{T_CHANGED, "changed", {{3, 3, 3, 3}, {3, 3, 3, 3}}},
		{T_SHORT, "cut short", {{3, 3, 3, 3}, {3, 3, 3, 3}}},
		{T_LONG, "a line too long", {{3, 3, 3, 3}, {3, 3, 3, 3}}},
		{T_SUM, "a stream's CRC missed", {{3, 3, 3, 3}, {3, 3, 3, 3}}},
		{T_ARC, "a damaged archive", {{3, 3, 3, 3}, {3, 3, 3, 3}}},
	};
	const int lists[] = {L_MADE, L_NOMAKE, L_NOWRITE, L_NOPLACE};
	for (auto &r : rows)
		for (int some = 0; some < 2; some++)
			for (int l = 0; l < 4; l++)
				EXPECT_EQ(judge(r.t, lists[l], some ? 7 : 0), r.want[some][l])
					<< r.what << ", list state " << l << (some ? ", node lines" : "");
}

TEST(Outcome, CountsShowForATextReadWithoutAFailingReadIntoAListMade)
{
	for (int t : {T_NONE, T_CHANGED, T_SHORT, T_LONG, T_SUM}) {
		EXPECT_TRUE(counted(t, L_MADE)) << t;
		EXPECT_FALSE(counted(t, L_NOMAKE)) << t;
	}
	for (int t : {T_CTL, T_READ, T_ARC})
		EXPECT_FALSE(counted(t, L_MADE)) << t;
}

TEST(Outcome, StatusIsTheOutcomesNumberButForSuccess)
{
	const int want[] = {0, 1, 2, 3, 4, 0, 6};
	for (int o = O_USAGE; o <= O_NOLIST; o++)
		EXPECT_EQ(status((outcome)o), want[o]) << o;
}
