# SPDX-License-Identifier: MIT
# rotate --fill=transparent through the real program, its results read back with GDAL.
veltrask_cli_test(transparent_fill_cli_test transparent_fill_test.cpp)
