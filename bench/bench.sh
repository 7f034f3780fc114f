#!/usr/bin/env bash
# Times zelkorn against the floor of the job, against a grep pipeline doing the same job and
# against wc -l, on synthetic nodelists of 64 MiB and of SIZE MiB, on a nodelist of 100 bytes
# and on the NODELISTs named, and checks that zelkorn's counts and list.cm agree with the
# pipeline's byte for byte. The floor is one process (bench/floor.c, built here): it reads the
# nodelist in large blocks, writes the list it should give to a new file, flushes it to the
# disk, renames it over list.cm and flushes the folder. The program is also built with each
# form of its scan pinned that this processor runs, and, where BASE names the source tree of
# another version of it (an older commit, say), that version too, as it is and with each of
# its forms pinned. The runs are made in pairs, PAIRS rounds of them: in each round every
# command runs once, one after the other, so that what slows the machine for a while slows
# them all, and each time is set against the floor's (and the other version's) of its own
# round. It prints the median and the least of the times, the median and the 90th percentile
# of those ratios, and zelkorn under wine where WINE_EXE names it.
#   bench/bench.sh [SIZE] [PAIRS] [NODELIST...]     (defaults: 256 MiB, 21 rounds)
# ZELKORN=path picks the program (default: build/zelkorn, built in Release); FORMS=0 leaves
# out the pinned builds; BASE=dir compares with the version in dir; SIZE 0 leaves out the
# synthetic nodelists.
# BUSY=N: the run users make on a busy machine. N loops of short processes (/bin/true, as a
# busy mail system's are) keep other cores busy for the whole benchmark, and the nodelist of
# 100 bytes, each NODELIST named and the one of SIZE MiB are timed one run at a time (PAIRS
# rounds, the floor and the programs each once a round, their order turned round each round):
# for each program the median and the 90th percentile of its single runs, and against the
# floor and the other version the median and the 90th percentile of the ratios of each round,
# and the ratio of the 90th percentiles.
# BUSY=0 is the same on a quiet machine.
set -euo pipefail
size=${1:-256}
pairs=${2:-21}
shift $(($# < 2 ? $# : 2))
top=$(cd "$(dirname "$0")/.." && pwd)
zk=$(realpath "${ZELKORN:-$top/build/zelkorn}")
base=${BASE:+$(realpath "$BASE")}
export LC_ALL=C
t=$(mktemp -d)
loads=()
trap 'rm -rf "$t"; [ ${#loads[@]} = 0 ] || kill "${loads[@]}" 2>/dev/null' EXIT
mkdir "$t/zk" "$t/gp" "$t/fl"
{ read -r nodes; read -r downp; read -r cmp_; } < <("$top/bench/patterns.sh")

pipeline() {
	grep -c -E "$nodes" "$1" >"$t/gp/nodes" || true
	grep -c -F "$downp" "$1" >"$t/gp/down" || true
	grep -F "$cmp_" "$1" | nl -b a -w 1 -s ' ' >"$t/gp/list.cm" || true
}
# The floor, started as zrun starts zelkorn, so that both pay the same for it.
floor() { (cd "$t/fl" && /usr/bin/time -f %M -o "$t/rss.fl" "$t/floor" "$1" "$t/want" >/dev/null); }

# Wall seconds of REPS runs of "$@". zrun leaves zelkorn's peak resident KiB, as the kernel
# counts it, in $t/rss.
reps=1
clock() {
	local s=$EPOCHREALTIME k
	for ((k = 0; k < reps; k++)); do "$@" >/dev/null; done
	local e=$EPOCHREALTIME
	echo "$s $e" | awk '{ printf "%.5f\n", $2 - $1 }'
}
zrun() { (cd "$t/zk" && /usr/bin/time -f %M -o "$t/rss" "$@" >"$t/zk/out"); }
# The 90th percentile of a column of numbers (the nearest rank).
p90() { sort -g | awk '{ v[NR] = $1 } END { k = int(NR * 0.9); if (k < NR * 0.9) k++; printf "%.4f\n", v[k < 1 ? 1 : k] }'; }
# The median and the 90th percentile of the ratios of the times of a and b, round by round.
ratios() {
	local r
	r=$(paste "$t/time.$1" "$t/time.$2" | awk '{ print $1 / $2 }')
	echo "$(echo "$r" | stats | cut -d' ' -f1) $(echo "$r" | p90)"
}
# The median and the least of a column of numbers.
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%.4f %.4f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1] }'; }

# Same results as the pipeline (on a real nodelist, which may hold what grep does not read
# as the program does, as the first program's: bench/refcheck.sh checks those), or the times
# mean nothing.
counts() { sed -n 's/.*\x82\xe1\xa5\xa3\xae - \([0-9]*\), CM\xad\xeb\xe5 - \([0-9]*\), \x84\xa0\xe3\xad\xae\xa2 - \([0-9]*\)\..*/\1 \2 \3/p' "$t/zk/out"; }
agree() {
	local got want
	got=$(counts)
	if [ -n "$2" ]; then
		want="$(cat "$t/gp/nodes") $(wc -l <"$t/gp/list.cm") $(cat "$t/gp/down")"
	elif [ -e "$t/gp/first" ]; then
		want=$(cat "$t/gp/first")
	else
		echo "$got" >"$t/gp/first"
		cp "$t/zk/list.cm" "$t/gp/list.cm"
		want=$got
	fi
	if [ "$got" != "$want" ] || ! cmp -s "$t/zk/list.cm" "$t/gp/list.cm"; then
		echo "results differ ($1): '$got', not '$want'" >&2
		exit 1
	fi
}

