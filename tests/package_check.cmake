# Checks one of the release packages in PACKAGE_DIR as a user gets it: PART is
# tarball, debian, windows, web or checksums. Each package is unpacked into
# WORK and its programs run there on a real job, against the same job done by
# this build's programs (REFERENCE_<program>), byte for byte.
#
# Set by the test: PACKAGE_DIR, WORK, NAME, VERSION, PROGRAMS (every program),
# MAN_PAGES (every manual page's file name; both lists with commas), SAMPLES, TEST_DATA, LICENSE,
# REFERENCE_deckskin/feltmat/tileview/pixfit; for debian LINTIAN (may be
# empty); for windows WINE and WINE_PREFIX; for web WEB_DIR. TESTS is the
# folder of the test scripts that check a README's paths and run its
# examples (tests/), INPUTS the examples' input files (examples/make_inputs.sh).
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

function(expect_file path)
  if(NOT EXISTS "${path}")
    fail("missing: ${path}")
  endif()
endfunction()

# Runs a command; its exit status and standard output, with Windows line ends
# made plain, go into <out>_status and <out>.
function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE shown ERROR_VARIABLE errors)
  string(REPLACE "\r\n" "\n" shown "${shown}")
  set(${out} "${shown}" PARENT_SCOPE)
  set(${out}_status "${status}" PARENT_SCOPE)
  set(${out}_errors "${errors}" PARENT_SCOPE)
endfunction()

function(expect_run expected_output)
  run(r ${ARGN})
  if(NOT r_status EQUAL 0 OR NOT r STREQUAL expected_output)
    list(JOIN ARGN " " command)
    fail("${command}\nexited with ${r_status} and printed\n${r}${r_errors}\nexpected\n${expected_output}")
  endif()
endfunction()

# The job: pixfit makes a card back from a PNG picture, deckskin and feltmat
# add it and the sample background to a copy of the sample ROM image, tileview
# lists the two blocks and writes them out; skinpatch and unskin, where the
# package has them, undo and redo the additions. Each program is run by the command
# in run_<program> (its path, after Wine for the Windows ones). The ROM image,
# the card back and the listing are left in <folder>.
function(job folder)
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}/pictures")
  file(COPY_FILE "${SAMPLES}/sample-rom.gba" "${folder}/game.gba")
  run(r ${run_pixfit} cardback "${TEST_DATA}/card-rgb.png" "${folder}/card.bmp")
  if(NOT r_status EQUAL 0)
    fail("${run_pixfit} exited with ${r_status}: ${r}${r_errors}")
  endif()
  expect_run("Cardback successfully added!\n" ${run_deckskin} "${folder}/card.bmp" "${folder}/game.gba")
  expect_run("Background successfully added!\n" ${run_feltmat} "${SAMPLES}/background.bmp" "${folder}/game.gba")
  run(r ${run_tileview} "${folder}/game.gba" "${folder}/pictures")
  if(NOT r_status EQUAL 0 OR NOT r MATCHES "CARDBACK 416 raw\n.*BACKGRND [0-9]+ compressed\n")
    fail("${run_tileview} exited with ${r_status} and printed\n${r}${r_errors}")
  endif()
  # The listing names the pictures' folder, which differs between the runs.
  string(REPLACE "${folder}" "" r "${r}")
  file(WRITE "${folder}/listing.txt" "${r}")
  # skinpatch: a patch from the sample ROM image to the customised one,
  # applied to another copy, gives the customised one again.
  if(DEFINED run_skinpatch)
    foreach(step IN ITEMS "make;${SAMPLES}/sample-rom.gba;${folder}/game.gba;${folder}/game.bps"
                          "apply;${folder}/game.bps;${SAMPLES}/sample-rom.gba;${folder}/patched.gba")
      run(r ${run_skinpatch} ${step})
      if(NOT r_status EQUAL 0)
        fail("${run_skinpatch} ${step} exited with ${r_status}: ${r}${r_errors}")
      endif()
    endforeach()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${folder}/game.gba" "${folder}/patched.gba"
                    RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      fail("skinpatch apply did not give the customised ROM image")
    endif()
  endif()
  # unskin --all: every block removed again, the sample ROM image as it was.
  if(DEFINED run_unskin)
    file(COPY_FILE "${folder}/game.gba" "${folder}/unskinned.gba")
    run(r ${run_unskin} --all "${folder}/unskinned.gba")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${SAMPLES}/sample-rom.gba" "${folder}/unskinned.gba"
                    RESULT_VARIABLE differ)
    if(NOT r_status EQUAL 0 OR NOT differ EQUAL 0)
      fail("unskin --all exited with ${r_status} and did not give the sample ROM image back: ${r}${r_errors}")
    endif()
  endif()
