// SPDX-License-Identifier: MIT
#include "protocol/protocol_message.h"
#include "protocol/state_records.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace corvelle;

// Pins down how protocol messages and state records are read from JSON and written back. Envelope
// tests send raw text through ProtocolMessage::decode() and encode(), while the record tests start
// from variant maps of the kind a decoded payload holds. Two attitudes to bad input are kept
// apart: decoding and StatePayload::fromMap() refuse the whole thing, whereas turning an accepted
// record into a FileReference always gives a result and replaces what it cannot read. The
// remaining tests cover the comparisons between old and new records and the loading of an image
// from its path.
class TestProtocol : public QObject {
    Q_OBJECT

private slots:
    void decodeEnvelope_data();
    void decodeEnvelope();
    void payloadKinds_data();
    void payloadKinds();
    void requestsHaveFreshUpperCaseIds();
    void encodeLeavesOutAbsentMembers();
    void timestamps_data();
    void timestamps();
    void strictBase64_data();
    void strictBase64();
    void statePayloadIsAllOrNothing();
    void conversionsNeverFail();
    void samenessRules();
    void fullImageReadsTheDisk();
};

// In rows that must not decode, the last three columns are fillers; decodeEnvelope() returns
// before it reads them.
void TestProtocol::decodeEnvelope_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("hasMethod");
    QTest::addColumn<bool>("hasPayload");
    QTest::addColumn<bool>("hasError");

    // An empty payload object still counts as a payload, unlike the null in the next row.
    QTest::newRow("event") << QByteArray(R"({"id":"a","type":"event","method":"state.updated","payload":{}})") << true << true << true << false;
    QTest::newRow("null members are absent") << QByteArray(R"({"id":"a","type":"response","method":null,"payload":null,"error":null})") << true << false << false << false;
    QTest::newRow("missing payload") << QByteArray(R"({"id":"a","type":"response"})") << true << false << false << false;
    QTest::newRow("error response") << QByteArray(R"({"id":"a","type":"response","error":{"code":"C","message":"m"}})") << true << false << false << true;
    QTest::newRow("unknown keys") << QByteArray(R"({"id":"a","type":"request","x":[1]})") << true << false << false << false;
    // The type is matched by case: "Response" is not "response", and an unknown type makes the
    // whole message invalid.
    QTest::newRow("unknown type") << QByteArray(R"({"id":"a","type":"Response"})") << false << false << false << false;
    QTest::newRow("missing id") << QByteArray(R"({"type":"response"})") << false << false << false << false;
    QTest::newRow("numeric id") << QByteArray(R"({"id":1,"type":"response"})") << false << false << false << false;
    QTest::newRow("method not a string") << QByteArray(R"({"id":"a","type":"event","method":3})") << false << false << false << false;
    // An error object needs both code and message; a half-filled one spoils the message and is not
    // merely dropped.
    QTest::newRow("error without message") << QByteArray(R"({"id":"a","type":"response","error":{"code":"C"}})") << false << false << false << false;
    QTest::newRow("not json") << QByteArray("hello") << false << false << false << false;
    QTest::newRow("array") << QByteArray("[]") << false << false << false << false;
}

void TestProtocol::decodeEnvelope()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    const auto m = ProtocolMessage::decode(json);
    QCOMPARE(m.has_value(), valid);
    // There is no message to look into when decoding was meant to fail, and dereferencing the
    // empty optional would be undefined.
    if (!valid)
        return;
    QFETCH(bool, hasMethod);
    QFETCH(bool, hasPayload);
    QFETCH(bool, hasError);
    QCOMPARE(m->id, QStringLiteral("a"));
    QCOMPARE(m->method.has_value(), hasMethod);
    QCOMPARE(m->payload.has_value(), hasPayload);
    QCOMPARE(m->error.has_value(), hasError);
}