cc -O2 -o "$t/floor" "$top/bench/floor.c"
# A nodelist of 100 bytes, one line of it a CM line: what a run costs to start and end.
printf ';A tiny nodelist\r\nHost,1,Net,Town,Sysop,000-000-0000,9600,CM,XA\r\n,2,Node,Town,Sysop,000-0,9600,V34\r\n' >"$t/tiny"
[ "$(wc -c <"$t/tiny")" = 100 ]

# The programs: name and path, zelkorn first; then each form pinned, and the other version's.
progs=("zelkorn $zk")
build() { # name source form
	cmake -S "$2" -B "$t/b-$1" -DZK_FORM="$3" -DBUILD_TESTING=OFF >/dev/null
	cmake --build "$t/b-$1" -j "$(nproc)" --target zelkorn >/dev/null
	progs+=("$1 $t/b-$1/zelkorn")
}
# The forms this processor runs, as the build's own check finds them.
fc=${FORMCHECK:-$(dirname "$zk")/formcheck}
forms=$("$fc" 2>/dev/null | sed -n 's/^formcheck: forms \(.*\); chosen .*/\1/p' || true)
: "${forms:=portable}"
[ -z "$base" ] || build base "$base" auto
if [ "${FORMS:-1}" != 0 ]; then
	for fm in $forms; do
		build "$fm" "$top" "$fm"
		# The other version's build of the same form, where it has one (in src/scan/, or in
		# src/ itself in an older tree).
		if [ -n "$base" ] && { [ "$fm" = portable ] || [ -e "$base/src/scan/form_$fm.cpp" ] ||
			[ -e "$base/src/form_$fm.cpp" ]; }; then
			build "base-$fm" "$base" "$fm"
		fi
	done
fi

