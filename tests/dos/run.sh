#!/usr/bin/env bash
# The end-to-end cases that apply to DOS, run against zelkorn.exe in DOSBox (headless, all in
# one session) and judged byte for byte against what the tests' own model and texts say the
# run must give (tests/want.cpp): the console bytes up to the elapsed time, LIST.CM, and the
# exit status (by ERRORLEVEL); the elapsed time by its form, by DOS's own clock read before and
# after the run, and by what the session's length allows. The native build, run on the same
# files, must agree as well.
#   tests/dos/run.sh path/to/zelkorn.exe path/to/native/zelkorn [path/to/want]
# (want defaults to tests/want beside the native zelkorn, as a build of the tree puts it)
set -euo pipefail
exe=$(realpath "$1")
native=$(realpath "$2")
want=$(realpath "${3:-$(dirname "$native")/tests/want}")
top=$(cd "$(dirname "$0")/../.." && pwd)
t=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$t"' EXIT
mkdir "$t/c" "$t/d"
cp "$exe" "$t/c/ZELKORN.EXE"
crlf() { sed 's/$/\r/'; }
node() { printf ',%s,Some_BBS,Somewhere,John_Doe,-Unpublished-,300%s\r\n' "$1" "$2"; }

# Each case: a folder of its own (C1, C2 ...), its files, its arguments, and what it must
# read: the file whose run it must give (in the case's folder), or -N for outcome N with
# nothing read, or -N+FILE for outcome N once the lines of FILE have passed; the cases checked
# by hand have none. Those in nonative cannot be run natively as they are under DOS.
n=0
cases=()
nonative=" "
new() { n=$((n + 1)); d="$t/c/C$n"; mkdir "$d"; cases+=("$n|$1|$2|${3:-}"); }

new "the sample nodelist" "NL.TXT" NL.TXT
cp "$top/samples/nodelist.sample" "$d/NL.TXT"

new "a synthetic nodelist of 3 MiB, over an old list: seconds pass" "NL.TXT" NL.TXT
"$top/bench/gen.sh" 3 "$d/NL.TXT"
echo "old list" | crlf >"$d/LIST.CM"

new "lines across the reads, stray CRs, a 0x1A, a last line without LF" "NL.TXT" NL.TXT
{
	for i in $(seq 1 600); do
		case $((i % 7)) in
		0) node "$i" ",CM,XA" ;;
		1) printf ',%s,x,y\r,CM\r\n' "$i" ;;
		2) printf 'Down,%s,%0*d,CM\r\n' "$i" $((i % 97 * 3)) 0 ;;
		3) node "$i" ",V34,H16" ;;
		4) printf ';S comment ,CM\n' ;;
		5) printf '%0*d,CM\r\n' $((i * 7 % 300)) 0 ;;
		6) node "$i" ",cm,Cm" ;;
		esac
	done
	printf ',CM,last\x1a,CM\r\n'
} >"$d/NL.TXT"
new "a last line without LF" "NL.TXT" NL.TXT
printf ',1,a,CM\r\n,2,b,CM' >"$d/NL.TXT"

new "no argument" "" -1

new "a control byte: the old list stays" "NL.TXT" NL.TXT
printf ',1,a,CM\r\n\x1b[1m\r\n' >"$d/NL.TXT"
echo "old list" | crlf >"$d/LIST.CM"

new "no such nodelist: the old list stays" "NOFILE.TXT" -3
echo "old list" | crlf >"$d/LIST.CM"

new "no node line: the old list stays" "NL.TXT" NL.TXT
printf 'Down,1,x\r\n;S nothing\r\n' >"$d/NL.TXT"
echo "old list" | crlf >"$d/LIST.CM"

new "the newest NODELIST.nnn from the base name" "NODELIST" NODELIST.005
node 1 ",CM,358" >"$d/NODELIST.358"
node 1 ",CM,005" >"$d/NODELIST.005"
touch -d '2026-12-24 12:00' "$d/NODELIST.358"
touch -d '2027-01-05 12:00' "$d/NODELIST.005"

