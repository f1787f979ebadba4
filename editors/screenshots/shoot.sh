#!/usr/bin/env bash
# Takes the pictures in docs/editors.md: each editor set-up in a terminal on a private X server.
# Usage: editors/screenshots/shoot.sh <build dir>
# The build dir's editors tests must have run once (they install the npm packages there).
# VIMBO_LSP names another server than the build's.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
modules=$build/editors/tests/node/node_modules
images=$root/docs/images
server=${VIMBO_LSP:-$build/lsp/vimbo-lsp}
[ -d "$modules/vscode-textmate" ] || { echo "run the editors tests in $build first" >&2; exit 1; }
[ -x "$server" ] || { echo "no server at $server" >&2; exit 1; }
"$root/scripts/bootstrap" screenshots

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state

# shoot NAME SECONDS COMMAND...: runs the command in a dark 92x32 terminal, waits, and saves the
# terminal's window as docs/images/NAME.png.
shoot() {
  local name=$1 seconds=$2
  shift 2
  xterm -geometry 92x32+0+0 -fa 'DejaVu Sans Mono' -fs 11 -bg '#1e1e1e' -fg '#d4d4d4' \
        -xrm 'XTerm*directColor: true' -xrm 'XTerm*termName: xterm-256color' -e "$@" &
  local term=$!
  sleep "$seconds"
  local window
  window=$(xdotool search --onlyvisible --pid "$term" | head -1)
  import -window "$window" "$images/$name.png"
  kill "$term" 2>/dev/null || true
  wait "$term" 2>/dev/null || true
  echo "$images/$name.png"
}

cd "$root"
# The TextMate grammar's scopes in the editor's dark theme colours; the extension itself needs
# the editor, which is not run here.
cat >"$work/render.sh" <<SCRIPT
node "$root/editors/screenshots/render_tokens.js" "$modules" \
  "$root/editors/vscode/syntaxes/vimbo.tmLanguage.json" "$root/examples/motor.asm"
sleep 60
SCRIPT
shoot editors-textmate 3 bash "$work/render.sh"

shoot editors-vim 3 vim -Nu NONE -i NONE --cmd "set rtp^=$root/editors/vim" \
  --cmd 'filetype plugin on | syntax on' -c 'set background=dark number laststatus=2' \
  examples/motor.asm

# Neovim on the motor example with one value out of range: the server's diagnostic, and its
# hover on a mnemonic above it.
mkdir "$work/program"
cp examples/vimbodef.h "$work/program/"
sed 's/^        plays 1$/        plays 99/' examples/motor.asm >"$work/program/motor.asm"
cat >"$work/nvim.lua" <<LUA
vim.g.vimbo_lsp = { cmd = { '$server' } }
vim.o.background = 'dark'
vim.o.number = true
vim.cmd('highlight NormalFloat ctermbg=236 ctermfg=252')
vim.defer_fn(function()
  vim.cmd('normal! 11Gzt')
  vim.api.nvim_win_set_cursor(0, { 16, 9 })
  vim.lsp.buf.hover()
end, 2000)
LUA
shoot editors-nvim 4 nvim --clean --cmd "set rtp^=$root/editors/vim,$root/editors/nvim" \
  --cmd "luafile $work/nvim.lua" "$work/program/motor.asm"

# Emacs with Eglot on the same program: Flymake marks the mistake and lists it.
cat >"$work/init.el" <<ELISP
(add-to-list (quote package-directory-list) "/usr/share/emacs/site-lisp/elpa")
(package-initialize)
(require 'eglot)
(add-to-list 'eglot-server-programs '(asm-mode . ("$server")))
(add-hook 'asm-mode-hook #'eglot-ensure)
(setq eldoc-echo-area-use-multiline-p t warning-minimum-level :error)
(run-at-time 4 nil (lambda () (delete-other-windows) (goto-char (point-min)) (forward-line 15)
                     (forward-char 9) (recenter 4) (message nil) (flymake-show-buffer-diagnostics)))
ELISP
shoot editors-emacs 7 emacs -nw -Q -l "$work/init.el" "$work/program/motor.asm"
