#!/usr/bin/env bash
# Checks that every file a package's README points at is in the package:
# every link, every path with a slash (relative to the package's folder, or,
# for the Debian package, absolute under /usr, looked up in its extracted
# root), every path below the folder as Windows writes it (C:\<folder>\...),
# and every name of a file of the kinds a package holds (.html, .js, .wasm,
# .css, .svg, .webmanifest, .exe, .txt, .md, .1, README, LICENSE). Names of
# the user's own files (~/..., $PWD/..., pictures and ROM images) are not the
# package's and are left alone; so are the names given after --elsewhere,
# files the README says are in another download.
#   readme_paths_check.sh <readme> <package folder> [--root <extracted root>] [--elsewhere <name>,...]
set -uo pipefail
readme=$1 top=$2
shift 2
root= elsewhere=,
while [ $# -gt 0 ]; do
  case $1 in
    --root) root=$2; shift 2 ;;
    --elsewhere) elsewhere=",$2,"; shift 2 ;;
    *) echo "readme_paths_check.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
status=0 checked=0
folder=${top%/}
folder=${folder##*/}

# The text without carriage returns and without web addresses.
text=$(tr -d '\r' <"$readme" | sed -E 's#[a-z]+://[^ )>"]*##g')

expect() {
  local name=$1 where=$2
  name=${name%[.,:;]}
  [ -n "$name" ] || return 0
  case $elsewhere in *",${name##*/},"*) return 0 ;; esac
  checked=$((checked + 1))
  if [ ! -e "$where/$name" ]; then
    echo "FAILED: $readme names $name, which is not in ${where}"
    status=1
  fi
}

# Links of Markdown: [text](target), within the page (#...) left out.
while read -r target; do
  expect "${target%%#*}" "$top"
done < <(grep -oE '\]\([^)#][^)]*\)' <<<"$text" | sed -E 's/^\]\((.*)\)$/\1/')

# Absolute paths: only the Debian package's, under /usr.
while read -r path; do
  if [ -n "$root" ]; then
    expect "${path#/}" "$root"
  else
    echo "FAILED: $readme names $path, a path outside its folder"; status=1
  fi
done < <(grep -oE '(^|[ "(])/usr/[A-Za-z0-9_./+-]*' <<<"$text" | sed -E 's/^[ "(]//')

# Relative paths with a slash, which are the package's own; media types are no files.
while read -r path; do
  case $path in application/* | text/* | image/*) continue ;; esac
  expect "$path" "$top"
done < <(grep -oE '(^|[ "(])[A-Za-z0-9_.-]+/[A-Za-z0-9_./-]*' <<<"$text" | sed -E 's/^[ "(]//')

# Paths in the unpacked folder as Windows writes them.
while read -r path; do
  path=${path#*"$folder"}
  path=${path#\\}
  expect "${path//\\//}" "$top"
done < <(grep -oE '[A-Z]:\\'"$folder"'(\\[A-Za-z0-9_.-]+)*' <<<"$text")

# Names of the kinds of file a package holds, wherever they stand alone.
while read -r name; do
  expect "$name" "$top"
done < <(grep -oE '(^|[ "(])[A-Za-z0-9_-]+\.(html|js|wasm|css|svg|webmanifest|exe|txt|md|1)([^A-Za-z0-9_/\\-]|$)' <<<"$text" |
  sed -E 's/^[ "(]//; s/[^A-Za-z0-9]$//' | sort -u)
while read -r name; do
  expect "$name" "$top"
done < <(grep -oE '(^|[ "(])(README|LICENSE)(\.[A-Za-z]+)?([^A-Za-z0-9_/\\-]|$)' <<<"$text" |
  sed -E 's/^[ "(]//; s/[^A-Za-z0-9]$//' | sort -u)

[ $status = 0 ] && echo "$readme: all $checked files and paths it names are in the package"
exit $status
