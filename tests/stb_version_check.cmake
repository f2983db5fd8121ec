# Configuring with stb headers older than pixfit needs stops with a message
# that names the version found and the one required.
#   cmake -DSOURCE_DIR=... -DWORK=... -P stb_version_check.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/stb")
file(WRITE "${WORK}/stb/stb_image.h" "/* stb_image - v2.19 - public domain image loader - http://nothings.org/stb\n*/\n")
file(WRITE "${WORK}/stb/stb_image_resize.h" "/* stb_image_resize - v0.96 */\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/build" -DROMSKIN_TESTS=OFF -DROMSKIN_BENCH=OFF
          "-DROMSKIN_STB_INCLUDE_DIR=${WORK}/stb"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected "${WORK}/stb/stb_image.h is stb_image 2.19; pixfit needs stb_image 2.26 or later")
string(REGEX REPLACE "[ \n]+" " " err_flat "${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "configuring with stb_image 2.19 succeeded")
endif()
string(FIND "${err_flat}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "configuring with stb_image 2.19 did not say \"${expected}\":\n${err}")
endif()
message(STATUS "refused: ${expected}")
