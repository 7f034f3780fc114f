// What a run on a nodelist file must give, from the plain model and the tests' own texts
// rather than from any build of the program: its exit status, its console bytes up to the
// elapsed time, and the list (empty where the run fails, and so leaves list.cm as it was).
#ifndef ZK_WANT_H
#define ZK_WANT_H

#include "e2e.h"
#include "model.h"

struct wanted {
	int st = 0;
	std::string out, list;
};

inline wanted want_of(const std::string &file)
{
	wanted w;
	// A control byte before the first 0x1A: no text, nothing counted.
	for (unsigned char c : file.substr(0, file.find('\x1a')))
		if (plain_ctl(c)) {
			w.st = 2;
			w.out = banner + outcome(2);
			return w;
		}
	std::string text = plain_text(file);
	long long nod = 0, down = 0, cm = 0;
	for (size_t a = 0; a < text.size();) {
		size_t e = text.find('\n', a);
		std::string l = text.substr(a, e == std::string::npos ? e : e - a);
		unsigned f = plain(l);
		nod += (f & NODE) != 0;
		down += (f & DOWN) != 0;
		if (f & CM)
			w.list += std::to_string(++cm) + " " + l + (e == std::string::npos ? "" : "\r\n");
		a = e == std::string::npos ? text.size() : e + 1;
	}
	w.st = nod ? 0 : 4;
	w.out = banner + frames((int)cm) + stats(nod, cm, down) + outcome(nod ? 5 : 4);
	if (!nod)
		w.list.clear();
	return w;
}

// The counts and list of the lines of a text that has passed, shown before outcome o.
inline std::string shown_before(const std::string &lines, int o)
{
	wanted w = want_of(lines);
	return w.out.substr(0, w.out.size() - outcome(w.st ? 4 : 5).size()) + outcome(o);
}

#endif
