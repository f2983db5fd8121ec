#!/usr/bin/env bash
# Renders each manual page given as a user reads it, `man -l`, and through
# groff with every warning turned on: a warning fails the page, and so does a
# sentence run into the next with no space ("skinpatch(1).An image"), which
# groff takes without a word. Exit status 77 (skipped) without man or groff.
set -uo pipefail
command -v groff >/dev/null && command -v man >/dev/null || { echo "man or groff is not installed: skipped"; exit 77; }
notes=$(mktemp)
status=0
source=$(mktemp)
trap 'rm -f "$notes" "$source"' EXIT
for page in "$@"; do
  # A page gzipped, as the Debian package holds it, is read as man reads it.
  case $page in
    *.gz) gzip -dc "$page" >"$source" ;;
    *) cp "$page" "$source" ;;
  esac
  warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$source" 2>&1)
  if [ -n "$warnings" ]; then
    echo "FAILED: groff warns on $page:"; echo "$warnings"; status=1
  fi
  shown=$(LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man --warnings=w -l "$page" 2>"$notes")
  if [ $? -ne 0 ] || [ -s "$notes" ]; then
    echo "FAILED: man -l $page:"; cat "$notes"; status=1
  fi
  # A full stop between a word or a closing bracket and a capital letter
  # starting a word: two sentences without the space between them.
  glued=$(grep -nE '[a-z)]\.[A-Z][a-z]' <<<"$shown")
  if [ -n "$glued" ]; then
    echo "FAILED: $page runs sentences together:"; echo "$glued"; status=1
  fi
  [ $status = 0 ] && echo "$page: no warnings"
done
exit $status
