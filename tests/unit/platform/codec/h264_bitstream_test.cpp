#include "platform/codec/h264_bitstream.h"

#include <gtest/gtest.h>

#include <vector>

namespace otter::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(H264Bitstream, StartCodesBecomeLengths) {
  struct Case {
    const char* name;
    Bytes annexB;
    Bytes expected;
  };
  const Case cases[] = {
      {"four-byte codes",
       {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB},
       {0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 2, 0x68, 0xBB}},
      {"three-byte codes",
       {0, 0, 1, 0x65, 1, 2, 3, 0, 0, 1, 0x41, 9},
       {0, 0, 0, 4, 0x65, 1, 2, 3, 0, 0, 0, 2, 0x41, 9}},
      {"leading garbage and trailing zeros",
       {7, 7, 0, 0, 1, 0x06, 5, 0, 0, 0, 0, 0, 1, 0x65, 8, 0},
       {0, 0, 0, 2, 0x06, 5, 0, 0, 0, 2, 0x65, 8}},
      // 00 00 03 inside a unit is emulation prevention and stays: the decoder removes it.
      {"escaped zeros kept", {0, 0, 1, 0x65, 0, 0, 3, 1}, {0, 0, 0, 5, 0x65, 0, 0, 3, 1}},
      {"no start code", {0x65, 1, 2}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lengthPrefixedNalUnits(c.annexB), c.expected) << c.name;
}

// A High-profile SPS as x264 writes it for 1920 x 1080 (level 4.2), and a PPS.
const Bytes kSps = {0x67, 0x64, 0x00, 0x2a, 0xac, 0xb4, 0x03, 0xc0, 0x11, 0x3f, 0x2c, 0xd4};
const Bytes kPps = {0x68, 0xce, 0x0f, 0x2c, 0x80};

Bytes annexB(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const Bytes& unit : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

TEST(H264Bitstream, DecoderConfigurationFromTheParameterSets) {
  const auto record = avcDecoderConfiguration(annexB({{0x06, 5, 0x80}, kSps, kPps}));
  ASSERT_TRUE(record);
  Bytes expected = {1, 0x64, 0x00, 0x2a, 0xFF, 0xE1, 0, static_cast<std::uint8_t>(kSps.size())};
  expected.insert(expected.end(), kSps.begin(), kSps.end());
  expected.insert(expected.end(), {1, 0, static_cast<std::uint8_t>(kPps.size())});
  expected.insert(expected.end(), kPps.begin(), kPps.end());
  // High profile: 4:2:0, 8-bit luma and chroma, no extensions.
  expected.insert(expected.end(), {0xFD, 0xF8, 0xF8, 0});
  EXPECT_EQ(*record, expected);
}

TEST(H264Bitstream, ABaselineRecordHasNoChromaFields) {
  const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xF4, 0x05, 0x01, 0xEC, 0x80};
  const auto record = avcDecoderConfiguration(annexB({sps, kPps}));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->size(), 11 + sps.size() + kPps.size());
  EXPECT_EQ((*record)[1], 0x42);
}

TEST(H264Bitstream, NoRecordWithoutBothParameterSets) {
  EXPECT_FALSE(avcDecoderConfiguration(annexB({kSps})));
  EXPECT_FALSE(avcDecoderConfiguration(annexB({kPps})));
  EXPECT_FALSE(avcDecoderConfiguration({}));
  // A High-profile SPS cut before its chroma format cannot be read.
  EXPECT_FALSE(avcDecoderConfiguration(annexB({{0x67, 0x64, 0x00, 0x2a}, kPps})));
}

}  // namespace
}  // namespace otter::platform