endfunction()

# Sets run_<program> for the programs in <bin> with the file name ending
# <suffix>, run after the command that follows, if any.
macro(programs_in bin suffix)
  foreach(program IN LISTS PROGRAMS)
    set(run_${program} ${ARGN} "${bin}/${program}${suffix}")
  endforeach()
endmacro()

# The same job by this build's programs, into WORK/reference: what every
# package must do.
function(reference_job)
  foreach(program IN ITEMS deckskin feltmat tileview pixfit)
    set(run_${program} "${REFERENCE_${program}}")
  endforeach()
  job("${WORK}/reference")
endfunction()

function(expect_same_job folder)
  foreach(file IN ITEMS game.gba card.bmp listing.txt)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/reference/${file}" "${folder}/${file}"
                    RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      fail("${folder}/${file} differs from what this build's programs made")
    endif()
  endforeach()
endfunction()

# Every program but the two that keep their fixed behaviour answers --version.
function(expect_versions)
  foreach(program IN LISTS PROGRAMS)
    if(NOT program MATCHES "^(deckskin|feltmat)$")
      expect_run("${program} ${VERSION}\n" ${run_${program}} --version)
    endif()
  endforeach()
endfunction()

# The files of an unpacked package below <top>, relative to it, directories left out.
function(files_below out top)
  file(GLOB_RECURSE found RELATIVE "${top}" "${top}/*")
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(expect_list what have expected)
  list(SORT expected)
  if(NOT "${have}" STREQUAL "${expected}")
    string(REPLACE ";" "\n  " have "${have}")
    string(REPLACE ";" "\n  " expected "${expected}")
    fail("${what} holds\n  ${have}\nexpected\n  ${expected}")
  endif()
endfunction()

# Runs a check script of the tests' folder; its output is shown, and a
# failure fails the package.
function(script what)
  execute_process(COMMAND bash ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE shown ERROR_VARIABLE shown)
  message("${shown}")
  if(NOT status EQUAL 0)
    fail("${what} failed (${status})")
  endif()
endfunction()

# The README of the unpacked package <top> (at <readme>): every file it
# points at is in the package; its commands run as written, as a user types
# them, in a home folder holding ~/my-game with a copy of a ROM image and a
# photo (the rest of ARGN: the arguments of run.sh after the README, or
# nothing for a README with no commands).
function(check_readme readme top paths_arguments)
  script("the paths of ${readme}" "${TESTS}/readme_paths_check.sh" "${readme}" "${top}" ${paths_arguments})
endfunction()

function(make_home home)
  file(MAKE_DIRECTORY "${home}/my-game")
  file(COPY "${INPUTS}/original.gba" "${INPUTS}/photo.jpg" DESTINATION "${home}/my-game")
endfunction()

# Every manual page given renders without a warning.
function(check_pages)
  script("rendering the manual pages" "${TESTS}/man_pages_check.sh" ${ARGN})
endfunction()

string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
string(REPLACE "," ";" MAN_PAGES "${MAN_PAGES}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

if(PART STREQUAL "tarball")
  set(name "${NAME}-${VERSION}-linux-x86_64")
  expect_file("${PACKAGE_DIR}/${name}.tar.gz")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${PACKAGE_DIR}/${name}.tar.gz" WORKING_DIRECTORY "${WORK}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB top RELATIVE "${WORK}" "${WORK}/*")
  expect_list("the tarball's top" "${top}" "${name}")
  set(expected README LICENSE)
  foreach(program IN LISTS PROGRAMS)
    list(APPEND expected "bin/${program}")
  endforeach()
  foreach(page IN LISTS MAN_PAGES)
    list(APPEND expected "share/man/man1/${page}")
  endforeach()
  files_below(have "${WORK}/${name}")
  expect_list("the tarball" "${have}" "${expected}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${LICENSE}" "${WORK}/${name}/LICENSE"
                  COMMAND_ERROR_IS_FATAL ANY)
  reference_job()
  programs_in("${WORK}/${name}/bin" "")
  job("${WORK}/run")
  expect_same_job("${WORK}/run")
  expect_versions()
  # The README as its reader uses it, from the unpacked folder; the pages.
  set(top "${WORK}/${name}")
  check_readme("${top}/README" "${top}" "--elsewhere;romskin.html")
  make_home("${WORK}/home")
  script("the commands of the README" "${TESTS}/examples/run.sh" shell "${top}/README" "${top}" "${WORK}/home")
  file(GLOB pages "${top}/share/man/man1/*.1")
  check_pages(${pages})

