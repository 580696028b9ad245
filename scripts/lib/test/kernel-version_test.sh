#!/usr/bin/env bash
# Set-up's choice of the target kernel, without the network: apt-cache and
# apt-get are stand-ins that answer from a list of package names (and build
# small real packages for a download); dpkg-deb and depmod are the real ones.
# Each case runs the tool from a copy of the checkout with its own pin and
# cache.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tool="$here/../kernel-version.sh"
work="$(mktemp -d /tmp/kernel-version-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The stand-ins, on PATH before the real ones. $FAKE/lists holds the names
# apt knows; an apt-get update replaces it with $FAKE/lists.after when that
# exists; $FAKE/broken names packages whose download fails. Every call is
# logged in $FAKE/log.
mkdir -p "$work/bin"
cat >"$work/bin/apt-cache" <<'EOF'
#!/usr/bin/env bash
echo "apt-cache $*" >>"$FAKE/log"
[ "$1" = pkgnames ] || { echo "apt-cache stand-in: unexpected $*" >&2; exit 2; }
grep "^$2" "$FAKE/lists" || true
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE/log"
args=()
for a in "$@"; do [ "${a#-}" != "$a" ] || args+=("$a"); done
case "${args[0]}" in
  update)
    [ ! -e "$FAKE/lists.after" ] || mv "$FAKE/lists.after" "$FAKE/lists" ;;
  download)
    for p in "${args[@]:1}"; do
      grep -qxF "$p" "$FAKE/lists" || { echo "E: Unable to locate package $p" >&2; exit 100; }
      grep -qxF "$p" "$FAKE/broken" 2>/dev/null && { echo "E: Failed to fetch $p" >&2; exit 100; }
      d="$(mktemp -d)"
      mkdir -p "$d/DEBIAN"
      printf 'Package: %s\nVersion: 1\nArchitecture: amd64\nMaintainer: t <t@t>\nDescription: t\n' "$p" >"$d/DEBIAN/control"
      case "$p" in
        linux-image-*)
          v="${p#linux-image-}"
          mkdir -p "$d/boot" "$d/lib/modules/$v/kernel"
          echo image >"$d/boot/vmlinuz-$v" ;;
        linux-headers-*-common)
          mkdir -p "$d/usr/src/${p#linux-}"
          echo common >"$d/usr/src/${p#linux-}/Makefile" ;;
        linux-headers-*)
          mkdir -p "$d/usr/src/$p"
          echo "include /usr/src/linux-headers-common/Makefile" >"$d/usr/src/$p/Makefile" ;;
        linux-kbuild-*)
          mkdir -p "$d/usr/lib/$p"
          echo kbuild >"$d/usr/lib/$p/README" ;;
      esac
      dpkg-deb -Zgzip --build "$d" "${p}_1_amd64.deb" >/dev/null
      rm -rf "$d"
    done ;;
  *) echo "apt-get stand-in: unexpected $*" >&2; exit 2 ;;
esac
EOF
chmod +x "$work/bin/apt-cache" "$work/bin/apt-get"
export PATH="$work/bin:$PATH"

# The four packages of a version, one per line, for the lists.
whole() {
  local v="$1" base="${1%-amd64}"
  printf '%s\n' "linux-image-$v" "linux-headers-$v" "linux-headers-$base-common" "linux-kbuild-$base"
}
image_only() { printf '%s\n' "linux-image-$1"; }

# A new case: a checkout pinned to $1, an empty cache, apt knowing the
# names given on standard input.
new_case() {
  local pin="$1"
  n=$((${n:-0} + 1))
  root="$work/case$n"
  mkdir -p "$root/scripts/lib" "$root/kernel" "$root/cache" "$root/fake"
  cp "$tool" "$root/scripts/lib/kernel-version.sh"
  echo "$pin" >"$root/kernel/KVERSION"
  export FAKE="$root/fake" QUENTA_VM_CACHE="$root/cache"
  unset QUENTA_KVERSION
  cat >"$FAKE/lists"
  : >"$FAKE/log"
}

kv() {
  bash "$root/scripts/lib/kernel-version.sh" "$@"
}

# run ARGS...: runs the tool; $out and $err hold what it said, $rc its
# status.
run() {
  set +e
  out="$(kv "$@" 2>"$root/err")"
  rc=$?
  set -e
  err="$(cat "$root/err")"
}

P=6.12.118+deb12-amd64
N1=6.12.121+deb12-amd64
N2=6.12.122+deb12-amd64

