// A plain model of what the program must find, for the tests and fuzzers to compare with:
// substring searches on whole strings, and the reading rules applied to a whole file.
#ifndef ZK_MODEL_H
#define ZK_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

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

// What the block test must find in a run of whole lines p[0..n): the lines up to the first
// that holds a CR other than one before its LF, each without that CR and its LF.
struct plain_run {
	int64_t nod = 0, down = 0, lines = 0;
	std::vector<std::string> cm;
	size_t used = 0;
};

inline plain_run plain_lines(const std::string &run)
{
	plain_run r;
	size_t at = 0;
	while (at < run.size()) {
		size_t e = run.find('\n', at);
		if (e == std::string::npos)
			break;
		std::string l = run.substr(at, e - at);
		if (!l.empty() && l.back() == '\r')
			l.pop_back();
		if (l.find('\r') != std::string::npos)
			break;
		unsigned f = plain(l);
		r.nod += (f & NODE) != 0;
		r.down += (f & DOWN) != 0;
		r.lines++;
		if (f & CM)
			r.cm.push_back(l);
		at = e + 1;
		r.used = at;
	}
	return r;
}

#endif
