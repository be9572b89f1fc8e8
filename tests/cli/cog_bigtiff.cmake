# SPDX-License-Identifier: MIT
# veltrask-cli convert --cog of a map past 4 GiB: minutes and about 15 GB of disk, so only with
# -DVELTRASK_LONG_TESTS=ON.
if(VELTRASK_LONG_TESTS)
    veltrask_cli_test(cog_bigtiff_test cog_bigtiff_test.cpp LIBRARIES veltrask_images TIFF::TIFF TIMEOUT 3600)
endif()
