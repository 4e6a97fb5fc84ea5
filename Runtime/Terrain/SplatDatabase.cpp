/*
 * Bakes a terrain's splat layers into two small textures: a base map blending the layer textures
 * by their alpha-map weights, and a specular/metallic map blending one colour per layer the same
 * way. Alpha maps hold four layers each, and missing ones are created before a main-thread bake on
 * load. A bake may run on a loading thread, where it only fills pixels; registering and uploading
 * the maps is left to the main thread. An instance ID of 0 on the base map marks that
 * half-finished state. Setters only raise a dirty flag, and a later call does the work.
 */
#include "Runtime/Terrain/SplatDatabase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const int kBasemapHideFlags = 61;
const int kClampWrapMode = 1;
// Below this many bytes the alpha-map read buffer lives on the stack.
const size_t kStackPixelBytes = 2000;
// No texture is wider; a stored resolution beyond it comes from a damaged asset.
const int kMaxAlphamapResolution = 16384;

void LogSplat(const std::string& text, int mode, int instanceID)
{
    DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, mode, instanceID);
}

// Replaces only the first "%d" and does no other formatting, so a format without it comes back
// unchanged.
std::string WithIndex(const char* format, int index)
{
    std::string text(format);
    const size_t at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(index));
    return text;
}

// Rounds to the nearest byte, so 0.5 gives 128. The negated comparison also sends NaN to 0.
uint8_t UnitToByte(float value)
{
    if (!(value > 0.0f))
        return 0;
    if (value > 1.0f)
        return 255;
    return (uint8_t)(value * 255.0f + 0.5f);
}

ColorRGBA32 ToColor32(const ColorRGBAf& c)
{
    return ColorRGBA32(UnitToByte(c.r), UnitToByte(c.g), UnitToByte(c.b), UnitToByte(c.a));
}

// A double truncated to 64 bits; values out of range are pinned far beyond any wrap mask, NaN counts as 0.
int64_t Truncate64(double value)
{
    const double limit = 4611686018427387904.0; // 2^62
    if (!(value == value))
        return 0;
    if (value >= limit)
        return (int64_t)limit;
    if (value <= -limit)
        return -(int64_t)limit;
    return (int64_t)value;
}

// Never returns less than 1, NaN included, because the results are multiplied together and used as
// a divisor when the mip level is chosen.
int TruncatePositive(double value)
{
    if (!(value >= 1.0))
        return 1;
    return value >= 2147483647.0 ? 2147483647 : (int)value;
}

// Weighted byte blend of a packed colour: each channel becomes channel * weight / 256.
inline uint32_t BlendBytes(uint32_t p, uint32_t b)
{
    // Handles two channels per multiplication: each product is at most 255 * 255 = 65025, which
    // fits its 16-bit lane, so channels don't disturb each other. The divisor is 256, not 255, so
    // a channel of 255 at full weight 255 gives 65025 >> 8 = 254.
    return (((p & 0x00FF00FFu) * b >> 8) & 0x00FF00FFu) | (((p >> 8) & 0x00FF00FFu) * b & 0xFF00FF00u);
}

// One layer's pixels and its 16.16 walk over them. Positions stay within the masks, so the pixel lookups stay
// inside the mip level; 64-bit unsigned arithmetic keeps the wrapping walk defined.
struct LayerSampler
{
    dynamic_array<ColorRGBA32> pixels{kMemTempAlloc};
    int width = 1;
    int height = 1;
    // Texel positions with 16 fraction bits: position >> 16 is the texel, and 65536 is a step of
    // one whole texel. Negative steps work too, since they wrap in unsigned arithmetic and are
    // masked afterwards.
    uint64_t xStep = 0, yStep = 0, xStart = 0, yPosition = 0;
    // Size * 65536 - 1. For a width of 256 that is 0xFFFFFF, so a masked position shifted down by
    // 16 lies in 0 to 255.
    uint64_t xMask = 65535, yMask = 65535;
    uint64_t xPosition = 0;
    // Index of the first pixel of the sampled texture row, worked out once per base map row so
    // that the inner loop only adds the column.
    uint64_t rowStart = 0;

