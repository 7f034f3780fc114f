#!/usr/bin/env bash
# Cuts the power of a small Linux machine N times in the midst of a run of zelkorn, and checks
# what each cut leaves: list.cm exactly the old list or exactly the new one, and the new one
# wherever the machine had said that the run exited with status 0 before the cut.
#   tests/powercut/run.sh [N] [rename|inplace] [shorter|longer]
#                                  (defaults: 200 cuts, rename, an old list shorter than the new)
# rename: list.cm's folder may be written, so the new list is made beside it and renamed over
# it. inplace: the folder may not be written and list.cm may, so the new list is copied into
# list.cm; there a cut in the midst of the copy may leave a list made of parts of both, each
# part in its own place, of the old list's length or the new one's (where the old was the
# longer, of the new one's once it was cut), and a cut after the run's exit with status 0 the
# new list. The cuts must have fallen in each step of the run (before its first flush, in each
# of its flushes, and after its exit): where random ones missed a step, cuts aimed at it
# follow, and the test fails where those miss it too.
# The machine is Debian's kernel (/boot/vmlinuz-*, its modules for virtio and ext4) with an
# initramfs of busybox and the program, under qemu-system-x86_64 (KVM where /dev/kvm may be
# opened, else plain emulation); its disk is an ext4 image served by cutdisk, whose write
# cache loses a random part of what was not flushed when the power goes. After each cut:
# fsck.ext4 -fy, and the image read with debugfs, with no mount.
# ZELKORN=path picks the program (default: build/zelkorn); NODELIST=file the nodelist (default:
# one of 3 MiB from bench/gen.sh); JOBS=n the machines at once (default 4, and never more than
# the cores that the machine's load leaves free, so that no run is slowed past its cuts); FS=xfs
# the disk's file system (default ext4: the image then is read after each cut by a loop mount,
# which replays its log, and checked with xfs_repair -n); FLUSH_MS=n how
# long the disk takes for a flush (default 50); SEED=n the first cut's seed; KEEP=1 keeps the
# work folder, with each cut's serial console, disk report, fsck log and list.cm.
set -euo pipefail
n=${1:-200}
mode=${2:-rename}
old=${3:-shorter}
case $mode/$old in rename/shorter | rename/longer | inplace/shorter | inplace/longer) ;;
*) echo "usage: $0 [N] [rename|inplace] [shorter|longer]" >&2; exit 2 ;; esac
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
zk=$(realpath "${ZELKORN:-$top/build/zelkorn}")
jobs=${JOBS:-4}
# The cores the load leaves free: each machine is one busy core.
free=$(awk -v c="$(nproc)" '{ f = int(c - $1); print f < 1 ? 1 : f }' /proc/loadavg)
((jobs <= free)) || { echo "JOBS=$jobs, but the load leaves $free cores free: $free machines at once"; jobs=$free; }
ms=${FLUSH_MS:-50}
seed=${SEED:-$RANDOM}
PATH=$PATH:/usr/sbin:/sbin
w=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "work folder: $w" || trap 'rm -rf "$w"' EXIT

kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)
[ -r "$kernel" ] || { echo "no readable /boot/vmlinuz-* (apt-get install linux-image-amd64)" >&2; exit 2; }
kver=${kernel#/boot/vmlinuz-}
fs=${FS:-ext4}
case $fs in
ext4) need="mke2fs fsck.ext4 debugfs dumpe2fs" ;;
xfs) need="mkfs.xfs xfs_repair xfs_db mount umount" ;;
*) echo "FS=$fs: ext4 or xfs" >&2; exit 2 ;;
esac
for c in qemu-system-x86_64 busybox cc modprobe $need; do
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
for m in virtio_pci virtio_blk crc32c_generic crc32c_intel $fs; do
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
# other numbers, and shorter; or longer, with its last fifth again at its end.
awk -v n="$(wc -l <"$w/fs/d/NODELIST")" -v old="$old" 'NR > n / 10 { print }
	NR > n * 4 / 5 && old == "longer" { tail[++k] = $0 }
	END { for (i = 1; i <= k; i++) print tail[i] }' "$w/fs/d/NODELIST" >"$w/old/NODELIST"
