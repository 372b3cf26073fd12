#include "app/window_program.h"

int main(int argc, char *argv[]) {
    return programmateur::runWindowProgram(argc, argv);
}
