// SPDX-License-Identifier: MIT
// The Wayland clipboard spoken in this process through data-control (ext
// where the compositor offers it, else wlr; CORVELLE_DATA_CONTROL picks one
// where both are), on a real headless compositor: the selection set from here and read back by
// the real wl-paste (and a raw reader of the test's own), and new owners
// seen as wl-copy takes the clipboard. A compositor that hangs is the real
// one stopped with SIGSTOP; an owner that never delivers is one of the
// test's own. CTest runs this inside a private sway and a private KWin as an
// unprivileged user (app/tests/wayland/).

#include "services/clipboard/clipboard_reader.h"
#include "services/platform/clipboard_connection.h"
#include "services/platform/clipboard_owner.h"
#include "services/platform/platform_backends.h"
#include "services/platform/session_facts.h"
#include "services/platform/wayland/data_control_device.h"
#include "services/platform/wayland/wayland_connection.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// Runs wl-copy with these arguments and input; it leaves a process serving
// the clipboard, which must not hold a pipe of ours.
bool runWlCopy(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("wl-copy"), arguments);
    process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Another program takes the clipboard.
bool copyElsewhere(const QByteArray& bytes, const QString& type = QStringLiteral("text/plain;charset=utf-8"))
{
    return runWlCopy({QStringLiteral("--type"), type}, bytes);
}

// An owner's first offer waits for its new connection's first answer, which
// KWin gives only once it has checksummed this large test program.
int firstAnswerMs()
{
    return int(std::chrono::milliseconds(wayland_connection::firstAnswerLimit).count());
}

// One offer as the caller sees it: what `done` said, how long offerText
// itself took, and on which thread `done` ran.
struct Offered {
    std::optional<bool> offered;
    qint64 callMs = -1;
    QThread* doneOn = nullptr;
};

Offered offerAndWait(ClipboardOwner& owner, const QString& text, bool secret = false)
{
    Offered result;
    QElapsedTimer clock;
    clock.start();
    owner.offerText(text, secret, [&](bool ok) {
        result.offered = ok;
        result.doneOn = QThread::currentThread();
    });
    result.callMs = clock.elapsed();
    waitFor([&] { return result.offered.has_value(); }, firstAnswerMs() + 5000);
    return result;
}

bool offer(ClipboardOwner& owner, const QString& text, bool secret = false)
{
    return offerAndWait(owner, text, secret).offered == true;
}

QString megabyteOfText()
{
    return megabyteOfLines("line %1 \u00e9\u4e2d\U0001F600\r\n");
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
        device_->protocol().receive(device_->selection().offer, type, fds[1]);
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

// An owner of the test's own on a data-control connection of its own: it
// offers text and never writes it, keeping every pipe a reader asks it to
// fill open and empty.
class SilentOwner final : data_control::SourceEvents {
public:
    SilentOwner()
    {
        std::string error;
        device_ = DataControlDevice::connect(Clock::now() + 5s, error);
        if (!device_) {
            qWarning() << "the silent owner cannot connect:" << error.c_str();
            return;
        }
        const data_control::Protocol& protocol = device_->protocol();
        source_ = protocol.createSource(device_->manager(), this);
        protocol.offer(source_, "text/plain;charset=utf-8");
        protocol.setSelection(device_->device(), source_);
        ready_ = wayland_connection::roundTrip(device_->display(), Clock::now() + 5s, error) && !cancelled_;
    }
    ~SilentOwner()
    {
        for (const int fd : pipes_)
            ::close(fd);
        if (source_)
            device_->protocol().destroy(source_);
    }
    SilentOwner(const SilentOwner&) = delete;
    SilentOwner& operator=(const SilentOwner&) = delete;

    // Whether the compositor took its selection.
    bool ready() const { return ready_; }

    // The write ends of the pipes readers have asked for, as the compositor
    // has passed them on by now.
    const std::vector<int>& pipes()
    {
        std::string error;
        wayland_connection::roundTrip(device_->display(), Clock::now() + 5s, error);
        return pipes_;
    }

private:
    void sendRequested(const char*, int fd) override { pipes_.push_back(fd); }
    void cancelled() override { cancelled_ = true; }

    std::unique_ptr<DataControlDevice> device_;
    data_control::Source* source_ = nullptr;
    std::vector<int> pipes_;
    bool cancelled_ = false;
    bool ready_ = false;
};

// The session's compositor, stopped (SIGSTOP) for as long as this lives: it
// answers no client meanwhile, as a compositor that hangs, then goes on as
// before. It is the process that accepts on the socket WAYLAND_DISPLAY names.
class StoppedCompositor {
public:
    StoppedCompositor()
    {
        const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
        const QString path = display.startsWith(QLatin1Char('/'))
                                 ? display
                                 : qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + display;
        const QByteArray encoded = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ucred peer{};
        socklen_t size = sizeof peer;
        if (fd >= 0 && std::size_t(encoded.size()) < sizeof address.sun_path) {
            std::memcpy(address.sun_path, encoded.constData(), std::size_t(encoded.size()));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0
                && ::kill(peer.pid, SIGSTOP) == 0)
                pid_ = peer.pid;
        }
        if (fd >= 0)
            ::close(fd);
        // Stopped once /proc says so, not when the signal is sent.
        if (pid_ > 0 && !waitFor([this] { return state() == 'T'; }, 2000))
            resume();
    }
    ~StoppedCompositor() { resume(); }
    StoppedCompositor(const StoppedCompositor&) = delete;
    StoppedCompositor& operator=(const StoppedCompositor&) = delete;

    bool stopped() const { return pid_ > 0; }

    void resume()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
        pid_ = -1;
    }

