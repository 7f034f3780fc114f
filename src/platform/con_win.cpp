// The console on Windows: a console shows the texts as Unicode, whatever its code page.
#include "consys.h"

#include <windows.h>
#include <timeapi.h>

#include <string>

#include <fcntl.h>
#include <io.h>

static HANDLE con;

bool cs_init()
{
	// Exact bytes: no LF may become CR LF a second time.
	_setmode(1, _O_BINARY);
	DWORD mode;
	con = GetStdHandle(STD_OUTPUT_HANDLE);
	bool tty = GetConsoleMode(con, &mode) != 0;
	// Sleep(1) would otherwise last a whole timer tick, some 15 ms.
	if (tty)
		timeBeginPeriod(1);
	return tty;
}

bool cs_show(dosout &, const char *p, size_t n)
{
	std::string t;
	for (size_t i = 0; i < n; i++)
		t += p[i] == '\n' ? "\r\n" : std::string(1, p[i]);
	int k = MultiByteToWideChar(866, 0, t.data(), (int)t.size(), nullptr, 0);
	if (k <= 0)
		return false;
	std::wstring w((size_t)k, L'\0');
	MultiByteToWideChar(866, 0, t.data(), (int)t.size(), &w[0], k);
	DWORD done;
	return WriteConsoleW(con, w.data(), (DWORD)k, &done, nullptr) != 0;
}