    // With zero steps and start the walk stays on pixel 0, so a layer without a texture still adds
    // its weight, as white.
    void UseWhitePixel()
    {
        pixels.resize_uninitialized(1);
        pixels[0] = ColorRGBA32(255, 255, 255, 255);
        width = height = 1;
        xStep = yStep = xStart = yPosition = 0;
        xMask = yMask = 65535;
    }
};

// Makes the map a square RGBA32 texture with mips, reusing one that already fits and otherwise
// resizing it in place so the pointer stays the same. A new map gets no instance ID here;
// UploadBasemap assigns it. A size of zero or less fails, which also protects the bake's later
// divisions by the map sizes.
bool PrepareMap(Texture2D*& map, int size)
{
    if (size <= 0)
        return false;
    if (map == nullptr)
    {
        map = KORVA_NEW(Texture2D, kMemBaseObject)(kMemBaseObject, kCreateObjectFromNonMainThread);
        map->Reset();
        return map->InitTexture(size, size, kTexFormatRGBA32, Texture2D::kMipmapMask, 1);
    }
    const SharedTextureData* data = map->GetTextureData();
    if (data != nullptr && map->GetDataWidth() == size && map->GetDataHeight() == size &&
        map->GetTextureFormat() == kTexFormatRGBA32 && data->HasMipMaps())
        return true;
    return map->ResizeWithFormat(size, size, kTexFormatRGBA32, Texture2D::kMipmapMask);
}

void WritePixel(uint8_t* row, int column, uint32_t packed)
{
    const ColorRGBA32 color(packed);
    // Copied bytewise because the row is a plain byte pointer, which avoids alignment and aliasing
    // assumptions.
    std::memcpy(row + (size_t)column * 4, &color, 4);
}
}

int SplatDatabase::OwnerID() const
{
    return m_Owner != nullptr ? m_Owner->GetInstanceID() : 0;
}

// Off the main thread the lookup goes by instance ID through the thread-safe call, and the cast
// turns an object of another type into null.
Texture2D* SplatDatabase::ResolveTexture(const PPtr<Texture2D>& reference, bool mainThread) const
{
    if (mainThread)
        return reference.Resolve();
    return dynamic_cast<Texture2D*>(InstanceIDToObjectPartiallyLoadedThreadSafe(reference.GetInstanceID(), true));
}

// Bakes pixels on the loading thread if every texture can already be found; otherwise nothing is
// made and AwakeFromLoad does the whole bake.
void SplatDatabase::AwakeFromLoadThreaded()
{
    RecalculateBasemap(true);
}

void SplatDatabase::AwakeFromLoad(AwakeFromLoadMode)
{
    // Comes first so that a bake below finds an alpha map for each group of four layers.
    CheckConsistency();
    // A base map with instance ID 0 was just filled by the threaded bake and only needs
    // registering and uploading. No map, or one registered earlier, means the pixels must be
    // computed now.
    if (m_BaseMap == nullptr || m_BaseMap->GetInstanceID() != 0)
        RecalculateBasemap(false);
    else
        UploadBasemap();
}

void SplatDatabase::MainThreadCleanup()
{
    DestroySingleObject(m_BaseMap);
    // Cleared so that the getters return null and a later bake creates a new map instead of using
    // a destroyed one.
    m_BaseMap = nullptr;
    DestroySingleObject(m_SpecularMetallicMap);
    m_SpecularMetallicMap = nullptr;
}

void SplatDatabase::CheckConsistency()
{
    // Rounds up: 5 layers need (5 + 3) / 4 = 2 maps. The list only grows here, so surplus maps
    // stay in it.
    const size_t slots = (m_Splats.size() + 3) / 4;
    if (m_AlphaTextures.size() < slots)
        m_AlphaTextures.resize(slots);
    for (size_t i = 0; i < slots; ++i)
    {
        if (m_AlphaTextures[i].Resolve() != nullptr)
            continue;
        // Full red in the first map gives layer 0 the whole terrain, while later maps start with
        // no weight, so a set made from scratch adds up to one.
        const ColorRGBAf color = i == 0 ? ColorRGBAf(1, 0, 0, 0) : ColorRGBAf(0, 0, 0, 0);
        Texture2D* map = AllocateAlphamap(color);
        m_AlphaTextures[i] = PPtr<Texture2D>(map);
        m_Dirty = true;
    }
}

