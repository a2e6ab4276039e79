// SPDX-License-Identifier: MIT
#pragma once

#include "services/application/file_system_threads.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace corvelle {

// What a read of the clipboard looks for, in this order: the first kind
// found ends the read.
struct ClipboardWants {
    bool fileUrls = false;
    bool image = false;
    qsizetype textBytes = 0;  // the most text worth reading, as UTF-8; 0 for none
    // readAfterChange reads the text selected now (the primary selection)
    // first and makes the change only where there is none; the change is
    // then given the new owner's wait wherever an owner can be seen.
    bool selectionFirst = false;
};

struct ClipboardContents {
    QList<QUrl> fileUrls;
    std::optional<QImage> image;
    std::optional<QString> text;
    bool textCut = false;         // the clipboard held more text than was read
    std::optional<QString> error;  // why nothing could be read
    // readAfterChange: no program took the clipboard within the wait where
    // a copy would have; what it holds is from before and was not read.
    bool nothingCopied = false;
};

// Reads the system clipboard away from the main thread, which keeps
// drawing and answering clicks meanwhile: an owner that is slow, never
// answers or offers gigabytes costs a thread for at most the time limit and
// the size bounds. Images are decoded there too, within a pixel bound. The
// answer comes back on the main thread.
class ClipboardReader : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultTimeLimit{3000};
    // Image bytes beyond this are not read: a PNG of the largest picture
    // worth decoding fits.
    static constexpr qsizetype maxImageBytes = 64 * 1024 * 1024;
    static constexpr qsizetype maxFileListBytes = 1024 * 1024;

    explicit ClipboardReader(std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject* parent = nullptr);
    ~ClipboardReader() override;

    // `done` runs once, on this object's thread, unless this object is gone.
    void read(ClipboardWants wants, std::function<void(ClipboardContents)> done);
    // As read(), for a clipboard about to change: `change` runs on this
    // object's thread once the clipboard is watched. Where a new owner can
    // be seen, the read follows as soon as a program takes the clipboard;
    // else after `newOwnerWait` where every copy takes it (Wayland), or
    // after `settle`, as where no owner can be seen. Both count within the
    // limit.
    void readAfterChange(ClipboardWants wants, std::function<void()> change, std::chrono::milliseconds newOwnerWait,
                         std::chrono::milliseconds settle, std::function<void(ClipboardContents)> done);

private:
    std::chrono::milliseconds timeLimit_;
    FileSystemThreads threads_;
};

}  // namespace corvelle