new "the newest NODELIST.nnn: of equal times, the larger number" "NODELIST" NODELIST.012
node 1 ",CM,005" >"$d/NODELIST.005"
node 1 ",CM,012" >"$d/NODELIST.012"
node 1 ",CM,358" >"$d/NODELIST.358"
touch -d '2027-01-05 12:00' "$d/NODELIST.005" "$d/NODELIST.012"
touch -d '2026-12-24 12:00' "$d/NODELIST.358"

new "the newest NODELIST.nnn by its day before its time of day" "NODELIST" NODELIST.001
node 1 ",CM,001" >"$d/NODELIST.001"
node 1 ",CM,365" >"$d/NODELIST.365"
TZ=UTC0 touch -d '2027-01-02 01:00' "$d/NODELIST.001"
TZ=UTC0 touch -d '2027-01-01 23:00' "$d/NODELIST.365"

new "the newest NODELIST.nnn from a base name in another case" "nodelist" NODELIST.005
node 1 ",CM,358" >"$d/NODELIST.358"
node 1 ",CM,005" >"$d/NODELIST.005"
touch -d '2026-12-24 12:00' "$d/NODELIST.358"
touch -d '2027-01-05 12:00' "$d/NODELIST.005"

new "a folder whose NODELIST is a folder: its newest NODELIST.nnn" "." NODELIST.037
mkdir "$d/NODELIST"
node 1 ",CM,037" >"$d/NODELIST.037"

new "a folder NODELIST.400 and a file NODELIST.40, both newer: passed over" "NODELIST" NODELIST.005
node 1 ",CM,005" >"$d/NODELIST.005"
touch -d '2026-12-24 12:00' "$d/NODELIST.005"
mkdir "$d/NODELIST.400"
node 1 ",CM,40" >"$d/NODELIST.40"

new "the nodelist as standard input" "- < NL.TXT" NL.TXT
cp "$top/samples/nodelist.sample" "$d/NL.TXT"

# A file's device information holds its drive's number, and D:'s (3) has the bit that, for a
# device, marks the console's input.
new "standard input from a file on drive D:" "- < D:\\NL.TXT" "$t/d/NL.TXT"
cp "$top/samples/nodelist.sample" "$t/d/NL.TXT"
nonative+="$n "
new "the nodelist by its name on drive D:" "D:\\NL.TXT" "$t/d/NL.TXT"
nonative+="$n "

# MIDNIGHT.COM sets the clock to a second before midnight and wraps it there, as a PC's BIOS
# does (see midnight.s); it stays for the cases after this one.
new "a run across midnight: the elapsed time goes on over it" "NL.TXT" NL.TXT
midnight=$n
"$top/bench/gen.sh" 1 "$d/NL.TXT"
for c in midnight clock; do
	as --32 -o "$t/$c.o" "$top/tests/dos/$c.s"
	objcopy -O binary -j .text "$t/$c.o" "$t/c/${c^^}.COM"
done

new "standard input the console: outcome 3, the old list stays" "-" -3
con=$n
nonative+="$n "
echo "old list" | crlf >"$d/LIST.CM"

new "standard input the null device: outcome 3, the old list stays" "- < NUL" -3
nonative+="$n "
echo "old list" | crlf >"$d/LIST.CM"

new "a line of 8 KiB, across the reads, and lines of 300 bytes" "NL.TXT" NL.TXT
{ node 1 ",CM"; printf ',CM%08000d\r\n' 0; for i in $(seq 2 40); do printf ',%0300d,CM\r\n' "$i"; done; } >"$d/NL.TXT"

# Natively the line fits in memory; under DOS it does not: the lines before it are counted.
new "a line too long for memory: outcome 3, the old list stays" "NL.TXT" "-3+$t/long.txt"
nonative+="$n "
node 1 ",CM" >"$t/long.txt"
{ cat "$t/long.txt"; printf ',CM%070000d\r\n' 0; node 3 ",CM"; } >"$d/NL.TXT"
echo "old list" | crlf >"$d/LIST.CM"

new "Ctrl-C during the spinner: ERRORLEVEL 130, the old list stays" "NL.TXT"
brk=$n
for i in $(seq 1 3000); do node "$i" ",CM"; done >"$d/NL.TXT"
echo "old list" | crlf >"$d/LIST.CM"
# STUFF.COM stands Ctrl-C in the keyboard's buffer (int 16h, 05h), as a user's key would.
printf '\xb4\x05\xb9\x03\x2e\xcd\x16\xb8\x00\x4c\xcd\x21' >"$t/c/STUFF.COM"

