# SPDX-License-Identifier: MIT
# veltrask-cli carrying colour profiles, EXIF, XMP and IPTC, the results read back with Pillow.
veltrask_cli_test(cli_metadata_test metadata_test.cpp LIBRARIES veltrask_images ZLIB::ZLIB)
