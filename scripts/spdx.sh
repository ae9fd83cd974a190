#!/usr/bin/env bash
# The licence line at the top of every source file of the tree:
#   SPDX-License-Identifier: Apache-2.0
# in the comment syntax of the file's kind, as its first line (after a "#!"
# line or an XML declaration).
#   scripts/spdx.sh            adds the line where it is missing
#   scripts/spdx.sh --check    lists the files without it; exits 1 if any
# Source files: C and C++ (.c .h .cpp .inc), CMake files and templates,
# shell, Python, bash-completion, Lua and JavaScript files, the web panel's
# HTML and CSS, the linker version script, the module-definition file, the
# Windows resource and manifest, the udev rule, the systemd unit and D-Bus
# activation file, the tavikctl scripts. Documentation, data (fuzz corpus,
# images), the D-Bus XML (compared with the service's introspection), the
# scdoc manual pages (their title comes first) and package control files are
# left alone.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

tag="SPDX-License-Identifier: Apache-2.0"
check=0
case ${1:-} in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

# The comment that carries the tag in FILE, or nothing for a file that is no
# source file.
comment_for() {
  case $1 in
    *.c | *.h | *.map) echo "/* $tag */" ;;
    *.cpp | *.inc | *.rc | *.js | *.mjs) echo "// $tag" ;;
    *.css) echo "/* $tag */" ;;
    *.lua) echo "-- $tag" ;;
    *.html) echo "<!-- $tag -->" ;;
    *.def) echo "; $tag" ;;
    *.manifest) echo "<!-- $tag -->" ;;
    */CMakeLists.txt | CMakeLists.txt | *.cmake | *.cmake.in | *.pc.in | *.sh | *.py | *.rules | .ci/run | \
      tools/tavikctl/*.txt | *.bash | */systemd/*.service.in | */dbus/*.service) echo "# $tag" ;;
  esac
}

missing=0
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  line=$(comment_for "$file")
  [ -n "$line" ] || continue
  if head -n 3 "$file" | grep -qF "$tag"; then continue; fi
  if [ "$check" = 1 ]; then
    echo "no licence line: $file"
    missing=$((missing + 1))
    continue
  fi
  first=$(head -n 1 "$file")
  tmp=$(mktemp)
  case $first in
    '#!'* | '<?xml'* | '<!DOCTYPE'* | '<!doctype'*) { printf '%s\n%s\n' "$first" "$line"; tail -n +2 "$file"; } >"$tmp" ;;
    *) { printf '%s\n' "$line"; cat "$file"; } >"$tmp" ;;
  esac
  cat "$tmp" >"$file" # keeps the file's mode
  rm -f "$tmp"
  echo "added: $file"
done < <(git ls-files -z --cached --others --exclude-standard)

if [ "$check" = 1 ]; then
  if [ "$missing" -gt 0 ]; then
    echo "$missing source files lack the line '$tag' (scripts/spdx.sh adds it)" >&2
    exit 1
  fi
  echo "every source file carries '$tag'"
fi
