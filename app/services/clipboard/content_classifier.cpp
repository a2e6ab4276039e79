// SPDX-License-Identifier: MIT
#include "services/clipboard/content_classifier.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <algorithm>
#include <array>
#include <span>

namespace corvelle {

namespace {

// ---------------------------------------------------------------------------
// Fixed tables
// ---------------------------------------------------------------------------

// Vendor secret markers first, then the shapes every bearer token or JWT has.
constexpr std::array<QStringView, 27> apiKeyPrefixes = {
    u"sk-",  u"pk_",  u"sk_",  u"api_",                                          // secret keys
    u"ghp_", u"gho_", u"ghu_", u"ghs_",                                          // code hosting tokens
    u"xoxb-", u"xoxp-", u"xoxa-", u"xoxs-",                                      // chat tokens
    u"AKIA", u"ABIA", u"ACCA", u"AGPA", u"AIDA", u"AIPA",                        // cloud access key ids
    u"ANPA", u"ANVA", u"APKA", u"AROA", u"ASCA", u"ASIA",
    u"eyJ",  u"Bearer ", u"bearer ",                                             // JWT head, bearer scheme
};

struct KnownSite {
    QStringView domain;
    QStringView name;
};

constexpr std::array<KnownSite, 37> knownSites = {{
    {u"github.com", u"GitHub"},
    {u"gitlab.com", u"GitLab"},
    {u"bitbucket.org", u"Bitbucket"},
    {u"figma.com", u"Figma"},
    {u"notion.so", u"Notion"},
    {u"slack.com", u"Slack"},
    {u"discord.com", u"Discord"},
    {u"discord.gg", u"Discord"},
    {u"twitter.com", u"Twitter"},
    {u"x.com", u"X"},
    {u"linkedin.com", u"LinkedIn"},
    {u"stackoverflow.com", u"Stack Overflow"},
    {u"medium.com", u"Medium"},
    {u"youtube.com", u"YouTube"},
    {u"youtu.be", u"YouTube"},
    {u"google.com", u"Google"},
    {u"docs.google.com", u"Google Docs"},
    {u"drive.google.com", u"Google Drive"},
    {u"sheets.google.com", u"Google Sheets"},
    {u"dropbox.com", u"Dropbox"},
    {u"trello.com", u"Trello"},
    {u"jira.atlassian.com", u"Jira"},
    {u"confluence.atlassian.com", u"Confluence"},
    {u"npmjs.com", u"npm"},
    {u"pypi.org", u"PyPI"},
    {u"crates.io", u"Crates.io"},
    {u"hub.docker.com", u"Docker Hub"},
    {u"aws.amazon.com", u"AWS"},
    {u"console.aws.amazon.com", u"AWS"},
    {u"portal.azure.com", u"Azure"},
    {u"console.cloud.google.com", u"GCP"},
    {u"vercel.com", u"Vercel"},
    {u"netlify.com", u"Netlify"},
    {u"heroku.com", u"Heroku"},
    {u"reddit.com", u"Reddit"},
    {u"apple.com", u"Apple"},
    {u"developer.apple.com", u"Apple Developer"},
}};

constexpr std::array<QStringView, 85> commandWords = {
    u"npm",       u"npx",       u"yarn",      u"pnpm",       u"bun",          u"git",
    u"gh",        u"pip",       u"pip3",      u"python",     u"python3",      u"poetry",
    u"pipenv",    u"uv",        u"docker",    u"docker-compose", u"kubectl",  u"podman",
    u"helm",      u"brew",      u"apt",       u"apt-get",    u"yum",          u"dnf",
    u"pacman",    u"snap",      u"cargo",     u"rustc",      u"rustup",       u"go",
    u"gofmt",     u"swift",     u"swiftc",    u"xcodebuild", u"xcrun",        u"xcode-select",
    u"curl",      u"wget",      u"http",      u"httpie",     u"ssh",          u"scp",
    u"rsync",     u"sftp",      u"make",      u"cmake",      u"ninja",        u"meson",
    u"gradle",    u"mvn",       u"ant",       u"node",       u"deno",         u"tsx",
    u"ts-node",   u"ruby",      u"gem",       u"bundle",     u"rake",         u"php",
    u"composer",  u"terraform", u"ansible",   u"vagrant",    u"aws",          u"az",
    u"gcloud",    u"firebase",  u"heroku",    u"vercel",     u"netlify",      u"fly",
    u"cd",        u"ls",        u"mkdir",     u"rm",         u"cp",           u"mv",
    u"cat",       u"grep",      u"find",      u"chmod",      u"chown",        u"sudo",
    u"su",
};

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

constexpr QChar lineFeed = u'\n';
constexpr QChar blank = u' ';

// A CR LF pair counts too, because it carries its line feed.
bool hasLineBreak(QStringView text)
{
    return text.contains(lineFeed);
}

bool containsAny(QStringView text, std::initializer_list<QStringView> needles)
{
    for (QStringView needle : needles) {
        if (text.contains(needle))
            return true;
    }
    return false;
}

// Counts user-perceived characters, so an emoji sequence or a letter with a
// combining accent is one character however many code units it takes.
qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString firstCharacters(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        end = next;
    }
    return text.left(end);
}

char32_t firstCodePoint(QStringView character)
{
    if (character.size() >= 2 && character[0].isHighSurrogate() && character[1].isLowSurrogate())
        return QChar::surrogateToUcs4(character[0], character[1]);
    return character[0].unicode();
}

// What the key-shape test needs to know about a text's characters. A
// character's properties are those of its first code point (its base), so a
// letter carrying combining marks still counts as one letter.
struct CharacterProfile {
    qsizetype characters = 0;
    qsizetype keyLikeCharacters = 0;  // letters, numbers, '-' and '_'
    bool hasUpper = false;
    bool hasLower = false;
    bool hasNumber = false;
};

CharacterProfile profileCharacters(const QString& text)
{
    CharacterProfile profile;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const char32_t base = firstCodePoint(QStringView(text).sliced(start, end - start));
        start = end;

        ++profile.characters;
        if (QChar::isLetter(base) || QChar::isNumber(base) || base == U'-' || base == U'_')
            ++profile.keyLikeCharacters;
        profile.hasUpper = profile.hasUpper || QChar::isUpper(base);
        profile.hasLower = profile.hasLower || QChar::isLower(base);
        profile.hasNumber = profile.hasNumber || QChar::isNumber(base);
    }
    return profile;
}

