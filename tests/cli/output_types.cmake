# SPDX-License-Identifier: MIT
# The output-type table held to what veltrask-cli writes and refuses, to the README's format table and the manual page.
veltrask_cli_test(output_types_test output_types_test.cpp LIBRARIES veltrask_images TIFF::TIFF)
