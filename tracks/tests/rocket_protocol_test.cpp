/*
 * Pins the Rocket wire format from both ends: the encoders against literal bytes, and the Decoder
 * against streams built with those same encoders. A Decoder is made for the peer it listens to,
 * expects that peer's greeting first, and is then driven by Feed followed by Next until Next stops
 * returning messages. The tests cover split input, joined input and the bytes a peer is refused
 * for.
 */
#include "tracks/rocket_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvn::tracks::rocket {
namespace {

TEST(RocketProtocolTest, CommandsAreOneByteAndBigEndianFields) {
    // One command byte, then track, row and value in four bytes each, then one byte of
    // interpolation: 1 + 4 + 4 + 4 + 1 = 14. 1.0f travels as its bits, 0x3F800000. The explicit
    // length keeps the NUL bytes, at which a plain literal would end.
    EXPECT_EQ(EncodeSetKey(2, {0x01020304, 1.0f, Interpolation::kSmooth}),
              std::string("\x00\x00\x00\x00\x02\x01\x02\x03\x04\x3F\x80\x00\x00\x02", 14));
    EXPECT_EQ(EncodeDeleteKey(1, 7), std::string("\x01\x00\x00\x00\x01\x00\x00\x00\x07", 9));
    // The literal is split before "ab" because a and b are hex digits and would be read as part of
    // the \x02 escape.
    EXPECT_EQ(EncodeGetTrack("ab"), std::string("\x02\x00\x00\x00\x02"
                                                "ab",
                                                7));
    EXPECT_EQ(EncodeSetRow(256), std::string("\x03\x00\x00\x01\x00", 5));
    EXPECT_EQ(EncodePause(true), std::string("\x04\x01", 2));
    EXPECT_EQ(EncodeSaveTracks(), std::string("\x05", 1));
}

// The stream arrives in pieces of any size: one byte at a time gives the same messages.
TEST(RocketProtocolTest, DecodesAStreamFedOneByteAtATime) {
    const std::string stream =
        std::string(kEditorGreeting) + EncodeSetKey(1, {40, -0.5f, Interpolation::kRamp}) +
        EncodeDeleteKey(0, 3) + EncodeSetRow(99) + EncodePause(false) + EncodeSaveTracks();
    Decoder decoder(Peer::kEditor);
    std::vector<Message> messages;
    for (const char byte : stream) {
        decoder.Feed(&byte, 1);
        Message message;
        std::string error;
        Decoder::Result result;
        // Next is drained after each byte, and must end in kNeedMore both within the greeting and
        // between messages.
        while ((result = decoder.Next(&message, &error)) == Decoder::Result::kMessage)
            messages.push_back(message);
        ASSERT_EQ(result, Decoder::Result::kNeedMore) << error;
    }
    // Five commands give five messages; the greeting gives none.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].command, Command::kSetKey);
    EXPECT_EQ(messages[0].track, 1u);
    EXPECT_EQ(messages[0].key, (Key{40, -0.5f, Interpolation::kRamp}));
    EXPECT_EQ(messages[1].command, Command::kDeleteKey);
    EXPECT_EQ(messages[1].key.row, 3);
    EXPECT_EQ(messages[2].key.row, 99);
    EXPECT_EQ(messages[3].command, Command::kPause);
    EXPECT_FALSE(messages[3].paused);
    EXPECT_EQ(messages[4].command, Command::kSaveTracks);
}

TEST(RocketProtocolTest, ADemoAsksForTracksAndSendsRows) {
    Decoder decoder(Peer::kDemo);
    const std::string stream =
        std::string(kDemoGreeting) + EncodeGetTrack("cam:x") + EncodeSetRow(12);
    // Fed in one piece, the stream still comes out one message per call, and kNeedMore once it is
    // used up.
    decoder.Feed(stream.data(), stream.size());
    Message message;
    std::string error;
    ASSERT_EQ(decoder.Next(&message, &error), Decoder::Result::kMessage) << error;
    EXPECT_EQ(message.command, Command::kGetTrack);
    EXPECT_EQ(message.name, "cam:x");
    ASSERT_EQ(decoder.Next(&message, &error), Decoder::Result::kMessage) << error;
    EXPECT_EQ(message.key.row, 12);
    EXPECT_EQ(decoder.Next(&message, &error), Decoder::Result::kNeedMore);
}

TEST(RocketProtocolTest, WhatAPeerMayNotSendIsAnError) {
    const std::string editor(kEditorGreeting), demo(kDemoGreeting);
    // Each `error` is a fragment of the reason. Row 0x80000000 is 2147483648, past the last row;
    // the value bits 0x7F800000 are infinity. The name lengths 0 and 4294967295 come with no name
    // bytes behind them, so the decoder has to refuse on the length alone instead of asking for
    // more.
    struct Case {
        Peer from;
        std::string bytes;
        const char* error;
    } cases[] = {
        {Peer::kEditor, "hello, world!", "did not greet as a Rocket editor"},
        {Peer::kDemo, "GET / HTTP/1.1", "did not greet as a Rocket demo"},
        {Peer::kEditor, editor + '\x09', "sent command 9, which a editor does not send"},
        {Peer::kEditor, editor + EncodeGetTrack("a"), "sent command 2"},
        {Peer::kDemo, demo + EncodeSetKey(0, {}), "sent command 0, which a demo does not send"},
        {Peer::kDemo, demo + EncodePause(true), "sent command 4"},
        {Peer::kEditor, editor + std::string("\x03\x80\x00\x00\x00", 5), "past the last row"},
        {Peer::kEditor, editor + std::string("\x00\0\0\0\0\0\0\0\0\x7F\x80\0\0\0", 14),
         "not a finite number"},
        {Peer::kEditor, editor + std::string("\x00\0\0\0\0\0\0\0\0\0\0\0\0\x04", 14),
         "interpolation 4"},
        {Peer::kDemo, demo + std::string("\x02\x00\x00\x00\x00", 5), "a name of 0 bytes"},
        {Peer::kDemo, demo + std::string("\x02\xFF\xFF\xFF\xFF", 5), "a name of 4294967295 bytes"},
        {Peer::kDemo,
         demo + std::string("\x02\x00\x00\x00\x02"
                            "a\0",
                            7),
         "NUL"},
    };
    for (const Case& c : cases) {
        Decoder decoder(c.from);
        decoder.Feed(c.bytes.data(), c.bytes.size());
        Message message;
        std::string error;
        Decoder::Result result;
        // Messages are dropped here; only the result that ends the loop counts.
        while ((result = decoder.Next(&message, &error)) == Decoder::Result::kMessage) {
        }
        EXPECT_EQ(result, Decoder::Result::kError) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(decoder.Next(&message, &error), Decoder::Result::kError) << "stays failed";
    }
}

}  // namespace
}  // namespace qvn::tracks::rocket
