#!/usr/bin/env bash
# Builds the Debian source package and its binary packages from the tree (packaging/build-deb)
# in a root that holds nothing but the Essential packages, build-essential and the
# Build-Depends (make_root.sh), and holds them against lintian and against what the packages promise: package names after
# the libraries' SONAMEs, the linker cache renewed through the trigger alone, /usr's folders in
# the programs, a development package that find_package and pkg-config use. Then installs them
# with dpkg into a clean root made from this machine's own packages (make_root.sh), runs each
# program there, purges them and looks for anything left behind.
# Needs root for chroot and dpkg in that root; without it the test says so and is skipped.
# Usage: package_test.sh <source dir> <folder of this script> <build jobs> [VimboTool]
set -euo pipefail
source=$1
here=$2
jobs=$3
tool=${4:-}
fail() { echo "package test: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "package test: skipped: chroot and dpkg in the clean root need root"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
out=$scratch/out
phase() { echo "== $1 (${SECONDS} s so far)"; }

phase "a clean build root: the Essential packages, build-essential and the Build-Depends"
build_root=$scratch/build-root
# shellcheck disable=SC2046  # the names are words
"$here/make_root.sh" "$build_root" build-essential \
  $(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Essential}\n' | awk '$1 == "ii" && $3 == "yes" { print $2 }') \
  $(perl -MDpkg::Control::Info -MDpkg::Deps -e '
      my $source = Dpkg::Control::Info->new($ARGV[0])->get_source;
      my $depends = deps_parse($source->{"Build-Depends"}, build_dep => 1, reduce_restrictions => 1,
                               build_profiles => ["nocheck"]);
      print map { (ref($_) eq "Dpkg::Deps::OR" ? ($_->get_deps)[0] : $_)->{package} . "\n" } $depends->get_deps;
    ' "$source/debian/control")
env -i "$(command -v chroot)" "$build_root" /sbin/ldconfig

phase "dpkg-buildpackage -us -uc in it (source and binary packages; make check runs the tests)"
DEB_BUILD_OPTIONS="nocheck parallel=$jobs" DEB_BUILD_PROFILES=nocheck \
  "$source/packaging/build-deb" --root "$build_root" "$out" -us -uc >"$scratch/build.log" 2>&1 || {
  tail -n 40 "$scratch/build.log" >&2; fail "the package build failed"; }
rm -rf "$build_root"
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
libraries=(libvimbo0 libbytr1 libkrncomm1)
packages=("${libraries[@]}" vimbo-sdk-dev vimbo-tools)
[ -z "$tool" ] || packages+=(vimbotool)
debs=()
for package in "${packages[@]}"; do
  deb=$out/${package}_${version}_$arch.deb
  [ -f "$deb" ] || fail "no package $package: $(ls "$out")"
  debs+=("$deb")
done
[ -f "$out/vimbo-sdk_$version.dsc" ] || fail "no source package"

phase "lintian --pedantic (an error or a warning fails)"
for overrides in "$source"/debian/*lintian-overrides "$source"/debian/source/lintian-overrides; do
  [ -f "$overrides" ] || continue
  awk '/^#/ { reason = 1; next } NF && !reason { bad = 1; print FILENAME ": " $0 " has no reason above it" }
       { reason = 0 } END { exit bad }' "$overrides" >&2 || fail "an override without its reason"
done
lintian --pedantic --display-info --fail-on error,warning "$out/vimbo-sdk_${version}_$arch.changes" ||
  fail "lintian reports errors or warnings (above)"
echo "lintian: no errors, no warnings"

phase "the packages' contents"
unpacked=$scratch/unpacked
for deb in "${debs[@]}"; do
  package=$(dpkg-deb --field "$deb" Package)
  mkdir -p "$unpacked/$package" "$scratch/control"
  dpkg-deb -x "$deb" "$unpacked/$package"
  dpkg-deb -e "$deb" "$scratch/control/$package"
  # The linker cache is renewed by dpkg's trigger, never by a maintainer script.
  if grep -l ldconfig "$scratch/control/$package"/{pre,post}{inst,rm} 2>/dev/null; then
    fail "a maintainer script of $package runs ldconfig"
  fi
done
for package in "${libraries[@]}"; do
  grep -qx 'activate-noawait ldconfig' "$scratch/control/$package/triggers" ||
    fail "$package does not renew the linker cache by trigger"
  # Named after the library's SONAME: libfoo.so.N is in libfooN (libfoo-N after a digit).
  for library in "$unpacked/$package/usr/lib/$multiarch"/*.so.*; do
    [ -L "$library" ] && continue
    soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
    name=${soname%%.so.*}
    [[ $name == *[0-9] ]] && name=$name-
    echo "$package: $(basename "$library") has the SONAME $soname"
    [ "$name${soname##*.so.}" = "$package" ] || fail "$package holds $soname"
    [ -L "$unpacked/$package/usr/lib/$multiarch/$soname" ] || fail "$package has no link $soname"
    [ -L "$unpacked/vimbo-sdk-dev/usr/lib/$multiarch/${soname%%.so.*}.so" ] ||
      fail "vimbo-sdk-dev has no link ${soname%%.so.*}.so"
  done
done
for program in vimbo-tools/usr/bin/{VimboDOS,bytr,vimbo-sim} ${tool:+vimbotool/usr/bin/VimboTool}; do
  [ -x "$unpacked/$program" ] || fail "$program is not in its package"
done
programs=()
for path in "$unpacked"/*/usr/bin/*; do programs+=("${path#"$unpacked"/}"); done
for program in "${programs[@]}"; do
  path=$unpacked/$program
  # Libraries in the system's folder need no run path; and /usr/local is not this install's.
  ! readelf -d "$path" | grep -E 'RPATH|RUNPATH' || fail "$program has a run path"
  ! strings "$path" | grep /usr/local || fail "$program names /usr/local"
done
# grep reads to the end: with -q it stops at the first match, and strings, cut off, fails the pipe.
for program in vimbo-tools/usr/bin/VimboDOS ${tool:+vimbotool/usr/bin/VimboTool}; do
  strings "$unpacked/$program" | grep -x /usr/share/vimbo >/dev/null || fail "$program does not look in /usr/share/vimbo"
done
if [ -n "$tool" ]; then
  strings "$unpacked/vimbotool/usr/bin/VimboTool" | grep -x /usr/share/vimbotool >/dev/null ||
    fail "VimboTool does not look for its manual in /usr/share/vimbotool"
fi
editors=
[ ! -d "$source/editors" ] || editors=yes
for file in vimbo-tools/usr/share/vimbo/vimbodef.h vimbo-tools/usr/share/vimbo/examples/motor.asm \
            vimbo-tools/usr/share/man/man1/{VimboDOS,bytr,vimbo-sim}.1.gz \
            vimbo-sdk-dev/usr/include/vimbo/{blt,bytr,krncomm,registry,streams}.h \
            vimbo-sdk-dev/usr/lib/"$multiarch"/libvimbo-host.a \
            vimbo-sdk-dev/usr/lib/"$multiarch"/cmake/Vimbo/VimboConfig.cmake \
            vimbo-sdk-dev/usr/lib/"$multiarch"/pkgconfig/{vimbo,bytr,krncomm,vimbo-host}.pc \
            ${tool:+vimbotool/usr/share/applications/org.vimbo.VimboTool.desktop} \
            ${tool:+vimbotool/usr/share/metainfo/org.vimbo.VimboTool.metainfo.xml} \
            ${tool:+vimbotool/usr/share/icons/hicolor/scalable/apps/org.vimbo.VimboTool.svg} \
            ${tool:+vimbotool/usr/share/man/man1/VimboTool.1.gz} \
            ${tool:+vimbotool/usr/share/vimbotool/VimboTool.PDF} \
            ${editors:+vimbo-tools/usr/share/vim/vimfiles/syntax/vimbo.vim} \
            ${editors:+vimbo-tools/usr/share/nvim/site/lua/vimbo/init.lua}; do
  [ -s "$unpacked/$file" ] || fail "${file%%/*} lacks /${file#*/}"
