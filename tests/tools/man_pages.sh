#!/usr/bin/env bash
# The tools' man pages as man shows them: no warning from the formatter, the
# sections a reader looks for, and every option the tool's --help names
# described under OPTIONS.
#   man_pages.sh PAGE_DIR TOOL...
set -euo pipefail
PAGE_DIR=$1
shift
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
command -v man >/dev/null || { echo "man is not installed (man-db)" >&2; exit 1; }
for tool in "$@"; do
  name=$(basename "$tool")
  page="$PAGE_DIR/$name.1"
  [ -f "$page" ] || { fail "$name: no page $page"; continue; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$name: man -l warns: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null | sed 's/.\x08//g')
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    grep -qx "$section" <<<"$text" || fail "$name: no $section section"
  done
  # NAME: the program, a dash and what it is for in words.
  whatis=$(awk '/^NAME$/ {getline; print; exit}' <<<"$text" | sed 's/^ *//')
  [[ "$whatis" == "$name - "* ]] || fail "$name: NAME line is '$whatis'"
  options=$(awk '/^OPTIONS$/ {on=1; next} /^[A-Z][A-Z ]+$/ {on=0} on' <<<"$text")
  for option in $(QT_QPA_PLATFORM=offscreen "$tool" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qE -- "(^|[ ,])$option([ ,=]|$)" <<<"$options" || fail "$name: $option is not under OPTIONS"
  done
done
[ "$failures" -eq 0 ] || { echo "$failures man page check(s) failed" >&2; exit 1; }
echo "man pages of $# tools render cleanly and describe every option"
