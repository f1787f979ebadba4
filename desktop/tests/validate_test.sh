#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo pass their validators, and the metainfo has what
# software centres show: the licence, the content rating, the releases and what it launches.
# Usage: validate_test.sh <file.desktop> <file.metainfo.xml>
set -euo pipefail
desktop-file-validate "$1"
appstreamcli validate --pedantic --no-net "$2"
for element in '<project_license>' '<content_rating ' '<release ' '<launchable type="desktop-id">'; do
  grep -q "$element" "$2" || { echo "$2 has no $element" >&2; exit 1; }
done
