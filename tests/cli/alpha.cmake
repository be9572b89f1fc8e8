# SPDX-License-Identifier: MIT
# veltrask-cli on pictures with translucent pixels: alpha kept straight in PNG, colours divided back in JPEG and BMP.
veltrask_cli_test(alpha_test alpha_test.cpp)
