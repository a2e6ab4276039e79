// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace corvelle {

// Where the application and the daemon keep their files. Both programs must
// agree on these folders, so the rules mirror the daemon's own.
namespace DataPaths {

// HOME when set and not empty, else the user database's entry; empty when
// neither is known.
QString homeFolder();

// $XDG_DATA_HOME when set and absolute, else <home>/.local/share.
std::optional<QString> dataFolder();

// <data>/Corvelle, the folder that also holds the daemon's database.
std::optional<QString> corvelleFolder();

// Creates `path` and its missing parents; the last component gets mode
// 0700 (slots and pasted images can hold secrets). False when it is not a
// folder afterwards.
bool makePrivateFolder(const QString& path);
// The same for a folder and the one that holds it, such as Corvelle/logs:
// both private, whichever of the two comes first.
bool makePrivateFolderAndParent(const QString& path);

// A folder only we can use: a real folder (no link), owned by us, with no
// rights for anyone else. A shared temporary folder may hold one made by
// another user under the name we would pick.
bool isOwnPrivateFolder(const QString& path);

}  // namespace DataPaths
}  // namespace corvelle
