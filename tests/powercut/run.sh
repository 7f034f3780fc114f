#!/usr/bin/env bash
# Cuts the power of a small Linux machine N times in the midst of a run of zelkorn, and checks
# what each cut leaves: list.cm exactly the old list or exactly the new one, and the new one
# wherever the machine had said that the run exited with status 0 before the cut.
#   tests/powercut/run.sh [N] [rename|inplace]      (defaults: 200 cuts, rename)
# rename: list.cm's folder may be written, so the new list is made beside it and renamed over
# it. inplace: the folder may not be written and list.cm may, so the new list is copied into
# list.cm; there a cut in the midst of the copy may leave a list made of parts of both, each
# part in its own place, and a cut after the run's exit with status 0 the new list.
# The machine is Debian's kernel (/boot/vmlinuz-*, its modules for virtio and ext4) with an
# initramfs of busybox and the program, under qemu-system-x86_64 (KVM where /dev/kvm may be
# opened, else plain emulation); its disk is an ext4 image served by cutdisk, whose write
# cache loses a random part of what was not flushed when the power goes. After each cut:
# fsck.ext4 -fy, and the image read with debugfs, with no mount.
# ZELKORN=path picks the program (default: build/zelkorn); NODELIST=file the nodelist (default:
# one of 3 MiB from bench/gen.sh); JOBS=n the machines at once (default 4); FLUSH_MS=n how
# long the disk takes for a flush (default 50); SEED=n the first cut's seed; KEEP=1 keeps the
# work folder, with each cut's serial console, disk report, fsck log and list.cm.
set -euo pipefail
n=${1:-200}
mode=${2:-rename}
case $mode in rename | inplace) ;; *) echo "usage: $0 [N] [rename|inplace]" >&2; exit 2 ;; esac
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
zk=$(realpath "${ZELKORN:-$top/build/zelkorn}")
jobs=${JOBS:-4}
ms=${FLUSH_MS:-50}
seed=${SEED:-$RANDOM}
PATH=$PATH:/usr/sbin:/sbin
w=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "work folder: $w" || trap 'rm -rf "$w"' EXIT

kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)
[ -r "$kernel" ] || { echo "no readable /boot/vmlinuz-* (apt-get install linux-image-amd64)" >&2; exit 2; }
kver=${kernel#/boot/vmlinuz-}
for c in qemu-system-x86_64 busybox mke2fs fsck.ext4 debugfs cc modprobe; do
	command -v "$c" >/dev/null || { echo "$c is missing" >&2; exit 2; }
done
accel=tcg boot=120
[ -r /dev/kvm ] && [ -w /dev/kvm ] && accel=kvm boot=10

# The disk server.
cc -O2 -Wall -Wextra -o "$w/cutdisk" "$here/cutdisk.c"

# The initramfs: busybox, the program and the C library it was linked with, and the modules
# the disk and its file system need, in the order they are loaded.
r=$w/root
mkdir -p "$r/bin" "$r/proc" "$r/sys" "$r/dev" "$r/tmp" "$r/mnt"
# The user of the in-place runs.
mkdir -p "$r/etc"
echo "zk:x:1000:1000::/:/bin/sh" >"$r/etc/passwd"
echo "zk:x:1000:" >"$r/etc/group"
cp "$(command -v busybox)" "$r/bin/busybox"
install -m 755 "$here/init" "$r/init"
cp "$zk" "$r/zelkorn"
for l in $(ldd "$zk" | grep -o '/[^ ]*'); do
	mkdir -p "$r$(dirname "$l")"
	cp -L "$l" "$r$l"
done
: >"$r/modules"
for m in virtio_pci virtio_blk crc32c_generic crc32c_intel ext4; do
	modprobe -S "$kver" --show-depends "$m" 2>/dev/null | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' | while read -r ko; do
	mkdir -p "$r$(dirname "$ko")"
	cp "$ko" "$r$ko"
	echo "${ko#/}" >>"$r/modules"
done
(cd "$r" && find . | busybox cpio -o -H newc -R 0:0 2>/dev/null) >"$w/initrd"

# The disk: a folder with the nodelist and an old list.cm, which is the list of another
# nodelist; the new list is the program's own on the host.
mkdir -p "$w/fs/d" "$w/new" "$w/old"
if [ -n "${NODELIST:-}" ]; then
	cp "$NODELIST" "$w/fs/d/NODELIST"
else
	"$top/bench/gen.sh" 3 "$w/fs/d/NODELIST"
fi
(cd "$w/new" && "$zk" "$w/fs/d/NODELIST" >/dev/null)
# The old nodelist: the new one without its first tenth, and so a list of other lines and
# other numbers, and shorter.
awk -v n="$(wc -l <"$w/fs/d/NODELIST")" 'NR > n / 10' "$w/fs/d/NODELIST" >"$w/old/NODELIST"
(cd "$w/old" && "$zk" NODELIST >/dev/null)
cp "$w/old/list.cm" "$w/fs/d/list.cm"
cmp -s "$w/old/list.cm" "$w/new/list.cm" && { echo "the old and new lists are the same" >&2; exit 2; }
mke2fs -q -t ext4 -d "$w/fs" "$w/disk.img" 64M

# A list.cm made of parts of the old list and the new one, each 512-byte sector of it the one
# or the other's sector of that place, no longer than the longer of the two: what a cut in the
# midst of a copy in place may leave.
parts() {
	local s
	s=$(stat -c %s "$1")
	((s <= $(stat -c %s "$w/old/list.cm") || s <= $(stat -c %s "$w/new/list.cm"))) || return 1
	{
		cmp -l "$1" "$w/old/list.cm" 2>/dev/null | awk '{ print "o", int(($1 - 1) / 512) }'
		cmp -l "$1" "$w/new/list.cm" 2>/dev/null | awk '{ print "n", int(($1 - 1) / 512) }'
		# Bytes past the end of one of the two match nothing of it.
		awk -v s="$s" -v o="$(stat -c %s "$w/old/list.cm")" -v n="$(stat -c %s "$w/new/list.cm")" 'BEGIN {
			if (s > o) for (i = int(o / 512); i <= int((s - 1) / 512); i++) print "o", i
			if (s > n) for (i = int(n / 512); i <= int((s - 1) / 512); i++) print "n", i }'
	} | awk '{ seen[$2] = seen[$2] $1 } END { for (b in seen) if (seen[b] ~ /o/ && seen[b] ~ /n/) exit 1 }'
}