// Numbers are sorted by value and not by spelling: an integral one that fits 64 bits becomes a
// LongLong, any other a Double.
void TestProtocol::payloadKinds_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("integer") << QByteArray("1") << int(QMetaType::LongLong) << QVariant(qint64(1));
    // This is -(2^53 + 1), which a double cannot hold; a detour through one would give
    // -9007199254740992.
    QTest::newRow("negative integer") << QByteArray("-9007199254740993") << int(QMetaType::LongLong) << QVariant(qint64(-9007199254740993));
    QTest::newRow("double") << QByteArray("1.5") << int(QMetaType::Double) << QVariant(1.5);
    QTest::newRow("integral fraction") << QByteArray("1.0") << int(QMetaType::LongLong) << QVariant(qint64(1));
    QTest::newRow("integral exponent") << QByteArray("1e2") << int(QMetaType::LongLong) << QVariant(qint64(100));
    // Integral, but far beyond the 64-bit range, so it has to stay a Double.
    QTest::newRow("huge") << QByteArray("1e300") << int(QMetaType::Double) << QVariant(1e300);
    QTest::newRow("boolean") << QByteArray("true") << int(QMetaType::Bool) << QVariant(true);
    QTest::newRow("string") << QByteArray("\"1\"") << int(QMetaType::QString) << QVariant(QStringLiteral("1"));
    // A null inside an array is kept as an invalid QVariant, so the positions of the others hold.
    // A null as the whole payload would count as absent instead.
    QTest::newRow("array") << QByteArray("[1,\"x\",null]") << int(QMetaType::QVariantList)
                           << QVariant(QVariantList{qint64(1), QStringLiteral("x"), QVariant()});
    QTest::newRow("map") << QByteArray(R"({"k":{"n":false}})") << int(QMetaType::QVariantMap)
                         << QVariant(QVariantMap{{"k", QVariantMap{{"n", false}}}});
}

void TestProtocol::payloadKinds()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, kind);
    QFETCH(QVariant, value);
    const auto m = ProtocolMessage::decode(R"({"id":"a","type":"event","payload":)" + payload + "}");
    QVERIFY(m && m->payload);
    // The type is checked on its own because QVariant's comparison converts between number types:
    // a Double 1.0 would equal a LongLong 1.
    QCOMPARE(m->payload->value().typeId(), kind);
    QCOMPARE(m->payload->value(), value);

    // What decodes encodes back to the same JSON.
    auto again = ProtocolMessage::decode(*m->encode());
    QVERIFY(again && again->payload);
    QCOMPARE(again->payload->value(), value);
}

void TestProtocol::requestsHaveFreshUpperCaseIds()
{
    // Anchored at both ends, so the braces that QUuid writes by default would fail, as would
    // lower-case digits.
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const auto a = ProtocolMessage::request(QStringLiteral("ping"));
    const auto b = ProtocolMessage::request(QStringLiteral("ping"));
    QVERIFY2(form.match(a.id).hasMatch(), qPrintable(a.id));
    QVERIFY(a.id != b.id);
}

void TestProtocol::encodeLeavesOutAbsentMembers()
{
    auto request = ProtocolMessage::request(QStringLiteral("ping"));
    const QJsonObject plain = QJsonDocument::fromJson(*request.encode()).object();
    // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the full list
    // also rules out members written as null.
    QCOMPARE(plain.keys(), (QStringList{"id", "method", "type"}));
    QCOMPARE(plain.value("type").toString(), QStringLiteral("request"));

    // The content carries a non-ASCII letter and a line break, which must come back unchanged
    // after being escaped and parsed.
    request.payload = AnyCodable(QVariantMap{{"slot_index", qint64(3)}, {"content", QStringLiteral("é\n")}});
    const QByteArray text = *request.encode();
    QVERIFY(!text.contains('\n') || text.contains("\\n"));  // compact
    const QJsonObject withPayload = QJsonDocument::fromJson(text).object();
    QCOMPARE(withPayload.value("payload").toObject().value("slot_index").toInteger(), 3);
    QCOMPARE(withPayload.value("payload").toObject().value("content").toString(), QStringLiteral("é\n"));
}

