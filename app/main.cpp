#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    application.exec();
    return 0;
}
