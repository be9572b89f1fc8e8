# SPDX-License-Identifier: MIT
# veltrask-cli on PNG files shaped to take memory outside the picture.
veltrask_cli_test(png_memory_test png_memory_test.cpp LIBRARIES ZLIB::ZLIB)
