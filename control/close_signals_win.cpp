#include "control/close_signals.h"

#include <QSocketNotifier>

namespace programmateur {

// Windows ends programs through their windows: there is nothing to catch.
void TCloseSignals::Block() {}

TCloseSignals::TCloseSignals(TSighup) {}

TCloseSignals::~TCloseSignals() = default;

} // namespace programmateur
