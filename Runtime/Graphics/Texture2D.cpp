/*
 * Keeps a 2D texture's pixels in a shared, reference-counted buffer and gets them onto the
 * graphics device. InitTexture and PrepareReadData validate a description and create the buffer;
 * UploadTexture derives copies in sizes the device accepts, sends them through UploadTexture2DData
 * and drops the buffer if the texture is not readable. When the original size is not accepted, a
 * stretched copy can go under m_TexID and a padded one under m_UnscaledTexID. Textures loaded on
 * another thread wait in gPendingTextures, guarded by gPendingMutex, until
 * IntegrateLoadedImmediately uploads them or their entry is dropped.
 */
#include "Runtime/Graphics/Texture2D.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sched.h>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS(Texture2D)
IMPLEMENT_OBJECT_SERIALIZE(Texture2D)

namespace
{
const int kMaxTextureSide = 16384;
// Loaded batches above this many bytes upload while the loading thread is held off.
const int64_t kUploadUnderLockBytes = 524288;

Mutex gPendingMutex;
// Entries are not owned and may be null, because DropPendingUpload blanks a slot instead of
// removing it. Access needs gPendingMutex.
std::vector<Texture2D*> gPendingTextures;

bool IsPowerOfTwoSide(int value)
{
    // A power of two has a single bit set, so clearing its lowest bit leaves nothing: 64 & 63 is
    // 0, but 96 & 95 is 64.
    return value > 0 && (value & (value - 1)) == 0;
}

int NextPowerOfTwo(int value)
{
    int result = 1;
    // The cap at 2^30 stops the shift before it overflows an int. Values of 1 and below give 1,
    // and 100 gives 128.
    while (result < value && result < (1 << 30))
        result <<= 1;
    return result;
}

void ErrorWithObject(const char* message, const Object& object)
{
    DebugStringToFile(message, 0, __FILE__, __LINE__, kError, object.GetInstanceID());
}

// The block copy walks whole 4x4 blocks; some stored levels (ETC below 4 blocks a side, PVRTC) hold fewer bytes
// than that walk, so it runs over staging buffers of the walked sizes and only the stored bytes cross over.
void CopyCompressedPadded(TextureFormat format, const uint8_t* source, int sourceWidth, int sourceHeight,
                          uint8_t* destination, int width, int height)
{
    const int64_t blockBytes = (format == kTexFormatDXT1 || format == kTexFormatETC_RGB4 ||
                                format == kTexFormatATC_RGB4 || format == kTexFormatEAC_R ||
                                format == kTexFormatEAC_R_SIGNED || format == kTexFormatETC2_RGB ||
                                format == kTexFormatETC2_RGBA1)
                                   ? 8
                                   : 16;
    // Sides round up to whole blocks: 10x6 at 8 bytes a block is 3 by 2 blocks, 48 bytes.
    const int64_t sourceWalk = blockBytes * ((sourceWidth + 3) / 4) * ((sourceHeight + 3) / 4);
    const int64_t destinationWalk = blockBytes * ((width + 3) / 4) * ((height + 3) / 4);
    const int64_t sourceStored = CalculateImageSize(sourceWidth, sourceHeight, format);
    const int64_t destinationStored = CalculateImageSize(width, height, format);
    // Taking the larger of walk and stored size keeps both the block copy and the memcpy calls
    // inside the buffers, whichever is bigger for the format. Bytes past the stored ones read as
    // zero.
    std::vector<uint8_t> from((size_t)std::max(sourceWalk, sourceStored), 0);
    std::vector<uint8_t> to((size_t)std::max(destinationWalk, destinationStored), 0);
    std::memcpy(from.data(), source, (size_t)sourceStored);
    BlitCopyCompressedImage(format, from.data(), sourceWidth, sourceHeight, to.data(), width, height, true);
    std::memcpy(destination, to.data(), (size_t)destinationStored);
}
}

// ---------------------------------------------------------------------------------------------------------------
// Sizes