Texture2D* SplatDatabase::AllocateAlphamap(const ColorRGBAf& color)
{
    Texture2D* map = KORVA_NEW(Texture2D, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    // The alpha-map list refers to textures by instance ID, so the map needs one before
    // CheckConsistency stores it.
    Object::AllocateAndAssignInstanceID(map);
    map->Reset();
    const int resolution = std::max(m_AlphamapResolution, 1);
    map->InitTexture(resolution, resolution, kTexFormatARGB32, Texture2D::kMipmapMask, 1);
    map->SetWrapMode(kClampWrapMode);
    // ClearAlphaMap
    ImageReference image;
    if (map->GetWriteImageReference(&image, 0, 0))
    {
        image.ClearImage(ToColor32(color));
        // Without a graphics device only the mip levels in memory are rebuilt from the cleared
        // level.
        if (IsGfxDevice())
            map->UpdateImageData();
        else
            map->RebuildMipMap();
    }
    else
        LogSplat("Unable to retrieve image reference", kError, OwnerID());
    map->SetName(("SplatAlpha " + std::to_string((unsigned)m_AlphaTextures.size())).c_str());
    return map;
}

Texture2D* SplatDatabase::GetAlphaTexture(int index) const
{
    if (index < 0 || index >= (int)m_AlphaTextures.size())
        return nullptr;
    return m_AlphaTextures[(size_t)index].Resolve();
}

// Tests only that each map can be found, not its size; an empty list passes.
bool SplatDatabase::CheckAlphamaps(bool mainThread) const
{
    for (const PPtr<Texture2D>& map : m_AlphaTextures)
        if (ResolveTexture(map, mainThread) == nullptr)
            return false;
    return true;
}

// Uses the thread-safe lookup throughout, as its result decides whether a bake may run off the
// main thread.
bool SplatDatabase::CheckResourcesAvailable() const
{
    for (const SplatPrototype& splat : m_Splats)
        if (ResolveTexture(splat.texture, false) == nullptr)
            return false;
    return CheckAlphamaps(false);
}

// Writes one byte per layer for each texel, layers side by side: out[texel * layers + layer].
// Layer L comes from channel L % 4 of map L / 4, so with 6 layers, texel 10 of layer 5 is read
// from map 1, green, and lands at 10 * 6 + 5 = 65. The output is empty when there are no layers or
// no usable resolution. May change m_AlphamapResolution.
void SplatDatabase::GetAlphamaps(dynamic_array<uint8_t>& out, bool mainThread)
{
    const int layers = (int)m_Splats.size();
    const int maps = (int)m_AlphaTextures.size();
    for (int i = 0; i < maps; ++i)
    {
        Texture2D* map = ResolveTexture(m_AlphaTextures[(size_t)i], mainThread);
        if (map == nullptr)
            LogSplat(WithIndex("splatdatabase alphamap %d is null", i), kError, OwnerID());
        else if (map->GetDataWidth() != m_AlphamapResolution)
        {
            if (i > 0)
                LogSplat(WithIndex("splatdatabase alphamap %d texture size doesn't match to other alphamap textures.",
                                   i),
                         kError, OwnerID());
            else
            {
                LogSplat(WithIndex("splatdatabase alphamap %d texture size doesn't match alphamap resolution "
                                   "setting: please resave the terrain asset.",
                                   0),
                         kScriptingWarning, OwnerID());
                // The first map's real width replaces the stored setting, so the maps after it are
                // compared with the width actually in use.
                m_AlphamapResolution = map->GetDataWidth();
            }
        }
    }

    int resolution = std::max(m_AlphamapResolution, 0);
    if (resolution > kMaxAlphamapResolution)
    {
        LogSplat(WithIndex("splatdatabase alphamap resolution %d is out of range", resolution), kError, OwnerID());
        // Leads to an empty result, which RecalculateBasemap recognises by its size and treats as
        // zero weights.
        resolution = 0;
    }
    const size_t n = (size_t)resolution * (size_t)resolution;
    out.resize_uninitialized(n * (size_t)layers);
    if (out.empty())
        return;
    // Holds 2000 / 4 - 1 = 499 texels, matching the test below, which goes to the heap from 500
    // on: a 22 x 22 map (484) stays on the stack, a 23 x 23 map (529) does not.
    ColorRGBA32 stackPixels[kStackPixelBytes / sizeof(ColorRGBA32) - 1];
    dynamic_array<ColorRGBA32> heapPixels(kMemTempAlloc);
    ColorRGBA32* pixels = stackPixels;
    if (n * sizeof(ColorRGBA32) >= kStackPixelBytes)
    {
        heapPixels.resize_uninitialized(n);
        pixels = heapPixels.data();
    }
    for (int i = 0; i < maps; ++i)
    {
        Texture2D* map = ResolveTexture(m_AlphaTextures[(size_t)i], mainThread);
        const bool valid = map != nullptr && map->GetDataWidth() == resolution &&
                           map->GetDataHeight() == resolution && map->GetPixels32(0, pixels, (int)n);
        if (!valid)
        {
            LogSplat(WithIndex("splatdatabase alphamap %d is invalid", i), kError, OwnerID());
            // The buffer still holds the previous map's texels or nothing defined, so it is
            // cleared; the map's layers then get no weight while the others are kept.
            std::fill(pixels, pixels + n, ColorRGBA32(0, 0, 0, 0));
        }
        // With 6 layers, map 0 supplies 4 channels and map 1 supplies 2. A surplus map 2 gives -2,
        // and the copy loop doesn't run.
        const int channels = std::min(4, layers - 4 * i);
        for (size_t t = 0; t < n; ++t)
        {
            const uint8_t bytes[4] = {pixels[t].r, pixels[t].g, pixels[t].b, pixels[t].a};
            for (int c = 0; c < channels; ++c)
                out[t * (size_t)layers + (size_t)(4 * i + c)] = bytes[c];
        }
    }
    // Layers beyond the maps (the list broke the one-map-per-four-layers rule): no weight.
    for (int layer = 4 * maps; layer < layers; ++layer)
        for (size_t t = 0; t < n; ++t)
            out[t * (size_t)layers + (size_t)layer] = 0;
}

// Prepares both maps, sets up a sampler per layer, fetches the weights, then blends the base map
// and the specular map texel by texel. A threaded run that lacks a texture returns silently. Early
// returns leave m_Dirty and m_ColorSpace as they were, so the work still counts as due.
void SplatDatabase::RecalculateBasemap(bool threaded)
{
    if (threaded && !CheckResourcesAvailable())
        return;
    const int B = m_BaseMapResolution;
    if (!PrepareMap(m_BaseMap, B))
    {
        LogSplat("Unable to create base map", kError, OwnerID());
        return;
    }
    // At most a quarter of the base map's side: a base map of 1024 with alpha maps of 512 gives
    // 256. A result of 0 is rejected by PrepareMap.
    const int S = std::min(m_AlphamapResolution, B / 4);
    if (!PrepareMap(m_SpecularMetallicMap, S))
    {
        LogSplat("Unable to create base map", kError, OwnerID());
        return;
    }

    // Without an owner the size is zero, and the fallbacks below turn that into one tile and no
    // offset per layer.
    const Vector3f size = m_Owner != nullptr ? m_Owner->GetHeightmap().GetSize() : Vector3f(0, 0, 0);
    const double sx = size.x, sz = size.z;
    const int layers = (int)m_Splats.size();
    std::vector<LayerSampler> samplers((size_t)layers);
    bool anySRGB = false;
    for (int k = 0; k < layers; ++k)
    {
        const SplatPrototype& splat = m_Splats[(size_t)k];
        LayerSampler& sampler = samplers[(size_t)k];
        Texture2D* texture = ResolveTexture(splat.texture, !threaded);
        if (texture == nullptr)
        {
            LogSplat(WithIndex("TerrainData is missing splat texture %d.", k), kError, OwnerID());
            sampler.UseWhitePixel();
            continue;
        }
        // A tile count that is zero or not finite counts as one tile.
        double tx = sx / (double)splat.tileSize.x;
        double tz = sz / (double)splat.tileSize.y;
        if (tx == 0.0 || !std::isfinite(tx))
            tx = 1.0;
        if (tz == 0.0 || !std::isfinite(tz))
            tz = 1.0;
        // Base map texels covered by one tile. The mip is chosen so that one of its texels roughly
        // matches one base map texel: with B = 1024 and 8 tiles, px = pz = 128; a 1024 x 1024
        // texture gives ratio 64, and log2(64) / 2 = 3 picks the 128 x 128 level.
        const int px = TruncatePositive((double)B / tx);
        const int pz = TruncatePositive((double)B / tz);
        const int64_t ratio = ((int64_t)texture->GetDataWidth() * texture->GetDataHeight()) / ((int64_t)px * pz);
        int mip = ratio > 0 ? (int)(std::log2((double)ratio) * 0.5) : 0;
        mip = std::max(0, std::min(mip, texture->CountDataMipmaps() - 1));
        const TextureFormat format = texture->GetTextureFormat();
        // Some formats can't store levels below a minimum size, so the dimensions are held at that
        // size to match the pixels requested.
        const int smallest = GetMinimumTextureMipSizeForFormat(format);
        const int w = std::max(texture->GetDataWidth() >> mip, smallest);
        const int h = std::max(texture->GetDataHeight() >> mip, smallest);
        sampler.width = w;
        sampler.height = h;
        sampler.pixels.resize_initialized((size_t)w * (size_t)h, ColorRGBA32(0, 0, 0, 0));
        if (!texture->GetPixels32(mip, sampler.pixels.data(), w * h))
        {
            LogSplat("Failed to get pixels of splat texture", kError, OwnerID());
            std::fill(sampler.pixels.begin(), sampler.pixels.end(), ColorRGBA32(0, 0, 0, 0));
        }
        // A texture without alpha can't carry smoothness, so the layer's constant fills the
        // channel, truncated: 0.5 becomes 127.
        if (m_MaterialRequiresSmoothness && !HasAlphaTextureFormat(format))
        {
            const float alpha = splat.smoothness * 255.0f;
            const uint8_t smoothness = !(alpha > 0.0f) ? 0 : alpha >= 255.0f ? 255 : (uint8_t)alpha;
            for (ColorRGBA32& pixel : sampler.pixels)
                pixel.a = smoothness;
        }
        // An offset fraction that is not finite (a terrain of no size) counts as none.
        double offsetX = (double)splat.tileOffset.x / sx;
        double offsetZ = (double)splat.tileOffset.y / sz;
        if (!std::isfinite(offsetX))
            offsetX = 0.0;
        if (!std::isfinite(offsetZ))
            offsetZ = 0.0;
        sampler.xMask = (uint64_t)w * 65536u - 1u;
        sampler.yMask = (uint64_t)h * 65536u - 1u;
        // Source texels per base map texel, times 65536. In the case of 8 tiles, a 128-wide level
        // and B = 1024 this is 8 * 128 / 1024 = 1 texel, or 65536.
        const int64_t xStep = Truncate64(tx * w / B * 65536.0);
        const int64_t yStep = Truncate64(tz * h / B * 65536.0);
        sampler.xStep = (uint64_t)xStep;
        sampler.yStep = (uint64_t)yStep;
        sampler.xStart = (uint64_t)Truncate64(tx * offsetX * w * 65536.0);
        // Half a step is added on both axes to sample at the middle of each base map texel rather
        // than its edge. yPosition runs on from row to row, while xStart is kept to restart every
        // row.
        sampler.yPosition = ((uint64_t)Truncate64(tz * offsetZ * h * 65536.0) + (uint64_t)(yStep / 2)) & sampler.yMask;
        sampler.xStart = (sampler.xStart + (uint64_t)(xStep / 2)) & sampler.xMask;
        anySRGB = anySRGB || texture->GetStoredColorSpace() == kTexColorSpaceSRGB;
    }

    const int activeSpace = GetActiveColorSpace();
    m_BaseMap->SetStoredColorSpaceNoDirtyNoApply(anySRGB ? kTexColorSpaceSRGB : kTexColorSpaceLinear);
    // Squared blending is used only if some layer is stored as sRGB and the active colour space is
    // 1; otherwise bytes are blended directly.
    const bool floatBlend = anySRGB && activeSpace == 1;

    dynamic_array<uint8_t> weights(kMemTempAlloc);
    // Must run before the resolution is read below, because it can replace m_AlphamapResolution
    // with the first map's width.
    GetAlphamaps(weights, !threaded);
    // Weights of no texels (no or an unusable resolution): every texel reads the zero weights of texel 0.
    int alphaResolution = std::max(m_AlphamapResolution, 0);
    if (weights.size() != (size_t)alphaResolution * (size_t)alphaResolution * (size_t)layers)
        alphaResolution = 0;
    // Guarantees one texel's worth of weights, so index 0 is valid even when GetAlphamaps returned
    // nothing.
    if (weights.size() < (size_t)layers)
        weights.resize_initialized((size_t)layers, 0);
    // Alpha-map texels per base map texel in 16.16. With 512 and B = 1024 it is 32768, so column 3
    // reads alpha texel 98304 >> 16 = 1. Rounding down keeps the index below the alpha resolution.
    const int64_t a = ((int64_t)alphaResolution * 65536) / B;

    uint8_t* base = m_BaseMap->GetRawImageData(0);
    // No layers means a plain white base map, and the row loop below is skipped by its condition.
    if (layers == 0)
        std::fill(base, base + (size_t)B * (size_t)B * 4, (uint8_t)0xFF);
    for (int r = 0; r < B && layers > 0; ++r)
    {
        for (LayerSampler& sampler : samplers)
        {
            sampler.xPosition = sampler.xStart;
            sampler.rowStart = (uint64_t)sampler.width * (sampler.yPosition >> 16);
        }
        const int64_t alphaRow = (int64_t)alphaResolution * (((int64_t)r * a) >> 16);
        uint8_t* row = base + (size_t)r * (size_t)B * 4;
        for (int c = 0; c < B; ++c)
        {
            const size_t T = (size_t)(alphaRow + (((int64_t)c * a) >> 16));
            const uint8_t* weight = &weights[T * (size_t)layers];
            uint32_t packed = 0;
            if (floatBlend)
            {
                float sum[4] = {0, 0, 0, 0};
                for (int k = 0; k < layers; ++k)
                {
                    const LayerSampler& sampler = samplers[(size_t)k];
                    const ColorRGBA32 p = sampler.pixels[sampler.rowStart + (sampler.xPosition >> 16)];
                    const float b = weight[k] / 255.0f;
                    const float channels[4] = {p.r / 255.0f, p.g / 255.0f, p.b / 255.0f, p.a / 255.0f};
                    // Squaring here and taking the root below approximates blending in linear
                    // light. White at weight 128 over black sums to about 0.502, and its root
                    // gives byte 180, where the byte blend would give 127. Alpha goes through the
                    // same steps.
                    for (int ch = 0; ch < 4; ++ch)
                        sum[ch] += channels[ch] * channels[ch] * b;
                }
                for (int ch = 0; ch < 4; ++ch)
                {
                    // Weights adding up to more than one would overflow the channel: clamp.
                    const float value = sum[ch] > 0.0f ? std::sqrt(sum[ch]) * 255.0f : 0.0f;
                    const uint32_t byte = value >= 255.0f ? 255u : (uint32_t)value;
                    packed |= byte << (8 * ch);
                }
            }
            else
            {
                for (int k = 0; k < layers; ++k)
                {
                    const LayerSampler& sampler = samplers[(size_t)k];
                    const uint32_t p = sampler.pixels[sampler.rowStart + (sampler.xPosition >> 16)].AsUInt32();
                    // Adding whole packed words adds the four channels separately as long as no
                    // channel's sum passes 255, which holds while a texel's weights total 256 or
                    // less.
                    packed += BlendBytes(p, weight[k]);
                }
            }
            // Every sampler advances, even one whose weight was zero, so that all layers stay
            // aligned with the column.
            for (LayerSampler& sampler : samplers)
                sampler.xPosition = (sampler.xPosition + sampler.xStep) & sampler.xMask;
            WritePixel(row, c, packed);
        }
        for (LayerSampler& sampler : samplers)
            sampler.yPosition = (sampler.yPosition + sampler.yStep) & sampler.yMask;
    }

    // The specular/metallic colours, blended in bytes at the smaller map's own rate.
    dynamic_array<uint32_t> specular(kMemTempAlloc);
    specular.resize_uninitialized((size_t)layers);
    for (int k = 0; k < layers; ++k)
    {
        const Vector4f& value = m_Splats[(size_t)k].specularMetallic;
        // In metallic mode w is spread over red, green and blue; otherwise x, y and z are the
        // specular colour. The alpha is then fixed at 255, so in the blended map it reflects the
        // sum of the weights.
        ColorRGBA32 color = m_MaterialRequiresMetallic ? ToColor32(ColorRGBAf(value.w, value.w, value.w, 1.0f))
                                                       : ToColor32(ColorRGBAf(value.x, value.y, value.z, value.w));
        color.a = 255;
        specular[(size_t)k] = color.AsUInt32();
    }
    const int64_t aS = ((int64_t)alphaResolution * 65536) / S;
    uint8_t* specularData = m_SpecularMetallicMap->GetRawImageData(0);
    for (int r = 0; r < S; ++r)
    {
        const int64_t alphaRow = (int64_t)alphaResolution * (((int64_t)r * aS) >> 16);
        uint8_t* row = specularData + (size_t)r * (size_t)S * 4;
        for (int c = 0; c < S; ++c)
        {
            const size_t T = (size_t)(alphaRow + (((int64_t)c * aS) >> 16));
            uint32_t packed = 0;
            for (int k = 0; k < layers; ++k)
                packed += BlendBytes(specular[(size_t)k], weights[T * (size_t)layers + (size_t)k]);
            WritePixel(row, c, packed);
        }
    }

    // The loops wrote only the top level, so the smaller ones are rebuilt before any upload.
    m_BaseMap->RebuildMipMap();
    m_SpecularMetallicMap->RebuildMipMap();
    if (!threaded)
        UploadBasemap();
    // Remembered because the choice of blending depended on it; GetBasemap bakes again when the
    // active space differs.
    m_ColorSpace = activeSpace;
    m_Dirty = false;
}

void SplatDatabase::RecalculateBasemapIfDirty()
{
    if (m_Dirty)
        RecalculateBasemap(false);
}

// Needs both maps, and does nothing if either is absent. Registration and the texture settings
// happen once, while the base map's instance ID is 0; the upload is repeated on each call.
void SplatDatabase::UploadBasemap()
{
    if (m_BaseMap == nullptr || m_SpecularMetallicMap == nullptr)
        return;
    if (m_BaseMap->GetInstanceID() == 0)
    {
        for (Texture2D* map : {m_BaseMap, m_SpecularMetallicMap})
        {
            // Checked per map, since the specular map may already have an ID when the base map
            // doesn't.
            if (map->GetInstanceID() == 0)
                Object::AllocateAndAssignInstanceID(map);
            map->SetHideFlags(kBasemapHideFlags);
            map->SetWrapMode(kClampWrapMode);
        }
    }
    // Without a device (tools reading assets) there is nothing to upload to.
    if (!IsGfxDevice())
        return;
    m_BaseMap->AwakeFromLoad(kDefaultAwakeFromLoad);
    m_SpecularMetallicMap->AwakeFromLoad(kDefaultAwakeFromLoad);
}

// Bakes again only for a changed colour space, not for m_Dirty, so pending setting changes need
// RecalculateBasemapIfDirty first. Returns null until the map has been registered by
// UploadBasemap.
Texture2D* SplatDatabase::GetBasemap()
{
    if (m_ColorSpace != GetActiveColorSpace())
        RecalculateBasemap(false);
    return m_BaseMap != nullptr && m_BaseMap->GetInstanceID() != 0 ? m_BaseMap : nullptr;
}

// Never bakes, so after a colour space change it returns the earlier map until GetBasemap or
// another bake has run.
Texture2D* SplatDatabase::GetSpecularMetallicMap() const
{
    return m_SpecularMetallicMap != nullptr && m_SpecularMetallicMap->GetInstanceID() != 0 ? m_SpecularMetallicMap
                                                                                         : nullptr;
}

// Changes how the specular colours are built; the maps keep their old content until the next bake.
// Setting the same value again doesn't mark them dirty.
void SplatDatabase::SetMaterialRequiresMetallic(bool required)
{
    if (m_MaterialRequiresMetallic != required)
        m_Dirty = true;
    m_MaterialRequiresMetallic = required;
}

// Decides whether layers without a texture alpha get their smoothness written into the base map's
// alpha, so a change needs a new bake.
void SplatDatabase::SetMaterialRequiresSmoothness(bool required)
{
    if (m_MaterialRequiresSmoothness != required)
        m_Dirty = true;
    m_MaterialRequiresSmoothness = required;
}
