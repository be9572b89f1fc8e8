# SPDX-License-Identifier: MIT
# JPEG maps turned by quarter turns and copied on their compressed blocks, through veltrask-cli.
veltrask_cli_test(lossless_jpeg_test lossless_jpeg_test.cpp LIBRARIES veltrask_images JPEG::JPEG)
