#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compares a DLL's export table with a module-definition file: every name of
# the .def at its ordinal, and nothing else exported.
#   scripts/check-exports.sh TAVIK.dll include/TAVIK.def [objdump]
set -euo pipefail
dll=$1
def=$2
objdump=${3:-x86_64-w64-mingw32-objdump}

expected=$(awk '$1 !~ /^(LIBRARY|EXPORTS|;)/ && $2 ~ /^@[0-9]+$/ { sub("@", "", $2); print $2, $1 }' "$def" | sort -n)

# objdump -p: the export address table lists "[index] +base[ordinal] rva";
# the name pointer table lists "[index] name" with the same index.
actual=$("$objdump" -p "$dll" | awk '
  /^Export Address Table -- Ordinal Base/ { section = "eat"; next }
  /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
  /^$/ { section = "" }
  section == "eat" && /\+base\[/ {
    line = $0
    gsub(/[][+]/, " ", line)
    split(line, f, " ")
    ordinal[f[1]] = f[3]
  }
  section == "names" && /^\t\[/ {
    line = $0
    gsub(/[][]/, " ", line)
    split(line, f, " ")
    if (f[1] in ordinal) print ordinal[f[1]], f[2]; else print "?" f[1], f[2]
  }' | sort -n)

if [ "$expected" != "$actual" ]; then
  echo "export table of $dll differs from $def (< expected, > found):" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
# Only what the .def names: the address table has no entry without a name.
addresses=$("$objdump" -p "$dll" | awk '/^Export Address Table -- Ordinal Base/ {s=1; next} /^$/ {s=0} s && /\+base\[/ {n++} END {print n+0}')
names=$(echo "$expected" | grep -c .)
if [ "$addresses" != "$names" ]; then
  echo "$dll exports $addresses addresses for $names names" >&2
  exit 1
fi
echo "$dll: $names exports at their ordinals, as in $(basename "$def")"
