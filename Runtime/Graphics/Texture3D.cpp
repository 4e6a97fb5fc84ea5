/*
 * Holds a volume texture's pixels in one heap buffer and copies them to the graphics device.
 * Creating a texture and reading a stored one both check the description, compare or derive the
 * byte count from the mip chain, and install a new buffer in m_Data; waking up or an explicit
 * update then passes that buffer to the device. m_TextureUploaded links the two copies: it tells
 * whether there is a device texture to delete and which flags an upload passes.
 */
#include "Runtime/Graphics/Texture3D.h"

#include <algorithm>
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS(Texture3D)
IMPLEMENT_OBJECT_SERIALIZE(Texture3D)

namespace
{
const int kMaxVolumeSide = 1024;

// Clearing the lowest set bit leaves zero only when at most one bit was set: 64 & 63 is 0, but 96
// & 95 is 64. Negative values are turned away first, which also keeps value - 1 from overflowing.
bool IsPowerOfTwoOrZero(int value)
{
    return value >= 0 && (value & (value - 1)) == 0;
}

// The first problem of a volume description, in the order the checks run, or null.
const char* CheckVolumeDescription(int width, int height, int depth, int format)
{
    if (!IsPowerOfTwoOrZero(width) || !IsPowerOfTwoOrZero(height) || !IsPowerOfTwoOrZero(depth))
        return "Texture3D has non-power of two size";
    if (format > kTexFormatR16 || !IsValidTextureFormat((TextureFormat)format))
        return "Invalid texture format for Texture3D";
    // Only zero and powers of two get this far, so 1024 is the largest side accepted and 2048 the
    // smallest refused here.
    if (width > kMaxVolumeSide || height > kMaxVolumeSide || depth > kMaxVolumeSide)
        return "Texture3D has out of range width / height / depth";
    return nullptr;
}
}

int64_t CalculateMipOffset3D(int levelCount, int width, int height, int depth, TextureFormat format)
{
    const int64_t bytesPerPixel = GetBytesFromTextureFormat(format);
    int64_t total = 0;
    // Starting with the 64-bit bytesPerPixel makes the whole product 64-bit. A 4x2x1 volume with 4
    // bytes per pixel and three levels needs 32 + 8 + 4 = 44 bytes. A side of zero counts as one
    // pixel.
    for (int level = 0; level < levelCount; ++level)
        total += bytesPerPixel * std::max(1, width >> level) * std::max(1, height >> level) *
                 std::max(1, depth >> level);
    return total;
}

Texture3D::Texture3D(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode)
{
}

Texture3D::~Texture3D()
{
    FreeData();
    DeleteGfxTexture();
}

void Texture3D::MainThreadCleanup()
{
    // This clears m_TextureUploaded, so the destructor's own call finds nothing left to delete.
    DeleteGfxTexture();
    Texture::MainThreadCleanup();
}

void Texture3D::Reset()
{
    Super::Reset();
    m_TextureSettings.Reset();
}

uint8_t* Texture3D::AllocateTextureData(uint32_t size, TextureFormat format, bool initialize)
{
    // Both terms are widened before the addition, so a size near the 32-bit limit does not wrap
    // where size_t has 64 bits. Callers store the size without the extra pixel in m_DataSize.
    const size_t bytes = (size_t)size + (size_t)GetBytesFromTextureFormat(format);
    uint8_t* data = (uint8_t*)malloc_internal(bytes, 32, kMemTexture, kAllocateOptionReturnNullIfOutOfMemory,
                                              __FILE__, __LINE__);
    if (data != nullptr && initialize)
        std::memset(data, 0xCD, bytes);
    return data;
}

void Texture3D::FreeData()
{
    if (m_Data != nullptr)
        KORVA_FREE(kMemTexture, m_Data);
    m_Data = nullptr;
    m_DataSize = 0;
}

void Texture3D::DeleteGfxTexture()
{
    if (!m_TextureUploaded)
        return;
    // The device can be absent, for which the delete is skipped. The flag is cleared either way,
    // so the next upload counts as a first one.
    if (GfxDevice* device = GetUncheckedRealGfxDevice())
        device->DeleteTexture(m_TexID);
    m_TextureUploaded = false;
}

int Texture3D::CountMipmaps() const
{
    return HasMipMap() ? CalculateMipMapCount3D(m_Width, m_Height, m_Depth) : 1;
}