qsizetype blankSeparatedPieceCount(QStringView text)
{
    return text.split(blank, Qt::SkipEmptyParts).size();
}

// ---------------------------------------------------------------------------
// Fixed patterns
// ---------------------------------------------------------------------------

// Unicode properties make \d and \s cover every script, not only ASCII.
constexpr auto unicodePatternOptions = QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression& emailPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"re(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)re"),
        unicodePatternOptions);
    return pattern;
}

const std::array<QRegularExpression, 3>& phonePatterns()
{
    static const std::array<QRegularExpression, 3> patterns = {
        QRegularExpression(QStringLiteral(R"re(^\+?1?[-.\s]?\(?\d{3}\)?[-.\s]?\d{3}[-.\s]?\d{4}$)re"),
                           unicodePatternOptions),
        QRegularExpression(QStringLiteral(R"re(^\+\d{1,3}[-.\s]?\d{1,4}[-.\s]?\d{1,4}[-.\s]?\d{1,9}$)re"),
                           unicodePatternOptions),
        QRegularExpression(QStringLiteral(R"re(^\d{3}[-.\s]?\d{3}[-.\s]?\d{4}$)re"),
                           unicodePatternOptions),
    };
    return patterns;
}

const QRegularExpression& webSchemePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"re(^https?://)re"), unicodePatternOptions);
    return pattern;
}

const QRegularExpression& wwwPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"re(^www\.)re"),
                                            unicodePatternOptions | QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool matches(const QRegularExpression& pattern, const QString& text)
{
    return pattern.match(text).hasMatch();
}

// ---------------------------------------------------------------------------
// Language rules
// ---------------------------------------------------------------------------

// How a rule's markers are compared with the text.
enum class MarkerComparison { exact, bothLowerCased, textUpperCased };

