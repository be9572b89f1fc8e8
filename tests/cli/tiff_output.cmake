# SPDX-License-Identifier: MIT
# veltrask-cli writing TIFF and GeoTIFF, the results read back with GDAL.
veltrask_cli_test(tiff_output_test tiff_output_test.cpp)
