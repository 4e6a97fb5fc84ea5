/*
 * Checks the lookups between engine formats and OpenGL formats: engine format to internal format,
 * internal format to upload format and data type, and the way back. The answers depend on the
 * global capability record, so a test first picks an ES 2 or ES 3 profile or sets single flags,
 * then compares the results with literal values. Profiles may be switched in the middle of a test,
 * and a flag set earlier stays on until the fixture restores the record. Formats the driver lacks
 * are covered through UploadFormat, including the console warnings for decompression.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
// Format functions over a capability record set up per case; the global one is restored afterwards.
class TextureFormats : public ::testing::Test
{
protected:
    // The pointer is saved as well as the record, because it may not have pointed into
    // gGraphicsCaps before the test.
    void SetUp() override
    {
        m_Saved = gGraphicsCaps;
        m_SavedBlock = g_GraphicsCapsGLES;
        g_GraphicsCapsGLES = &gGraphicsCaps.gles;
    }
    void TearDown() override
    {
        gGraphicsCaps = m_Saved;
        g_GraphicsCapsGLES = m_SavedBlock;
    }
    // Sets only the fields listed, so flags a test has turned on itself survive the switch.
    static void AsES3()
    {
        GraphicsCapsGLES& gles = gGraphicsCaps.gles;
        gles.hasSRGB = true;
        gles.sRGBFormat = GL_SRGB8;
        gles.sRGBAlphaFormat = GL_SRGB8_ALPHA8;
        gles.halfFloatType = GL_HALF_FLOAT;
        // The engine's one ETC_RGB4 format takes its internal format from this field, so it
        // differs between the two profiles.
        gles.etcRGBFormat = 0x9274;
        gles.hasTexStorage = true;
        gles.useSizedInternalFormats = true;
    }
    // Leaves sRGBFormat and sRGBAlphaFormat as they are; hasSRGB alone has to stop them from being
    // used.
    static void AsES2()
    {
        GraphicsCapsGLES& gles = gGraphicsCaps.gles;
        gles.hasSRGB = false;
        gles.halfFloatType = 0x8D61;
        gles.etcRGBFormat = 0x8D64;
        gles.hasTexStorage = false;
        gles.useSizedInternalFormats = false;
    }

    GraphicsCaps m_Saved;
    GraphicsCapsGLES* m_SavedBlock = nullptr;
};

TEST_F(TextureFormats, SRGBFormsFollowTheCapabilities)
{
    AsES2();
    // An sRGB request without the capability falls back to the linear format instead of failing.
    EXPECT_EQ(gles::FullInternalFormat(kTexFormatRGB24, true), (GLenum)GL_RGB8);
    EXPECT_EQ(gles::FullInternalFormat(kTexFormatDXT1, true), 0x83F0u);
    AsES3();
    const GLenum srgb = gles::FullInternalFormat(kTexFormatRGB24, true);
    EXPECT_EQ(srgb, (GLenum)GL_SRGB8);
    // The result must also work in the reverse lookups, since an upload needs a data format and
    // type to go with the sRGB internal format.
    EXPECT_EQ(gles::TextureFormatFromFullInternal(srgb), (GLenum)GL_RGB);
    EXPECT_EQ(gles::DataTypeFromFullInternal(srgb), (GLenum)GL_UNSIGNED_BYTE);
    EXPECT_EQ(gles::FullInternalFormat(kTexFormatRGBA32, true), (GLenum)GL_SRGB8_ALPHA8);
    EXPECT_EQ(gles::FullInternalFormat(kTexFormatRGBA32, false), (GLenum)GL_RGBA8);
    // Compressed sRGB forms hang on flags of their own, apart from hasSRGB: one for DXT and one
    // for PVRTC.
    gGraphicsCaps.gles.hasNVsRGBFormats = true;
    gGraphicsCaps.gles.hasPVRTCsRGB = true;
    EXPECT_EQ(gles::FullInternalFormat(kTexFormatDXT5, true), 0x8C4Fu);
    EXPECT_EQ(gles::FullInternalFormat(kTexFormatPVRTC_RGB4, true), 0x8A56u);
    EXPECT_EQ(gles::FullInternalFormat(kTexFormatPVRTC_RGB4, false), 0x8C00u);
    EXPECT_EQ(gles::FullInternalFormat(kTexFormatETC_RGB4, false), 0x9274u);
    EXPECT_EQ(gles::FullInternalFormat(kTexFormatASTC_RGBA_10x10, false), 0x93BBu);
    // Zero means that there is no internal format. BGR24 is one such case, and UploadFormat turns
    // it into RGB24 before upload.
    EXPECT_EQ(gles::FullInternalFormat(kTexFormatBGR24, false), 0u);
    EXPECT_EQ(gles::FullInternalFormat((TextureFormat)25, false), 0u);
}

TEST_F(TextureFormats, UploadFormatsAndDecompressWarnings)
{
    AsES2();
    // Points into the global record, so the changes below are undone by TearDown.
    bool* formats = gGraphicsCaps.supportsTextureFormat;
    formats[kTexFormatDXT5] = false;
    formats[kTexFormatARGBFloat] = false;
    formats[kTexFormatBGRA32] = false;
    formats[kTexFormatETC2_RGB] = false;
    formats[kTexFormatPVRTC_RGB2] = false;
    formats[kTexFormatATC_RGB4] = false;
    formats[kTexFormatETC_RGB4] = true;
    glestest::ConsoleCapture console;
    EXPECT_EQ(gles::UploadFormat(kTexFormatDXT5), kTexFormatRGBA32);
    // Asked a second time on purpose: the warning comes with each call, not once per format, hence
    // the count of 2.
    EXPECT_EQ(gles::UploadFormat(kTexFormatDXT5), kTexFormatRGBA32);
    EXPECT_EQ(console.Count("WARNING: DXT texture format is not supported, decompressing texture\n"), 2);
    EXPECT_EQ(gles::UploadFormat(kTexFormatPVRTC_RGB2), kTexFormatRGBA32);
    EXPECT_EQ(console.Count("WARNING: PVRTC texture format is not supported"), 1);
    EXPECT_EQ(gles::UploadFormat(kTexFormatATC_RGB4), kTexFormatRGBA32);
    EXPECT_EQ(console.Count("WARNING: ATC texture format is not supported"), 1);
    // ETC2 decompresses silently.
    const size_t lines = console.Lines().size();
    EXPECT_EQ(gles::UploadFormat(kTexFormatETC2_RGB), kTexFormatRGBA32);
    EXPECT_EQ(console.Lines().size(), lines);
    // A supported compressed format passes through unchanged.
    EXPECT_EQ(gles::UploadFormat(kTexFormatETC_RGB4), kTexFormatETC_RGB4);

    // Uncompressed formats with alpha first are reordered to alpha last, and BGR24 to RGB24.
    // ARGBFloat drops to RGBA32 here because its support flag was cleared above; RGB565 and Alpha8
    // need no change.
    const struct
    {
        TextureFormat format;
        TextureFormat upload;
    } conversions[] = {
        { kTexFormatARGB4444, kTexFormatRGBA4444 }, { kTexFormatARGB32, kTexFormatRGBA32 },
        { kTexFormatARGBFloat, kTexFormatRGBA32 },  { kTexFormatBGR24, kTexFormatRGB24 },
        { kTexFormatBGRA32, kTexFormatRGBA32 },     { kTexFormatRGB565, kTexFormatRGB565 },
        { kTexFormatAlpha8, kTexFormatAlpha8 },
    };
    for (const auto& row : conversions)
        EXPECT_EQ(gles::UploadFormat(row.format), row.upload) << row.format;
    // The same format as in the table, now supported, so the conversion no longer applies.
    formats[kTexFormatBGRA32] = true;
    EXPECT_EQ(gles::UploadFormat(kTexFormatBGRA32), kTexFormatBGRA32);
}

TEST_F(TextureFormats, BaseFormatsAndStorage)
{
    AsES2();
    // The two lookups differ on purpose: without sized formats the texture is stored as GL_RGBA,
    // while the data handed over is still described as BGRA.
    EXPECT_EQ(gles::BaseInternalFormatForTexImage(GL_BGRA8_EXT), (GLenum)GL_RGBA);
    EXPECT_EQ(gles::TextureFormatFromFullInternal(GL_BGRA8_EXT), (GLenum)GL_BGRA_EXT);
    EXPECT_EQ(gles::BaseInternalFormatForTexImage(GL_RGBA16F), (GLenum)GL_RGBA);
    // The half float type is taken from the capability record, so the same internal format yields
    // a different type after AsES3.
    EXPECT_EQ(gles::DataTypeFromFullInternal(GL_RGBA16F), 0x8D61u);
    EXPECT_EQ(gles::FullInternalFormat(kTexFormatAlpha8, false), (GLenum)GL_ALPHA);
    // Alpha and the 0x8045 format are refused for immutable storage until
    // hasTexStorageAlphaLuminance is set; GL_RGBA8 does not depend on that flag.
    EXPECT_FALSE(gles::IsTextureStorageSupported(GL_ALPHA));
    EXPECT_FALSE(gles::IsTextureStorageSupported(0x8045));
    EXPECT_TRUE(gles::IsTextureStorageSupported(GL_RGBA8));
    gGraphicsCaps.gles.hasTexStorageAlphaLuminance = true;
    EXPECT_EQ(gles::FullInternalFormat(kTexFormatR16, false), 0x8045u);
    EXPECT_TRUE(gles::IsTextureStorageSupported(GL_ALPHA));
    AsES3();
    // With sized internal formats in use, the value comes back unchanged instead of being reduced
    // to its base format.
    EXPECT_EQ(gles::BaseInternalFormatForTexImage(GL_BGRA8_EXT), (GLenum)GL_BGRA8_EXT);
    EXPECT_EQ(gles::BaseInternalFormatForTexImage(GL_RGBA16F), (GLenum)GL_RGBA16F);
    EXPECT_EQ(gles::DataTypeFromFullInternal(GL_RGBA16F), (GLenum)GL_HALF_FLOAT);
    EXPECT_EQ(gles::DataTypeFromFullInternal(0x1234), 0u);
}

TEST_F(TextureFormats, DepthFormatsFollowTheFlags)
{
    // For 24 bits the flags are tried in order: stencil in depth gives 0x88F0, else depth24 gives
    // 0x81A6, else nonlinear gives 0x8E2C, else the 16-bit 0x81A5. A 16-bit request ignores the
    // stencil and 24-bit flags, and no depth gives 0 whatever is set.
    const struct
    {
        DepthBufferFormat format;
        bool stencilInDepth;
        bool depth24;
        bool nonlinear;
        GLenum expected;
    } cases[] = {
        { kDepthFormatNone, true, true, true, 0 },
        { kDepthFormat24, true, true, false, 0x88F0 },
        { kDepthFormat24, false, true, false, 0x81A6 },
        { kDepthFormat24, false, false, false, 0x81A5 },
        { kDepthFormat24, false, false, true, 0x8E2C },
        { kDepthFormat16, true, true, false, 0x81A5 },
        // A value the enum can hold that names no format.
        { (DepthBufferFormat)3, false, false, true, 0x8E2C },
    };
    for (const auto& row : cases)
    {
        // Each row writes all three flags, so none carries over from the row before.
        gGraphicsCaps.hasStencilInDepthBuffer = row.stencilInDepth;
        gGraphicsCaps.gles.hasDepth24 = row.depth24;
        gGraphicsCaps.gles.hasNVDepthNonlinear = row.nonlinear;
        EXPECT_EQ(gles::FullInternalFormat(row.format), row.expected) << row.format;
    }
}

TEST_F(TextureFormats, CompressionMipSizesAndReverseMaps)
{
    // Membership cannot be written as a numeric range: 0x83F1 is out although its neighbor 0x83F0
    // is in.
    EXPECT_FALSE(gles::IsCompressedFormat(0x83F1));
    EXPECT_TRUE(gles::IsCompressedFormat(0x83F0));
    EXPECT_TRUE(gles::IsCompressedFormat(0x9278));
    EXPECT_FALSE(gles::IsCompressedFormat(0x9275));
    // The smallest size depends on the dimension as well as the format: 0x8C00, which is
    // PVRTC_RGB4, needs 8 for a 2D texture and 16 for a cube.
    EXPECT_EQ(gles::MinTextureMipSize(kTexDim2D, 0x8C00), 8);
    EXPECT_EQ(gles::MinTextureMipSize(kTexDimCUBE, 0x8C00), 16);
    EXPECT_EQ(gles::MinTextureMipSize(kTexDim2D, 0x8A55), 16);
    EXPECT_EQ(gles::MinTextureMipSize(kTexDim2D, 0x93B0), 4);
    EXPECT_EQ(gles::MinTextureMipSize(kTexDim2D, GL_RGBA8), 2);

    EXPECT_EQ(gles::KorvaRTFormatFromInternal(GL_RGBA8), kRTFormatARGB32);
    EXPECT_EQ(gles::KorvaRTFormatFromInternal(GL_RGB10_A2), kRTFormatARGB2101010);
    EXPECT_EQ(gles::KorvaRTFormatFromInternal(GL_BGRA8_EXT), kRTFormatBGRA32);
    // Every render-texture format with an internal format maps back to itself, but ARGB64 (it shares RGBA8) and
    // the default HDR format (R11F_G11F_B10F has no way back).
    for (int format = 0; format <= kRTFormatBGRA32; ++format)
    {
        const GLenum internal = gles::FullInternalFormat((RenderTextureFormat)format);
        if (internal != 0 && format != kRTFormatARGB64 && format != kRTFormatDefaultHDR)
        {
            EXPECT_EQ(gles::KorvaRTFormatFromInternal(internal), format) << format;
        }
    }
    EXPECT_EQ(gles::FullInternalFormat((RenderTextureFormat)21), 0u);

    // The round trip needs the ES 2 value for ETC_RGB4; under AsES3 that format shares the value
    // 0x9274.
    AsES2();
    // Despite the name, the last four entries are uncompressed formats.
    const TextureFormat compressed[] = { kTexFormatDXT1, kTexFormatDXT3, kTexFormatDXT5, kTexFormatPVRTC_RGB2,
                                         kTexFormatPVRTC_RGBA2, kTexFormatPVRTC_RGB4, kTexFormatPVRTC_RGBA4,
                                         kTexFormatETC_RGB4, kTexFormatATC_RGB4, kTexFormatATC_RGBA8,
                                         kTexFormatEAC_R, kTexFormatETC2_RGBA8, kTexFormatASTC_RGB_12x12,
                                         kTexFormatRGB24, kTexFormatRGB565, kTexFormatBGRA32, kTexFormatRGBAHalf };
    for (TextureFormat format : compressed)
        EXPECT_EQ(gles::KorvaTextureFormatFromInternal(gles::FullInternalFormat(format, false)), format) << format;
    EXPECT_EQ(gles::KorvaTextureFormatFromInternal(0x93B2), kTexFormatASTC_RGB_5x5);
    // An unknown internal format comes back as RGBA32, unlike the forward lookups, which answer 0.
    EXPECT_EQ(gles::KorvaTextureFormatFromInternal(0x1234), kTexFormatRGBA32);
}
}
