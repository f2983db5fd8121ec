# Runs the core check program of a Linux build on the sample pictures, and
# compares what it wrote either with what the same program built with emscripten
# writes in Node (WASM_CHECK and NODE set), or with what the tools themselves
# append and write (DECKSKIN, FELTMAT and TILEVIEW set).
set(outputs cardback.block background.block cardback.bmp background.bmp cardback.png background-3x.png crc.bin
            codec.bin scan.txt messages.txt)

function(run_check name)
  file(REMOVE_RECURSE "${OUT}/${name}")
  file(MAKE_DIRECTORY "${OUT}/${name}")
  execute_process(COMMAND ${ARGN} "${SAMPLES}" "${OUT}/${name}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit status ${status}")
  endif()
endfunction()

function(expect_same_file expected actual)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${expected}" "${actual}" RESULT_VARIABLE differ)
  if(differ)
    message(SEND_ERROR "${actual} differs from ${expected}")
  endif()
endfunction()

if(NOT EXISTS "${NATIVE_CHECK}")
  message(FATAL_ERROR "${NATIVE_CHECK} is missing: build the release preset first (cmake --workflow --preset test)")
endif()
run_check(linux "${NATIVE_CHECK}")

if(WASM_CHECK)
  run_check(wasm "${NODE}" "${WASM_CHECK}")
  foreach(output IN LISTS outputs)
    expect_same_file("${OUT}/linux/${output}" "${OUT}/wasm/${output}")
  endforeach()
  message(STATUS "The WebAssembly build gives the Linux build's bytes: ${outputs}")
  return()
endif()

# Each tool on an empty ROM image appends exactly the block the check made;
# tileview writes exactly its pictures for them.
set(tools "${OUT}/tools")
file(REMOVE_RECURSE "${tools}")
file(MAKE_DIRECTORY "${tools}/pictures")
foreach(kind IN ITEMS cardback background)
  set(tool "${DECKSKIN}")
  if(kind STREQUAL "background")
    set(tool "${FELTMAT}")
  endif()
  file(WRITE "${tools}/${kind}.gba" "")
  execute_process(COMMAND "${tool}" "${SAMPLES}/${kind}.bmp" "${tools}/${kind}.gba" OUTPUT_QUIET)
  expect_same_file("${OUT}/linux/${kind}.block" "${tools}/${kind}.gba")
  execute_process(COMMAND "${TILEVIEW}" "${tools}/${kind}.gba" "${tools}/pictures" OUTPUT_QUIET)
  expect_same_file("${OUT}/linux/${kind}.bmp" "${tools}/pictures/${kind}-00000000.bmp")
endforeach()
execute_process(COMMAND "${TILEVIEW}" --png "${tools}/cardback.gba" "${tools}/pictures" OUTPUT_QUIET)
expect_same_file("${OUT}/linux/cardback.png" "${tools}/pictures/cardback-00000000.png")
execute_process(COMMAND "${TILEVIEW}" --png --zoom 3 "${tools}/background.gba" "${tools}/pictures" OUTPUT_QUIET)
expect_same_file("${OUT}/linux/background-3x.png" "${tools}/pictures/background-00000000-3x.png")
