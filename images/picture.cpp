// SPDX-License-Identifier: MIT
// Placeholder.
#include "images/picture.h"
