// The lobby's JSON reader: what it accepts and what it refuses, the nesting
// bound, the escapes, and the partial tree a failed parse leaves behind; the
// quoting of the texts sent to it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "network/web/json.h"

namespace {

using kxnet::json::Value;

std::string nested(int levels, std::string_view inner)
{
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

struct Case {
    std::string text;
    bool ok;
    int kind;  // checked when ok
};

TEST(JsonParse, AcceptsAndRefusesByStructure)
{
    const std::vector<Case> cases = {
        {"", false, 0},
        {" \t\r\n", false, 0},
        {"{}", true, 5},
        {"[]", true, 4},
        {" [ ] ", true, 4},
        {"[1,2,]", false, 0},
        {"[1 2]", false, 0},
        {"[1,2", false, 0},
        {"{\"a\":1,}", false, 0},
        {"{\"a\" 1}", false, 0},
        {"{a:1}", false, 0},
        {"{\"a\":1", false, 0},
        {"{\"a\":}", false, 0},
        {"true false", true, 1},
        {"false", true, 1},
        {"{} x", true, 5},
        {"truex", true, 1},
        {"[truex]", false, 0},
        {"null", true, 0},
        {"nul", false, 0},
        {"nan", false, 0},
        {"Infinity", false, 0},
        {"-", false, 0},
        {"1e999", false, 0},
        {"\"abc", false, 0},
        {"\"abc\\", false, 0},
        {"\"", false, 0},
        {std::string("\"a\0b\"", 5), true, 3},
        {"\"\\u00", false, 0},
        {"\"\\u00g1\"", false, 0},
        {"]", false, 0},
    };
    for (const Case& c : cases) {
        Value v;
        EXPECT_EQ(kxnet::json::parse(c.text, v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v.kind, c.kind) << '"' << c.text << '"';
        }
    }
}

TEST(JsonParse, NumbersReadAsTheCLibraryReadsThem)
{
    const std::vector<std::pair<std::string, double>> cases = {
        {"-0.5e3", -500}, {"+1", 1}, {"01", 1}, {".5", 0.5}, {"5.", 5}, {"1E2", 100}, {"[ 7 ]", 7},
    };
    for (const auto& [text, want] : cases) {
        Value v;
        ASSERT_TRUE(kxnet::json::parse(text, v)) << text;
        const Value& n = v.kind == 4 ? v.items.at(0) : v;
        EXPECT_EQ(n.kind, 2) << text;
        EXPECT_DOUBLE_EQ(n.number, want) << text;
    }
}

TEST(JsonParse, LongDigitRunIsCutAtThirtyTwoBytes)
{
    const std::string digits = "1234567890123456789012345678901234567890";  // 40
    Value v;
    ASSERT_TRUE(kxnet::json::parse(digits, v));
    EXPECT_EQ(v.kind, 2);
    EXPECT_DOUBLE_EQ(v.number, 12345678901234567890123456789012.0);
    // Inside an array the 33rd digit is where a comma or bracket must be.
    EXPECT_FALSE(kxnet::json::parse("[" + digits + "]", v));
    EXPECT_TRUE(kxnet::json::parse("[" + digits.substr(0, 32) + "]", v));
}

TEST(JsonParse, NestingStopsAtThirtyTwoLevels)
{
    Value v;
    EXPECT_TRUE(kxnet::json::parse(nested(32, ""), v));
    EXPECT_FALSE(kxnet::json::parse(nested(32, "1"), v));
    EXPECT_TRUE(kxnet::json::parse(nested(31, "1"), v));
    EXPECT_FALSE(kxnet::json::parse(nested(33, ""), v));
    // Objects count the same as arrays.
    std::string obj;
    for (int i = 0; i < 31; ++i) obj += "{\"a\":";
    EXPECT_TRUE(kxnet::json::parse(obj + "1" + std::string(31, '}'), v));
    EXPECT_FALSE(kxnet::json::parse(obj + "[1]" + std::string(31, '}'), v));
    // A deep hostile text is refused without recursing through it.
    EXPECT_FALSE(kxnet::json::parse(std::string(1 << 20, '['), v));
}

TEST(JsonParse, HugeTextIsRefusedUnread)
{
    std::string big = "\"" + std::string(kxnet::json::max_text_bytes, 'a') + "\"";
    Value v;
    EXPECT_FALSE(kxnet::json::parse(big, v));
    EXPECT_EQ(v.kind, 0);
    EXPECT_TRUE(v.text.empty());
}

// A text within the length bound can still describe a tree many times its
// size: each short value costs a whole record. The tree has its own bound.
TEST(JsonParse, TreeOfMoreThanItsBoundIsRefused)
{
    struct Big {
        std::string what, text;
    };
    std::string zeros = "[0";
    while (zeros.size() < (15u << 20)) zeros += ",0";
    std::string members = "{";
    for (int i = 0; members.size() < (15u << 20); ++i) members += "\"" + std::to_string(i) + "\":null,";
    members.back() = '}';
    // Half as many values again as the bound holds records: refused though
    // the tree is well under twice the bound.
    std::string some_zeros = "[0";
    for (size_t n = 1; n < ((32u << 20) / sizeof(Value)) * 3 / 2; ++n) some_zeros += ",0";
    const Big big[] = {{"15 MiB of zeros", zeros + "]"},
                       {"15 MiB of members", members},
                       {"1.5 bounds of zeros", some_zeros + "]"}};
    for (const Big& b : big) {
        ASSERT_LE(b.text.size(), kxnet::json::max_text_bytes);
        Value v;
        std::string why;
        EXPECT_FALSE(kxnet::json::parse(b.text, v, &why)) << b.what;
        EXPECT_EQ(why, "the text would make a tree of more than 32 MiB") << b.what;
    }
    // A large lobby answer is far inside the bound: 5000 rooms of ten fields.
    std::string rooms = "{\"rooms\":[";
    for (int i = 0; i < 5000; ++i)
        rooms += std::string(i ? "," : "") + "{\"code\":\"ABC" + std::to_string(i) +
                 "\",\"name\":\"a room\",\"host\":\"PLAYER\",\"country\":\"FR\",\"game\":\"kx3\",\"version\":\"1.4.0\","
                 "\"players\":1,\"watchers\":0,\"listed\":true,\"terms\":\"\"}";
    rooms += "]}";
    Value v;
    std::string why = "not cleared";
    EXPECT_TRUE(kxnet::json::parse(rooms, v, &why));
    EXPECT_EQ(why, "");
    EXPECT_EQ(v["rooms"].items.size(), 5000u);
}

TEST(JsonParse, RefusalsSayWhy)
{
    const std::pair<std::string, const char*> cases[] = {
        {"[1,2,]", "the text is not well-formed JSON"},
        {nested(33, ""), "the text nests deeper than 32 levels"},
        {"\"" + std::string(kxnet::json::max_text_bytes, 'a') + "\"", "the text is longer than 16 MiB"},
    };
    for (const auto& [text, want] : cases) {
        Value v;
        std::string why;
        EXPECT_FALSE(kxnet::json::parse(text, v, &why));
        EXPECT_EQ(why, want) << text.substr(0, 40);
    }
}

TEST(JsonParse, StringEscapes)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("\u0041\u00e9")", "A?"},
        {R"("\u007f\u0080")", "\x7f?"},
        {R"("\u004A\u004a\u005F\u0039")", "JJ_9"},  // hex digits of either case
        {R"("\q")", "q"},
        {R"("\"\\\/")", "\"\\/"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\ud83d\ude00")", "??"},
        {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
        {"\"tab\there\"", "tab\there"},
    };
    for (const auto& [text, want] : cases) {
        Value v;
        ASSERT_TRUE(kxnet::json::parse(text, v)) << text;
        EXPECT_EQ(v.kind, 3);
        EXPECT_EQ(v.text, want) << text;
    }
}

