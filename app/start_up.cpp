// SPDX-License-Identifier: MIT
// The program's own start-up steps.
#include "app/start_up.h"

namespace veltrask::app {

void LocaliseAtStart()
{
    // FIXME: call veltrask::localisation::LocaliseStockTexts() here once the localisation
    // module is built; until then the stock texts keep their English defaults.
}

} // namespace veltrask::app