(cd "$w/old" && "$zk" NODELIST >/dev/null)
cp "$w/old/list.cm" "$w/fs/d/list.cm"
cmp -s "$w/old/list.cm" "$w/new/list.cm" && { echo "the old and new lists are the same" >&2; exit 2; }
os=$(stat -c %s "$w/old/list.cm") ns=$(stat -c %s "$w/new/list.cm")
if [ "$old" = longer ]; then ((os > ns)); else ((os < ns)); fi ||
	{ echo "the old list is not $old than the new one ($os and $ns bytes)" >&2; exit 2; }
if [ "$fs" = ext4 ]; then
	mke2fs -q -t ext4 -d "$w/fs" "$w/disk.img" 64M
	bs=$(dumpe2fs -h "$w/disk.img" 2>/dev/null | awk '/^Block size:/ { print $3 }')
else
	truncate -s 320M "$w/disk.img"
	mkfs.xfs -q "$w/disk.img"
	mkdir "$w/mnt"
	mount -o loop "$w/disk.img" "$w/mnt"
	cp -a "$w/fs/." "$w/mnt/"
	umount "$w/mnt"
	bs=$(xfs_db -r -c 'sb 0' -c 'p blocksize' "$w/disk.img" | awk '{ print $3 }')
fi
# The old list as ext4's cut of it to the new length may leave it where the cut's commit is
# lost: its bytes from the new end to the end of the file system's block zeroed (the cut writes
# them as data, ahead of its commit).
cp "$w/old/list.cm" "$w/oldz"
if ((os > ns)); then
	z=$(((ns + bs - 1) / bs * bs))
	((z <= os)) || z=$os
	dd if=/dev/zero of="$w/oldz" bs=1 seek="$ns" count=$((z - ns)) conv=notrunc status=none
fi

# A list.cm made of parts of the old list and the new one, each 512-byte sector of it the one
# or the other's sector of that place (the old one's perhaps as the cut zeroed it), every byte
# of it so accounted for, and of the old list's length or the new one's: what a cut in the
# midst of a copy in place may leave. An empty list.cm, or a prefix of either, is none of these.
parts() {
	local s
	s=$(stat -c %s "$1")
	((s == os || s == ns)) || return 1
	{
		cmp -l "$1" "$w/old/list.cm" 2>/dev/null | awk '{ print "o", int(($1 - 1) / 512) }'
		cmp -l "$1" "$w/new/list.cm" 2>/dev/null | awk '{ print "n", int(($1 - 1) / 512) }'
		cmp -l "$1" "$w/oldz" 2>/dev/null | awk '{ print "z", int(($1 - 1) / 512) }'
		# Bytes past the end of one of the two match nothing of it.
		awk -v s="$s" -v o="$os" -v n="$ns" 'BEGIN {
			if (s > o) for (i = int(o / 512); i <= int((s - 1) / 512); i++) { print "o", i; print "z", i }
			if (s > n) for (i = int(n / 512); i <= int((s - 1) / 512); i++) print "n", i }'
	} | awk '{ seen[$2] = seen[$2] $1 } END { for (b in seen) if (seen[b] ~ /o/ && seen[b] ~ /n/ && seen[b] ~ /z/) exit 1 }'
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
		-append "console=ttyS0 quiet panic=-1 zkmode=$mode zkfs=$fs" -serial stdio \
		-blockdev driver=nbd,node-name=d0,server.type=unix,server.path="$d/sock" \
		-device virtio-blk-pci,drive=d0,write-cache=on >"$d/serial" 2>"$d/qemu" </dev/null &
	local vm=$!
	local until=$((SECONDS + boot))
	while ! grep -q ZKGO "$d/serial" && ((SECONDS < until)); do sleep 0.005; done
	grep -q ZKGO "$d/serial" || delay=none
	t0=$EPOCHREALTIME
	echo "$t0" >"$d/t0"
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
		if [ "$fs" = ext4 ]; then
			fsck.ext4 -fy "$d/img" >"$d/fsck" 2>&1 && fsck=0 || fsck=$?
			((fsck & ~3)) || {
				debugfs -R 'cat /d/list.cm' "$d/img" >"$d/list.cm" 2>/dev/null
				debugfs -R 'ls -p /d' "$d/img" 2>/dev/null >"$d/ls"
				debugfs -R 'ls -p /lost+found' "$d/img" 2>/dev/null >"$d/lost"
			}
		else
			# The log replayed by a mount, then the whole checked; the names listed as
			# debugfs lists them. nouuid: the cuts' disks are copies of one, and XFS mounts
			# no two of one UUID at once.
			mkdir "$d/mnt"
			fsck=4
			if mount -o loop,nouuid "$d/img" "$d/mnt" 2>"$d/fsck"; then
				cat "$d/mnt/d/list.cm" >"$d/list.cm" 2>/dev/null || true
				ls -A "$d/mnt/d" | sed 's|.*|/0/0/0/0/&/|' >"$d/ls"
				{ ls -A "$d/mnt/lost+found" 2>/dev/null || true; } | sed 's|.*|/0/0/0/0/&/|' >"$d/lost"
				umount "$d/mnt"
				xfs_repair -n "$d/img" >>"$d/fsck" 2>&1 && fsck=0
			fi
		fi
		if ((fsck & ~3)); then
			v=broken
		else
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
		stray=$((stray + $(awk -F/ '$6 != "" && $6 != "." && $6 != ".."' "$d/lost" 2>/dev/null | wc -l)))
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
echo "power cuts: $n, $mode, $fs, old list $old ($os bytes, the new $ns), $accel, $jobs at once, flush $ms ms, seed $seed, $(basename "$kernel"), $(stat -c %s "$w/fs/d/NODELIST") bytes of nodelist"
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
k=$n