void TestProtocol::timestamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");  // invalid: does not parse

    // The accepted rows all name this instant, apart from the one without a fraction.
    const QDateTime base(QDate(2024, 5, 1), QTime(10, 20, 30, 123), QTimeZone::utc());
    QTest::newRow("milliseconds") << "2024-05-01T10:20:30.123Z" << base;
    // Without a fraction the milliseconds are zero: 30.123 s less 123 ms is 30.000 s.
    QTest::newRow("whole seconds") << "2024-05-01T10:20:30Z" << base.addMSecs(-123);
    // Digits beyond the milliseconds are accepted and dropped: .123456 counts as .123.
    QTest::newRow("long fraction") << "2024-05-01T10:20:30.123456Z" << base;
    QTest::newRow("offset") << "2024-05-01T12:20:30.123+02:00" << base;
    // A negative offset is added to reach UTC: 08:50:30 plus 1:30 is 10:20:30.
    QTest::newRow("negative offset") << "2024-05-01T08:50:30.123-01:30" << base;
    QTest::newRow("blank instead of T") << "2024-05-01 10:20:30" << QDateTime();
    // A time without a zone is refused and not taken as local time, which would make its meaning
    // depend on the machine.
    QTest::newRow("no zone") << "2024-05-01T10:20:30" << QDateTime();
    QTest::newRow("no such month") << "2024-13-01T10:20:30Z" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestProtocol::timestamps()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const auto parsed = parseTimestamp(text);
    QCOMPARE(parsed.has_value(), expected.isValid());
    // Compared as milliseconds since the epoch, so only the instant counts and not the zone the
    // parser attaches.
    if (parsed)
        QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

// Three bytes fill four characters, two need one pad and one needs two. The refused rows are
// inputs that a lenient decoder would let through by skipping or guessing.
void TestProtocol::strictBase64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << "Zm9v" << true << QByteArray("foo");
    QTest::newRow("one pad") << "Zm8=" << true << QByteArray("fo");
    QTest::newRow("two pads") << "Zg==" << true << QByteArray("f");
    // Empty text is a success with no bytes, which is not the same as the empty optional of a
    // failure.
    QTest::newRow("empty") << "" << true << QByteArray();
    QTest::newRow("stray newline") << "Zm9v\nZm8=" << false << QByteArray();
    QTest::newRow("missing padding") << "Zm8" << false << QByteArray();
    QTest::newRow("url alphabet") << "Zm-_" << false << QByteArray();
    QTest::newRow("pad in the middle") << "Zg==Zm9v" << false << QByteArray();
}

void TestProtocol::strictBase64()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    const auto decoded = decodeBase64Strict(text);
    QCOMPARE(decoded.has_value(), valid);
    if (decoded)
        QCOMPARE(*decoded, bytes);
}

// A record with every member present and of the right type. Whole numbers are qint64, as the
// decoder delivers them, and callers change single keys to test one rule at a time.
static QVariantMap fileMap()
{
    return {{"id", "f1"}, {"file_path", "/tmp/a.png"}, {"file_name", "a.png"}, {"file_size", qint64(10)},
            {"file_type", "png"}, {"is_image", true}, {"thumbnail", "Zm9v"}, {"sort_order", qint64(1)},
            {"added_at", "2024-05-01T10:20:30.123Z"}};
}

// The slot is always a good one, so a refused state can only be due to the file passed in.
static QVariantMap stateWith(const QVariantMap& file)
{
    const QVariantMap slot{{"slot_index", qint64(1)}, {"content", "x"}, {"updated_at", "2024-05-01T10:20:30.123Z"}};
    return {{"clipboard_slots", QVariantList{slot}}, {"file_references", QVariantList{file}}};
}

