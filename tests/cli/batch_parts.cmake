# SPDX-License-Identifier: MIT
# Batches split into parts for a cluster: the parts themselves, tasks side by side and killed, the
# Slurm script and GNU parallel, through the real veltrask-cli.
veltrask_cli_test(batch_parts_test batch_parts_test.cpp LIBRARIES veltrask_cli_commands)
