// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace corvelle {

// Corvelle's application id: the name of its installed desktop entry (written
// at install from packaging/io.github.corvelle.Corvelle.desktop.in) less
// ".desktop", by which the desktop finds Corvelle's name and icon
// (notifications) and the portal knows it (the host registry). GNOME's
// settings take only a dotted id.
inline QString applicationId()
{
    return QStringLiteral("io.github.corvelle.Corvelle");
}

}  // namespace corvelle
