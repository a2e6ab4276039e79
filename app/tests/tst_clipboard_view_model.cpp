// SPDX-License-Identifier: MIT
// The clipboard tab's view model against the real daemon, with the real
// clipboard of a private X server read back by xclip.

#include "test_support.h"
#include "viewmodels/clipboard_view_model.h"
#include "viewmodels/slot_list_model.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QSignalSpy>

using namespace corvelle;
using namespace corvelle::testing;

namespace {

// Read by another program, as a paste elsewhere would; this process owns
// the clipboard and answers it from its event loop, so wait with that running.
QByteArray clipboardBytes(const QString& target = "UTF8_STRING")
{
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-o", "-t", target});
    if (!waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 5000))
        return "(xclip did not finish)";
    return xclip.readAllStandardOutput();
}

// Waits for the view model's request to be answered, then for the daemon's
// state to have reached the connector (a ping is answered after it).
void settle(DaemonConnector& connector, QSignalSpy& finished, int count)
{
    QVERIFY(waitFor([&] { return finished.count() == count; }));
    await(connector.sendRequest("ping"));
}

}  // namespace

class TestClipboardViewModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void expandEditAndCancel();
    void saveSendsTheEditedText_data();
    void saveSendsTheEditedText();
    void saveWithoutEditingSendsNothing();
    void failedSaveClosesTheEditorAndKeepsTheText();
    void clearEmptiesTheSlot();
    void aLateSaveLeavesAnotherEditorOpen();
    void aRefusedSaveIsAFailure();
    void theAnswerMayOutliveThePage();
    void copyWritesTheExactText_data();
    void copyWritesTheExactText();
    void copiedKeysAreMarkedSecret_data();
    void copiedKeysAreMarkedSecret();
    void aLaterCopyKeepsItsFlash();
    void rowsCarryTypeAndMask_data();
    void rowsCarryTypeAndMask();
    void onlyTheChangedRowChanges();
    void classifyingALongSlotIsTimed();

private:
    std::unique_ptr<Daemon> daemon_;
    std::unique_ptr<DaemonConnector> connector_;
};

void TestClipboardViewModel::initTestCase()
{
    daemon_ = std::make_unique<Daemon>();
    daemon_->start();
    connector_ = std::make_unique<DaemonConnector>(daemon_->url());
    connectAndWait(*connector_);
}

void TestClipboardViewModel::init()
{
    for (int i = 1; i <= 9; ++i)
        await(connector_->clearSlot(i));
    await(connector_->sendRequest("ping"));
}

void TestClipboardViewModel::expandEditAndCancel()
{
    await(connector_->setSlot(2, "two"));
    await(connector_->sendRequest("ping"));
    ClipboardViewModel model(*connector_);

    model.toggleExpand(3);
    QCOMPARE(model.expandedSlotIndex(), 3);
    model.toggleExpand(4);  // moves
    QCOMPARE(model.expandedSlotIndex(), 4);
    model.toggleExpand(4);  // collapses
    QCOMPARE(model.expandedSlotIndex(), 0);

    model.startEdit(2);  // editing expands
    QCOMPARE(model.editingSlotIndex(), 2);
    QCOMPARE(model.editingContent(), QString("two"));
    QCOMPARE(model.expandedSlotIndex(), 2);
    model.setEditingContent("changed, not saved");
    model.startEdit(5);  // switches, dropping the unsaved text
    QCOMPARE(model.editingSlotIndex(), 5);
    QCOMPARE(model.editingContent(), QString());
    model.cancelEdit();
    QCOMPARE(model.editingSlotIndex(), 0);
    QCOMPARE(model.editingContent(), QString());
    QCOMPARE(model.expandedSlotIndex(), 5);  // cancelling keeps it expanded
}

void TestClipboardViewModel::saveSendsTheEditedText_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("edited");
    QTest::newRow("new text") << "old" << "new text";
    QTest::newRow("blanks and line breaks kept") << "" << "  indented\r\nline two \n";
    QTest::newRow("empty text empties the slot") << "something" << "";
}

void TestClipboardViewModel::saveSendsTheEditedText()
{
    QFETCH(QString, before);
    QFETCH(QString, edited);
    await(connector_->setSlot(4, before));
    await(connector_->sendRequest("ping"));
    ClipboardViewModel model(*connector_);
    QSignalSpy finished(&model, &ClipboardViewModel::requestFinished);

    model.startEdit(4);
    model.setEditingContent(edited);
    model.saveEdit();
    settle(*connector_, finished, 1);
    QCOMPARE(connector_->clipboardSlots()[3].content, edited);
    QCOMPARE(model.editingSlotIndex(), 0);
    QCOMPARE(model.editingContent(), QString());
    const QModelIndex row = model.slotModel()->index(3);
    QCOMPARE(row.data(SlotListModel::ContentRole).toString(), edited);
    QCOMPARE(row.data(SlotListModel::HasTextRole).toBool(), !edited.isEmpty());
}

