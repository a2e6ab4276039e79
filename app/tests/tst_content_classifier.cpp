// SPDX-License-Identifier: MIT
#include "services/clipboard/content_classifier.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace corvelle {

// Readable failure messages for QCOMPARE on classifications.
char* toString(const ContentClassification& classification)
{
    const QString caption = classification.metadata ? u'"' + *classification.metadata + u'"' : u"<none>"_s;
    return qstrdup(qPrintable(u"(%1, %2)"_s.arg(rawValue(classification.type), caption)));
}

}  // namespace corvelle

Q_DECLARE_METATYPE(corvelle::ContentClassification)

using corvelle::ContentClassification;
using corvelle::ContentType;
namespace ContentClassifier = corvelle::ContentClassifier;

namespace {

ContentClassification expected(ContentType type, std::optional<QString> caption = std::nullopt)
{
    return ContentClassification{type, std::move(caption)};
}

const ContentClassification sensitiveKey = expected(ContentType::apiKey, u"Sensitive"_s);
const ContentClassification plainText = expected(ContentType::text);
const ContentClassification recognisedCode = expected(ContentType::code);

// A 40-character single-word token of mixed-case letters and digits.
const QString mixedToken = u"A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8S9t0"_s;
// One user-perceived character built from five code points (eight UTF-16 units).
const QString familyEmoji = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
// "e" followed by a combining acute accent: one character, two code points.
const QString decomposedE = u"e\u0301"_s;
// A Hangul syllable written as three conjoining jamo letters: one character.
const QString decomposedHangul = u"\u1100\u1161\u11A8"_s;

}  // namespace

class ContentClassifierTest : public QObject {
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void contentTypeStrings();
    void siteNameIgnoresHostCase();
};

