#include "tests/support/failure_of.h"

#include <exception>

namespace programmateur {

QString FailureOf(const std::function<void()> &operation) {
    try {
        operation();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return NoFailure;
}

} // namespace programmateur
