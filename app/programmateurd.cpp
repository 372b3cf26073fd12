#include "app/service_program.h"

// The time switch as a systemd service: the model alone, with no window system at all.
int main(int argc, char *argv[]) {
    return programmateur::runServiceProgram(argc, argv);
}
