// How a run ends: its outcome from what the reading of the nodelist met, the state of the new
// list and the node lines found, and the exit status that tells a script of it.
#ifndef ZK_OUTCOME_H
#define ZK_OUTCOME_H

#include <cstdint>

#include "dostext.h"

enum outcome {
	O_USAGE = 1, // no nodelist named
	O_NOTTEXT,   // it holds a control byte
	O_TROUBLE,   // it cannot be opened or read, or changed during the run
	O_NONODE,    // it has no node line
	O_OK,        // the new list is in place
	O_NOLIST,    // list.cm cannot be made, written or put in place
};

// The new list, as far as the run has gone with it.
enum { L_MADE, L_NOMAKE, L_NOWRITE, L_NOPLACE };

// Faults of the nodelist come first (what was read is no text, or not all of it was read),
// then faults of the list, then a text without a node line.
inline outcome judge(int t, int list, int64_t nod)
{
	if (t == T_CTL)
		return O_NOTTEXT;
	if (t != T_NONE)
		return O_TROUBLE;
	if (list != L_MADE)
		return O_NOLIST;
	return nod < 1 ? O_NONODE : O_OK;
}

// The spinner and the counts show for a text that passed its check and whose reads did not fail
// (it may still have changed, held a line too long for memory, or missed its CRC), into a list
// that was made: not for a damaged archive, whose reads failed.
inline bool counted(int t, int list)
{
	return t != T_CTL && t != T_READ && t != T_ARC && list == L_MADE;
}

// 0 for a run that succeeded, the outcome's own number for every other (IF ERRORLEVEL).
inline int status(outcome a)
{
	return a == O_OK ? 0 : (int)a;
}

#endif
