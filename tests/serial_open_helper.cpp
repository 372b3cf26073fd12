// Opens a serial device in a process of its own, for tests of exclusive access. Prints "opened" and
// holds the device until its standard input ends, or prints the failure and exits with 1.

#include "relay/serial_port.h"

#include <QCoreApplication>

#include <cstdio>
#include <stdexcept>

#include <unistd.h>

using namespace programmateur;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    SerialPort port;
    port.device = QString::fromLocal8Bit(argv[1]);
    try {
        port.open();
    } catch (const std::runtime_error &error) {
        std::printf("%s\n", error.what());
        return 1;
    }
    std::printf("opened\n");
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