# Every command on FILE, PAIRS rounds; then the medians, and the median and least of the
# ratios of each round.
one() {
	local f=$1 name=$2 p n
	rm -f "$t/gp/first"
	[ "$reps" != 1 ] || pipeline "$f"
	# In the page cache, and each command run once untimed, so that no run pays for the disk
	# or a first start; each program's results checked.
	sync
	cat "$f" >/dev/null
	for p in "${progs[@]}"; do
		zrun ${p#* } "$f"
		agree "${p%% *} on $name" "$([ "$reps" = 1 ] && echo grep)"
	done
	cp "$t/gp/list.cm" "$t/want"
	floor "$f"
	cmp -s "$t/fl/list.cm" "$t/want"
	rm -f "$t"/time.*
	for _ in $(seq "$pairs"); do
		# Each timed run starts once the output of the one before is on the disk, so that
		# none pays for another's writeback.
		sync
		clock floor "$f" >>"$t/time.floor"
		for p in "${progs[@]}"; do
			sync
			clock zrun ${p#* } "$f" >>"$t/time.${p%% *}"
			[ "${p%% *}" != zelkorn ] || cat "$t/rss" >>"$t/rss.all"
		done
		if [ "$reps" = 1 ]; then
			sync
			clock pipeline "$f" >>"$t/time.grep"
			sync
			clock wc -l "$f" >>"$t/time.wc"
		fi
	done
	local rss
	rss=$(sort -n "$t/rss.all" | tail -n1)
	rm -f "$t/rss.all"
	printf '%s: %d rounds%s; seconds (median, least) and ratios of the runs of a round (median, 90th percentile)\n' \
		"$name" "$pairs" "$([ "$reps" = 1 ] || echo ", each run $reps runs of the command")"
	for n in floor grep wc; do
		[ -s "$t/time.$n" ] && printf '  %-14s %7.4f %7.4f s\n' "$n" $(stats <"$t/time.$n")
	done
	for p in "${progs[@]}"; do
		n=${p%% *}
		printf '  %-14s %7.4f %7.4f s  / floor %5.2f %5.2f' "$n" $(stats <"$t/time.$n") \
			$(ratios "$n" floor)
		# Against the other version: zelkorn and each form against its own build there (or,
		# for a form it lacks, its default).
		local b=base
		[ ! -s "$t/time.base-$n" ] || b=base-$n
		case $n in base*) b= ;; esac
		if [ -n "$b" ] && [ -s "$t/time.$b" ]; then
			printf '  / %s %5.2f %5.2f' "$b" $(ratios "$n" "$b")
		fi
		[ "$n" != zelkorn ] || printf '  peak RSS %.1f MiB' "$(echo "$rss" | awk '{ print $1 / 1024 }')"
		echo
	done
}

# Each NODELIST under BUSY: single runs in PAIRS rounds, each program once a round.
single() {
	local f=$1 name=$2 p n k s e b
	rm -f "$t/gp/first" "$t"/time.*
	cat "$f" >/dev/null
	for p in "${progs[@]}"; do
		zrun ${p#* } "$f"
		agree "${p%% *} on $name" ""
	done
	cp "$t/gp/list.cm" "$t/want"
	cd "$t/zk"
	# The floor in zelkorn's folder, over its list.cm, as zelkorn replaces it.
	"$t/floor" "$f" "$t/want"
	cmp -s list.cm "$t/want"
	local all=("floor $t/floor" "${progs[@]}")
	for ((k = 0; k < pairs; k++)); do
		local order=("${all[@]}")
		if ((k % 2)); then
			order=()
			for p in "${all[@]}"; do order=("$p" "${order[@]}"); done
		fi
		for p in "${order[@]}"; do
			sync
			if [ "${p%% *}" = floor ]; then
				s=$EPOCHREALTIME
				"$t/floor" "$f" "$t/want" >out
				e=$EPOCHREALTIME
			else
				s=$EPOCHREALTIME
				${p#* } "$f" >out
				e=$EPOCHREALTIME
			fi
			echo "$((${e/./} - ${s/./}))" >>"$t/time.${p%% *}"
		done
	done
	cd - >/dev/null
	printf '%s: %d rounds of single runs, %s loops of short processes besides; ms (median, 90th percentile), and the ratios of each round (median, 90th percentile)\n' \
		"$name" "$pairs" "$BUSY"
	for p in "${all[@]}"; do
		n=${p%% *}
		printf '  %-14s %7.2f %7.2f ms' "$n" "$(awk '{ print $1 / 1000 }' "$t/time.$n" | stats | cut -d' ' -f1)" \
			"$(awk '{ print $1 / 1000 }' "$t/time.$n" | p90)"
		[ "$n" = floor ] || printf '  / floor %5.3f %5.3f, of the 90th percentiles %5.3f' $(ratios "$n" floor) \
			"$(awk -v a="$(p90 <"$t/time.$n")" -v b="$(p90 <"$t/time.floor")" 'BEGIN { print a / b }')"
		b=base
		[ ! -s "$t/time.base-$n" ] || b=base-$n
		case $n in base* | floor) b= ;; esac
		if [ -n "$b" ] && [ -s "$t/time.$b" ]; then
			printf '  / %s %5.3f %5.3f, of the 90th percentiles %5.3f' "$b" $(ratios "$n" "$b") \
				"$(awk -v a="$(p90 <"$t/time.$n")" -v b="$(p90 <"$t/time.$b")" 'BEGIN { print a / b }')"
		fi
		echo
	done
}

echo "zelkorn: $zk${base:+; the other version: $base}; results checked against the pipeline"
if [ -n "${BUSY:-}" ]; then
	for ((k = 0; k < BUSY; k++)); do
		(while :; do /bin/true; done) &
		loads+=($!)
	done
	single "$t/tiny" "100 bytes"
	for f in "$@"; do
		single "$(realpath "$f")" "$(basename "$f")"
	done
	if [ "$size" != 0 ]; then
		"$top/bench/gen.sh" "$size" "$t/nodelist"
		single "$t/nodelist" "$size MiB"
	fi
	exit 0
fi
sizes=64
[ "$size" = 64 ] || sizes="64 $size"
[ "$size" != 0 ] || sizes=
for mib in $sizes; do
	"$top/bench/gen.sh" "$mib" "$t/nodelist"
	one "$t/nodelist" "$mib MiB"
done
rm -f "$t/nodelist"
# A real nodelist takes a few milliseconds: each timed run is 20 runs of the command.
reps=20
one "$t/tiny" "100 bytes"
for f in "$@"; do
	one "$(realpath "$f")" "$(basename "$f")"
done
reps=1

if [ -n "${WINE_EXE:-}" ]; then
	: "${WINE:=/usr/lib/wine/wine64}"
	"$top/bench/gen.sh" "$size" "$t/nodelist"
	start=$( (for _ in $(seq "$pairs"); do clock "$WINE" "$WINE_EXE" --version; done) | stats | cut -d' ' -f1)
	exe=$(realpath "$WINE_EXE")
	: >"$t/w.native"; : >"$t/w.exe"
	for _ in $(seq "$pairs"); do
		sync
		clock zrun "$zk" "$t/nodelist" >>"$t/w.native"
		sync
		clock zrun "$WINE" "$exe" "$t/nodelist" >>"$t/w.exe"
	done
	n=$(stats <"$t/w.native" | cut -d' ' -f1)
	e=$(stats <"$t/w.exe" | cut -d' ' -f1)
	awk -v m="$size" -v n="$n" -v e="$e" -v s="$start" 'BEGIN {
		printf "%5d MiB  zelkorn.exe under wine %7.3f s, less its start %.3f s: %5.2f x the native %.3f s\n",
			m, e, s, (e - s) / n, n }'
fi
