# SPDX-License-Identifier: MIT
# The JPEG fuzz target also replays the JPEG files of the larger corpus when given, valid and malformed.
file(GLOB jpeg_files
    "${CORPUS_DIR}/pillow/*.jpg" "${CORPUS_DIR}/malformed/pillow/*.jpg"
    "${CORPUS_DIR}/libjpeg-turbo-testimages/*.jpg")
veltrask_add_fuzzer(jpeg fuzz_jpeg.cpp CORPUS
    "${CORPUS_DIR}/jpeg-decoder-reftest"
    "${CORPUS_DIR}/zigimg-test-suite/jpeg"
    "${CORPUS_DIR}/image-rs/jpg"
    "${CORPUS_DIR}/malformed/jpeg-decoder-crashtest"
    "${CORPUS_DIR}/malformed/image-rs/regression/jpg"
    ${jpeg_files})
