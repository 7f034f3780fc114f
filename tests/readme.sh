#!/bin/sh
# The README's, the manual page's and --help's commands for reading the texts, run as they stand on the
# sample nodelist, each in a folder of its own, with no locale set, as on a freshly installed
# system: each must succeed and show the texts in UTF-8, the log's without the spinner's frames;
# and the pipes from the weekly archive, zip and gzip, which must give the sample's list, and fail
# for an archive cut short.
#   tests/readme.sh path/to/zelkorn path/to/source
set -eu
zk=$1
top=$2
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/bin"
ln -s "$zk" "$t/bin/zelkorn"
# The README's line, and the manual page's examples without their troff escapes.
readme=$(sed -n 's/^ *\(zelkorn NODELIST >zelkorn.log; iconv .*\)$/\1/p' "$top/README.md")
ex=$(sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$top/doc/zelkorn.1.in" | sed 's/\\-/-/g; s/\\e/\\/g')
man=$(printf '%s\n' "$ex" | grep -E '^(cd |zelkorn|iconv)' |
	sed 's|nodelist/NODELIST|NODELIST|; s|cd /var/spool/ftn && ||; /^cd \/var\/spool\/ftn$/d')
pipes=$(grep -h -x -E ' *(unzip -p NODELIST.Z52|gzip -t NODELIST.gz && gzip -dc NODELIST.gz) \| zelkorn -' \
	"$top/README.md" - <<EOF | sed 's/^ *//' | sort -u
$ex
EOF
)
# --help's, after a run into the log it names.
help=$("$zk" --help | sed -n 's/^ *\(iconv .*zelkorn\.log.*\)$/zelkorn NODELIST >zelkorn.log; \1/p')
[ -n "$readme" ] && [ -n "$man" ] && [ -n "$pipes" ] && [ -n "$help" ] || { echo "readme.sh: no commands found"; exit 1; }
n=0
run() {
	n=$((n + 1))
	mkdir "$t/$n"
	cp "$top/samples/nodelist.sample" "$t/$n/NODELIST"
	printf '%s\n' "$1" | sed 's/| less$//; s/| tail$//' >"$t/$n/cmd"
	out=$(cd "$t/$n" && env -i PATH="$t/bin:/usr/bin:/bin" HOME="$t" sh -e "$t/$n/cmd" 2>&1) ||
		{ printf 'readme.sh: failed:\n%s\n%s\n' "$1" "$out"; exit 1; }
}
for cmd in "$readme" "$man" "$help"; do
	run "$cmd"
	case $out in
	*"Смотри файл --> list.cm"*) ;;
	*) printf 'readme.sh: no UTF-8 text from:\n%s\n%s\n' "$cmd" "$out"; exit 1 ;;
	esac
	# The log read as shown: the texts, without a frame.
	log=$(printf '%s\n' "$cmd" | grep 'iconv.*zelkorn\.log') &&
		out=$(cd "$t/$n" && env -i PATH="$t/bin:/usr/bin:/bin" HOME="$t" sh -e -c "$log" 2>&1) ||
		{ printf 'readme.sh: no log read in:\n%s\n' "$cmd"; exit 1; }
	case $out in
	*"$(printf '\b')"*) printf 'readme.sh: spinner frames left in:\n%s\n' "$log"; exit 1 ;;
	*"Смотри файл --> list.cm"*) ;;
	*) printf 'readme.sh: no UTF-8 text from:\n%s\n%s\n' "$log" "$out"; exit 1 ;;
	esac
	echo "readme.sh: ran as written: $(tr '\n' ';' <"$t/$n/cmd")"
done
mkdir "$t/z"
cp "$top/samples/nodelist.sample" "$t/z/NODELIST"
(cd "$t/z" && cmake -E tar cf NODELIST.Z52 --format=zip NODELIST && gzip -9c NODELIST >NODELIST.gz)
printf '%s\n' "$pipes" | while read -r pipe; do
	a=$(printf '%s\n' "$pipe" | grep -o 'NODELIST\.[A-Za-z0-9]*' | head -n 1)
	if ! command -v "${pipe%% *}" >/dev/null; then
		echo "readme.sh: not run, for want of ${pipe%% *}: $pipe"
		continue
	fi
	run "cp '$t/z/$a' . && $pipe"
	cmp "$t/$n/list.cm" "$top/tests/sample.list.cm" ||
		{ printf 'readme.sh: not the sample list from:\n%s\n%s\n' "$pipe" "$out"; exit 1; }
	echo "readme.sh: ran as written: $pipe"
	# A download that stopped half-way: the pipe must fail, and make no list.
	n=$((n + 1))
	mkdir "$t/$n"
	head -c $(($(wc -c <"$t/z/$a") / 2)) "$t/z/$a" >"$t/$n/$a"
	if (cd "$t/$n" && env -i PATH="$t/bin:/usr/bin:/bin" HOME="$t" sh -e -c "$pipe" >/dev/null 2>&1) ||
		[ -e "$t/$n/list.cm" ]; then
		printf 'readme.sh: an archive cut short gave a list through:\n%s\n' "$pipe"
		exit 1
	fi
	echo "readme.sh: an archive cut short fails: $pipe"
done