int GetNextAllowedTextureSize(int size, bool hasMipMap, TextureFormat format)
{
    // Rounds up to the format's multiple first: with a multiple of 4, a size of 10 becomes 12.
    const int multiple = GetTextureSizeAllowedMultiple(format);
    size = (size + multiple - 1) / multiple * multiple;
    // The capability has three levels as used here: 0 allows no odd sizes, 1 allows them only
    // without mipmaps, 2 allows them with mipmaps too. At level 1 an uncompressed side of 100
    // stays 100 without mipmaps and becomes 128 with them.
    const int level = gGraphicsCaps.npotTextures;
    if (gGraphicsCaps.npotNeedsPOTForCompressed && IsAnyCompressedTextureFormat(format) && level < 2)
        size = NextPowerOfTwo(size);
    if (hasMipMap ? level == 2 : level > 0)
        return size;
    return NextPowerOfTwo(size);
}

bool IsNPOTTextureAllowed(bool hasMipMap)
{
    const int level = gGraphicsCaps.npotTextures;
    return hasMipMap ? level == 2 : level > 0;
}

void UploadTexture2DData(TextureID texture, const uint8_t* data, int dataSize, int width, int height, int mipCount,
                         TextureFormat format, uint32_t uploadFlags, int usageMode, int colorSpace,
                         int masterTextureLimit)
{
    // The limit is cut to the last existing level, then walked back until both sides of the chosen
    // level are at least 8. For 64x16 with a limit of 3, level 3 is 8x2 and level 2 is 16x4, so
    // the walk ends at level 1, 32x8.
    int base = std::min(masterTextureLimit, mipCount - 1);
    while (base >= 1 && !((width >> base) >= 8 && (height >> base) >= 8))
        --base;

    int skipped = 0;
    int64_t remaining = dataSize;
    // Moves the data pointer, the byte count and the size on together, so that they keep
    // describing the same level. Levels lie one after another, largest first.
    auto skipLevel = [&]() {
        const int64_t size = CalculateImageSize(width, height, format);
        data += size;
        remaining -= size;
        width = std::max(1, width >> 1);
        height = std::max(1, height >> 1);
        ++skipped;
    };
    while (skipped < base)
        skipLevel();
    const int maxSize = gGraphicsCaps.maxTextureSize;
    // Levels above the device's maximum are dropped regardless of the limit, but the last one is
    // kept: 8192x8192 on a device with a maximum of 2048 skips two levels.
    while (skipped < mipCount - 1 && (width > maxSize || height > maxSize))
        skipLevel();

    GfxDevice& device = GetGfxDevice();
    // Still too large, as happens with no smaller level to fall back on. A single pixel is
    // uploaded instead, so that the ID has a valid texture behind it.
    if (width > maxSize || height > maxSize)
    {
        // Alpha 255, red 128, green 128, blue 255.
        static const uint8_t kPlaceholder[4] = {0xFF, 0x80, 0x80, 0xFF};
        device.UploadTexture2D(texture, kTexDim2D, kPlaceholder, 4, 1, 1, kTexFormatARGB32, 1, uploadFlags,
                               usageMode, colorSpace);
        return;
    }
    // The level count shrinks by the skipped levels to match the advanced pointer, and the byte
    // count never goes below zero.
    device.UploadTexture2D(texture, kTexDim2D, data, (int)std::max<int64_t>(remaining, 0), width, height, format,
                           mipCount - skipped, uploadFlags, usageMode, colorSpace);
}

// ---------------------------------------------------------------------------------------------------------------
// Life cycle

Texture2D::Texture2D(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode), m_TextureDimension(kTexDim2D)
{
    // A second ID, for the copy that keeps the original pixels unstretched; it is used only when
    // the data size differs from the device size.
    if (GfxDevice* device = GetUncheckedRealGfxDevice())
        m_UnscaledTexID = device->CreateTextureID();
}

Texture2D::~Texture2D()
{
    // Only the pixel buffer is released here; device textures and IDs are given up in
    // MainThreadCleanup.
    DestroyTextureData();
}

