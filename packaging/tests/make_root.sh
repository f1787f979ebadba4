#!/usr/bin/env bash
# Makes a root file system for dpkg from the packages installed on this machine: the packages
# named, and for a .deb file what it depends on, each followed through its Depends and
# Pre-Depends. Each package is copied with its files and its record in dpkg's database, so that
# dpkg in the root sees them installed and checks new packages' dependencies against them.
# Usage: make_root.sh <new folder> <package or package.deb...>
set -euo pipefail
root=$1
shift
fail() { echo "make_root: $*" >&2; exit 1; }
[ ! -e "$root" ] || fail "$root exists"

# Who satisfies a name: the installed package of that name, else one that provides it.
declare -A provider
while read -r status package provides; do
  [ "$status" = ii ] || continue
  provider[$package]=$package
  IFS=',' read -ra names <<<"$provides"
  for name in "${names[@]}"; do
    name=${name%%(*}
    name=${name// /}
    [ -z "$name" ] || [ -n "${provider[$name]:-}" ] || provider[$name]=$package
  done
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Provides}\n')

# The first alternative of each dependency that this machine has.
dependencies() {
  local group alternative
  local -a groups alternatives
  IFS=',' read -ra groups <<<"$1"
  for group in "${groups[@]}"; do
    IFS='|' read -ra alternatives <<<"$group"
    for alternative in "${alternatives[@]}"; do
      alternative=${alternative%%(*}
      alternative=${alternative// /}
      alternative=${alternative%%:*}
      [ -n "$alternative" ] || continue
      if [ -n "${provider[$alternative]:-}" ]; then
        echo "$alternative"
        break
      fi
    done
  done
}

declare -A new wanted
queue=()
for name in "$@"; do
  if [[ $name == *.deb ]]; then
    new[$(dpkg-deb --field "$name" Package)]=1
  else
    queue+=("$name")
  fi
done
for deb in "$@"; do
  [[ $deb == *.deb ]] || continue
  while read -r name; do
    [ -n "${new[$name]:-}" ] || queue+=("$name")
  done < <(dependencies "$(dpkg-deb --field "$deb" Pre-Depends),$(dpkg-deb --field "$deb" Depends)")
done
while [ ${#queue[@]} -gt 0 ]; do
  name=${queue[0]}
  queue=("${queue[@]:1}")
  package=${provider[$name]:-}
  [ -n "$package" ] || fail "nothing installed here provides $name"
  [ -z "${wanted[$package]:-}" ] || continue
  wanted[$package]=1
  while read -r name; do queue+=("$name"); done < <(
    dependencies "$(dpkg-query -W -f='${Pre-Depends},${Depends}' "$package")")
done

# The merged /usr of this machine: /bin, /lib and the others are links into /usr here too.
mkdir -p "$root"
for top in bin sbin lib lib32 lib64 libx32; do
  if [ -L "/$top" ]; then
    target=$(readlink "/$top")
    mkdir -p "$root/$target"
    ln -s "$target" "$root/$top"
  fi
done
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root/var/log" "$root/tmp" "$root/etc"
chmod 1777 "$root/tmp"
: >"$admin/available"
# The database's layout: without it dpkg looks for the files of a Multi-Arch: same package
# under the name without its architecture, and finds none.
cp /var/lib/dpkg/info/format "$admin/info/"
# What base-files' maintainer script made and no package lists: the vendor dpkg-dev builds for.
[ ! -L /etc/dpkg/origins/default ] || { mkdir -p "$root/etc/dpkg/origins" && cp -a /etc/dpkg/origins/default "$root/etc/dpkg/origins/"; }
files=$(mktemp)
trap 'rm -f "$files"' EXIT
for package in "${!wanted[@]}"; do
  dpkg-query --status "$package" >>"$admin/status"
  echo >>"$admin/status"
  # dpkg names the database files of a Multi-Arch: same package with its architecture.
  info=$package
  [ "$(dpkg-query -W -f='${Multi-Arch}' "$package")" != same ] ||
    info=$package:$(dpkg-query -W -f='${Architecture}' "$package")
  cp -a /var/lib/dpkg/info/"$info".* "$admin/info/"
  sed 's|^/||' "/var/lib/dpkg/info/$info.list"
done | sort -u >"$files"
(cd / && tar --no-recursion -cf - -T "$files") | tar -C "$root" --keep-directory-symlink -xf -
echo "make_root: ${#wanted[@]} packages, $(du -sm "$root" | cut -f1) MB"
