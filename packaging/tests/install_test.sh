#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it from outside the tree as a user would:
# a program of their own built with find_package and with pkg-config, the README's example
# program, and the installed VimboDOS, which finds the installed vimbodef.h with nothing set.
# With VimboTool built, its desktop files and icons are checked as installed too, and so is
# its manual once that is rendered.
# Usage: install_test.sh <source dir> <build dir> <folder of this script> [VimboTool [manual]]
set -euo pipefail
source=$1
build=$2
here=$3
tool=${4:-}
manual=${5:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# Nothing of the build tree or of the user's settings may help.
unset LD_LIBRARY_PATH VIMBO_INCLUDE VIMBO_PORT
export XDG_CONFIG_HOME=$scratch/config HOME=$scratch

cp -r "$here/consumer" "$scratch/consumer"
expected=$here/consumer/expected.txt

echo "== public headers"
headers=$prefix/include/vimbo
for header in "$source"/{blt,kernel,krncomm}/include/*.h; do
  [ -f "$headers/$(basename "$header")" ] || fail "$(basename "$header") is not installed"
done
for header in "$headers"/*.h; do
  printf '#include <%s>\n' "$(basename "$header")" |
    c++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$headers" -x c++ - ||
    fail "$(basename "$header") does not compile on its own from the install"
done

echo "== find_package"
cmake -S "$scratch/consumer" -B "$scratch/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
"$scratch/cmake-build/assemble" >"$scratch/cmake.out" || fail "the find_package program failed"
diff -u "$expected" "$scratch/cmake.out" || fail "the find_package program printed something else"

echo "== pkg-config"
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name vimbo.pc)")
modules="bytr vimbo vimbo-host krncomm"
# shellcheck disable=SC2046,SC2086  # the flags are words
c++ -std=c++20 -o "$scratch/pc-assemble" "$scratch/consumer/assemble.cpp" \
    $(pkg-config --cflags --libs $modules) -Wl,-rpath,"$(pkg-config --variable=libdir vimbo)"
"$scratch/pc-assemble" >"$scratch/pc.out" || fail "the pkg-config program failed"
diff -u "$expected" "$scratch/pc.out" || fail "the pkg-config program printed something else"

echo "== the README's example program"
awk '/^```cpp$/ { inside = 1; next } /^```$/ && inside { exit } inside' "$source/README.md" >"$scratch/readme.cpp"
[ -s "$scratch/readme.cpp" ] || fail "the README has no C++ example"
# shellcheck disable=SC2046,SC2086  # the flags are words
c++ -std=c++20 -Wall -Wextra -Werror -o "$scratch/readme" "$scratch/readme.cpp" \
    $(pkg-config --cflags --libs bytr vimbo vimbo-host) -Wl,-rpath,"$(pkg-config --variable=libdir vimbo)" ||
  fail "the README's example does not build against the install"
printf -- '-> beep\nSuccess: Task  0 assembled in 2 bytes\n<-\n51 03 ' >"$scratch/readme.expected"
"$scratch/readme" >"$scratch/readme.out" || fail "the README's example failed"
cmp -s "$scratch/readme.expected" "$scratch/readme.out" ||
  fail "the README's example printed '$(cat "$scratch/readme.out")'"

echo "== installed programs find their libraries from the prefix"
for program in VimboDOS bytr vimbo-sim; do
  path=$prefix/bin/$program
  runpath=$(readelf -d "$path" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN/../lib' ] || fail "$program has run path '$runpath'"
  kit_libraries=$(ldd "$path" | grep -E 'lib(vimbo|bytr|krncomm)\.so' || true)
  if [ -n "$kit_libraries" ] && grep -v -q "=> $prefix/bin/../lib/" <<<"$kit_libraries"; then
    fail "$program takes a library of the kit from outside the prefix: $kit_libraries"
  fi
done
ldd "$prefix/bin/VimboDOS" | grep "$prefix/bin/../lib/libkrncomm.so" >/dev/null || fail "VimboDOS does not link libkrncomm.so"

if [ -n "$tool" ]; then
  echo "== VimboTool on the desktop"
  share=$prefix/share
  [ -x "$prefix/bin/VimboTool" ] || fail "VimboTool is not installed"
  # The validators pass on the sources (desktop_files_validate); the install holds those files.
  cmp "$source/desktop/org.vimbo.VimboTool.desktop" "$share/applications/org.vimbo.VimboTool.desktop" ||
    fail "the installed desktop entry is not the one in the tree"
  cmp "$source/desktop/org.vimbo.VimboTool.metainfo.xml" "$share/metainfo/org.vimbo.VimboTool.metainfo.xml" ||
    fail "the installed metainfo is not the one in the tree"
  grep -qx 'Exec=VimboTool %F' "$share/applications/org.vimbo.VimboTool.desktop" || fail "the desktop entry starts something else"
  cmp "$source/desktop/org.vimbo.VimboTool.mime.xml" "$share/mime/packages/org.vimbo.VimboTool.xml" ||
    fail "the installed file type of the sources is not the one in the tree"
  for size in 16 24 32 48 64 128 256; do
    icon=$share/icons/hicolor/${size}x$size/apps/org.vimbo.VimboTool.png
    file "$icon" | grep -q "PNG image data, $size x $size," || fail "no $size-pixel icon: $(file "$icon")"
  done
  file "$share/icons/hicolor/scalable/apps/org.vimbo.VimboTool.svg" | grep -q SVG || fail "no scalable icon"
  if [ -n "$manual" ]; then
    [ -s "$share/doc/vimbo-sdk/VimboTool.PDF" ] || fail "the manual is not installed"
  fi
  [ -s "$share/man/man1/VimboTool.1.gz" ] || fail "VimboTool(1) is not installed"
fi

echo "== installed VimboDOS with the installed vimbodef.h"
mkdir "$scratch/work"
cd "$scratch/work"
cp "$prefix/share/vimbo/examples/motor.asm" .
[ ! -e vimbodef.h ] || fail "vimbodef.h is in the working folder"
VIMBO_PORT=sim "$prefix/bin/VimboDOS" motor.asm motor.lst >run.out 2>&1 || {
  cat run.out >&2; fail "VimboDOS failed"; }
grep -q 'Success: Task  0 assembled' run.out || { cat run.out >&2; fail "motor.asm did not assemble"; }
[ -s motor.lst ] || fail "VimboDOS wrote no listing"
echo "install test: passed"