void Texture2D::MainThreadCleanup()
{
    // Needs both IDs, so it runs before either is freed and zeroed; the base class frees m_TexID
    // at the end.
    DeleteGfxTexture();
    s_TextureIDMap.erase(m_UnscaledTexID);
    if (m_UnscaledTexID != 0)
        if (GfxDevice* device = GetUncheckedRealGfxDevice())
            device->FreeTextureID(m_UnscaledTexID);
    m_UnscaledTexID = 0;
    // The pending list holds plain pointers, so without this a later integration would use a
    // destroyed texture.
    DropPendingUpload();
    Texture::MainThreadCleanup();
}

void Texture2D::Reset()
{
    Super::Reset();
    m_TextureSettings.Reset();
}

MemLabelId Texture2D::GetTextureDataLabel() const
{
    return GetMemoryLabel() == kMemTextureCache ? kMemTextureCache : kMemTexture;
}

void Texture2D::DestroyTextureData()
{
    if (m_TexData != nullptr)
    {
        // Gives up this texture's reference only; other holders of the same buffer keep it alive.
        m_TexData->Release();
        m_TexData = nullptr;
    }
}

void Texture2D::DeleteGfxTexture()
{
    if (!m_TextureUploaded && !m_UnscaledTextureUploaded)
        return;
    if (GfxDevice* device = GetUncheckedRealGfxDevice())
    {
        if (m_TextureUploaded)
            device->DeleteTexture(m_TexID);
        if (m_UnscaledTextureUploaded)
            device->DeleteTexture(m_UnscaledTexID);
    }
    // The IDs stay reserved for the next upload. With the flags cleared, that upload counts as a
    // first one in UploadTexture.
    m_TextureUploaded = false;
    m_UnscaledTextureUploaded = false;
}

void Texture2D::DestroyTexture()
{
    DestroyTextureData();
    DeleteGfxTexture();
}

// ---------------------------------------------------------------------------------------------------------------
// Description

TextureFormat Texture2D::GetTextureFormat() const
{
    return m_TexData != nullptr ? m_TexData->GetFormat() : (TextureFormat)0;
}

bool Texture2D::IsNPOTAllowed() const
{
    const int level = gGraphicsCaps.npotTextures;
    if (level == 0)
        return false;
    // At level 1 such devices still want power-of-two sides for compressed formats, matching the
    // rounding in GetNextAllowedTextureSize.
    if (level == 1 && gGraphicsCaps.npotNeedsPOTForCompressed && IsAnyCompressedTextureFormat(GetTextureFormat()))
        return false;
    return HasMipMap() ? level == 2 : level > 0;
}

int Texture2D::CountMipmaps() const
{
    // Counts levels of the device size, while CountDataMipmaps counts those of the stored size;
    // the two can differ when the sides were rounded up.
    return HasMipMap() ? CalculateMipMapCount3D(m_glWidth, m_glHeight, 1) : 1;
}

int Texture2D::CountDataMipmaps() const
{
    return HasMipMap() ? CalculateMipMapCount3D(m_DataWidth, m_DataHeight, 1) : 1;
}

void Texture2D::UpdatePOTStatus()
{
    m_IsPowerOfTwo = IsPowerOfTwoSide(m_DataWidth) && IsPowerOfTwoSide(m_DataHeight);
    // With limited support for odd sizes, textures without mipmaps can only clamp. This overwrites
    // the stored wrap mode, so the previous choice is lost.
    if (!m_IsPowerOfTwo && gGraphicsCaps.npotTextures == 1 && !HasMipMap())
        m_TextureSettings.m_WrapMode = kTexWrapClamp;
}

void Texture2D::SetDataDescription(int width, int height, TextureFormat format, bool hasMipMaps)
{
    m_DataWidth = width;
    m_DataHeight = height;
    SetHasMipMap(hasMipMaps);
    // An empty side stays 0 instead of going through the rounding, which can turn 0 into 1. The
    // texel size then falls back to 1, avoiding a division by zero.
    m_glWidth = width > 0 ? GetNextAllowedTextureSize(width, hasMipMaps, format) : 0;
    m_glHeight = height > 0 ? GetNextAllowedTextureSize(height, hasMipMaps, format) : 0;
    SetTexelSize(m_glWidth > 0 ? 1.0f / (float)m_glWidth : 1.0f, m_glHeight > 0 ? 1.0f / (float)m_glHeight : 1.0f);
    // Runs last because it reads the data size and the mipmap flag set above.
    UpdatePOTStatus();
}

