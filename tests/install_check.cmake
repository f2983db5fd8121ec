# Installs a build into a scratch prefix and checks that the programs and their
# manual pages land where users look for them, and that the installed tileview
# runs and tells the project's version.
#
# BUILD_DIR is the build to install. With SOURCE_DIR set, that build is made
# first, from the `install` preset, with GoogleTest and Google Benchmark hidden
# from CMake: installing must not need either (GENERATOR and CXX_COMPILER are
# the enclosing build's, so that the check uses the same tools). That build is
# kept, configured once, and brought up to date on each run, like any other.
if(DEFINED SOURCE_DIR)
  if(NOT EXISTS "${BUILD_DIR}/CMakeCache.txt")  # later builds re-run CMake themselves when needed
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" --preset install -B "${BUILD_DIR}"
                            -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
                            -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
                    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      file(REMOVE_RECURSE "${BUILD_DIR}")
      message(FATAL_ERROR "configuring the install preset failed:\n${log}")
    endif()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --parallel 4
                  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "building the install preset failed:\n${log}")
  endif()
endif()

set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${log}")
endif()
foreach(file IN LISTS EXPECTED)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND "${prefix}/${TILEVIEW}" --version OUTPUT_VARIABLE shown RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT shown STREQUAL "tileview ${VERSION}\n")
  message(FATAL_ERROR "the installed tileview --version exited with ${status} and printed: ${shown}")
endif()
file(REMOVE_RECURSE "${prefix}")
