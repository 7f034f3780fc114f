#!/usr/bin/env bash
# The weekly archive read by its name against the pipe from the unpacker and against the plain
# file: NODELIST zipped (zip -9), then PAIRS rounds, each running in turn, REPS times each,
#   A  zelkorn NODELIST.Z52
#   B  unzip -p NODELIST.Z52 | zelkorn -
#   C  zelkorn NODELIST           (the plain file)
#   D  unzip -p NODELIST.Z52 >/dev/null
# and printing the medians of the rounds' A/B and (A-C)/D: at most 1.00 each means the archive
# by its name is no slower than the pipe, and costs over the plain file no more than the
# unzip alone. With MEM=1, the peak resident memory (/usr/bin/time -v) of a run on a zip whose
# member unpacks to 1 GiB of nodelist lines.
#   bench/archive.sh NODELIST [PAIRS] [REPS]     (defaults: 21 rounds, 20 runs)
# ZELKORN=path picks the program (default: build/zelkorn).
set -euo pipefail
nl=$(realpath "$1")
pairs=${2:-21}
reps=${3:-20}
top=$(cd "$(dirname "$0")/.." && pwd)
zk=$(realpath "${ZELKORN:-$top/build/zelkorn}")
export LC_ALL=C
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
cd "$t"
cp "$nl" NODELIST.052
zip -q -9 NODELIST.Z52 NODELIST.052
"$zk" NODELIST.Z52 >/dev/null || { echo "archive.sh: $zk does not read NODELIST.Z52"; exit 1; }
ns() { date +%s%N; }
# Wall nanoseconds of REPS runs of the shell command $1.
timed() {
	local s e i
	s=$(ns)
	for ((i = 0; i < reps; i++)); do eval "$1"; done
	e=$(ns)
	echo $((e - s))
}
ab=() ac=()
for ((r = 0; r < pairs; r++)); do
	a=$(timed '"$zk" NODELIST.Z52 >/dev/null')
	b=$(timed 'unzip -p NODELIST.Z52 | "$zk" - >/dev/null')
	c=$(timed '"$zk" NODELIST.052 >/dev/null')
	d=$(timed 'unzip -p NODELIST.Z52 >/dev/null')
	ab+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')")
	ac+=("$(awk -v a="$a" -v c="$c" -v d="$d" 'BEGIN { printf "%.4f", (a - c) / d }')")
	awk -v r="$r" -v a="$a" -v b="$b" -v c="$c" -v d="$d" -v n="$reps" 'BEGIN {
		printf "round %2d: A %6.2f ms  B %6.2f ms  C %6.2f ms  D %6.2f ms\n", r,
			a / n / 1e6, b / n / 1e6, c / n / 1e6, d / n / 1e6 }'
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "median A/B (archive by name / unzip -p pipe): $(median "${ab[@]}")"
echo "median (A-C)/D (archive's cost over the file / unzip's own time): $(median "${ac[@]}")"
if [ "${MEM:-0}" = 1 ]; then
	python3 - <<'EOF'
blk = b''.join(b',%d,Some_BBS,Somewhere,John_Doe,-Unpublished-,300,XA,V34\r\n' % i for i in range(16000))
blk = blk[:blk.rfind(b'\n', 0, 1 << 20) + 1]
with open('BIG.001', 'wb') as f:
    f.write(b',1,Some_BBS,Somewhere,John_Doe,-Unpublished-,300,CM\r\n')
    for i in range((1 << 30) // len(blk) + 1):
        f.write(blk)
EOF
	zip -q -1 -m BIG.Z01 BIG.001
	/usr/bin/time -v "$zk" BIG.Z01 2>"$t/time" >/dev/null
	echo "1 GiB member: peak $(sed -n 's/.*Maximum resident set size (kbytes): //p' "$t/time") KiB"
fi
