#!/usr/bin/env bash
# Renders every built man page as man -l shows it; any warning of man or groff fails, and so
# does a page without its NAME section or with markup left over from the source.
set -euo pipefail
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
status=0
for page in "$@"; do
  if ! text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>"$warnings"); then
    echo "$page: man -l failed" >&2; status=1
  fi
  if [ -s "$warnings" ]; then
    echo "$page: warnings:" >&2; cat "$warnings" >&2; status=1
  fi
  grep -q '^NAME' <<<"$text" || { echo "$page: no NAME section" >&2; status=1; }
  name=$(basename "$page" | sed -E 's/\.[0-9](\.gz)?$//')
  grep -q "^       $name - " <<<"$text" || { echo "$page: NAME does not name $name" >&2; status=1; }
  if grep -n -E '```|\*[A-Za-z]+\*|(^|[[:space:]])_[a-z]' <<<"$text"; then
    echo "$page: unconverted markup above" >&2; status=1
  fi
done
exit $status
