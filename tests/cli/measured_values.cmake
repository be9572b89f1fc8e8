# SPDX-License-Identifier: MIT
# Heights and other measured values through veltrask-cli, read back with GDAL (gdal-bin, python3-gdal).
veltrask_cli_test(measured_values_test measured_values_test.cpp LIBRARIES veltrask_images TIFF::TIFF)
