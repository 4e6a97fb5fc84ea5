/*
 * Keeps one record per engine texture id, holding a shared reference to the Metal texture and its
 * sampler settings, and turns those records into texture and sampler bindings for drawing. The
 * upload methods choose a pixel format, find or create the id's texture and pass their images to
 * Metal, converting pixels where the format table asks for another layout. Records and the
 * placeholder texture are static and shared, while the sampler cache belongs to each TexturesMetal
 * object. An id must be registered before SetTextureParams, SetTexture or UploadTextureSubData2D
 * has an effect on it.
 */
#include "Runtime/GfxDevice/metal/TexturesMetal.h"

#include <algorithm>
#include <new>

#include "Platform/Metal/Metal.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/GfxDevice/metal/RenderSurfaceMetal.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
TexturesMetal::RecordAllocator* gTextureRecords = nullptr;
// This reference is separate from those in the records, so removing one id that uses the
// placeholder does not destroy it for the others.
std::shared_ptr<MTLTexture> gDummyTexture2D;

// Indexed by MetalSampler::filter. Entries 1 and 2 are alike here and differ only in
// kMetalFiltersMip; GetSampler's bound of 3 must follow the length of both tables.
const int kMetalFilters[] = { MTLSamplerMinMagFilterNearest, MTLSamplerMinMagFilterLinear,
                              MTLSamplerMinMagFilterLinear };
const int kMetalFiltersMip[] = { MTLSamplerMipFilterNearest, MTLSamplerMipFilterNearest, MTLSamplerMipFilterLinear };
// Indexed by MetalSampler::wrap, with GetSampler's bound of 4 matching the length. Modes 1 and 2
// both clamp to the edge.
const int kMetalWrapModes[] = { MTLSamplerAddressModeRepeat, MTLSamplerAddressModeClampToEdge,
                                MTLSamplerAddressModeClampToEdge, MTLSamplerAddressModeMirrorClampToEdge };

// The map stores the address of a TextureRecord, not of an MTLTexture, so an id handled here must
// have been entered through AddCreatedTexture. Callers take a null result to mean that the id has
// no record.
TexturesMetal::TextureRecord* RecordFor(TextureID id)
{
    return reinterpret_cast<TexturesMetal::TextureRecord*>(TextureIdMap::QueryNativeTexture(id));
}

// Turns a plain pointer into shared ownership through the object's own weak reference. The result
// is empty if no shared_ptr owns the texture any more, so the caller must keep its reference until
// this returns.
std::shared_ptr<MTLTexture> RetainTexture(MTLTexture* texture)
{
    return texture != nullptr ? texture->weak_from_this().lock() : nullptr;
}

void InitTextureRecords()
{
    TexturesMetal::Allocator();
}

void CleanupTextureRecords()
{
    TexturesMetal::ReleaseDummyTexture2D();
    if (gTextureRecords != nullptr)
        KORVA_DELETE(gTextureRecords, kMemGfxDevice);
}

RegisterRuntimeInitializeAndCleanup gTexturesMetalRecords(&InitTextureRecords, &CleanupTextureRecords);
}

TexturesMetal::RecordAllocator& TexturesMetal::Allocator()
{
    // Creating the allocator on demand also serves a registration that runs before
    // InitTextureRecords.
    if (gTextureRecords == nullptr)
        gTextureRecords = KORVA_NEW(RecordAllocator, kMemGfxDevice)(kMemGfxDevice);
    return *gTextureRecords;
}

void TexturesMetal::AddCreatedTexture(TextureID id, MTLTexture* texture)
{
    // An id that already has a record keeps its sampler settings; only the texture is swapped, and
    // the assignment drops the old reference.
    if (TextureRecord* record = RecordFor(id))
    {
        record->texture = RetainTexture(texture);
        return;
    }
    // The allocator hands out raw memory, so the record is constructed in place.
    // RemoveCreatedTexture has the matching explicit destructor call.
    TextureRecord* record = new (Allocator().Allocate()) TextureRecord();
    record->texture = RetainTexture(texture);
    // The sampler is a map key compared with memcmp, so every byte, including the zero word, needs
    // a defined value. Until SetTextureParams runs, the settings mean filter 0, wrap 0 and no
    // mipmaps.
    std::memset(&record->sampler, 0, sizeof(record->sampler));
    TextureIdMap::UpdateTexture(id, reinterpret_cast<intptr_t>(record));
}

