// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

namespace corvelle {

// The KWin script that places our window of one title, and the name KWin
// knows it by. A title has one name, so a new run replaces what an earlier
// run left loaded.
QString kwinPlacementScriptName(const QString& title);
QByteArray kwinPlacementScript(const QString& title, bool focusedWhenShown);

}  // namespace corvelle
