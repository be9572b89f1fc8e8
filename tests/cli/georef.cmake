# SPDX-License-Identifier: MIT
# veltrask-cli georef: a turned map stripped of its position placed again by control points, read back with GDAL.
veltrask_cli_test(georef_test georef_test.cpp)
