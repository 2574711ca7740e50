// The frame decoder over streams cut at every byte, oversized frames and broken lengths, and the
// JSON reader and writer the answers go through.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/json.h"

using npq::host::EncodeFrame;
using npq::host::FrameDecoder;
using npq::host::JsonValue;
using Kind = FrameDecoder::EventKind;

namespace {

// Copies the integer's in-memory bytes, so the prefix is in host byte order. This lets a test
// announce a length that the bytes after it do not match, for example 0xFFFFFFFF followed by only
// 100 body bytes.
std::string LengthOnly(std::uint32_t length) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

// Feeds slices of at most chunk bytes and drains every ready event after each slice, so events
// come out in the order their frames complete. With chunk 3 and a 10-byte stream the slices are 3,
// 3, 3 and 1.
std::vector<FrameDecoder::Event> Decode(FrameDecoder& decoder, const std::string& bytes, std::size_t chunk) {
    std::vector<FrameDecoder::Event> events;
    for (std::size_t i = 0; i < bytes.size(); i += chunk) {
        decoder.Feed(bytes.data() + i, std::min(chunk, bytes.size() - i));
        while (auto event = decoder.Next()) events.push_back(*event);
    }
    return events;
}

TEST(FrameDecoder, SameMessagesHoweverTheStreamIsCut) {
    const std::string stream = EncodeFrame(R"({"id":1})") + EncodeFrame("") + EncodeFrame(std::string(70000, 'x'));
    // Chunks of 1 and 3 cut through the 4-byte length prefixes, 4096 spreads the 70000-byte body
    // over many feeds, and stream.size() feeds everything at once. Every cut must give the same
    // three messages, the empty one included.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        FrameDecoder decoder;
        const auto events = Decode(decoder, stream, chunk);
        ASSERT_EQ(events.size(), 3u) << "chunk " << chunk;
        EXPECT_EQ(events[0].bytes, R"({"id":1})");
        EXPECT_EQ(events[1].bytes, "");
        EXPECT_EQ(events[2].bytes.size(), 70000u);
        for (const auto& event : events) EXPECT_EQ(event.kind, Kind::Message);
        // Once the last frame is out, no partial frame may be pending.
        EXPECT_FALSE(decoder.InsideFrame());
    }
}

TEST(FrameDecoder, OversizedFrameIsReportedOnceAndSkipped) {
    const std::uint32_t length = npq::host::kMaxRequestBytes + 1;
    // The body starts as real JSON so the TooLarge event can carry the head of the frame. Only
    // that head survives, and the first 10 bytes are checked.
    std::string big = R"({"id":77,"op":"call","args":[")";
    big.resize(length, 'a');
    const std::string stream = LengthOnly(length) + big + EncodeFrame(R"({"id":78})");
    FrameDecoder decoder;
    const auto events = Decode(decoder, stream, 1 << 20);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::TooLarge);
    EXPECT_EQ(events[0].bytes.substr(0, 10), R"({"id":77,")");
    // The next frame decodes only if the decoder skipped exactly length body bytes.
    EXPECT_EQ(events[1].kind, Kind::Message);
    EXPECT_EQ(events[1].bytes, R"({"id":78})");
}

TEST(FrameDecoder, NoLengthEndsTheStream) {
    // Every length a page can make a browser write is skipped, up to the largest, and the frames
    // after it are read.
    for (const std::uint32_t length : {npq::host::kMaxRequestBytes + 1, 70u << 20, 0xFFFFFFFFu}) {
        FrameDecoder decoder;
        std::string head = LengthOnly(length) + R"({"id":9,"op":"call","page":"p","args":[")";
        // The head is the 4-byte prefix plus exactly 100 body bytes, the JSON start padded with
        // 'x'. That is why 100 is taken off the announced length below.
        head.resize(4 + 100, 'x');
        std::vector<FrameDecoder::Event> events = Decode(decoder, head, 7);
        // The rest of the frame, fed in large pieces without ever being held.
        const std::string piece(1 << 20, 'x');
        // This is 64-bit because the length may be 0xFFFFFFFF. Then left is 4294967195, fed as
        // 4095 full 1 MiB pieces and a last piece of 1048475 bytes.
        std::uint64_t left = std::uint64_t{length} - 100;
        while (left > 0) {
            const std::size_t n = left < piece.size() ? static_cast<std::size_t>(left) : piece.size();
            decoder.Feed(piece.data(), n);
            left -= n;
            while (auto event = decoder.Next()) events.push_back(*event);
        }
        // This frame is read correctly only if the skipped body was counted to the byte.
        const std::string next = EncodeFrame(R"({"id":10})");
        decoder.Feed(next.data(), next.size());
        while (auto event = decoder.Next()) events.push_back(*event);
        ASSERT_EQ(events.size(), 2u) << length;
        EXPECT_EQ(events[0].kind, Kind::TooLarge);
        EXPECT_EQ(events[0].bytes.substr(0, 8), R"({"id":9,)");
        EXPECT_EQ(events[1].kind, Kind::Message);
        EXPECT_EQ(events[1].bytes, R"({"id":10})");
        EXPECT_FALSE(decoder.InsideFrame());
    }
}

