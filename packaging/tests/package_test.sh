#!/usr/bin/env bash
# Builds the Debian package with CPack and holds it against the install: the same files, the
# dependencies worked out by dpkg-shlibdeps, stripped programs that still run from the unpacked
# tree, and no error from lintian.
# Usage: package_test.sh <build dir> <tags lintian may report> [VimboTool]
set -euo pipefail
build=$1
allowed_tags=$2
tool=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(echo "$scratch"/out/*.deb)
[ -f "$deb" ] || fail "no package was made"

echo "== dpkg-deb --info"
dpkg-deb --info "$deb"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libstdc++6 ${tool:+libqt6widgets6}; do
  [[ ", $depends" == *", $library (>= "[0-9]* ]] || fail "Depends lacks $library: $depends"
done
if [ -n "$tool" ]; then
  [ "$(dpkg-deb --field "$deb" Recommends)" = xdg-utils ] || fail "VimboTool's package does not recommend xdg-utils"
fi

echo "== the package holds what the install holds"
DESTDIR=$scratch/root cmake --install "$build" --prefix /usr >/dev/null
(cd "$scratch/root" && find . ! -type d | sed 's|^\./|/|' | sort) >"$scratch/installed"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >"$scratch/packaged"
diff -u "$scratch/installed" "$scratch/packaged" || fail "the package and the install differ (above)"
[ -s "$scratch/packaged" ] || fail "the package is empty"

echo "== the packaged programs run as unpacked"
dpkg-deb -x "$deb" "$scratch/unpacked"
usr=$scratch/unpacked/usr
mkdir "$scratch/work"
(cd "$scratch/work" && unset VIMBO_INCLUDE LD_LIBRARY_PATH &&
   XDG_CONFIG_HOME=$scratch HOME=$scratch VIMBO_PORT=sim \
   "$usr/bin/VimboDOS" "$usr/share/vimbo/examples/motor.asm" >run.out 2>&1) || {
  cat "$scratch/work/run.out" >&2; fail "the packaged VimboDOS failed"; }

command -v lintian >/dev/null || fail "lintian is missing: run scripts/bootstrap"
echo "== lintian"
suppress=()
[ -n "$allowed_tags" ] && suppress=(--suppress-tags "$allowed_tags")
lintian --fail-on error "${suppress[@]}" "$deb" || fail "lintian reports errors"
echo "package test: passed"
