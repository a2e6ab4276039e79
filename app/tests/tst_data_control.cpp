// SPDX-License-Identifier: MIT
// The Wayland clipboard spoken in this process through wlr data-control, on
// a real headless compositor: the selection set from here and read back by
// the real wl-paste (and a raw reader of the test's own), and new owners
// seen as wl-copy takes the clipboard. CTest runs this inside a private sway
// and a private KWin as an unprivileged user (app/tests/wayland/).

#include "services/clipboard/clipboard_reader.h"
#include "services/platform/clipboard_connection.h"
#include "services/platform/clipboard_owner.h"
#include "services/platform/platform_backends.h"
#include "services/platform/wayland/data_control_device.h"
#include "services/platform/wayland/wayland_connection.h"
#include "test_support.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QProcess>
#include <QTest>
#include <QTimer>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

using namespace corvelle;
using namespace corvelle::testing;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// What wl-paste reads, exactly (no newline added); none when it fails.
std::optional<QByteArray> pasted(const QString& type = QStringLiteral("text/plain;charset=utf-8"))
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

QStringList listedTypes()
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Another program takes the clipboard; wl-copy leaves a process serving it,
// which must not hold a pipe of ours.
bool copyElsewhere(const QByteArray& bytes)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("wl-copy"), {QStringLiteral("--type"), QStringLiteral("text/plain;charset=utf-8")});
    process.write(bytes);
    process.closeWriteChannel();
    return process.waitForFinished(5000) && process.exitCode() == 0;
}

bool offer(ClipboardOwner& owner, const QString& text, bool secret = false)
{
    std::optional<bool> offered;
    owner.offerText(text, secret, [&](bool ok) { offered = ok; });
    // An owner's first offer waits for its new connection's first answer,
    // which KWin gives only once it has checksummed this large test program.
    const auto firstAnswer = std::chrono::milliseconds(wayland_connection::firstAnswerLimit);
    return waitFor([&] { return offered.has_value(); }, int(firstAnswer.count()) + 5000) && *offered;
}

QString megabyteOfText()
{
    QString text;
    qsizetype bytes = 0;
    while (bytes < 1024 * 1024) {
        const QString line = QString::fromUtf8("line %1 \u00e9\u4e2d\U0001F600\r\n").arg(text.size());
        bytes += line.toUtf8().size();
        text += line;
    }
    return text;
}

// A reader on a data-control connection of its own that asks the owner for
// any type, offered or not, and holds the pipe's read end for the test.
class RawReader {
public:
    RawReader()
    {
        std::string error;
        device_ = DataControlDevice::connect(Clock::now() + 5s, error);
        if (!device_)
            qWarning() << "the raw reader cannot connect:" << error.c_str();
    }

    // The read end of a pipe the current owner was asked to write `type`
    // into, or -1.
    int request(const char* type)
    {
        std::string error;
        if (!device_ || !wayland_connection::roundTrip(device_->display(), Clock::now() + 5s, error)
            || !device_->selection().offer)
            return -1;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        zwlr_data_control_offer_v1_receive(device_->selection().offer, type, fds[1]);
        wayland_connection::flush(device_->display(), Clock::now() + 5s, error);
        ::close(fds[1]);
        return fds[0];
    }

    // All that comes through the pipe until the owner closes it; none when
    // it does not within the time.
    static std::optional<QByteArray> drain(int fd, std::chrono::milliseconds within = 5s)
    {
        const auto deadline = Clock::now() + within;
        QByteArray bytes;
        char buffer[65536];
        while (true) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, wayland_connection::msUntil(deadline)) <= 0)
                break;
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fd);
                return bytes;
            }
            bytes.append(buffer, got);
        }
        ::close(fd);
        return std::nullopt;
    }

private:
    std::unique_ptr<DataControlDevice> device_;
};

ClipboardConnection::Data readThrough(ClipboardConnection& clipboard, const QString& format, qsizetype maxBytes)
{
    const auto data = clipboard.read(format, maxBytes, Clock::now() + 5s);
    return data ? *data : ClipboardConnection::Data{"(none)", false};
}

}  // namespace

class TestDataControl : public QObject {
    Q_OBJECT

private slots:
    // --- offering text ---------------------------------------------------

