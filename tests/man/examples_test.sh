#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Usage: examples_test.sh NROFF PAGE.scd PAGE.1
# Each command of the page's EXAMPLES section (its source lines) is shown on
# a line of its own in the formatted page, as it is to be typed: not run
# together with the next one into a paragraph.
set -eu
nroff=$1 source=$2 page=$3
examples=$(sed -n '/^# EXAMPLES/,/^# /{/^# /d;/^```/d;/^[[:space:]]*$/d;s/^[[:space:]]*//;p}' "$source")
if [[ -z $examples ]]; then
  echo "no examples in $source" >&2
  exit 1
fi
# Wide enough that no line is broken or hyphenated.
shown=$("$nroff" -man -rLL=300n "$page" 2>/dev/null | sed 's/.\x08//g; s/^[[:space:]]*//; s/[[:space:]]*$//')
failed=0
while IFS= read -r example; do
  if ! grep -qxF -- "$example" <<<"$shown"; then
    echo "not on a line of its own in $page: $example" >&2
    failed=1
  fi
done <<<"$examples"
exit $failed
