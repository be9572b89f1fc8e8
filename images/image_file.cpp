// SPDX-License-Identifier: MIT
// Placeholder.
#include "images/image_file.h"
