# SPDX-License-Identifier: MIT
# Hostile and careless files beside a map through veltrask-cli under strace: warnings, never a crash, a wait or a file of theirs read.
veltrask_cli_test(side_files_test side_files_test.cpp)
