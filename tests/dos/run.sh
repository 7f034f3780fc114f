#!/usr/bin/env bash
# The end-to-end cases that apply to DOS, run against zelkorn.exe in DOSBox (headless, all in
# one session) and compared byte for byte with the native build run on the same files: the
# console bytes (but for the elapsed time), LIST.CM, and the exit status (by ERRORLEVEL).
#   tests/dos/run.sh path/to/zelkorn.exe path/to/native/zelkorn
set -euo pipefail
exe=$(realpath "$1")
native=$(realpath "$2")
top=$(cd "$(dirname "$0")/../.." && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/c"
cp "$exe" "$t/c/ZELKORN.EXE"
crlf() { sed 's/$/\r/'; }
node() { printf ',%s,Some_BBS,Somewhere,John_Doe,-Unpublished-,300%s\r\n' "$1" "$2"; }

# Each case: a folder of its own (C1, C2 ...), its files, its arguments.
n=0
cases=()
new() { n=$((n + 1)); d="$t/c/C$n"; mkdir "$d"; cases+=("$n|$1|$2"); }

new "the sample nodelist" "NL.TXT"
cp "$top/samples/nodelist.sample" "$d/NL.TXT"

new "a synthetic nodelist of 3 MiB, over an old list" "NL.TXT"
"$top/bench/gen.sh" 3 "$d/NL.TXT"
echo "old list" | crlf >"$d/LIST.CM"

new "lines across the reads, stray CRs, a 0x1A, a last line without LF" "NL.TXT"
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
new "a last line without LF" "NL.TXT"
printf ',1,a,CM\r\n,2,b,CM' >"$d/NL.TXT"

new "no argument" ""

new "a control byte: the old list stays" "NL.TXT"
printf ',1,a,CM\r\n\x1b[1m\r\n' >"$d/NL.TXT"
echo "old list" | crlf >"$d/LIST.CM"

new "no such nodelist: the old list stays" "NOFILE.TXT"
echo "old list" | crlf >"$d/LIST.CM"

new "no node line: the old list stays" "NL.TXT"
printf 'Down,1,x\r\n;S nothing\r\n' >"$d/NL.TXT"
echo "old list" | crlf >"$d/LIST.CM"

new "the newest NODELIST.nnn from the base name" "NODELIST"
node 1 ",CM,358" >"$d/NODELIST.358"
node 1 ",CM,005" >"$d/NODELIST.005"
touch -d '2026-12-24 12:00' "$d/NODELIST.358"
touch -d '2027-01-05 12:00' "$d/NODELIST.005"

new "the newest NODELIST.nnn: of equal times, the larger number" "NODELIST"
node 1 ",CM,005" >"$d/NODELIST.005"
node 1 ",CM,012" >"$d/NODELIST.012"
node 1 ",CM,358" >"$d/NODELIST.358"
touch -d '2027-01-05 12:00' "$d/NODELIST.005" "$d/NODELIST.012"
touch -d '2026-12-24 12:00' "$d/NODELIST.358"

new "the newest NODELIST.nnn by its day before its time of day" "NODELIST"
node 1 ",CM,001" >"$d/NODELIST.001"
node 1 ",CM,365" >"$d/NODELIST.365"
TZ=UTC0 touch -d '2027-01-02 01:00' "$d/NODELIST.001"
TZ=UTC0 touch -d '2027-01-01 23:00' "$d/NODELIST.365"

new "the newest NODELIST.nnn from a base name in another case" "nodelist"
node 1 ",CM,358" >"$d/NODELIST.358"
node 1 ",CM,005" >"$d/NODELIST.005"
touch -d '2026-12-24 12:00' "$d/NODELIST.358"
touch -d '2027-01-05 12:00' "$d/NODELIST.005"

new "a folder whose NODELIST is a folder: its newest NODELIST.nnn" "."
mkdir "$d/NODELIST"
node 1 ",CM,037" >"$d/NODELIST.037"

new "the nodelist as standard input" "- < NL.TXT"
cp "$top/samples/nodelist.sample" "$d/NL.TXT"

new "standard input the console: outcome 3, the old list stays" "-"
con=$n
echo "old list" | crlf >"$d/LIST.CM"

new "a line of 8 KiB, across the reads, and lines of 300 bytes" "NL.TXT"
{ node 1 ",CM"; printf ',CM%08000d\r\n' 0; for i in $(seq 2 40); do printf ',%0300d,CM\r\n' "$i"; done; } >"$d/NL.TXT"

new "a line too long for memory: outcome 3, the old list stays" "NL.TXT"
long=$n
{ node 1 ",CM"; printf ',CM%070000d\r\n' 0; node 3 ",CM"; } >"$d/NL.TXT"
echo "old list" | crlf >"$d/LIST.CM"

new "Ctrl-C during the spinner: ERRORLEVEL 130, the old list stays" "NL.TXT"
brk=$n
for i in $(seq 1 3000); do node "$i" ",CM"; done >"$d/NL.TXT"
echo "old list" | crlf >"$d/LIST.CM"
# STUFF.COM stands Ctrl-C in the keyboard's buffer (int 16h, 05h), as a user's key would.
printf '\xb4\x05\xb9\x03\x2e\xcd\x16\xb8\x00\x4c\xcd\x21' >"$t/c/STUFF.COM"

new "the usage speaks of DOS: LIST.CM, no man or iconv" "/?"
usage=$n

# The native runs first, on copies.
for c in "${cases[@]}"; do
	IFS='|' read -r k _ args <<<"$c"
	cp -rp "$t/c/C$k" "$t/n$k" # the files' times too: the newest nodelist is chosen by them
	st=0
	(cd "$t/n$k" && eval "\"\$native\" $args" </dev/null >OUT.TXT 2>/dev/null) || st=$?
	echo "$st" >"$t/n$k/ST"
done

{
	echo "@echo off"
	for c in "${cases[@]}"; do
		IFS='|' read -r k _ args <<<"$c"
		echo "cd \\C$k"
		if [ "$k" = "$con" ]; then
			# Standard input the console: refused before anything is read from it.
			echo "..\\ZELKORN.EXE $args > OUT.TXT"
		elif [ "$k" = "$brk" ]; then
			# To the console, where the spinner waits and the key is looked for.
			echo "..\\STUFF.COM"
			echo "..\\ZELKORN.EXE $args"
			echo "if errorlevel 131 goto b$k"
			echo "if errorlevel 130 goto c$k"
		else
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
c:
call ALL.BAT
exit
CONF
s=$EPOCHREALTIME
TZ=UTC0 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 600 dosbox -conf "$t/dosbox.conf" -noconsole \
	>"$t/dosbox.log" 2>&1 || { cat "$t/dosbox.log"; echo "dosbox failed"; exit 1; }
echo "dosbox: $(awk -v s="$s" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.1f", e - s }') s for ${#cases[@]} cases"

# The console bytes but for the last line, the elapsed time.
untimed() { head -c "$(($(wc -c <"$1") - $(tail -n1 "$1" | wc -c)))" "$1"; }
bad=0
for c in "${cases[@]}"; do
	IFS='|' read -r k what args <<<"$c"
	d="$t/c/C$k" w="$t/n$k"
	got=$(tr -d ' \r\n' <"$d/ST.TXT" 2>/dev/null || echo none)
	ok=yes
	if [ "$k" = "$usage" ]; then
		[ "$got" = 0 ] || ok="no (status $got)"
		grep -a -q "into LIST.CM in the" "$d/OUT.TXT" || ok="no (no LIST.CM)"
		! grep -a -q -E "list\.cm|man zelkorn|iconv" "$d/OUT.TXT" || ok="no (not DOS's terms)"
	elif [ "$k" = "$brk" ]; then
		[ "$got" = 130 ] || ok="no (status $got)"
		cmp -s "$d/LIST.CM" <(echo "old list" | crlf) || ok="no (LIST.CM changed)"
	elif [ "$k" = "$con" ]; then
		grep -a -q "ERROR 3" "$d/OUT.TXT" || ok="no (not outcome 3)"
		[ "$got" = 3 ] || ok="no (status $got)"
		cmp -s "$d/LIST.CM" <(echo "old list" | crlf) || ok="no (LIST.CM changed)"
	elif [ "$k" = "$long" ]; then
		# Natively the line fits in memory; under DOS it does not.
		grep -a -q "ERROR 3" "$d/OUT.TXT" || ok="no (not outcome 3)"
		[ "$got" = 3 ] || ok="no (status $got)"
		cmp -s "$d/LIST.CM" <(echo "old list" | crlf) || ok="no (LIST.CM changed)"
	else
		want=$(cat "$w/ST")
		[ "$got" = "$want" ] || ok="no (status $got, natively $want)"
		cmp -s <(untimed "$d/OUT.TXT") <(untimed "$w/OUT.TXT") || ok="no (console bytes differ)"
		tail -n1 "$d/OUT.TXT" | grep -a -q $'^\x8d\xa0\xe2\xa8\xaa\xa0\xab\xae: [0-9]*\\.[0-9][0-9]ce\xaa\r$' ||
			ok="no (elapsed-time line)"
		if [ -e "$w/list.cm" ] || [ -e "$w/LIST.CM" ]; then
			l="$w/list.cm"
			[ -e "$l" ] || l="$w/LIST.CM"
			cmp -s "$d/LIST.CM" "$l" || ok="no (LIST.CM differs)"
		elif [ -e "$d/LIST.CM" ]; then
			ok="no (a LIST.CM made)"
		fi
	fi
	# Nothing left behind but the files of the case, OUT.TXT and ST.TXT.
	stray=$(cd "$d" && ls | grep -v -E '^(NL\.TXT|LIST\.CM|OUT\.TXT|ST\.TXT|NODELIST(\.[0-9]+)?)$' || true)
	[ -z "$stray" ] || ok="no (left $stray)"
	# The program's own elapsed time, as DOSBox ran it.
	took=$(tail -n1 "$d/OUT.TXT" 2>/dev/null | tr -dc '0-9.' || true)
	[ -n "$took" ] && [ "$k" != "$usage" ] || took=-
	printf 'dos case %2d: %-66s %6ss  %s\n' "$k" "$what" "$took" "$ok"
	[ "$ok" = yes ] || bad=1
done
exit $bad
