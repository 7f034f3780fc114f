// A plain model of what the program must find, for the tests and fuzzers to compare with:
// substring searches on whole strings, and the reading rules applied to a whole file.
#ifndef ZK_MODEL_H
#define ZK_MODEL_H

#include <string>

#include "linetest.h"

inline unsigned plain(const std::string &l)
{
	unsigned f = 0;
	for (auto &m : mask_n)
		if (l.find(m) != std::string::npos)
			f |= NODE;
	if (l.find(mask_d) != std::string::npos)
		f |= DOWN;
	if (l.find(mask) != std::string::npos)
		f |= CM;
	return f;
}

// The text of a file: cut at its first 0x1A, every CR dropped.
inline std::string plain_text(const std::string &file)
{
	std::string t;
	for (char c : file.substr(0, file.find('\x1a')))
		if (c != '\r')
			t += c;
	return t;
}

inline bool plain_ctl(unsigned char c)
{
	return c < 9 || (c > 13 && c < 0x20);
}

#endif