void ContentClassifierTest::classify_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ContentClassification>("expected");

    // Empty and surrounding white space
    QTest::newRow("empty") << QString() << plainText;
    QTest::newRow("only blanks and line breaks") << u"  \n\t \r\n  "_s << plainText;
    QTest::newRow("white space around a command") << u"  git status \n"_s << expected(ContentType::command, u"git"_s);
    QTest::newRow("white space around an e-mail") << u"\n  someone@example.com \n"_s << expected(ContentType::email);

    // API key: prefixes ignore case and length, but never cross a line break
    QTest::newRow("bearer prefix, any case") << u"bEaReR abc"_s << sensitiveKey;
    QTest::newRow("JWT head, upper case") << u"EYJ"_s << sensitiveKey;
    QTest::newRow("vendor prefix, mixed case") << u"Sk-live"_s << sensitiveKey;
    QTest::newRow("cloud key id prefix, lower case") << u"akia12"_s << sensitiveKey;
    QTest::newRow("prefix needs its trailing blank") << u"Bearer"_s << plainText;
    QTest::newRow("prefix then line feed") << u"bearer abc\ndef"_s << plainText;
    QTest::newRow("prefix then CR LF") << u"eyJabc\r\ndef"_s << plainText;
    QTest::newRow("lone CR is no line break") << u"Bearer abc\rdef"_s << sensitiveKey;
    QTest::newRow("api_ e-mail stays a key") << u"api_team@example.com"_s << sensitiveKey;

    // API key: shape of long tokens
    QTest::newRow("40-character mixed token") << mixedToken << sensitiveKey;
    QTest::newRow("mixed token in two parts") << u"A1b2C3d4E5f6G7h8I9j0 K1l2M3n4O5p6Q7r8S9t0"_s << sensitiveKey;
    QTest::newRow("mixed token in three parts") << u"A1b2C3d4E5f6 G7h8I9j0K1l2M3n4O5 p6Q7r8S9t0"_s << plainText;
    QTest::newRow("token line with a second line") << mixedToken + u"\nx"_s << plainText;
    QTest::newRow("32 characters") << mixedToken.left(32) << sensitiveKey;
    QTest::newRow("31 characters") << mixedToken.left(31) << plainText;
    QTest::newRow("lower case without digits") << u"abcdefghijklmnopqrstuvwxyzabcdefghijklmn"_s << plainText;
    QTest::newRow("lower case with a digit") << u"abcdefghij1klmnopqrstuvwxyzabcdefghijklm"_s << sensitiveKey;
    QTest::newRow("upper case without digits") << u"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN"_s << plainText;
    QTest::newRow("mixed case without digits") << u"AbcdefghijklmnopqrstuvwxyzabcdefghijklmN"_s << sensitiveKey;
    QTest::newRow("digits only") << u"12345678901234567890123456789012345678901"_s << plainText;
    QTest::newRow("mixed case letters of another script")
        << u"\u041F\u0440\u0438\u0432\u0435\u0442"_s.repeated(6) << sensitiveKey;
    QTest::newRow("80% key characters of 40") << u"Ab1"_s.repeated(10) + u"Ab........"_s << sensitiveKey;
    QTest::newRow("under 80% key characters of 40") << u"Ab1"_s.repeated(10) + u"A........."_s << plainText;
    // 41 × 8 / 10 is 32 after truncation, so 32 key characters are enough.
    QTest::newRow("threshold truncates toward zero") << u"Ab1"_s.repeated(10) + u"Ab........."_s << sensitiveKey;

    // API key: lengths and proportions count user-perceived characters
    QTest::newRow("combining accent makes 32 characters") << mixedToken.left(31) + decomposedE << sensitiveKey;
    QTest::newRow("combining accent makes 31 characters") << mixedToken.left(30) + decomposedE << plainText;
    QTest::newRow("25 key characters of 32 with emoji") << mixedToken.left(25) + familyEmoji.repeated(7) << sensitiveKey;
    QTest::newRow("24 key characters of 32 with emoji") << mixedToken.left(24) + familyEmoji.repeated(8) << plainText;
    QTest::newRow("conjoining jamo count once")
        << decomposedHangul.repeated(10) + u"a12345678901234567890........."_s << plainText;

    // API key: long addresses are not masked as keys
    QTest::newRow("long https address") << u"https://github.com/org/repo/issues/1234"_s
                                        << expected(ContentType::url, u"GitHub"_s);
    QTest::newRow("long www address") << u"www.example.com/products/item-1234567890"_s
                                      << expected(ContentType::url, u"example.com"_s);
    QTest::newRow("long address, scheme in capitals") << u"HTTPS://GITHUB.COM/ORG/REPO/ISSUES/12345"_s << plainText;
    QTest::newRow("long e-mail address") << u"firstname.lastname2024@examplecompany.com"_s
                                         << expected(ContentType::email);

    // E-mail
    QTest::newRow("e-mail") << u"someone@example.com"_s << expected(ContentType::email);
    QTest::newRow("e-mail without a top-level domain") << u"someone@localhost"_s << plainText;
    QTest::newRow("e-mail with a second line") << u"someone@example.com\nhello"_s << plainText;

    // Phone
    QTest::newRow("North American phone") << u"+1 (555) 123-4567"_s << expected(ContentType::phone);
    QTest::newRow("international phone") << u"+44 20 7946 0958"_s << expected(ContentType::phone);
    QTest::newRow("ten plain digits") << u"5551234567"_s << expected(ContentType::phone);
    QTest::newRow("phone with non-breaking spaces") << u"555\u00A0123\u00A04567"_s << expected(ContentType::phone);
    QTest::newRow("phone in Arabic-Indic digits")
        << u"\u0665\u0665\u0665\u0661\u0662\u0663\u0664\u0665\u0666\u0667"_s << expected(ContentType::phone);
    QTest::newRow("seven digits") << u"555-1234"_s << plainText;
    QTest::newRow("phone with a second line") << u"555-123-4567\r\n555-765-4321"_s << plainText;

    // URL: captions
    QTest::newRow("host of 20 characters") << u"www.abcdefghijklmnop.com"_s
                                           << expected(ContentType::url, u"abcdefghijklmnop.com"_s);
    QTest::newRow("host of 21 characters") << u"www.abcdefghijklmnopq.com"_s
                                           << expected(ContentType::url, u"abcdefghijklmnopq..."_s);
    QTest::newRow("host is lower-cased") << u"https://Example.COM/x"_s << expected(ContentType::url, u"example.com"_s);
    QTest::newRow("WWW in capitals") << u"WWW.Example.com"_s << expected(ContentType::url, u"example.com"_s);
    QTest::newRow("scheme in capitals") << u"HTTP://example.com"_s << plainText;
    QTest::newRow("plain http") << u"http://localhost:8080/"_s << expected(ContentType::url, u"localhost"_s);
    QTest::newRow("unparsable https") << u"https://exa mple.com"_s << expected(ContentType::url);
    QTest::newRow("unparsable www") << u"www.exa mple.com"_s << expected(ContentType::url);
    QTest::newRow("blank inside the path") << u"https://example.com/a path"_s << expected(ContentType::url);
    QTest::newRow("https without host") << u"https://"_s << expected(ContentType::url);
    QTest::newRow("address with a second line") << u"https://example.com\r\nhttps://example.org"_s << plainText;
    QTest::newRow("address inside a sentence") << u"see https://example.com"_s << plainText;

    // URL: known sites
    QTest::newRow("site, exact domain") << u"https://youtu.be/abc"_s << expected(ContentType::url, u"YouTube"_s);
    QTest::newRow("site, one-letter domain") << u"https://x.com/home"_s << expected(ContentType::url, u"X"_s);
    QTest::newRow("site, sub-domain") << u"https://gist.github.com/x"_s << expected(ContentType::url, u"GitHub"_s);
    QTest::newRow("site, www sub-domain") << u"www.youtube.com/watch?v=abc"_s
                                          << expected(ContentType::url, u"YouTube"_s);
    QTest::newRow("site, listed sub-domain") << u"https://docs.google.com/x"_s
                                             << expected(ContentType::url, u"Google Docs"_s);
    QTest::newRow("site, most specific wins") << u"https://a.docs.google.com/x"_s
                                              << expected(ContentType::url, u"Google Docs"_s);
    QTest::newRow("site, most specific wins over earlier entry") << u"https://eu.developer.apple.com"_s
                                                                  << expected(ContentType::url, u"Apple Developer"_s);
    QTest::newRow("site, suffix only at a dot") << u"https://notgithub.com"_s
                                                << expected(ContentType::url, u"notgithub.com"_s);

    // Command
    QTest::newRow("command word") << u"npm install"_s << expected(ContentType::command, u"npm"_s);
    QTest::newRow("command before address") << u"curl https://example.com"_s << expected(ContentType::command, u"curl"_s);
    QTest::newRow("sudo with a command") << u"sudo apt-get install ripgrep"_s
                                         << expected(ContentType::command, u"apt-get"_s);
    QTest::newRow("sudo alone") << u"sudo"_s << expected(ContentType::command, u"sudo"_s);
    QTest::newRow("sudo with two words") << u"sudo ls"_s << expected(ContentType::command, u"ls"_s);
    QTest::newRow("su alone") << u"su"_s << expected(ContentType::command, u"su"_s);
    QTest::newRow("sudo with an unknown word") << u"sudo frobnicate now"_s << plainText;
    QTest::newRow("capitalised command word") << u"Git status"_s << plainText;
    QTest::newRow("words split at blanks only") << u"git\tstatus"_s << plainText;
    QTest::newRow("command on the first line") << u"cd build\nninja"_s << expected(ContentType::command, u"cd"_s);
    QTest::newRow("CR of CR LF is not part of a word") << u"sudo\r\napt-get update"_s
                                                       << expected(ContentType::command, u"sudo"_s);
    QTest::newRow("interpreter line") << u"#!/usr/bin/env python3\nprint('hi')"_s
                                      << expected(ContentType::command, u"script"_s);
    QTest::newRow("interpreter line alone") << u"#!/bin/bash"_s << expected(ContentType::command, u"script"_s);

    // Code: one text per language rule, matching no other rule
    QTest::newRow("TypeScript") << u"label: string"_s << recognisedCode;
    QTest::newRow("JavaScript") << u"console.log(total)"_s << recognisedCode;
    QTest::newRow("Python") << u"def area(r):"_s << recognisedCode;
    QTest::newRow("Swift") << u"guard ok else { return }"_s << recognisedCode;
    QTest::newRow("Rust") << u"fn add(a: i32) -> i32"_s << recognisedCode;
    QTest::newRow("Go") << u"x := compute()"_s << recognisedCode;
    QTest::newRow("Kotlin") << u"fun greet() = println(name)"_s << recognisedCode;
    QTest::newRow("Java") << u"System.out.println(total)"_s << recognisedCode;
    QTest::newRow("C++") << u"std::vector<int> v"_s << recognisedCode;
    QTest::newRow("C") << u"#include <stdio.h>"_s << recognisedCode;
    QTest::newRow("Ruby") << u"items.each do |item| puts item end"_s << recognisedCode;
    QTest::newRow("HTML, markers ignore case") << u"<P>Hello"_s << recognisedCode;
    QTest::newRow("CSS") << u"a { color: red }"_s << recognisedCode;
    QTest::newRow("JSON object") << u"{\"a\": 1}"_s << recognisedCode;
    QTest::newRow("JSON array, single quotes") << u"[{'id': 1}]"_s << recognisedCode;
    QTest::newRow("YAML") << u"steps:\n  - build"_s << recognisedCode;
    QTest::newRow("SQL, searched upper-cased") << u"select id from users"_s << recognisedCode;
    QTest::newRow("Shell") << u"echo hello"_s << recognisedCode;
    QTest::newRow("Shell marker inside prose") << u"first we rest"_s << recognisedCode;

    // Code: markers that match while the extra condition fails
    QTest::newRow("Python markers without a colon") << u"print(x)"_s << plainText;
    QTest::newRow("Python fails, Ruby still holds") << u"def render(r)"_s << recognisedCode;
    QTest::newRow("Swift markers without a Swift-only word") << u"struct Point"_s << plainText;
    QTest::newRow("Go markers without package, := or func") << u"defer f.Close()"_s << plainText;
    QTest::newRow("Ruby end without def or do") << u"the end"_s << plainText;
    QTest::newRow("CSS property without braces") << u"color: red"_s << plainText;
    QTest::newRow("list without a colon is not JSON") << u"[1, 2, 3]"_s << plainText;
    QTest::newRow("object without quotes is not JSON") << u"{a: 1}"_s << plainText;
    QTest::newRow("YAML markers without a colon") << u"- milk\n- eggs"_s << plainText;

    // Code: generic shape of multi-line text
    QTest::newRow("multi-line with braces") << u"a {\nb\n}"_s << expected(ContentType::code, u"Code"_s);
    QTest::newRow("multi-line with two semicolons") << u"x = 1;\ny = 2;"_s << expected(ContentType::code, u"Code"_s);
    QTest::newRow("multi-line with one semicolon") << u"x = 1;\ny = 2"_s << plainText;
    QTest::newRow("single line with braces") << u"{1, 2}"_s << plainText;

    // Nothing recognised
    QTest::newRow("prose") << u"hello world"_s << plainText;
}

