// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace corvelle {

// The bindings we made in sway, kept in a file of our own: sway keeps them
// after we crash, and the next start removes what the last one left.
// Each entry is the sway command that removes one binding
// ("unbindsym Mod4+c"). Blocking file calls on the private runtime folder:
// call it only from the keyboard's own thread.
class SwayBindingRecord {
public:
    // The file in $XDG_RUNTIME_DIR/corvelle/ (made 0700 when missing).
    SwayBindingRecord();
    // A file elsewhere, for a folder the caller made.
    explicit SwayBindingRecord(QString filePath) : filePath_(std::move(filePath)) {}

    // The recorded removals; entries that are not a plain unbind of one
    // combo are dropped, so the file cannot make us run other commands.
    QStringList load() const;
    // False when the file could not be written (the folder is missing or
    // not ours): the bindings then live only as long as we do.
    bool save(const QStringList& removals) const;

    static bool isRemoval(const QString& entry);

private:
    QString filePath_;
};

}  // namespace corvelle
