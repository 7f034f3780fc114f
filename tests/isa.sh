#!/bin/sh
# x86: an instruction that only some processors have stands only in the functions of a form
# that declares it needs that feature, as the program chooses a form only where the processor
# has all it needs. A form's functions are those of its vector type, vNAME; formcheck --needs
# gives each form's needs. AVX-512 stands for F, BW and VL together, which the one form that
# uses it needs; AVX2 implies SSSE3. (tzcnt is left out: GCC writes it for a count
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
		# EVEX alone: the ZMM and mask registers, the upper 16 vector registers, and the
		# instructions that only it encodes.
		if ($0 ~ /%zmm|%k[0-7]|%[xy]mm(1[6-9]|2[0-9]|3[01])/ ||
		    op ~ /^(vpternlog|vpermb|vpermw|vpermi2|vpermt2|valign|vpcompress|vpexpand|vpblendm|vblendm|vmovdq[au](8|16|32|64)|v(broadcast|extract|insert|shuf)[if](32|64)x|vpro[lr]|vpsravw|vps[lr]lvw|vpmovu?s?[wdq][bwd]|vplzcnt|vpconflict|vpopcnt|vpshl?d|vpshrd|vfixup|vrndscale|vrange|vreduce|vgetexp|vgetmant|vscalef|vrcp14|vrsqrt14)/) f = "avx512"
		else if ($0 ~ /%ymm/ || op ~ /^(vpbroadcast|vperm|vinserti|vextracti)/) f = "avx2"
		else if (op ~ /^(andn|blsr|blsi|blsmsk)/) f = "bmi1"
		else if (op ~ /^(bzhi|pdep|pext|shlx|shrx|sarx|rorx|mulx)/) f = "bmi2"
		else if (op ~ /^lzcnt/) f = "lzcnt"
		else if (op ~ /^popcnt/) f = "popcnt"
		else if (op ~ /^v?(pshufb|pmaddubsw|palignr|pabs|phadd|phsub|pmulhrsw|psign)/) f = "ssse3"
		if (f == "avx512" && index(ok, " avx512f ") && index(ok, " avx512bw ") &&
		    index(ok, " avx512vl "))
			next
		if (f == "" || index(ok, " " f " ") || (f == "ssse3" && index(ok, " avx2 ")))
			next
		print f " outside a form that needs it: " fn ": " $0
		bad = 1
	}
	END { exit bad }'
echo "isa: every AVX-512, AVX2, BMI, LZCNT, POPCNT and SSSE3 instruction is in a form that needs it"
