#!/usr/bin/env bash
# The manual as built holds every picture and the text of docs/manual.md; a picture that cannot
# be read fails the renderer with the picture's name and leaves no PDF behind.
# Usage: render_test.sh RENDERER SOURCE.md BUILT.pdf
set -euo pipefail
renderer=$1 source=$2 pdf=$3

pictures=$(grep -c '^!\[' "$source")
embedded=$(pdfimages -list "$pdf" | tail -n +3 | wc -l)
if [ "$embedded" -ne "$pictures" ]; then
  echo "$pdf: $embedded pictures, $source has $pictures" >&2; exit 1
fi
text=$(pdftotext "$pdf" -)
for heading in "Direct commands and phantom events" "Advanced Monitoring" "Troubleshooting"; do
  grep -q "$heading" <<<"$text" || { echo "$pdf: no \"$heading\"" >&2; exit 1; }
done

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '# Broken\n\n![gone](images/none.png)\n' > "$dir/broken.md"
if QT_QPA_PLATFORM=offscreen "$renderer" "$dir/broken.md" "$dir/out.pdf" 2>"$dir/err"; then
  echo "a missing picture was not refused" >&2; exit 1
fi
grep -q "images/none.png" "$dir/err" || { echo "the message does not name the picture:" >&2; cat "$dir/err" >&2; exit 1; }
if [ -e "$dir/out.pdf" ] || [ -e "$dir/out.pdf.partial" ]; then
  echo "a PDF was left behind" >&2; exit 1
fi
