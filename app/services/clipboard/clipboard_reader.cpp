// SPDX-License-Identifier: MIT
#include "services/clipboard/clipboard_reader.h"

#include "services/clipboard/pasteboard.h"
#include "services/platform/platform_backends.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <thread>

namespace corvelle {

namespace {

using Clock = std::chrono::steady_clock;

const QString uriList = QStringLiteral("text/uri-list");
const QString gnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
const QString latin1Text = QStringLiteral("STRING");
// Best first; all but the last are UTF-8.
const QStringList textFormats = {QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain;charset=utf-8"),
                                 QStringLiteral("text/plain"), latin1Text};

// The clipboard as read, before a found image is decoded.
struct RawContents {
    ClipboardContents contents;
    QString imageFormat;
    QByteArray imageBytes;
};

QString noAnswer(std::chrono::milliseconds limit)
{
    return QStringLiteral("the clipboard's owner did not answer within %1 seconds").arg(double(limit.count()) / 1000.0);
}

// A cut can end inside a character; that part is dropped, not shown as a
// replacement mark.
QByteArray withoutPartialCharacter(QByteArray bytes)
{
    qsizetype start = bytes.size();
    while (start > 0 && start > bytes.size() - 4 && (uchar(bytes[start - 1]) & 0xc0) == 0x80)
        --start;
    if (start == 0)
        return bytes;
    const uchar lead = uchar(bytes[start - 1]);
    const qsizetype length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (bytes.size() - (start - 1) < length)
        bytes.truncate(start - 1);
    return bytes;
}

QStringList imageCandidates(const QStringList& formats)
{
    QStringList images;
    for (const QString& format : formats) {
        if (format.startsWith(QStringLiteral("image/")))
            images << format;
    }
    // The format every image program offers and any decoder reads.
    const qsizetype png = images.indexOf(QStringLiteral("image/png"));
    if (png > 0)
        images.move(png, 0);
    return images;
}

// What makes the clipboard change before a read, how long a new owner is
// awaited where one can be seen, and how long a change that cannot be seen
// is given.
struct Change {
    std::function<void()> make;  // returns at once
    std::chrono::milliseconds newOwnerWait;
    std::chrono::milliseconds settle;
};

std::optional<QString> readText(ClipboardConnection& clipboard, const QStringList& formats, qsizetype maxBytes,
                                ClipboardConnection::Deadline deadline, bool* cut);

// The text selected now, or none (no primary selection here, nothing
// selected, not text, or no answer in time).
std::optional<QString> selectedText(qsizetype maxBytes, ClipboardConnection::Deadline deadline, bool* cut)
{
    auto opened = PlatformBackends::current().openClipboard();
    if (!opened.connection || !opened.connection->usePrimarySelection())
        return std::nullopt;
    ClipboardConnection& selection = *opened.connection;
    const QStringList formats = selection.formats(deadline);
    auto text = readText(selection, formats, maxBytes, deadline, cut);
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

RawContents readRaw(const ClipboardWants& wants, std::chrono::milliseconds timeLimit,
                    const std::optional<Change>& change)
{
    const auto deadline = Clock::now() + timeLimit;
    RawContents raw;
    auto opened = PlatformBackends::current().openClipboard();
    if (!opened.connection) {
        if (change)
            change->make();
        raw.contents.error = opened.error;
        return raw;
    }
    ClipboardConnection& clipboard = *opened.connection;
    if (change && wants.selectionFirst && wants.textBytes > 0) {
        bool cut = false;
        if (auto text = selectedText(wants.textBytes, deadline, &cut)) {
            raw.contents.text = std::move(text);
            raw.contents.textCut = cut;
            return raw;
        }
    }
    if (change) {
        // Watched before the change is made, so that a new owner cannot
        // come unseen in between. The change only starts here: the keys it
        // types reach the application when they do, and it copies when it
        // gets to them. Where every copy takes the clipboard, the new owner
        // is given longer than the settle time; none by then means nothing
        // was copied. Elsewhere a program that already owns the clipboard
        // may change it without taking it again, and the settle time is all
        // a copy is given, seen or not.
        // Where the selection was read first, the copy is all that is left,
        // and it comes through more hands (the desktop's): it too is given
        // the new owner's wait, and none by then means nothing was copied.
        const bool watching = clipboard.watchOwner();
        change->make();
        if (watching) {
            const bool everyCopySeen = clipboard.copiesAlwaysTakeOwnership() || wants.selectionFirst;
            const auto wait = everyCopySeen ? change->newOwnerWait : change->settle;
            if (!clipboard.waitForNewOwner(std::min(deadline, Clock::now() + wait)) && everyCopySeen) {
                raw.contents.nothingCopied = true;
                return raw;
            }
        } else {
            std::this_thread::sleep_until(std::min(deadline, Clock::now() + change->settle));
        }
    }
    const auto outOfTime = [&] {
        if (Clock::now() < deadline)
            return false;
        raw.contents.error = noAnswer(timeLimit);
        return true;
    };
    const QStringList formats = clipboard.formats(deadline);
    if (formats.isEmpty()) {
        outOfTime();
        return raw;
    }

    if (wants.fileUrls) {
        QMimeData lists;
        for (const QString& format : {uriList, gnomeCopiedFiles}) {
            if (!formats.contains(format))
                continue;
            const auto data = clipboard.read(format, ClipboardReader::maxFileListBytes, deadline);
            if (data && !data->cut)
                lists.setData(format, data->bytes);
            else if (outOfTime())
                return raw;
        }
        raw.contents.fileUrls = Pasteboard::fileUrlsIn(lists);
        if (!raw.contents.fileUrls.isEmpty())
            return raw;
    }

    if (wants.image) {
        for (const QString& format : imageCandidates(formats)) {
            const auto data = clipboard.read(format, ClipboardReader::maxImageBytes, deadline);
            if (data && !data->cut && !data->bytes.isEmpty()) {
                raw.imageFormat = format;
                raw.imageBytes = data->bytes;
                return raw;
            }
            if (outOfTime())
                return raw;
        }
    }

    if (wants.textBytes > 0) {
        bool cut = false;
        raw.contents.text = readText(clipboard, formats, wants.textBytes, deadline, &cut);
        raw.contents.textCut = cut;
        if (!raw.contents.text)
            outOfTime();
    }
    return raw;
}

// The best text format offered, or none (none offered, or no answer in time).
std::optional<QString> readText(ClipboardConnection& clipboard, const QStringList& formats, qsizetype maxBytes,
                                ClipboardConnection::Deadline deadline, bool* cut)
{
    for (const QString& format : textFormats) {
        if (!formats.contains(format))
            continue;
        const auto data = clipboard.read(format, maxBytes, deadline);
        if (!data) {
            if (Clock::now() >= deadline)
                return std::nullopt;
            continue;
        }
        *cut = data->cut;
        return format == latin1Text ? QString::fromLatin1(data->bytes)
                                    : QString::fromUtf8(withoutPartialCharacter(data->bytes));
    }
    return std::nullopt;
}

}  // namespace

ClipboardReader::ClipboardReader(std::chrono::milliseconds timeLimit, QObject* parent)
    // The read keeps to its deadline itself; the threads' own limit only
    // drops an answer from a display that stopped answering.
    : QObject(parent), timeLimit_(timeLimit), threads_(timeLimit + std::chrono::milliseconds(400))
{
}

ClipboardReader::~ClipboardReader()
{
    threads_.close();
}

void ClipboardReader::read(ClipboardWants wants, std::function<void(ClipboardContents)> done)
{
    readAfterChange(wants, nullptr, std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::move(done));
}

void ClipboardReader::readAfterChange(ClipboardWants wants, std::function<void()> change,
                                      std::chrono::milliseconds newOwnerWait, std::chrono::milliseconds settle,
                                      std::function<void(ClipboardContents)> done)
{
    // Touched on this object's thread only; the read's thread merely holds it.
    struct Pending {
        std::function<void(ClipboardContents)> done;
        bool answered = false;
        bool decoding = false;
    };
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    const auto finish = [pending](ClipboardContents contents) {
        if (std::exchange(pending->answered, true))
            return;
        pending->done(std::move(contents));
    };
    const auto timedOut = [this] {
        ClipboardContents contents;
        contents.error = noAnswer(timeLimit_);
        return contents;
    };

    // A display that stopped answering holds the thread past the read's own
    // deadline; the caller hears of it at the limit all the same.
    QTimer::singleShot(timeLimit_ + std::chrono::milliseconds(500), this, [pending, finish, timedOut] {
        if (!pending->decoding)
            finish(timedOut());
    });

    std::optional<Change> changeFirst;
    if (change) {
        QPointer<ClipboardReader> self(this);
        changeFirst = Change{[self, change] {
                                 QMetaObject::invokeMethod(QCoreApplication::instance(), [self, change] {
                                     if (self)
                                         change();
                                 });
                             },
                             newOwnerWait, settle};
    }
    const std::chrono::milliseconds timeLimit = timeLimit_;
    threads_.run<RawContents>(this, [wants, timeLimit, changeFirst] { return readRaw(wants, timeLimit, changeFirst); },
                              [this, pending, finish, timedOut](std::optional<RawContents> raw) {
        if (!raw)
            return finish(timedOut());
        if (raw->imageBytes.isEmpty() || pending->answered)
            return finish(raw->contents);
        // Read in time; the decoding is bounded by the picture's size instead.
        pending->decoding = true;
        QPointer<ClipboardReader> self(this);
        QThreadPool::globalInstance()->start([self, finish, raw = std::move(*raw)]() mutable {
            QMimeData image;
            image.setData(raw.imageFormat, raw.imageBytes);
            raw.contents.image = Pasteboard::imageIn(image);
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, finish, contents = std::move(raw.contents)] {
                if (self)
                    finish(contents);
            });
        });
    });
}

}  // namespace corvelle
