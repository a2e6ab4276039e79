// SPDX-License-Identifier: MIT
// The X11 clipboard as the shortcuts use it, on a private X server: the
// selection owned from this process and read back by other X clients (xclip,
// and a raw requestor of the test's own), a new owner seen as it comes, and
// a save's read of the selection before its copy.

#include "services/clipboard/clipboard_reader.h"
#include "services/platform/clipboard_connection.h"
#include "services/platform/clipboard_owner.h"
#include "test_support.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <memory>
#include <optional>

using namespace corvelle;
using namespace corvelle::testing;

namespace {

using namespace std::chrono_literals;

// A requestor on a raw connection of its own, which asks for a target and
// sees what the owner answers without taking anything that follows.
class Requestor {
public:
    struct Answer {
        xcb_atom_t property = XCB_NONE;  // none: refused
        QByteArray type;
        QByteArray bytes;
    };

    Requestor() : c_(xcb_connect(nullptr, nullptr))
    {
        window_ = xcb_generate_id(c_);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root,
                          0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    }
    ~Requestor() { xcb_disconnect(c_); }

    // The owner's answer to a conversion of the clipboard to `target`; none
    // when it does not answer within 5 seconds.
    std::optional<Answer> convert(const QByteArray& target)
    {
        const xcb_atom_t property = atom("CORVELLE_TEST_REQUEST");
        xcb_convert_selection(c_, window_, atom("CLIPBOARD"), atom(target), property, XCB_CURRENT_TIME);
        xcb_flush(c_);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                    Answer answer;
                    answer.property = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
                    std::free(event);
                    if (answer.property != XCB_NONE) {
                        // Left in place: an owner sending pieces waits for its deletion.
                        xcb_get_property_reply_t* reply = xcb_get_property_reply(
                            c_, xcb_get_property(c_, 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
                        answer.type = atomName(reply->type);
                        answer.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                                                  xcb_get_property_value_length(reply));
                        std::free(reply);
                    }
                    return answer;
                }
                std::free(event);
            }
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 100);
        }
        return std::nullopt;
    }

    xcb_atom_t atom(const QByteArray& name)
    {
        xcb_intern_atom_reply_t* reply
            = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(name.size()), name.constData()), nullptr);
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    QByteArray atomName(xcb_atom_t atom)
    {
        xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr);
        const QByteArray name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
        std::free(reply);
        return name;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t window_;
};

// The clipboard in `target` as xclip reads it, all of it.
QByteArray readWithXclip(const QString& target = QStringLiteral("UTF8_STRING"))
{
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-o", "-t", target});
    if (!xclip.waitForFinished(15000))
        return "(xclip did not finish)";
    return xclip.readAllStandardOutput();
}

bool offer(ClipboardOwner& owner, const QString& text, bool secret = false)
{
    std::optional<bool> offered;
    owner.offerText(text, secret, [&](bool ok) { offered = ok; });
    return waitFor([&] { return offered.has_value(); }, 5000) && *offered;
}

QString megabyteOfText()
{
    return megabyteOfLines("line %1 \u00e9\u4e2d\U0001F600\r\n");
}

}  // namespace

