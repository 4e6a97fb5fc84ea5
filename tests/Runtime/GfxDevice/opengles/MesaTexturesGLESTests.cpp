// Textures uploaded through the device on Mesa's real contexts (ES 3 by default, ES 2.0 in the entry under the
// version override), sampled into the RGBA8 system frame buffer and read back.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/GLESTextureSupport.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/TextureDecompression.h"

namespace
{
// The texture and the framebuffer share this size, so the texel at index i is compared with the
// pixel at index i. It also gives a mip chain of four levels: 8, 4, 2 and 1.
const int kSize = 8;

// Fixture for a context whose framebuffer is kSize square. Every texture made through NewTexture
// is remembered here and deleted on teardown, so a test that leaves early on a failed ASSERT still
// gives its textures back.
class MesaTextures : public glestest::MesaGLESTest
{
protected:
    void SetUp() override { SetUpContext(kSize, kSize); }
    void TearDown() override
    {
        // Deleting goes through m_Device, so it has to happen before the base fixture's teardown
        // runs.
        for (TextureID id : m_Textures)
            m_Device->DeleteTexture(id);
        MesaGLESTest::TearDown();
    }

    // Only reserves an id; contents arrive with the later UploadTexture2D call.
    TextureID NewTexture()
    {
        m_Textures.push_back(GetGfxDevice().CreateTextureID());
        return m_Textures.back();
    }
    // The drawing and readback helpers take the GL name, not the engine's id.
    static GLuint Name(TextureID id) { return (GLuint)TextureIdMap::QueryNativeTexture(id); }

    std::vector<TextureID> m_Textures;
};

// Channel masks of the engine's pixel layouts (little-endian words), as the imaging layer defines them.
struct Layout
{
    const char* name;
    TextureFormat format;
    int bytes;
    // A zero mask means the format does not store that channel. The test uses the same masks to
    // pack the texels and to decide what a read may return.
    uint32_t mask[4]; // r, g, b, a
};

// Test pattern known without storing it: texel 0 holds 13, 84, 155, 226 and texel 1 holds 50, 121,
// 192, 7. Since 37 is odd, the 64 texels of one channel all differ, so a shifted or swapped texel
// shows up.
uint8_t Channel(int texel, int channel)
{
    return (uint8_t)((texel * 37 + channel * 71 + 13) & 0xFF);
}

TEST_F(MesaTextures, UncompressedFormatsSampleBackToTheirBitWidths)
{
    const Layout layouts[] = {
        { "RGBA32", kTexFormatRGBA32, 4, { 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000 } },
        { "RGB24", kTexFormatRGB24, 3, { 0x0000FF, 0x00FF00, 0xFF0000, 0 } },
        { "Alpha8", kTexFormatAlpha8, 1, { 0, 0, 0, 0xFF } },
        { "RGB565", kTexFormatRGB565, 2, { 0xF800, 0x07E0, 0x001F, 0 } },
        { "RGBA4444", kTexFormatRGBA4444, 2, { 0xF000, 0x0F00, 0x00F0, 0x000F } },
        { "ARGB4444", kTexFormatARGB4444, 2, { 0x0F00, 0x00F0, 0x000F, 0xF000 } },
        { "ARGB32", kTexFormatARGB32, 4, { 0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF } },
        { "BGRA32", kTexFormatBGRA32, 4, { 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000 } },
    };
    for (const Layout& layout : layouts)
    {
        // Rows are packed without padding, so an RGB24 row takes 24 bytes and an Alpha8 row 8.
        std::vector<uint8_t> data((size_t)kSize * kSize * layout.bytes);
        for (int texel = 0; texel < kSize * kSize; ++texel)
        {
            uint32_t word = 0;
            for (int c = 0; c < 4; ++c)
            {
                const uint32_t mask = layout.mask[c];
                if (mask == 0)
                    continue;
                const int bits = std::popcount(mask);
                // Keeps the top bits of the channel and moves them to the mask's lowest bit. For
                // RGB565, texel 0 becomes 13>>3 = 1 at bit 11, 84>>2 = 21 at bit 5 and 155>>3 = 19
                // at bit 0, giving 0x0AB3.
                word |= ((uint32_t)Channel(texel, c) >> (8 - bits)) << std::countr_zero(mask);
            }
            // Copies the low bytes of the word, which relies on a little-endian host. memcpy also
            // copes with RGB24 texels that start at unaligned offsets.
            std::memcpy(&data[(size_t)texel * layout.bytes], &word, (size_t)layout.bytes);
        }
        const TextureID id = NewTexture();
        m_Device->UploadTexture2D(id, kTexDim2D, data.data(), (int)data.size(), kSize, kSize, layout.format, 1, 0, 0,
                                  0);
        glestest::BindSystemFramebuffer();
        // Clearing alpha to 0 as well makes an undrawn pixel fail for formats without alpha, which
        // must read 255 there.
        gl().glClearColor(0, 0, 0, 0);
        gl().glClear(GL_COLOR_BUFFER_BIT);
        DrawTexture(Name(id));
        EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR) << layout.name;
        const std::vector<uint8_t> pixels = ReadRGBA(0, 0, kSize, kSize);
        int wrong = 0;
        for (int texel = 0; texel < kSize * kSize; ++texel)
        {
            for (int c = 0; c < 4; ++c)
            {
                const uint8_t read = pixels[(size_t)texel * 4 + c];
                const uint32_t mask = layout.mask[c];
                bool ok;
                // Sampling fills absent colour channels with 0 and absent alpha with 1, so Alpha8
                // reads black and RGB24 reads opaque.
                if (mask == 0)
                    ok = read == (c == 3 ? 255 : 0);
                else
                {
                    const int bits = std::popcount(mask);
                    // Only the stored bits are compared, because widening to 8 bits changes the
                    // low ones. Red 13 in RGB565 is stored as 1 and reads back near 8; both give 1
                    // after the shift by 3.
                    ok = (read >> (8 - bits)) == (Channel(texel, c) >> (8 - bits));
                }
                // The counter moves only on a mismatch and restarts for each layout, so a broken
                // format reports three texels at most instead of 256 lines.
                if (!ok && wrong++ < 3)
                    ADD_FAILURE() << layout.name << " texel " << texel << " channel " << c << " read " << (int)read
                                  << " wrote " << (int)Channel(texel, c);
            }
        }
    }
}

