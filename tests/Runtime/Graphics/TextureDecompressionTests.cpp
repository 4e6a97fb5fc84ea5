#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Runtime/Graphics/ETC2Decompression.h"
#include "Runtime/Graphics/TextureDecompression.h"

namespace
{
typedef std::vector<uint8_t> Bytes;

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Opaque red as colour A and opaque blue as colour B; the mode flag in bit 0.
const uint32_t kRedBlue = 0xFC00u | (0x801Fu << 16);

Bytes PVRTCLevel(int blocks, uint32_t modulation, uint32_t colors)
{
    Bytes data(blocks * 8);
    for (int b = 0; b < blocks; ++b)
    {
        PutLE32(data.data() + b * 8, modulation);
        PutLE32(data.data() + b * 8 + 4, colors);
    }
    return data;
}

std::vector<uint32_t> Pixels(const Bytes& rgba)
{
    std::vector<uint32_t> out(rgba.size() / 4);
    std::memcpy(out.data(), rgba.data(), rgba.size());
    return out;
}

uint32_t RGBA(int r, int g, int b, int a)
{
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
}

TEST(PVRTCDecodeTest, FourByFourReadsATwoByTwoGridAndWritesSixteenPixels)
{
    // Block 0 (the one all pixels sit in) has modulation 0, 1, 2, 3 along each row.
    Bytes source = PVRTCLevel(4, 0, kRedBlue);
    PutLE32(source.data(), 0xE4E4E4E4u);
    // Exactly 32 source bytes and 16 destination pixels, on the C heap that the address sanitizer guards.
    uint8_t* exactSource = static_cast<uint8_t*>(std::malloc(32));
    uint8_t* exactDestination = static_cast<uint8_t*>(std::malloc(64));
    std::memcpy(exactSource, source.data(), 32);
    const bool decoded =
        DecompressNativeTextureFormat(kTexFormatPVRTC_RGB4, 4, 4, exactSource, 4, 4, exactDestination);
    Bytes destination(exactDestination, exactDestination + 64);
    std::free(exactSource);
    std::free(exactDestination);
    ASSERT_TRUE(decoded);
    const uint32_t expected[4] = { RGBA(255, 0, 0, 255), RGBA(159, 0, 95, 255), RGBA(95, 0, 159, 255),
                                   RGBA(0, 0, 255, 255) };
    const std::vector<uint32_t> px = Pixels(destination);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(px[y * 4 + x], expected[x]) << x << "," << y;

    // The same level through the mip-level entry, whatever the level says.
    for (int level : { 0, 3 })
    {
        Bytes other(64, 0);
        ASSERT_TRUE(DecompressNativeTextureFormatWithMipLevel(kTexFormatPVRTC_RGBA4, 4, 4, level, source.data(), 4,
                                                              4, other.data()));
        EXPECT_EQ(other, destination);
    }
}

TEST(PVRTCDecodeTest, PunchThroughModulationTwoIsTransparentHalfway)
{
    Bytes source = PVRTCLevel(4, 0xAAAAAAAAu, kRedBlue | 1u);
    Bytes destination(8 * 8 * 4);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC_RGBA4, 8, 8, source.data(), 8, 8, destination.data()));
    for (uint32_t p : Pixels(destination))
        EXPECT_EQ(p, RGBA(127, 0, 127, 0));
}

TEST(PVRTCDecodeTest, TwoBitSubModes)
{
    // Stored values 3 on even rows and 0 on odd rows; pixel (1, 0) is filled from its neighbours.
    struct Case
    {
        const char* name;
        uint32_t modulation;
        int weight;
    } cases[] = {
        { "horizontal", 0x00EF00FFu, 8 },
        { "vertical", 0x00FF00FFu, 0 },
        { "both", 0x00FF00FEu, 4 },
    };
    for (const Case& c : cases)
    {
        Bytes source = PVRTCLevel(4, c.modulation, kRedBlue | 1u);
        Bytes destination(16 * 8 * 4);
        ASSERT_TRUE(
            DecompressNativeTextureFormat(kTexFormatPVRTC_RGB2, 16, 8, source.data(), 16, 8, destination.data()));
        const std::vector<uint32_t> px = Pixels(destination);
        const int r = (c.weight * (0 - 255) + 8 * 255) >> 3, b = (c.weight * 255) >> 3;
        EXPECT_EQ(px[1], RGBA(r, 0, b, 255)) << c.name;
        EXPECT_EQ(px[0], RGBA(0, 0, 255, 255)) << c.name;      // stored 3
        EXPECT_EQ(px[16 + 1], RGBA(255, 0, 0, 255)) << c.name; // (1, 1) stored 0
    }
    // Mode flag clear: one bit per pixel, set bits weigh 8.
    Bytes source = PVRTCLevel(4, 0x0000000Fu, kRedBlue);
    Bytes destination(16 * 8 * 4);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC_RGBA2, 16, 8, source.data(), 16, 8, destination.data()));
    const std::vector<uint32_t> px = Pixels(destination);
    EXPECT_EQ(px[3], RGBA(0, 0, 255, 255));
    EXPECT_EQ(px[4], RGBA(255, 0, 0, 255));
}

