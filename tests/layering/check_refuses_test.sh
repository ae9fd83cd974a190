#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Adds one forbidden include at a time to a copy of src/ and include/ and
# expects scripts/check-layers.sh to fail naming that file; the unchanged
# copy must pass.
#   check_refuses_test.sh REPOSITORY
set -euo pipefail
repo=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -r "$repo/src" "$repo/include" "$work/tree/"
}

fresh_copy
"$repo/scripts/check-layers.sh" "$work/tree" >/dev/null 2>&1 || {
  echo "the unchanged sources fail the check" >&2
  exit 1
}

# file under src/ | the line added to it
cases=(
  'bus/bus_sender.cpp|#include "protocol/outbound.h"'
  'bus/bus_manager.cpp|#include "persistence/settings.h"'
  'bus/bus_receiver.h|#include "state/system_state.h"'
  'bus/serial_port.cpp|#include "api/api_helpers.h"'
  'state/radio_state.h|#include "bus/bus_sender.h"'
  'state/slot_store.h|#include "protocol/inbound.h"'
  'protocol/dispatch.cpp|#include "persistence/settings.h"'
  'persistence/settings.cpp|#include "protocol/notifications.h"'
  'platform/sync.h|#include "state/wide_text.h"'
  'core/link_lifecycle.cpp|#include "api/api_helpers.h"'
  'bus/bus_sender.cpp|#include <pthread.h>'
  'state/system_state.cpp|#include <unistd.h>'
  'persistence/ini_engine.cpp|#  include <windows.h>'
  'protocol/outbound.cpp|#include "tavik.h"'
)
failed=0
for c in "${cases[@]}"; do
  file=${c%%|*}
  line=${c#*|}
  fresh_copy
  echo "$line" >> "$work/tree/src/$file"
  if out=$("$repo/scripts/check-layers.sh" "$work/tree" 2>&1); then
    echo "not refused: $line in src/$file" >&2
    failed=1
  elif [[ $out != *"src/$file:"* ]]; then
    echo "refused without naming src/$file: $out" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "the check refuses all ${#cases[@]} forbidden includes"
exit "$failed"
