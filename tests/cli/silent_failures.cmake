# SPDX-License-Identifier: MIT
# Output that cannot be written and lists with nothing to do, through the real veltrask-cli.
veltrask_cli_test(silent_failures_test silent_failures_test.cpp LIBRARIES veltrask_cli_commands)
