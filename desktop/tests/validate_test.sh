#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo pass their validators.
# Usage: validate_test.sh <file.desktop> <file.metainfo.xml>
set -euo pipefail
desktop-file-validate "$1"
appstreamcli validate --no-net "$2"
