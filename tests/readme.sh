#!/bin/sh
# The README's and the manual page's commands for reading the texts, run as they stand on the
# sample nodelist, with no locale set, as on a freshly installed system: each must succeed and
# show the texts in UTF-8.
#   tests/readme.sh path/to/zelkorn path/to/source
set -eu
zk=$1
top=$2
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/bin"
ln -s "$zk" "$t/bin/zelkorn"
cp "$top/samples/nodelist.sample" "$t/NODELIST"
# The README's line, and the manual page's examples without their troff escapes.
readme=$(sed -n 's/^ *\(zelkorn NODELIST >zelkorn.log; iconv .*\)$/\1/p' "$top/README.md")
man=$(sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$top/doc/zelkorn.1.in" | grep -E '^(zelkorn|iconv)' |
	sed 's/\\-/-/g' | sed 's|nodelist/NODELIST|NODELIST|; s|cd /var/spool/ftn && ||')
[ -n "$readme" ] && [ -n "$man" ] || { echo "readme.sh: no commands found"; exit 1; }
for cmd in "$readme" "$man"; do
	printf '%s\n' "$cmd" | sed 's/| less$//; s/| tail$//' >"$t/cmd"
	out=$(cd "$t" && env -i PATH="$t/bin:/usr/bin:/bin" HOME="$t" sh -e "$t/cmd" 2>&1) ||
		{ printf 'readme.sh: failed:\n%s\n%s\n' "$cmd" "$out"; exit 1; }
	case $out in
	*"Смотри файл --> list.cm"*) ;;
	*) printf 'readme.sh: no UTF-8 text from:\n%s\n%s\n' "$cmd" "$out"; exit 1 ;;
	esac
	echo "readme.sh: ran as written: $(tr '\n' ';' <"$t/cmd")"
done
