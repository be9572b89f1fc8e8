# SPDX-License-Identifier: MIT
# TIFF files of several pages through the real veltrask-cli, read back page by page with our reader and GDAL.
veltrask_cli_test(pages_test pages_test.cpp LIBRARIES veltrask_cli_commands)
