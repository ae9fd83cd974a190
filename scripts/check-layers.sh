#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The layering check: reads every #include line under src/ and fails when a
# file includes a layer above its own, a layer beside it that it must not
# know, or (outside src/platform/) a system header of an operating system.
#   scripts/check-layers.sh [ROOT]    ROOT defaults to the repository
# Prints one line per offending include; exits 1 when there is any.
set -euo pipefail
root=$(cd "${1:-"$(dirname "${BASH_SOURCE[0]}")/.."}" && pwd)
cd "$root/src"

# What each layer may include (its own folder is always allowed); "public:"
# names the headers of include/ it may use.
declare -A allowed=(
  [platform]="public:tavik_platform.h"
  [state]="platform"
  [bus]="platform"
  [persistence]="state platform"
  [protocol]="state bus platform public:tavik_notifications.h"
  [wire]="platform"
  [core]="protocol persistence state bus wire platform"
  [api]="core protocol state bus platform public:tavik.h"
)

# The C and C++ standard library: any other <header> is the system's.
standard=" algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes
  climits clocale cmath compare concepts condition_variable cstdarg cstddef cstdint cstdio cstdlib
  cstring ctime cuchar cwchar cwctype deque exception functional initializer_list iterator limits
  list map memory mutex new numeric optional ostream sstream string string_view system_error thread
  tuple type_traits unordered_map unordered_set utility variant vector span ranges
  assert.h ctype.h errno.h float.h inttypes.h limits.h locale.h math.h stdarg.h stdbool.h stddef.h
  stdint.h stdio.h stdlib.h string.h uchar.h wchar.h wctype.h "
standard=" $(echo $standard) "

failures=0
fail() {
  echo "src/$1: $2" >&2
  failures=$((failures + 1))
}

while IFS= read -r -d '' file; do
  layer=${file%%/*}
  if [ -z "${allowed[$layer]+set}" ]; then
    fail "$file" "is in no known layer (add src/$layer to scripts/check-layers.sh)"
    continue
  fi
  while IFS= read -r line; do
    lineno=${line%%:*}
    text=${line#*:}
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      if [ "$layer" != platform ] && [[ $standard != *" $header "* ]]; then
        fail "$file:$lineno" "includes the system header <$header>; only src/platform/ may"
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      header=${BASH_REMATCH[1]}
      if [[ $header == */* ]]; then
        target=${header%%/*}
        if [ "$target" != "$layer" ] && [[ " ${allowed[$layer]} " != *" $target "* ]]; then
          fail "$file:$lineno" "$layer includes \"$header\" ($target may not be used from $layer)"
        fi
      elif [ -f "$root/include/$header" ]; then
        if [[ " ${allowed[$layer]} " != *" public:$header "* ]]; then
          fail "$file:$lineno" "$layer includes the public header \"$header\""
        fi
      elif [ ! -f "$(dirname "$file")/$header" ]; then
        fail "$file:$lineno" "includes \"$header\", which is no header of src/ or include/"
      fi
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.inc' \) -printf '%P\0' | sort -z)

if [ "$failures" -ne 0 ]; then
  echo "layering check: $failures include(s) against the layers" >&2
  exit 1
fi
echo "layering check: every include of src/ points down"
