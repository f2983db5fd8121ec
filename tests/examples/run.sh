#!/usr/bin/env bash
# Runs the examples of a document, as written, on the built programs. Which
# lines are examples is marked in the document itself:
#
#   Markdown (.md)       a code block right after a line `<!-- example -->`
#   manual page (.1)     a .nf ... .fi block right after a line `.\" example`
#   plain text, shell    every line that starts, after its indent, with `$ `
#   plain text, Windows  every line that starts, after its indent, with `> `
#
# A marked block may name input files it needs beyond those every example
# starts with (`<!-- example: card.bmp -->`, `.\" example: felt.bmp`): see
# make_inputs.sh for both lists. Each marked block runs on its own in a fresh
# copy of the inputs; the prompt lines of a plain-text file run one after
# another, in the order a reader types them, as one session.
#
# An example passes when it exits with status 0, writes nothing on standard
# error, and prints none of the failure messages of deckskin and feltmat
# (which exit with status 0 whatever happened) nor the words a script of the
# documents prints when a check fails.
#
#   run.sh blocks  <file> <inputs> <work> <program folder>...
#   run.sh shell   <file> <start folder> <home> <program folder>...
#       (the session starts in <start folder> with HOME=<home>; the folders
#       go first on PATH, as when the programs are installed, or none are
#       given and the session puts them there itself)
#   run.sh windows <file> <inputs> <work> <wine> <wine prefix> <unpacked folder>
#       (the `> ` lines in a batch file run by Wine's cmd in a copy of the
#       inputs; `C:\<name of the unpacked folder>` stands for wherever it was
#       unpacked, and is replaced by that folder's Wine path)
#
# Exit status 1 when an example fails or a file has no examples at all.
set -uo pipefail
mode=$1 file=$(realpath "$2")
shift 2

failures='^(Usage: (deckskin|feltmat)|Error: |Sorry, one color|Bitmap file could not|ROM file could not)|^no (card back|background) added|^not every picture was written'

netpbm_notes='^(pngtopnm|pamscale|pnmquant|pnmcolormap|pnmremap|ppmtobmp|ppmtopgm|pnmnorm|pamdepth): '

# An example that uses ImageMagick or netpbm is skipped (status 77) where
# they are not installed.
needs_tools() {
  local tool
  for tool in convert pngtopnm pamscale pnmquant ppmtobmp ppmtopgm pnmnorm pamdepth; do
    if grep -qE "(^|[|;&(] *)$tool " "$1" && ! command -v "$tool" >/dev/null; then
      echo "$tool is not installed: skipped"; exit 77
    fi
  done
}

# check <name> <status> <stdout file> <stderr file>
check() {
  local name=$1 status=$2 out=$3 err=$4 ok=1
  if [ "$status" -ne 0 ]; then
    echo "FAILED: $name exited with status $status"; ok=0
  fi
  # netpbm's programs report their progress on standard error.
  if grep -avE "$netpbm_notes" "$err" >"$err.ours"; then
    echo "FAILED: $name wrote on standard error:"; sed 's/^/  /' "$err.ours"; ok=0
  fi
  if grep -aEq "$failures" "$out"; then
    echo "FAILED: $name printed a failure:"; grep -aE "$failures" "$out" | sed 's/^/  /'; ok=0
  fi
  [ $ok = 1 ]
}

# fresh_work <folder>: an empty work folder. One left by an earlier run
# (it holds the mark this script leaves) is emptied; any other folder or file
# of that name is refused, never removed.
fresh_work() {
  if [ -e "$1" ]; then
    [ -d "$1" ] && [ -e "$1/.romskin-examples" ] || { echo "run.sh: $1 exists and is no work folder of run.sh: refused" >&2; exit 2; }
    rm -rf "$1"
  fi
  mkdir -p "$1" && : >"$1/.romskin-examples"
}

# The roff of a manual page's line as man shows it: the escapes the pages use.
unroff() {
  sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\(mu/x/g' -e 's/\\&//g' -e 's/\\(aq/'"'"'/g'
}

# Writes each marked block of the file into <work>/block-N.sh, with the
# inputs it names in <work>/block-N.needs; prints the number of blocks.
extract_blocks() {
  local work=$1
  case $file in
    *.md)
      awk -v work="$work" '
        function finish() { if (inblock) { close(script); inblock = 0 } }
        /^<!-- example(:[^>]*)? -->$/ { marked = 1; needs = $0; sub(/^<!-- example:? ?/, "", needs); sub(/ ?-->$/, "", needs); next }
        marked && /^```/ { n++; script = work "/block-" n ".sh"; print needs > (work "/block-" n ".needs"); close(work "/block-" n ".needs"); inblock = 2; marked = 0; next }
        inblock == 2 && /^```/ { finish(); next }
        inblock == 2 { print > script; next }
        marked && /^    / { n++; script = work "/block-" n ".sh"; print needs > (work "/block-" n ".needs"); close(work "/block-" n ".needs"); inblock = 4; marked = 0 }
        inblock == 4 && /^    / { line = $0; sub(/^    /, "", line); print line > script; next }
        inblock == 4 && /^$/ { print "" > script; next }
        inblock == 4 { finish() }
        marked && !/^$/ { marked = 0 }
        END { finish(); print n + 0 }' "$file"
      ;;
    *.1 | *.1.in)
      awk -v work="$work" '
        /^\.\\" example(:.*)?$/ { marked = 1; needs = $0; sub(/^\.\\" example:? ?/, "", needs); next }
        marked && /^\.nf/ { n++; script = work "/block-" n ".sh"; print needs > (work "/block-" n ".needs"); close(work "/block-" n ".needs"); inblock = 1; marked = 0; next }
        inblock && /^\.fi/ { close(script); inblock = 0; next }
        inblock { print > script; next }
        marked && !/^\.(PP|P|LP)$/ { marked = 0 }
        END { print n + 0 }' "$file"
      ;;
    *) echo "run.sh: $file is neither Markdown nor a manual page" >&2; return 1 ;;
  esac
}

