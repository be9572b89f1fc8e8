// SPDX-License-Identifier: MIT
// The machine's load, which every benchmark summary prints: figures taken under load run slow.
#pragma once

#include <cstdlib>

namespace veltrask::bench {

/// The load average of the last minute; 0 when the system does not say.
inline double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : 0;
}

} // namespace veltrask::bench