bool Texture2D::InitTexture(int width, int height, TextureFormat format, int flags, int imageCount,
                            intptr_t nativeTexture)
{
    if (width < 0 || width > kMaxTextureSide || height < 0 || height > kMaxTextureSide)
    {
        ErrorWithObject("Texture has out of range width / height", *this);
        return false;
    }
    if (!IsValidTextureFormat(format))
    {
        ErrorWithObject("TextureFormat is invalid!", *this);
        return false;
    }
    // Sizes are computed in 64 bits because valid sides can exceed an int: 16384x16384 at 4 bytes
    // a pixel is 2^30 bytes, and two such images already pass INT_MAX. A description that fails
    // any check returns before the texture's current contents are touched.
    const int64_t imageSize = (flags & kMipmapMask) ? CalculateImageMipMapSize(width, height, format)
                                                    : CalculateImageSize(width, height, format);
    const int64_t total = imageSize * (int64_t)std::max(imageCount, 0);
    if (imageCount < 0 || imageSize > INT_MAX || total + GetBytesForOnePixel(format) > INT_MAX)
        return false;

    if (nativeTexture != 0)
    {
        // The pixels belong to the native texture, so the flag set next keeps a pixel buffer from
        // being created below.
        GetGfxDevice().RegisterNativeTexture(m_TexID, nativeTexture);
        flags |= kOSDrawingCompatible;
    }
    // The threaded path drops only the pixel buffer and makes no call to delete the device
    // textures.
    if (flags & kThreadedInitialize)
        DestroyTextureData();
    else
        DestroyTexture();
    if (!(flags & kOSDrawingCompatible))
        m_TexData = SharedTextureData::Create(GetTextureDataLabel(), width, height, format, (int)imageSize,
                                              imageCount, (flags & kMipmapMask) != 0, !(flags & kNoInitializeMask));

    // Kept for UploadTexture, which carries one of these bits into its upload flags.
    m_InitFlags = flags;
    m_TextureDimension = kTexDim2D;
    SetDataDescription(width, height, format, (flags & kMipmapMask) != 0);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Pixel data

void Texture2D::UnshareTextureData()
{
    // Copy on write: the buffer is cloned only while someone else also holds it, so that a change
    // here does not show up in their pixels. A sole owner writes in place.
    if (m_TexData == nullptr || m_TexData->GetRefCount() <= 1)
        return;
    SharedTextureData* copy = m_TexData->Clone();
    m_TexData->Release();
    m_TexData = copy;
}

bool Texture2D::GetWriteImageReference(ImageReference* image, int imageIndex, int mipLevel)
{
    if (m_TexData == nullptr)
        return false;
    UnshareTextureData();
    return m_TexData->GetImageReference(image, imageIndex, mipLevel);
}

uint8_t* Texture2D::GetRawImageData(int imageIndex)
{
    // Does not unshare first, unlike GetWriteImageReference, so writes through this pointer are
    // seen by each holder of the buffer.
    return m_TexData != nullptr ? m_TexData->GetImageData(imageIndex, 0) : nullptr;
}

bool Texture2D::ExtractImage(ImageReference* image, int imageIndex) const
{
    if (m_TexData == nullptr)
    {
        ErrorWithObject("Texture is not accessible.", *this);
        return false;
    }
    return m_TexData->ExtractImage(image, true, imageIndex);
}

void Texture2D::RebuildMipMap()
{
    if (m_TexData == nullptr || !m_TexData->HasMipMaps())
        return;
    const TextureFormat format = m_TexData->GetFormat();
    if (IsAnyCompressedTextureFormat(format))
    {
        ErrorWithObject("Rebuilding mipmaps of compressed textures is not supported", *this);
        return;
    }
    // CreateMipMap writes the lower levels into the buffer itself, so it must be this texture's
    // own by now.
    UnshareTextureData();
    for (int image = 0; image < m_TexData->GetImageCount(); ++image)
        CreateMipMap(m_TexData->GetImageData(image, 0), m_TexData->GetWidth(), m_TexData->GetHeight(), 1, format);
}

void Texture2D::UpdateImageData()
{
    // The lower levels have to be rebuilt before the upload, or the device would get the new top
    // level with old levels beneath it.
    RebuildMipMap();
    UploadTexture(false);
}

void Texture2D::UpdateImageDataDontTouchMipmap()
{
    UploadTexture(false);
}

// ---------------------------------------------------------------------------------------------------------------
// Upload

void Texture2D::CreateScaledAndPaddedData(SharedTextureData** scaled, SharedTextureData** padded)
{
    const TextureFormat format = m_TexData->GetFormat();
    const int multiple = GetTextureSizeAllowedMultiple(format);
    // The stored pixels suit the device as they are, so both results are the same buffer. It gets
    // two references because the caller gives up each result separately.
    if (m_DataWidth % multiple == 0 && m_DataHeight % multiple == 0 && (m_IsPowerOfTwo || IsNPOTAllowed()))
    {
        m_TexData->AddRef();
        m_TexData->AddRef();
        *scaled = m_TexData;
        *padded = m_TexData;
        SetTexelSize(1.0f / (float)m_DataWidth, 1.0f / (float)m_DataHeight);
        return;
    }

    const bool hasMipMaps = m_TexData->HasMipMaps();
    const int imageCount = m_TexData->GetImageCount();
    auto makeBuffer = [&](TextureFormat bufferFormat) {
        // A side of 1 becomes 2.
        const int width = std::max(2, GetNextAllowedTextureSize(m_DataWidth, hasMipMaps, bufferFormat));
        const int height = std::max(2, GetNextAllowedTextureSize(m_DataHeight, hasMipMaps, bufferFormat));
        const int64_t size = hasMipMaps ? CalculateImageMipMapSize(width, height, bufferFormat)
                                        : CalculateImageSize(width, height, bufferFormat);
        return SharedTextureData::Create(m_TexData->GetMemoryLabel(), width, height, bufferFormat, (int)size,
                                         imageCount, hasMipMaps, true);
    };

    const bool alwaysPadded = m_UsageMode == kTexUsageAlwaysPadded;
    SharedTextureData* scaledData = nullptr;
    if (!alwaysPadded)
    {
        // Stretching works on single pixels, which compressed blocks do not offer, so a compressed
        // texture's stretched copy becomes RGBA32 and its format differs from the original's.
        scaledData = makeBuffer(IsAnyCompressedTextureFormat(format) ? kTexFormatRGBA32 : format);
        for (int image = 0; image < imageCount; ++image)
            for (int level = 0; level < scaledData->CountMipmaps(); ++level)
            {
                // Each level is extracted straight from the source image rather than from the
                // level above it.
                ImageReference destination;
                if (scaledData->GetImageReference(&destination, image, level))
                    m_TexData->ExtractImage(&destination, true, image);
            }
    }

    // Keeps the original pixels at their own scale and format and fills the rest as border: 100x60
    // data in a 128x64 buffer leaves 28 columns and 4 rows to pad.
    SharedTextureData* paddedData = makeBuffer(format);
    const int lastSourceLevel = m_TexData->CountMipmaps() - 1;
    for (int image = 0; image < imageCount; ++image)
        for (int level = 0; level < paddedData->CountMipmaps(); ++level)
        {
            // The enlarged buffer can have more levels than the source, in which case the last
            // source level is used again.
            const int sourceLevel = std::min(level, lastSourceLevel);
            const int sourceWidth = std::max(1, m_DataWidth >> sourceLevel);
            const int sourceHeight = std::max(1, m_DataHeight >> sourceLevel);
            const int width = std::max(1, paddedData->GetWidth() >> level);
            const int height = std::max(1, paddedData->GetHeight() >> level);
            // A source level that does not fit its target is skipped, since copying it would run
            // past the target's sides.
            if (sourceWidth > width || sourceHeight > height)
                continue;
            if (IsAnyCompressedTextureFormat(format))
                CopyCompressedPadded(format, m_TexData->GetImageData(image, sourceLevel), sourceWidth, sourceHeight,
                                     paddedData->GetImageData(image, level), width, height);
            else
            {
                ImageReference source, destination;
                if (!m_TexData->GetImageReference(&source, image, sourceLevel) ||
                    !paddedData->GetImageReference(&destination, image, level))
                    continue;
                destination.BlitImage(source, ImageReference::BLIT_COPY);
                PadImageBorder(destination, sourceWidth, sourceHeight);
            }
        }

    // In this mode the padded copy takes the main slot and the original takes the other, with its
    // own reference since the caller releases it.
    if (alwaysPadded)
    {
        m_TexData->AddRef();
        *scaled = paddedData;
        *padded = m_TexData;
    }
    else
    {
        *scaled = scaledData;
        *padded = paddedData;
    }
}

void Texture2D::UploadTexture(bool force)
{
    if (m_TexData == nullptr)
    {
        ErrorWithObject("No texture data available to upload", *this);
        return;
    }
    if (m_DataWidth == 0 || m_DataHeight == 0)
        return;

    SharedTextureData* scaled = nullptr;
    SharedTextureData* padded = nullptr;
    CreateScaledAndPaddedData(&scaled, &padded);
    // The device size becomes that of the padded buffer. This has to happen before CountMipmaps
    // below, which works from m_glWidth and m_glHeight.
    if (m_UsageMode == kTexUsageAlwaysPadded)
    {
        m_glWidth = scaled->GetWidth();
        m_glHeight = scaled->GetHeight();
        SetTexelSize(1.0f / (float)m_glWidth, 1.0f / (float)m_glHeight);
    }

    GfxDevice& device = GetGfxDevice();
    const int mipCount = CountMipmaps();
    const int limit = GetMasterTextureLimit();
    const int colorSpace = GetActiveTextureColorSpace();
    // Moves bit 8 of the init flags to bit 4. A first or forced upload starts from 3 and a
    // repeated one from 1, so a first upload of a readable texture with that bit set passes 3 + 4
    // + 16 = 23.
    const uint32_t initBit = (uint32_t)(m_InitFlags >> 1) & 4;

    // The device never reads more levels than the buffer holds.
    const uint32_t flags = (force || !m_TextureUploaded ? 3u : 1u) | initBit | (m_IsReadable ? 16u : 0u);
    UploadTexture2DData(m_TexID, scaled->GetData(), scaled->GetImageSize(), scaled->GetWidth(), scaled->GetHeight(),
                        std::min(mipCount, scaled->CountMipmaps()), scaled->GetFormat(), flags, m_UsageMode,
                        colorSpace, limit);
    RegisterTextureID(m_TexID);
    m_TextureSettings.Apply(m_TexID, GetDimension(), scaled->HasMipMaps(), (TextureColorSpace)colorSpace);
    m_TextureUploaded = true;
    // The upload was given a pointer into this buffer, so the reference is given up through the
    // device instead of by a direct Release.
    device.ReleaseSharedTextureData(scaled);

    // One device texture is enough when nothing was resized or when the padded copy already went
    // under m_TexID; the second buffer then never reaches the device.
    if ((m_DataWidth == m_glWidth && m_DataHeight == m_glHeight) || m_UsageMode == kTexUsageAlwaysPadded)
        padded->Release();
    else
    {
        // Must be read before the flag is set on the next line, or a first upload would look like
        // a repeated one.
        const uint32_t unscaledFlags = (force || !m_UnscaledTextureUploaded ? 3u : 1u) | initBit;
        m_UnscaledTextureUploaded = true;
        UploadTexture2DData(m_UnscaledTexID, padded->GetData(), padded->GetImageSize(), padded->GetWidth(),
                            padded->GetHeight(), std::min(mipCount, padded->CountMipmaps()), padded->GetFormat(),
                            unscaledFlags, m_UsageMode, colorSpace, limit);
        RegisterTextureID(m_UnscaledTexID);
        m_TextureSettings.Apply(m_UnscaledTexID, GetDimension(), padded->HasMipMaps(), (TextureColorSpace)colorSpace);
        device.ReleaseSharedTextureData(padded);
    }

    device.SetTextureName(m_TexID, GetName());
    // From here on a texture that is not readable has no pixels in memory, so reading or
    // rebuilding it fails and UploadToGfxDevice has to fetch it from disk.
    if (!m_IsReadable)
        DestroyTextureData();
}

void Texture2D::ApplySettings()
{
    const TextureColorSpace colorSpace = GetActiveTextureColorSpace();
    m_TextureSettings.Apply(m_TexID, GetDimension(), HasMipMap(), colorSpace);
    // The second texture is sampled in its own right and needs the same settings, but only once it
    // exists on the device.
    if (m_UnscaledTextureUploaded)
        m_TextureSettings.Apply(m_UnscaledTexID, GetDimension(), HasMipMap(), colorSpace);
    NotifyMipBiasChanged();
}

void Texture2D::UnloadFromGfxDevice(bool forceUnloadAll)
{
    if (m_IsUnreloadable && !forceUnloadAll)
        return;
    DeleteGfxTexture();
}

void Texture2D::UploadToGfxDevice()
{
    // Pairs with UnloadFromGfxDevice, which leaves such a texture on the device unless forced.
    if (m_IsUnreloadable)
        return;
    if (m_TexData != nullptr || m_IsReadable)
    {
        UploadTexture(true);
        return;
    }
    // Reading the object back replaces its settings with the stored ones, so those changed at run
    // time are saved here, put back after the reload and applied again.
    const TextureSettings settings = m_TextureSettings;
    if (PersistentManager* manager = GetPersistentManagerPtr())
        manager->ReloadFromDisk(*this);
    m_TextureSettings = settings;
    ApplySettings();
}

// ---------------------------------------------------------------------------------------------------------------
// Loading

void Texture2D::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    {
        // The inner scope ends the lock before the yield; still holding it would keep the main
        // thread from taking the list.
        Mutex::AutoLock lock(gPendingMutex);
        gPendingTextures.push_back(this);
    }
    // Lets the main thread take the pending list; a fixed sleep here only delayed the load.
    sched_yield();
}

