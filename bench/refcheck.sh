#!/usr/bin/env bash
# Checks zelkorn against standard tools on real nodelists: the same three counts, the same
# list.cm byte for byte, the same verdict on control bytes.
#   bench/refcheck.sh [-p path/to/zelkorn] NODELIST...
set -euo pipefail
zk=$(cd "$(dirname "$0")/.." && pwd)/build/zelkorn
if [ "${1:-}" = -p ]; then zk=$(realpath "$2"); shift 2; fi
export LC_ALL=C
{ read -r nodes; read -r downp; read -r cmp_; } < <("$(dirname "$0")/patterns.sh")
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
bad=0
for f in "$@"; do
	f=$(realpath "$f")
	# The text: what comes before the first 0x1A, without its CRs.
	off=$(grep -a -b -o -m1 $'\x1a' "$f" | head -n1 | cut -d: -f1 || true)
	if [ -n "$off" ]; then head -c "$off" "$f"; else cat "$f"; fi | tr -d '\r' >"$t/text"
	if ! tr -d '\000-\010\016-\037' <"$t/text" | cmp -s - "$t/text"; then
		want="control byte"
	else
		nod=$(grep -a -c -E "$nodes" "$t/text" || true)
		down=$(grep -a -c -F "$downp" "$t/text" || true)
		grep -a -F "$cmp_" "$t/text" | nl -b a -w 1 -s ' ' | sed 's/$/\r/' >"$t/ref" || true
		cm=$(wc -l <"$t/ref")
		# grep ends every line with a LF; a last line without one has none in list.cm.
		if [ -s "$t/text" ] && [ "$(tail -c1 "$t/text" | od -An -tx1 | tr -d ' ')" != 0a ] &&
			tail -n1 "$t/text" | grep -a -q -F "$cmp_"; then
			truncate -s -2 "$t/ref"
		fi
		want="$nod $cm $down"
	fi
	mkdir -p "$t/run" && rm -f "$t/run/list.cm"
	st=0
	(cd "$t/run" && "$zk" "$f" >"$t/out") || st=$?
	if grep -a -q $'\x8c\xae\xef \xe2\xa2\xae\xef' "$t/out"; then
		got="control byte"
	else
		got=$(sed -n 's/.*\x82\xe1\xa5\xa3\xae - \([0-9]*\), CM\xad\xeb\xe5 - \([0-9]*\), \x84\xa0\xe3\xad\xae\xa2 - \([0-9]*\)\..*/\1 \2 \3/p' "$t/out")
	fi
	same=yes
	[ "$got" = "$want" ] || same=no
	# A run without a node line makes no list.
	[ -e "$t/run/list.cm" ] || : >"$t/run/list.cm"
	if [ "$want" != "control byte" ] && ! cmp -s "$t/ref" "$t/run/list.cm"; then same="no (list.cm differs)"; fi
	printf '%-28s lines %7s  nodes/cm/down: %-20s exit %s  agrees: %s\n' "$(basename "$f")" \
		"$(wc -l <"$t/text")" "$got" "$st" "$same"
	[ "$same" = yes ] || bad=1
done
exit $bad
