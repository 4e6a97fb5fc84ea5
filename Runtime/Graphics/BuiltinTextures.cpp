/*
 * Builds small textures in code by running a fill function over their texels, keeps them in object
 * references and hands them out by pointer or by texture ID. GenerateBuiltinTextures does this
 * once, copies the default IDs into a table indexed by dimension and finishes by binding textures
 * to the device's built-in shader parameters. The binding can be repeated on its own, since it
 * reads nothing but the stored references. Cleanup destroys the objects and clears the references,
 * the table and the flag, so a later generation starts afresh. Generation and binding both return
 * without effect when there is no graphics device.
 */
#include "Runtime/Graphics/BuiltinTextures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"

namespace builtintex
{
namespace
{
const int kHideAndDontSave = 61;

// Guards against a second generation; set when generation starts and cleared by
// CleanupBuiltinTextures.
bool gGenerated = false;
// Indexed by TextureDimension. Entries that generation does not fill stay 0 unless
// SetDefaultTexture writes them.
TextureID gDefaultTextures[6] = {};

PPtr<Texture2D> gNormalMap, gWhite, gBlack, gRandomRotation, gRed, gGrey, gGrayscaleRamp, gHalo, gAttenuation,
    gDefault2D, gDitherMask2D, gNHxRoughness;
PPtr<Cubemap> gBlackCube, gDefaultCube;
PPtr<Texture3D> gDefault3D, gDitherMask3D;

// Calls the function once per texel, rows from y = 0 up, with (texel, x, y, width, height).
template<class Texel, class Function>
Texture2D* BuildTexture(const char* name, int width, int height, TextureFormat format, TextureColorSpace colorSpace,
                        bool mipMaps, Function function)
{
    Texture2D* texture = CreateObjectFromCode<Texture2D>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    texture->SetHideFlags(kHideAndDontSave);
    texture->InitTexture(width, height, format, mipMaps ? Texture2D::kMipmapMask : 0, 1, 0);
    texture->SetStoredColorSpaceNoDirtyNoApply(colorSpace);
    texture->SetName(name);
    texture->GetSettings().m_Aniso = 0;
    texture->UnshareTextureData();
    // Elements of type Texel in one pixel: RGBA32 written as uint8_t gives 4 / 1 = 4, R16 written
    // as uint16_t gives 2 / 2 = 1. The fill function therefore gets a pointer to the first channel
    // of its own texel.
    const int channels = GetBytesForOnePixel(format) / (int)sizeof(Texel);
    Texel* texels = reinterpret_cast<Texel*>(texture->GetRawImageData());
    // Texel (x, y) starts at element (y * width + x) * channels: in a 4 x 4 RGBA32 texture, (1, 2)
    // starts at 9 * 4 = 36. The row order matters to a fill function that keeps state between
    // calls, as the random rotation does.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            function(texels + ((size_t)y * width + x) * channels, x, y, width, height);
    // The loop wrote width * height texels, which is the base level alone, so a mipmapped texture
    // needs the update that also deals with the smaller levels.
    if (mipMaps)
        texture->UpdateImageData();
    else
        texture->UpdateImageDataDontTouchMipmap();
    return texture;
}

// With clamping, a coordinate past the edge reads the edge texel instead of wrapping to the
// opposite side, which would mix the two ends of a lookup curve. The changed setting takes effect
// through ApplySettings.
void ApplyClamp(Texture2D& texture)
{
    texture.GetSettings().m_WrapMode = kTexWrapClamp;
    texture.ApplySettings();
}

// The colour is a template argument, so each instantiation is a plain function with the signature
// BuildTexture calls. It writes four bytes, so the format must have four byte channels.
template<uint8_t kR, uint8_t kG, uint8_t kB, uint8_t kA>
void FillColor(uint8_t* texel, int, int, int, int)
{
    texel[0] = kR;
    texel[1] = kG;
    texel[2] = kB;
    texel[3] = kA;
}

// Column x gets the value x in its four channels, so a width of 256 covers 0 to 255 exactly; a
// wider texture would start again at 0.
void FillRamp(uint8_t* texel, int x, int, int, int)
{
    texel[0] = texel[1] = texel[2] = texel[3] = (uint8_t)x;
}

// A byte of a value in 0..1: negative values count as 0, values above 1 as 255.
uint8_t EncodeUnit(float value)
{
    // Both limits are applied before the cast, because converting a float that does not fit a byte
    // is undefined.
    value = std::max(value, 0.0f);
    if (value > 1.0f)
        return 255;
    // Adding 0.5 makes the truncating cast round to the nearest byte: 0.5 becomes 127.5 + 0.5 =
    // 128.
    return (uint8_t)(value * 255.0f + 0.5f);
}

// xorshift-128 from the state seed 0 gives; stepped once per texel.
struct XorShift128
{
    // The four words must not all be zero, or each result would be zero too; y, z and w see to
    // that here.
    uint32_t x = 0, y = 1, z = 0x6C078966u, w = 0x714ACB3Fu;
    uint32_t Next()
    {
        // Mixes the oldest word into the newest and moves the others down one place. With x = 0
        // the first t is 0, so the first result comes from w alone: 0x714ACB3F ^ 0xE29 =
        // 0x714AC516.
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }
};

// Brightness falls as one minus the squared distance from the centre and is 0 outside the unit
// circle. In a 64 x 64 texture, texel (32, 32) gets 255, and (48, 32) has dx = 16 / 32 = 0.5, so
// 0.75 * 255 + 0.5 is cut to 191. Testing the distance first keeps a negative value out of the
// byte cast. Width and height must be at least 2, since their halves are divisors.
void FillHalo(uint8_t* texel, int x, int y, int width, int height)
{
    const int halfWidth = width >> 1;
    const int halfHeight = height >> 1;
    const float dy = (float)(y - halfHeight) / (float)halfHeight;
    const float dx = (float)(x - halfWidth) / (float)halfWidth;
    const float distanceSquared = dx * dx + dy * dy;
    *texel = distanceSquared > 1.0f ? 0 : (uint8_t)((1.0f - distanceSquared) * 255.0f + 0.5f);
}

// Samples the light's normalised curve at x / width, so a width of 1024 runs from 0 to 1023 / 1024
// and does not reach 1.
float AttenuationAt(int x, int width)
{
    return Light::AttenuateNormalized((float)x / (float)width);
}

float NHxRoughnessAt(int x, int y, int width, int height)
{
    // Subtracting half a row keeps roughness below 1: the last of 64 rows has 63 / 63.5, about
    // 0.992.
    const float roughness = (float)y / ((float)height - 0.5f);
    // The fourth root spends most columns near 1, where a highlight changes fastest: of 256
    // columns, x = 1 already stands for about 0.25.
    const float nDotH = std::pow((float)x / (float)(width - 1), 0.25f);
    // The logarithm's argument is at most 0.998, at roughness 0, and stays above 0.03, so the
    // logarithm is negative and never zero. Squaring the root below removes the sign; the exponent
    // reaches about 3 million at roughness 0 and falls as roughness grows.
    const float root = 10.0f / std::log2((1.0f - roughness) * 0.968f + 0.03f);
    const float exponent = root * root / 4.0f;
    float value = ((exponent + 2.0f) / 6.2831855f) * std::pow(nDotH, exponent) / 445.72195f;
    // The clamp has to come before the conversion and the integer casts of the callers, since at
    // high exponents the scaled lobe goes far above 1 in the last column.
    value = LinearToGammaSpace(std::min(std::max(value, 0.0f), 1.0f));
    // Fades the last column towards 0 for the smoothest rows. With 64 rows this touches rows 0 to
    // 3: row 0 becomes 0, and row 1, at roughness 0.0157, keeps about 31 percent.
    if (x >= width - 1 && roughness <= 0.05f)
        value *= roughness / 0.05f;
    return value;
}

const uint8_t kDitherThresholds[16] = {0, 9, 3, 9, 9, 4, 9, 7, 2, 9, 1, 9, 9, 6, 9, 5};

// Tile t (rows 4t .. 4t + 3) has t texels set up to 7 and t + 1 from 8.
uint8_t DitherTexel(int x, int row)
{
    // Expects x in 0..3 and, for the 16 tiles the thresholds are meant for, row in 0..63.
    const int tile = row / 4;
    const int threshold = kDitherThresholds[(row % 4) * 4 + x];
    // Tile 3 sets the texels with thresholds 0, 1 and 2, so three of them; tile 0 sets none.
    if (tile <= 7)
        return threshold < tile ? 255 : 0;
    // The limit falls as the tile number rises: tile 8 sets thresholds of 7 and more, which is
    // nine texels, and tile 15 has a limit of 0 and sets all sixteen.
    return threshold < 15 - tile ? 0 : 255;
}

// Makes six faces of one texel. The function runs once per face and is not told which, so a
// stateless one gives a cube of a single colour.
template<class Function>
Cubemap* BuildCube(const char* name, Function function)
{
    Cubemap* cube = CreateObjectFromCode<Cubemap>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    cube->SetHideFlags(kHideAndDontSave);
    cube->InitTexture(1, 1, kTexFormatRGBA32, 0, 6, 0);
    cube->SetStoredColorSpaceNoDirtyNoApply(kTexColorSpaceSRGB);
    cube->SetName(name);
    cube->GetSettings().m_Aniso = 0;
    cube->UnshareTextureData();
    for (int face = 0; face < 6; ++face)
        function(cube->GetRawImageData(face));
    cube->UpdateImageDataDontTouchMipmap();
    ApplyClamp(*cube);
    return cube;
}

// The function gets a byte pointer whatever the format, unlike in BuildTexture. When `point` is
// false, the filter and anisotropy settings are left as the new object has them.
template<class Function>
Texture3D* BuildVolume(const char* name, int width, int height, int depth, TextureFormat format,
                       TextureColorSpace colorSpace, bool point, Function function)
{
    Texture3D* volume = CreateObjectFromCode<Texture3D>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    volume->SetHideFlags(kHideAndDontSave);
    volume->InitTexture(width, height, depth, format, false);
    volume->SetStoredColorSpaceNoDirtyNoApply(colorSpace);
    volume->SetName(name);
    if (point)
    {
        // Nearest filtering returns mask values as stored, without blending 0 and 255 into
        // something between.
        volume->GetSettings().m_FilterMode = kTexFilterNearest;
        volume->GetSettings().m_Aniso = 0;
    }
    const int bytes = GetBytesForOnePixel(format);
    uint8_t* data = volume->GetData();
    // x runs fastest, then y, then z: texel (1, 2, 3) of a 4 x 4 x 16 volume has index (3 * 4 + 2)
    // * 4 + 1 = 57.
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                function(data + (((size_t)z * height + y) * width + x) * bytes, x, y, z);
    volume->UpdateImageData(false);
    return volume;
}

// Gives 0 when the reference resolves to no object, so callers need no check of their own.
template<class T>
TextureID IDOf(const PPtr<T>& texture)
{
    T* object = texture;
    return object != nullptr ? object->GetTextureID() : 0;
}
}

void GenerateBuiltinTextures()
{
    // Without a device the flag stays clear, so a call made once the device exists still does the
    // work.
    if (gGenerated || !IsGfxDevice())
        return;
    gGenerated = true;

    // Where R16 is supported the two lookup curves are stored with 16 bits a texel; otherwise the
    // same functions are rounded to 8 bits.
    const bool hasR16 = gGraphicsCaps.supportsTextureFormat[kTexFormatR16];

    gNormalMap = BuildTexture<uint8_t>("KorvaNormalMap", 4, 4, kTexFormatRGBA32, kTexColorSpaceLinear, false,
                                       FillColor<127, 127, 255, 127>);
    gWhite = BuildTexture<uint8_t>("KorvaWhite", 4, 4, kTexFormatRGBA32, kTexColorSpaceSRGB, false,
                                   FillColor<255, 255, 255, 255>);
    gBlack = BuildTexture<uint8_t>("KorvaBlack", 4, 4, kTexFormatRGBA32, kTexColorSpaceSRGB, false,
                                   FillColor<0, 0, 0, 0>);

    // Starts from the same state at each generation, so the pattern is the same each time. The
    // lambda captures it by reference; a copy would have to carry the state on by itself.
    XorShift128 random;
    gRandomRotation = BuildTexture<uint8_t>(
        "KorvaRandomRotation", 16, 16, kTexFormatRGBA32, kTexColorSpaceLinear, false,
        [&random](uint8_t* texel, int, int, int, int) {
            // The low 23 bits times roughly 2 to the power -23 give a fraction from 0 to about 1,
            // which is scaled to a full turn. The four channels hold the rotation matrix c, -s, s,
            // c moved from -1..1 to 0..1: an angle of 0 gives the bytes 255, 128, 128, 255.
            const float angle = (float)(random.Next() & 0x7FFFFF) * 1.192093e-7f * 6.2831855f;
            const float c = std::cos(angle);
            const float s = std::sin(angle);
            texel[0] = EncodeUnit(0.5f + c / 2.0f);
            texel[1] = EncodeUnit(0.5f - s / 2.0f);
            texel[2] = EncodeUnit(0.5f + s / 2.0f);
            texel[3] = EncodeUnit(0.5f + c / 2.0f);
        });

    gRed = BuildTexture<uint8_t>("KorvaRed", 4, 4, kTexFormatRGBA32, kTexColorSpaceSRGB, true, FillColor<255, 0, 0, 0>);
    gGrey = BuildTexture<uint8_t>("KorvaGrey", 4, 4, kTexFormatRGBA32, kTexColorSpaceSRGB, false,
                                  FillColor<127, 127, 127, 127>);
    Texture2D* ramp = BuildTexture<uint8_t>("KorvaGrayscaleRamp", 256, 2, kTexFormatRGBA32, kTexColorSpaceLinear,
                                            false, FillRamp);
    ApplyClamp(*ramp);
    gGrayscaleRamp = ramp;
    Texture2D* halo =
        BuildTexture<uint8_t>("KorvaHalo", 64, 64, kTexFormatAlpha8, kTexColorSpaceLinear, false, FillHalo);
    ApplyClamp(*halo);
    gHalo = halo;

    Texture2D* attenuation;
    if (hasR16)
        attenuation = BuildTexture<uint16_t>("KorvaAttenuation", 1024, 1, kTexFormatR16, kTexColorSpaceLinear, false,
                                             [](uint16_t* texel, int x, int, int width, int) {
                                                 *texel = (uint16_t)(AttenuationAt(x, width) * 65535.0f + 0.5f);
                                             });
    else
        attenuation = BuildTexture<uint8_t>("KorvaAttenuation", 1024, 1, kTexFormatAlpha8, kTexColorSpaceLinear,
                                            false, [](uint8_t* texel, int x, int, int width, int) {
                                                *texel = (uint8_t)(AttenuationAt(x, width) * 255.0f + 0.5f);
                                            });
    ApplyClamp(*attenuation);
    gAttenuation = attenuation;

    gDefault2D = BuildTexture<uint8_t>("KorvaDefault2D", 16, 16, kTexFormatRGBA32, kTexColorSpaceSRGB, false,
                                       FillColor<128, 128, 128, 128>);

    // 64 rows make the 16 tiles of 4 x 4 texels that DitherTexel tells apart.
    Texture2D* dither = BuildTexture<uint8_t>("KorvaDitherMask2D", 4, 64, kTexFormatAlpha8, kTexColorSpaceLinear,
                                              false, [](uint8_t* texel, int x, int y, int, int) {
                                                  *texel = DitherTexel(x, y);
                                              });
    dither->GetSettings().m_FilterMode = kTexFilterNearest;
    dither->GetSettings().m_Aniso = 0;
    dither->ApplySettings();
    gDitherMask2D = dither;

    Texture2D* specular;
    if (hasR16)
        specular = BuildTexture<uint16_t>("KorvaNHxRoughness", 256, 64, kTexFormatR16, kTexColorSpaceLinear, false,
                                          [](uint16_t* texel, int x, int y, int width, int height) {
                                              *texel = (uint16_t)(NHxRoughnessAt(x, y, width, height) * 65535.0f +
                                                                  0.5f);
                                          });
    else
        specular = BuildTexture<uint8_t>("KorvaNHxRoughness", 256, 64, kTexFormatAlpha8, kTexColorSpaceLinear, false,
                                         [](uint8_t* texel, int x, int y, int width, int height) {
                                             *texel = (uint8_t)(NHxRoughnessAt(x, y, width, height) * 255.0f + 0.5f);
                                         });
    ApplyClamp(*specular);
    gNHxRoughness = specular;

    gBlackCube = BuildCube("KorvaBlackCube", [](uint8_t* texel) { FillColor<0, 0, 0, 0>(texel, 0, 0, 1, 1); });
    gDefaultCube =
        BuildCube("KorvaDefaultCube", [](uint8_t* texel) { FillColor<128, 128, 128, 128>(texel, 0, 0, 1, 1); });

    // Without volume support both references stay empty, and the 3D default below becomes 0.
    if (gGraphicsCaps.has3DTextures)
    {
        gDefault3D = BuildVolume("KorvaDefault3D", 1, 1, 1, kTexFormatRGBA32, kTexColorSpaceSRGB, false,
                                 [](uint8_t* texel, int, int, int) { FillColor<128, 128, 128, 128>(texel, 0, 0, 1, 1); });
        // The 2D mask's 256 bytes as 16 slices of 4 x 4.
        gDitherMask3D = BuildVolume("KorvaDitherMask3D", 4, 4, 16, kTexFormatAlpha8, kTexColorSpaceLinear, true,
                                    [](uint8_t* texel, int x, int y, int z) { *texel = DitherTexel(x, z * 4 + y); });
    }

    // The 2D entry and the "any" entry share one texture. This must follow the builds, because
    // IDOf gives 0 for a texture not yet made.
    gDefaultTextures[kTexDim2D] = IDOf(gDefault2D);
    gDefaultTextures[kTexDimAny] = IDOf(gDefault2D);
    gDefaultTextures[kTexDim3D] = IDOf(gDefault3D);
    gDefaultTextures[kTexDimCUBE] = IDOf(gDefaultCube);

    ReinitBuiltinTextures();
}

void ReinitBuiltinTextures()
{
    if (!IsGfxDevice())
        return;
    // Ties a texture property name to its texture and to the names of the two vector parameters
    // that go with it.
    struct Binding
    {
        const char* name;
        Texture* texture;
        const char* texelSize;
        const char* decode;
    };
    // The cast resolves the reference to its object, which is null when the texture does not
    // exist.
    Texture* white = (Texture2D*)gWhite;
    Texture* black = (Texture2D*)gBlack;
    Texture* grey = (Texture2D*)gGrey;
    Texture* ramp = (Texture2D*)gGrayscaleRamp;
    Texture* blackCube = (Cubemap*)gBlackCube;
    // Several names may share one texture: both spellings of grey use the same one, and the
    // lightmap names use black.
    const Binding bindings[] = {
        {"white", white, "white_TexelSize", "white_HDR"},
        {"black", black, "black_TexelSize", "black_HDR"},
        {"red", (Texture2D*)gRed, "red_TexelSize", "red_HDR"},
        {"gray", grey, "gray_TexelSize", "gray_HDR"},
        {"grey", grey, "grey_TexelSize", "grey_HDR"},
        {"grayscaleRamp", ramp, "grayscaleRamp_TexelSize", "grayscaleRamp_HDR"},
        {"greyscaleRamp", ramp, "greyscaleRamp_TexelSize", "greyscaleRamp_HDR"},
        {"bump", (Texture2D*)gNormalMap, "bump_TexelSize", "bump_HDR"},
        {"blackCube", blackCube, "blackCube_TexelSize", "blackCube_HDR"},
        {"lightmap", black, "lightmap_TexelSize", "lightmap_HDR"},
        {"korva_Lightmap", black, "korva_Lightmap_TexelSize", "korva_Lightmap_HDR"},
        {"korva_LightmapInd", black, "korva_LightmapInd_TexelSize", "korva_LightmapInd_HDR"},
        {"korva_DynamicLightmap", black, "korva_DynamicLightmap_TexelSize", "korva_DynamicLightmap_HDR"},
        {"korva_DynamicDirectionality", black, "korva_DynamicLightmapDirectionality_TexelSize",
         "korva_DynamicLightmapDirectionality_HDR"},
        {"korva_DynamicNormal", black, "korva_DynamicLightmapDirectionality_TexelSize",
         "korva_DynamicLightmapDirectionality_HDR"},
        {"_DitherMaskLOD", (Texture3D*)gDitherMask3D, "_DitherMaskLOD_TexelSize", "_DitherMaskLOD_HDR"},
        {"_DitherMaskLOD2D", (Texture2D*)gDitherMask2D, "_DitherMaskLOD2D_TexelSize", "_DitherMaskLOD2D_HDR"},
        {"korva_RandomRotation16", (Texture2D*)gRandomRotation, "korva_RandomRotation16_TexelSize",
         "korva_RandomRotation16_HDR"},
        {"korva_NHxRoughness", (Texture2D*)gNHxRoughness, "korva_NHxRoughness_TexelSize", "korva_NHxRoughness_HDR"},
        {"korva_SpecCube0", blackCube, "korva_SpecCube_TexelSize", "korva_SpecCube0_HDR"},
    };

    // Comes before the lookups below, which match names against the built-in parameters.
    InitializeBuiltinShaderParamNames();
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    for (const Binding& binding : bindings)
    {
        // A name that is not a built-in texture parameter is passed over. The indices start at -1,
        // so a vector lookup that sets nothing hands -1 on.
        int env = -1, texelSize = -1, decode = -1;
        if (!IsTexEnvBuiltinParam(binding.name, &env))
            continue;
        IsVectorBuiltinParam(binding.texelSize, &texelSize);
        IsVectorBuiltinParam(binding.decode, &decode);
        values.GetWritableTexEnvParam(env).InitFromTexture(binding.texture, nullptr, texelSize, nullptr, decode);
    }
}

void CleanupBuiltinTextures()
{
    // Resolves the references to pointers before anything is destroyed. Null entries are textures
    // that were not made, such as volumes on a device without them, or that are already gone.
    Object* objects[] = {gNormalMap,     gWhite,     gBlack,     gRandomRotation, gRed,         gGrey,
                         gGrayscaleRamp, gHalo,      gAttenuation, gDefault2D,    gDitherMask2D, gNHxRoughness,
                         gBlackCube,     gDefaultCube, gDefault3D, gDitherMask3D};
    for (Object* object : objects)
        if (object != nullptr)
            DestroySingleObject(object);
    // From here on the getters return null and the ID functions 0, until textures are generated
    // again.
    gNormalMap = gWhite = gBlack = gRandomRotation = gRed = gGrey = gGrayscaleRamp = gHalo = gAttenuation =
        gDefault2D = gDitherMask2D = gNHxRoughness = PPtr<Texture2D>();
    gBlackCube = gDefaultCube = PPtr<Cubemap>();
    gDefault3D = gDitherMask3D = PPtr<Texture3D>();
    // This also drops IDs that SetDefaultTexture put there.
    std::fill(gDefaultTextures, gDefaultTextures + 6, 0);
    gGenerated = false;
}

// Null before generation and after clean-up, like the other pointer getters below.
Texture2D* GetWhiteTexture()
{
    return gWhite;
}

Texture2D* GetBlackTexture()
{
    return gBlack;
}

Texture2D* GetAttenuationTexture()
{
    return gAttenuation;
}

Texture2D* GetHaloTexture()
{
    return gHalo;
}

Cubemap* GetBlackCube()
{
    return gBlackCube;
}

TextureID GetBlackTextureID()
{
    return IDOf(gBlack);
}

TextureID GetTextureIDOrBlackFallback(const Texture2D* texture)
{
    return texture != nullptr ? texture->GetTextureID() : GetBlackTextureID();
}

TextureID GetBlackCubeTextureID()
{
    return IDOf(gBlackCube);
}

// The range check includes both ends and comes before the table is indexed; a value outside gives
// 0.
TextureID GetDefaultTexture(TextureDimension dimension)
{
    return dimension >= kTexDimNone && dimension <= kTexDimAny ? gDefaultTextures[dimension] : 0;
}

// A dimension outside the table is ignored. Generation overwrites the 2D, 3D, cube and "any"
// entries, so an ID set for one of those earlier is lost.
void SetDefaultTexture(TextureDimension dimension, TextureID id)
{
    if (dimension >= kTexDimNone && dimension <= kTexDimAny)
        gDefaultTextures[dimension] = id;
}
}
