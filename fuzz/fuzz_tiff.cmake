# SPDX-License-Identifier: MIT
# The TIFF fuzz target also replays the TIFF files of the larger corpus when given, valid and malformed.
file(GLOB tiff_files
    "${CORPUS_DIR}/pillow/*.tif" "${CORPUS_DIR}/pillow/*.tiff" "${CORPUS_DIR}/malformed/pillow/*.tif")
veltrask_add_fuzzer(tiff fuzz_tiff.cpp CORPUS
    "${CORPUS_DIR}/libtiff-pics"
    "${CORPUS_DIR}/libtiff-test-images"
    "${CORPUS_DIR}/image-tiff"
    "${CORPUS_DIR}/image-rs/tiff"
    "${CORPUS_DIR}/zigimg-test-suite/tiff"
    "${CORPUS_DIR}/malformed/image-tiff-fuzz"
    "${CORPUS_DIR}/malformed/image-rs/regression/tiff"
    ${tiff_files})