done

phase "a program of one's own against the development package"
dev=$scratch/dev
for package in "${libraries[@]}" vimbo-sdk-dev; do cp -a "$unpacked/$package/." "$dev/"; done
cp -r "$here/consumer" "$scratch/consumer"
cmake -S "$scratch/consumer" -B "$scratch/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$dev/usr" \
      >"$scratch/consumer.log" 2>&1 || { cat "$scratch/consumer.log" >&2; fail "find_package(Vimbo) failed"; }
cmake --build "$scratch/consumer-build" >>"$scratch/consumer.log" 2>&1 || {
  cat "$scratch/consumer.log" >&2; fail "the find_package program did not build"; }
export PKG_CONFIG_PATH=$dev/usr/lib/$multiarch/pkgconfig
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++20 -o "$scratch/pc-assemble" "$scratch/consumer/assemble.cpp" \
    $(pkg-config --cflags --libs bytr vimbo vimbo-host krncomm) || fail "the pkg-config program did not build"
for program in "$scratch/consumer-build/assemble" "$scratch/pc-assemble"; do
  LD_LIBRARY_PATH=$dev/usr/lib/$multiarch "$program" >"$scratch/consumer.out" || fail "$program failed"
  diff -u "$here/consumer/expected.txt" "$scratch/consumer.out" || fail "$program printed something else"
