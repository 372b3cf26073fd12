// line_edit_clock: the idle yardstick of bench/idle_cost, a minimal Qt Widgets program that shows the
// time in one line edit, refreshed once a second by a plain QTimer. Runs until its window is closed.
#include <QApplication>
#include <QLineEdit>
#include <QTime>
#include <QTimer>

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    QLineEdit edit;
    edit.setReadOnly(true);
    edit.setWindowTitle(QStringLiteral("line_edit_clock"));
    edit.show();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &edit,
                     [&edit] { edit.setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))); });
    timer.start(1000);
    return application.exec();
}
