#!/usr/bin/env bash
# Times zelkorn against a grep pipeline doing the same job, against wc -l, and against the
# floor of the job (the file read once with cat, and list.cm's bytes written to a new file,
# flushed to the disk and renamed over an old list.cm of the same size), on synthetic
# nodelists of 64 MiB and of SIZE MiB, and checks that zelkorn's counts and list.cm agree
# with the pipeline's byte for byte. Then the same for the program built with each form of its
# scan pinned that this processor runs, and for zelkorn.exe under wine where WINE_EXE names it.
#   bench/bench.sh [SIZE] [RUNS]      (defaults: 256 MiB, 5 runs of each)
# ZELKORN=path picks the program (default: build/zelkorn, built in Release); FORMS=0 leaves
# out the pinned builds.
set -euo pipefail
size=${1:-256}
runs=${2:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
zk=$(realpath "${ZELKORN:-$top/build/zelkorn}")
export LC_ALL=C
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/zk" "$t/gp" "$t/fl"
{ read -r nodes; read -r downp; read -r cmp_; } < <("$top/bench/patterns.sh")

pipeline() {
	grep -c -E "$nodes" "$1" >"$t/gp/nodes" || true
	grep -c -F "$downp" "$1" >"$t/gp/down" || true
	grep -F "$cmp_" "$1" | nl -b a -w 1 -s ' ' >"$t/gp/list.cm" || true
}
floor() {
	cat "$1" >/dev/null
	dd if="$t/gp/list.cm" of="$t/fl/.list.cm.new" bs=1M conv=fsync status=none
	mv -f "$t/fl/.list.cm.new" "$t/fl/list.cm"
}

# Wall seconds of one run of "$@". zrun leaves zelkorn's peak resident KiB, as the kernel
# counts it, in $t/rss.
clock() {
	local s=$EPOCHREALTIME
	"$@" >/dev/null
	local e=$EPOCHREALTIME
	echo "$s $e" | awk '{ printf "%.4f\n", $2 - $1 }'
}
zrun() { /usr/bin/time -f %M -o "$t/rss" $prog "$1" >"$t/zk/out"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Same results as the pipeline, or the times mean nothing.
agree() {
	local got want
	got=$(sed -n 's/.*\x82\xe1\xa5\xa3\xae - \([0-9]*\), CM\xad\xeb\xe5 - \([0-9]*\), \x84\xa0\xe3\xad\xae\xa2 - \([0-9]*\)\..*/\1 \2 \3/p' "$t/zk/out")
	want="$(cat "$t/gp/nodes") $(wc -l <"$t/gp/list.cm") $(cat "$t/gp/down")"
	if [ "$got" != "$want" ] || ! cmp -s "$t/zk/list.cm" "$t/gp/list.cm"; then
		echo "results differ ($1): zelkorn '$got', pipeline '$want'" >&2
		exit 1
	fi
}

one() {
	local mib=$1 f="$t/nodelist.$1"
	prog=$zk
	"$top/bench/gen.sh" "$mib" "$f"
	# Written out and in the page cache, and each command run once untimed, so that no run
	# pays for the disk or a first start.
	sync
	cat "$f" >/dev/null
	(cd "$t/zk" && zrun "$f")
	pipeline "$f"
	wc -l "$f" >/dev/null
	floor "$f"
	: >"$t/tz"; : >"$t/tg"; : >"$t/tw"; : >"$t/tf"; : >"$t/rz"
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
		sync
		clock floor "$f" >>"$t/tf"
	done
	agree "$mib MiB"
	local mz mg mw mf rss
	mz=$(median <"$t/tz"); mg=$(median <"$t/tg"); mw=$(median <"$t/tw"); mf=$(median <"$t/tf")
	rss=$(sort -n "$t/rz" | tail -n1)
	awk -v m="$mib" -v z="$mz" -v g="$mg" -v w="$mw" -v f="$mf" -v r="$rss" 'BEGIN {
		printf "%5d MiB  zelkorn %7.3f s  grep pipeline %7.3f s  wc -l %7.3f s  floor %7.3f s  " \
			"zelkorn/grep %5.2f  zelkorn/wc %5.1f  zelkorn/floor %5.2f  peak RSS %5.1f MiB\n",
			m, z, g, w, f, z / g, z / w, z / f, r / 1024 }'
	[ "$mib" = "$size" ] || rm -f "$f"
}

# zelkorn as prog on the SIZE MiB file alone: the median, as "name seconds".
alone() {
	local name=$1 f="$t/nodelist.$size"
	prog=$2
	(cd "$t/zk" && zrun "$f")
	agree "$name"
	: >"$t/tz"
	for _ in $(seq "$runs"); do
		sync
		(cd "$t/zk" && clock zrun "$f") >>"$t/tz"
	done
	echo "$name $(median <"$t/tz")"
}

echo "zelkorn: $zk; medians of $runs alternating runs; results checked against the pipeline"
one 64
[ "$size" = 64 ] || one "$size"

# The forms this processor runs, as the build's own check finds them.
fc=${FORMCHECK:-$(dirname "$zk")/formcheck}
forms=$("$fc" 2>/dev/null | sed -n 's/^formcheck: forms \(.*\); chosen .*/\1/p')
: "${forms:=portable}"
if [ "${FORMS:-1}" != 0 ]; then
	for fm in $forms; do
		cmake -S "$top" -B "$t/b-$fm" -DZK_FORM="$fm" -DBUILD_TESTING=OFF >/dev/null
		cmake --build "$t/b-$fm" -j --target zelkorn >/dev/null
		alone "$fm" "$t/b-$fm/zelkorn"
	done >"$t/forms"
	base=$(awk '{ print $2 }' "$t/forms" | tail -n1)
	awk -v b="$base" -v m="$size" '{ printf "%5d MiB  form %-8s %7.3f s  %5.2f x the fastest\n", m, $1, $2, $2 / b }' "$t/forms"
fi
if [ -n "${WINE_EXE:-}" ]; then
	: "${WINE:=/usr/lib/wine/wine64}"
	start=$( (for _ in $(seq "$runs"); do clock "$WINE" "$WINE_EXE" --version; done) | median)
	native=$(alone native "$zk" | awk '{ print $2 }')
	exe=$(alone wine "$WINE $(realpath "$WINE_EXE")" | awk '{ print $2 }')
	awk -v m="$size" -v n="$native" -v e="$exe" -v s="$start" 'BEGIN {
		printf "%5d MiB  zelkorn.exe under wine %7.3f s, less its start %.3f s: %5.2f x the native %.3f s\n",
			m, e, s, (e - s) / n, n }'
fi
