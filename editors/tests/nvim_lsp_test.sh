#!/usr/bin/env bash
# Runs nvim_lsp_test.lua in a headless Neovim with the kit's Vim and Neovim set-up, in a
# folder and home of its own, and gives the whole run at most 60 seconds.
# Usage: nvim_lsp_test.sh <editors folder> <vimbo-lsp> <case.json>
set -euo pipefail
editors=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data \
       XDG_STATE_HOME=$work/home/state XDG_CACHE_HOME=$work/home/cache
export VIMBO_LSP_CMD=$2 VIMBO_CASE=$3 VIMBO_WORK=$work/files
timeout -k 5 60 nvim --headless --clean --cmd "set rtp^=$editors/vim,$editors/nvim" \
  -c "luafile $editors/tests/nvim_lsp_test.lua" </dev/null