elseif(PART STREQUAL "debian")
  set(deb "${PACKAGE_DIR}/${NAME}_${VERSION}_amd64.deb")
  expect_file("${deb}")
  run(depends dpkg-deb --field "${deb}" Depends)
  string(STRIP "${depends}" depends)
  # The C library, and libwebp where pixfit is built with it (WEBP).
  set(expected_depends "^libc6 \\(>= [0-9.]+\\)$")
  set(expected_text "the C library alone (libc6)")
  if(WEBP)
    set(expected_depends "^libc6 \\(>= [0-9.]+\\), libwebp7 \\(>= [0-9.~+-]+\\)$")
    set(expected_text "the C library and libwebp (libc6, libwebp7)")
  endif()
  if(NOT depends_status EQUAL 0 OR NOT depends MATCHES "${expected_depends}")
    fail("the Debian package depends on \"${depends}\", expected ${expected_text}")
  endif()
  run(version dpkg-deb --field "${deb}" Version)
  if(NOT version STREQUAL "${VERSION}\n")
    fail("the Debian package's version is ${version}")
  endif()
  # Every file, its mode and owner as dpkg installs it.
  run(contents dpkg-deb --contents "${deb}")
  string(REGEX REPLACE "\n$" "" contents "${contents}")
  string(REPLACE "\n" ";" contents "${contents}")
  set(have)
  foreach(line IN LISTS contents)
    if(NOT line MATCHES "^([-d][rwx-]+) ([a-z]+/[a-z]+) +[0-9]+ [-0-9]+ [0-9:]+ \\./(.*)$")
      fail("unexpected line in the package's contents: ${line}")
    endif()
    set(mode "${CMAKE_MATCH_1}")
    set(owner "${CMAKE_MATCH_2}")
    set(path "${CMAKE_MATCH_3}")
    if(NOT mode MATCHES "^d")
      list(APPEND have "${mode} ${owner} ${path}")
    elseif(NOT mode STREQUAL "drwxr-xr-x" OR NOT owner STREQUAL "root/root")
      fail("folder ${path} is ${mode} ${owner}")
    endif()
  endforeach()
  list(SORT have)
  set(expected
    "-rw-r--r-- root/root usr/share/doc/${NAME}/copyright"
    "-rw-r--r-- root/root usr/share/doc/${NAME}/changelog.gz"
    "-rw-r--r-- root/root usr/share/doc/${NAME}/README")
  foreach(program IN LISTS PROGRAMS)
    list(APPEND expected "-rwxr-xr-x root/root usr/bin/${program}")
  endforeach()
  foreach(page IN LISTS MAN_PAGES)
    list(APPEND expected "-rw-r--r-- root/root usr/share/man/man1/${page}.gz")
  endforeach()
  expect_list("the Debian package" "${have}" "${expected}")

  execute_process(COMMAND dpkg-deb --extract "${deb}" "${WORK}/root" COMMAND_ERROR_IS_FATAL ANY)
  set(doc "${WORK}/root/usr/share/doc/${NAME}")
  file(READ "${doc}/copyright" copyright)
  file(READ "${LICENSE}" licence)
  string(REGEX REPLACE "^.*\n(Permission is hereby granted)" "\\1" licence "${licence}")
  string(REGEX REPLACE "\n+$" "" licence "${licence}")
  string(REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     OR NOT copyright MATCHES "\nFiles: \\*\nCopyright: 2026 the romskin authors\nLicense: Expat\n"
     OR NOT copyright MATCHES "\nLicense: Expat\n ")
    fail("the copyright file is not in Debian's machine-readable format:\n${copyright}")
  endif()
  string(FIND "${copyright}" "\n ${licence}\n" at)
  if(at LESS 0)
    fail("the copyright file does not hold the licence text of LICENSE:\n${copyright}")
  endif()
  run(changelog gzip -dc "${doc}/changelog.gz")
  if(NOT changelog MATCHES "^${NAME} \\(${VERSION}\\) [a-z]+; urgency=[a-z]+\n")
    fail("the changelog's newest entry is not for ${VERSION}:\n${changelog}")
  endif()
  foreach(page IN LISTS MAN_PAGES)
    run(text gzip -dc "${WORK}/root/usr/share/man/man1/${page}.gz")
    if(NOT text MATCHES "^\\.TH [^\n]* \"${NAME} ${VERSION}\"")
      fail("${page} in the Debian package does not carry the version ${VERSION}")
    endif()
  endforeach()
  programs_in("${WORK}/root/usr/bin" "")
  expect_versions()
  # The README in /usr/share/doc: its paths in the package, its commands run
  # with the package's programs and pages first on the paths, as installed.
  set(root "${WORK}/root")
  check_readme("${doc}/README" "${doc}" "--root;${root};--elsewhere;romskin.html")
  make_home("${WORK}/home")
  set(ENV{MANPATH} "${root}/usr/share/man")
  script("the commands of the README" "${TESTS}/examples/run.sh" shell "${doc}/README" "${WORK}/home" "${WORK}/home"
         "${root}/usr/bin")
  file(GLOB pages "${root}/usr/share/man/man1/*.1.gz")
  check_pages(${pages})

  if(LINTIAN)
    run(report "${LINTIAN}" --tag-display-limit 0 "${deb}")
    message("lintian:\n${report}${report_errors}")
    if(report MATCHES "(^|\n)E: ")
      fail("lintian reports errors")
    endif()
  endif()