struct LanguageRule {
    QStringView language;
    std::span<const QStringView> markers;  // empty: the extra condition alone decides
    MarkerComparison comparison = MarkerComparison::exact;
    bool (*extraCondition)(QStringView text) = nullptr;
};

constexpr QStringView typeScriptMarkers[] = {
    u": string", u": number", u": boolean", u"interface ", u": Promise<", u"<T>", u"as const", u": void"};
constexpr QStringView javaScriptMarkers[] = {
    u"const ", u"let ", u"var ", u"=> ", u"function ", u"async ", u"await ", u"import ",
    u"export ", u"require(", u"module.exports", u"console.log"};
constexpr QStringView pythonMarkers[] = {
    u"def ", u"class ", u"import ", u"from ", u"if __name__", u"self.", u"print(", u"elif ",
    u"except:", u"lambda ", u"async def", u"await "};
constexpr QStringView swiftMarkers[] = {
    u"func ", u"var ", u"let ", u"guard ", u"if let ", u"struct ", u"enum ", u"@State", u"@Binding",
    u"@Published", u"@Observable", u"some View", u"-> Void", u"-> Bool", u"-> String", u"-> Int", u"?."};
constexpr QStringView rustMarkers[] = {
    u"fn ", u"let mut ", u"impl ", u"pub fn", u"pub struct", u"pub enum", u"-> Result<", u"-> Option<",
    u"&self", u"&mut ", u"::new()", u"unwrap()"};
constexpr QStringView goMarkers[] = {
    u"func ", u"package ", u"import (", u"type ", u"go func", u"defer ", u"make(", u"range ", u":= ",
    u"interface{}", u"err != nil"};
constexpr QStringView kotlinMarkers[] = {
    u"fun ", u"val ", u"var ", u"data class", u"suspend fun", u"?: ", u"?.let", u"object ",
    u"companion object"};
constexpr QStringView javaMarkers[] = {
    u"public class", u"private ", u"protected ", u"public static void main", u"System.out", u"@Override",
    u"new ", u"ArrayList<", u"HashMap<"};
constexpr QStringView cppMarkers[] = {
    u"std::", u"cout <<", u"cin >>", u"template<", u"class ", u"namespace ", u"vector<", u"string ",
    u"nullptr", u"auto "};
constexpr QStringView cMarkers[] = {
    u"#include", u"int main", u"printf(", u"malloc(", u"free(", u"sizeof(", u"NULL", u"void *", u"char *",
    u"int *"};
constexpr QStringView rubyMarkers[] = {
    u"def ", u"end", u"puts ", u"require ", u"attr_", u"class ", u"module ", u"do |", u".each ", u".map ",
    u"nil", u"#{"};
constexpr QStringView htmlMarkers[] = {
    u"<html", u"<div", u"<span", u"<p>", u"<head", u"<body", u"<!DOCTYPE", u"<script", u"<style", u"<link",
    u"<meta", u"</"};
constexpr QStringView cssMarkers[] = {
    u"display:", u"margin:", u"padding:", u"color:", u"background:", u"font-size:", u"border:", u"flex:",
    u"grid:", u"@media"};
constexpr QStringView yamlMarkers[] = {u"---", u"- ", u": |", u": >", u"  - "};
constexpr QStringView sqlMarkers[] = {
    u"SELECT ", u"INSERT ", u"UPDATE ", u"DELETE ", u"CREATE TABLE", u"DROP TABLE", u"ALTER TABLE",
    u"FROM ", u"WHERE ", u"JOIN ", u"ORDER BY"};
constexpr QStringView shellMarkers[] = {
    u"#!/bin/bash", u"#!/bin/sh", u"#!/bin/zsh", u"echo ", u"export ", u"if [", u"then", u"fi", u"for ",
    u"done", u"while ", u"case "};

// Python's keywords also open dictionaries in other languages, so a brace
// only fits when it follows a colon.
bool looksLikePython(QStringView t)
{
    const bool hasBlockShape = t.contains(u':') || t.contains(u"    ");
    const bool bracesFit = !t.contains(u'{') || t.contains(u":{") || t.contains(u": {");
    return hasBlockShape && bracesFit;
}

// "var" and "let" alone are shared with JavaScript and Kotlin.
bool looksLikeSwift(QStringView t)
{
    return containsAny(t, {u"func ", u"guard ", u"@State", u"@Binding"});
}

