# SPDX-License-Identifier: MIT
# The BMP fuzz target also replays every BMP file of the larger corpus when given, valid and malformed.
file(GLOB pillow_bmp_files
    "${CORPUS_DIR}/pillow/*.bmp" "${CORPUS_DIR}/pillow/*.dib" "${CORPUS_DIR}/malformed/pillow/*.bmp")
veltrask_add_fuzzer(bmp fuzz_bmp.cpp CORPUS
    "${CORPUS_DIR}/bmpsuite"
    "${CORPUS_DIR}/image-rs/bmp"
    "${CORPUS_DIR}/malformed/image-rs/bad/bmp"
    "${CORPUS_DIR}/zigimg-test-suite/bmp"
    "${CORPUS_DIR}/libgdiplus-tests/test.bmp"
    ${pillow_bmp_files})
