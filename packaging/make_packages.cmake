# Makes the release packages into PACKAGE_DIR: the Linux tarball and the
# Debian package from the build BUILD_DIR, the Windows zip from the `windows`
# preset's build and the web page's zip from the `web` preset's, both built
# (or brought up to date) first, and SHA256SUMS for the four. Called by the
# `packages` target with the folders, names and the project's version set.
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status})")
  endif()
endfunction()

# The Debian changelog's newest entry is this version's: a new version needs
# its entry first.
file(STRINGS "${CHANGELOG}" top LIMIT_COUNT 1)
if(NOT top MATCHES "^${NAME} \\(([^)]+)\\) " OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "the newest entry of ${CHANGELOG} is not for version ${VERSION}: add one")
endif()

message(STATUS "Windows executables (preset windows, build/windows)")
run("the windows workflow" "${CMAKE_COMMAND}" --workflow --preset windows)
message(STATUS "Web page (preset web, build/web)")
run("the web workflow" "${CMAKE_COMMAND}" --workflow --preset web)

file(REMOVE_RECURSE "${STAGE_DIR}" "${PACKAGE_DIR}")
file(MAKE_DIRECTORY "${PACKAGE_DIR}")

# Installs components of a build, stripped, into a staging folder.
function(stage build folder)
  foreach(component IN LISTS ARGN)
    run("installing ${component} from ${build}"
        "${CMAKE_COMMAND}" --install "${build}" --prefix "${folder}" --component ${component} --strip)
  endforeach()
endfunction()

# Linux: the tarball and the Debian package, made by CPack from their folders.
stage("${BUILD_DIR}" "${STAGE_DIR}/tgz" programs manual archive)
stage("${BUILD_DIR}" "${STAGE_DIR}/deb/usr" programs deb)
# The compiler's name and version in every program's .comment section is of
# no use to a user: removed, as Debian's own packages do.
file(GLOB linux_programs "${STAGE_DIR}/tgz/bin/*" "${STAGE_DIR}/deb/usr/bin/*")
foreach(program IN LISTS linux_programs)
  run("removing the .comment section of ${program}" "${STRIP}" --remove-section=.comment "${program}")
endforeach()
run("cpack" "${CPACK}" --config "${CPACK_CONFIG}")
file(GLOB made "${STAGE_DIR}/cpack/*.tar.gz" "${STAGE_DIR}/cpack/*.deb")
foreach(file IN LISTS made)
  get_filename_component(name "${file}" NAME)
  file(RENAME "${file}" "${PACKAGE_DIR}/${name}")
  list(APPEND packages "${name}")
endforeach()

# A zip file of a folder: the folder is its one entry at the top.
function(zip folder)
  get_filename_component(parent "${folder}" DIRECTORY)
  get_filename_component(name "${folder}" NAME)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${PACKAGE_DIR}/${name}.zip" --format=zip "${name}"
                  WORKING_DIRECTORY "${parent}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zipping ${folder} failed (${status})")
  endif()
  set(packages ${packages} "${name}.zip" PARENT_SCOPE)
endfunction()

# Windows: the static executables, the README.txt the build wrote (Windows
# line ends), and the licence with Windows line ends too, for Notepad.
set(windows "${STAGE_DIR}/zip/${NAME}-${VERSION}-windows-x86_64")
stage("${WINDOWS_DIR}" "${STAGE_DIR}/windows" programs)
file(GLOB exes RELATIVE "${STAGE_DIR}/windows/bin" "${STAGE_DIR}/windows/bin/*.exe")
if(NOT exes)
  message(FATAL_ERROR "the windows build installed no programs")
endif()
foreach(exe IN LISTS exes)
  file(COPY "${STAGE_DIR}/windows/bin/${exe}" DESTINATION "${windows}")
endforeach()
file(COPY "${README_DIR}/README.txt" DESTINATION "${windows}")
file(READ "${SOURCE_DIR}/LICENSE" licence)
string(REPLACE "\r\n" "\n" licence "${licence}")
string(REPLACE "\n" "\r\n" licence "${licence}")
file(WRITE "${windows}/LICENSE" "${licence}")
zip("${windows}")

# The web page: the files the `web` preset built, as a static server serves them.
set(web "${STAGE_DIR}/zip/${NAME}-${VERSION}-web")
file(GLOB_RECURSE site RELATIVE "${WEB_DIR}" "${WEB_DIR}/*.html" "${WEB_DIR}/*.js" "${WEB_DIR}/*.wasm"
     "${WEB_DIR}/*.css" "${WEB_DIR}/*.svg" "${WEB_DIR}/*.png" "${WEB_DIR}/*.ico" "${WEB_DIR}/*.webmanifest")
if(NOT "index.html" IN_LIST site)
  message(FATAL_ERROR "${WEB_DIR} holds no index.html")
endif()
foreach(file IN LISTS site)
  get_filename_component(folder "${web}/${file}" DIRECTORY)
  file(COPY "${WEB_DIR}/${file}" DESTINATION "${folder}")
endforeach()
# With the README for whoever opens or publishes the page.
file(COPY_FILE "${README_DIR}/README-web.txt" "${web}/README.txt")
zip("${web}")

# The checksums, in the format `sha256sum --check` reads.
list(SORT packages)
set(sums "")
foreach(name IN LISTS packages)
  file(SHA256 "${PACKAGE_DIR}/${name}" hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${PACKAGE_DIR}/SHA256SUMS" "${sums}")
message(STATUS "Packages in ${PACKAGE_DIR}:")
foreach(name IN LISTS packages)
  file(SIZE "${PACKAGE_DIR}/${name}" size)
  message(STATUS "  ${name} (${size} bytes)")
endforeach()