void TestClipboardViewModel::saveWithoutEditingSendsNothing()
{
    ClipboardViewModel model(*connector_);
    QSignalSpy states(connector_.get(), &DaemonConnector::stateApplied);
    QSignalSpy finished(&model, &ClipboardViewModel::requestFinished);
    model.saveEdit();
    await(connector_->sendRequest("ping"));
    QCOMPARE(states.count(), 0);  // any set_slot would have brought a state
    QCOMPARE(finished.count(), 0);
}

void TestClipboardViewModel::failedSaveClosesTheEditorAndKeepsTheText()
{
    Daemon daemon;
    daemon.start();
    DaemonConnector connector(daemon.url());
    connector.setDelaySource([](std::chrono::milliseconds, std::function<void()>) {});  // stay down
    connectAndWait(connector);
    await(connector.setSlot(1, "kept"));
    await(connector.sendRequest("ping"));
    ClipboardViewModel model(connector);
    QSignalSpy finished(&model, &ClipboardViewModel::requestFinished);

    model.startEdit(1);
    model.setEditingContent("lost");
    daemon.kill();
    QVERIFY(waitFor([&] { return connector.connectionState() == DaemonConnector::ConnectionState::disconnected; }));
    CapturedStdout out;
    model.saveEdit();
    QVERIFY(waitFor([&] { return finished.count() == 1; }));
    QCOMPARE(out.text(), QString("Failed to save slot: Not connected to daemon\n"));
    QCOMPARE(model.editingSlotIndex(), 0);
    QCOMPARE(model.editingContent(), QString());
    QCOMPARE(model.slotModel()->index(0).data(SlotListModel::ContentRole).toString(), QString("kept"));

    CapturedStdout clearOut;
    model.clearContent(1);
    QVERIFY(waitFor([&] { return finished.count() == 2; }));
    QCOMPARE(clearOut.text(), QString("Failed to clear slot: Not connected to daemon\n"));
}

void TestClipboardViewModel::clearEmptiesTheSlot()
{
    await(connector_->setSlot(6, "to be cleared"));
    await(connector_->sendRequest("ping"));
    ClipboardViewModel model(*connector_);
    QSignalSpy finished(&model, &ClipboardViewModel::requestFinished);
    model.toggleExpand(6);
    model.clearContent(6);
    settle(*connector_, finished, 1);
    QCOMPARE(connector_->clipboardSlots()[5].content, QString());
    QCOMPARE(model.slotModel()->index(5).data(SlotListModel::HasTextRole).toBool(), false);
    QCOMPARE(model.expandedSlotIndex(), 6);  // clearing leaves the expansion alone
}

void TestClipboardViewModel::aLateSaveLeavesAnotherEditorOpen()
{
    Daemon daemon;
    daemon.start();
    DaemonConnector connector(daemon.url());
    connectAndWait(connector);
    ClipboardViewModel model(connector);
    QSignalSpy finished(&model, &ClipboardViewModel::requestFinished);

    daemon.pause();  // the save's answer comes late
    model.startEdit(2);
    model.setEditingContent("saved late");
    model.saveEdit();
    model.startEdit(3);
    model.setEditingContent("still typing");
    daemon.resume();
    QVERIFY(waitFor([&] { return finished.count() == 1; }));
    QCOMPARE(model.editingSlotIndex(), 3);
    QCOMPARE(model.editingContent(), QString("still typing"));
    // The state the save brought may be applied just after its answer.
    QVERIFY(waitFor([&] { return connector.clipboardSlots()[1].content == QString("saved late"); }));
    QCOMPARE(model.editingSlotIndex(), 3);
}

// A daemon that holds nine slots and refuses every request, as a real one
// does when its disk is full.
class RefusingDaemon : public QObject {
public:
    RefusingDaemon()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket* peer = server_.nextPendingConnection();
            peer->setParent(this);  // gone with the server
            QString slotJson;
            for (int i = 1; i <= 9; ++i)
                slotJson += QStringLiteral(R"(%1{"slot_index":%2,"content":"old %2","updated_at":"2024-05-01T10:20:30.123Z"})")
                             .arg(i == 1 ? "" : ",").arg(i);
            peer->sendTextMessage(QStringLiteral(R"({"id":"e","type":"event","method":"state.updated","payload":)"
                                                 R"({"clipboard_slots":[%1],"file_references":[]}})").arg(slotJson));
            connect(peer, &QWebSocket::textMessageReceived, peer, [peer](const QString& text) {
                const QString id = QJsonDocument::fromJson(text.toUtf8()).object().value("id").toString();
                peer->sendTextMessage(QStringLiteral(R"({"id":"%1","type":"response","error":)"
                                                     R"({"code":"SET_ERROR","message":"database or disk is full"}})").arg(id));
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort())); }

