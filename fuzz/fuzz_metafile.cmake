# SPDX-License-Identifier: MIT
# The metafile fuzz target also replays the WMF and EMF files of the larger corpus, when given.
file(GLOB metafile_files
    "${CORPUS_DIR}/pillow/*.wmf" "${CORPUS_DIR}/pillow/*.emf"
    "${CORPUS_DIR}/libgdiplus-tests/*.wmf" "${CORPUS_DIR}/libgdiplus-tests/*.emf")
veltrask_add_fuzzer(metafile fuzz_metafile.cpp CORPUS
    "${CORPUS_DIR}/libwmf-examples"
    "${CORPUS_DIR}/libemf2svg-emf"
    "${CORPUS_DIR}/malformed/libemf2svg-corrupted"
    ${metafile_files})
