#!/usr/bin/env bash
# Times zelkorn against a grep pipeline doing the same job and against wc -l, on synthetic
# nodelists of 64 MiB and of SIZE MiB, and checks that zelkorn's counts and list.cm agree
# with the pipeline's byte for byte.
#   bench/bench.sh [SIZE] [RUNS]      (defaults: 256 MiB, 5 runs of each)
# ZELKORN=path picks the program (default: build/zelkorn, built in Release).
set -euo pipefail
size=${1:-256}
runs=${2:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
zk=$(realpath "${ZELKORN:-$top/build/zelkorn}")
export LC_ALL=C
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/zk" "$t/gp"

pipeline() {
	grep -c -E ',V2|,V3|,V4|,HST|,H14|,H16|,H28|,H33|,VFC|,ZYX|,CM|,LO|,MO' "$1" >"$t/gp/nodes" || true
	grep -c 'Down,' "$1" >"$t/gp/down" || true
	grep -F ',CM' "$1" | nl -b a -w 1 -s ' ' >"$t/gp/list.cm" || true
}

# Wall seconds of one run of "$@". zrun leaves zelkorn's peak resident KiB, as the kernel
# counts it, in $t/rss.
clock() {
	local s=$EPOCHREALTIME
	"$@" >/dev/null
	local e=$EPOCHREALTIME
	echo "$s $e" | awk '{ printf "%.4f\n", $2 - $1 }'
}
zrun() { /usr/bin/time -f %M -o "$t/rss" "$zk" "$1" >"$t/zk/out"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

one() {
	local mib=$1 f="$t/nodelist.$1"
	"$top/bench/gen.sh" "$mib" "$f"
	# Written out and in the page cache, and each command run once untimed, so that no run
	# pays for the disk or a first start.
	sync
	cat "$f" >/dev/null
	(cd "$t/zk" && zrun "$f")
	pipeline "$f"
	wc -l "$f" >/dev/null
	: >"$t/tz"; : >"$t/tg"; : >"$t/tw"; : >"$t/rz"
	# Each timed run starts once the output of the one before is on the disk, so that none
	# pays for another's writeback.
	for _ in $(seq "$runs"); do
		sync
		(cd "$t/zk" && clock zrun "$f") >>"$t/tz"
		cat "$t/rss" >>"$t/rz"
		sync
		clock pipeline "$f" >>"$t/tg"
		sync
		clock wc -l "$f" >>"$t/tw"
	done
	# Same results, or the times mean nothing.
	local got want
	got=$(sed -n 's/.*\x82\xe1\xa5\xa3\xae - \([0-9]*\), CM\xad\xeb\xe5 - \([0-9]*\), \x84\xa0\xe3\xad\xae\xa2 - \([0-9]*\)\..*/\1 \2 \3/p' "$t/zk/out")
	want="$(cat "$t/gp/nodes") $(wc -l <"$t/gp/list.cm") $(cat "$t/gp/down")"
	if [ "$got" != "$want" ] || ! cmp -s "$t/zk/list.cm" "$t/gp/list.cm"; then
		echo "results differ on $mib MiB: zelkorn '$got', pipeline '$want'" >&2
		exit 1
	fi
	local mz mg mw rss
	mz=$(median <"$t/tz"); mg=$(median <"$t/tg"); mw=$(median <"$t/tw")
	rss=$(sort -n "$t/rz" | tail -n1)
	awk -v m="$mib" -v z="$mz" -v g="$mg" -v w="$mw" -v r="$rss" -v c="$want" 'BEGIN {
		printf "%5d MiB  zelkorn %7.3f s  grep pipeline %7.3f s  wc -l %7.3f s  " \
			"zelkorn/grep %5.2f  zelkorn/wc %5.1f  zelkorn peak RSS %5.1f MiB  (counts %s)\n",
			m, z, g, w, z / g, z / w, r / 1024, c }'
	rm -f "$f"
}

echo "zelkorn: $zk; medians of $runs alternating runs; results checked against the pipeline"
one 64
[ "$size" = 64 ] || one "$size"