done

phase "a clean root from this machine's packages"
root=$scratch/root
# dpkg and what it runs: the shell, rm, diff, and ldconfig for the library trigger.
"$here/make_root.sh" "$root" dpkg dash coreutils diffutils libc-bin "${debs[@]}"
# The programs run there as a user would: not root, with no /proc, so that they find their
# data through the folders they were built for, no settings, and a home that goes again.
chroot=$(command -v chroot)
in_root=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$chroot" "$root")
as_user=(env -i PATH=/usr/bin:/bin HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/home/run
         TMPDIR=/tmp/home/tmp QT_QPA_PLATFORM=offscreen "$chroot" --userspec=65534:65534 "$root")
in_root() { "${in_root[@]}" "$@"; }
in_root ldconfig
snapshot() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -path ./var/log -prune -o -printf '%y %p\n' | sort); }
snapshot >"$scratch/before"
mkdir "$root/debs"
cp "${debs[@]}" "$root/debs/"
in_root_debs=()
for deb in "${debs[@]}"; do in_root_debs+=("/debs/$(basename "$deb")"); done

phase "dpkg --install in the root"
in_root dpkg --install "${in_root_debs[@]}" || fail "dpkg could not install the packages in the root"
rm -r "$root/debs"
for package in "${packages[@]}"; do
  [ "$(in_root dpkg-query -W -f='${db:Status-Abbrev}' "$package")" = "ii " ] || fail "$package is not installed"
done
in_root ldconfig -p >"$scratch/cache"
for soname in libvimbo.so.0 libbytr.so.1 libkrncomm.so.1; do
  grep -q "$soname " "$scratch/cache" || fail "the trigger left $soname out of the linker cache"
done

phase "the programs, run in the root"
mkdir -p "$root/tmp/home/run" "$root/tmp/home/tmp"
cp "$root/usr/share/vimbo/examples/motor.asm" "$root/tmp/home/"
chown -R 65534:65534 "$root/tmp/home"
chmod 700 "$root/tmp/home/run"
run() {
  local expected=$1
  shift
  echo "\$ $*"
  "${as_user[@]}" sh -c 'cd "$HOME" && exec "$@"' sh "$@" >"$scratch/run.out" 2>&1 || {
    cat "$scratch/run.out" >&2; fail "$* failed in the root"; }
  grep -q -- "$expected" "$scratch/run.out" || { cat "$scratch/run.out" >&2; fail "$* did not print '$expected'"; }
  grep -- "$expected" "$scratch/run.out"
}
for program in "${programs[@]}"; do
  run "^$(basename "$program") .*$version" "$(basename "$program")" --version
done
run 'Success: Task  0 assembled' env VIMBO_PORT=sim VimboDOS motor.asm motor.lst
[ -s "$root/tmp/home/motor.lst" ] || fail "VimboDOS wrote no listing in the root"
run 'task 0 size 16' bytr motor.asm
run 'usage: vimbo-sim' vimbo-sim --help
if [ -n "$tool" ]; then
  # A second VimboTool hands over to the first and ends; the first stays up, on the virtual
  # brick, until it is told to end.
  socket="$root/tmp/home/tmp/Vimbo Tool-65534"
  "${as_user[@]}" env VIMBO_PORT=sim VimboTool >"$scratch/tool.out" 2>&1 &
  first=$!
  for _ in $(seq 100); do
    [ -S "$socket" ] && break
    kill -0 "$first" 2>/dev/null || { cat "$scratch/tool.out" >&2; fail "VimboTool ended at start"; }
    sleep 0.1
  done
  [ -S "$socket" ] || { kill "$first"; cat "$scratch/tool.out" >&2; fail "VimboTool did not come up in the root"; }
  "${as_user[@]}" timeout 20 env VIMBO_PORT=sim VimboTool || { kill "$first"; fail "a second VimboTool failed"; }
  sleep 1
  kill "$first" || { cat "$scratch/tool.out" >&2; fail "the first VimboTool ended by itself"; }
  wait "$first" || true
  echo "VimboTool: up in the root; a second start handed over to it and ended"
fi
rm -r "$root/tmp/home"

phase "dpkg --purge in the root"
reversed=()
for package in "${packages[@]}"; do reversed=("$package" "${reversed[@]}"); done
in_root dpkg --purge "${reversed[@]}" || fail "dpkg could not purge the packages"
in_root ldconfig -p | grep -E 'lib(vimbo|bytr|krncomm)\.so' && fail "the linker cache still holds the kit"
snapshot >"$scratch/after"
diff -u "$scratch/before" "$scratch/after" || fail "the purged packages left the files above"
echo "package test: passed in ${SECONDS} s"