elseif(PART STREQUAL "windows")
  set(name "${NAME}-${VERSION}-windows-x86_64")
  expect_file("${PACKAGE_DIR}/${name}.zip")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${PACKAGE_DIR}/${name}.zip" WORKING_DIRECTORY "${WORK}"
                  COMMAND_ERROR_IS_FATAL ANY)
  set(folder "${WORK}/${name}")
  set(expected README.txt LICENSE)
  foreach(program IN LISTS PROGRAMS)
    list(APPEND expected "${program}.exe")
  endforeach()
  files_below(have "${folder}")
  expect_list("the Windows zip" "${have}" "${expected}")
  # Every program is small: its static work areas are uninitialised storage,
  # not megabytes of zeros in the file.
  foreach(program IN LISTS PROGRAMS)
    file(SIZE "${folder}/${program}.exe" size)
    if(size GREATER_EQUAL 1048576)
      fail("${program}.exe is ${size} bytes: an executable of the zip must stay under 1 MiB")
    endif()
  endforeach()
  # LICENSE with Windows line ends, for Notepad: the text of LICENSE otherwise.
  file(READ "${LICENSE}" licence HEX)
  string(REGEX REPLACE "(..)" "\\1 " licence "${licence}")
  string(REPLACE "0a " "0d 0a " licence "${licence}")
  file(READ "${folder}/LICENSE" zipped HEX)
  string(REGEX REPLACE "(..)" "\\1 " zipped "${zipped}")
  if(NOT zipped STREQUAL licence)
    fail("LICENSE in the zip is not LICENSE with CR LF line ends")
  endif()
  # README.txt: Windows line ends throughout, and every program in it.
  # (Read as hexadecimal digits, two and a space for each byte: file(READ)
  # drops carriage returns from text.)
  file(READ "${folder}/README.txt" readme HEX)
  string(REGEX REPLACE "(..)" "\\1 " readme "${readme}")
  string(REPLACE "0d 0a " "" plain "${readme}")
  if(plain MATCHES "(^| )(0a|0d) ")
    fail("README.txt has a line end other than CR LF")
  endif()
  foreach(program IN LISTS PROGRAMS)
    # The program's name on a line of its own, what it does on the next.
    string(HEX "\n${program}.exe\n    " entry)
    string(REGEX REPLACE "(..)" "\\1 " entry "${entry}")
    string(REPLACE "0a " "0d 0a " entry "${entry}")
    string(FIND "${readme}" "${entry}" at)
    if(at LESS 0)
      fail("README.txt does not say what ${program}.exe does")
    endif()
  endforeach()
  set(wine ${CMAKE_COMMAND} -E env WINEPREFIX=${WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${WINE})
  reference_job()
  programs_in("${folder}" ".exe" ${wine})
  job("${WORK}/run")
  expect_same_job("${WORK}/run")
  expect_versions()
  # README.txt's paths in the zip, and its command prompt session under Wine.
  check_readme("${folder}/README.txt" "${folder}" "--elsewhere;romskin.html")
  script("the commands of README.txt" "${TESTS}/examples/run.sh" windows "${folder}/README.txt" "${INPUTS}"
         "${WORK}/readme" "${WINE}" "${WINE_PREFIX}" "${folder}")

elseif(PART STREQUAL "web")
  set(name "${NAME}-${VERSION}-web")
  expect_file("${PACKAGE_DIR}/${name}.zip")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${PACKAGE_DIR}/${name}.zip" WORKING_DIRECTORY "${WORK}"
                  COMMAND_ERROR_IS_FATAL ANY)
  set(folder "${WORK}/${name}")
  # Every file the page names, and the module and its WebAssembly beside it.
  set(expected index.html romskin.js romskin.wasm)
  file(READ "${folder}/index.html" page)
  string(REGEX MATCHALL "(src|href)=\"[^\":]+\"" named "${page}")
  foreach(reference IN LISTS named)
    string(REGEX REPLACE "^(src|href)=\"([^\"]+)\"$" "\\2" reference "${reference}")
    list(APPEND expected "${reference}")
  endforeach()
  file(GLOB scripts "${folder}/*.js")
  foreach(script IN LISTS scripts)
    file(READ "${script}" text)
    string(REGEX MATCHALL "(from '\\./[^']+'|new URL\\('[^':]+'|serviceWorker\\.register\\('[^':]+')" named "${text}")
    foreach(reference IN LISTS named)
      string(REGEX REPLACE "^.*'(\\./)?([^']+)'$" "\\2" reference "${reference}")
      list(APPEND expected "${reference}")
    endforeach()
  endforeach()
  # The icons the manifest names.
  file(GLOB manifests "${folder}/*.webmanifest")
  foreach(manifest IN LISTS manifests)
    file(READ "${manifest}" text)
    string(REGEX MATCHALL "\"src\": *\"[^\":]+\"" named "${text}")
    foreach(reference IN LISTS named)
      string(REGEX REPLACE "^\"src\": *\"([^\"]+)\"$" "\\1" reference "${reference}")
      list(APPEND expected "${reference}")
    endforeach()
  endforeach()
  # The share target's action is an address the service worker answers, not a file.
  foreach(manifest IN LISTS manifests)
    file(READ "${manifest}" text)
    string(REGEX MATCHALL "\"action\": *\"[^\":]+\"" actions "${text}")
    foreach(action IN LISTS actions)
      string(REGEX REPLACE "^\"action\": *\"(\\./)?([^\"]*)\"$" "\\2" action "${action}")
      list(REMOVE_ITEM expected "${action}")
    endforeach()
  endforeach()
  # The single-file page, when the web build writes it.
  if(EXISTS "${WEB_DIR}/romskin.html")
    list(APPEND expected romskin.html)
  endif()
  list(REMOVE_DUPLICATES expected)
  # The README for whoever opens or publishes the page; every file it names is there.
  check_readme("${folder}/README.txt" "${folder}" "")
  foreach(file IN LISTS expected)
    expect_file("${folder}/${file}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WEB_DIR}/${file}" "${folder}/${file}"
                    RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      fail("${file} in the web zip differs from the one in ${WEB_DIR}")
    endif()
  endforeach()
  files_below(have "${folder}")
  expect_list("the web zip" "${have}" "${expected};README.txt")

elseif(PART STREQUAL "checksums")
  set(expected "${NAME}-${VERSION}-linux-x86_64.tar.gz" "${NAME}_${VERSION}_amd64.deb"
               "${NAME}-${VERSION}-windows-x86_64.zip" "${NAME}-${VERSION}-web.zip")
  file(STRINGS "${PACKAGE_DIR}/SHA256SUMS" lines)
  set(have)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([0-9a-f]+)  ([^ /]+)$")
      fail("not a sha256sum line in SHA256SUMS: ${line}")
    endif()
    file(SHA256 "${PACKAGE_DIR}/${CMAKE_MATCH_2}" hash)
    if(NOT hash STREQUAL CMAKE_MATCH_1)
      fail("the SHA-256 sum of ${CMAKE_MATCH_2} is ${hash}, SHA256SUMS says ${CMAKE_MATCH_1}")
    endif()
    list(APPEND have "${CMAKE_MATCH_2}")
  endforeach()
  list(SORT have)
  expect_list("SHA256SUMS" "${have}" "${expected}")
  # As a user checks them.
  find_program(SHA256SUM sha256sum)
  if(SHA256SUM)
    execute_process(COMMAND "${SHA256SUM}" --check --strict SHA256SUMS WORKING_DIRECTORY "${PACKAGE_DIR}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
else()
  fail("unknown PART ${PART}")
endif()
file(REMOVE_RECURSE "${WORK}")