void TexturesMetal::RemoveCreatedTexture(TextureID id)
{
    if (TextureRecord* record = RecordFor(id))
    {
        // Free only takes the memory back, so the destructor must run first; without it the
        // record's reference to the texture would never be released.
        record->~TextureRecord();
        Allocator().Free(record);
    }
    TextureIdMap::RemoveTexture(id);
}

// The pointer is borrowed: it stays valid only while the record or another owner holds the
// texture. It is also null when a record exists but holds no texture.
MTLTexture* TexturesMetal::GetNativeTexture(TextureID id)
{
    const TextureRecord* record = RecordFor(id);
    return record != nullptr ? record->texture.get() : nullptr;
}

const TexturesMetal::TextureRecord* TexturesMetal::GetRecord(TextureID id)
{
    return RecordFor(id);
}

MTLTexture* TexturesMetal::DummyTexture2D()
{
    return gDummyTexture2D.get();
}

void TexturesMetal::ReleaseDummyTexture2D()
{
    gDummyTexture2D.reset();
}

void TexturesMetal::RegisterDummyTexture2D(TextureID id)
{
    if (gDummyTexture2D == nullptr)
    {
        // Without a device the id stays unregistered, and a later call tries again because
        // gDummyTexture2D is still empty.
        if (metal::g_Device == nullptr)
        {
            ErrorString("Metal: no device to make the placeholder texture with");
            return;
        }
        MTLTextureDescriptor desc;
        desc.textureType = MTLTextureType2D;
        desc.pixelFormat = 80;
        desc.width = 4;
        desc.height = 4;
        gDummyTexture2D = metal::g_Device->newTextureWithDescriptor(desc);
    }
    AddCreatedTexture(id, gDummyTexture2D.get());
    // This has to follow AddCreatedTexture, since SetTextureParams ignores an id without a record.
    SetTextureParams(id, kTexDim2D, 1, 1, 1, false, 0);
}

void TexturesMetal::SetTextureParams(TextureID id, TextureDimension dim, int filter, int wrap, int anisoLevel,
                                     bool hasMipMap, int colorSpace)
{
    TextureRecord* record = RecordFor(id);
    if (record == nullptr)
        return;
    // The casts keep the low eight bits, so a filter of -1 is stored as 255, which GetSampler then
    // treats as out of range and maps to entry 0.
    record->sampler.filter = (uint8_t)filter;
    record->sampler.wrap = (uint8_t)wrap;
    record->sampler.anisoLevel = (uint8_t)anisoLevel;
    // Only bit 0 changes; the other flag bits keep their values.
    record->sampler.flags = hasMipMap ? (record->sampler.flags | 1) : (record->sampler.flags & ~1);
}

// The cache is keyed by the raw settings, before out-of-range values are replaced. Keys that
// differ only in flags therefore get separate entries, although the descriptor does not depend on
// flags. The returned pointer is owned by the cache and lasts until ClearTextureResources.
MTLSamplerState* TexturesMetal::GetSampler(const MetalSampler& key)
{
    auto found = m_Samplers.find(key);
    if (found != m_Samplers.end())
        return found->second.get();
    // Nothing is cached here, so the same key can still get a sampler once a device exists.
    if (metal::g_Device == nullptr)
        return nullptr;
    // Keys come from texture settings: out-of-range modes fall back to the first entry.
    const int filter = key.filter < 3 ? key.filter : 0;
    const int wrap = key.wrap < 4 ? key.wrap : 0;
    MTLSamplerDescriptor desc;
    desc.minFilter = kMetalFilters[filter];
    desc.magFilter = kMetalFilters[filter];
    desc.mipFilter = kMetalFiltersMip[filter];
    // An anisotropy of 0 leaves the descriptor's default in place, and larger values are capped: 4
    // stays 4, while 32 becomes 16.
    if (key.anisoLevel != 0)
        desc.maxAnisotropy = std::min<int>(key.anisoLevel, 16);
    desc.rAddressMode = kMetalWrapModes[wrap];
    desc.tAddressMode = kMetalWrapModes[wrap];
    desc.sAddressMode = kMetalWrapModes[wrap];
    desc.label = Format("Sampler_flt%i_wrap%i", (int)key.filter, (int)key.wrap).c_str();
    std::shared_ptr<MTLSamplerState> sampler = metal::g_Device->newSamplerStateWithDescriptor(desc);
    // The plain pointer is taken first because the move into the map empties the local shared_ptr.
    MTLSamplerState* result = sampler.get();
    m_Samplers.emplace(key, std::move(sampler));
    return result;
}

