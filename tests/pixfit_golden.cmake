# The table of pixfit's results: every sample and test picture (samples/,
# tests/data/) with every option set below, and the SHA-256 of the BMP file
# pixfit writes (or "-" when it writes none) beside its exit status. The same
# picture must give the same file on every machine, so the table is checked
# against the Linux build, the Windows executables under Wine and the
# WebAssembly build in Node alike.
#
#   cmake -DRUN=<command> -DSOURCE=<source folder> -DWORK=<folder> [-DWEBP=OFF] [-DUPDATE=ON | -DONLY=<set>]
#         -P pixfit_golden.cmake
#
# ONLY checks one option set alone (its lines of the table), so that a slow
# RUN can be checked by several runs side by side.
#
# RUN is the command that runs pixfit, as a list (such as "wine64;pixfit.exe"
# or "node;romskin_pixfit_check.js"). Without UPDATE the results are compared
# with tests/pixfit_golden.txt and every line that differs is listed; with it
# the table is written anew (after a deliberate change of pixfit's output).
#
# WEBP=OFF is for a pixfit built without WebP (the Windows executables, the
# WebAssembly build): each WebP picture's lines are then a refusal instead,
# exit status 1, nothing written, and a message saying this build does not
# read WebP. The table itself is written only by a build that reads WebP.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED WEBP)
  set(WEBP ON)
endif()
if(UPDATE AND NOT WEBP)
  message(FATAL_ERROR "The table holds the WebP pictures' files: write it with a pixfit that reads WebP")
endif()

set(golden "${SOURCE}/tests/pixfit_golden.txt")
# name, the kind and options (spaces between them)
set(option_sets
  "card cardback --scale"
  "card-reduce cardback --scale --reduce"
  "card-dither cardback --scale --reduce --dither --matte 000000"
  "card-contain cardback --fit contain --reduce"
  "card-stretch cardback --fit stretch --reduce --dither"
  "felt background --scale"
  "felt-red background --scale --red"
  "felt-grey background --fit contain --grey --dither"
  "felt-stretch background --scale --stretch --matte 204080")

if(ONLY)
  list(FILTER option_sets INCLUDE REGEX "^${ONLY} ")
  if(NOT option_sets)
    message(FATAL_ERROR "No option set is named ${ONLY}")
  endif()
endif()

file(GLOB samples RELATIVE "${SOURCE}" "${SOURCE}/samples/*.bmp")
file(GLOB data RELATIVE "${SOURCE}" "${SOURCE}/tests/data/*")
list(REMOVE_ITEM data "tests/data/README.md")
list(FILTER data EXCLUDE REGEX "\\.bps$")  # patches, for skinpatch
set(pictures ${samples} ${data})
list(SORT pictures)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(out "${WORK}/out.bmp")
set(lines "# pixfit's results: option set, picture, exit status, SHA-256 of the BMP file written.\n")
string(APPEND lines "# Made by tests/pixfit_golden.cmake (see the README's Testing section to make it anew).\n")
foreach(picture IN LISTS pictures)
  foreach(set IN LISTS option_sets)
    string(REPLACE " " ";" parts "${set}")
    list(GET parts 0 name)
    list(SUBLIST parts 1 -1 options)
    file(REMOVE "${out}")
    # Into files, not pipes: a helper the command leaves running (Wine's
    # server) would hold a pipe open, and the run would wait for it.
    # pixfit prints a line on every run. Under Wine, a run's output has been
    # seen to come back empty now and then: such a run is made again, at most
    # twice, so that the table records what pixfit did.
    foreach(attempt RANGE 2)
      file(REMOVE "${out}")
      execute_process(COMMAND ${RUN} ${options} "${SOURCE}/${picture}" "${out}"
                      RESULT_VARIABLE status OUTPUT_FILE "${WORK}/stdout.txt" ERROR_FILE "${WORK}/stderr.txt")
      file(READ "${WORK}/stdout.txt" printed)
      file(READ "${WORK}/stderr.txt" complained)
      if(NOT "${printed}${complained}" STREQUAL "")
        break()
      endif()
      message(STATUS "no output from pixfit ${options} ${picture} (exit status ${status}): run again")
    endforeach()
    set(hash "-")
    if(EXISTS "${out}")
      file(SHA256 "${out}" hash)
    endif()
    if(NOT WEBP AND picture MATCHES "\\.webp$")
      file(READ "${WORK}/stderr.txt" said)
      if(NOT said MATCHES "is a WebP file, which this build of pixfit does not read")
        message(FATAL_ERROR "pixfit without WebP said of ${picture}: ${said}")
      endif()
    endif()
    string(APPEND lines "${name} ${picture} ${status} ${hash}\n")
  endforeach()
endforeach()

if(UPDATE)
  file(WRITE "${golden}" "${lines}")
  message(STATUS "Wrote ${golden}")
  return()
endif()
file(WRITE "${WORK}/results.txt" "${lines}")
file(READ "${golden}" expected)
if(NOT WEBP)
  string(REGEX REPLACE "([a-z-]+ [^ \n]+\\.webp) [0-9]+ [^\n]*" "\\1 1 -" expected "${expected}")
endif()
if(ONLY)
  # The table's header and this set's lines, in the table's order.
  string(REGEX MATCHALL "#[^\n]*\n" header "${expected}")
  string(REGEX MATCHALL "(^|\n)${ONLY} [^\n]*" mine "${expected}")
  list(TRANSFORM mine REPLACE "^\n" "")
  list(JOIN header "" expected)
  foreach(line IN LISTS mine)
    string(APPEND expected "${line}\n")
  endforeach()
endif()
if(NOT expected STREQUAL lines)
  string(REPLACE "\n" ";" expected_lines "${expected}")
  string(REPLACE "\n" ";" actual_lines "${lines}")
  set(differ "")
  foreach(line IN LISTS actual_lines)
    if(NOT line IN_LIST expected_lines)
      string(APPEND differ "  now:      ${line}\n")
    endif()
  endforeach()
  foreach(line IN LISTS expected_lines)
    if(NOT line IN_LIST actual_lines)
      string(APPEND differ "  expected: ${line}\n")
    endif()
  endforeach()
  message(FATAL_ERROR "pixfit's results differ from ${golden} (all of them are in ${WORK}/results.txt):\n${differ}")
endif()
list(LENGTH pictures count)
message(STATUS "pixfit gives the table's results for ${count} pictures")
