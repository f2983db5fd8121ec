# Runs the demo script as the demo target does, into a scratch folder, and
# checks what a newcomer sees: each of the three programs' command and its
# messages in order, the blocks tileview lists, and the pictures it wrote.
# Adding those pictures again to a fresh copy of the sample ROM image must give
# the demo's ROM image byte for byte: the round trip the demo shows.
# An offset as tileview prints it: 8 lowercase hexadecimal digits.
function(hex8 out value)
  math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 2 -1 hex)
  string(LENGTH "${hex}" length)
  math(EXPR fill "8 - ${length}")
  string(REPEAT "0" ${fill} zeros)
  set(${out} "${zeros}${hex}" PARENT_SCOPE)
endfunction()

# Text matched as it stands inside a regular expression (folder names may hold '+' or '.').
function(literal out text)
  string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(rom "${WORK}/game.gba")
set(pictures "${WORK}/pictures")
file(SIZE "${SAMPLES}/sample-rom.gba" start)
hex8(card_at ${start})
math(EXPR background_offset "${start} + 428")
hex8(background_at ${background_offset})

file(REMOVE_RECURSE "${WORK}")
# A picture left by an earlier run must not turn into "already exists".
file(MAKE_DIRECTORY "${pictures}")
file(WRITE "${pictures}/cardback-${card_at}.bmp" "old")
execute_process(COMMAND "${CMAKE_COMMAND}" -DDECKSKIN=${DECKSKIN} -DFELTMAT=${FELTMAT} -DTILEVIEW=${TILEVIEW}
                        -DSAMPLES=${SAMPLES} -DOUT=${rom} -P "${SAMPLES}/demo.cmake"
                OUTPUT_VARIABLE shown ERROR_VARIABLE shown RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the demo failed:\n${shown}")
endif()

file(SIZE "${rom}" end)
literal(rom_ "${rom}")
literal(pictures_ "${pictures}")
literal(samples_ "${SAMPLES}")
set(expected_lines
  "deckskin ${samples_}/cardback.bmp ${rom_}"
  "Cardback successfully added!"
  "feltmat ${samples_}/background.bmp ${rom_}"
  "Background successfully added!"
  "tileview ${rom_} ${pictures_}"
  "${card_at} CARDBACK 416 raw"
  "  wrote ${pictures_}/cardback-${card_at}.bmp"
  "${background_at} BACKGRND [0-9]+ compressed"
  "  wrote ${pictures_}/background-${background_at}.bmp"
  "The customised ROM image is ${rom_} \\(${start} bytes before, ${end} after\\)\\."
  "tileview wrote its blocks back out as pictures in ${pictures_}/: deckskin and feltmat on those files append the very same blocks again\\.")
string(REGEX REPLACE "\n$" "" lines "${shown}")
string(REPLACE "\n" ";" lines "${lines}")
list(LENGTH lines have)
list(LENGTH expected_lines count)
if(NOT have EQUAL count)
  message(FATAL_ERROR "the demo printed ${have} lines, expected ${count}:\n${shown}")
endif()
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET expected_lines ${i} pattern)
  list(GET lines ${i} line)
  if(NOT line MATCHES "^${pattern}$")
    message(FATAL_ERROR "line ${i} of the demo's output is\n  ${line}\nexpected\n  ${pattern}\nwhole output:\n${shown}")
  endif()
endforeach()

# The round trip: the written pictures, added again, give the same ROM image.
set(again "${WORK}/again.gba")
file(COPY_FILE "${SAMPLES}/sample-rom.gba" "${again}")
execute_process(COMMAND "${DECKSKIN}" "${pictures}/cardback-${card_at}.bmp" "${again}" OUTPUT_QUIET)
execute_process(COMMAND "${FELTMAT}" "${pictures}/background-${background_at}.bmp" "${again}" OUTPUT_QUIET)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${rom}" "${again}" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "adding the pictures tileview wrote did not give the demo's ROM image again")
endif()
file(REMOVE_RECURSE "${WORK}")
