#include "ui/unit1.h"

#include <QApplication>

using namespace programmateur;

int main(int argc, char *argv[]) {
    // Qt scales every window by the screen's pixel density by itself.
    QApplication application(argc, argv);
    TForm1 form;
    form.show();
    application.exec();
    return 0;
}
