# Writes the README of each download into OUT_DIR from its template in
# packaging/, so that each speaks to the user of that download:
#   README           the Linux tarball's (README-tarball.in)
#   README.Debian    the Debian package's, /usr/share/doc/<name>/README (README-debian.in)
#   README.txt       the Windows zip's, with Windows line ends (README-windows.txt.in)
#   README-web.txt   the web zip's, README.txt in it (README-web.txt.in)
# What they share comes from one place: the messages of deckskin and feltmat
# and what to do about them from the table under "### Messages" in the
# repository's README (README_MD), the header a server sends with the page
# from its publishing notes, and each program's line from the NAME section of
# its manual page (MAN_DIR). Called by the build with SOURCE_DIR, OUT_DIR,
# MAN_DIR, README_MD, NAME, VERSION, PROCESSOR and PROGRAMS (with commas).
cmake_minimum_required(VERSION 3.25)

# Text wrapped to lines of at most 76 characters, the first indented by
# <first>, the others by <rest>.
function(wrap out first rest text)
  # Semicolons in the text kept apart from those between the words of the list.
  string(ASCII 1 semicolon)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REGEX REPLACE "[ \n]+" ";" words "${text}")
  set(result "")
  set(line "")
  set(indent "${first}")
  foreach(word IN LISTS words)
    if(word STREQUAL "")
      continue()
    endif()
    string(LENGTH "${indent}${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER 76)
      string(APPEND result "${indent}${line}\n")
      set(indent "${rest}")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(APPEND result "${indent}${line}\n")
  string(REPLACE "${semicolon}" ";" result "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Markdown made plain text: code and emphasis marks dropped, a link's text
# kept without its target (the targets are the repository's, not a download's).
function(plain out text)
  # A note in brackets that only points at a section of the repository's README goes.
  string(REGEX REPLACE " \\(\\[[^]]*\\]\\(#[^)]*\\)[^)]*\\)" "" text "${text}")
  string(REPLACE "×" "x" text "${text}")
  string(REGEX REPLACE "\\[([^]]*)\\]\\([^)]*\\)" "\\1" text "${text}")
  string(REPLACE "`" "" text "${text}")
  string(REPLACE "**" "" text "${text}")
  string(REGEX REPLACE "(^|[ (])\\*([^* ][^*]*)\\*" "\\1\\2" text "${text}")
  string(REPLACE "\\|" "|" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
file(READ "${README_MD}" readme)

# The messages: each row of the table, the message on a line of its own (or
# two, as long as it is) and what to do indented below it.
string(FIND "${readme}" "\n### Messages\n" at)
if(at LESS 0)
  message(FATAL_ERROR "${README_MD} has no \"### Messages\" section")
endif()
string(SUBSTRING "${readme}" ${at} -1 section)
string(REGEX MATCH "\n\\| message \\| what to do \\|\n\\|---\\|---\\|\n(\\|[^\n]*\n)+" table "${section}")
if(table STREQUAL "")
  message(FATAL_ERROR "the \"### Messages\" section of ${README_MD} has no table of messages")
endif()
string(REGEX REPLACE "^\n[^\n]*\n[^\n]*\n" "" table "${table}")
string(REGEX REPLACE "\n$" "" table "${table}")
string(REPLACE ";" "\\;" table "${table}")
string(REPLACE "\n" ";" rows "${table}")
set(MESSAGES "")
foreach(row IN LISTS rows)
  # | message | what to do |: the first cell ends at the first " | " outside code.
  if(NOT row MATCHES "^\\| (.*) \\| (.*) \\|$")
    message(FATAL_ERROR "not a row of two cells in the table of messages: ${row}")
  endif()
  set(cells "${CMAKE_MATCH_1} | ${CMAKE_MATCH_2}")
  string(REGEX MATCH "^((`[^`]*`|[^`|])*) \\| (.*)$" split "${cells}")
  set(said "${CMAKE_MATCH_1}")
  set(todo "${CMAKE_MATCH_3}")
  plain(said "${said}")
  plain(todo "${todo}")
  wrap(said "" "  " "${said}")
  wrap(todo "    " "    " "${todo}")
  string(APPEND MESSAGES "${said}${todo}\n")
endforeach()
string(REGEX REPLACE "\n+$" "" MESSAGES "${MESSAGES}")

# The header of the publishing notes, as a server is to send it.
string(REGEX MATCH "\n    (Content-Security-Policy: [^\n]*)\n" found "${readme}")
if(found STREQUAL "")
  message(FATAL_ERROR "${README_MD} gives no Content-Security-Policy header to send")
endif()
set(POLICY "${CMAKE_MATCH_1}")

# Each program with the line its manual page gives it.
function(program_list out suffix)
  set(list "")
  foreach(program IN LISTS PROGRAMS)
    set(what "see: ${program}${suffix} --help")
    if(EXISTS "${MAN_DIR}/${program}.1")
      file(STRINGS "${MAN_DIR}/${program}.1" named REGEX "^${program} \\\\- ")
      if(named)
        list(GET named 0 what)
        string(REGEX REPLACE "^${program} \\\\- " "" what "${what}")
        string(REPLACE "\\-" "-" what "${what}")
      endif()
    endif()
    wrap(what "    " "    " "${what}")
    string(APPEND list "${program}${suffix}\n${what}")
  endforeach()
  string(REGEX REPLACE "\n$" "" list "${list}")
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

set(TARBALL_FOLDER "${NAME}-${VERSION}-linux-${PROCESSOR}")
set(WINDOWS_FOLDER "${NAME}-${VERSION}-windows-x86_64")
set(WEB_FOLDER "${NAME}-${VERSION}-web")
set(WEB_ZIP "${WEB_FOLDER}.zip")

# title(<out> <text>): the text underlined with = signs.
function(title out text)
  string(LENGTH "${text}" length)
  string(REPEAT "=" ${length} line)
  set(${out} "${text}\n${line}" PARENT_SCOPE)
endfunction()

function(write template output)
  file(READ "${SOURCE_DIR}/packaging/${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  if(ARGN STREQUAL "CRLF")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  file(WRITE "${OUT_DIR}/${output}.new" "${text}")
  file(COPY_FILE "${OUT_DIR}/${output}.new" "${OUT_DIR}/${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT_DIR}/${output}.new")
endfunction()

# The whole job, the messages and the page: the same for both Linux packages.
file(READ "${SOURCE_DIR}/packaging/README-linux-job.in" LINUX_JOB)
string(CONFIGURE "${LINUX_JOB}" LINUX_JOB @ONLY)

file(MAKE_DIRECTORY "${OUT_DIR}")
program_list(PROGRAM_LIST "")
title(TITLE "${NAME} ${VERSION} for Linux (${PROCESSOR})")
write(README-tarball.in README)
title(TITLE "${NAME} ${VERSION}")
write(README-debian.in README.Debian)
program_list(PROGRAM_LIST ".exe")
title(TITLE "${NAME} ${VERSION} for Windows")
write(README-windows.txt.in README.txt CRLF)
title(TITLE "${NAME} ${VERSION}: the web page")
write(README-web.txt.in README-web.txt)
