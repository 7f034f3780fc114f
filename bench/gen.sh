#!/usr/bin/env bash
# Writes a synthetic nodelist of about SIZE MiB to FILE: CR LF lines of the usual shape, some
# comments, code page 866 place names, 0 to 8 flags a line, CM on about a fifth of the lines,
# and some lines over 157 characters. The same SIZE always gives the same file.
#   bench/gen.sh SIZE FILE
set -euo pipefail
size=${1:?size in MiB}
file=${2:?output file}
LC_ALL=C awk -v want=$((size * 1048576)) '
BEGIN {
	srand(866)
	nk = split("Zone Region Host Hub Pvt Hold Down", kw, " ")
	nf = split("XA XX XB XC XP XR XW V32 V32B V34 V42 V42B HST H14 H16 H28 H33 VFC ZYX " \
		"MNP LO MO IBN INA:bbs.example.org ITN IFC PING TRACE U", fl, " ")
	nn = split("Night_Owl Blue_Wave Old_Fox Sunrise Polar_Star Dusty_Road Iron_Gate", nm, " ")
	np = split("Moscow_RU Anytown_EX Lakeside_EX Berlin_DE Kyiv_UA", pl, " ")
	# Place names in code page 866 letters.
	for (i = 0; i < 8; i++) {
		s = ""
		n = 4 + int(rand() * 6)
		for (k = 0; k < n; k++)
			s = s sprintf("%c", 128 + int(rand() * 48))
		pl[++np] = s "_RU"
	}
	ORS = "\r\n"
	total = 0
	while (total < want) {
		r = rand()
		if (r < 0.03) {
			line = ";S This is comment line " NR " of a generated nodelist, ,CM in it too"
			if (rand() < 0.7)
				line = ";A generated comment " int(rand() * 100000)
		} else {
			k = rand() < 0.8 ? "" : kw[1 + int(rand() * nk)]
			line = k "," int(rand() * 30000) "," nm[1 + int(rand() * nn)] "_BBS," \
				pl[1 + int(rand() * np)] ",John_Sysop," \
				(rand() < 0.5 ? "-Unpublished-" : "7-095-" int(rand() * 9000000)) \
				"," (rand() < 0.5 ? 9600 : 33600)
			n = int(rand() * 9)
			cm = rand() < 0.2
			at = int(rand() * (n + 1))
			for (i = 0; i < n; i++) {
				if (cm && i == at)
					line = line ",CM"
				line = line "," fl[1 + int(rand() * nf)]
			}
			if (cm && at >= n)
				line = line ",CM"
			if (rand() < 0.05)
				line = line ",INA:a-rather-long-host-name-for-this-node.example.org,IBN:24554,ITN:60177,IFC:60179,IMI:sysop@example.org,PING,TRACE"
		}
		print line
		total += length(line) + 2
		NR++
	}
}' >"$file"
