# SPDX-License-Identifier: MIT
# veltrask-cli saving onto links, protected files, small file systems, with kills and races.
veltrask_cli_test(save_targets_test save_targets_test.cpp OWN_MAIN)
