# SPDX-License-Identifier: MIT
# Batches through the real veltrask-cli: what a batch never overwrites, and how it reads its list.
veltrask_cli_test(batch_test batch_test.cpp)