TEST(TextureDecodeTest, RefusedFormatsAndSizesLeaveTheDestination)
{
    Bytes source(72 * 4, 0x5A);
    for (TextureFormat f : { kTexFormatDXT1, kTexFormatETC_RGB4, kTexFormatASTC_RGB_4x4, kTexFormatEAC_R })
    {
        Bytes destination(4 * 4 * 4, 0xCD);
        EXPECT_FALSE(DecompressNativeTextureFormat(f, 4, 4, source.data(), 4, 4, destination.data())) << f;
        EXPECT_EQ(destination, Bytes(64, 0xCD));
    }
    // PVRTC addresses assume power-of-two sides.
    Bytes destination(12 * 12 * 4, 0xCD);
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatPVRTC_RGB4, 12, 12, source.data(), 12, 12, destination.data()));
    EXPECT_EQ(destination, Bytes(12 * 12 * 4, 0xCD));
}

// Individual mode: left half (R 15, G 8, B 0), right half (R 0, G 8, B 0), table 0, every index 0 (+2).
const uint8_t kIndividualBlock[8] = { 0xF0, 0x88, 0x00, 0x00, 0, 0, 0, 0 };

TEST(ETC2DecodeTest, SmallLevelsAndClippedDestinations)
{
    Bytes destination(4 * 4 * 4, 0xEE);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatETC2_RGB, 2, 2, kIndividualBlock, 4, 4, destination.data()));
    std::vector<uint32_t> px = Pixels(destination);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(px[y * 4 + x], x < 2 ? RGBA(255, 138, 2, 255) : RGBA(2, 138, 2, 255)) << x << "," << y;

    Bytes small(2 * 2 * 4, 0xEE);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatETC2_RGB, 2, 2, kIndividualBlock, 2, 2, small.data()));
    EXPECT_EQ(Pixels(small), std::vector<uint32_t>(4, RGBA(255, 138, 2, 255)));

    // 5x5 reads 2x2 blocks: exactly 32 bytes for RGB, 64 for RGBA8.
    Bytes rgb(32);
    for (int b = 0; b < 4; ++b)
        std::memcpy(rgb.data() + b * 8, kIndividualBlock, 8);
    Bytes five(5 * 5 * 4, 0);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatETC2_RGB, 5, 5, rgb.data(), 5, 5, five.data()));
    px = Pixels(five);
    EXPECT_EQ(px[4 * 5 + 4], RGBA(255, 138, 2, 255)); // column 4 is the left half of the second block
    EXPECT_EQ(px[4 * 5 + 3], RGBA(2, 138, 2, 255));
    Bytes rgba(64, 0);
    for (int b = 0; b < 4; ++b)
        std::memcpy(rgba.data() + b * 16 + 8, kIndividualBlock, 8);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatETC2_RGBA8, 5, 5, rgba.data(), 5, 5, five.data()));
}

TEST(ETC2DecodeTest, AlphaRules)
{
    // RGB: always opaque.
    Bytes out(64);
    DecompressETC2_RGB8(out.data(), kIndividualBlock, 4, 4, 4, 4);
    for (uint32_t p : Pixels(out))
        EXPECT_EQ(p >> 24, 255u);

    // Punch-through with the opaque flag clear and every index 2: all transparent black.
    const uint8_t transparent[8] = { 0x80, 0x80, 0x80, 0x00, 0xFF, 0xFF, 0x00, 0x00 };
    DecompressETC2_RGB8_A1(out.data(), transparent, 4, 4, 4, 4);
    EXPECT_EQ(Pixels(out), std::vector<uint32_t>(16, 0u));
    // Opaque flag set: index 2 is a colour again.
    uint8_t opaque[8];
    std::memcpy(opaque, transparent, 8);
    opaque[3] = 0x02;
    DecompressETC2_RGB8_A1(out.data(), opaque, 4, 4, 4, 4);
    for (uint32_t p : Pixels(out))
        EXPECT_EQ(p >> 24, 255u);

    // RGBA8: multiplier 0 gives the base everywhere; otherwise indices run down each column.
    uint8_t block[16] = { 0x80, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
    std::memcpy(block + 8, kIndividualBlock, 8);
    DecompressETC2_RGBA8(out.data(), block, 4, 4, 4, 4);
    for (uint32_t p : Pixels(out))
        EXPECT_EQ(p >> 24, 0x80u);
    const uint8_t alpha[8] = { 100, 0x10, 0x10, 0, 0, 0, 0, 0 }; // multiplier 1, table 0; pixel 1 has index 4
    std::memcpy(block, alpha, 8);
    DecompressETC2_RGBA8(out.data(), block, 4, 4, 4, 4);
    const std::vector<uint32_t> px = Pixels(out);
    EXPECT_EQ(px[0] >> 24, 97u);     // (0, 0): index 0 -> -3
    EXPECT_EQ(px[4] >> 24, 102u);    // (0, 1): index 4 -> +2
    EXPECT_EQ(px[1] >> 24, 97u);     // (1, 0)
}
}
