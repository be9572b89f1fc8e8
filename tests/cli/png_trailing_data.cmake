# SPDX-License-Identifier: MIT
# veltrask-cli on a PNG whose image data goes on long after its rows. Inflating that data would
# take minutes; the time limit, ample for reading a 96 MB file, ends a reader that inflates it.
veltrask_cli_test(png_trailing_data_test png_trailing_data_test.cpp LIBRARIES ZLIB::ZLIB TIMEOUT 60)
