// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace corvelle {

// The system clipboard as another program offers it, read from any thread
// on a display connection of its own: an owner that is slow or never
// answers holds up only the thread that reads, and only until the deadline.
// One read at a time per connection.
class ClipboardConnection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    struct Data {
        QByteArray bytes;
        bool cut = false;  // the owner had more than was asked for
    };

    virtual ~ClipboardConnection() = default;

    // The formats the owner offers (MIME types and the system's own target
    // names, as it names them); empty when there is no owner or it did not
    // answer in time.
    virtual QStringList formats(Deadline deadline) = 0;
    // At most `maxBytes` of the clipboard in that format; none when the
    // owner refused it or did not deliver it all in time.
    virtual std::optional<Data> read(const QString& format, qsizetype maxBytes, Deadline deadline) = 0;

    // Starts noting every program that takes the clipboard from here on;
    // false where the back-end cannot tell, and then waitForNewOwner never
    // sees one.
    virtual bool watchOwner() { return false; }
    // Whether a program took the clipboard since watchOwner, waiting for
    // one until the deadline. An owner that sets the same selection again
    // counts; a program that already owns it and only changes its text
    // does not say so.
    virtual bool waitForNewOwner(Deadline) { return false; }
    // Whether every copy announces a new owner here (on Wayland each copy is
    // a new offer); where not, a copy may change the text of the present
    // owner without a word, and a wait for a new owner is no longer than the
    // settle time.
    virtual bool copiesAlwaysTakeOwnership() const { return false; }
    // From now on formats, read and the owner's watch are of the primary
    // selection (the text selected now) instead of the clipboard; false
    // where the back-end has none, and the clipboard stays.
    virtual bool usePrimarySelection() { return false; }

    // A connection to the X display, or none (with why) when there is none.
    struct Opened {
        std::unique_ptr<ClipboardConnection> connection;
        QString error;
    };
    static Opened openX11();
    // The Wayland clipboard through data-control (ext or wlr) on a connection of
    // its own, read in this process; sees new owners as they come. Our own
    // offers (ClipboardOwner::createDataControl) do not count as new owners.
    static Opened openDataControl();
    // Readies, off this thread, the data-control connection the first read
    // takes: KWin answers a new one only once it has checksummed our
    // executable. Returns at once.
    static void prepareDataControl();
};

}  // namespace corvelle
