// SPDX-License-Identifier: MIT
// What a key or a click in the slot chooser means. No daemon: the answers
// do not depend on the slots.

#include "services/daemon_link/daemon_connector.h"
#include "viewmodels/slot_chooser_view_model.h"

#include <QSignalSpy>
#include <QTest>

using namespace corvelle;

class TestSlotChooserViewModel : public QObject {
    Q_OBJECT

private slots:
    // Keys pressed in turn after the chooser opens: the answer they give,
    // a slot, 0 for a cancel, -1 for none yet.
    void keysGiveOneAnswer_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("answer");
        QTest::newRow("1") << QList<int>{Qt::Key_1} << 1;
        QTest::newRow("9") << QList<int>{Qt::Key_9} << 9;
        QTest::newRow("0 cancels") << QList<int>{Qt::Key_0} << 0;
        QTest::newRow("Escape") << QList<int>{Qt::Key_Escape} << 0;
        QTest::newRow("letter") << QList<int>{Qt::Key_X} << 0;
        QTest::newRow("Shift, then 4") << QList<int>{Qt::Key_Shift, Qt::Key_4} << 4;
        QTest::newRow("Super still held") << QList<int>{Qt::Key_Meta, Qt::Key_Super_L} << -1;
        QTest::newRow("a second key is not a second answer") << QList<int>{Qt::Key_2, Qt::Key_3} << 2;
        QTest::newRow("nor after a cancel") << QList<int>{Qt::Key_Escape, Qt::Key_3} << 0;
    }

    void keysGiveOneAnswer()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, answer);
        DaemonConnector connector;
        SlotChooserViewModel chooser(connector);
        QSignalSpy chosen(&chooser, &SlotChooserViewModel::slotChosen);
        QSignalSpy cancelled(&chooser, &SlotChooserViewModel::cancelled);
        chooser.open();
        for (int key : keys)
            chooser.pressKey(key);
        QCOMPARE(chosen.count() + cancelled.count(), answer < 0 ? 0 : 1);
        if (answer > 0)
            QCOMPARE(chosen.at(0).at(0).toInt(), answer);
        QCOMPARE(cancelled.count(), answer == 0 ? 1 : 0);
    }

    // A click is an answer like a key; out of range, or with the chooser
    // closed, nothing happens.
    void clicksAnswerOnlyWhileOpen()
    {
        DaemonConnector connector;
        SlotChooserViewModel chooser(connector);
        QSignalSpy chosen(&chooser, &SlotChooserViewModel::slotChosen);
        chooser.choose(5);
        chooser.open();
        chooser.choose(10);
        chooser.choose(0);
        QCOMPARE(chosen.count(), 0);
        chooser.choose(7);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0).at(0).toInt(), 7);
    }
};

QTEST_MAIN(TestSlotChooserViewModel)

#include "tst_slot_chooser_view_model.moc"