// Deterministic bytes standing for compressed blocks.
std::vector<uint8_t> NoiseBytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = 12345;
    for (uint8_t& b : bytes)
    {
        // The unsigned state wraps at 32 bits and the seed is fixed, so each call gives the same
        // sequence. The output byte comes from bits 16 to 23, as the low bits of such a generator
        // repeat quickly.
        state = state * 1103515245u + 12345u;
        b = (uint8_t)(state >> 16);
    }
    return bytes;
}

TEST_F(MesaTextures, PVRTCLevelsShowTheDecodersPixels)
{
    const TextureFormat format = kTexFormatPVRTC_RGBA4;
    // The comparison below is about the decoding path, so a driver that samples this format itself
    // must stop the test.
    ASSERT_FALSE(gGraphicsCaps.supportsTextureFormat[format]) << "decoded on this driver";
    const int mipCount = 4; // 8, 4, 2, 1
    std::vector<uint8_t> data = NoiseBytes((size_t)CalculateImageMipMapSize(kSize, kSize, format));
    const TextureID id = NewTexture();
    {
        glestest::ConsoleCapture console;
        m_Device->UploadTexture2D(id, kTexDim2D, data.data(), (int)data.size(), kSize, kSize, format, mipCount, 0, 0,
                                  0);
    }
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
    // Levels below the smallest RGBA8 size are not uploaded with immutable storage.
    const int uploaded = gGraphicsCaps.gles.hasTexStorage ? 3 : 4;
    size_t offset = 0;
    for (int level = 0; level < uploaded; ++level)
    {
        const int size = kSize >> level;
        std::vector<uint8_t> expected((size_t)size * size * 4);
        // The expected pixels come from calling the decoder directly. The test therefore checks
        // that each level is taken from the right offset and uploaded unchanged, not that the
        // decoder itself is right.
        ASSERT_TRUE(DecompressNativeTextureFormat(format, size, size, data.data() + offset, size, size,
                                                  expected.data()));
        EXPECT_EQ(ReadTextureLevel(Name(id), level, size, size), expected) << "level " << level;
        // Advances by the compressed size of the level, since data holds the levels one after
        // another in compressed form.
        offset += (size_t)CalculateImageSize(size, size, format);
    }
}

TEST_F(MesaTextures, UndecodableCompressedFormatsShowOpaqueMagentaWithOneError)
{
    // Neither is sampled natively here: ATC on either version, EAC on OpenGL ES 2.0.
    const TextureFormat format = glestest::ProcessAPI() == 3 ? kTexFormatATC_RGBA8 : kTexFormatEAC_RG;
    ASSERT_FALSE(gGraphicsCaps.supportsTextureFormat[format]);
    std::vector<uint8_t> data = NoiseBytes((size_t)CalculateImageMipMapSize(kSize, kSize, format));
    const TextureID id = NewTexture();
    glestest::ConsoleCapture console;
    m_Device->UploadTexture2D(id, kTexDim2D, data.data(), (int)data.size(), kSize, kSize, format, 4, 0, 0, 0);
    // The upload covers four levels but must log once, not once per level.
    EXPECT_EQ(console.Count("cannot be decoded"), 1);
    // 8, 4 and 2 are uploaded with or without immutable storage.
    for (int level = 0; level < 3; ++level)
    {
        const int size = kSize >> level;
        const std::vector<uint8_t> pixels = ReadTextureLevel(Name(id), level, size, size);
        for (size_t i = 0; i < pixels.size(); i += 4)
        {
            // ASSERT ends the test at the first wrong pixel, which avoids a failure line for every
            // pixel of the level.
            ASSERT_EQ((std::vector<uint8_t>(pixels.begin() + (long)i, pixels.begin() + (long)i + 4)),
                      (std::vector<uint8_t>{ 255, 0, 255, 255 }))
                << "level " << level << " pixel " << i / 4;
        }
    }
}
}