// The result tells whether the id has a record, not whether anything was bound: it is also true
// without an encoder and for shader types other than vertex and fragment. The dimension and the
// bias are not read.
bool TexturesMetal::SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID id, TextureDimension dim,
                               float bias)
{
    const TextureRecord* record = RecordFor(id);
    if (record == nullptr)
        return false;
    // The sampler is looked up before the encoder check, so it is created and cached even when no
    // pass is being encoded.
    MTLSamplerState* sampler = GetSampler(record->sampler);
    MTLRenderCommandEncoder* encoder = metal::g_CurrentEncoder.get();
    if (encoder == nullptr)
        return true;
    if (shaderType == kShaderFragment)
    {
        encoder->setFragmentTexture(record->texture.get(), unit);
        encoder->setFragmentSamplerState(sampler, samplerUnit);
    }
    else if (shaderType == kShaderVertex)
    {
        encoder->setVertexTexture(record->texture.get(), unit);
        encoder->setVertexSamplerState(sampler, samplerUnit);
    }
    return true;
}

// Only this object's samplers are dropped. The texture records are shared and stay until their ids
// are removed.
void TexturesMetal::ClearTextureResources()
{
    m_Samplers.clear();
}

namespace
{
// One row per supported texture format. Where linear and sRGB hold the same number, asking for
// sRGB makes no difference, as with kTexFormatRGBAHalf, which gives 115 both ways.
struct PixelFormatRow
{
    int textureFormat;
    int uploadFormat; // 0: the same
    int linear;
    int sRGB;
};

const PixelFormatRow kPixelFormats[] = {
    { kTexFormatAlpha8, 0, 1, 1 },          { kTexFormatARGB4444, kTexFormatRGBA4444, 42, 42 },
    { kTexFormatRGB24, kTexFormatRGBA32, 70, 71 }, { kTexFormatRGBA32, 0, 70, 71 },
    { kTexFormatARGB32, kTexFormatRGBA32, 70, 71 }, { kTexFormatARGBFloat, 0, 125, 125 },
    { kTexFormatRGB565, 0, 40, 40 },        { kTexFormatBGR24, kTexFormatRGBA32, 70, 71 },
    { kTexFormatR16, 0, 20, 20 },           { kTexFormatRGBA4444, 0, 42, 42 },
    { kTexFormatBGRA32, 0, 80, 81 },        { kTexFormatRHalf, 0, 25, 25 },
    { kTexFormatRGHalf, 0, 65, 65 },        { kTexFormatRGBAHalf, 0, 115, 115 },
    { kTexFormatRFloat, 0, 55, 55 },        { kTexFormatRGFloat, 0, 105, 105 },
    { kTexFormatRGBAFloat, 0, 125, 125 },   { kTexFormatPVRTC_RGB2, 0, 160, 161 },
    { kTexFormatPVRTC_RGBA2, 0, 164, 165 }, { kTexFormatPVRTC_RGB4, 0, 162, 163 },
    { kTexFormatPVRTC_RGBA4, 0, 166, 167 }, { kTexFormatEAC_R, 0, 170, 170 },
    { kTexFormatEAC_R_SIGNED, 0, 172, 172 }, { kTexFormatEAC_RG, 0, 174, 174 },
    { kTexFormatEAC_RG_SIGNED, 0, 176, 176 }, { kTexFormatETC2_RGB, 0, 180, 181 },
    { kTexFormatETC2_RGBA1, 0, 182, 183 },  { kTexFormatETC2_RGBA8, 0, 178, 179 },
};

// A range test, which holds only while the PVRTC formats have consecutive enum values from RGB2 to
// RGBA4.
bool IsPVRTC(int format)
{
    return format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatPVRTC_RGBA4;
}

std::shared_ptr<MTLTexture> NewTexture(int type, int pixelFormat, int width, int height, int depth, int levels)
{
    if (metal::g_Device == nullptr)
        return nullptr;
    MTLTextureDescriptor desc;
    desc.textureType = type;
    desc.pixelFormat = pixelFormat;
    desc.width = width;
    desc.height = height;
    desc.depth = depth;
    desc.arrayLength = 1;
    // Metal needs at least one level, so a count of 0 becomes 1.
    desc.mipmapLevelCount = std::max(levels, 1);
    return metal::g_Device->newTextureWithDescriptor(desc);
}

// The id's texture, or a new one registered for it.
MTLTexture* TextureForUpload(TextureID id, int type, int pixelFormat, int width, int height, int depth, int levels)
{
    // An existing texture is returned as it is. The type, format, size and level count apply only
    // when a new one is made, so changing them for an id means removing its texture first.
    if (MTLTexture* existing = TexturesMetal::GetNativeTexture(id))
        return existing;
    std::shared_ptr<MTLTexture> texture = NewTexture(type, pixelFormat, width, height, depth, levels);
    if (texture == nullptr)
        return nullptr;
    TexturesMetal::AddCreatedTexture(id, texture.get());
    // The record now holds its own reference, so the pointer outlives the local shared_ptr.
    return TexturesMetal::GetNativeTexture(id);
}

// Number of levels from this size down to 1: 16 gives 5 (16, 8, 4, 2, 1).
int MipCountForSize(int size)
{
    int count = 1;
    while (size > 1)
    {
        size >>= 1;
        ++count;
    }
    return count;
}
}

