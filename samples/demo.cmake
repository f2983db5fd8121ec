# Runs both tools on the sample pictures against a fresh copy of the sample ROM
# image. Called by the demo target with DECKSKIN, FELTMAT, SAMPLES and OUT set.
get_filename_component(folder "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${SAMPLES}/sample-rom.gba" "${OUT}")
file(SIZE "${OUT}" before)
message("deckskin ${SAMPLES}/cardback.bmp ${OUT}")
execute_process(COMMAND "${DECKSKIN}" "${SAMPLES}/cardback.bmp" "${OUT}" COMMAND_ERROR_IS_FATAL ANY)
message("feltmat ${SAMPLES}/background.bmp ${OUT}")
execute_process(COMMAND "${FELTMAT}" "${SAMPLES}/background.bmp" "${OUT}" COMMAND_ERROR_IS_FATAL ANY)
file(SIZE "${OUT}" after)
message("The customised ROM image is ${OUT} (${before} bytes before, ${after} after).")
