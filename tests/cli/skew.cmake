# SPDX-License-Identifier: MIT
# veltrask-cli skew through the real program, its list fed back to rotate --angles.
veltrask_cli_test(skew_cli_test skew_test.cpp)
