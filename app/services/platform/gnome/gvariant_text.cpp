// SPDX-License-Identifier: MIT
#include "services/platform/gnome/gvariant_text.h"

#include <algorithm>

namespace corvelle::gvariant_text {

namespace {

// Reads the text from the front, one token at a time; the first error stops it.
class Reader {
public:
    explicit Reader(QStringView text) : text_(text) {}

    bool atEnd()
    {
        skipSpace();
        return position_ == text_.size();
    }

    // Compared by hand: GCC 16 at -O2 folds the one-character shortcut of Qt
    // 6.11's QStringView::startsWith two ways when the word is a constant
    // handed down to here, keeps neither branch, and makes the whole parser a
    // trap instruction.
    bool take(QStringView word)
    {
        skipSpace();
        const QStringView rest = text_.sliced(position_);
        if (rest.size() < word.size() || !std::equal(word.begin(), word.end(), rest.begin()))
            return false;
        position_ += word.size();
        return true;
    }

    std::optional<QString> quoted()
    {
        skipSpace();
        if (position_ == text_.size())
            return fail(QStringLiteral("a string is missing"));
        const QChar quote = text_.at(position_);
        if (quote != QLatin1Char('\'') && quote != QLatin1Char('"'))
            return fail(QStringLiteral("a string is missing"));
        ++position_;
        QString string;
        while (position_ < text_.size()) {
            const QChar c = text_.at(position_++);
            if (c == quote)
                return string;
            if (c != QLatin1Char('\\')) {
                string.append(c);
                continue;
            }
            if (!escaped(string))
                return std::nullopt;
        }
        return fail(QStringLiteral("a string is not closed"));
    }

    std::nullopt_t fail(const QString& what)
    {
        if (error_.isEmpty())
            error_ = QStringLiteral("%1 at character %2").arg(what).arg(position_ + 1);
        return std::nullopt;
    }

    bool failed(const QString& what)
    {
        fail(what);
        return false;
    }

    QString error() const { return error_; }

private:
    void skipSpace()
    {
        while (position_ < text_.size() && text_.at(position_).isSpace())
            ++position_;
    }

    bool escaped(QString& string)
    {
        if (position_ == text_.size())
            return failed(QStringLiteral("a string is not closed"));
        const QChar c = text_.at(position_++);
        switch (c.unicode()) {
        case '\\':
        case '\'':
        case '"':
            string.append(c);
            return true;
        case 'a': string.append(QLatin1Char('\a')); return true;
        case 'b': string.append(QLatin1Char('\b')); return true;
        case 'f': string.append(QLatin1Char('\f')); return true;
        case 'n': string.append(QLatin1Char('\n')); return true;
        case 'r': string.append(QLatin1Char('\r')); return true;
        case 't': string.append(QLatin1Char('\t')); return true;
        case 'v': string.append(QLatin1Char('\v')); return true;
        case 'u': return codePoint(string, 4);
        case 'U': return codePoint(string, 8);
        default:
            return failed(QStringLiteral("an unknown escape"));
        }
    }

    bool codePoint(QString& string, int digits)
    {
        const QStringView hex = text_.mid(position_, digits);
        bool ok = hex.size() == digits;
        for (const QChar c : hex)
            ok = ok && ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                        || (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
        const char32_t value = ok ? hex.toUInt(&ok, 16) : 0;
        // No NUL (GLib's strings end there) and no surrogate halves.
        if (!ok || value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return failed(QStringLiteral("a bad \\u or \\U escape"));
        position_ += digits;
        string.append(QString::fromUcs4(&value, 1));
        return true;
    }

    QStringView text_;
    qsizetype position_ = 0;
    QString error_;
};

// The characters GLib's printer writes as they are; the rest become escapes,
// so a value can hold no line break or control character in its text form.
bool isPlain(char32_t c)
{
    return c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0);
}

Strings refused(Reader& reader, const QString& what)
{
    reader.failed(what);
    return {QStringList(), reader.error()};
}

}  // namespace

Strings parseStringArray(QStringView text)
{
    Reader reader(text);
    reader.take(u"@as");
    if (!reader.take(u"["))
        return refused(reader, QStringLiteral("[ is missing"));
    QStringList strings;
    if (!reader.take(u"]")) {
        for (;;) {
            const auto string = reader.quoted();
            if (!string)
                return {{}, reader.error()};
            strings.append(*string);
            if (reader.take(u"]"))
                break;
            if (!reader.take(u","))
                return refused(reader, QStringLiteral(", or ] is missing"));
        }
    }
    if (!reader.atEnd())
        return refused(reader, QStringLiteral("text follows the list"));
    return {strings, QString()};
}

String parseString(QStringView text)
{
    Reader reader(text);
    const auto string = reader.quoted();
    if (!string)
        return {QString(), reader.error()};
    if (!reader.atEnd()) {
        reader.failed(QStringLiteral("text follows the string"));
        return {QString(), reader.error()};
    }
    return {*string, QString()};
}

QString writeString(const QString& string)
{
    QString text = QStringLiteral("'");
    for (const char32_t c : string.toUcs4()) {
        if (c == U'\\' || c == U'\'') {
            text.append(QLatin1Char('\\'));
            text.append(QChar(char16_t(c)));
        } else if (isPlain(c)) {
            text.append(QString::fromUcs4(&c, 1));
        } else {
            text.append(QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0')));
        }
    }
    text.append(QLatin1Char('\''));
    return text;
}

QString writeStringArray(const QStringList& strings)
{
    if (strings.isEmpty())
        return QStringLiteral("@as []");
    QStringList written;
    for (const QString& string : strings)
        written.append(writeString(string));
    return QLatin1Char('[') + written.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace corvelle::gvariant_text
