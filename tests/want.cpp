// What a run must give, from the tests' own model and texts rather than from any build of the
// program: for the platforms whose runs are checked outside the test framework (DOS).
//   want NODELIST CONSOLE LIST    the run on that file: the console's bytes up to the elapsed
//                                 time go to CONSOLE, the list to LIST (only where the run
//                                 succeeds); the exit status is printed
//   want -N CONSOLE [LINES]       a run that ends with outcome N: before any line is read, or
//                                 once the text has passed with the lines of file LINES
#include "e2e.h"
#include "model.h"

static bool put(const char *path, const std::string &s)
{
	FILE *f = fopen(path, "wb");
	bool ok = f && fwrite(s.data(), 1, s.size(), f) == s.size();
	return f && fclose(f) == 0 && ok;
}

// The counts of a text that has passed, and its list.
struct counts {
	long long nod = 0, down = 0, cm = 0;
	std::string list;
};

static counts count(const std::string &file)
{
	counts c;
	std::string text = plain_text(file);
	for (size_t a = 0; a < text.size();) {
		size_t e = text.find('\n', a);
		std::string l = text.substr(a, e == std::string::npos ? e : e - a);
		unsigned f = plain(l);
		c.nod += (f & NODE) != 0;
		c.down += (f & DOWN) != 0;
		if (f & CM)
			c.list += std::to_string(++c.cm) + " " + l + (e == std::string::npos ? "" : "\r\n");
		a = e == std::string::npos ? text.size() : e + 1;
	}
	return c;
}

static std::string shown(const counts &c)
{
	return frames((int)c.cm) + stats(c.nod, c.cm, c.down);
}

int main(int n, char **v)
{
	if ((n == 3 || n == 4) && v[1][0] == '-') {
		int o = atoi(v[1] + 1);
		std::string lines = n == 4 ? slurp(v[3]) : "";
		if (o < 1 || o > 6 || lines == "<none>" ||
		    !put(v[2], banner + (n == 4 ? shown(count(lines)) : "") + outcome(o)))
			return 2;
		printf("%d\n", o);
		return 0;
	}
	if (n != 4) {
		fprintf(stderr, "usage: want NODELIST CONSOLE LIST | want -N CONSOLE [LINES]\n");
		return 2;
	}
	std::string file = slurp(v[1]);
	if (file == "<none>")
		return 2;
	// A control byte before the first 0x1A: no text, nothing counted.
	std::string valid = file.substr(0, file.find('\x1a'));
	for (unsigned char c : valid)
		if (plain_ctl(c)) {
			printf("2\n");
			return put(v[2], banner + outcome(2)) ? 0 : 2;
		}
	counts c = count(file);
	printf("%d\n", c.nod ? 0 : 4);
	return put(v[2], banner + shown(c) + outcome(c.nod ? 5 : 4)) && (!c.nod || put(v[3], c.list))
		       ? 0
		       : 2;
}
