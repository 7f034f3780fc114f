#!/bin/sh
# Windows: every function zelkorn.exe imports is one that Windows 7 has, as listed in
# tests/win7.imports (each one checked against it when it was added there).
#   tests/winimports.sh path/to/zelkorn.exe [list]
set -eu
list=${2:-$(dirname "$0")/win7.imports}
got=$(objdump -p "$1" | awk '/DLL Name:/ { dll = toupper($3); next }
	/^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ && dll { print dll, $3 }' | sort -u)
new=$(printf '%s\n' "$got" | grep -v -x -F -f "$list" || true)
if [ -n "$new" ]; then
	printf 'imports beyond those of Windows 7 that were checked (%s):\n%s\n' "$list" "$new"
	exit 1
fi
echo "winimports: $(printf '%s\n' "$got" | wc -l) functions, all of Windows 7"
