// SPDX-License-Identifier: MIT
// Placeholder until the codec lands.
#include "images/codecs/ico.h"
