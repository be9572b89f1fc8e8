// SPDX-License-Identifier: MIT
// The program's own start-up steps.
#include "app/start_up.h"

#include "localisation/localise.h"

namespace veltrask::app {

void LocaliseAtStart()
{
    veltrask::localisation::LocaliseStockTexts();
}

} // namespace veltrask::app
