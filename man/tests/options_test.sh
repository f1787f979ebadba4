#!/usr/bin/env bash
# Arguments: pairs of a program and the scdoc source of its man page. Each program answers
# --help and --version on standard output with status 0, without a display, a brick or a file
# of that name; and every long option its --help names is in its man page.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
while [ $# -ge 2 ]; do
  program=$1 page=$2
  shift 2
  name=$(basename "$program")
  for option in --help --version; do
    # A window system that is not there: a program that made its window now would fail.
    if ! env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work" \
        VIMBO_PORT=/nonexistent "$program" "$option" > out 2> err < /dev/null; then
      echo "$name $option: exit status not 0" >&2; status=1
    fi
    if [ -s err ]; then
      echo "$name $option wrote on standard error:" >&2; cat err >&2; status=1
    fi
  done
  if ! head -1 out | grep -q "^$name (Vimbo SDK) [0-9]"; then
    echo "$name --version: \"$(head -1 out)\"" >&2; status=1
  fi
  for option in $("$program" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
    if ! grep -qF -- "*$option" "$page"; then
      echo "$(basename "$page"): $option of $name --help is missing" >&2; status=1
    fi
  done
done
exit $status