[ -d "${1:-}" ] || { echo "run.sh: ${1:-(none)} is not a folder" >&2; exit 2; }
case $mode in
  blocks)
    inputs=$(realpath "$1") work=$2
    shift 2
    path=
    for folder in "$@"; do path+="$(realpath "$folder"):"; done
    fresh_work "$work" && mkdir "$work/scripts"
    work=$(realpath "$work")
    count=$(extract_blocks "$work/scripts") || exit 1
    [ "$count" -gt 0 ] || { echo "no examples marked in $file"; exit 1; }
    status=0
    for ((i = 1; i <= count; i++)); do
      script=$work/scripts/block-$i.sh
      if [[ $file == *.1 ]]; then
        unroff <"$script" >"$script.plain" && mv "$script.plain" "$script"
      fi
      folder=$work/run-$i
      mkdir "$folder"
      # The inputs every example starts with; card.bmp and felt.bmp only when named.
      for input in "$inputs"/*; do
        case ${input##*/} in
          card.bmp | felt.bmp) ;;
          *) cp "$input" "$folder/" ;;
        esac
      done
      for need in $(cat "$work/scripts/block-$i.needs"); do
        cp "$inputs/$need" "$folder/" || { echo "FAILED: example $i needs $need, which is no input"; status=1; }
      done
      needs_tools "$script"
      echo "--- example $i of $file:"
      sed 's/^/  /' "$script"
      (cd "$folder" && PATH="$path$PATH" bash -e -o pipefail "$script" >"$work/out-$i" 2>"$work/err-$i")
      result=$?
      sed 's/^/  | /' "$work/out-$i"
      check "example $i" "$result" "$work/out-$i" "$work/err-$i" || status=1
    done
    echo "$count examples of $file run"
    exit $status
    ;;

  shell)
    start=$(realpath "$1") home=$(realpath "$2")
    shift 2
    path=
    for folder in "$@"; do path+="$(realpath "$folder"):"; done
    session=$(mktemp -d)
    trap 'rm -rf "$session"' EXIT
    sed -n -E 's/^ *\$ (.*)$/\1/p' "$file" >"$session/script"
    [ -s "$session/script" ] || { echo "no \$ lines in $file"; exit 1; }
    echo "--- the session of $file:"
    sed 's/^/  $ /' "$session/script"
    (cd "$start" && HOME="$home" PATH="$path$PATH" MANPAGER=cat PAGER=cat MANWIDTH=80 \
      bash -e -o pipefail "$session/script" >"$session/out" 2>"$session/err")
    result=$?
    sed 's/^/  | /' "$session/out"
    check "the session" "$result" "$session/out" "$session/err"
    ;;

  windows)
    [ $# = 5 ] || { echo "usage: run.sh windows <file> <inputs> <work> <wine> <wine prefix> <unpacked folder>" >&2; exit 2; }
    inputs=$(realpath "$1") work=$2 wine=$3 prefix=$4 unpacked=$(realpath "$5")
    fresh_work "$work" && mkdir "$work/run"
    work=$(realpath "$work")
    cp "$inputs"/* "$work/run/"
    rm -f "$work/run/card.bmp" "$work/run/felt.bmp"
    # The unpacked folder's Wine path: drive Z: is the root of the Linux file system.
    winpath="Z:${unpacked//\//\\}"
    name=${unpacked##*/}
    mapfile -t lines < <(sed -n -E 's/^ *> (.*)$/\1/p' "$file" | tr -d '\r')
    [ "${#lines[@]}" -gt 0 ] || { echo "no > lines in $file"; exit 1; }
    {
      printf '@echo off\r\n'
      for line in "${lines[@]}"; do
        line=${line//"C:\\$name"/$winpath}
        # Each line as typed; the batch stops at the first that fails.
        printf '%s\r\nif errorlevel 1 exit /b 1\r\n' "$line"
      done
    } >"$work/job.bat"
    echo "--- the command prompt session of $file:"
    printf '  > %s\n' "${lines[@]}"
    (cd "$work/run" && WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
      "$wine" cmd /c "Z:${work//\//\\}\\job.bat" >"$work/out" 2>"$work/err")
    result=$?
    tr -d '\r' <"$work/out" >"$work/out.plain"
    sed 's/^/  | /' "$work/out.plain"
    check "the session" "$result" "$work/out.plain" "$work/err"
    ;;

  *)
    echo "usage: run.sh blocks|shell|windows <file> ..." >&2
    exit 2
    ;;
esac
