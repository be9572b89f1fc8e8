# SPDX-License-Identifier: MIT
# Saving through veltrask-cli under strace, playing file systems without space reservation or unnamed files.
veltrask_cli_test(save_fallbacks_test save_fallbacks_test.cpp)