class TestClipboardX11 : public QObject {
    Q_OBJECT

private slots:
    // Other programs read exactly the bytes offered, whatever the text
    // holds and however large; the ICCCM STRING is Latin-1.
    void otherProgramsReadTheExactText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("expected");
        const QString blanks = QStringLiteral("   \t leading blanks\n");
        const QString crlf = QStringLiteral("first\r\nsecond\r\n");
        const QString emoji = QString::fromUtf8("smile \U0001F600 thumbs \U0001F44D\U0001F3FD");
        const QString large = megabyteOfText();
        QTest::newRow("leading blanks") << blanks << "UTF8_STRING" << blanks.toUtf8();
        QTest::newRow("CR LF") << crlf << "UTF8_STRING" << crlf.toUtf8();
        QTest::newRow("emoji") << emoji << "UTF8_STRING" << emoji.toUtf8();
        QTest::newRow("emoji, MIME type") << emoji << "text/plain;charset=utf-8" << emoji.toUtf8();
        QTest::newRow("Latin-1 as STRING") << QString::fromUtf8("caf\u00e9") << "STRING" << QByteArray("caf\xe9");
        // More than one request carries: sent in pieces.
        QTest::newRow("1 MB") << large << "UTF8_STRING" << large.toUtf8();
    }

    void otherProgramsReadTheExactText()
    {
        QFETCH(QString, text);
        QFETCH(QString, target);
        QFETCH(QByteArray, expected);
        auto owner = ClipboardOwner::createX11();
        QVERIFY(owner->confirmsOwnership());
        QVERIFY(offer(*owner, text));
        QCOMPARE(readWithXclip(target), expected);
        // Served again for the next reader, as for a second paste.
        QCOMPARE(readWithXclip(target), expected);
    }

    // The targets listed are the ones served; anything else is refused with
    // no property, and the owner goes on serving.
    void targetsListedAndOthersRefused()
    {
        auto owner = ClipboardOwner::createX11();
        QVERIFY(offer(*owner, QStringLiteral("plain")));
        Requestor requestor;
        const auto targets = requestor.convert("TARGETS");
        QVERIFY(targets);
        QCOMPARE(targets->type, QByteArray("ATOM"));
        QStringList names;
        for (qsizetype i = 0; i + 4 <= targets->bytes.size(); i += 4)
            names << requestor.atomName(*reinterpret_cast<const xcb_atom_t*>(targets->bytes.constData() + i));
        QCOMPARE(names, QStringList({"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"}));

        const auto timestamp = requestor.convert("TIMESTAMP");
        QVERIFY(timestamp);
        QCOMPARE(timestamp->type, QByteArray("INTEGER"));
        QCOMPARE(timestamp->bytes.size(), 4);

        for (const QByteArray target : {"image/png", "text/uri-list", "MULTIPLE"}) {
            const auto refused = requestor.convert(target);
            QVERIFY2(refused, target.constData());
            QCOMPARE(refused->property, xcb_atom_t(XCB_NONE));
        }
        QCOMPARE(readWithXclip(), QByteArray("plain"));

        // A secret also carries the hint clipboard histories leave out.
        QVERIFY(offer(*owner, QStringLiteral("sk-secret"), true));
        QVERIFY(clipboardTargets().contains("x-kde-passwordManagerHint"));
        QCOMPARE(readWithXclip("x-kde-passwordManagerHint"), QByteArray("secret"));
    }

    // Another program takes the clipboard: it serves its own text, and the
    // next offer takes the clipboard back from it.
    void anotherOwnerInBetween()
    {
        auto owner = ClipboardOwner::createX11();
        QVERIFY(offer(*owner, QStringLiteral("ours")));
        QProcess other;
        other.start("xclip", {"-selection", "clipboard", "-i", "-quiet"});
        QVERIFY(other.waitForStarted());
        other.write("theirs");
        other.closeWriteChannel();
        QVERIFY(waitFor([] { return readWithXclip() == "theirs"; }, 5000));
        QVERIFY(offer(*owner, QStringLiteral("ours again")));
        QCOMPARE(readWithXclip(), QByteArray("ours again"));
        // xclip ends once it has lost the selection.
        QVERIFY(waitFor([&] { return other.state() == QProcess::NotRunning; }, 5000));
    }

    // A requestor that starts a transfer in pieces and never takes one
    // holds up neither other readers nor the next offer.
    void stalledTransferBlocksNothing()
    {
        auto owner = ClipboardOwner::createX11();
        const QString large = megabyteOfText();
        QVERIFY(offer(*owner, large));
        Requestor stalled;
        const auto started = stalled.convert("UTF8_STRING");
        QVERIFY(started);
        QCOMPARE(started->type, QByteArray("INCR"));
        QCOMPARE(readWithXclip(), large.toUtf8());
        QVERIFY(offer(*owner, QStringLiteral("next paste")));
        QCOMPARE(readWithXclip(), QByteArray("next paste"));
    }

    // A program taking the clipboard is seen as it happens; without one the
    // wait ends at its deadline, saying so.
    void newOwnerSeen()
    {
        auto opened = ClipboardConnection::openX11();
        QVERIFY2(opened.connection, qPrintable(opened.error));
        ClipboardConnection& clipboard = *opened.connection;
        QVERIFY(clipboard.watchOwner());
        QVERIFY(!clipboard.waitForNewOwner(std::chrono::steady_clock::now() + 200ms));

        auto owner = ClipboardOwner::createX11();
        QVERIFY(offer(*owner, QStringLiteral("first")));
        QVERIFY(clipboard.waitForNewOwner(std::chrono::steady_clock::now() + 5s));
        QVERIFY(!clipboard.waitForNewOwner(std::chrono::steady_clock::now() + 200ms));
        // The same owner taking it again counts too.
        QVERIFY(offer(*owner, QStringLiteral("second")));
        QVERIFY(clipboard.waitForNewOwner(std::chrono::steady_clock::now() + 5s));
        const auto read = clipboard.read(QStringLiteral("UTF8_STRING"), 1024, std::chrono::steady_clock::now() + 5s);
        QVERIFY(read);
        QCOMPARE(read->bytes, QByteArray("second"));
    }

    // A save where the keys of the user's chord may still be held (the
    // desktop ran our command as the key went down): the text selected now
    // is read first and the copy is not made; with nothing selected the
    // copy is made, and one that takes no clipboard saves nothing rather
    // than the clipboard from before.
    void saveReadsTheSelectionFirst_data()
    {
        QTest::addColumn<QString>("selected");  // held as the primary selection; empty: none
        QTest::addColumn<QString>("copied");    // what the change puts on the clipboard; empty: nothing
        QTest::addColumn<QString>("expected");  // the text read; empty: nothing copied
        QTest::addColumn<bool>("changeMade");
        QTest::newRow("text selected") << "the selection" << "" << "the selection" << false;
        QTest::newRow("nothing selected, the copy takes the clipboard") << "" << "the copy" << "the copy" << true;
        QTest::newRow("nothing selected, nothing copied") << "" << "" << "" << true;
    }

    void saveReadsTheSelectionFirst()
    {
        QFETCH(QString, selected);
        QFETCH(QString, copied);
        QFETCH(QString, expected);
        QFETCH(bool, changeMade);
        auto before = ClipboardOwner::createX11();
        QVERIFY(offer(*before, QStringLiteral("held before")));
        QProcess selection;
        if (!selected.isEmpty()) {
            selection.start("xclip", {"-selection", "primary", "-i", "-quiet"});
            QVERIFY(selection.waitForStarted());
            selection.write(selected.toUtf8());
            selection.closeWriteChannel();
            QVERIFY(waitFor([] {
                QProcess xclip;
                xclip.start("xclip", {"-selection", "primary", "-o"});
                return xclip.waitForFinished(5000) && xclip.exitCode() == 0;
            }));
        }
        std::unique_ptr<ClipboardOwner> copy;
        bool made = false;
        const auto change = [&] {
            made = true;
            if (copied.isEmpty())
                return;
            copy = ClipboardOwner::createX11();
            copy->offerText(copied, false, [](bool) {});
        };
        ClipboardReader reader;
        ClipboardWants wants;
        wants.textBytes = 1024;
        wants.selectionFirst = true;
        std::optional<ClipboardContents> read;
        reader.readAfterChange(wants, change, 1500ms, 100ms, [&](ClipboardContents contents) { read = contents; });
        QVERIFY(waitFor([&] { return read.has_value(); }, 10000));
        QVERIFY2(!read->error, qPrintable(read->error.value_or(QString())));
        QCOMPARE(read->text.value_or(QString()), expected);
        QCOMPARE(read->nothingCopied, expected.isEmpty());
        QCOMPARE(made, changeMade);
        if (selection.state() != QProcess::NotRunning) {
            selection.kill();
            selection.waitForFinished();
        }
        // No primary selection is left for the next row: xclip's ends with it.
        QVERIFY(waitFor([] {
            QProcess xclip;
            xclip.start("xclip", {"-selection", "primary", "-o"});
            return xclip.waitForFinished(5000) && xclip.exitCode() != 0;
        }));
    }
};

int main(int argc, char* argv[])
{
    qunsetenv("WAYLAND_DISPLAY");
    return runWithPrivateXServer<TestClipboardX11>(argc, argv);
}

#include "tst_clipboard_x11.moc"
