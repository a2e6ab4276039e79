// SPDX-License-Identifier: MIT
#include "protocol/message.h"
#include "protocol/params.h"
#include "protocol/records.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

using namespace corvelle;

namespace {

struct FrameCase {
    const char* frame;
    bool valid;
    const char* error_part;  // for invalid frames: a piece of the parser's text
};

class ReadFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(ReadFrame, AcceptsOrRejects)
{
    const auto& c = GetParam();
    auto m = parse_message(c.frame);
    ASSERT_EQ(m.ok(), c.valid) << c.frame << (m.ok() ? "" : " -> " + m.error().message);
    if (!c.valid) {
        EXPECT_NE(m.error().message.find(c.error_part), std::string::npos) << m.error().message;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, ReadFrame, testing::Values(
    FrameCase{R"({"id":"1","type":"request","method":"ping"})", true, ""},
    FrameCase{R"({"id":"1","type":"response"})", true, ""},
    FrameCase{R"({"id":"1","type":"event","method":null,"payload":null,"error":null})", true, ""},
    FrameCase{R"({"type":"request","id":"","zzz":{"id":1,"id":2}})", true, ""},
    FrameCase{R"({"id":"1","type":"request","payload":[1,2.5,"x",true,null,{}]})", true, ""},
    FrameCase{R"({"id":"1","type":"response","error":{"code":"C","message":"m","extra":0}})", true, ""},
    FrameCase{"", false, "at byte"},
    FrameCase{"nonsense", false, "at byte"},
    FrameCase{R"({"id":"1","type":"request"} {})", false, "at byte"},
    FrameCase{"[]", false, "JSON object"},
    FrameCase{"null", false, "JSON object"},
    FrameCase{R"({"type":"request"})", false, "missing field `id`"},
    FrameCase{R"({"id":"1"})", false, "missing field `type`"},
    FrameCase{R"({"id":1,"type":"request"})", false, "`id`"},
    FrameCase{R"({"id":null,"type":"request"})", false, "`id`"},
    FrameCase{R"({"id":"1","type":null})", false, "`type`"},
    FrameCase{R"({"id":"1","type":"Request"})", false, "unknown variant `Request`"},
    FrameCase{R"({"id":"1","type":"request","method":["ping"]})", false, "`method`"},
    FrameCase{R"({"id":"1","type":"request","error":"e"})", false, "`error`"},
    FrameCase{R"({"id":"1","type":"request","error":{"code":"c"}})", false, "`message`"},
    FrameCase{R"({"id":"1","type":"request","error":{"code":1,"message":"m"}})", false, "`error`"},
    FrameCase{R"({"id":"1","id":"2","type":"request"})", false, "duplicate field `id`"},
    FrameCase{R"({"id":"1","type":"request","method":null,"method":"ping"})", false, "duplicate field `method`"},
    FrameCase{R"({"id":"1","type":"request","payload":{},"payload":{}})", false, "duplicate field `payload`"}));

TEST(ReadMessage, NullCountsAsAbsentAndValuesAreKept)
{
    auto m = parse_message(R"({"id":"abc","type":"request","method":"x.y","payload":{"k":[1]},"error":null})");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value().id, "abc");
    EXPECT_EQ(m.value().type, MessageType::request);
    EXPECT_EQ(m.value().method, "x.y");
    ASSERT_TRUE(m.value().payload);
    EXPECT_EQ(boost::json::serialize(*m.value().payload), R"({"k":[1]})");
    EXPECT_FALSE(m.value().error);

    auto n = parse_message(R"({"id":"abc","type":"event","method":null,"payload":null})");
    ASSERT_TRUE(n.ok());
    EXPECT_FALSE(n.value().method);
    EXPECT_FALSE(n.value().payload);
}

TEST(ReadMessage, KeysSplitAcrossParserChunksAreStillSeenAsDuplicates)
{
    // Long escaped keys arrive in parts; the duplicate check must join them.
    std::string frame = R"({"id":"1","type":"request","\u0069d":"2"})";
    auto m = parse_message(frame);
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.error().message.find("duplicate field `id`"), std::string::npos);
}

TEST(ReadMessage, FramesDeeperThanTheParserAllowsAreReadWhenValidJson)
{
    // The real parser with room enough for these depths is the judge of what
    // is valid JSON; the frame must be read exactly when it says so.
    boost::json::parse_options roomy;
    roomy.max_depth = 100000;
    const char* pieces[] = {
        "1", "-0.5e+3", "true", "null", "[]", "{}", R"({"k":[1,{"j":null}]})", R"("a]}\"[{")", R"("\u00e9")",
        "01", "1.", "tru", R"("\x")", "\"\xff\"", R"({"k" 1})", R"({"k":})", "{1:2}", "[1,]", "[,1]",
        R"({"a":1,})", "[1 2]", "1,2", ":", R"("open)", "[[]", "]", "}", R"({"k":1]})", "",
    };
    for (const char* piece : pieces) {
        for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{R"({"k":)", "}"}}) {
            std::string frame = R"({"id":"deep","type":"request","method":"ping","payload":)";
            for (int i = 0; i < 40; ++i)
                frame += open;
            frame += piece;
            for (int i = 0; i < 40; ++i)
                frame += close;
            frame += "}";
            SCOPED_TRACE(frame);
            boost::system::error_code ec;
            boost::json::parse(frame, ec, {}, roomy);
            auto m = parse_message(frame);
            ASSERT_EQ(m.ok(), !ec) << (m.ok() ? "" : m.error().message);
            if (m.ok()) {
                EXPECT_EQ(m.value().id, "deep");
                EXPECT_EQ(m.value().method, "ping");
            }
        }
    }
}

