#!/usr/bin/env bash
# Checks that a program's manual page names every option its --help names:
# each word of the help that starts with - or -- (after a space, a comma, a
# bracket or the start of a line; `--` alone, the end of options, left out) is
# looked for, as a whole word, in the page as man shows it. Exit status 77
# (skipped) without man.
#   help_in_man_check.sh <program> <manual page> [<program> <manual page>]...
set -uo pipefail
command -v man >/dev/null || { echo "man is not installed: skipped"; exit 77; }
status=0
while [ $# -ge 2 ]; do
  program=$1 page=$2
  shift 2
  help=$("$program" --help) || { echo "FAILED: $program --help exited with status $?"; status=1; continue; }
  shown=$(LC_ALL=C MANWIDTH=1000 MAN_KEEP_FORMATTING= man -l "$page" 2>/dev/null)
  [ -n "$shown" ] || { echo "FAILED: man -l $page shows nothing"; status=1; continue; }
  options=$(grep -oE '(^|[ ,([])--?[a-z][a-z-]*' <<<"$help" | sed -E 's/^[ ,([]//' | sort -u)
  missing=
  for option in $options; do
    grep -qE -- "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|\$)" <<<"$shown" || missing+=" $option"
  done
  if [ -n "$missing" ]; then
    echo "FAILED: ${page##*/} does not name what ${program##*/} --help names:$missing"
    status=1
  else
    echo "${page##*/}: names every option of ${program##*/} --help ($(echo $options))"
  fi
done
exit $status