# --- which version resolve takes: name | pin | lists | wanted version or
# "error" | a text the message must hold (one line)
while IFS='|' read -r name pin lists want says; do
  [ -n "$name" ] || continue
  new_case "$pin" < <(eval "$lists")
  run resolve
  if [ "$want" = error ]; then
    [ "$rc" -ne 0 ] || fail "$name: took '$out', expected an error"
    [ -z "$out" ] || fail "$name: printed '$out' with its error"
  else
    [ "$rc" -eq 0 ] || fail "$name: failed: $err"
    [ "$out" = "$want" ] || fail "$name: took '$out', expected $want"
  fi
  if [ -n "$says" ]; then
    grep -qF -- "$says" <<<"$err" || fail "$name: said '$err', expected it to hold '$says'"
    [ "$(wc -l <<<"$err")" -eq 1 ] || fail "$name: said more than one line: $err"
  else
    [ -z "$err" ] || fail "$name: said '$err', expected nothing"
  fi
  if grep -qv '^apt-cache pkgnames' "$FAKE/log"; then fail "$name: resolve did more than read apt's lists: $(cat "$FAKE/log")"; fi
done <<EOF
pinned release whole|$P|whole $P; whole $N2|$P|
pinned image only, its headers gone|$P|image_only $P; whole $N2|$N2|wanted Linux $P (kernel/KVERSION), took $N2: the archive no longer offers linux-headers-$P, linux-headers-6.12.118+deb12-common, linux-kbuild-6.12.118+deb12
two newer releases, the newest incomplete|$P|image_only $P; whole $N1; image_only $N2; echo linux-headers-$N2|$N1|took $N1
numbers compared as numbers|$P|whole 6.12.99+deb12-amd64; whole 6.12.100+deb12-amd64|6.12.100+deb12-amd64|took 6.12.100+deb12-amd64
a respin after its release|$P|whole 6.12.90+deb12-amd64; whole 6.12.90+deb12.1-amd64; whole 6.12.89+deb12.2-amd64|6.12.90+deb12.1-amd64|took 6.12.90+deb12.1-amd64
nothing of 6.12|$P|whole 6.1.0-28-amd64; image_only 6.1.0-29-amd64|error|images of other releases: 6.1.0-28-amd64, 6.1.0-29-amd64
6.12 only incomplete|$P|image_only $P; image_only $N2|error|$N2 (lacks linux-headers-$N2
an empty archive|$P|true|error|or another 6.12 point release
other flavours are not the kernel|$P|whole 6.12.130+deb12-rt-amd64; whole $N1|$N1|took $N1
a pin that is no version|../../etc|whole $N2|error|kernel/KVERSION holds '../../etc'
EOF

# The error names what it looked for.
new_case "$P" < <(image_only "$P"; image_only "$N2")
run resolve
grep -qF "wanted Linux $P (kernel/KVERSION) or another 6.12 point release" <<<"$err" ||
  fail "no release: the message does not name what it looked for: $err"

# --- QUENTA_KVERSION takes exactly that release.
while IFS='|' read -r name override lists want says; do
  [ -n "$name" ] || continue
  new_case "$P" < <(eval "$lists")
  QUENTA_KVERSION="$override" run resolve
  if [ "$want" = error ]; then
    [ "$rc" -ne 0 ] || fail "$name: took '$out', expected an error"
  else
    [ "$rc" -eq 0 ] && [ "$out" = "$want" ] || fail "$name: took '$out' ($err), expected $want"
  fi
  grep -qF -- "$says" <<<"$err" || fail "$name: said '$err', expected it to hold '$says'"
done <<EOF
override offered whole|$N1|whole $P; whole $N1; whole $N2|$N1|QUENTA_KVERSION
override incomplete|$N2|whole $P; image_only $N2|error|does not offer linux-headers-$N2
override not 6.12|6.1.0-28-amd64|whole 6.1.0-28-amd64|error|not a 6.12 point release
override that is a path|6.12.1+deb12-amd64/../x|whole $P|error|not a 6.12 point release
EOF

# --- set-up: downloads once, records, and a second run downloads nothing.
new_case "$P" < <(image_only "$P"; whole "$N2")
run taken
[ "$rc" -ne 0 ] && grep -qF "run scripts/setup" <<<"$err" || fail "taken before set-up: '$out' '$err'"
run setup
[ "$rc" -eq 0 ] || fail "first set-up failed: $err"
[ -e "$QUENTA_VM_CACHE/$N2/.complete" ] && [ -f "$QUENTA_VM_CACHE/$N2/root/boot/vmlinuz-$N2" ] ||
  fail "first set-up left no complete $N2"
grep -qF "$QUENTA_VM_CACHE/$N2/root/usr/src/" "$QUENTA_VM_CACHE/$N2/root/usr/src/linux-headers-$N2/Makefile" ||
  fail "the headers' Makefile does not name the common tree where it was unpacked"
grep -q "^apt-get .*download.* linux-image-$N2 " "$FAKE/log" || fail "first set-up downloaded nothing: $(cat "$FAKE/log")"
run taken
[ "$rc" -eq 0 ] && [ "$out" = "$N2" ] || fail "taken after set-up: '$out' ($err)"
: >"$FAKE/log"
run setup
[ "$rc" -eq 0 ] || fail "second set-up failed: $err"
if grep -q '^apt-get' "$FAKE/log"; then fail "second set-up called apt-get: $(cat "$FAKE/log")"; fi
grep -qF "took $N2" <<<"$err" || fail "second set-up did not say which it took: $err"
run taken
[ "$out" = "$N2" ] || fail "taken after the second set-up: '$out'"

# The pin unpacked once stays in use when the archive drops it.
new_case "$P" < <(whole "$P")
run setup
[ "$rc" -eq 0 ] || fail "set-up of the pin failed: $err"
image_only "$P" >"$FAKE/lists"; whole "$N2" >>"$FAKE/lists"
: >"$FAKE/log"
run setup
[ "$rc" -eq 0 ] && ! grep -q '^apt-get' "$FAKE/log" || fail "the unpacked pin was not kept: $(cat "$FAKE/log")"
run taken
[ "$out" = "$P" ] || fail "taken with the unpacked pin: '$out'"

# Lists older than the archive: they still offer the pin, whose packages
# are gone; set-up reads them afresh and takes what the archive has.
new_case "$P" < <(whole "$P")
{ image_only "$P"; whole "$N2"; } >"$FAKE/lists.after"
run setup
[ "$rc" -eq 0 ] || fail "set-up over stale lists failed: $err"
grep -q '^apt-get.* update' "$FAKE/log" || fail "set-up over stale lists did not update them"
run taken
[ "$out" = "$N2" ] || fail "set-up over stale lists took '$out'"

# A download that fails half-way leaves nothing that a later run takes as
# complete; the next run with the archive whole again finishes.
new_case "$P" < <(whole "$N2")
echo "linux-kbuild-6.12.122+deb12" >"$FAKE/broken"
run setup
[ "$rc" -ne 0 ] || fail "set-up with a failing download succeeded"
[ ! -e "$QUENTA_VM_CACHE/$N2" ] || fail "a failed download left $QUENTA_VM_CACHE/$N2"
if compgen -G "$QUENTA_VM_CACHE/.unpack-*" >/dev/null; then fail "a failed download left a staging directory"; fi
run taken
[ "$rc" -ne 0 ] || fail "taken after a failed download printed '$out'"
rm "$FAKE/broken"
run setup
[ "$rc" -eq 0 ] && [ -e "$QUENTA_VM_CACHE/$N2/.complete" ] || fail "set-up after a failed download: $err"

# An unpack that was cut short (no .complete; a staging directory left by a
# killed run) is done again, not taken.
new_case "$P" < <(image_only "$P"; whole "$N2")
mkdir -p "$QUENTA_VM_CACHE/$N2/root/boot" "$QUENTA_VM_CACHE/.unpack-$N2/root"
run taken
[ "$rc" -ne 0 ] || fail "taken took a half-unpacked kernel: '$out'"
run setup
[ "$rc" -eq 0 ] && [ -f "$QUENTA_VM_CACHE/$N2/root/boot/vmlinuz-$N2" ] || fail "set-up over a half-unpacked kernel: $err"
[ ! -e "$QUENTA_VM_CACHE/.unpack-$N2" ] || fail "set-up left the old staging directory"

# A cache of another release is not taken for the one resolved.
new_case "$P" < <(image_only "$P"; whole "$N1"; whole "$N2")
mkdir -p "$QUENTA_VM_CACHE/$N1/root"; touch "$QUENTA_VM_CACHE/$N1/.complete"
run setup
run taken
[ "$out" = "$N2" ] || fail "set-up took the cached $N1 over the newest whole release: '$out'"

# A record naming something else than a version is refused.
new_case "$P" < <(whole "$N2")
run setup
echo "../../etc" >"$(kv record)"
run taken
[ "$rc" -ne 0 ] || fail "taken followed a record of '../../etc': '$out'"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "kernel version choice: all cases passed"
