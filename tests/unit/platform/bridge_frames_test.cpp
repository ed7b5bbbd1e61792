#include "platform/bridge_frames.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvantile::platform::bridge_frames {
namespace {

using namespace std::string_literals;

TEST(BridgeFrames, FramesComeOutWholeHoweverTheBytesArrive) {
    std::string bytes;
    append_secret(bytes, "s3cret");
    append_call(bytes, 7, 0x0102030405060708, "{\"cmd\":\"x\"}");
    append_answer(bytes, 42, false, "no\0way"s);
    // Every split of the stream, down to one byte at a time, yields the same three frames.
    for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(17), bytes.size()}) {
        Reader reader;
        std::vector<std::string> frames;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            reader.add(bytes.data() + at, std::min(step, bytes.size() - at));
            while (auto frame = reader.next())
                frames.emplace_back(*frame);
        }
        ASSERT_EQ(frames.size(), 3u) << "step " << step;
        EXPECT_EQ(frames[0], "s3cret");
        auto call = parse_call(frames[1]);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->page, 7u);
        EXPECT_EQ(call->id, 0x0102030405060708u);
        EXPECT_EQ(call->text, "{\"cmd\":\"x\"}");
        auto answer = parse_answer(frames[2]);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->id, 42u);
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->text, "no\0way"s);
        EXPECT_FALSE(reader.broken());
    }
}

TEST(BridgeFrames, AFrameTooLongOrTooShortIsRefused) {
    // A length past the limit breaks the reader for good, before its bytes ever come.
    Reader reader;
    const std::string huge = "\xff\xff\xff\xff"s;
    reader.add(huge.data(), huge.size());
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.broken());
    std::string more;
    append_secret(more, "after");
    reader.add(more.data(), more.size());
    EXPECT_FALSE(reader.next());

    // Frames too short for their kind, and an answer whose flag is neither 0 nor 1.
    EXPECT_FALSE(parse_call(std::string(15, '\0')));
    EXPECT_TRUE(parse_call(std::string(16, '\0')));
    EXPECT_FALSE(parse_answer(std::string(8, '\0')));
    EXPECT_FALSE(parse_answer(std::string(8, '\0') + "\2"));
    EXPECT_TRUE(parse_answer(std::string(8, '\0') + "\1"));
}

} // namespace
} // namespace corvantile::platform::bridge_frames