// Control bytes (below 0x20) must be escaped, '"' and '\\' too; every other
// byte, DEL and UTF-8 included, goes as it is. The reader takes it back whole.
TEST(JsonQuote, EscapesControlBytesQuotesAndBackslashesOnly)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"plain text ~", R"("plain text ~")"},
        {std::string("\x00\x01\n\x1f", 4), R"("\u0000\u0001\u000a\u001f")"},
        {"\x20\x7f", "\"\x20\x7f\""},
        {"say \"hi\" \\", R"("say \"hi\" \\")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(kxnet::json::quote(text), want);
        Value v;
        ASSERT_TRUE(kxnet::json::parse(kxnet::json::quote(text), v));
        EXPECT_EQ(v.text, text);
    }
}

TEST(JsonParse, LobbyAnswerTree)
{
    Value v;
    ASSERT_TRUE(kxnet::json::parse(
        R"({"country":"DE","servers":[{"host":"127.0.0.1","port":3478,"username":"kx","credential":"pw"}],"ok":true})", v));
    EXPECT_EQ(v["country"].text, "DE");
    ASSERT_EQ(v["servers"].kind, 4);
    ASSERT_EQ(v["servers"].items.size(), 1u);
    EXPECT_EQ(v["servers"].items[0]["port"].number, 3478);
    EXPECT_TRUE(v["ok"].truth);
    // Members are kept by byte-wise name order, not document order.
    std::vector<std::string> names;
    for (const auto& [name, member] : v.members) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"country", "ok", "servers"}));
}

TEST(JsonParse, RepeatedNameKeepsOnlyTheLaterValue)
{
    Value v;
    ASSERT_TRUE(kxnet::json::parse(R"({"a":[1,2,3],"a":"x"})", v));
    EXPECT_EQ(v["a"].kind, 3);
    EXPECT_EQ(v["a"].text, "x");
    EXPECT_TRUE(v["a"].items.empty());
}

TEST(JsonParse, FailedParseKeepsWhatWasRead)
{
    Value v;
    // A cut-off failed answer: its "error" must still be found.
    EXPECT_FALSE(kxnet::json::parse(R"({"error":"full","host_version":"v0.1)", v));
    EXPECT_EQ(v.kind, 5);
    EXPECT_EQ(v["error"].text, "full");
    EXPECT_EQ(v["host_version"].text, "v0.1");
    // A new parse starts from null.
    EXPECT_TRUE(kxnet::json::parse("3", v));
    EXPECT_TRUE(v.members.empty());
    EXPECT_EQ(v.number, 3);
}

TEST(JsonLookup, MissingLinksGiveOneSharedNull)
{
    Value v;
    ASSERT_TRUE(kxnet::json::parse(R"({"a":{"b":1},"n":2,"l":[1]})", v));
    const Value& missing = v["zz"];
    EXPECT_EQ(missing.kind, 0);
    EXPECT_EQ(&v["n"]["b"], &missing);
    EXPECT_EQ(&v["l"]["b"], &missing);
    EXPECT_EQ(&missing["x"]["y"], &missing);
    EXPECT_EQ(&v["a"]["c"], &missing);
    EXPECT_EQ(v["a"]["b"].number, 1);
}

TEST(JsonLookup, SharedNullIsSafeFromManyThreads)
{
    std::vector<std::thread> threads;
    std::vector<const Value*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] {
            Value v;
            kxnet::json::parse(R"({"a":1})", v);
            seen[i] = &v["b"]["c"];
        });
    for (auto& t : threads) t.join();
    for (const Value* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
