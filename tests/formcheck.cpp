// Every form of the scan and of the check that this machine runs, against the plain model, on
// runs made up of the patterns' pieces, line ends, stray CRs, control bytes and high bytes.
// Plain C++, so that it also runs where a cross build has no test framework (under qemu-user,
// for the NEON form). Prints the forms and the choice; exits 1 at the first difference.
#include <cstdint>
#include <cstdio>
#include <string>

#include "model.h"

namespace {

uint64_t seed = 866;
unsigned rnd(unsigned n)
{
	seed = seed * 6364136223846793005ull + 1442695040888963407ull;
	return (unsigned)(seed >> 33) % n;
}

std::string make()
{
	static const char *const bits[] = {",",   "C",   "M",    "CM",   ",CM", ",V",  "V2",  "3",
					   ",H1", "4",   "6",    "HST",  "ZYX", "Down", "Dow", "n,",
					   ",LO", ",MO", ",VFC", ",H33", "x",   "  ",   "\r",  "\n",
					   "\r\n", "\t", "\x80", "\xff", "\x1b", "\x01", ",cm", ";S"};
	std::string s;
	unsigned n = rnd(4) ? rnd(40) : rnd(400);
	while (n--)
		s += bits[rnd(sizeof bits / sizeof *bits)];
	return s;
}

} // namespace

int main(int argc, char **argv)
{
	// The features each form built in is declared to need, for the instruction check.
	if (argc > 1 && std::string(argv[1]) == "--needs") {
		for (const form *const *f = forms; *f; f++)
			printf("%s:%s\n", (*f)->name, feature_names((*f)->needs).c_str());
		return 0;
	}
	form_init();
	std::string names;
	for (const form *f : runnable())
		names += std::string(" ") + f->name;
	printf("formcheck: forms%s; chosen %s\n", names.c_str(), zk->name);
	int n = 0;
	for (; n < 20000; n++) {
		std::string run = make();
		for (const form *f : runnable())
			if (!form_differs(*f, run).empty()) {
				printf("formcheck: %s differs from the model on case %d:",
				       form_differs(*f, run).c_str(), n);
				for (unsigned char c : run)
					printf(" %02x", c);
				printf("\n");
				return 1;
			}
	}
	printf("formcheck: %d cases, the same as the model\n", n);
	return 0;
}
