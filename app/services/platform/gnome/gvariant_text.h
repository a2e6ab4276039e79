// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace corvelle::gvariant_text {

// The GVariant text form of strings and string arrays, as `gsettings get`
// prints them and `gsettings set` reads them: 'text' or "text" with the
// escapes \\ \' \" \a \b \f \n \r \t \v \uXXXX \UXXXXXXXX; an array is
// [ ... ] or @as [ ... ]. Anything else is refused, never guessed at: a
// value read wrongly would be written back changed.

struct Strings {
    QStringList strings;
    QString error;  // empty when the text was read
};

struct String {
    QString string;
    QString error;
};

Strings parseStringArray(QStringView text);
String parseString(QStringView text);

// Text that parseString and GLib read back as `string`.
QString writeString(const QString& string);
// "@as []" or "['a', 'b']".
QString writeStringArray(const QStringList& strings);

}  // namespace corvelle::gvariant_text