void TestProtocol::statePayloadIsAllOrNothing()
{
    // The unchanged map must be accepted first; without that, the refusals below would prove
    // nothing.
    QVERIFY(StatePayload::fromMap(stateWith(fileMap())).has_value());

    // Optional members may be null or missing altogether; both forms are tried here.
    QVariantMap optionalsNull = fileMap();
    optionalsNull["file_size"] = QVariant();
    optionalsNull.remove("file_type");
    optionalsNull["thumbnail"] = QVariant();
    const auto state = StatePayload::fromMap(stateWith(optionalsNull));
    QVERIFY(state.has_value());
    QVERIFY(!state->file_references[0].file_size && !state->file_references[0].file_type);

    // An invalid QVariant stands for removing the key. Types are not converted: 1 is no boolean
    // and "10" no number. An optional file_size may be absent, but with the wrong type it still
    // sinks the whole state.
    const QList<std::pair<QString, QVariant>> breakers = {
        {"id", QVariant()}, {"is_image", qint64(1)}, {"sort_order", QStringLiteral("1")},
        {"file_size", QStringLiteral("10")}, {"sort_order", 1.5}};
    for (const auto& [key, value] : breakers) {
        // Starts from a fresh copy each time, so the faults do not add up.
        QVariantMap broken = fileMap();
        if (value.isValid())
            broken[key] = value;
        else
            broken.remove(key);
        QVERIFY2(!StatePayload::fromMap(stateWith(broken)), qPrintable(key));
    }
    // An empty list is fine, a missing one is not: file_references has to be there even when there
    // are no files.
    QVERIFY(!StatePayload::fromMap({{"clipboard_slots", QVariantList{}}}));
}

void TestProtocol::conversionsNeverFail()
{
    FileReferenceData data;
    data.id = "f";
    data.thumbnail = QStringLiteral("Zm9v\n");
    data.added_at = QStringLiteral("2024-05-01 10:20:30");
    // An unreadable date becomes the current time, so the result is checked against the clock
    // before and after, with a second to spare on either side.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const FileReference f = FileReference::from(data);
    QVERIFY(!f.thumbnailData);
    QVERIFY(f.addedAt >= before.addSecs(-1) && f.addedAt <= QDateTime::currentDateTimeUtc().addSecs(1));

    data.thumbnail = QStringLiteral("Zm9v");
    QCOMPARE(FileReference::from(data).thumbnailData, std::optional<QByteArray>("foo"));
}

// Slots are the same when index and content agree; the time is ignored, so a mere re-save is no
// change. Lists of different length differ.
void TestProtocol::samenessRules()
{
    const QDateTime t1 = QDateTime::fromSecsSinceEpoch(1), t2 = QDateTime::fromSecsSinceEpoch(2);
    QVERIFY(sameSlots({{1, "a", t1}}, {{1, "a", t2}}));
    QVERIFY(!sameSlots({{1, "a", t1}}, {{1, "b", t1}}));
    QVERIFY(!sameSlots({{1, "a", t1}}, {{2, "a", t1}}));
    QVERIFY(!sameSlots({{1, "a", t1}}, {}));

    FileReference a;
    a.id = "1";
    a.filePath = "/p";
    a.fileSize = 1;
    a.thumbnailData = QByteArray("x");
    // Size, name and thumbnail bytes all change here, and the files still count as the same.
    FileReference b = a;
    b.fileSize = 2;
    b.thumbnailData = QByteArray("other bytes");
    b.fileName = "renamed";
    QVERIFY(sameFiles({a}, {b}));
    // Whether there is a thumbnail matters, though its bytes do not: one that arrives later has to
    // register as a change.
    FileReference noThumb = a;
    noThumb.thumbnailData.reset();
    QVERIFY(!sameFiles({noThumb}, {a}));
    FileReference moved = a;
    moved.filePath = "/q";
    QVERIFY(!sameFiles({a}, {moved}));
}

void TestProtocol::fullImageReadsTheDisk()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pic.png");
    // Width and height differ, so swapping them would be noticed.
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(path));

    FileReference f;
    f.filePath = path;
    f.isImage = true;
    QCOMPARE(f.fullImage().size(), QSize(7, 5));
    // The file is still there, so the flag alone must be enough to give a null image.
    f.isImage = false;
    QVERIFY(f.fullImage().isNull());
    // The flag is put back so that the deleted file is the only reason left. The same object has
    // loaded the picture before, so a null result also shows that no copy was kept.
    f.isImage = true;
    QFile::remove(path);
    QVERIFY(f.fullImage().isNull());
}

// A core application is enough, since QImage can save and load PNG files without a GUI one.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
