# Runs both tools on the sample pictures against a fresh copy of the sample ROM
# image, then tileview on the result: it lists the two blocks just added and
# writes their pictures back out into a fresh folder next to the ROM image.
# Called by the demo target with DECKSKIN, FELTMAT, TILEVIEW, SAMPLES and OUT set.
get_filename_component(folder "${OUT}" DIRECTORY)
set(pictures "${folder}/pictures")
file(MAKE_DIRECTORY "${folder}")
file(REMOVE_RECURSE "${pictures}")
file(MAKE_DIRECTORY "${pictures}")
file(COPY_FILE "${SAMPLES}/sample-rom.gba" "${OUT}")
file(SIZE "${OUT}" before)
message("deckskin ${SAMPLES}/cardback.bmp ${OUT}")
execute_process(COMMAND "${DECKSKIN}" "${SAMPLES}/cardback.bmp" "${OUT}" COMMAND_ERROR_IS_FATAL ANY)
message("feltmat ${SAMPLES}/background.bmp ${OUT}")
execute_process(COMMAND "${FELTMAT}" "${SAMPLES}/background.bmp" "${OUT}" COMMAND_ERROR_IS_FATAL ANY)
file(SIZE "${OUT}" after)
message("tileview ${OUT} ${pictures}")
execute_process(COMMAND "${TILEVIEW}" "${OUT}" "${pictures}" COMMAND_ERROR_IS_FATAL ANY)
message("The customised ROM image is ${OUT} (${before} bytes before, ${after} after).")
message("tileview wrote its blocks back out as pictures in ${pictures}/: "
        "deckskin and feltmat on those files append the very same blocks again.")
