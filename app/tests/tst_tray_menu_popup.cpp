// SPDX-License-Identifier: MIT
#include "shell/tray_menu_popup.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

using namespace corvelle;

// The keys of the tray's own menu, as a keyboard user meets them. The window
// itself is driven by a person in the X11 interface tests.
class TrayMenuPopupTest : public QObject {
    Q_OBJECT
private slots:
    void keysMoveOverTheLinesAndSkipSeparators_data();
    void keysMoveOverTheLinesAndSkipSeparators();
    void activateRunsOneLineOnce();
};

namespace {

const QStringList menuLines{"Show", "Check", "", "Settings", "About", "", "Quit"};

}  // namespace

void TrayMenuPopupTest::keysMoveOverTheLinesAndSkipSeparators_data()
{
    QTest::addColumn<QString>("keys");  // d = Down, u = Up
    QTest::addColumn<int>("current");

    QTest::newRow("nothing chosen at first") << "" << -1;
    QTest::newRow("down from nothing is the first") << "d" << 0;
    QTest::newRow("up from nothing is the last") << "u" << 6;
    QTest::newRow("down over a separator") << "ddd" << 3;
    QTest::newRow("up over a separator") << "uu" << 4;
    QTest::newRow("down stops at the last") << "dddddddddd" << 6;
    QTest::newRow("up stops at the first") << "duuuu" << 0;
}

void TrayMenuPopupTest::keysMoveOverTheLinesAndSkipSeparators()
{
    QFETCH(QString, keys);
    QFETCH(int, current);

    QQmlEngine engine;
    TrayMenuPopup popup(engine, menuLines);
    for (QChar key : keys)
        key == QLatin1Char('d') ? popup.moveDown() : popup.moveUp();
    QCOMPARE(popup.currentIndex(), current);
}

void TrayMenuPopupTest::activateRunsOneLineOnce()
{
    QQmlEngine engine;
    TrayMenuPopup popup(engine, menuLines);
    QSignalSpy activated(&popup, &TrayMenuPopup::activated);

    popup.activate();  // nothing chosen: Return does nothing
    popup.activate(2);  // a separator
    popup.activate(99);
    QCOMPARE(activated.count(), 0);

    popup.moveUp();
    popup.activate();
    popup.activate(1);  // a click on a line
    QCOMPARE(activated.count(), 2);
    QCOMPARE(activated.at(0).at(0).toInt(), 6);
    QCOMPARE(activated.at(1).at(0).toInt(), 1);

    popup.setCurrentIndex(5);  // the pointer over a separator chooses nothing
    QCOMPARE(popup.currentIndex(), -1);
}

QTEST_MAIN(TrayMenuPopupTest)
#include "tst_tray_menu_popup.moc"