private:
    QWebSocketServer server_{"refusing", QWebSocketServer::NonSecureMode};
};

void TestClipboardViewModel::aRefusedSaveIsAFailure()
{
    RefusingDaemon refusing;
    DaemonConnector connector(refusing.url());
    connectAndWait(connector);
    QVERIFY(waitFor([&] { return connector.clipboardSlots()[0].content == "old 1"; }));
    ClipboardViewModel model(connector);
    QSignalSpy finished(&model, &ClipboardViewModel::requestFinished);

    CapturedStdout out;
    model.startEdit(1);
    model.setEditingContent("new");
    model.saveEdit();
    QVERIFY(waitFor([&] { return finished.count() == 1; }));
    model.clearContent(2);
    QVERIFY(waitFor([&] { return finished.count() == 2; }));
    QCOMPARE(out.text(), QString("Failed to save slot: database or disk is full\n"
                                 "Failed to clear slot: database or disk is full\n"));
    QCOMPARE(model.slotModel()->index(0).data(SlotListModel::ContentRole).toString(), QString("old 1"));
}

void TestClipboardViewModel::theAnswerMayOutliveThePage()
{
    Daemon daemon;
    daemon.start();
    DaemonConnector connector(daemon.url());
    connector.setDelaySource([](std::chrono::milliseconds, std::function<void()>) {});
    connectAndWait(connector);
    auto model = std::make_unique<ClipboardViewModel>(connector);
    daemon.pause();
    model->startEdit(4);
    model->saveEdit();
    model.reset();  // the user switched tabs
    CapturedStdout out;
    daemon.kill();  // the save fails after its page is gone
    QVERIFY(waitFor([&] { return out.text().contains("Failed to save slot: "); }));
}

void TestClipboardViewModel::copyWritesTheExactText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("blanks around") << "  padded text \t ";
    QTest::newRow("CR LF and LF") << "first\r\nsecond\nthird\n";
    QTest::newRow("emoji and accents") << QString::fromUtf8("caf\u00e9 \U0001F4CC \U0001F468\u200D\U0001F469\u200D\U0001F467");
}

void TestClipboardViewModel::copyWritesTheExactText()
{
    QFETCH(QString, text);
    await(connector_->setSlot(7, text));
    await(connector_->sendRequest("ping"));
    ClipboardViewModel model(*connector_);
    model.copyToPasteboard(7);
    QCOMPARE(model.flashingSlotIndex(), 7);
    QCOMPARE(clipboardBytes(), text.toUtf8());
}

// Clipboard history tools read this target as "do not keep": a key offers
// it, other text does not.
void TestClipboardViewModel::copiedKeysAreMarkedSecret_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("marked");
    QTest::newRow("key by its prefix") << "ghp_aB3dE6gH9jK2mN5pQ8sT1vW4yZ7bC0eF3hJ6" << true;
    QTest::newRow("key by its shape") << "Xk9fQ2mLp7Rt4Vw8Yz3Bn6Cd1Gh5Jk0Ms" << true;
    QTest::newRow("plain text") << "meeting at noon" << false;
    QTest::newRow("a link") << "https://example.com/aB3dE6gH9jK2mN5pQ8sT1vW4yZ7bC0eF3hJ6" << false;
}

void TestClipboardViewModel::copiedKeysAreMarkedSecret()
{
    QFETCH(QString, text);
    QFETCH(bool, marked);
    await(connector_->setSlot(2, text));
    await(connector_->sendRequest("ping"));
    ClipboardViewModel model(*connector_);
    model.copyToPasteboard(2);
    const QStringList targets = clipboardTargets();
    QVERIFY2(targets.contains("UTF8_STRING"), qPrintable(targets.join(' ')));
    QCOMPARE(targets.contains("x-kde-passwordManagerHint"), marked);
    QCOMPARE(clipboardBytes(), text.toUtf8());
    if (marked)
        QCOMPARE(clipboardBytes("x-kde-passwordManagerHint"), QByteArray("secret"));
}

