#!/usr/bin/env bash
# The mutation check, by hand: each slip below is a small, plausible mistake in one file of src/,
# made one at a time in a copy of the tree, which is then built and tested. A slip that every
# test passes is a promise no test guards: it needs a test, or a reason why it changes nothing a
# user can see.
#   tests/mutate.sh [-j N] [PATTERN]    (only the slips whose file or text matches PATTERN)
# Each slip is one line of three fields, split by " |> " and " => ": the file, the text as it
# stands there (exactly once), and what it becomes. The tag at the start of a line says how the
# slip is tested: "n" by the native tests (ctest), "d" by the DOS cases in DOSBox (tests/dos/),
# "w" by the end-to-end tests under wine, "q" by the tests under qemu-x86_64 with a processor
# model that has no AVX (Nehalem), where the processor check must not ask XCR0.
# A slip is caught only by a test that fails steadily: the native tests are first run twice on
# the unchanged tree, and a test that fails there catches nothing; a test that fails with a
# slip must fail again, run alone, to count. The tally says how many tests were set aside so.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
if [ "${1:-}" = -j ]; then
	jobs=$2
	shift 2
fi
only=${1:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -C "$top" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work" -xf -
cd "$work"
log=$work/log

# The names of the tests that failed in the ctest log $1, one a line.
failed() { sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \((Failed|Timeout|SEGFAULT|Subprocess.*|Exception.*|Not Run)\)$/\1/p' "$1" | sort -u; }
# A slip may make the program loop for ever: every process of a test run has a minute of
# processor time (ctest's own timeout ends the test, not the program it started).
tests() { (ulimit -t 60 && ctest --test-dir build -j"$jobs" --timeout 120 "$@" >>"$log" 2>&1); }
# 0: no test failed steadily, 1: one did, 2: no build.
native() {
	cmake --build build -j"$jobs" >"$log" 2>&1 || return 2
	tests && return 0
	local f re
	f=$(failed "$log" | comm -23 - "$work/unsteady")
	[ -n "$f" ] || return 0
	re=$(printf '%s\n' "$f" | sed 's/[]\\.*^$()+?{}|[]/\\&/g' | paste -sd'|')
	: >"$log.again"
	(ulimit -t 60 && ctest --test-dir build --timeout 120 -R "^($re)\$" >"$log.again" 2>&1) && return 0
	[ -z "$(failed "$log.again")" ] && return 0
	return 1
}
dos() {
	cmake --build build-dos -j"$jobs" --target zelkorn >"$log" 2>&1 || return 2
	cmake --build build -j"$jobs" --target zelkorn want >>"$log" 2>&1 || return 2
	tests/dos/run.sh build-dos/zelkorn.exe build/zelkorn build/tests/want >>"$log" 2>&1
}
wine() {
	cmake --build build-win -j"$jobs" >"$log" 2>&1 || return 2
	ctest --test-dir build-win --timeout 600 >>"$log" 2>&1
}
qemu() {
	cmake --build build -j"$jobs" >"$log" 2>&1 || return 2
	qemu-x86_64 -cpu Nehalem build/formcheck >>"$log" 2>&1 &&
		qemu-x86_64 -cpu Nehalem build/tests/unit_test >>"$log" 2>&1
}

# The slips.
slips() {
	cat <<'EOF'
# src/outcome.h: the outcome of a run and its exit status
n src/outcome.h |> if (t == T_CTL) => if (t == T_READ)
n src/outcome.h |> if (t != T_NONE)
		return O_TROUBLE; => if (t == T_READ)
		return O_TROUBLE;
n src/outcome.h |> return nod < 1 ? O_NONODE : O_OK; => return nod < 0 ? O_NONODE : O_OK;
n src/outcome.h |> return t != T_CTL && t != T_READ && t != T_ARC && list == L_MADE; => return t != T_CTL && t != T_ARC && list == L_MADE;
n src/outcome.h |> return a == O_OK ? 0 : (int)a; => return a == O_OK ? 0 : 1;
# src/proj0001.cpp: the run: its texts on standard error, the spinner, the elapsed time, the
#   usage, the archive table at its bounds, a folder or a base name for the nodelist
n src/proj0001.cpp |> if (!dout_flush(out))
			ls = L_NOWRITE; => dout_flush(out);
# survives: a flush that fails leaves the list's error flag set, and dout_close then fails the
# commit with the same reason: L_NOPLACE and L_NOWRITE are one outcome (6) and one line
n src/proj0001.cpp |> if (judge(t.what, ls, nod_c) == O_OK && !dout_close(out, true)) => if (judge(t.what, ls, nod_c) == O_OK && !dout_close(out, false))
n src/proj0001.cpp |> vertol(e.n); => vertol(e.n - 1);
n src/proj0001.cpp |> size_t m = n < (int64_t)(sizeof b / 8) ? (size_t)n : sizeof b / 8; => size_t m = sizeof b / 8;
n src/proj0001.cpp |> for (; n > 0 && con_spin(); n--) => for (; n > 1 && con_spin(); n--)
n src/proj0001.cpp |> int64_t c = (en - st + 5) / 10; => int64_t c = (en - st) / 10;
n src/proj0001.cpp |> int k = o == O_OK ? -1 : packed(in.head, in.headn); => int k = packed(in.head, in.headn);
n src/unpack.cpp |> if (n < 2 || h[1] < 1 || h[1] > 20) => if (n < 2 || h[1] > 20)
n src/proj0001.cpp |> if (*p < 0x20 || *p == 0x7f) { => if (*p < 0x20) {
n src/proj0001.cpp |> if (n > 2)
		diag( => if (n > 3)
		diag(
n src/proj0001.cpp |> (sys_slash && !strcmp(fnam[1], "/?")) => (!strcmp(fnam[1], "/?"))
n src/proj0001.cpp |> return sys_none(e) || e == E_ISDIR || e == E_NOTREG || e == E_DEVICE; => return sys_none(e) || e == E_ISDIR || e == E_DEVICE;
n src/proj0001.cpp |> else if (k >= 0 && nl != stdin_name && in.was.size >= 0) => else if (k >= 0 && in.was.size >= 0)
n src/unpack.cpp |> if (i == m && (packs[k].sig[0] != '\x1a' => if (i + 1 >= m && (packs[k].sig[0] != '\x1a'
# survives: the head the run asks about is the stream's 16 bytes, zero past what was read, and
# no signature matches a zero where a byte of it stands (fuzz_archive asks about its input's own)
n src/unpack.cpp |> while (i < m && i < n && => while (i < m &&
n src/unpack.cpp |> h[1] > 20) => h[1] >= 20)
n src/unpack.cpp |> h[1] > 20) => h[1] > 21)
n src/proj0001.cpp |> if (!sys_none(pe) || pe == E_DANGLE)
			pass = b; => if (!sys_none(pe))
			pass = b;
n src/proj0001.cpp |> strcpy(base + k, "/NODELIST"); => strcpy(base + k, "/nodelist");
d src/proj0001.cpp |> memcpy(t + i, sys_listname, l); => (void)0;
n src/unpack.cpp |> return i > 2 && i < n && h[i] == 0; => return i > 2;
n src/unpack.cpp |> while (i < n && i < 14 && h[i] > 0x20 => while (i < n && i < 15 && h[i] > 0x20
n src/unpack.cpp |> return i > 2 && i < n && h[i] == 0; => return i >= 2 && i < n && h[i] == 0;
n src/unpack.cpp |> i < 14 && h[i] > 0x20 && h[i] != 0x7f) => i < 14 && h[i] >= 0x20 && h[i] != 0x7f)
n src/unpack.cpp |> return i > 2 && i < n && h[i] == 0; => return i > 2 && h[i] == 0;
# src/newest.cpp: the newest NODELIST.nnn: what counts as one (the base name in any case, the dot,
#   three digits), the newest by time, ties by number and then by name
n src/newest.cpp |> if (p.got && (e->t < p.t || (e->t == p.t && (n < p.num || (n == p.num && => if (p.got && (e->t < p.t || (e->t == p.t && (n > p.num || (n == p.num &&
n src/newest.cpp |> if (up(x[i]) != up(p.base[i])) => if (x[i] != p.base[i])
n src/newest.cpp |> if (strlen(x) != p.bl + 4 || x[p.bl] != '.') => if (strlen(x) < p.bl + 4 || x[p.bl] != '.')
n src/newest.cpp |> if (e->err && !sys_none(e->err)) { => if (false) {
n src/newest.cpp |> if (e->err || !e->file)
		return true; => if (e->err)
		return true;
n src/newest.cpp |> if (!*base || strchr(base, '.')) => if (!*base)
n src/newest.cpp |> for (size_t i = 0; i < p.bl; i++)
		if (up(x[i]) != up(p.base[i])) => for (size_t i = 0; i + 1 < p.bl; i++)
		if (up(x[i]) != up(p.base[i]))
n src/newest.cpp |> if (strlen(x) != p.bl + 4 || x[p.bl] != '.') => if (strlen(x) != p.bl + 4)
n src/newest.cpp |> n = n * 10 + x[k] - '0'; => n = n + x[k] - '0';
n src/newest.cpp |> strcmp(x, p.name) < 0))))) => strcmp(x, p.name) > 0)))))
n src/newest.cpp |> (e->t < p.t || (e->t == p.t => (e->t <= p.t || (e->t == p.t
n src/newest.cpp |> if (x[k] < '0' || x[k] > '9') => if (x[k] < '0')
n src/newest.cpp |> for (; k < p.bl + 4; k++) { => for (; k < p.bl + 3; k++) {
# src/dostext.cpp: the text stream: reading rules, control bytes, 0x1A, the last line, a change
#   during the run, list.cm as written
n src/dostext.cpp |> dout_raw(o, q, l + 1); => dout_raw(o, q, l);
n src/dostext.cpp |> if (r.cm[k][1] == len) { // the text's last line, without LF => if (r.cm[k][1] >= len - 1) { // the text's last line, without LF
n src/dostext.cpp |> while (d >= e.nb && *d == '9') => while (d > e.nb && *d == '9')
n src/dostext.cpp |> return !d.u && d.start + d.base < d.was.size ? stopped(d, T_SHORT, d.start + d.base) => return false ? stopped(d, T_SHORT, d.start + d.base)
n src/dostext.cpp |> if (k < r)
		d.stop = true; => if (k < 0)
		d.stop = true;
n src/dostext.cpp |> return c < 9 || (c > 13 && c < 0x20); => return c < 9 || (c > 13 && c < 0x1f);
n src/dostext.cpp |> if (u[i] == 0x1A)
			return (int64_t)i; => if (u[i] == 0x1A)
			continue;
n src/dostext.cpp |> if (!*lf && (d.t.what || d.lnn == 0)) => if (!*lf && d.lnn == 0)
n src/dostext.cpp |> while (e > d.pos && d.buf[e - 1] != '\n') => while (e > d.pos + 1 && d.buf[e - 1] != '\n')
n src/dostext.cpp |> d.cut = d.pos < d.rend; => d.cut = false;
n src/dostext.cpp |> if ((!d.t.what || d.t.what == T_CTL) && (!sys_stat(d.fd, now) || !sys_same(now, d.was))) => if ((!d.t.what || d.t.what == T_CTL) && !sys_stat(d.fd, now))
n src/dostext.cpp |> if ((!d.t.what || d.t.what == T_CTL) && => if (!d.t.what &&
n src/dostext.cpp |> if (n >= dout_cap(o)) { => if (n > dout_cap(o)) {
# survives: a piece of exactly the buffer's size fits it, and goes out at the next flush: the
# same bytes either way
n src/dostext.cpp |> if (commit && !o.err) { => if (commit) {
# survives: the run commits only a list whose every write passed (judge() asks L_MADE, which a
# failed write takes away), so the flag is never set there
n src/dostext.cpp |> size_t c = d.lncap > SIZE_MAX / 2 || d.lncap * 2 < need ? need : d.lncap * 2; => size_t c = need;
# survives: growing a long line's room by what it needs alone, not by doubling, costs copies
# (time, for lines of many MB), not bytes: the benchmark's to see, not a test's
n src/dostext.cpp |> if (d.base == 0 && !d.u && r > 0) {
		d.headn => if (d.base == 1 && !d.u && r > 0) {
		d.headn
n src/dostext.cpp |> while (d.base == 0 && r > 0 && (size_t)r < sizeof d.head) { => while (false) {
n src/dostext.cpp |> while (d.base == 0 && r > 0 && (size_t)r < sizeof d.head) { => while (d.base == 0 && r > 0 && (size_t)r < 8) {
n src/dostext.cpp |> c = (uint16_t)(c & 0x8000 ? (c << 1) ^ SUM_POLY : c << 1); => c = (uint16_t)(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
n src/dostext.cpp |> tab.t[7][(c >> 8 ^ b[0]) & 0xff] ^ tab.t[6][(c ^ b[1]) & 0xff] => tab.t[7][(c ^ b[0]) & 0xff] ^ tab.t[6][(c >> 8 ^ b[1]) & 0xff]
n src/dostext.cpp |> c = sum_of(c, "\r\n", 2); => c = sum_of(c, "\n", 1);
n src/dostext.cpp |> if (t[0] != ':' || t[1] != ' ') => if (t[0] != ':')
n src/dostext.cpp |> if (d.was.size < 0 || d.u)
			d.t.what = T_SUM; => if (true)
			d.t.what = T_SUM;
n src/dostext.cpp |> sum(d, d.buf, (size_t)k); => sum(d, d.buf, (size_t)r);
n src/proj0001.cpp |> if (t.what == T_NONE && in.summed) => if (in.summed)
# survives: a member after the nodelist that cannot be passed over fails the next header's read,
# with the same outcome and a reason of the same kind
n src/unpack.cpp |> if (archive_read_data_skip(u.a) < ARCHIVE_WARN) => if (false)
# survives: a member after the nodelist cut short or damaged fails its skip, and libarchive then
# fails the next header's read with the same reason (its state is fatal): the same line, outcome 3
n src/unpack.cpp |> if (gzip(u) && !u.seeked && (u.tailn < sizeof u.tail || l != u.len || c != u.crc)) => if (gzip(u) && !u.seeked && u.tailn == sizeof u.tail && l == u.len && c != u.crc)
n src/unpack.cpp |> if (!u.seek && u.files > before && (!u.named || u.nodelists > named)) => if (!u.seek && u.files > before && !u.named)
n src/unpack.cpp |> else if (u.nodelists != 1) => else if (u.nodelists < 1)
n src/unpack.cpp |> if (archive_entry_is_encrypted(e)) => if (false)
n src/unpack.cpp |> if (archive_entry_filetype(*e) != AE_IFREG) => if (false)
n src/unpack.cpp |> if (packs[u.kind].by == U_INDEXED && !u.seek) => if (false)
n src/dostext.cpp |> for (long r = 1; !d.t.what && d.u && r > 0;) => for (long r = 1; false;)
n src/dostext.cpp |> if (unpackable(a) && (t < 0 || t < (int64_t)packs[a].n)) { => if (unpackable(a)) {
n src/dostext.cpp |> if (d.was.size < 0 || d.u)
			d.t => if (d.was.size < 0)
			d.t
n src/newest.cpp |> if (up(x[k]) >= 'A' && up(x[k]) <= 'Z') => if (false)
n src/outcome.h |> return t != T_CTL && t != T_READ && t != T_ARC && list == L_MADE; => return t != T_CTL && t != T_READ && list == L_MADE;
# src/console.cpp: the console
n src/console.cpp |> if (tty)
		dout_flush(so); => if (false)
		dout_flush(so);
n src/console.cpp |> on = t < end; => on = true;
n src/console.cpp |> end = t + 1000; => end = t + 100;
# src/platform/con_dos.cpp: DOS's console: the spinner waits, and Ctrl-C is looked for, on the console
d src/platform/con_dos.cpp |> return !cf && (dx & 0x80) && (dx & 0x02); => return false;
d src/platform/con_dos.cpp |> return !cf && (dx & 0x80) && (dx & 0x02); => return !cf && (dx & 0x80);
# survives: another device (NUL) taken for the console costs only the spinner's waits, about
# 4 ms a CM line: time, which no test measures; the bytes, LIST.CM and the status are the same
# src/platform/con_win.cpp: Windows' console: a file or a pipe gets the bytes as they are
w src/platform/con_win.cpp |> _setmode(1, _O_BINARY); => ;
# src/platform/con_posix.cpp: the terminal's character set
n src/platform/con_posix.cpp |> if (c == 0xc4 || c == 0xcd)
		return '-'; => if (c == 0xc4)
		return '-';
# survives: no text of the program holds 0xCD (the double line); the banner's lines are 0xC4
n src/platform/con_posix.cpp |> if (strcasecmp(cs, "IBM866") && strcasecmp(cs, "CP866")) => if (strcasecmp(cs, "IBM866"))
# survives: glibc names the locale's set IBM866 (ru_RU.CP866 too); CP866 is the name of other
# C libraries, which no test here has
# src/texts.cpp: the texts, byte for byte
n src/texts.cpp |> "│  Крумзила СМ нод.  │ \n", => "│  Крумзила CM нод.  │ \n",
n src/texts.cpp |> ceк\n"; => сек\n";
# src/scan/kernel.h: the scan every form shares: its counts and CM lines
n src/scan/kernel.h |> nod += pop(sum(lf, m.node, cn) & lf); => nod += pop(sum(lf, m.node, cc) & lf);
n src/scan/kernel.h |> uint64_t cn = 1, cc = 1; // the carries => uint64_t cn = 0, cc = 1; // the carries
n src/scan/kernel.h |> lf &= (c & (0 - c)) - 1; => lf &= (c & (0 - c));
n src/scan/kernel.h |> (*cm)[0] = pick(before, i + high(before), start); => (*cm)[0] = pick(before, i + high(before), i);
n src/scan/kernel.h |> start = pick(lf, i + high(lf), start); => start = pick(lf, i + high(lf) + 1, start);
n src/scan/kernel.h |> nod += (int64_t)(~cn & 1); => nod += (int64_t)(cn & 1);
n src/scan/kernel.h |> down += dopen; => down += 0;
n src/scan/kernel.h |> dopen = !(cd & 1); => dopen = (cd & 1);
n src/scan/kernel.h |> uint64_t dm = 0, cd = !dopen; => uint64_t dm = 0, cd = dopen;
n src/scan/kernel.h |> M[k] = V::and_(nd, V::eq(h, hcm)); => M[k] = nd;
n src/scan/kernel.h |> b[k] = V::andnot(V::le(x, 31), V::le(V::sub(x, V::splat(9)), 4)); => b[k] = V::andnot(V::le(x, 31), V::le(V::sub(x, V::splat(9)), 3));
n src/scan/kernel.h |> while (i + 64 <= m && !f.bad(p + i)) => while (i + 64 < m && !f.bad(p + i))
n src/scan/kernel.h |> for (int k = 1; k < DL; k++) // its first => for (int k = 2; k < DL; k++) // its first
n src/scan/kernel.h |> if (sl.t1[h] == q[1] && sl.t2[h] == q[2] && (q[3] | sl.m3[h]) == sl.t3[h]) { => if (sl.t1[h] == q[1] && sl.t2[h] == q[2]) {
n src/scan/kernel.h |> size_t i = 0, lim = n >= 64 + DL ? n - 64 - DL + 1 : 0; => size_t i = 0, lim = n >= 64 ? n - 64 + 1 : 0;
# src/scan/form_avx512.cpp: the forms
n src/scan/form_avx512.cpp |> m.cm = _mm512_mask_cmpeq_epi8_mask(nd, h, hcm); => m.cm = nd;
n src/scan/form_avx512.cpp |> x = _mm512_ternarylogic_epi64(x, comma, v0, 0xf6); => x = _mm512_ternarylogic_epi64(x, comma, v1, 0xf6);
n src/scan/form_avx512.cpp |> return _mm512_mask_cmpge_epu8_mask(c, _mm512_sub_epi8(x, splat(9)), splat(5)) != 0; => return _mm512_mask_cmpge_epu8_mask(c, _mm512_sub_epi8(x, splat(9)), splat(4)) != 0;
n src/scan/form_avx2.cpp |> return eq(_mm256_min_epu8(a, splat(n)), a); => return eq(_mm256_max_epu8(a, splat(n)), a);
n src/scan/form_ssse3.cpp |> static T shr4(T a) { return _mm_srli_epi16(a, 4); } => static T shr4(T a) { return _mm_srli_epi16(a, 3); }
n src/scan/form_port.cpp |> return (T)(~(((x & (T)~H) + (T)~H) | x) & H); => return (T)(~((x & (T)~H) + (T)~H) & H);
# src/scan/form.cpp: the processor check and the choice of form
n src/scan/form.cpp |> if ((xcr0 & 0xe0) != 0xe0) => if ((xcr0 & 0x60) != 0x60)
n src/scan/form.cpp |> if (!(c1 & bit_AVX) || !(c1 & bit_OSXSAVE) || (xcr0 & 6) != 6) => if (!(c1 & bit_AVX) || (xcr0 & 6) != 6)
n src/scan/form.cpp |> f |= b7 & bit_AVX512VL ? F_AVX512VL : 0; => f |= b7 & bit_AVX512BW ? F_AVX512VL : 0;
n src/scan/form.cpp |> b7 = __x86_get_cpuid_feature_leaf(CPUID_INDEX_7)->cpuid_array[cpuid_register_index_ebx]; => b7 = __x86_get_cpuid_feature_leaf(CPUID_INDEX_7)->cpuid_array[cpuid_register_index_ecx];
n src/scan/form.cpp |> e1 = __x86_get_cpuid_feature_leaf(CPUID_INDEX_80000001)->cpuid_array[cpuid_register_index_ecx]; => e1 = 0;
n src/scan/form.cpp |> if (((*f)->needs & have) == (*f)->needs)
			p = *f; => if (((*f)->needs & have) != 0)
			p = *f;
q src/scan/form.cpp |> if (c1 & bit_OSXSAVE) { // the system has XCR0 => if (true) { // the system has XCR0
# src/platform/sys.h: the stamp of the nodelist
n src/platform/sys.h |> a.t[0] == b.t[0] && a.t[1] == b.t[1] && => a.t[0] == b.t[0] &&
n src/platform/sys.h |> a.t[3] == b.t[3] && a.w == b.w; => a.t[3] == b.t[3];
n src/platform/sys.h |> return a.size == b.size && => return
# src/platform/linux/: Linux: the new list's replacement, its mode and owner, links, the lock,
#   signals (one the caller ignores stays ignored), the nodelist's watch, lease and stamp, standard
#   input, the folder listing, the clock
n src/platform/linux/listcm.cpp |> bool ok = fsync(fd) == 0 || errno == EINVAL; => bool ok = true;
n src/platform/linux/listcm.cpp |> if (ok && renameat(dfd, tmpn, dfd, dstn) != 0) { => if (ok && renameat(dfd, tmpn, dfd, tmpn) != 0) {
n src/platform/linux/listcm.cpp |> if (!ok && armed)
		unlinkat(dfd, tmpn, 0); => if (!ok && !armed)
		unlinkat(dfd, tmpn, 0);
n src/platform/linux/inplace.cpp |> if (a.st_size > f.st_size && ftruncate(to, f.st_size) != 0) => if (a.st_size < f.st_size && ftruncate(to, f.st_size) != 0)
n src/platform/linux/inplace.cpp |> if ((a.st_mode & 07000) && fchmod(to, a.st_mode & 0777) != 0) => if ((a.st_mode & 01000) && fchmod(to, a.st_mode & 0777) != 0)
n src/platform/linux/listcm.cpp |> e = fchmod(fd, a.st_mode & 0777) == 0 => e = fchmod(fd, a.st_mode & 07777) == 0
n src/platform/linux/listcm.cpp |> e = fchmod(fd, a.st_mode & 0777) == 0 ? acl(dir, leaf, fd, a.st_mode & 0777) : errno; => e = fchmod(fd, a.st_mode & 0777) == 0 ? acl(dir, leaf, fd, a.st_mode & 0777) : 0;
n src/platform/linux/inplace.cpp |> int e = fstat(fd, &a) != 0 ? errno : a.st_nlink > 1 ? E_NLINK : 0; => int e = fstat(fd, &a) != 0 ? errno : a.st_nlink > 2 ? E_NLINK : 0;
n src/platform/linux/listcm.cpp |> else if (a.st_nlink > 1 && shared(dir)) => else if (a.st_nlink > 2 && shared(dir))
n src/platform/linux/walk.cpp |> if (shared && l.st_uid != geteuid() && l.st_uid != d.st_uid) { => if (shared && l.st_uid != geteuid()) {
n src/platform/linux/walk.cpp |> if (shared && l.st_nlink > 1) { => if (shared && l.st_nlink > 2) {
n src/platform/linux/inplace.cpp |> while (flock(fd, LOCK_EX | LOCK_NB) != 0) { => while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
n src/platform/linux/run.cpp |> if (done)
		_exit(0); => if (done)
		_exit(1);
n src/platform/linux/run.cpp |> if (armed)
		unlinkat(dfd, tmpn, 0);
	signal(s, SIG_DFL); => signal(s, SIG_DFL);
n src/platform/linux/run.cpp |> a.sa_mask = held; => sigemptyset(&a.sa_mask);
n src/platform/linux/run.cpp |> none ? "root" : n, => n,
n src/platform/linux/run.cpp |> removable = faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0;
	return E_RDONLY; => removable = true;
	return E_RDONLY;
n src/platform/linux/listcm.cpp |> hold(true);
	if (armed)
		unlinkat(dfd, tmpn, 0);
	armed = 0;
	anon = false; => hold(true);
	armed = 0;
	anon = false;
n src/platform/linux/listcm.cpp |> bool denied = e == EACCES || e == EPERM; => bool denied = e == EPERM;
n src/platform/linux/listcm.cpp |> !S_ISREG(a.st_mode) || a.st_uid != geteuid()) => a.st_uid != geteuid())
n src/platform/linux/listcm.cpp |> !S_ISREG(a.st_mode) || a.st_uid != geteuid()) => !S_ISREG(a.st_mode))
n src/platform/linux/listcm.cpp |> a.st_dev == b.st_dev && a.st_ino == b.st_ino && b.st_nlink == 1; => a.st_dev == b.st_dev && a.st_ino == b.st_ino;
n src/platform/linux/listcm.cpp |> if (flock(fd, LOCK_EX | LOCK_NB) == 0 && alone(dir, x->d_name, fd)) => if (alone(dir, x->d_name, fd))
n src/platform/linux/listcm.cpp |> if (strncmp(n, ".list.cm.", 9) != 0 || strlen(n) != 15) => if (strncmp(n, ".list.cm.", 9) != 0)
n src/platform/linux/listcm.cpp |> (n[i] >= '0' && n[i] <= '9'))) => (n[i] >= '0' && n[i] <= '9') || n[i] == '_'))
n src/platform/linux/listcm.cpp |> sweep(dir);
	strcpy(dstn, leaf); => strcpy(dstn, leaf);
n src/platform/linux/listcm.cpp |> flock(fd, LOCK_EX | LOCK_NB);
			dfd = dir; => dfd = dir;
n src/platform/linux/listcm.cpp |> if (fd >= 0 && ((flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || => if (fd >= 0 && (false ||
n src/platform/linux/listcm.cpp |> int lk = fcntl(fd, F_DUPFD_CLOEXEC, 3); => int lk = -1;
n src/platform/linux/listcm.cpp |> if (fchown(fd, a.st_uid, a.st_gid) != 0) => if (fchown(fd, a.st_uid, a.st_uid) != 0)
n src/platform/linux/listcm.cpp |> int fd = fresh(dir, old ? 0600 : 0666); => int fd = fresh(dir, old ? 0600 : 0644);
n src/platform/linux/listcm.cpp |> int fd = fresh(dir, old ? 0600 : 0666); => int fd = fresh(dir, 0600);
n src/platform/linux/listcm.cpp |> O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); => O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
n src/platform/linux/nodelist.cpp |> s.t[3] = (int64_t)sb.st_ctim.tv_nsec; => s.t[3] = 0;
n src/platform/linux/nodelist.cpp |> if (w >= 0 && (wd = inotify_add_watch(w, p, IN_MODIFY)) < 0) { => if (w >= 0 && (wd = inotify_add_watch(w, p, IN_ACCESS)) < 0) {
n src/platform/linux/nodelist.cpp |> if (S_ISCHR(sb.st_mode) && tty(sb))
		return E_TTY; => if (false)
		return E_TTY;
n src/platform/linux/nodelist.cpp |> return sb.st_rdev == makedev(5, 0) || => return
n src/platform/linux/nodelist.cpp |> if (!S_ISREG(sb.st_mode) && !(pipe && S_ISFIFO(sb.st_mode))) => if (!S_ISREG(sb.st_mode) && !S_ISFIFO(sb.st_mode))
n src/platform/linux/nodelist.cpp |> if (S_ISCHR(sb.st_mode) || S_ISBLK(sb.st_mode))
		return E_DEVICE; => if (S_ISBLK(sb.st_mode))
		return E_DEVICE;
n src/platform/linux/nodelist.cpp |> if (t != SOCK_STREAM) => if (false)
n src/platform/linux/nodelist.cpp |> if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &a, &l) == 0 && a) => if (false)
n src/platform/linux/nodelist.cpp |> return getpeername(fd, (struct sockaddr *)&ss, &l) == 0 ? 0 : E_UNCONN; => return 0;
n src/platform/linux/nodelist.cpp |> else if (pipe && (S_ISFIFO(sb.st_mode) || S_ISSOCK(sb.st_mode)) && fstat(0, &lb) == 0 && => else if (false && fstat(0, &lb) == 0 &&
n src/platform/linux/nodelist.cpp |> r = fd == sfd && poll(&p, 1, -1) < 0 ? -1 : read(fd, buf, n); => r = read(fd, buf, n);
n src/platform/linux/nodelist.cpp |> return sfd = 0; => return 0;
n src/proj0001.cpp |> if (k >= 0 && nl != stdin_name && in.was.size >= 0) => if (k >= 0 && nl != stdin_name)
n src/platform/linux/nodelist.cpp |> *at = o > 0 ? (int64_t)o : 0; => *at = 0;
n src/platform/linux/nodelist.cpp |> e.t = (int64_t)sb.st_mtim.tv_sec * 1000000000 + sb.st_mtim.tv_nsec; => e.t = (int64_t)sb.st_mtim.tv_sec;
n src/platform/linux/nodelist.cpp |> e.file = S_ISREG(sb.st_mode); => e.file = true;
n src/platform/linux/run.cpp |> o.sa_handler == SIG_IGN) => false)
n src/platform/linux/inplace.cpp |> if (a.st_nlink > 1) // a name made since it was opened => if (a.st_nlink > 2) // a name made since it was opened
n src/platform/linux/nodelist.cpp |> if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) { => if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
n src/platform/linux/run.cpp |> return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000; => return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000;
n src/platform/linux/run.cpp |> return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000; => return (int64_t)t.tv_sec + t.tv_nsec / 1000000;
n src/platform/linux/run.cpp |> return E_RDONLY;
} => return EACCES;
}
n src/platform/linux/nodelist.cpp |> if (e == EAGAIN) { => if (false) {
n src/platform/linux/nodelist.cpp |> int e = kind(sb, true, 0);
	if (e) => int e = isatty(0) ? E_TTY : 0;
	if (e)
n src/platform/linux/inplace.cpp |> while (flock(fd, LOCK_EX | LOCK_NB) != 0) { => while (flock(fd, LOCK_EX) != 0) {
n src/platform/linux/inplace.cpp |> poll(nullptr, 0, 10); => return E_HELD;
n src/platform/linux/inplace.cpp |> poll(nullptr, 0, 10); => poll(nullptr, 0, 100);
n src/platform/linux/inplace.cpp |> int64_t end = sys_ms() + sys_wait; => int64_t end = sys_ms() + 3 * sys_wait;
n src/platform/linux/inplace.cpp |> int now = -1, e = lock(ifd, end); => int now = -1, e = lock(ifd, sys_ms() + sys_wait);
n src/platform/linux/inplace.cpp |> if (errno != EWOULDBLOCK && errno != EINTR)
			return 0; => if (errno != EINTR)
			return 0;
n src/platform/linux/inplace.cpp |> if (!e && (e = named(ifd, &now)) == 0) => if (!e)
n src/platform/linux/inplace.cpp |> else if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) => else if (a.st_dev == b.st_dev)
n src/platform/linux/inplace.cpp |> ifd = now; => close(now);
n src/platform/linux/inplace.cpp |> e = errno == ENOENT ? E_GONE : errno; => e = errno;
n src/platform/linux/inplace.cpp |> else if (!S_ISREG(a.st_mode))
		e = E_NOTREG; => else if (false)
		e = E_NOTREG;
n src/platform/linux/inplace.cpp |> e = refused(errno, dir, a);
		else if (fstat => e = errno;
		else if (fstat
n src/platform/linux/run.cpp |> if (a.st_uid != geteuid()) {
		struct stat d; => if (false) {
		struct stat d;
n src/platform/linux/run.cpp |> (!(d.st_mode & S_ISVTX) || d.st_uid == geteuid()) => (d.st_uid == geteuid() || true)
n src/platform/linux/run.cpp |> removable = faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0 && => removable =
n src/platform/linux/run.cpp |> if (e == EPERM)
		return E_FIXED; => if (false)
		return E_FIXED;
n src/platform/linux/listcm.cpp |> return fail(denied ? E_NODIR : e); => return fail(e);
n src/platform/linux/listcm.cpp |> ? acl(dir, leaf, fd, a.st_mode & 0777) : errno; => ? 0 : errno;
n src/platform/linux/listcm.cpp |> if (e) {
		sys_drop(fd);
		return fail(e);
	}
	return fd; => return fd;
n src/platform/linux/listcm.cpp |> if (n >= 0 && fsetxattr(fd, acl_name, b, (size_t)n, 0) == 0) => if (n >= 0 && false)
n src/platform/linux/listcm.cpp |> if (n < 0 && (e == ENODATA || unsupported(e)))
		return unacl(fd); => if (n < 0 && (e == ENODATA || unsupported(e)))
		return 0;
n src/platform/linux/listcm.cpp |> if (n >= 0 && !unsupported(errno))
		return errno; => if (false)
		return errno;
n src/platform/linux/listcm.cpp |> if ((e = unacl(fd)) != 0)
		return e; => unacl(fd);
n src/platform/linux/listcm.cpp |> return fremovexattr(fd, acl_name) == 0 || errno == ENODATA || unsupported(errno) ? 0 : errno; => return 0;
n src/platform/linux/listcm.cpp |> if ((b[i] | b[i + 1] << 8) == 4) => if ((b[i] | b[i + 1] << 8) == 0x10)
n src/platform/linux/listcm.cpp |> return fchmod(fd, (mode & ~070) | (mode & g)) == 0 ? 0 : errno; => return fchmod(fd, mode) == 0 ? 0 : errno;
n src/platform/linux/listcm.cpp |> return fchmod(fd, (mode & ~070) | (mode & g)) == 0 ? 0 : errno; => return fchmod(fd, (mode & ~070) | (mode & g)), 0;
n src/platform/linux/listcm.cpp |> n = o < 0 ? -1 : fgetxattr(o, acl_name, b, sizeof b); => n = -1;
n src/platform/linux/listcm.cpp |> (d.st_mode & S_ISVTX) && d.st_uid != geteuid()) { => false) {
n src/platform/linux/listcm.cpp |> (d.st_mode & S_ISVTX) && d.st_uid != geteuid()) { => (d.st_mode & S_ISVTX)) {
n src/platform/linux/run.cpp |> (!(d.st_mode & S_ISVTX) || d.st_uid == geteuid()); => !(d.st_mode & S_ISVTX);
n src/platform/linux/listcm.cpp |> if (n < 0 && (e == ENODATA || unsupported(e))) => if (n < 0 && e == ENODATA)
n src/platform/linux/listcm.cpp |> errno == ENODATA || unsupported(errno) ? 0 : errno; => errno == ENODATA ? 0 : errno;
n src/platform/linux/listcm.cpp |> } else if (geteuid() != 0 && a.st_uid != geteuid() && => } else if (a.st_uid != geteuid() &&
n src/platform/linux/nodelist.cpp |> broken = 1;
		fcntl(lfd, F_SETLEASE, F_UNLCK); => broken = 0;
		fcntl(lfd, F_SETLEASE, F_UNLCK);
n src/platform/linux/nodelist.cpp |> broken = 1;
		fcntl(lfd, F_SETLEASE, F_UNLCK); => broken = 1;
n src/platform/linux/nodelist.cpp |> if (fd == gfd && broken) { => if (false) {
n src/platform/linux/nodelist.cpp |> lfd = -1;
		fcntl(fd, F_SETLEASE, F_UNLCK); => lfd = -1;
n src/platform/linux/nodelist.cpp |> if (fd == gfd && broken) { => if (fd == lfd && broken) {
n src/platform/linux/nodelist.cpp |> sigprocmask(SIG_UNBLOCK, &u, nullptr) != 0 || => false ||
n src/platform/linux/nodelist.cpp |> if (sigaction(t, nullptr, &o) == 0 && o.sa_handler == SIG_DFL) => if (false)
n src/platform/linux/nodelist.cpp |> wd = w < 0 ? -1 : inotify_add_watch(w, lpath, IN_MODIFY); => wd = w < 0 ? -1 : inotify_add_watch(w, lpath, IN_ACCESS);
n src/platform/linux/nodelist.cpp |> wof = lfd;
		seen = 0;
		int f = lfd; => seen = 0;
		int f = lfd;
n src/platform/linux/nodelist.cpp |> int e = own ? lease(fd) : EBADF; => int e = EBADF;
n src/platform/linux/nodelist.cpp |> return fd >= 0 ? regular(fd, true) : regular(0, false); => return regular(0, false);
n src/platform/linux/nodelist.cpp |> close(wfd);
		wfd = -1;
	}
	if (fd == wof)
		wof = -1; => wfd = -1;
	}
	if (fd == wof)
		wof = -1;
n src/platform/linux/nodelist.cpp |> if (!S_ISREG(sb.st_mode) || pseudo(fd)) => if (!S_ISREG(sb.st_mode))
n src/platform/linux/nodelist.cpp |> now.st_nlink > 1 && shared(dir)) => now.st_nlink > 2 && shared(dir))
n src/platform/linux/listcm.cpp |> if (d >= 0 && fsync(d) != 0 && errno != EINVAL) { => if (d >= 0 && false) {
n src/platform/linux/listcm.cpp |> sys_err = ok ? E_UNSYNCED : e;
	hold(false);
	return ok && !unsynced; => sys_err = ok ? E_UNSYNCED : e;
	hold(false);
	return ok;
n src/platform/linux/inplace.cpp |> if ((a.st_mode & 07000) && fchmod(to, a.st_mode & 0777) != 0)
		return errno; => if (a.st_mode & 07000)
		fchmod(to, a.st_mode & 0777);
n src/platform/linux/inplace.cpp |> if (e && !cut && lseek(to, 0, SEEK_CUR) == 0) => if (e)
n src/platform/linux/inplace.cpp |> if (e && !cut && lseek(to, 0, SEEK_CUR) == 0) => if (e && lseek(to, 0, SEEK_CUR) == 0)
n src/platform/linux/inplace.cpp |> if (fsync(to) != 0 && errno != EINVAL) { => if (false) {
n src/platform/linux/inplace.cpp |> r = copy_file_range(from, &in, to, nullptr, k, 0); => r = (errno = ENOSYS, -1);
# survives: sendfile, which takes its place, is one call of the kernel's too, the same to a user
n src/platform/linux/inplace.cpp |> (void)!fdatasync(to); => ;
n src/platform/linux/inplace.cpp |> r = sendfile(to, from, &in, k); => r = (errno = ENOSYS, -1);
n src/platform/linux/inplace.cpp |> if (r < 0 && way < 2 && in == 0 && => if (r < 0 && way < 1 && in == 0 &&
n src/platform/linux/inplace.cpp |> (errno == EXDEV || errno == EINVAL || => (errno == EXDEV ||
n src/platform/linux/inplace.cpp |> hold(true);
			e = copy(from, ifd); => e = copy(from, ifd);
			hold(true);
n src/platform/linux/run.cpp |> else if (e == E_UNSYNCED) => else if (e != E_UNSYNCED)
n src/platform/linux/listcm.cpp |> int d = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); => int d = openat(dfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
n src/platform/linux/listcm.cpp |> int d = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); => int d = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
# src/platform/sys_win.cpp: Windows (under wine): list.cm's replacement, standard input from a device
#   (NUL), the folder listing (an empty one), the stamp
w src/platform/sys_win.cpp |> if (at & FILE_ATTRIBUTE_READONLY) // the user's own word that it stays => if (at & FILE_ATTRIBUTE_HIDDEN) // the user's own word that it stays
w src/platform/sys_win.cpp |> } else if (fd == tfd && InterlockedExchange(&armed, NONE) == ARMED) {
		DeleteFileW(tmpf.c_str()); => } else if (fd == tfd && InterlockedExchange(&armed, NONE) == ARMED) {
w src/platform/sys_win.cpp |> MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) => MOVEFILE_WRITE_THROUGH))
w src/platform/sys_win.cpp |> e.file = !(f.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)); => e.file = true;
w src/platform/sys_win.cpp |> s.t[0] = (int64_t)((uint64_t)w.dwHighDateTime << 32 | w.dwLowDateTime); => s.t[0] = 0;
# survives: under wine no test can act on the nodelist during a run (the shim that does so is
# Linux's); the stamp is tested natively (Nodelist.EveryPartOfTheStamp)
w src/platform/sys_win.cpp |> if (ty == FILE_TYPE_CHAR && GetConsoleMode(h, &m)) => if (ty == FILE_TYPE_CHAR)
w src/platform/sys_win.cpp |> _setmode(0, _O_BINARY);
	if (ty == FILE_TYPE_DISK) { => if (ty == FILE_TYPE_DISK) {
w src/platform/sys_win.cpp |> sys_err = GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : lasterr(); => sys_err = lasterr();
# survives: wine lists . and .. in every folder, a drive's root too (as tried with a drive
# Y: on an empty folder), so the search never finds nothing there; Windows' empty root does
w src/platform/sys_win.cpp |> if (names(to) > 1) // a name made since it was opened => if (names(to) > 2) // a name made since it was opened
# survives: the in-place path needs a folder the run may not write, which under wine, as one
# user, cannot be had; the same check is tested natively (InPlace.OtherNames...)
# src/platform/sys_dos.cpp: DOS (in DOSBox): LIST.CM's replacement, standard input from a file on any
#   drive, the folder listing (no folders), the clock (seconds, midnight)
d src/platform/sys_dos.cpp |> if (!gone && sys_err != D_NOTFOUND) { => if (!gone) {
d src/platform/sys_dos.cpp |> r.dx = off(zk_tmpname);
	dos(r);
	tfd = -1;
} => r.dx = off(zk_tmpname);
	tfd = -1;
}
d src/platform/sys_dos.cpp |> r.di = off(outname); => r.di = off(zk_tmpname);
d src/platform/sys_dos.cpp |> e.t = (int64_t)((uint32_t)*(const uint16_t *)(dta + 0x18) << 16 | => e.t = (int64_t)((uint32_t)*(const uint16_t *)(dta + 0x18) << 0 |
d src/platform/sys_dos.cpp |> s.t[0] = (int64_t)((uint32_t)r.dx << 16 | r.cx); => s.t[0] = 0;
# survives: DOSBox runs one program at a time, and no change can be made to the nodelist at a
# chosen moment of a run from outside; the stamp is tested natively
d src/platform/sys_dos.cpp |> if (a >= 0 && (a & 0x01)) // read-only => if (a >= 0 && (a & 0x02)) // read-only
# survives: DOSBox 0.74 shows no read-only attribute on the files of a host folder (as tried,
# run by root: a LIST.CM of mode 444 is replaced), so the case cannot be made there
d src/platform/sys_dos.cpp |> * 60 + (r.dx >> 8)) * 1000 + => * 60) * 1000 +
d src/platform/sys_dos.cpp |> if (t < last)
		days += 86400000; => if (t < 0)
		days += 86400000;
d src/platform/sys_dos.cpp |> if ((dv & 0x81) == 0x81)
		return fail(E_TTY); => if (dv & 0x01)
		return fail(E_TTY);
d src/platform/sys_dos.cpp |> r.cx = 0; // plain files => r.cx = 0x10; // plain files
d src/platform/sys_dos.cpp |> if (dv < 0 || (dv & 0x80)) { => if (dv < 0 || (dv & 0x81)) {
d src/platform/sys_dos.cpp |> (r.dx & 0xff) * 10; => (r.dx & 0xff);
# src/platform/dos/libc.cpp: the DOS build's own C library: the formatting of the texts' numbers
d src/platform/dos/libc.cpp |> pad = '0'; => pad = ' ';
EOF
}

# Each slip as a record of its own: a line that starts with a tag begins one; only those that
# match PATTERN are kept, and only the builds they need are made.
recs=$work/recs
mkdir "$recs"
slips | awk -v d="$recs" '/^#/ { next } /^[ndwq] / { n++ } n { print > (d "/" sprintf("%04d", n)) }'
if [ -n "$only" ]; then
	for r in "$recs"/*; do grep -q -e "$only" "$r" || rm "$r"; done
fi
tags=$(for r in "$recs"/*; do [ -e "$r" ] && head -c1 "$r"; done | sort -u | tr -d '\n')
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
if [[ $tags == *d* ]]; then
	cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos.cmake >/dev/null
	cmake --build build-dos -j"$jobs" --target zelkorn >/dev/null
fi
if [[ $tags == *w* ]]; then
	cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DZK_E2E_DRIVER="$work/build/tests/e2e_test" >/dev/null
	export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
	/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
	/usr/lib/wine/wineserver64 -w || true
fi
cmake --build build -j"$jobs" >/dev/null
# The tests that fail on the unchanged tree, in either of two runs, catch no slip.
: >"$work/unsteady"
if [[ $tags == *n* ]]; then
	for k in 1 2; do
		: >"$log"
		tests || failed "$log" >>"$work/unsteady"
	done
	sort -u -o "$work/unsteady" "$work/unsteady"
	while read -r t; do
		[ -z "$t" ] || echo "UNSTEADY $t: fails on the unchanged tree, so it catches no slip"
	done <"$work/unsteady"
fi
tried=0 killed=0 survived=0 broken=0 stale=0
declare -A ut uk us # by unit: tried, killed, survived
units=()
for r in "$recs"/*; do
	[ -e "$r" ] || continue
	tag=$(head -c1 "$r")
	file=$(head -n1 "$r" | sed 's/^. \([^ ]*\) |> .*/\1/')
	cp "$file" "$work/orig"
	res=$(perl -0777 -e '
		my ($f, $r) = @ARGV;
		open my $h, "<", $r or die; local $/; my $s = <$h>; close $h;
		$s =~ s/^. \S+ \|> //; $s =~ s/\n\z//;
		my ($from, $to) = split / => /, $s, 2;
		open $h, "<", $f or die; my $t = <$h>; close $h;
		my $n = () = $t =~ /\Q$from\E/g;
		if ($n != 1) { print "stale"; exit 0 }
		$t =~ s/\Q$from\E/$to/;
		open $h, ">", $f or die; print $h $t; close $h;
		print "ok";' "$file" "$r")
	what=$(head -n1 "$r" | cut -c3- | cut -c1-100)
	tried=$((tried + 1))
	[ -n "${ut[$file]:-}" ] || units+=("$file")
	ut[$file]=$((${ut[$file]:-0} + 1))
	if [ "$res" != ok ]; then
		stale=$((stale + 1))
		printf 'STALE    %s\n' "$what"
		continue
	fi
	st=0
	case $tag in
	n) native || st=$? ;;
	d) dos || st=$? ;;
	w) wine || st=$? ;;
	q) qemu || st=$? ;;
	esac
	cp "$work/orig" "$file"
	touch "$file"
	if [ $st = 2 ]; then
		broken=$((broken + 1))
		printf 'NO BUILD %s\n' "$what"
	elif [ $st = 0 ]; then
		survived=$((survived + 1))
		us[$file]=$((${us[$file]:-0} + 1))
		printf 'SURVIVED %s\n' "$what"
	else
		killed=$((killed + 1))
		uk[$file]=$((${uk[$file]:-0} + 1))
		printf 'killed   %s\n' "$what"
	fi
done
for u in "${units[@]}"; do
	printf '%-20s %3d tried, %3d killed, %3d survived\n' "$u" "${ut[$u]}" "${uk[$u]:-0}" "${us[$u]:-0}"
done
echo "slips: $tried tried, $killed killed, $survived survived, $broken did not build, $stale stale"
echo "killed: by a test that failed with the slip and again alone, and not on the unchanged tree ($(grep -c . "$work/unsteady" || true) such tests set aside)"
