// What a run must give, from the tests' own model and texts rather than from any build of the
// program: for the platforms whose runs are checked outside the test framework (DOS).
//   want NODELIST CONSOLE LIST    the run on that file: the console's bytes up to the elapsed
//                                 time go to CONSOLE, the list to LIST (only where the run
//                                 succeeds); the exit status is printed
//   want -N CONSOLE [LINES]       a run that ends with outcome N: before any line is read, or
//                                 once the text has passed with the lines of file LINES
#include "want.h"

static bool put(const char *path, const std::string &s)
{
	FILE *f = fopen(path, "wb");
	bool ok = f && fwrite(s.data(), 1, s.size(), f) == s.size();
	return f && fclose(f) == 0 && ok;
}

int main(int n, char **v)
{
	if ((n == 3 || n == 4) && v[1][0] == '-') {
		int o = atoi(v[1] + 1);
		std::string lines = n == 4 ? slurp(v[3]) : "";
		if (o < 1 || o > 6 || lines == "<none>" ||
		    !put(v[2], n == 4 ? shown_before(lines, o) : banner + outcome(o)))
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
	wanted w = want_of(file);
	printf("%d\n", w.st);
	return put(v[2], w.out) && (w.st || put(v[3], w.list)) ? 0 : 2;
}
