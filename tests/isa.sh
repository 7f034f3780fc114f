#!/bin/sh
# x86: the instructions that only some processors have stand only in the functions of the form
# built for them, which the program chooses only where the processor has them: AVX2, BMI1,
# BMI2, LZCNT and POPCNT in the AVX2 form's, SSSE3 in its and the SSSE3 form's. (tzcnt is
# left out: GCC writes it for a count of trailing zeros anywhere, as it runs as bsf, with the
# same result, on a processor without BMI1.)
#   tests/isa.sh path/to/zelkorn
set -eu
objdump -d --no-show-raw-insn -C "$1" | awk '
	/^[0-9a-f]+ <.*>:$/ { fn = $0; next }
	{
		op = $2
		avx = $0 ~ /%ymm/ || op ~ /^(lzcnt|popcnt|andn|blsr|blsi|blsmsk|bzhi|pdep|pext|shlx|shrx|sarx|rorx|mulx|vpbroadcast|vperm|vinserti|vextracti)/
		ssse3 = op ~ /^v?(pshufb|pmaddubsw|palignr|pabs|phadd|phsub|pmulhrsw|psign)/
		if (avx && fn !~ /vavx2/) { print "AVX2/BMI outside the AVX2 form: " fn ": " $0; bad = 1 }
		if (ssse3 && fn !~ /vavx2|vssse3/) { print "SSSE3 outside its forms: " fn ": " $0; bad = 1 }
	}
	END { exit bad }'
echo "isa: every AVX2, BMI, LZCNT, POPCNT and SSSE3 instruction is in its form"
