#!/usr/bin/env bash
# VimboTool under real X servers: one instance per display (a start on a second display shows
# its own window), a later start with a file hands the file to the running window, the window
# class is the desktop entry's, and the window's size comes back at the next start.
set -euo pipefail
tool=$1
desktop_file=$2
work=$(mktemp -d)
export TMPDIR=$work XDG_RUNTIME_DIR=$work HOME=$work XDG_STATE_HOME=$work/state VIMBO_PORT=sim
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*" >&2; for log in "$work"/*.log; do echo "== $log" >&2; cat "$log" >&2; done; exit 1; }

# Starts an X server and sets display to its name. Not in a subshell: cleanup ends the server.
start_x() {
  local fd_file=$work/display.$1
  exec 3> "$fd_file"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.$1.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 200); do [[ -s $fd_file ]] && break; sleep 0.1; done
  display=":$(cat "$fd_file")"
}
# The window ids on display $1 whose title matches $2.
windows() { DISPLAY=$1 xdotool search --onlyvisible --name "$2" 2>/dev/null || true; }
wait_for_window() {
  for _ in $(seq 300); do [[ -n $(windows "$1" "$2") ]] && return 0; sleep 0.1; done
  fail "no window '$2' on $1"
}
wait_for_exit() {
  timeout 30 tail --pid="$1" -f /dev/null || fail "VimboTool ($1) did not quit"
}

start_x a
a=$display
start_x b
b=$display
DISPLAY=$a "$tool" > "$work/a.log" 2>&1 &
first=$!
pids+=($first)
wait_for_window "$a" '^Vimbo Tool$'

# The same user on another display gets a window of its own.
DISPLAY=$b "$tool" > "$work/b.log" 2>&1 &
other=$!
pids+=($other)
wait_for_window "$b" '^Vimbo Tool$'
kill -0 "$other" || fail "the start on the second display ended"

# The window's class names the desktop entry's program.
class=$(DISPLAY=$a xprop -id "$(windows "$a" '^Vimbo Tool$')" WM_CLASS)
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop_file")
[[ $class == *"\"$wm_class\""* ]] || fail "WM_CLASS is $class, the desktop entry says $wm_class"

# A later start with a file hands it over and ends at once.
printf 'task 0\n  plays 1\nendt\n' > "$work/motor.asm"
(cd "$work" && DISPLAY=$a timeout 30 "$tool" motor.asm > "$work/second.log" 2>&1) || fail "the second start failed"
wait_for_window "$a" '^motor.asm - Vimbo Tool$'
[[ $(windows "$a" 'Vimbo Tool$' | wc -l) -eq 1 ]] || fail "more than one window on $a"

# Resized, quit by its key, started again: the window comes back at its size.
win=$(windows "$a" '^motor.asm - Vimbo Tool$')
DISPLAY=$a xdotool windowsize "$win" 1000 700
geometry() { DISPLAY=$1 xdotool getwindowgeometry "$2" | sed -n 's/.*Geometry: //p'; }
for _ in $(seq 100); do [[ $(geometry "$a" "$win") == 1000x700 ]] && break; sleep 0.1; done
sleep 1  # the window's own idea of its size follows the server's
DISPLAY=$a xdotool windowfocus --sync "$win" key ctrl+q
wait_for_exit "$first"
[[ -s $XDG_STATE_HOME/vimbo/VimboTool.ini ]] || fail "no state file written"
DISPLAY=$a "$tool" > "$work/again.log" 2>&1 &
again=$!
pids+=($again)
wait_for_window "$a" '^Vimbo Tool$'
size=$(geometry "$a" "$(windows "$a" '^Vimbo Tool$')")
[[ $size == 1000x700 ]] || fail "the window came back at $size, not 1000x700"

for display in "$a" "$b"; do
  DISPLAY=$display xdotool windowfocus --sync "$(windows "$display" '^Vimbo Tool$')" key ctrl+q
done
wait_for_exit "$again"
wait_for_exit "$other"
echo "4 passed, 0 failed"