private:
    char state() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid_));
        if (!stat.open(QIODevice::ReadOnly))
            return '?';
        const QByteArray fields = stat.readAll();
        const qsizetype at = fields.lastIndexOf(')') + 2;
        return at >= 2 && at < fields.size() ? fields.at(at) : '?';
    }

    pid_t pid_ = -1;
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
    // A run that asks for one protocol (CORVELLE_DATA_CONTROL) on a
    // compositor without it has nothing to test.
    void initTestCase()
    {
        const QString asked = qEnvironmentVariable("CORVELLE_DATA_CONTROL");
        const SessionFacts facts = SessionFacts::gather();
        QVERIFY2(facts.isWayland(), qPrintable(facts.waylandError));
        const char* global = asked == QLatin1String("ext")   ? data_control::ext().global()
                             : asked == QLatin1String("wlr") ? data_control::wlr().global()
                                                             : nullptr;
        if (global && !facts.hasGlobal(global))
            QSKIP(qPrintable(QStringLiteral("the compositor does not offer %1").arg(QLatin1String(global))));
    }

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
        QTest::newRow("blanks, tab, CJK")
            << QStringLiteral("  leading and trailing blanks  \n\nsecond line\tü ✓ 日本 \n") << "text/plain;charset=utf-8";
        QTest::newRow("CR LF") << QStringLiteral("first\r\nsecond\r\n") << "text/plain;charset=utf-8";
        QTest::newRow("emoji") << emoji << "text/plain;charset=utf-8";
        QTest::newRow("emoji, text/plain") << emoji << "text/plain";
        QTest::newRow("emoji, UTF8_STRING") << emoji << "UTF8_STRING";
        QTest::newRow("emoji, TEXT") << emoji << "TEXT";
        QTest::newRow("emoji, STRING") << emoji << "STRING";
        // Many times what a pipe holds: written as the reader takes it.
        QTest::newRow("1 MB") << megabyteOfText() << "text/plain;charset=utf-8";
    }

    // offerText returns at once, and `done` runs on the caller's thread.
    void otherProgramsReadTheExactText()
    {
        QFETCH(QString, text);
        QFETCH(QString, type);
        auto owner = ClipboardOwner::createDataControl();
        QVERIFY(owner->confirmsOwnership());
        const Offered offered = offerAndWait(*owner, text);
        QCOMPARE(offered.offered, std::optional(true));
        QVERIFY2(offered.callMs < 500, qPrintable(QString::number(offered.callMs)));
        QCOMPARE(offered.doneOn, QThread::currentThread());
        QCOMPARE(pasted(type), std::optional(text.toUtf8()));
        QCOMPARE(pasted(type), std::optional(text.toUtf8()));
    }

    // Offers made in a row are answered in their order, and the last one is
    // the clipboard.
    void offersInOrder()
    {
        auto owner = ClipboardOwner::createDataControl();
        QStringList done;
        for (const QString& text : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")})
            owner->offerText(text, false, [&done, text](bool ok) { done << (ok ? text : QStringLiteral("failed")); });
        QVERIFY(waitFor([&] { return done.size() == 3; }, firstAnswerMs() + 10000));
        QCOMPARE(done, QStringList({"first", "second", "third"}));
        QCOMPARE(pasted(), std::optional(QByteArray("third")));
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

    // A compositor that stops answering fails the offer at its limit; the
    // caller returns at once and its event loop runs on. Once the compositor
    // answers again, the next offer connects anew and takes the clipboard.
    void offerToAHangingCompositorFailsAtTheLimit()
    {
        auto owner = ClipboardOwner::createDataControl();
        QVERIFY(offer(*owner, QStringLiteral("before")));  // connected: what follows waits on the offer alone
        {
            StoppedCompositor compositor;
            QVERIFY(compositor.stopped());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Setting the clipboard failed: ")));
            std::optional<bool> offered;
            EventLoopGaps gaps;
            QElapsedTimer clock;
            clock.start();
            owner->offerText(QStringLiteral("never"), false, [&](bool ok) { offered = ok; });
            QVERIFY(clock.elapsed() < 500);
            QVERIFY(waitFor([&] { return offered.has_value(); }, 5000));
            QVERIFY(!*offered);
            QVERIFY2(clock.elapsed() >= 1900 && clock.elapsed() < 3500, qPrintable(QString::number(clock.elapsed())));
            QVERIFY2(gaps.longestMs() < 1000, qPrintable(QString::number(gaps.longestMs())));
        }
        QVERIFY(offer(*owner, QStringLiteral("after")));
        QCOMPARE(pasted(), std::optional(QByteArray("after")));
    }

    // An owner that goes calls back for no offer: not the one under way
    // (its end is awaited, at most its limit), nor the one not started
    // (dropped).
    void noCallbackAfterTheOwnerWent()
    {
        auto owner = ClipboardOwner::createDataControl();
        QVERIFY(offer(*owner, QStringLiteral("connected")));
        StoppedCompositor compositor;
        QVERIFY(compositor.stopped());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Setting the clipboard failed: ")));
        bool called = false;
        owner->offerText(QStringLiteral("a"), false, [&](bool) { called = true; });  // waits until its limit
        owner->offerText(QStringLiteral("b"), false, [&](bool) { called = true; });  // never started
        QTest::qWait(200);
        QElapsedTimer clock;
        clock.start();
        owner.reset();
        // The other offer would connect anew: its first answer is awaited far longer.
        QVERIFY2(clock.elapsed() < 3500, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(500);
        QVERIFY(!called);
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
    // The line names the protocol asked for, else the standard one where
    // the compositor offers it; and the device speaks the one it names.
    void sessionUsesDataControl()
    {
        const PlatformBackends& backends = PlatformBackends::current();
        const QString asked = qEnvironmentVariable("CORVELLE_DATA_CONTROL");
        const bool extOffered = SessionFacts::gather().hasGlobal("ext_data_control_manager_v1");
        const QString expected = asked == QLatin1String("wlr") || (asked.isEmpty() && !extOffered)
                                     ? QStringLiteral("wlr data-control")
                                     : QStringLiteral("ext data-control");
        QCOMPARE(backends.status(CapabilityStatus::Capability::clipboard).line(),
                 QStringLiteral("Clipboard: ") + expected);
        std::string error;
        const auto device = DataControlDevice::connect(Clock::now() + 5s, error);
        QVERIFY2(device, error.c_str());
        QCOMPARE(QString::fromLatin1(device->protocol().label()), expected);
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

    // Text marked in another program (the primary selection, which ext
    // data-control announces on the same device) is neither a new owner
    // of the clipboard nor its content, and its offers, let go as they
    // come, are not let go again by the next clipboard change.
    void primarySelectionLeavesTheClipboardAlone()
    {
        QVERIFY(copyElsewhere("on the clipboard"));
        auto opened = ClipboardConnection::openDataControl();
        QVERIFY2(opened.connection, qPrintable(opened.error));
        ClipboardConnection& clipboard = *opened.connection;
        QVERIFY(clipboard.watchOwner());
        // KWin 5.27 gives wl-copy no primary selection to set.
        if (!runWlCopy({QStringLiteral("--primary")}, "marked once"))
            QSKIP("wl-copy cannot set the primary selection on this compositor");
        QVERIFY(runWlCopy({QStringLiteral("--primary")}, "marked twice"));
        QVERIFY(!clipboard.waitForNewOwner(Clock::now() + 300ms));
        QCOMPARE(readThrough(clipboard, QStringLiteral("text/plain;charset=utf-8"), 1024).bytes,
                 QByteArray("on the clipboard"));
        QVERIFY(copyElsewhere("copied after"));
        QVERIFY(clipboard.waitForNewOwner(Clock::now() + 5s));
        QVERIFY(runWlCopy({QStringLiteral("--primary")}, "marked again"));
        QCOMPARE(readThrough(clipboard, QStringLiteral("text/plain;charset=utf-8"), 1024).bytes,
                 QByteArray("copied after"));
    }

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

    // Formats and bytes as the owner offers them, in each name it lists;
    // more than asked for comes cut; a type not offered gives nothing.
    void readsWhatTheOwnerOffers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");         // as the other program copies it
        QTest::addColumn<QStringList>("readAs");   // listed, and each read back whole
        QTest::addColumn<bool>("onlyType");        // the owner lists `type` alone
        QTest::addColumn<int>("cutAt");
        QTest::addColumn<QString>("notOffered");
        const QString utf8 = QStringLiteral("text/plain;charset=utf-8");
        QByteArray image(300 * 1024, '\0');
        for (qsizetype i = 0; i < image.size(); ++i)
            image[i] = char((i * 7 + i / 256) & 0xff);
        QTest::newRow("1 MB of text") << megabyteOfText().toUtf8() << utf8 << QStringList{utf8} << false << 1000
                                      << "image/png";
        QTest::newRow("blanks and newlines, two names")
            << QByteArray("  h\xc3\xa9llo\nworld \xe2\x9c\x93 \n") << utf8 << QStringList{utf8, "UTF8_STRING"} << false
            << 3 << "image/png";
        QTest::newRow("binary, NUL bytes") << image << "image/png" << QStringList{"image/png"} << true << 100 * 1024
                                           << "image/jpeg";
    }

    void readsWhatTheOwnerOffers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        QFETCH(QStringList, readAs);
        QFETCH(bool, onlyType);
        QFETCH(int, cutAt);
        QFETCH(QString, notOffered);
        auto opened = ClipboardConnection::openDataControl();
        QVERIFY2(opened.connection, qPrintable(opened.error));
        ClipboardConnection& clipboard = *opened.connection;

        // The copy's own offer, not the one before it, which may list the same type.
        QVERIFY(clipboard.watchOwner());
        QVERIFY(copyElsewhere(bytes, type));
        QVERIFY(clipboard.waitForNewOwner(Clock::now() + 5s));
        const QStringList formats = clipboard.formats(Clock::now() + 5s);
        if (onlyType)
            QCOMPARE(formats, QStringList{type});
        for (const QString& format : readAs) {
            QVERIFY2(formats.contains(format), qPrintable(formats.join(' ')));
            const auto all = readThrough(clipboard, format, bytes.size());
            QCOMPARE(all.bytes, bytes);
            QVERIFY(!all.cut);
        }
        const auto cut = readThrough(clipboard, type, cutAt);
        QCOMPARE(cut.bytes, bytes.left(cutAt));
        QVERIFY(cut.cut);
        QVERIFY(!clipboard.read(notOffered, 1000, Clock::now() + 5s));
    }

    // A password manager's copy (wl-copy --sensitive, wl-clipboard 2.3 and
    // later) carries KDE's hint beside the text; the reader sees both.
    void readsTheSecretHintOfAnotherProgramsCopy()
    {
        auto opened = ClipboardConnection::openDataControl();
        QVERIFY2(opened.connection, qPrintable(opened.error));
        ClipboardConnection& clipboard = *opened.connection;
        QVERIFY(clipboard.watchOwner());
        if (!runWlCopy({QStringLiteral("--sensitive")}, "hunter2"))
            QSKIP("this wl-copy has no --sensitive (wl-clipboard 2.3 and later)");
        QVERIFY(clipboard.waitForNewOwner(Clock::now() + 5s));
        const QStringList formats = clipboard.formats(Clock::now() + 5s);
        QVERIFY2(formats.contains(QStringLiteral("x-kde-passwordManagerHint")), qPrintable(formats.join(' ')));
        QCOMPARE(readThrough(clipboard, QStringLiteral("x-kde-passwordManagerHint"), 1024).bytes, QByteArray("secret"));
        QCOMPARE(readThrough(clipboard, QStringLiteral("text/plain;charset=utf-8"), 1024).bytes, QByteArray("hunter2"));
    }

    // An emptied clipboard lists nothing, at once, and gives nothing.
    void noSelectionHasNoFormats()
    {
        auto opened = ClipboardConnection::openDataControl();
        QVERIFY2(opened.connection, qPrintable(opened.error));
        ClipboardConnection& clipboard = *opened.connection;
        QVERIFY(runWlCopy({QStringLiteral("--clear")}));
        QVERIFY(waitFor([&] { return clipboard.formats(Clock::now() + 5s).isEmpty(); }, 5000));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(clipboard.formats(Clock::now() + 2s).isEmpty());
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!clipboard.read(QStringLiteral("text/plain"), 100, Clock::now() + 2s));
        QVERIFY(!clipboard.read(QStringLiteral("text/plain;charset=utf-8"), 1000, Clock::now() + 5s));
    }

    // An owner that never writes holds up a read only until its deadline;
    // the types, which the compositor gives, come at once. The reader then
    // lets go of the pipe: the owner finds no one reading it.
    void readGivesUpAtTheDeadline()
    {
        SilentOwner owner;
        QVERIFY(owner.ready());
        auto opened = ClipboardConnection::openDataControl();
        QVERIFY2(opened.connection, qPrintable(opened.error));
        ClipboardConnection& clipboard = *opened.connection;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(clipboard.formats(Clock::now() + 500ms), QStringList{QStringLiteral("text/plain;charset=utf-8")});
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        clock.restart();
        QVERIFY(!clipboard.read(QStringLiteral("text/plain;charset=utf-8"), 100, Clock::now() + 500ms));
        QVERIFY2(clock.elapsed() >= 450 && clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        const std::vector<int>& pipes = owner.pipes();
        QCOMPARE(pipes.size(), std::size_t(1));
        pollfd reader{pipes.front(), POLLOUT, 0};
        QCOMPARE(::poll(&reader, 1, 0), 1);
        QVERIFY2(reader.revents & POLLERR, qPrintable(QString::number(reader.revents)));
    }

    // Without WAYLAND_DISPLAY there is no clipboard to read or to set, and
    // each says why.
    void noWaylandDisplayNoClipboard()
    {
        // The connection kept between reads is taken meanwhile (twice, should
        // its thread hand it back late): a read needs a new one.
        auto held = ClipboardConnection::openDataControl();
        auto alsoHeld = ClipboardConnection::openDataControl();
        QVERIFY(held.connection && alsoHeld.connection);
        const QByteArray display = qgetenv("WAYLAND_DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        auto opened = ClipboardConnection::openDataControl();
        auto owner = ClipboardOwner::createDataControl();
        QTest::ignoreMessage(QtWarningMsg, "Cannot serve the clipboard: No Wayland display: WAYLAND_DISPLAY is not set");
        std::optional<bool> offered;
        owner->offerText(QStringLiteral("nowhere"), false, [&](bool ok) { offered = ok; });
        const bool answered = waitFor([&] { return offered.has_value(); }, 5000);
        qputenv("WAYLAND_DISPLAY", display);
        QVERIFY(!opened.connection);
        QVERIFY2(opened.error.contains(QStringLiteral("WAYLAND_DISPLAY")), qPrintable(opened.error));
        QVERIFY(answered);
        QVERIFY(!*offered);
    }
};

QTEST_GUILESS_MAIN(TestDataControl)
#include "tst_data_control.moc"