# The steps of the run: before its first flush, in each of its flushes (the disk's report has
# when each ended, after its FLUSH_MS), after its exit. A step that no cut fell in gets cuts
# aimed at it, one at a time, up to 10 of them. The file system flushes of its own now and
# then, so the run with no cut may have had one flush more than most: the flushes are those
# that most runs which exited before their cut had, timed as in one of them.
ref=$(for d in "$w"/c[0-9]*; do echo "$d $(cat "$d/verdict")"; done | awk '
	{ split($4, f, ",") }
	f[2] == "exited" && f[1] !~ /\+/ { if (++n[f[1]] > best) { best = n[f[1]]; r = $1 } }
	END { print r }')
ref=${ref:-$w/c0}
t00=$(cat "$ref/t0")
mapfile -t ends < <(awk -v t="$t00" '$1 == "flush" && $2 > t { printf "%d\n", ($2 - t) * 1000 }' "$ref/disk")
steps=("before the first flush")
for ((j = 1; j <= ${#ends[@]}; j++)); do steps+=("in flush $j"); done
steps+=("after the exit")
fell() { # whether a cut fell in step $1
	local re
	case $1 in
	before*) re=' 0,running$' ;;
	after*) re=',exited$' ;;
	*) re=" $((${1#in flush } - 1))\+cut-in-flush,running$" ;;
	esac
	grep -qE "$re" "$w"/c[1-9]*/verdict
}
aim() { # a delay, in ms, that falls in step $1 as the run with no cut took it
	local j
	case $1 in
	before*) echo $(((ends[0] - ms) * (RANDOM % 90 + 5) / 100)) ;;
	after*) echo $((took + 20 + RANDOM % 100)) ;;
	*) j=${1#in flush }; echo $((ends[j - 1] - ms + ms * (RANDOM % 80 + 10) / 100)) ;;
	esac
}
missed=()
for s in "${steps[@]}"; do
	for ((i = 0; i < 10; i++)); do
		fell "$s" && break
		k=$((k + 1))
		one "$k" "$(aim "$s")"
	done
	fell "$s" || missed+=("$s")
done

# The tally, and the steps of the run the cuts fell in.
cat "$w"/c[1-9]*/verdict | awk -v n="$k" -v mode="$mode" '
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
for s in "${missed[@]}"; do echo "no cut fell $s, of ${#steps[@]} steps: the test has not shown it" >&2; done
((${#missed[@]} == 0)) || exit 1
echo "every step of the run cut into: ${steps[*]}"
cat "$w"/c[1-9]*/verdict | awk '$1 != "old" && $1 != "new" && $1 != "part" { bad = 1 } END { exit bad }'
