# SPDX-License-Identifier: MIT
# End-to-end tests of veltrask-cli: the real program on real files, decoded back.
veltrask_cli_test(cli_test cli_test.cpp LIBRARIES veltrask_images TIFF::TIFF
                  DEFINITIONS VELTRASK_SAMPLE="${PROJECT_SOURCE_DIR}/samples/sample-map.png"
                              VELTRASK_VERSION="${PROJECT_VERSION}")