TEST(ReadMessage, DeepFrameKeepsItsEnvelopeChecksAndShallowParts)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto dup = parse_message(R"({"id":"1","x":)" + deep + R"(,"id":"2","type":"request"})");
    ASSERT_FALSE(dup.ok());
    EXPECT_NE(dup.error().message.find("duplicate field `id`"), std::string::npos);

    auto m = parse_message(R"({"id":"1","type":"request","payload":{"file_ids":["a","b"],"x":)" + deep + "}}");
    ASSERT_TRUE(m.ok()) << m.error().message;
    EXPECT_EQ(boost::json::serialize(m.value().payload->at("file_ids")), R"(["a","b"])");

    EXPECT_FALSE(parse_message(deep).ok());  // valid JSON, but no object
}

TEST(WriteMessage, EnvelopeOrderAndAbsentMembers)
{
    EXPECT_EQ(serialize(make_response("r1", boost::json::object{{"status", "pong"}})),
              R"({"id":"r1","type":"response","payload":{"status":"pong"}})");
    EXPECT_EQ(serialize(make_error_response("r2", "UNKNOWN_METHOD", "Unknown method: ")),
              R"({"id":"r2","type":"response","error":{"code":"UNKNOWN_METHOD","message":"Unknown method: "}})");
    const std::string event = serialize(make_event("state.updated", boost::json::object{}));
    EXPECT_EQ(event.substr(0, 7), R"({"id":")");
    EXPECT_EQ(event.substr(43), R"(","type":"event","method":"state.updated","payload":{}})");
}

TEST(WriteMessage, RawUtf8AndEscapedControlCharacters)
{
    const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ \x01\t\n/";
    EXPECT_EQ(serialize(make_response("x", boost::json::value(text))),
              "{\"id\":\"x\",\"type\":\"response\",\"payload\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 \\\"q\\\" \\\\ \\u0001\\t\\n/\"}");
}

TEST(WriteRecords, KeysAreSortedAndNullsWritten)
{
    FileReferenceData f;
    f.id = "i";
    f.file_path = "/p/a";
    f.file_name = "a";
    f.sort_order = 3;
    f.added_at = "t";
    EXPECT_EQ(boost::json::serialize(to_json(f)),
              R"({"added_at":"t","file_name":"a","file_path":"/p/a","file_size":null,"file_type":null,)"
              R"("id":"i","is_image":false,"sort_order":3,"thumbnail":null})");

    StatePayload s{{ClipboardSlotData{1, "x", "u"}}, {}};
    EXPECT_EQ(boost::json::serialize(to_json(s)),
              R"({"clipboard_slots":[{"content":"x","slot_index":1,"updated_at":"u"}],"file_references":[]})");
}

struct ParamCase {
    const char* payload;  // the request's payload member, or nullptr for none
    std::optional<std::int32_t> slot_index;
};

class SlotIndexParam : public testing::TestWithParam<ParamCase> {};

TEST_P(SlotIndexParam, OnlyJsonIntegersInRange)
{
    std::string frame = R"({"id":"1","type":"request")";
    if (GetParam().payload)
        frame += std::string(R"(,"payload":)") + GetParam().payload;
    auto m = parse_message(frame + "}");
    ASSERT_TRUE(m.ok()) << frame;
    EXPECT_EQ(int_param(m.value(), "slot_index"), GetParam().slot_index) << frame;
}

INSTANTIATE_TEST_SUITE_P(Numbers, SlotIndexParam, testing::Values(
    ParamCase{R"({"slot_index":3})", 3},
    ParamCase{R"({"slot_index":-1})", -1},
    ParamCase{R"({"slot_index":0})", 0},
    ParamCase{R"({"slot_index":2147483647})", 2147483647},
    ParamCase{R"({"slot_index":-2147483648})", -2147483648},
    ParamCase{R"({"slot_index":1.0})", std::nullopt},
    ParamCase{R"({"slot_index":1.5})", std::nullopt},
    ParamCase{R"({"slot_index":1e0})", std::nullopt},
    ParamCase{R"({"slot_index":"3"})", std::nullopt},
    ParamCase{R"({"slot_index":true})", std::nullopt},
    ParamCase{R"({"slot_index":null})", std::nullopt},
    ParamCase{R"({"slot_index":4294967297})", std::nullopt},
    ParamCase{R"({"slot_index":18446744073709551615})", std::nullopt},
    ParamCase{R"({"other":3})", std::nullopt},
    ParamCase{R"([3])", std::nullopt},
    ParamCase{"null", std::nullopt},
    ParamCase{nullptr, std::nullopt}));

TEST(StringParam, OnlyJsonStrings)
{
    auto m = parse_message(R"({"id":"1","type":"request","payload":{"content":"","id":7,"file_path":null}})");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(string_param(m.value(), "content"), "");
    EXPECT_EQ(string_param(m.value(), "id"), std::nullopt);
    EXPECT_EQ(string_param(m.value(), "file_path"), std::nullopt);
    EXPECT_EQ(string_param(m.value(), "missing"), std::nullopt);
}

}  // namespace
