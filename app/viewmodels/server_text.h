// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace corvelle::ServerText {

// Text that a server sent (a release's notes, an HTTP reason phrase) as the
// user should read it: tags dropped, character references decoded, spacing
// tidied, and at most `maxChars` long (cut ones end in an ellipsis). Nothing
// of the markup survives, so whatever shows it never follows a link or loads
// an image the server named.
QString plain(const QString& markup, qsizetype maxChars);

// The same on one line, for a reason that goes into a sentence or a log line.
QString oneLine(const QString& markup, qsizetype maxChars);

}  // namespace corvelle::ServerText
