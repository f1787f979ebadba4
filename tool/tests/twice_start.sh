#!/usr/bin/env bash
# Starts VimboTool twice under a real X server: the second start must end at once with
# status 0, leaving the one window of the first, which then quits through its Quit button.
set -euo pipefail
tool=$1
work=$(mktemp -d)
export TMPDIR=$work XDG_RUNTIME_DIR=$work HOME=$work VIMBO_PORT=sim
cleanup() {
  [[ -n ${first:-} ]] && kill "$first" 2>/dev/null || true
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 200); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

windows() { xdotool search --onlyvisible --name '^Vimbo Tool$' 2>/dev/null | wc -l; }
wait_for_windows() {
  for _ in $(seq 300); do [[ $(windows) -eq $1 ]] && return 0; sleep 0.1; done
  echo "expected $1 window(s), found $(windows)" >&2
  return 1
}

"$tool" > "$work/first.log" 2>&1 &
first=$!
wait_for_windows 1

status=0
timeout 30 "$tool" > "$work/second.log" 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
  echo "second start ended with status $status" >&2; cat "$work/second.log" >&2; exit 1
fi
kill -0 "$first" || { echo "the first instance is gone" >&2; exit 1; }
sleep 0.5  # a window the second start might have opened would be mapped by now
wait_for_windows 1

# Alt+Q presses Quit wherever the focus is; the empty editor asks nothing.
xdotool windowfocus "$(xdotool search --onlyvisible --name '^Vimbo Tool$')"
xdotool key alt+q
status=0
timeout 30 tail --pid="$first" -f /dev/null || { echo "the first instance did not quit" >&2; exit 1; }
wait "$first" || status=$?
first=
if [[ $status -ne 0 ]]; then
  echo "the first instance ended with status $status" >&2; cat "$work/first.log" >&2; exit 1
fi
echo "1 passed, 0 failed"
