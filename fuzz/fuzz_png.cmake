# SPDX-License-Identifier: MIT
# The PNG fuzz target also replays the PNG files of the larger corpus when given, valid and malformed.
file(GLOB png_files
    "${CORPUS_DIR}/pillow/*.png" "${CORPUS_DIR}/malformed/pillow/*.png" "${CORPUS_DIR}/malformed/pillow/*.bin"
    "${CORPUS_DIR}/libgdiplus-tests/*.png" "${CORPUS_DIR}/libjpeg-turbo-testimages/*.png")
veltrask_add_fuzzer(png fuzz_png.cpp CORPUS
    "${CORPUS_DIR}/pngsuite"
    "${CORPUS_DIR}/malformed/libpng-crashers"
    "${CORPUS_DIR}/malformed/libpng-badpal"
    ${png_files})