void TestClipboardViewModel::aLaterCopyKeepsItsFlash()
{
    await(connector_->setSlot(3, "three"));
    await(connector_->setSlot(5, "five"));
    await(connector_->sendRequest("ping"));
    ClipboardViewModel model(*connector_);

    // Every change of the flash, with the time since the second copy. Load
    // can only delay the resets, never bring one early, so the lower bound
    // below cannot fail by chance.
    QElapsedTimer sinceSecond;
    QList<QPair<int, qint64>> changes;
    connect(&model, &ClipboardViewModel::flashingSlotIndexChanged, this,
            [&] { changes.append({model.flashingSlotIndex(), sinceSecond.isValid() ? sinceSecond.elapsed() : -1}); });
    model.copyToPasteboard(3);
    QTest::qWait(150);
    sinceSecond.start();
    model.copyToPasteboard(5);
    QVERIFY(waitFor([&] { return model.flashingSlotIndex() == 0; }, 3000));
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes[1].first, 5);
    QCOMPARE(changes[2].first, 0);
    // Slot 3's reset came ~150 ms after the second copy and left slot 5 alone.
    QVERIFY2(changes[2].second >= ClipboardViewModel::flashMs - 10, "slot 5's flash ended early");
}

void TestClipboardViewModel::rowsCarryTypeAndMask_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("masked");
    QTest::addColumn<QString>("firstLine");
    const QString bullets20(20, QChar(0x2022));
    const QString key = "sk-abcdefghijklmnopqrstuvwxyz0123456789";
    QTest::newRow("key of 39 characters") << key << "apiKey" << "Sensitive" << "sk-a" + bullets20 << key;
    QTest::newRow("plain text") << "Remember the milk" << "text" << "" << "" << "Remember the milk";
    QTest::newRow("link with site") << "https://github.com/x/y" << "url" << "GitHub" << "" << "https://github.com/x/y";
    // The chooser's one line: blank lines and the indent are no help there.
    QTest::newRow("lines after blank ones") << "\n \t\n  Remember the milk  \nand the eggs" << "text" << ""
                                            << "" << "Remember the milk";
}

void TestClipboardViewModel::rowsCarryTypeAndMask()
{
    QFETCH(QString, text);
    QFETCH(QString, type);
    QFETCH(QString, caption);
    QFETCH(QString, masked);
    QFETCH(QString, firstLine);
    await(connector_->setSlot(8, text));
    await(connector_->sendRequest("ping"));
    ClipboardViewModel model(*connector_);
    const QModelIndex row = model.slotModel()->index(7);
    QCOMPARE(row.data(SlotListModel::TypeRole).toString(), type);
    QCOMPARE(row.data(SlotListModel::CaptionRole).toString(), caption);
    QCOMPARE(row.data(SlotListModel::IsSensitiveRole).toBool(), type == "apiKey");
    QCOMPARE(row.data(SlotListModel::MaskedContentRole).toString(), masked);
    QCOMPARE(row.data(SlotListModel::FirstLineRole).toString(), firstLine);
}

void TestClipboardViewModel::onlyTheChangedRowChanges()
{
    ClipboardViewModel model(*connector_);
    QSignalSpy changed(model.slotModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model.slotModel(), &QAbstractItemModel::modelReset);
    await(connector_->setSlot(9, "nine"));
    await(connector_->sendRequest("ping"));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex().row(), 8);
    await(connector_->setSlot(9, "nine"));  // same text: nothing to redraw
    await(connector_->sendRequest("ping"));
    QCOMPARE(changed.count(), 1);
}

void TestClipboardViewModel::classifyingALongSlotIsTimed()
{
    // Not a speed assertion: the figure is printed for the record, and the
    // masking and preview rules are checked on the long text.
    QString longText;
    while (longText.size() < 100 * 1024)
        longText += QStringLiteral("word another-word 12345 ");
    QElapsedTimer timer;
    timer.start();
    const auto classification = ContentClassifier::classify(longText);
    qInfo("classify on 100 KB: %.2f ms (type %s)", timer.nsecsElapsed() / 1e6, qPrintable(rawValue(classification.type)));
    QCOMPARE(SlotListModel::preview(longText).size(), SlotListModel::previewLength);
    QCOMPARE(SlotListModel::maskedContent("ab"), QString("ab"));
    QCOMPARE(SlotListModel::maskedContent(QString::fromUtf8("\U0001F468\u200D\U0001F469abcdefg")),
             QString::fromUtf8("\U0001F468\u200D\U0001F469abc") + QString(4, QChar(0x2022)));
    // A cut never splits a character made of two code units.
    QCOMPARE(SlotListModel::preview(QString("a") + QString::fromUtf8("\U0001F4CC"), 2), QString("a"));
}

int main(int argc, char* argv[])
{
    return runWithPrivateXServer<TestClipboardViewModel>(argc, argv);
}

#include "tst_clipboard_view_model.moc"