    // Other programs read exactly the bytes offered, in every type listed,
    // whatever the text holds and however large, and again for a second
    // paste.
    void otherProgramsReadTheExactText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("type");
        const QString emoji = QString::fromUtf8("smile \U0001F600 thumbs \U0001F44D\U0001F3FD");
        QTest::newRow("leading blanks") << QStringLiteral("   \t leading blanks\n") << "text/plain;charset=utf-8";
        QTest::newRow("CR LF") << QStringLiteral("first\r\nsecond\r\n") << "text/plain;charset=utf-8";
        QTest::newRow("emoji") << emoji << "text/plain;charset=utf-8";
        QTest::newRow("emoji, text/plain") << emoji << "text/plain";
        QTest::newRow("emoji, UTF8_STRING") << emoji << "UTF8_STRING";
        QTest::newRow("emoji, TEXT") << emoji << "TEXT";
        QTest::newRow("emoji, STRING") << emoji << "STRING";
        // Many times what a pipe holds: written as the reader takes it.
        QTest::newRow("1 MB") << megabyteOfText() << "text/plain;charset=utf-8";
    }

    void otherProgramsReadTheExactText()
    {
        QFETCH(QString, text);
        QFETCH(QString, type);
        auto owner = ClipboardOwner::createDataControl();
        QVERIFY(owner->confirmsOwnership());
        QVERIFY(offer(*owner, text));
        QCOMPARE(pasted(type), std::optional(text.toUtf8()));
        QCOMPARE(pasted(type), std::optional(text.toUtf8()));
    }

    // The types listed are the ones served; any other gets nothing, and the
    // owner goes on serving. A secret also carries the hint clipboard
    // histories leave out.
    void typesListedAndOthersRefused()
    {
        auto owner = ClipboardOwner::createDataControl();
        QVERIFY(offer(*owner, QStringLiteral("plain")));
        const QStringList text = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};
        QCOMPARE(listedTypes(), text + QStringList{QString::fromLatin1(ownOfferType)});

        RawReader reader;
        for (const char* type : {"image/png", "text/uri-list", "x-kde-passwordManagerHint", ownOfferType}) {
            const int fd = reader.request(type);
            QVERIFY2(fd >= 0, type);
            QCOMPARE(RawReader::drain(fd), std::optional(QByteArray()));
        }
        QCOMPARE(pasted(), std::optional(QByteArray("plain")));

        QVERIFY(offer(*owner, QStringLiteral("sk-secret"), true));
        const QStringList secretTypes = text + QStringList{"x-kde-passwordManagerHint", ownOfferType};
        QCOMPARE(listedTypes(), secretTypes);
        QCOMPARE(pasted(QStringLiteral("x-kde-passwordManagerHint")), std::optional(QByteArray("secret")));
        QCOMPARE(pasted(), std::optional(QByteArray("sk-secret")));
    }

    // Another program takes the clipboard: it serves its own text, and the
    // next offer takes the clipboard back from it.
    void anotherOwnerInBetween()
    {
        auto owner = ClipboardOwner::createDataControl();
        QVERIFY(offer(*owner, QStringLiteral("ours")));
        QVERIFY(copyElsewhere("theirs"));
        QVERIFY(waitFor([] { return pasted() == std::optional(QByteArray("theirs")); }, 5000));
        QVERIFY(offer(*owner, QStringLiteral("ours again")));
        QCOMPARE(pasted(), std::optional(QByteArray("ours again")));
    }

    // A reader that never takes the text holds up neither other readers nor
    // the next offer, and is dropped after its time.
    void stalledReaderBlocksNothing()
    {
        auto owner = ClipboardOwner::createDataControl();
        const QByteArray large = megabyteOfText().toUtf8();
        QVERIFY(offer(*owner, QString::fromUtf8(large)));
        RawReader stalled;
        const int fd = stalled.request("text/plain;charset=utf-8");
        QVERIFY(fd >= 0);
        QCOMPARE(pasted(), std::optional(large));
        QVERIFY(offer(*owner, QStringLiteral("next paste")));
        QCOMPARE(pasted(), std::optional(QByteArray("next paste")));
        // Its transfer ends at its limit (5 s) with part of the text: the
        // pipe closes, the rest never comes. Read only once that has passed,
        // as reading would let the owner write the rest.
        QTest::ignoreMessage(QtWarningMsg, "A clipboard transfer was dropped: the reader stopped taking the text");
        QTest::qWait(6000);
        const auto part = RawReader::drain(fd);
        QVERIFY(part);
        QVERIFY(part->size() < large.size());
        QVERIFY(large.startsWith(*part));
    }

    // Quitting takes the text along: the compositor empties the clipboard.
    void quittingEmptiesTheClipboard()
    {
        auto owner = ClipboardOwner::createDataControl();
        QVERIFY(offer(*owner, QStringLiteral("going")));
        QCOMPARE(pasted(), std::optional(QByteArray("going")));
        owner.reset();
        // Read on a connection of our own: KWin's wl-paste waits for good
        // on an empty clipboard.
        auto opened = ClipboardConnection::openDataControl();
        QVERIFY2(opened.connection, qPrintable(opened.error));
        QVERIFY(waitFor([&] { return opened.connection->formats(Clock::now() + 5s).isEmpty(); }, 5000));
    }

    // The session's own choice, on a compositor that offers data-control:
    // the owner confirms the selection, so a paste types Ctrl+V at once, and
    // the reader sees the copy's new owner.
    void sessionUsesDataControl()
    {
        const PlatformBackends& backends = PlatformBackends::current();
        QCOMPARE(backends.status(CapabilityStatus::Capability::clipboard).line(),
                 QStringLiteral("Clipboard: wlr data-control"));
        auto owner = backends.createClipboardOwner();
        QVERIFY(owner);
        QVERIFY(owner->confirmsOwnership());
        QVERIFY(offer(*owner, QStringLiteral("chosen")));
        QCOMPARE(pasted(), std::optional(QByteArray("chosen")));
        auto opened = backends.openClipboard();
        QVERIFY2(opened.connection, qPrintable(opened.error));
        QVERIFY(opened.connection->watchOwner());
        QVERIFY(copyElsewhere("copied"));
        QVERIFY(opened.connection->waitForNewOwner(Clock::now() + 5s));
    }

    // --- reading and watching ----------------------------------------------

    // A program taking the clipboard is seen as it happens, one at a time;
    // without one the wait ends at its deadline. Our own offers are not
    // taken for another program's copy, yet are read like any other.
    void newOwnerSeen()
    {
        auto opened = ClipboardConnection::openDataControl();
        QVERIFY2(opened.connection, qPrintable(opened.error));
        ClipboardConnection& clipboard = *opened.connection;
        QVERIFY(clipboard.watchOwner());
        QVERIFY(!clipboard.waitForNewOwner(Clock::now() + 200ms));

        QVERIFY(copyElsewhere("first"));
        QVERIFY(clipboard.waitForNewOwner(Clock::now() + 5s));
        QVERIFY(!clipboard.waitForNewOwner(Clock::now() + 200ms));
        QVERIFY(copyElsewhere("second"));
        QVERIFY(clipboard.waitForNewOwner(Clock::now() + 5s));
        QCOMPARE(readThrough(clipboard, QStringLiteral("text/plain;charset=utf-8"), 1024).bytes, QByteArray("second"));

        auto owner = ClipboardOwner::createDataControl();
        QVERIFY(offer(*owner, QStringLiteral("ours")));
        QVERIFY(!clipboard.waitForNewOwner(Clock::now() + 500ms));
        QCOMPARE(readThrough(clipboard, QStringLiteral("text/plain;charset=utf-8"), 1024).bytes, QByteArray("ours"));
        QVERIFY(!clipboard.formats(Clock::now() + 5s).contains(QString::fromLatin1(ownOfferType)));

        // Another program after ours is seen again.
        QVERIFY(copyElsewhere("third"));
        QVERIFY(clipboard.waitForNewOwner(Clock::now() + 5s));
    }

    // A save types Ctrl+C and reads once the copy takes the clipboard. The
    // application may copy well after the keys reach it (on a busy machine,
    // past the settle time for where owners cannot be seen): its copy is
    // read, not the clipboard from before.
    void readAfterALateCopyGetsTheCopy()
    {
        QVERIFY(copyElsewhere("before"));
        // Long enough for a new connection's first answer.
        ClipboardReader reader(std::chrono::milliseconds(wayland_connection::firstAnswerLimit) + 5s);
        ClipboardWants wants;
        wants.textBytes = 1024;
        std::optional<ClipboardContents> read;
        const auto lateCopy = [] { QTimer::singleShot(600ms, [] { copyElsewhere("the copy"); }); };
        reader.readAfterChange(wants, lateCopy, 3s, 100ms, [&](ClipboardContents contents) { read = contents; });
        QVERIFY(waitFor([&] { return read.has_value(); }, 20000));
        QVERIFY2(!read->error, qPrintable(read->error.value_or(QString())));
        QCOMPARE(read->text, std::optional(QStringLiteral("the copy")));
    }

    // Formats and text as the owner offers them; more than asked for comes
    // cut; a type not offered, or no clipboard at all, gives nothing.
    void readsWhatTheOwnerOffers()
    {
        auto opened = ClipboardConnection::openDataControl();
        QVERIFY2(opened.connection, qPrintable(opened.error));
        ClipboardConnection& clipboard = *opened.connection;

        const QByteArray large = megabyteOfText().toUtf8();
        QVERIFY(copyElsewhere(large));
        QVERIFY(waitFor([&] { return clipboard.formats(Clock::now() + 5s).contains("text/plain;charset=utf-8"); }, 5000));
        const auto all = readThrough(clipboard, QStringLiteral("text/plain;charset=utf-8"), large.size());
        QCOMPARE(all.bytes, large);
        QVERIFY(!all.cut);
        const auto cut = readThrough(clipboard, QStringLiteral("text/plain;charset=utf-8"), 1000);
        QCOMPARE(cut.bytes, large.left(1000));
        QVERIFY(cut.cut);
        QVERIFY(!clipboard.read(QStringLiteral("image/png"), 1000, Clock::now() + 5s));

        QProcess clear;
        clear.start(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
        QVERIFY(clear.waitForFinished(5000));
        QVERIFY(waitFor([&] { return clipboard.formats(Clock::now() + 5s).isEmpty(); }, 5000));
        QVERIFY(!clipboard.read(QStringLiteral("text/plain;charset=utf-8"), 1000, Clock::now() + 5s));
    }
};

QTEST_GUILESS_MAIN(TestDataControl)
#include "tst_data_control.moc"
