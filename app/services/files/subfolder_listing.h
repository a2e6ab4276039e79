// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

namespace corvelle {

// What a look into one folder found: its visible sub-folders, or why there
// are none to show.
struct SubfolderListing {
    enum class Outcome { listed, missing, notAFolder, unreadable };

    Outcome outcome = Outcome::missing;
    QStringList names;  // sorted as a person reads them: case aside, digits by value
    // More sub-folders than the caller's cap, or more entries than it
    // allows to be read: `names` holds only the first ones found.
    bool truncated = false;
};

// Lists the sub-folders of `folder` (an absolute path), links to folders
// included, hidden ones left out. Names the path, so it may block for as
// long as the file system does: call it on FileSystemThreads only. Reads at
// most `maxEntries` entries of the folder and keeps at most `maxFolders`
// names, so a folder of millions of files costs a bounded time and memory.
SubfolderListing listSubfolders(const QString& folder, int maxFolders, int maxEntries);

// Whether `path` is a folder now (following links): the same outcomes,
// without the listing.
SubfolderListing::Outcome checkFolder(const QString& path);

}  // namespace corvelle