namespace metal
{
// The third parameter sets this overload apart from the one for render-texture formats. For
// kTexFormatRGB24 with sRGB it returns 71 and sets uploadFormat to kTexFormatRGBA32. An unknown
// format returns 0 and leaves uploadFormat equal to the input.
int PixelFormat(int textureFormat, bool sRGB, int* uploadFormat)
{
    if (uploadFormat != nullptr)
        *uploadFormat = textureFormat;
    for (const PixelFormatRow& row : kPixelFormats)
        if (row.textureFormat == textureFormat)
        {
            if (uploadFormat != nullptr && row.uploadFormat != 0)
                *uploadFormat = row.uploadFormat;
            return sRGB ? row.sRGB : row.linear;
        }
    return 0;
}

// The linear and sRGB variants 70 and 71 give the same engine format, so the colour space cannot
// be recovered from the result.
int KorvaTextureFormat(int pixelFormat)
{
    switch (pixelFormat)
    {
        case 70:
        case 71:
            return kTexFormatRGBA32;
        case 115:
            return kTexFormatRGBAHalf;
        case 125:
            return kTexFormatRGBAFloat;
        default:
            return kTexFormatBGRA32;
    }
}
}

void TexturesMetal::Upload2DData(const uint8_t* data, int format, int width, int height, MTLTexture* texture,
                                 int uploadFormat, int level, int slice, int depthSlice)
{
    if (data == nullptr || texture == nullptr)
        return;
    int64_t rowBytes = CalculateImageSize(width, 1, (TextureFormat)format);
    int64_t imageBytes = CalculateImageSize(width, height, (TextureFormat)format);
    // Declared outside the conversion block because data may point into it until replaceRegion has
    // copied the pixels.
    dynamic_array<uint8_t> converted(kMemTempAlloc);
    if (uploadFormat != format)
    {
        const int64_t destinationRow = CalculateImageSize(width, 1, (TextureFormat)uploadFormat);
        const int64_t destinationImage = CalculateImageSize(width, height, (TextureFormat)uploadFormat);
        converted.resize_initialized((size_t)destinationImage, 0);
        ImageReference source(width, height, (int)rowBytes, (TextureFormat)format, const_cast<uint8_t*>(data));
        ImageReference destination(width, height, (int)destinationRow, (TextureFormat)uploadFormat, converted.data());
        destination.BlitImage(source);
        // From here on the pixels, the row size and the image size must all describe the converted
        // copy; mixing them with the source's sizes would make Metal read wrong rows.
        data = converted.data();
        rowBytes = destinationRow;
        imageBytes = destinationImage;
    }
    const bool pvrtc = IsPVRTC(format);
    // The slice selects a cube face, while the depth slice becomes the z origin of a region one
    // texel deep. Metal expects 0 for both byte counts with PVRTC data, which has no plain rows.
    texture->replaceRegion(MTLRegionMake3D(0, 0, depthSlice, width, height, 1), level, slice, data,
                           pvrtc ? 0 : (size_t)rowBytes, pvrtc ? 0 : (size_t)imageBytes);
}

void TexturesMetal::UploadTexture2D(TextureID id, TextureDimension dim, const uint8_t* data, int width, int height,
                                    int format, int mipCount, int colorSpace)
{
    if (width <= 0 || height <= 0)
        return;
    int uploadFormat = format;
    const int pixelFormat = metal::PixelFormat(format, colorSpace == 1, &uploadFormat);
    if (pixelFormat == 0)
    {
        ErrorString(Format("Metal: texture format %d has no Metal pixel format; nothing is uploaded", format).c_str());
        return;
    }
    // Null data still creates the texture; Upload2DData then skips each level.
    MTLTexture* texture = TextureForUpload(id, MTLTextureType2D, pixelFormat, width, height, 1, mipCount);
    if (texture == nullptr)
        return;
    int w = width;
    int h = height;
    for (int level = 0; level < mipCount; ++level)
    {
        Upload2DData(data, format, w, h, texture, uploadFormat, level, 0, 0);
        // The step is measured in the source format, since the caller's levels are packed one
        // after another before any conversion.
        if (data != nullptr)
            data += CalculateImageSize(w, h, (TextureFormat)format);
        // Each side stops at 1, so an 8 x 2 image goes through 8 x 2, 4 x 1, 2 x 1 and 1 x 1.
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    }
}

