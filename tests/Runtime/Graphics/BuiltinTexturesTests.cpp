/*
 * Checks the built-in textures through a recording graphics device: the bytes and formats
 * uploaded, and the texture that each default slot or shader parameter ends up with. Tests start
 * with Generate, which sets the capability flags, generates the textures and maps recorded names
 * to IDs; UploadOf, Env and Vector then read the results back from the device. The textures are
 * global, and generating while they exist is expected to upload nothing. A test that generates
 * afresh must therefore clean up first, and clear m_Names and the recorded calls too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "TextureKindsSupport.h"

namespace
{
using Upload = RecordingGfxDevice::TextureUpload;

class BuiltinTexturesTest : public TextureKindsTest
{
protected:
    void TearDown() override
    {
        // The textures outlive the fixture, so without this the next test's generation would
        // upload nothing and leave its name map empty. Some tests have already cleaned up by now,
        // so cleanup runs twice in a row there.
        builtintex::CleanupBuiltinTextures();
        TextureKindsTest::TearDown();
    }
    // Generates with or without R16 and volume support; the uploads by texture name.
    void Generate(bool r16, bool volumes)
    {
        // Both flags must be set before generation, which picks its formats and decides on volume
        // textures from them.
        gGraphicsCaps.supportsTextureFormat[kTexFormatR16] = r16;
        gGraphicsCaps.has3DTextures = volumes;
        builtintex::GenerateBuiltinTextures();
        // Argument 0 of the recorded call is the texture ID and argument 1 the name; if a name
        // repeats, the last ID wins.
        for (const std::string& call : CallsOf("SetTextureName"))
            m_Names[ArgOf(call, 1)] = std::stoi(ArgOf(call, 0));
    }
    const Upload& UploadOf(const std::string& name)
    {
        const Upload* upload = m_Device->LastUploadOf(m_Names[name]);
        EXPECT_NE(upload, nullptr) << name;
        // A failed EXPECT does not stop the test, so a static empty upload keeps the returned
        // reference valid; callers then fail on their own size checks.
        static const Upload kNone;
        return upload != nullptr ? *upload : kNone;
    }
    const Vireshold::TexEnv& Env(const char* name)
    {
        // The lookup turns the name into an index and so also proves that the device knows it as a
        // texture parameter.
        int index = -1;
        EXPECT_TRUE(IsTexEnvBuiltinParam(name, &index)) << name;
        return m_Device->GetBuiltinParamValues().GetTexEnvParam(index);
    }
    const Vector4f& Vector(const char* name)
    {
        int index = -1;
        EXPECT_TRUE(IsVectorBuiltinParam(name, &index)) << name;
        return m_Device->GetBuiltinParamValues().GetVectorParam(index);
    }

    // IDs belong to one generation, so the map is cleared whenever the textures are cleaned up in
    // mid-test.
    std::map<std::string, TextureID> m_Names;
};

TEST_F(BuiltinTexturesTest, DefaultTableFollowsVolumeSupport)
{
    for (bool volumes : {true, false})
    {
        Generate(true, volumes);
        EXPECT_EQ(builtintex::GetDefaultTexture(kTexDimNone), 0);
        // A dimension value without a default texture must give 0, like kTexDimNone.
        EXPECT_EQ(builtintex::GetDefaultTexture((TextureDimension)1), 0);
        EXPECT_EQ(builtintex::GetDefaultTexture(kTexDim2D), m_Names["KorvaDefault2D"]);
        EXPECT_EQ(builtintex::GetDefaultTexture(kTexDimAny), builtintex::GetDefaultTexture(kTexDim2D));
        EXPECT_EQ(builtintex::GetDefaultTexture(kTexDimCUBE), m_Names["KorvaDefaultCube"]);
        EXPECT_EQ(builtintex::GetDefaultTexture(kTexDim3D), volumes ? m_Names["KorvaDefault3D"] : 0);
        // The name is looked up only with volumes on, because operator[] would insert it and make
        // the count below 1 instead of 0.
        EXPECT_EQ(Env("_DitherMaskLOD").GetTextureID(), volumes ? m_Names["KorvaDitherMask3D"] : 0);
        EXPECT_EQ(m_Names.count("KorvaDitherMask3D"), volumes ? 1u : 0u);
        // All three resets matter for the second pass: without cleanup nothing is generated again,
        // and a leftover name or recorded call would still report the 3D dither mask from the
        // first pass.
        builtintex::CleanupBuiltinTextures();
        m_Names.clear();
        m_Device->ClearCalls();
    }
}

TEST_F(BuiltinTexturesTest, GeneratedOnceWithHiddenObjectsAndTheGetters)
{
    Generate(true, true);
    const size_t uploads = m_Device->TextureUploads().size();
    // Matches the sixteen texture names used across these tests, with volume support on; adding a
    // built-in texture changes this number.
    EXPECT_EQ(uploads, 16u);
    builtintex::GenerateBuiltinTextures();
    EXPECT_EQ(m_Device->TextureUploads().size(), uploads);

    Texture2D* white = builtintex::GetWhiteTexture();
    ASSERT_NE(white, nullptr);
    EXPECT_STREQ(white->GetName(), "KorvaWhite");
    EXPECT_EQ(white->GetHideFlags(), 61);
    EXPECT_EQ(white->GetAnisoLevel(), 0);
    EXPECT_EQ(white->GetStoredColorSpace(), kTexColorSpaceSRGB);
    EXPECT_TRUE(white->IsUploaded());
    EXPECT_STREQ(builtintex::GetBlackTexture()->GetName(), "KorvaBlack");
    EXPECT_STREQ(builtintex::GetHaloTexture()->GetName(), "KorvaHalo");
    EXPECT_STREQ(builtintex::GetAttenuationTexture()->GetName(), "KorvaAttenuation");
    EXPECT_EQ(builtintex::GetBlackCube()->GetDimension(), kTexDimCUBE);
    EXPECT_EQ(builtintex::GetBlackTextureID(), m_Names["KorvaBlack"]);
    EXPECT_EQ(builtintex::GetBlackCubeTextureID(), m_Names["KorvaBlackCube"]);
    EXPECT_EQ(builtintex::GetHaloTexture()->GetWrapMode(), kTexWrapClamp);
    EXPECT_EQ(UploadOf("KorvaDitherMask2D").format, kTexFormatAlpha8);
    EXPECT_EQ(m_Names.count("KorvaDitherMask2D"), 1u);
}

TEST_F(BuiltinTexturesTest, SolidTexturesCarryTheirBytes)
{
    Generate(true, true);
    const struct
    {
        const char* name;
        std::vector<uint8_t> texel;
        int mipCount;
    } cases[] = {
        {"KorvaNormalMap", {127, 127, 255, 127}, 1}, {"KorvaWhite", {255, 255, 255, 255}, 1},
        {"KorvaBlack", {0, 0, 0, 0}, 1},             {"KorvaRed", {255, 0, 0, 0}, 3},
        {"KorvaGrey", {127, 127, 127, 127}, 1},      {"KorvaDefault2D", {128, 128, 128, 128}, 1},
        {"KorvaBlackCube", {0, 0, 0, 0}, 1},         {"KorvaDefaultCube", {128, 128, 128, 128}, 1},
        {"KorvaDefault3D", {128, 128, 128, 128}, 1},
    };
    for (const auto& c : cases)
    {
        const Upload& upload = UploadOf(c.name);
        // An empty upload would let the byte loop below pass without comparing anything.
        ASSERT_FALSE(upload.bytes.empty()) << c.name;
        EXPECT_EQ(upload.format, kTexFormatRGBA32) << c.name;
        EXPECT_EQ(upload.mipCount, c.mipCount) << c.name;
        for (size_t i = 0; i < upload.bytes.size(); ++i)
            ASSERT_EQ(upload.bytes[i], c.texel[i % 4]) << c.name << " byte " << i;
    }
    const Upload& ramp = UploadOf("KorvaGrayscaleRamp");
    EXPECT_EQ(ramp.width, 256);
    // Row 1, column 200, fourth channel, which is byte 1827: the value equals the column.
    EXPECT_EQ(ramp.bytes[(256 + 200) * 4 + 3], 200);
}

TEST_F(BuiltinTexturesTest, HaloIsFullAtTheCentreAndEmptyOnAndOutsideTheCircle)
{
    Generate(true, true);
    const Upload& halo = UploadOf("KorvaHalo");
    ASSERT_EQ(halo.bytes.size(), 64u * 64u);
    auto at = [&](int x, int y) { return halo.bytes[(size_t)y * 64 + x]; };
    EXPECT_EQ(at(32, 32), 255);
    EXPECT_EQ(at(32, 0), 0);  // on the circle
    EXPECT_EQ(at(0, 32), 0);  // on the circle
    EXPECT_EQ(at(0, 0), 0);   // outside
    EXPECT_EQ(at(63, 63), 0); // outside
    // Column 48 is 16 texels from the centre, half the radius of 32, and 1 - 0.5 * 0.5 gives 0.75.
    // Scaled and rounded that is 191.75, cut to 191.
    EXPECT_EQ(at(48, 32), (uint8_t)(0.75f * 255.0f + 0.5f));
}

TEST_F(BuiltinTexturesTest, DitherTilesSetOneMoreTexelFromTheEighth)
{
    Generate(true, true);
    const Upload& mask = UploadOf("KorvaDitherMask2D");
    ASSERT_EQ(mask.bytes.size(), 256u);
    for (int tile = 0; tile < 16; ++tile)
    {
        int set = 0;
        for (int i = 0; i < 16; ++i)
        {
            const uint8_t value = mask.bytes[(size_t)tile * 16 + i];
            ASSERT_TRUE(value == 0 || value == 255);
            set += value == 255 ? 1 : 0;
        }
        // No tile has exactly 8 texels set: tile 7 has 7, tile 8 has 9 and tile 15 has all 16.
        EXPECT_EQ(set, tile <= 7 ? tile : tile + 1) << "tile " << tile;
    }
    // Threshold 0 sits at (0, 0) of each tile: set from tile 1 on.
    EXPECT_EQ(mask.bytes[0], 0);
    EXPECT_EQ(mask.bytes[16], 255);
    const Upload& volume = UploadOf("KorvaDitherMask3D");
    // The volume holds the same 16 tiles, one 4x4 tile to a depth slice.
    EXPECT_EQ(volume.bytes, mask.bytes);
    EXPECT_EQ(volume.depth, 16);
    const std::vector<std::string> params = CallsOf("SetTextureParams(" + std::to_string(m_Names["KorvaDitherMask2D"]));
    ASSERT_FALSE(params.empty());
    EXPECT_EQ(ArgOf(params.back(), 2), "0"); // point filtering
}

TEST_F(BuiltinTexturesTest, RandomRotationStartsFromTheSeedZeroState)
{
    Generate(true, true);
    // A copy, since it is compared after the textures and the recorded calls have been cleared.
    const std::vector<uint8_t> first = UploadOf("KorvaRandomRotation").bytes;
    ASSERT_EQ(first.size(), 16u * 16u * 4u);

    // One xorshift step from (0, 1, 0x6C078966, 0x714ACB3F).
    uint32_t x = 0, w = 0x714ACB3Fu;
    // With x at 0, t is 0 too, so w becomes 0x714ACB3F ^ 0xE29 = 0x714AC516.
    const uint32_t t = x ^ (x << 11);
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    // The low 23 bits scale to 0..1 and then to a full turn: 0x4AC516 gives about 0.584, an angle
    // of about 3.67 radians.
    const float angle = (float)(w & 0x7FFFFF) * 1.192093e-7f * 6.2831855f;
    // Cosine and sine are moved from -1..1 to 0..255, here about 17, 192 and 63 for the first
    // three bytes; the tolerance of 1 absorbs rounding.
    EXPECT_NEAR(first[0], (0.5f + std::cos(angle) / 2.0f) * 255.0f, 1.0f);
    EXPECT_NEAR(first[1], (0.5f - std::sin(angle) / 2.0f) * 255.0f, 1.0f);
    EXPECT_NEAR(first[2], (0.5f + std::sin(angle) / 2.0f) * 255.0f, 1.0f);
    EXPECT_EQ(first[0], first[3]);
    // A rotation matrix: red and blue hold c and s, green -s.
    EXPECT_NEAR((int)first[1] + (int)first[2], 255, 1);

    // The second generation must give identical bytes, so the random state has to restart each
    // time and not carry on from the first run.
    builtintex::CleanupBuiltinTextures();
    m_Names.clear();
    m_Device->ClearCalls();
    Generate(true, true);
    EXPECT_EQ(UploadOf("KorvaRandomRotation").bytes, first);
}

TEST_F(BuiltinTexturesTest, LookupTexturesUseR16WhenSupportedElseBytes)
{
    for (bool r16 : {true, false})
    {
        Generate(r16, false);
        const Upload& attenuation = UploadOf("KorvaAttenuation");
        const Upload& specular = UploadOf("KorvaNHxRoughness");
        EXPECT_EQ(attenuation.format, r16 ? kTexFormatR16 : kTexFormatAlpha8);
        EXPECT_EQ(specular.format, r16 ? kTexFormatR16 : kTexFormatAlpha8);
        const int bytes = r16 ? 2 : 1;
        ASSERT_EQ(attenuation.bytes.size(), 1024u * bytes);
        ASSERT_EQ(specular.bytes.size(), 256u * 64u * bytes);
        // R16 texels are stored low byte first, so index 1 reads bytes 2 and 3.
        auto texel = [bytes](const Upload& upload, int index) {
            return bytes == 2 ? (int)(upload.bytes[index * 2] | (upload.bytes[index * 2 + 1] << 8))
                              : (int)upload.bytes[index];
        };
        const int full = r16 ? 65535 : 255;
        EXPECT_EQ(texel(attenuation, 0), full);
        // Integer division makes the limit 66 for R16 and 1 for bytes, so the byte texture must
        // end at exactly 0. The plain falloff would still be 1/26 there, so the curve has to fade
        // out before its end.
        EXPECT_LT(texel(attenuation, 1023), full / 1000 + 1);
        // 1 / (1 + 25 * 0.25) at x = 256.
        EXPECT_NEAR(texel(attenuation, 256), full / 7.25, 1.0);
        // The last column fades to 0 at the smoothest row and not at rougher ones.
        EXPECT_EQ(texel(specular, 255), 0);
        EXPECT_GT(texel(specular, 10 * 256 + 255), 0);
        EXPECT_GT(texel(specular, 32 * 256 + 254), 0);
        builtintex::CleanupBuiltinTextures();
        m_Names.clear();
        m_Device->ClearCalls();
    }
}

TEST_F(BuiltinTexturesTest, BuiltinEnvironmentsGetTexturesTexelSizesAndDecodeValues)
{
    Generate(true, true);
    // Parameter names are spelled out because they do not always follow from the environment name:
    // korva_SpecCube0 pairs with korva_SpecCube_TexelSize.
    const struct
    {
        const char* env;
        const char* texture;
        const char* texelSize;
        const char* decode;
    } cases[] = {
        {"white", "KorvaWhite", "white_TexelSize", "white_HDR"},
        {"grey", "KorvaGrey", "grey_TexelSize", "grey_HDR"},
        {"greyscaleRamp", "KorvaGrayscaleRamp", "greyscaleRamp_TexelSize", "greyscaleRamp_HDR"},
        {"bump", "KorvaNormalMap", "bump_TexelSize", "bump_HDR"},
        {"korva_DynamicNormal", "KorvaBlack", "korva_DynamicLightmapDirectionality_TexelSize",
         "korva_DynamicLightmapDirectionality_HDR"},
        {"_DitherMaskLOD2D", "KorvaDitherMask2D", "_DitherMaskLOD2D_TexelSize", "_DitherMaskLOD2D_HDR"},
        {"korva_NHxRoughness", "KorvaNHxRoughness", "korva_NHxRoughness_TexelSize", "korva_NHxRoughness_HDR"},
        {"korva_SpecCube0", "KorvaBlackCube", "korva_SpecCube_TexelSize", "korva_SpecCube0_HDR"},
    };
    for (const auto& c : cases)
    {
        const Vireshold::TexEnv& env = Env(c.env);
        EXPECT_EQ(env.GetTextureID(), m_Names[c.texture]) << c.env;
        Texture* texture = env.GetTexture();
        ASSERT_NE(texture, nullptr) << c.env;
        const Vector4f& texel = Vector(c.texelSize);
        EXPECT_FLOAT_EQ(texel.x, texture->GetTexelSizeX()) << c.env;
        EXPECT_FLOAT_EQ(texel.z, (float)texture->GetGLWidth()) << c.env;
        // The stored colour space counts only when the active one is 1; otherwise decode values
        // are expected as for linear data.
        const TextureColorSpace space =
            GetActiveColorSpace() == 1 ? texture->GetStoredColorSpace() : kTexColorSpaceLinear;
        const Vector4f expected = GetTextureDecodeValues(texture->GetUsageMode(), space, 1.0f);
        EXPECT_FLOAT_EQ(Vector(c.decode).x, expected.x) << c.env;
        EXPECT_FLOAT_EQ(Vector(c.decode).y, expected.y) << c.env;
    }
    // Texel size x is one over the width, so white is 4 texels wide; y below is one over the
    // height of 64.
    EXPECT_FLOAT_EQ(Vector("white_TexelSize").x, 0.25f);
    EXPECT_FLOAT_EQ(Vector("korva_NHxRoughness_TexelSize").y, 1.0f / 64.0f);
    // Unbound here.
    EXPECT_EQ(Env("korva_SpecCube1").GetTextureID(), 0);
}
}