void Texture2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    const int bits = mode == kDefaultAwakeFromLoad ? 0 : (int)mode;
    if ((bits & 0x20) != 0 || m_TexData == nullptr)
        return;
    // IntegrateLoadedImmediately has already uploaded this one, so a second upload would be wasted
    // work.
    if ((bits & kDidLoadThreaded) != 0 && m_TextureUploaded)
        return;
    UploadTexture(false);
    // The pixels are on the device now: a later integration must not upload them again over what was drawn into
    // the texture since (the glyphs of a font atlas).
    DropPendingUpload();
}

void Texture2D::DropPendingUpload()
{
    Mutex::AutoLock lock(gPendingMutex);
    // Blanks the slots instead of erasing them, which also covers a texture queued more than once;
    // IntegrateLoadedImmediately skips null entries.
    std::replace(gPendingTextures.begin(), gPendingTextures.end(), this, (Texture2D*)nullptr);
}

void Texture2D::IntegrateLoadedImmediately()
{
    gPendingMutex.Lock();
    std::vector<Texture2D*> pending;
    // Takes the whole list in one step, so textures queued from now on wait for the next call.
    pending.swap(gPendingTextures);
    int64_t bytes = 0;
    for (Texture2D* texture : pending)
        if (texture != nullptr && texture->m_TexData != nullptr)
            bytes += texture->m_TexData->GetImageSize();
    bool locked = true;
    // Small batches upload with the mutex free. Two 256x256 RGBA32 images without mipmaps are
    // exactly 524288 bytes and still count as small; a third keeps the mutex held, and
    // AwakeFromLoadThreaded then blocks on its push until the uploads end.
    if (bytes <= kUploadUnderLockBytes)
    {
        gPendingMutex.Unlock();
        locked = false;
    }
    // UploadTexture may run here with gPendingMutex held, so it must not try to take that mutex
    // itself.
    for (Texture2D* texture : pending)
        if (texture != nullptr && texture->m_TexData != nullptr)
            texture->UploadTexture(false);
    if (locked)
        gPendingMutex.Unlock();
}