new "the usage speaks of DOS: LIST.CM, no man or iconv" "/?"
usage=$n

# What each case must give, from the model and the texts (W<k>/: OUT.TXT, LIST.CM, ST); and
# the native build's run of it, on copies, as a second opinion.
for c in "${cases[@]}"; do
	IFS='|' read -r k _ args w <<<"$c"
	[ -n "$w" ] || continue
	mkdir "$t/w$k"
	if [ "${w#-*+}" != "$w" ]; then
		"$want" "${w%%+*}" "$t/w$k/OUT.TXT" "${w#*+}" >"$t/w$k/ST"
	elif [ "${w#-}" != "$w" ]; then
		"$want" "$w" "$t/w$k/OUT.TXT" >"$t/w$k/ST"
	else
		[ "${w#/}" != "$w" ] || w="$t/c/C$k/$w"
		"$want" "$w" "$t/w$k/OUT.TXT" "$t/w$k/LIST.CM" >"$t/w$k/ST"
	fi
	[ "${nonative/ $k /}" = "$nonative" ] || continue
	cp -rp "$t/c/C$k" "$t/n$k" # the files' times too: the newest nodelist is chosen by them
	st=0
	(cd "$t/n$k" && eval "\"\$native\" $args" </dev/null >OUT.TXT 2>/dev/null) || st=$?
	echo "$st" >"$t/n$k/ST"
done

{
	echo "@echo off"
	for c in "${cases[@]}"; do
		IFS='|' read -r k _ args _ <<<"$c"
		echo "cd \\C$k"
		if [ "$k" = "$con" ]; then
			# Standard input the console: refused before anything is read from it.
			echo "..\\CLOCK.COM > T0.TXT"
			echo "..\\ZELKORN.EXE $args > OUT.TXT"
		elif [ "$k" = "$brk" ]; then
			# To the console, where the spinner waits and the key is looked for.
			echo "..\\STUFF.COM"
			echo "..\\ZELKORN.EXE $args"
			echo "if errorlevel 131 goto b$k"
			echo "if errorlevel 130 goto c$k"
		else
			[ "$k" != "$midnight" ] || echo "..\\MIDNIGHT.COM"
			# DOS's own clock before and after, for what the run's length allows.
			echo "..\\CLOCK.COM > T0.TXT"
			echo "..\\ZELKORN.EXE $args > OUT.TXT"
		fi
		# The exact level, tested from the highest down as a batch file must.
		echo "if errorlevel 1 goto b$k"
		echo "echo 0 > ST.TXT"
		echo "goto e$k"
		echo ":b$k"
		for l in 6 5 4 3 2; do echo "if errorlevel $l goto l$l$k"; done
		echo "echo 1 > ST.TXT"
		echo "goto e$k"
		for l in 6 5 4 3 2; do
			echo ":l$l$k"
			echo "echo $l > ST.TXT"
			echo "goto e$k"
		done
		echo ":c$k"
		echo "echo 130 > ST.TXT"
		echo ":e$k"
		# (after the level is taken, which CLOCK.COM sets again)
		[ "$k" = "$brk" ] || echo "..\\CLOCK.COM > T1.TXT"
	done
} | crlf >"$t/c/ALL.BAT"
cat >"$t/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$t/c"
mount d "$t/d"
c:
call ALL.BAT
exit
CONF
s=$EPOCHREALTIME
TZ=UTC0 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 600 dosbox -conf "$t/dosbox.conf" -noconsole \
	>"$t/dosbox.log" 2>&1 || { cat "$t/dosbox.log"; echo "dosbox failed"; exit 1; }
