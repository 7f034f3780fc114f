#!/bin/sh
# x86: an instruction that only some processors have stands only in the functions of a form
# that declares it needs that feature, as the program chooses a form only where the processor
# has all it needs. A form's functions are those of its vector type, vNAME; formcheck --needs
# gives each form's needs. AVX2 implies SSSE3. (tzcnt is left out: GCC writes it for a count
# of trailing zeros anywhere, as it runs as bsf, with the same result, on a processor without
# BMI1.)
#   tests/isa.sh path/to/zelkorn path/to/formcheck
set -eu
needs=$("$2" --needs | tr '\n' ';')
objdump -d --no-show-raw-insn -C "$1" | awk -v needs="$needs" '
	BEGIN {
		n = split(needs, l, ";")
		for (i = 1; i <= n; i++)
			if (split(l[i], p, ":") == 2)
				has["v" p[1]] = p[2] " "
	}
	/^[0-9a-f]+ <.*>:$/ {
		fn = $0
		form = ""
		if (match(fn, /::v[a-z0-9]+[>,:]/))
			form = substr(fn, RSTART + 2, RLENGTH - 3)
		ok = form in has ? has[form] : ""
		next
	}
	{
		op = $2
		f = ""
		if ($0 ~ /%ymm/ || op ~ /^(vpbroadcast|vperm|vinserti|vextracti)/) f = "avx2"
		else if (op ~ /^(andn|blsr|blsi|blsmsk)/) f = "bmi1"
		else if (op ~ /^(bzhi|pdep|pext|shlx|shrx|sarx|rorx|mulx)/) f = "bmi2"
		else if (op ~ /^lzcnt/) f = "lzcnt"
		else if (op ~ /^popcnt/) f = "popcnt"
		else if (op ~ /^v?(pshufb|pmaddubsw|palignr|pabs|phadd|phsub|pmulhrsw|psign)/) f = "ssse3"
		if (f == "" || index(ok, " " f " ") || (f == "ssse3" && index(ok, " avx2 ")))
			next
		print f " outside a form that needs it: " fn ": " $0
		bad = 1
	}
	END { exit bad }'
echo "isa: every AVX2, BMI, LZCNT, POPCNT and SSSE3 instruction is in a form that needs it"
