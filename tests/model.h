// A plain model of what the program must find, for the tests and fuzzers to compare with:
// substring searches on whole strings, and the reading rules applied to a whole file.
#ifndef ZK_MODEL_H
#define ZK_MODEL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "form.h"
#include "patterns.h"

enum { NODE = 1, DOWN = 2, CM = 4 };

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

// The check value of bytes at file offset off on.
inline ck plain_ck(const std::string &b, int64_t off = 0)
{
	ck c;
	for (size_t i = 0; i < b.size(); i++)
		ck_add(c, off + (int64_t)i, (unsigned char)b[i]);
	return c;
}

// What the scan must find in a run of whole lines (the last of which may lack its LF): the
// lines up to the first that holds a CR other than one just before a LF; each CM line as it
// stands in the run, up to its LF.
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
		bool lf = e != std::string::npos;
		if (!lf)
			e = run.size();
		std::string raw = run.substr(at, e - at), l = raw;
		if (lf && !l.empty() && l.back() == '\r')
			l.pop_back();
		if (l.find('\r') != std::string::npos)
			break;
		unsigned f = plain(l);
		r.nod += (f & NODE) != 0;
		r.down += (f & DOWN) != 0;
		r.lines += lf;
		if (f & CM)
			r.cm.push_back(raw);
		at = lf ? e + 1 : e;
		r.used = at;
	}
	return r;
}

// A form's scan of a run, in the model's terms. The bytes after the run (a LF among them
// would end a line) complete patterns cut by its end, none of which may be found.
inline plain_run form_lines(const form &f, const std::string &run,
			    const std::string &after = ",CMDown,HST\r\r,V2,ZYX,Down,CM,LO,H16")
{
	std::string b = run + after.substr(0, KSLACK);
	b.resize(run.size() + KSLACK, ',');
	std::unique_ptr<size_t[][2]> cm(new size_t[run.size() / 4 + 1][2]);
	scanres r;
	r.cm = cm.get();
	plain_run p;
	p.used = f.scan(b.data(), run.size(), r);
	p.nod = r.nod;
	p.down = r.down;
	p.lines = r.lines;
	for (size_t k = 0; k < r.ncm; k++)
		p.cm.push_back(b.substr(r.cm[k][0], r.cm[k][1] - r.cm[k][0]));
	return p;
}

// The forms this machine runs.
inline std::vector<const form *> runnable()
{
	std::vector<const form *> v;
	for (const form *const *f = forms; *f; f++)
		if (form_runs(**f))
			v.push_back(*f);
	return v;
}

#endif