wall=$(awk -v s="$s" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f", e - s }')
echo "dosbox: $wall s for ${#cases[@]} cases"

# The console bytes but for the last line, the elapsed time.
untimed() { head -c "$(($(wc -c <"$1") - $(tail -n1 "$1" | wc -c)))" "$1"; }
# The elapsed time of a run's console text, or nothing where its last line is not one: digits,
# a point and two digits of seconds.
elapsed() {
	tail -n1 "$1" | LC_ALL=C sed -n 's/^\x8d\xa0\xe2\xa8\xaa\xa0\xab\xae: \([0-9][0-9]*\.[0-9][0-9]\)ce\xaa\r$/\1/p'
}
bad=0 sum=0
for c in "${cases[@]}"; do
	IFS='|' read -r k what args w <<<"$c"
	d="$t/c/C$k"
	got=$(tr -d ' \r\n' <"$d/ST.TXT" 2>/dev/null || echo none)
	ok=yes
	took=-
	if [ "$k" = "$usage" ]; then
		[ "$got" = 0 ] || ok="no (status $got)"
		grep -a -q "into LIST.CM in the" "$d/OUT.TXT" || ok="no (no LIST.CM)"
		! grep -a -q -E "list\.cm|man zelkorn|iconv" "$d/OUT.TXT" || ok="no (not DOS's terms)"
	elif [ "$k" = "$brk" ]; then
		[ "$got" = 130 ] || ok="no (status $got)"
		cmp -s "$d/LIST.CM" <(echo "old list" | crlf) || ok="no (LIST.CM changed)"
	else
		took=$(elapsed "$d/OUT.TXT" 2>/dev/null || true)
		if [ -z "$took" ]; then
			ok="no (elapsed-time line)"
			took=-
		elif awk -v a="$took" -v w="$wall" 'BEGIN { exit !(a > w) }'; then
			ok="no (elapsed $took s in a session of $wall s)"
		else
			# DOS's clock, read by the batch file before and after, says how long the run
			# took, to a tick of 55 ms at each end (loading the program takes next to nothing
			# in DOSBox).
			dt=$(cat "$d/T0.TXT" "$d/T1.TXT" | tr -d '\r\n' | awk '{
				d = (($5 * 60 + $6) * 60 + $7) * 100 + $8 - ((($1 * 60 + $2) * 60 + $3) * 100 + $4)
				printf "%.2f", (d < 0 ? d + 8640000 : d) / 100 }')
			awk -v a="$took" -v d="$dt" 'BEGIN { exit !(a > d + 0.12 || a < d - 0.12) }' &&
				ok="no (elapsed $took s, by DOS's clock $dt s)"
		fi
		sum=$(awk -v a="$sum" -v b="${took/-/0}" 'BEGIN { printf "%.2f", a + b }')
		x="$t/w$k" nat="$t/n$k"
		want_st=$(cat "$x/ST")
		[ "$got" = "$want_st" ] || ok="no (status $got, not $want_st)"
		cmp -s <(untimed "$d/OUT.TXT") "$x/OUT.TXT" || ok="no (console bytes)"
		if [ -e "$x/LIST.CM" ]; then
			cmp -s "$d/LIST.CM" "$x/LIST.CM" || ok="no (LIST.CM)"
		elif [ -e "$d/LIST.CM" ] && ! cmp -s "$d/LIST.CM" <(echo "old list" | crlf); then
			ok="no (LIST.CM changed)"
		fi
		# The native build agrees.
		if [ -d "$nat" ]; then
			[ "$(cat "$nat/ST")" = "$want_st" ] || ok="no (natively status $(cat "$nat/ST"))"
			cmp -s <(untimed "$nat/OUT.TXT") "$x/OUT.TXT" || ok="no (natively other console bytes)"
			l="$nat/list.cm"
			[ -e "$l" ] || l="$nat/LIST.CM"
			cmp -s "$d/LIST.CM" "$l" 2>/dev/null || [ ! -e "$d/LIST.CM" ] ||
				ok="no (natively another LIST.CM)"
		fi
	fi
	# Nothing left behind but the files of the case, OUT.TXT and ST.TXT.
	stray=$(cd "$d" && ls | grep -v -E '^(NL\.TXT|LIST\.CM|OUT\.TXT|ST\.TXT|T[01]\.TXT|NODELIST(\.[0-9]+)?)$' || true)
	[ -z "$stray" ] || ok="no (left $stray)"
	printf 'dos case %2d: %-66s %6ss  %s\n' "$k" "$what" "$took" "$ok"
	[ "$ok" = yes ] || bad=1
done
# The runs took no more, together, than the session that ran them.
if awk -v a="$sum" -v w="$wall" 'BEGIN { exit !(a > w) }'; then
	echo "dos: the elapsed times add up to $sum s, in a session of $wall s"
	bad=1
fi
exit $bad
