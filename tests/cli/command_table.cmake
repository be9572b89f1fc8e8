# SPDX-License-Identifier: MIT
# The command table of veltrask-cli held to its forms, --help and the manual page.
veltrask_cli_test(command_table_test command_table_test.cpp LIBRARIES veltrask_cli_commands)