# One cut ($1: its number, $2: its delay after the run's start, in ms, or "calibrate": no
# cut until the run has exited). Leaves its verdict in $w/c$1/verdict.
one() {
	local d=$w/c$1 delay=$2 t0 i
	mkdir "$d"
	cp --sparse=always "$w/disk.img" "$d/img"
	"$w/cutdisk" "$d/img" "$d/sock" "$((seed + $1))" "$ms" 2>"$d/disk" &
	local disk=$!
	: >"$d/serial"
	for ((i = 0; i < 500; i++)); do
		[ -S "$d/sock" ] && break
		sleep 0.01
	done
	qemu-system-x86_64 -nodefaults -no-reboot -display none -machine accel=$accel -cpu max \
		-m 256 -smp 1 -kernel "$kernel" -initrd "$w/initrd" \
		-append "console=ttyS0 quiet panic=-1 zkmode=$mode" -serial stdio \
		-blockdev driver=nbd,node-name=d0,server.type=unix,server.path="$d/sock" \
		-device virtio-blk-pci,drive=d0,write-cache=on >"$d/serial" 2>"$d/qemu" </dev/null &
	local vm=$!
	local until=$((SECONDS + boot))
	while ! grep -q ZKGO "$d/serial" && ((SECONDS < until)); do sleep 0.005; done
	grep -q ZKGO "$d/serial" || delay=none
	t0=$EPOCHREALTIME
	if [ "$delay" = none ]; then
		:
	elif [ "$delay" = calibrate ]; then
		until=$((SECONDS + 30))
		while ! grep -q ZKEXIT "$d/serial" && ((SECONDS < until)); do sleep 0.005; done
		echo "$EPOCHREALTIME $t0" | awk '{ printf "%d\n", ($1 - $2) * 1000 }' >"$d/took"
	else
		sleep "$(awk -v d="$delay" 'BEGIN { printf "%.3f", d / 1000 }')"
	fi
	kill -9 "$vm"
	wait "$vm" 2>/dev/null || true
	wait "$disk" || true
	local v
	if grep -q ZKFAIL "$d/serial" || ! grep -q ZKGO "$d/serial"; then
		v="machine"
	else
		fsck.ext4 -fy "$d/img" >"$d/fsck" 2>&1 && fsck=0 || fsck=$?
		if ((fsck & ~3)); then
			v=broken
		else
			debugfs -R 'cat /d/list.cm' "$d/img" >"$d/list.cm" 2>/dev/null
			debugfs -R 'ls -p /d' "$d/img" 2>/dev/null >"$d/ls"
			if ! grep -q '/list.cm/' "$d/ls"; then
				v=broken
			elif cmp -s "$d/list.cm" "$w/new/list.cm"; then
				v=new
			elif cmp -s "$d/list.cm" "$w/old/list.cm"; then
				v=old
			elif [ "$mode" = inplace ] && parts "$d/list.cm"; then
				v=part
			else
				v=broken
			fi
		fi
		# Exit status 0 seen before the cut: only the new list will do.
		if grep -q 'ZKEXIT 0' "$d/serial" && [ "$v" != new ]; then v="$v-after-exit-0"; fi
	fi
	# Stray files: anything in the folder but the nodelist and list.cm, and what fsck put in
	# lost+found.
	local stray=0
	if [ -s "$d/ls" ]; then
		stray=$(awk -F/ '$6 != "" && $6 != "." && $6 != ".." && $6 != "NODELIST" && $6 != "list.cm"' "$d/ls" | wc -l)
		stray=$((stray + $(debugfs -R 'ls -p /lost+found' "$d/img" 2>/dev/null | awk -F/ '$6 != "" && $6 != "." && $6 != ".."' | wc -l)))
	fi
	# The step of the run the cut fell in: the flushes the disk answered after its start, and
	# whether the program had exited.
	local fl
	fl=$(awk -v t="$t0" '$1 == "flush" && $2 > t' "$d/disk" | wc -l)
	grep -q "in a flush" "$d/disk" && fl="$fl+cut-in-flush"
	grep -q ZKEXIT "$d/serial" && fl="$fl,exited" || fl="$fl,running"
	echo "$v $stray $fl" >"$d/verdict"
	[ -n "${KEEP:-}" ] || rm -f "$d/img"
}

