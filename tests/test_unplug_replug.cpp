#include "control/time_text.h"
#include "schedule/schedule_file.h"
#include "tests/program_session.h"

#include <QTest>

#include <vector>

using namespace programmateur;

namespace {

// Ten periods back to back, one switching a second from `first` on; times gets the twenty time texts.
QByteArray BackToBackPeriods(std::int64_t first, QStringList &times) {
    const TLocaleItems locale = ReadSystemLocaleItems();
    QByteArray file = "D\xC3\xA9"
                      "but,Fin\r\n";
    for (int row = 0; row < 10; ++row) {
        const QString start = QString::fromStdString(TimeToStr(LocalTimeOfDay(first + 2 * row), locale));
        const QString end = QString::fromStdString(TimeToStr(LocalTimeOfDay(first + 2 * row + 1), locale));
        times << start << end;
        file += (start + "," + end + "\r\n").toUtf8();
    }
    return file;
}

std::int64_t NowSecond() {
    return FloorDiv(TForm1::SystemClock().WallMs(), 1000);
}

// Whether bytes are relay 1's ON and OFF frames and nothing else.
bool WholeFrames(const QByteArray &bytes) {
    if (bytes.size() % 4 != 0)
        return false;
    for (qsizetype at = 0; at < bytes.size(); at += 4)
        if (bytes.mid(at, 4) != On && bytes.mid(at, 4) != Off)
            return false;
    return true;
}

} // namespace

class TestUnplugReplug : public QObject {
    Q_OBJECT

private slots:
    // The board is unplugged and replugged again and again while the program runs and switches every
    // second: each unplug is reported once, the switchings go on and none is missed or repeated, and the
    // table stays as it was loaded.
    void unplugAndReplugWhileSwitching() {
        QStringList times;
        const std::int64_t first = NowSecond() + 4;
        const QByteArray file = BackToBackPeriods(first, times);
        Session s(&file);
        QVERIFY(s.Start(s.board.Path()));
        QTest::mouseClick(s.form->BtStart, Qt::LeftButton);
        QVERIFY2(NowSecond() < first, "the start-up took longer than the margin before the first period");

        auto tableUnchanged = [&] { return QByteArray::fromStdString(ScheduleText(s.form->Table)) == file; };
        std::vector<std::unique_ptr<TPtyLine>> replugged;
        TPtyLine *line = &s.board;
        QStringList reported;
        for (int cycle = 0; cycle < 4; ++cycle) {
            // The board on line switches: a frame arrives after those it already had.
            const qsizetype had = line->Received().size();
            QVERIFY(QTest::qWaitFor([&] { return line->Received().size() > had; }, 6000));

            line->CloseMaster();
            reported << "Could not write to device " + line->Path() + "." + BoxTail;
            QTRY_COMPARE_WITH_TIMEOUT(s.answerer.ErrorTexts, reported, 4000);
            QVERIFY(!s.form->SerialPort1.Active());
            QVERIFY2(WholeFrames(line->Received()), line->Received().toHex().constData());

            // Unplugged, the program goes on: the next switching shows in the history, and no second box.
            replugged.push_back(std::make_unique<TPtyLine>());
            line = replugged.back().get();
            const qsizetype shown = s.History().size();
            QTRY_VERIFY_WITH_TIMEOUT(s.History().size() > shown, 3000);
            QCOMPARE(s.answerer.ErrorTexts, reported);
            QCOMPARE(s.form->RunState(), TRunState::Running);
            QVERIFY(tableUnchanged());
            // The program does not open the new board by itself; the port is opened again as at start-up.
            QVERIFY(line->Received().isEmpty());
            s.form->SerialPort1.Device = line->Path();
            s.form->SerialPort1.Open();
        }

        // Every switching time acted once, in order, through all the unplugs.
        QTRY_COMPARE_WITH_TIMEOUT(s.History(), times, 30000);
        QCOMPARE(s.answerer.ErrorTexts, reported);
        QVERIFY(s.form->SerialPort1.Active());
        QVERIFY(!line->Received().isEmpty());

        const qsizetype beforeSave = line->Received().size();
        QFile::remove(ScheduleFileName);
        QTest::mouseClick(s.form->BtSave, Qt::LeftButton);
        QFile saved(ScheduleFileName);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), file);

        // The last board hears the Stop of the Save and the OFF of the close.
        s.form->close();
        QVERIFY(s.terminated);
        QCOMPARE(line->WaitForBytes(beforeSave + 8).mid(beforeSave), Off + Off);
        QVERIFY2(WholeFrames(line->Received()), line->Received().toHex().constData());
        QCOMPARE(s.answerer.ErrorTexts, reported);
    }
};

QTEST_MAIN(TestUnplugReplug)

#include "test_unplug_replug.moc"
