// SPDX-License-Identifier: MIT
#include "viewmodels/server_text.h"

#include <QStringList>

#include <array>

namespace corvelle::ServerText {

namespace {

// More lines than this would make a dialog taller than a small screen.
constexpr qsizetype maxLines = 20;
// Longer than any character reference we decode: "&#x10FFFF;".
constexpr qsizetype maxReferenceLength = 10;

struct NamedReference {
    const char* name;
    char16_t character;
};

constexpr std::array namedReferences{
    NamedReference{"amp", u'&'},     NamedReference{"lt", u'<'},      NamedReference{"gt", u'>'},
    NamedReference{"quot", u'"'},    NamedReference{"apos", u'\''},   NamedReference{"nbsp", u' '},
    NamedReference{"hellip", u'…'},  NamedReference{"mdash", u'—'},   NamedReference{"ndash", u'–'},
    NamedReference{"lsquo", u'‘'},   NamedReference{"rsquo", u'’'},   NamedReference{"ldquo", u'“'},
    NamedReference{"rdquo", u'”'},   NamedReference{"bull", u'•'},    NamedReference{"copy", u'©'},
    NamedReference{"reg", u'®'},     NamedReference{"trade", u'™'},
};

// Elements that stand on lines of their own.
bool breaksLine(QStringView tag)
{
    static const QStringList tags{"p", "div", "li", "ul", "ol", "tr", "table", "h1", "h2", "h3", "h4",
                                  "h5", "h6", "blockquote", "pre", "hr", "section", "article", "header",
                                  "footer", "dt", "dd"};
    return tags.contains(tag);
}

// Elements whose content is no text for the reader.
bool hidesContent(QStringView tag)
{
    return tag == u"script" || tag == u"style" || tag == u"head";
}

class Reader {
public:
    explicit Reader(QStringView markup) : text_(markup), html_(looksLikeMarkup(markup)) {}

    QString read()
    {
        while (at_ < text_.size()) {
            const QChar c = text_[at_];
            if (c == u'<' && startsTag(at_))
                readTag();
            else if (c == u'&')
                readReference();
            else if (c == u'\r' && at_ + 1 < text_.size() && text_[at_ + 1] == u'\n')
                ++at_;
            else
                put(text_[at_++]);
        }
        return out_;
    }

private:
    bool startsTag(qsizetype at) const
    {
        if (at + 1 >= text_.size())
            return false;
        const QChar next = text_[at + 1];
        return next.isLetter() || next == u'/' || next == u'!' || next == u'?';
    }

    // Markup's line breaks are its tags; the source's own are only spacing.
    // Text without a single tag keeps its lines.
    bool looksLikeMarkup(QStringView text) const
    {
        for (qsizetype at = text.indexOf(u'<'); at >= 0; at = text.indexOf(u'<', at + 1))
            if (startsTag(at))
                return true;
        return false;
    }

    void endLine(bool evenAfterAnEmptyOne)
    {
        while (out_.endsWith(u' '))
            out_.chop(1);
        if (evenAfterAnEmptyOne || (!out_.isEmpty() && !out_.endsWith(u'\n')))
            out_ += u'\n';
    }

    void readTag()
    {
        if (text_.sliced(at_).startsWith(u"<!--")) {
            skipPast(u"-->");
            return;
        }
        const qsizetype close = text_.indexOf(u'>', at_);
        if (close < 0) {  // cut off inside a tag: nothing after it is text
            at_ = text_.size();
            return;
        }
        qsizetype name = at_ + 1;
        const bool closing = text_[name] == u'/';
        if (closing)
            ++name;
        qsizetype end = name;
        while (end < close && text_[end].isLetterOrNumber())
            ++end;
        const QString tag = text_.sliced(name, end - name).toString().toLower();
        at_ = close + 1;
        if (!closing && hidesContent(tag) && !text_.sliced(name, close - name).endsWith(u'/')) {
            skipPast(QStringLiteral("</") + tag, Qt::CaseInsensitive);
            const qsizetype after = text_.indexOf(u'>', at_);
            at_ = after < 0 ? text_.size() : after + 1;
        } else if (tag == u"br") {
            endLine(true);
        } else if (breaksLine(tag)) {
            endLine(false);
        } else if (tag == u"td" || tag == u"th") {
            out_ += u' ';
        }
    }

    void skipPast(QStringView marker, Qt::CaseSensitivity cs = Qt::CaseSensitive)
    {
        const qsizetype found = text_.indexOf(marker, at_, cs);
        at_ = found < 0 ? text_.size() : found + marker.size();
    }

    // A reference we do not know stays as it was written.
    void readReference()
    {
        const qsizetype semicolon = text_.indexOf(u';', at_ + 1);
        if (semicolon < 0 || semicolon - at_ > maxReferenceLength) {
            put(text_[at_++]);
            return;
        }
        const QStringView body = text_.sliced(at_ + 1, semicolon - at_ - 1);
        if (body.startsWith(u'#')) {
            bool ok = false;
            const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
            const uint code = hex ? body.sliced(2).toUInt(&ok, 16) : body.sliced(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF && !QChar::isSurrogate(code)) {
                const char32_t character = code;
                for (const QChar unit : QString::fromUcs4(&character, 1))
                    put(unit);
                at_ = semicolon + 1;
                return;
            }
        } else {
            for (const NamedReference& reference : namedReferences) {
                if (body == QLatin1String(reference.name)) {
                    put(QChar(reference.character));
                    at_ = semicolon + 1;
                    return;
                }
            }
        }
        put(text_[at_++]);
    }

    // Control and formatting characters (bidirectional overrides among
    // them) could make the text read as something else: dropped.
    void put(QChar c)
    {
        if (c == u'\n' || c == u'\r') {
            out_ += html_ ? u' ' : u'\n';
            return;
        }
        if (c == u'\t') {
            out_ += u' ';
            return;
        }
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return;
        out_ += c;
    }

    QStringView text_;
    bool html_;
    qsizetype at_ = 0;
    QString out_;
};

// The text's lines with their spacing tidied; empty lines kept.
QStringList tidyLines(const QString& markup)
{
    QStringList lines = Reader(markup).read().split(u'\n');
    for (QString& line : lines)
        line = line.simplified();
    return lines;
}

QString cut(QString text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    qsizetype keep = qMax<qsizetype>(0, maxChars - 1);
    if (keep > 0 && text[keep - 1].isHighSurrogate())
        --keep;
    text.truncate(keep);
    return text.trimmed() + u'…';
}

}  // namespace

QString plain(const QString& markup, qsizetype maxChars)
{
    QStringList kept;
    bool cutShort = false;
    bool blankBefore = false;
    for (const QString& line : tidyLines(markup)) {
        // One empty line at most between two with text, none at the ends.
        if (line.isEmpty()) {
            blankBefore = !kept.isEmpty();
            continue;
        }
        if (kept.size() + (blankBefore ? 2 : 1) > maxLines) {
            cutShort = true;
            break;
        }
        if (blankBefore)
            kept.append(QString());
        kept.append(line);
        blankBefore = false;
    }
    if (cutShort)
        kept.last() += u'…';
    return cut(kept.join(u'\n'), maxChars);
}

QString oneLine(const QString& markup, qsizetype maxChars)
{
    QStringList words = tidyLines(markup);
    words.removeAll(QString());
    return cut(words.join(u' '), maxChars);
}

}  // namespace corvelle::ServerText