one 0 calibrate
if [ $accel = kvm ] && ! grep -q ZKGO "$w/c0/serial"; then
	# A KVM that cannot run this kernel (one nested in another machine, say) starts nothing.
	echo "KVM started no machine here: plain emulation instead"
	accel=tcg boot=120
	rm -rf "$w/c0"
	one 0 calibrate
fi
echo "power cuts: $n, $mode, $accel, flush $ms ms, seed $seed, $(basename "$kernel"), $(stat -c %s "$w/fs/d/NODELIST") bytes of nodelist"
read -r v0 _ <"$w/c0/verdict"
took=$(cat "$w/c0/took")
if ! grep -q "ZKEXIT 0" "$w/c0/serial"; then
	echo "a run with no cut did not exit with status 0; serial console:" >&2
	cat "$w/c0/serial" "$w/c0/qemu" >&2
	exit 1
fi
echo "a run with no cut: status 0 seen $took ms after its start; cut then, list.cm is $v0"
# Cuts from the run's start to as long again after its exit, well within ext4's 5 s between
# commits of its journal, where a rename that nothing flushed is lost.
span=$((2 * took + 50))
for ((k = 1; k <= n; k++)); do
	one "$k" $(((RANDOM * 32768 + RANDOM) % span)) &
	if ((k >= jobs)); then wait -n || true; fi
done
wait

# The tally, and the steps of the run the cuts fell in.
cat "$w"/c[1-9]*/verdict | awk -v n="$n" -v mode="$mode" '
	{ v[$1]++; if ($2 > 0) stray++; at[$3]++ }
	$1 ~ /after-exit-0$/ { lost++ }
	END {
		printf "cuts %d old %d new %d", n, v["old"], v["new"]
		if (mode == "inplace") printf " part %d", v["part"]
		printf " broken %d stray %d", n - v["old"] - v["new"] - v["part"] - v["machine"], stray
		if (lost) printf " (not the new list after exit 0: %d)", lost
		if (v["machine"]) printf " (no machine: %d)", v["machine"]
		printf "\n"
		for (s in v) if (v[s] && s !~ /^(old|new|part)$/) printf "  %s: %d\n", s, v[s] | "sort"
		close("sort")
		for (s in at) { split(s, p, ","); printf "  cut after %s flushes of the run, %s: %d\n", p[1], p[2], at[s] | "sort -V" }
	}'
cat "$w"/c[1-9]*/verdict | awk '$1 != "old" && $1 != "new" && $1 != "part" { bad = 1 } END { exit bad }'
