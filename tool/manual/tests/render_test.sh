#!/usr/bin/env bash
# The manual as built holds every picture and the text of docs/manual.md, numbers its pages and
# has an outline of its sections; a picture that cannot be read fails the renderer with the
# picture's name and leaves no PDF behind.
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

# Every page ends with its number, and the outline holds every section of the source, each
# leading to the page that shows its heading.
pages=$(pdfinfo "$pdf" | sed -n 's/^Pages: *//p')
for ((page = 1; page <= pages; page++)); do
  last=$(pdftotext -f "$page" -l "$page" "$pdf" - | tr -d '\f' | grep -v '^[[:space:]]*$' | tail -n 1)
  [ "$last" = "$page" ] || { echo "$pdf: page $page ends with \"$last\", not its number" >&2; exit 1; }
done
outline=$(pdftohtml -xml -stdout -i "$pdf" | sed -n '/<outline>/,$p')
while IFS= read -r section; do
  page=$(sed -n "s|^<item page=\"\([0-9]*\)\">$section</item>\$|\1|p" <<<"$outline" | head -n 1)
  [ -n "$page" ] || { echo "$pdf: the outline has no \"$section\"" >&2; exit 1; }
  # The page's text with the ligatures the layout chose spelled out.
  pdftotext -f "$page" -l "$page" "$pdf" - | sed 's/ﬁ/fi/g; s/ﬂ/fl/g; s/ﬀ/ff/g' | grep -qxF "$section" ||
    { echo "$pdf: \"$section\" leads to page $page, which does not show it" >&2; exit 1; }
done < <(sed -n 's/^##\{1,2\} //p' "$source")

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