// "func " is shared with Swift; Swift-only words rule Go out.
bool looksLikeGo(QStringView t)
{
    return containsAny(t, {u"package ", u":= ", u"func "}) && !t.contains(u"guard ") && !t.contains(u"@State");
}

// "end" alone is far too common in prose.
bool looksLikeRuby(QStringView t)
{
    return t.contains(u"end") && (t.contains(u"def ") || t.contains(u"do "));
}

bool looksLikeCss(QStringView t)
{
    return t.contains(u'{') && t.contains(u'}') && t.contains(u':');
}

bool looksLikeJson(QStringView t)
{
    const bool isObject = t.startsWith(u'{') && t.endsWith(u'}');
    const bool isArray = t.startsWith(u'[') && t.endsWith(u']');
    const QStringView body = t.trimmed();
    return (isObject || isArray) && body.contains(u':') && (body.contains(u'"') || body.contains(u'\''));
}

bool looksLikeYaml(QStringView t)
{
    return t.contains(u':') && !t.contains(u'{') && !t.contains(u';');
}

// Earlier rules win, so the more distinctive languages come first.
constexpr LanguageRule languageRules[] = {
    {u"TypeScript", typeScriptMarkers},
    {u"JavaScript", javaScriptMarkers},
    {u"Python", pythonMarkers, MarkerComparison::exact, looksLikePython},
    {u"Swift", swiftMarkers, MarkerComparison::exact, looksLikeSwift},
    {u"Rust", rustMarkers},
    {u"Go", goMarkers, MarkerComparison::exact, looksLikeGo},
    {u"Kotlin", kotlinMarkers},
    {u"Java", javaMarkers},
    {u"C++", cppMarkers},
    {u"C", cMarkers},
    {u"Ruby", rubyMarkers, MarkerComparison::exact, looksLikeRuby},
    {u"HTML", htmlMarkers, MarkerComparison::bothLowerCased},
    {u"CSS", cssMarkers, MarkerComparison::exact, looksLikeCss},
    {u"JSON", {}, MarkerComparison::exact, looksLikeJson},
    {u"YAML", yamlMarkers, MarkerComparison::exact, looksLikeYaml},
    {u"SQL", sqlMarkers, MarkerComparison::textUpperCased},
    {u"Shell", shellMarkers},
};
static_assert(std::size(languageRules) == 17);

bool containsMarker(const LanguageRule& rule, const QString& t)
{
    if (rule.markers.empty())
        return true;

    switch (rule.comparison) {
    case MarkerComparison::exact:
        break;
    case MarkerComparison::bothLowerCased: {
        const QString lowered = t.toLower();
        for (QStringView marker : rule.markers) {
            if (lowered.contains(marker.toString().toLower()))
                return true;
        }
        return false;
    }
    case MarkerComparison::textUpperCased: {
        const QString upper = t.toUpper();
        for (QStringView marker : rule.markers) {
            if (upper.contains(marker))
                return true;
        }
        return false;
    }
    }

    for (QStringView marker : rule.markers) {
        if (t.contains(marker))
            return true;
    }
    return false;
}

bool ruleHolds(const LanguageRule& rule, const QString& t)
{
    return containsMarker(rule, t) && (!rule.extraCondition || rule.extraCondition(t));
}

