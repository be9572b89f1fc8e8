# SPDX-License-Identifier: MIT
# Pictures of 16 bits a channel through veltrask-cli, read back with GDAL (gdal-bin, python3-gdal).
veltrask_cli_test(wide_channels_test wide_channels_test.cpp)