TEST(FrameDecoder, HasEventTellsWhatNextHandsOut) {
    FrameDecoder decoder;
    const std::string stream = EncodeFrame(R"({"id":1})") + EncodeFrame(R"({"id":2})");
    // Everything but the last byte is fed, so the first frame is complete and the second is not.
    // HasEvent must then be true for exactly one Next.
    decoder.Feed(stream.data(), stream.size() - 1);
    EXPECT_TRUE(decoder.HasEvent());
    ASSERT_TRUE(decoder.Next());
    EXPECT_FALSE(decoder.HasEvent());
    EXPECT_FALSE(decoder.Next());
    // The missing byte completes the second frame.
    decoder.Feed(stream.data() + stream.size() - 1, 1);
    EXPECT_TRUE(decoder.HasEvent());
    EXPECT_EQ(decoder.Next()->bytes, R"({"id":2})");
}

TEST(FrameDecoder, PartialFrameIsInsideFrame) {
    FrameDecoder decoder;
    const std::string frame = EncodeFrame("{}");
    // Three bytes do not even complete the 4-byte length, yet the decoder already counts as inside
    // a frame.
    decoder.Feed(frame.data(), 3);
    EXPECT_FALSE(decoder.Next());
    EXPECT_TRUE(decoder.InsideFrame());
}

TEST(Json, ReadsTheRequestShapes) {
    JsonValue value;
    std::string problem;
    ASSERT_TRUE(npq::host::ParseJson(
        " {\"id\": -12, \"a\": [true, false, null, 1.5e-3, \"x\\u4e2d\\n\"], \"o\": {}} ", &value, &problem))
        << problem;
    // Numbers keep the text they were written with, such as "-12" and "1.5e-3", and are not
    // converted.
    EXPECT_EQ(value.Member("id")->number, "-12");
    const JsonValue* a = value.Member("a");
    ASSERT_EQ(a->items.size(), 5u);
    EXPECT_TRUE(a->items[0].boolean);
    EXPECT_EQ(a->items[2].type, JsonValue::Type::Null);
    EXPECT_EQ(a->items[3].number, "1.5e-3");
    EXPECT_EQ(a->items[4].text, u"x\u4e2d\n");
    EXPECT_EQ(value.Member("missing"), nullptr);
}

TEST(Json, KeepsStringsAsWritten) {
    struct Case {
        std::string json;
        std::u16string text;
    } cases[] = {
        {"\"\\ud800\"", std::u16string(1, char16_t(0xD800))},           // lone surrogate survives
        {"\"a\\u0000b\"", std::u16string(u"a\0b", 3)},                  // embedded zero survives
        {"\"\xF0\x9F\x98\x80\"", u"\U0001F600"},                        // 4-byte UTF-8 -> pair
        {"\"\\ud83d\\ude00\"", u"\U0001F600"},
        {"\"\xE4\xB8\xAD\\/\"", u"\u4e2d/"},
    };
    // Escapes are kept as UTF-16 code units even when they form a lone surrogate or a zero. Raw
    // UTF-8 is decoded, with a 4-byte sequence becoming a surrogate pair.
    for (const Case& c : cases) {
        JsonValue value;
        std::string problem;
        ASSERT_TRUE(npq::host::ParseJson(c.json, &value, &problem)) << c.json << ": " << problem;
        EXPECT_EQ(value.text, c.text) << c.json;
    }
}

TEST(Json, RefusesWhatIsNotJson) {
    // deep nests one level past kMaxJsonDepth. many is one array of kMaxJsonValues zeros, and it
    // must also be refused.
    const std::string deep = std::string(npq::host::kMaxJsonDepth + 1, '[') + std::string(npq::host::kMaxJsonDepth + 1, ']');
    std::string many = "[0";
    for (std::size_t i = 1; i < npq::host::kMaxJsonValues; ++i) many += ",0";
    many += "]";
    // Among these cases, raw UTF-8 is refused when it is overlong (C0 80), an encoded surrogate
    // (ED A0 80), above U+10FFFF (F4 90 80 80) or cut short (E4 B8).
    const std::string cases[] = {
        "", "{", "{\"a\":1,}", "[1,]", "{\"a\" 1}", "{1:2}", "01", "1.", "-", "1e", "tru", "nul",
        "\"unterminated", "\"\\x\"", "\"\\u12g4\"", "\"a\nb\"", "{} {}", "\"\xC0\x80\"", "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"", "\"\xE4\xB8\"", "'a'", deep, many,
    };
    for (const std::string& json : cases) {
        JsonValue value;
        std::string problem;
        EXPECT_FALSE(npq::host::ParseJson(json, &value, &problem)) << json;
        EXPECT_FALSE(problem.empty()) << json;
    }
}

TEST(Json, WritesStringsTheReaderReadsBack) {
    const std::u16string texts[] = {
        u"plain", u"\"quote\" \\ back", u"\x01\x1f\x7f\t\r\n", u"\u674e\u56db \U0001F600",
        std::u16string(1, char16_t(0xDC00)) + u"x" + std::u16string(1, char16_t(0xD800)),
    };
    for (const std::u16string& text : texts) {
        std::string json;
        npq::host::AppendJsonString(json, text);
        // No output byte is below 0x20, so every control character is escaped. The check lets 0x7F
        // pass raw.
        for (unsigned char c : json) EXPECT_GE(c, 0x20) << "raw control byte in " << json;
        JsonValue value;
        std::string problem;
        ASSERT_TRUE(npq::host::ParseJson(json, &value, &problem)) << json << ": " << problem;
        // Lone surrogates such as 0xDC00 and 0xD800 must come back unchanged, so the writer cannot
        // have replaced them.
        EXPECT_EQ(value.text, text) << json;
    }
    std::string json;
    npq::host::AppendJsonString(json, std::u16string(u"\u4e2d"));
    EXPECT_EQ(json, "\"\xE4\xB8\xAD\"");  // UTF-8, not an escape: answers stay small
}

}  // namespace
