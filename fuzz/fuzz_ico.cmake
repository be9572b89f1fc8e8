# SPDX-License-Identifier: MIT
# The icon fuzz target also replays the icon and cursor files of the larger corpus, when given.
file(GLOB icon_files
    "${CORPUS_DIR}/pillow/*.ico" "${CORPUS_DIR}/pillow/*.cur"
    "${CORPUS_DIR}/libgdiplus-tests/*.ico"
    "${CORPUS_DIR}/malformed/pillow/*.ico" "${CORPUS_DIR}/malformed/pillow/*.cur")
veltrask_add_fuzzer(ico fuzz_ico.cpp CORPUS
    "${CORPUS_DIR}/image-rs/ico"
    "${CORPUS_DIR}/malformed/image-rs/bad/ico"
    "${CORPUS_DIR}/malformed/image-rs/regression/ico"
    ${icon_files})
