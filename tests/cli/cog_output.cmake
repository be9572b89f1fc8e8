# SPDX-License-Identifier: MIT
# veltrask-cli --cog: Cloud Optimized GeoTIFF results checked by GDAL's validator, read back by GDAL and over HTTP.
veltrask_cli_test(cog_output_test cog_output_test.cpp TIMEOUT 600)