void ContentClassifierTest::classify()
{
    QFETCH(QString, text);
    QFETCH(ContentClassification, expected);

    QCOMPARE(ContentClassifier::classify(text), expected);
}

void ContentClassifierTest::contentTypeStrings()
{
    struct Strings {
        ContentType type;
        QString raw;
        QString label;
        QString symbol;
    };
    const Strings allTypes[] = {
        {ContentType::code, u"code"_s, u"Code"_s, u"chevron.left.forwardslash.chevron.right"_s},
        {ContentType::url, u"url"_s, u"URL"_s, u"link"_s},
        {ContentType::command, u"command"_s, u"Cmd"_s, u"terminal"_s},
        {ContentType::email, u"email"_s, u"Email"_s, u"envelope"_s},
        {ContentType::phone, u"phone"_s, u"Phone"_s, u"phone"_s},
        {ContentType::apiKey, u"apiKey"_s, u"Key"_s, u"key"_s},
        {ContentType::text, u"text"_s, u"Text"_s, u"doc.text"_s},
    };
    for (const Strings& strings : allTypes) {
        QCOMPARE(corvelle::rawValue(strings.type), strings.raw);
        QCOMPARE(corvelle::contentTypeFromRaw(strings.raw), std::optional(strings.type));
        QCOMPARE(corvelle::badgeLabel(strings.type), strings.label);
        QCOMPARE(corvelle::badgeSymbol(strings.type), strings.symbol);
    }

    QCOMPARE(corvelle::contentTypeFromRaw(u"Code"), std::nullopt);
    QCOMPARE(corvelle::contentTypeFromRaw(u"apikey"), std::nullopt);
    QCOMPARE(corvelle::contentTypeFromRaw(u""), std::nullopt);
}

void ContentClassifierTest::siteNameIgnoresHostCase()
{
    QCOMPARE(ContentClassifier::siteName(u"GitHub.COM"_s), std::optional(u"GitHub"_s));
    QCOMPARE(ContentClassifier::siteName(u"Console.AWS.amazon.com"_s), std::optional(u"AWS"_s));
    QCOMPARE(ContentClassifier::siteName(u"github.com.example.org"_s), std::nullopt);
    QCOMPARE(ContentClassifier::siteName(QString()), std::nullopt);
}

QTEST_APPLESS_MAIN(ContentClassifierTest)

#include "tst_content_classifier.moc"
