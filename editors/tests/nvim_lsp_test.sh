#!/usr/bin/env bash
# Runs nvim_lsp_test.lua on each transcript in a headless Neovim with the kit's Vim and Neovim
# set-up, each in a folder and home of its own, and gives each run at most 60 seconds.
# Usage: nvim_lsp_test.sh <editors folder> <vimbo-lsp> <transcript>...
set -euo pipefail
editors=$1 server=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for transcript in "$@"; do
  run=$(mktemp -d "$work/run.XXXXXX")
  mkdir -p "$run/files" "$run/home"
  HOME=$run/home XDG_CONFIG_HOME=$run/home/config XDG_DATA_HOME=$run/home/data \
  XDG_STATE_HOME=$run/home/state XDG_CACHE_HOME=$run/home/cache \
  VIMBO_LSP_CMD=$server VIMBO_TRANSCRIPT=$transcript VIMBO_WORK=$run/files \
    timeout -k 5 60 nvim --headless --clean -n --cmd "set rtp^=$editors/vim,$editors/nvim" \
      -c "luafile $editors/tests/nvim_lsp_test.lua" </dev/null || status=1
done
exit $status
