// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace corvelle {

// What a slot's text is, for its badge and caption.
enum class ContentType { code, url, command, email, phone, apiKey, text };

// The fixed raw strings "code", "url", "command", "email", "phone", "apiKey", "text".
QString rawValue(ContentType type);
// Exact, case-sensitive match of a raw string.
std::optional<ContentType> contentTypeFromRaw(QStringView raw);
// Badge label ("Code", "URL", "Cmd", "Email", "Phone", "Key", "Text").
QString badgeLabel(ContentType type);
// Badge symbol name as the views ask for it ("chevron.left.forwardslash.chevron.right", "link", ...).
QString badgeSymbol(ContentType type);

struct ContentClassification {
    ContentType type = ContentType::text;
    std::optional<QString> metadata;  // the caption; "Sensitive" for apiKey

    bool operator==(const ContentClassification&) const = default;
};

namespace ContentClassifier {

// Pure and cheap: no I/O, no state, nothing cached. Every input gets a result.
ContentClassification classify(const QString& text);
// The display name of a well-known site for a host name, if it is one.
std::optional<QString> siteName(const QString& host);

}  // namespace ContentClassifier

}  // namespace corvelle