namespace
{
const int kMaxImagesWithoutBytes = 6;
}

uint8_t* Texture2D::PrepareReadData(int width, int height, int format, int imageSize, int imageCount, bool mipMap,
                                    unsigned blockSize)
{
    // The old contents go first, so a description that is rejected leaves an empty texture rather
    // than the previous one.
    DestroyTexture();
    m_TextureDimension = kTexDim2D;

    const char* problem = nullptr;
    // Pixel bytes need sides of at least 1 to describe them.
    const int minimumSide = imageCount != 0 && imageSize != 0 ? 1 : 0;
    // The checks run in order and the first failure decides the message. The format is tested
    // before any size is computed from it.
    if (width < minimumSide || width > kMaxTextureSide || height < minimumSide || height > kMaxTextureSide)
        problem = "Texture has out of range width / height";
    else if (!IsValidTextureFormat((TextureFormat)format))
        problem = "TextureFormat is invalid!";
    else if (imageCount < 0)
        problem = "Texture has an invalid image count";
    // Images of no bytes are not bounded by the stored data: at most a cube's faces of them.
    else if (imageSize == 0 && imageCount > kMaxImagesWithoutBytes)
        problem = "Texture has an invalid image count";
    else if (imageCount > 0)
    {
        const TextureFormat textureFormat = (TextureFormat)format;
        const int64_t needed = mipMap ? CalculateImageMipMapSize(width, height, textureFormat)
                                      : CalculateImageSize(width, height, textureFormat);
        // An image may be larger than needed, but the total must match the stored block exactly.
        // For 64x64 RGBA32 without mipmaps an image needs 16384 bytes, so two images of that size
        // require a block of 32768. The product is taken in 64 bits so it cannot wrap before the
        // comparison.
        const int64_t total = (int64_t)imageSize * imageCount;
        if (imageSize < needed)
            problem = "Texture image size is smaller than its size and format need";
        else if (total + GetBytesForOnePixel(textureFormat) > INT_MAX || total != (int64_t)blockSize)
            problem = "Texture image data does not match its image size and count";
        else if (!CheckReadDescription(width, height, textureFormat, imageCount))
            problem = "";
    }

    // No images at all is a valid description: it logs nothing but ends in the same empty state.
    // The null result tells the caller there is no buffer to read into.
    if (problem != nullptr || imageCount == 0)
    {
        if (problem != nullptr && problem[0] != '\0')
            ErrorWithObject(problem, *this);
        SetHasMipMap(false);
        m_DataWidth = m_DataHeight = m_glWidth = m_glHeight = 0;
        SetTexelSize(1.0f, 1.0f);
        m_IsPowerOfTwo = true;
        return nullptr;
    }

    // Uses the stored image size, which may exceed the needed one, so that the buffer has room for
    // the whole block.
    m_TexData = SharedTextureData::Create(GetTextureDataLabel(), width, height, (TextureFormat)format, imageSize,
                                          imageCount, mipMap, true);
    SetDataDescription(width, height, (TextureFormat)format, mipMap);
    return m_TexData->GetData();
}

void Texture2D::SwapReadData()
{
    // Needs the buffer, so it may follow PrepareReadData only when that returned a pointer.
    // Swapping is its own inverse: a second call would undo the first.
    uint8_t* data = m_TexData->GetData();
    const uint32_t size = m_TexData->GetDataSize();
    switch (m_TexData->GetFormat())
    {
    case kTexFormatARGB4444:
    case kTexFormatRGB565:
    case kTexFormatRGBA4444:
        // These formats pack a pixel into 16 bits, so each pair of bytes is exchanged; the bound
        // leaves an odd last byte alone.
        for (uint32_t i = 0; i + 1 < size; i += 2)
            std::swap(data[i], data[i + 1]);
        break;
    case kTexFormatARGBFloat:
        // Each channel is a 4-byte float whose bytes are reversed: 1 2 3 4 becomes 4 3 2 1.
        for (uint32_t i = 0; i + 3 < size; i += 4)
        {
            std::swap(data[i], data[i + 3]);
            std::swap(data[i + 1], data[i + 2]);
        }
        break;
    default:
        break;
    }
}
