# SPDX-License-Identifier: MIT
# Heights saved as TIFF through veltrask-cli, read back with GDAL (gdal-bin, python3-gdal).
veltrask_cli_test(measured_tiff_output_test measured_tiff_output_test.cpp LIBRARIES veltrask_images TIFF::TIFF)
