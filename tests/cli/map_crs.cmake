# SPDX-License-Identifier: MIT
# veltrask-cli results read back with GDAL: the source's coordinate reference system beside PNG, JPEG and BMP.
veltrask_cli_test(map_crs_test map_crs_test.cpp)
