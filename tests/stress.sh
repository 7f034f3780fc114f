#!/usr/bin/env bash
# tests/stress.sh ROUNDS: the README's test command (less its apt-get part, which has to have
# been done once), ROUNDS times, as a build daemon or a busy desk runs it: by turns quiet,
# with every other core busy with short processes (loops of /bin/true), on one core alone
# (taskset -c 0), and on one core with the others busy, the tests run in parallel where the
# others are busy. Prints each test that failed, how often and in which kind of round, and
# exits 1 if any did: a test that fails a correct program now and then is a defect.
set -euo pipefail
rounds=${1:?usage: tests/stress.sh ROUNDS}
cd "$(dirname "$0")/.."
cmd=$(grep -E '^ +apt-get .*ctest --test-dir build' README.md | head -n 1 | sed -E 's/^ +//')
[ -n "$cmd" ] || { echo "stress.sh: no test command in README.md"; exit 2; }
cmd=${cmd#apt-get update && apt-get install -y * && }
case $cmd in cmake\ *) ;; *) echo "stress.sh: cannot read the test command: $cmd"; exit 2 ;; esac
n=$(nproc)
log=$(mktemp -d)
load=()
trap 'kill "${load[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$log"' EXIT
busy() { for ((i = 1; i < n; i++)); do (while :; do /bin/true; done) & load+=($!); done; }
idle() { kill "${load[@]}" 2>/dev/null || true; wait "${load[@]}" 2>/dev/null || true; load=(); }
kinds=(quiet loaded "one core" "one core, loaded")
bad=0
for ((r = 0; r < rounds; r++)); do
	k=${kinds[r % 4]}
	pre=() par=1
	case $k in *loaded*) busy; par=$n ;; esac
	case $k in one*) pre=(taskset -c 0) ;; esac
	echo "== round $((r + 1)) of $rounds: $k ($(date -u +%T))"
	if CTEST_PARALLEL_LEVEL=$par "${pre[@]}" bash -c "$cmd" >"$log/$r" 2>&1; then
		grep -E '^[0-9]+% tests passed' "$log/$r" || true
	else
		bad=$((bad + 1))
		grep -E '^[0-9]+% tests passed|^\s+[0-9]+ - .* \(Failed|Timeout|SEGFAULT|Subprocess|Exception|Not Run\)' "$log/$r" ||
			tail -n 20 "$log/$r"
		sed -nE "s/^\s+[0-9]+ - (.*) \((Failed|Timeout|SEGFAULT|Subprocess.*|Exception.*|Not Run)\)$/\1\t$k/p" \
			"$log/$r" >>"$log/failed"
	fi
	idle
done
echo "== $rounds rounds, $bad failed"
if [ -s "$log/failed" ]; then
	sort "$log/failed" | uniq -c | sort -rn | awk -F'\t' '{ print "failed " $0 }' | sed 's/\t/ in a round /'
	exit 1
fi