void TexturesMetal::UploadTextureSubData2D(TextureID id, const uint8_t* data, int level, int x, int y, int width,
                                           int height, int format, int colorSpace)
{
    MTLTexture* texture = GetNativeTexture(id);
    if (texture == nullptr || data == nullptr)
        return;
    // The bytes go in unconverted, so they must already have the texture's own layout.
    texture->replaceRegion(MTLRegionMake2D(x, y, width, height), level, data,
                           (size_t)GetRowBytesFromWidthAndFormat(width, (TextureFormat)format));
}

void TexturesMetal::UploadTextureCube(TextureID id, const uint8_t* data, int faceDataSize, int size, int format,
                                      int mipCount, int colorSpace)
{
    int uploadFormat = format;
    const int pixelFormat = metal::PixelFormat(format, colorSpace == 1, &uploadFormat);
    if (pixelFormat == 0 || size <= 0)
    {
        ErrorString(Format("Metal: cube texture format %d has no Metal pixel format; nothing is uploaded", format)
                        .c_str());
        return;
    }
    // Levels below the smallest size the format allows are dropped.
    const int smallest = format == kTexFormatPVRTC_RGB4 || format == kTexFormatPVRTC_RGBA4
                             ? 16
                             : GetMinimumTextureMipSizeForFormat((TextureFormat)format);
    // For a smallest size of 16 this is 5, so a 256 cube with 9 levels keeps 9 - 5 + 1 = 5 of
    // them: 256, 128, 64, 32 and 16. A chain shorter than smallestLevels keeps only its first
    // level.
    const int smallestLevels = MipCountForSize(smallest);
    const int levels = mipCount < smallestLevels ? 1 : mipCount - smallestLevels + 1;
    MTLTexture* texture = TextureForUpload(id, MTLTextureTypeCube, pixelFormat, size, size, 1, levels);
    if (texture == nullptr || data == nullptr)
        return;
    for (int face = 0; face < 6; ++face)
    {
        // Each face starts at a multiple of faceDataSize, which steps over the dropped levels of
        // the face before. Widening to size_t first avoids int overflow: 5 faces of 500,000,000
        // bytes exceed the int range.
        const uint8_t* faceData = data + (size_t)face * (size_t)faceDataSize;
        int s = size;
        for (int level = 0; level < levels; ++level)
        {
            Upload2DData(faceData, format, s, s, texture, uploadFormat, level, face, 0);
            faceData += CalculateImageSize(s, s, (TextureFormat)format);
            s = std::max(s / 2, 1);
        }
    }
}

void TexturesMetal::UploadTexture3D(TextureID id, const uint8_t* data, int width, int height, int depth, int format,
                                    int mipCount)
{
    int uploadFormat = format;
    // Volume textures use the linear format, as there is no colour-space parameter.
    const int pixelFormat = metal::PixelFormat(format, false, &uploadFormat);
    if (pixelFormat == 0 || width <= 0 || height <= 0 || depth <= 0)
    {
        ErrorString(Format("Metal: 3D texture format %d has no Metal pixel format; nothing is uploaded", format)
                        .c_str());
        return;
    }
    MTLTexture* texture = TextureForUpload(id, MTLTextureType3D, pixelFormat, width, height, depth, mipCount);
    // Null data must stop here, because the loop below advances the pointer without testing it.
    if (texture == nullptr || data == nullptr)
        return;
    int w = width, h = height, d = depth;
    for (int level = 0; level < mipCount; ++level)
    {
        // The source holds all depth slices of one level before the next level. Depth halves along
        // with the other sides, so 8 x 8 x 4 supplies 4, then 2, then 1 slices.
        for (int z = 0; z < d; ++z)
        {
            Upload2DData(data, format, w, h, texture, uploadFormat, level, 0, z);
            data += CalculateImageSize(w, h, (TextureFormat)format);
        }
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
        d = std::max(d / 2, 1);
    }
}

void Metal_RegisterDummyTexture2D(TextureID texture)
{
    TexturesMetal::RegisterDummyTexture2D(texture);
}
