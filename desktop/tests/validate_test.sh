#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo pass their validators, the metainfo has what
# software centres show: the licence, the content rating, the releases and what it launches,
# and the sources' file type registers in a mime database: "*.asm" is then of the type the
# desktop entry opens.
# Usage: validate_test.sh <file.desktop> <file.metainfo.xml> <file.mime.xml>
set -euo pipefail
desktop-file-validate "$1"
appstreamcli validate --pedantic --no-net "$2"
for element in '<project_license>' '<content_rating ' '<release ' '<launchable type="desktop-id">'; do
  grep -q "$element" "$2" || { echo "$2 has no $element" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/mime/packages"
cp "$3" "$work/mime/packages/"
update-mime-database "$work/mime"
type=$(sed -n 's/^MimeType=\([^;]*\);.*/\1/p' "$1")
grep -qx "50:$type:\*\.asm" "$work/mime/globs2" || { echo "*.asm is not registered as $type" >&2; cat "$work/mime/globs2" >&2; exit 1; }
