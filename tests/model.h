// A plain model of what the program must find, for the tests and fuzzers to compare with:
// substring searches on whole strings, and the reading rules applied to a whole file.
#ifndef ZK_MODEL_H
#define ZK_MODEL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "form.h"

enum { NODE = 1, DOWN = 2, CM = 4 };

// The patterns, written out here again rather than taken from the program, so that a typo in
// either shows.
inline const std::vector<std::string> &plain_nodes()
{
	static const std::vector<std::string> v = {",V2",  ",V3",  ",V4",  ",HST", ",H14",
						   ",H16", ",H28", ",H33", ",VFC", ",ZYX",
						   ",CM",  ",LO",  ",MO"};
	return v;
}

inline unsigned plain(const std::string &l)
{
	unsigned f = 0;
	for (auto &m : plain_nodes())
		if (l.find(m) != std::string::npos)
			f |= NODE;
	if (l.find("Down,") != std::string::npos)
		f |= DOWN;
	if (l.find(",CM") != std::string::npos)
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

// What the scan must find in a run of whole lines (the last of which may lack its LF): the
// lines up to the first that holds a CR other than one just before a LF; each CM line as it
// stands in the run, up to its LF.
struct plain_run {
	int64_t nod = 0, down = 0;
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
	for (size_t k = 0; k < r.ncm; k++)
		p.cm.push_back(b.substr(r.cm[k][0], r.cm[k][1] - r.cm[k][0]));
	return p;
}

// How form f differs from the model on a run and on the bytes of it, or "" where it does not.
// after: the bytes past the run, as in form_lines.
inline std::string form_differs(const form &f, const std::string &run,
				const std::string &after = ",CMDown,HST\r\r,V2,ZYX,Down,CM,LO,H16")
{
	plain_run want = plain_lines(run), got = form_lines(f, run, after);
	std::string why;
	if (got.used != want.used)
		why += " used " + std::to_string(got.used) + " not " + std::to_string(want.used);
	if (got.nod != want.nod)
		why += " nodes " + std::to_string(got.nod) + " not " + std::to_string(want.nod);
	if (got.down != want.down)
		why += " down " + std::to_string(got.down) + " not " + std::to_string(want.down);
	if (got.cm != want.cm)
		why += " CM lines differ";
	// The check, with refused bytes past the end that it must not look at.
	std::string b = run + std::string(KSLACK, '\x02');
	size_t m = f.check((const unsigned char *)b.data(), run.size()), bad = 0;
	while (bad < run.size() && !plain_ctl((unsigned char)run[bad]))
		bad++;
	if (m != bad / 64 * 64)
		why += " check " + std::to_string(m) + " not " + std::to_string(bad / 64 * 64);
	return why.empty() ? why : f.name + std::string(":") + why;
}

// The features of a mask, by name: " avx2 bmi1".
inline std::string feature_names(unsigned m)
{
	static const struct {
		unsigned f;
		const char *name;
	} t[] = {{F_SSSE3, "ssse3"}, {F_AVX2, "avx2"},     {F_BMI1, "bmi1"}, {F_BMI2, "bmi2"},
		 {F_LZCNT, "lzcnt"}, {F_POPCNT, "popcnt"}, {F_NEON, "neon"},
		 {F_AVX512F, "avx512f"}, {F_AVX512BW, "avx512bw"}, {F_AVX512VL, "avx512vl"}};
	std::string s;
	for (auto &e : t)
		if (m & e.f)
			s += std::string(" ") + e.name;
	return s;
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