bool Texture3D::InitTexture(int width, int height, int depth, TextureFormat format, bool mipMaps)
{
    if (const char* problem = CheckVolumeDescription(width, height, depth, format))
    {
        DebugStringToFile(problem, 0, __FILE__, __LINE__, kError, GetInstanceID());
        return false;
    }
    const int levels = mipMaps ? CalculateMipMapCount3D(width, height, depth) : 1;
    const uint32_t size = (uint32_t)CalculateMipOffset3D(levels, width, height, depth, format);
    // The new buffer is allocated while the old one still exists. This costs memory for a moment,
    // but a false return leaves the present texture unchanged.
    uint8_t* data = AllocateTextureData(size, format, true);
    if (data == nullptr)
        return false;

    FreeData();
    DeleteGfxTexture();
    m_Width = width;
    m_Height = height;
    m_Depth = depth;
    m_Format = format;
    SetHasMipMap(mipMaps);
    m_Data = data;
    m_DataSize = size;
    // Zero sides pass the check, so the divisor is kept at one or more.
    SetTexelSize(1.0f / (float)std::max(width, 1), 1.0f / (float)std::max(height, 1));
    return true;
}

uint8_t* Texture3D::PrepareReadData(int width, int height, int depth, int format, bool mipMaps, unsigned blockSize)
{
    // Unlike InitTexture, the old pixels go before the checks, so a refused read cannot leave them
    // beside a different description.
    FreeData();
    DeleteGfxTexture();

    const char* problem = CheckVolumeDescription(width, height, depth, format);
    if (problem == nullptr)
    {
        const int levels = mipMaps ? CalculateMipMapCount3D(width, height, depth) : 1;
        // A block larger than the mip chain is accepted and kept whole; a smaller one would leave
        // levels without bytes. Where 44 bytes are needed, 40 are refused.
        if ((int64_t)blockSize < CalculateMipOffset3D(levels, width, height, depth, (TextureFormat)format))
            problem = "Texture3D data is smaller than its size and format need";
    }
    uint8_t* data = problem == nullptr ? AllocateTextureData(blockSize, (TextureFormat)format, false) : nullptr;
    if (data == nullptr)
    {
        // A failed allocation arrives here with problem still null, so it takes the same exit
        // without this message.
        if (problem != nullptr)
            DebugStringToFile(problem, 0, __FILE__, __LINE__, kError, GetInstanceID());
        m_Width = m_Height = m_Depth = 0;
        SetHasMipMap(false);
        SetTexelSize(1.0f, 1.0f);
        return nullptr;
    }

    m_Width = width;
    m_Height = height;
    m_Depth = depth;
    m_Format = (TextureFormat)format;
    SetHasMipMap(mipMaps);
    m_Data = data;
    m_DataSize = blockSize;
    SetTexelSize(1.0f / (float)std::max(width, 1), 1.0f / (float)std::max(height, 1));
    return data;
}

bool Texture3D::UploadTexture(bool force)
{
    if (!gGraphicsCaps.has3DTextures)
        return false;
    GfxDevice& device = GetGfxDevice();
    const uint32_t flags = force || !m_TextureUploaded ? 2u : 0u;
    device.UploadTexture3D(m_TexID, m_Data, (int)m_DataSize, m_Width, m_Height, m_Depth, m_Format, CountMipmaps(),
                           flags);
    RegisterTextureID(m_TexID);
    ApplySettings();
    device.SetTextureName(m_TexID, GetName());
    m_TextureUploaded = true;
    return true;
}

void Texture3D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // A volume without data has device storage made for it; one whose data was refused has no sides left.
    if (m_Data == nullptr && ((mode & ~kInstantiateOrCreateFromCodeAwakeFromLoad) == 0 || m_Width == 0))
        return;
    // Volumes with data are uploaded whatever the mode. Those without data need a nonzero width
    // and a mode bit beyond kInstantiateOrCreateFromCodeAwakeFromLoad.
    UploadTexture(false);
}

void Texture3D::UnloadFromGfxDevice(bool)
{
    // m_Data stays, so UploadToGfxDevice can make the device texture again.
    DeleteGfxTexture();
}

void Texture3D::UpdateImageData(bool rebuildMipMaps)
{
    if (rebuildMipMaps)
        RebuildMipMap();
    UploadTexture(false);
}

void Texture3D::RebuildMipMap()
{
    if (!HasMipMap() || m_Data == nullptr)
        return;
    if (IsAnyCompressedTextureFormat(m_Format))
    {
        DebugStringToFile("Rebuilding mipmaps of compressed textures is not supported", 0, __FILE__, __LINE__, kError,
                          GetInstanceID());
        return;
    }
    // The buffer was sized for the whole chain, so the smaller levels are written in place behind
    // level 0.
    CreateMipMap(m_Data, m_Width, m_Height, m_Depth, m_Format);
}

bool Texture3D::ExtractImage(ImageReference* image, int) const
{
    if (m_Data == nullptr)
        return false;
    // This view covers the first width x height pixels of the buffer, which is slice 0 of level 0.
    // The image index is ignored, and the blit scales the slice to the size of the caller's image.
    ImageReference source(m_Width, m_Height, GetRowBytesFromWidthAndFormat(m_Width, m_Format), m_Format, m_Data);
    image->BlitImage(source, ImageReference::BLIT_BILINEAR_SCALE);
    return true;
}
