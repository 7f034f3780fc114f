#!/usr/bin/env bash
# Prints the scan's patterns as the program's source has them, for the scripts here to build
# the same search from: the node patterns on one line, separated by |, then the down pattern,
# then the CM pattern.
#   bench/patterns.sh
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)/src/scan/patterns.h
awk '
	/^constexpr char mask_n/ { on = 1 }
	on { s = s $0 }
	on && /;/ { on = 0; n = split(s, a, "\""); for (i = 2; i <= n; i += 2) l = l (l == "" ? "" : "|") a[i]; print l }
	/^constexpr char mask_d\[\]/ { split($0, a, "\""); d = a[2] }
	/^constexpr char mask\[\]/ { split($0, a, "\""); c = a[2] }
	END { print d; print c }' "$src"