// A rule whose markers match but whose extra condition fails does not stop
// the search: later rules still get their turn.
bool anyLanguageRuleHolds(const QString& t)
{
    for (const LanguageRule& rule : languageRules) {
        if (ruleHolds(rule, t))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Detectors, tried in this order
// ---------------------------------------------------------------------------

using Detection = std::optional<ContentClassification>;

ContentClassification classification(ContentType type, std::optional<QString> caption = std::nullopt)
{
    return ContentClassification{type, std::move(caption)};
}

bool beginsWithApiKeyPrefix(const QString& t)
{
    // Lower-case only the head: no prefix is longer than a few characters,
    // and a slot may hold a very long single line.
    const QString loweredHead = t.left(16).toLower();
    for (QStringView prefix : apiKeyPrefixes) {
        if (loweredHead.startsWith(prefix.toString().toLower()))
            return true;
    }
    return false;
}

// Long web and e-mail addresses are mostly letters and digits too; without
// this they would be masked as secrets.
bool isAddressLike(const QString& t)
{
    return t.startsWith(u"http://", Qt::CaseInsensitive) || t.startsWith(u"https://", Qt::CaseInsensitive)
           || t.startsWith(u"www.", Qt::CaseInsensitive) || matches(emailPattern(), t);
}

bool hasKeyShape(const QString& t)
{
    constexpr qsizetype minimumKeyLength = 32;
    // A text never has more characters than code units, so short text is
    // rejected before any character scan.
    if (t.size() < minimumKeyLength)
        return false;

    const CharacterProfile profile = profileCharacters(t);
    if (profile.characters < minimumKeyLength)
        return false;
    if (profile.keyLikeCharacters < (profile.characters * 8) / 10)
        return false;

    const bool hasCase = profile.hasUpper || profile.hasLower;
    const bool hasMixedCase = profile.hasUpper && profile.hasLower;
    if (!((profile.hasNumber && hasCase) || hasMixedCase))
        return false;

    return blankSeparatedPieceCount(t) <= 2;
}

Detection detectApiKey(const QString& t)
{
    if (hasLineBreak(t))
        return std::nullopt;
    if (beginsWithApiKeyPrefix(t))
        return classification(ContentType::apiKey, QStringLiteral("Sensitive"));
    if (isAddressLike(t))
        return std::nullopt;
    if (hasKeyShape(t))
        return classification(ContentType::apiKey, QStringLiteral("Sensitive"));
    return std::nullopt;
}

Detection detectEmail(const QString& t)
{
    if (hasLineBreak(t))
        return std::nullopt;
    if (matches(emailPattern(), t))
        return classification(ContentType::email);
    return std::nullopt;
}

Detection detectPhone(const QString& t)
{
    if (hasLineBreak(t))
        return std::nullopt;
    for (const QRegularExpression& pattern : phonePatterns()) {
        if (matches(pattern, t))
            return classification(ContentType::phone);
    }
    return std::nullopt;
}

QString shortHostCaption(const QString& host)
{
    constexpr qsizetype longestFullCaption = 20;
    constexpr qsizetype truncatedLength = 17;

    QString caption = host.toLower();
    if (caption.startsWith(u"www."))
        caption.remove(0, 4);
    if (characterCount(caption) > longestFullCaption)
        caption = firstCharacters(caption, truncatedLength) + QStringLiteral("...");
    return caption;
}

Detection detectUrl(const QString& t)
{
    if (hasLineBreak(t))
        return std::nullopt;

    const bool hasWebScheme = matches(webSchemePattern(), t);
    const bool hasWwwHost = matches(wwwPattern(), t);
    if (!hasWebScheme && !hasWwwHost)
        return std::nullopt;

    const QString address = hasWebScheme ? t : QStringLiteral("https://") + t;
    // Strict parsing: text a browser would refuse still reads as a URL, just
    // without a caption.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return classification(ContentType::url);

    if (std::optional<QString> site = ContentClassifier::siteName(url.host()))
        return classification(ContentType::url, std::move(site));
    return classification(ContentType::url, shortHostCaption(url.host()));
}

// A CR of a CR LF pair belongs to the line break, not to the line.
QStringView firstLine(QStringView t)
{
    const QList<QStringView> lines = t.split(lineFeed, Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return t;
    QStringView line = lines.first();
    // Every piece that stops before the end of the text stopped at a line feed.
    const qsizetype lineEnd = (line.data() - t.data()) + line.size();
    if (line.endsWith(u'\r') && lineEnd < t.size())
        line.chop(1);
    return line;
}

bool isCommandWord(QStringView word)
{
    return std::find(commandWords.begin(), commandWords.end(), word) != commandWords.end();
}

Detection detectCommand(const QString& t)
{
    const QList<QStringView> words = firstLine(t).split(blank, Qt::SkipEmptyParts);
    const QStringView firstWord = words.isEmpty() ? QStringView() : words.first();

    const bool runsAsOtherUser = firstWord == u"sudo" || firstWord == u"su";
    const QStringView candidate = (runsAsOtherUser && words.size() >= 2) ? words.at(1) : firstWord;

    if (isCommandWord(candidate))
        return classification(ContentType::command, candidate.toString());
    if (t.startsWith(u"#!"))
        return classification(ContentType::command, QStringLiteral("script"));
    return std::nullopt;
}

Detection detectCode(const QString& t)
{
    if (anyLanguageRuleHolds(t))
        return classification(ContentType::code);

    const bool hasBraces = t.contains(u'{') && t.contains(u'}');
    const bool isMultiline = hasLineBreak(t);
    const qsizetype semicolons = t.count(u';');
    if (isMultiline && (hasBraces || semicolons >= 2))
        return classification(ContentType::code, QStringLiteral("Code"));
    return std::nullopt;
}

// The most specific kinds first: a key must never be shown unmasked because a
// looser detector claimed it.
constexpr Detection (*detectors[])(const QString&) = {
    detectApiKey, detectEmail, detectPhone, detectUrl, detectCommand, detectCode,
};

}  // namespace

// ---------------------------------------------------------------------------
// ContentType
// ---------------------------------------------------------------------------

QString rawValue(ContentType type)
{
    switch (type) {
    case ContentType::code: return QStringLiteral("code");
    case ContentType::url: return QStringLiteral("url");
    case ContentType::command: return QStringLiteral("command");
    case ContentType::email: return QStringLiteral("email");
    case ContentType::phone: return QStringLiteral("phone");
    case ContentType::apiKey: return QStringLiteral("apiKey");
    case ContentType::text: return QStringLiteral("text");
    }
    Q_UNREACHABLE();
    return QString();
}

std::optional<ContentType> contentTypeFromRaw(QStringView raw)
{
    constexpr ContentType allTypes[] = {
        ContentType::code,  ContentType::url,    ContentType::command, ContentType::email,
        ContentType::phone, ContentType::apiKey, ContentType::text,
    };
    for (ContentType type : allTypes) {
        if (raw == rawValue(type))
            return type;
    }
    return std::nullopt;
}

QString badgeLabel(ContentType type)
{
    switch (type) {
    case ContentType::code: return QStringLiteral("Code");
    case ContentType::url: return QStringLiteral("URL");
    case ContentType::command: return QStringLiteral("Cmd");
    case ContentType::email: return QStringLiteral("Email");
    case ContentType::phone: return QStringLiteral("Phone");
    case ContentType::apiKey: return QStringLiteral("Key");
    case ContentType::text: return QStringLiteral("Text");
    }
    Q_UNREACHABLE();
    return QString();
}

QString badgeSymbol(ContentType type)
{
    switch (type) {
    case ContentType::code: return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case ContentType::url: return QStringLiteral("link");
    case ContentType::command: return QStringLiteral("terminal");
    case ContentType::email: return QStringLiteral("envelope");
    case ContentType::phone: return QStringLiteral("phone");
    case ContentType::apiKey: return QStringLiteral("key");
    case ContentType::text: return QStringLiteral("doc.text");
    }
    Q_UNREACHABLE();
    return QString();
}

// ---------------------------------------------------------------------------
// ContentClassifier
// ---------------------------------------------------------------------------

ContentClassification ContentClassifier::classify(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return classification(ContentType::text);

    for (auto detect : detectors) {
        if (Detection detected = detect(t))
            return *std::move(detected);
    }
    return classification(ContentType::text);
}

std::optional<QString> ContentClassifier::siteName(const QString& host)
{
    const QString loweredHost = host.toLower();

    for (const KnownSite& site : knownSites) {
        if (loweredHost == site.domain)
            return site.name.toString();
    }

    // Several entries can match a nested sub-domain (docs.google.com and
    // google.com); the longest domain is the most specific one.
    const KnownSite* best = nullptr;
    for (const KnownSite& site : knownSites) {
        const bool isSubDomain = loweredHost.size() > site.domain.size()
                                 && loweredHost.endsWith(site.domain)
                                 && loweredHost.at(loweredHost.size() - site.domain.size() - 1) == u'.';
        if (isSubDomain && (!best || site.domain.size() > best->domain.size()))
            best = &site;
    }
    if (best)
        return best->name.toString();
    return std::nullopt;
}

}  // namespace corvelle
