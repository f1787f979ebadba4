#!/usr/bin/env bash
# Runs the TextMate grammar test tool on the fixtures and holds it to a pass on every one of
# them, so that a fixture the tool did not read cannot pass unseen. Run in the extension's
# folder: the tool takes the grammar from the package.json there.
# Usage: grammar_test.sh <node_modules folder> <fixture>...
set -euo pipefail
modules=$1
shift
[ $# -gt 0 ] || { echo "no fixtures" >&2; exit 1; }
out=$(node "$modules/vscode-tmgrammar-test/dist/unit.js" "$@" 2>&1) || {
  printf '%s\n' "$out"
  exit 1
}
printf '%s\n' "$out"
for fixture in "$@"; do
  grep -qF "✓ $fixture run successfuly" <<<"$out" || { echo "no pass reported for $fixture" >&2; exit 1; }
done
