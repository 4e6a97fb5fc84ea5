/*
 * Adds the cube rules to Texture2D, which holds the pixels as one image per face. InitTexture and
 * CheckReadDescription go through the same size check, so both report size problems with the same
 * text and return false. UploadTexture passes all the faces to the device in one call and then
 * drops the CPU pixels if the texture is not readable. RebuildMipMap works on those CPU pixels, so
 * it needs them still to be there.
 */
#include "Runtime/Graphics/Cubemap.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS(Cubemap)
IMPLEMENT_OBJECT_SERIALIZE(Cubemap)

namespace
{
const int kCubeFaceCount = 6;

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
// Zero would pass the bit test too, so the sign check has to exclude it.
bool IsPowerOfTwoSide(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

// The first problem of a cube description, or null.
const char* CheckCubeDescription(int width, int height)
{
    if (!IsPowerOfTwoSide(width) || !IsPowerOfTwoSide(height))
        return "Texture has non-power of two size";
    if (width != height)
        return "Cubemap faces must be square";
    return nullptr;
}
}

Cubemap::Cubemap(MemLabelId label, ObjectCreationMode mode) : Texture2D(label, mode), m_SourceTextures(kCubeFaceCount)
{
}

bool Cubemap::InitTexture(int width, int height, TextureFormat format, int flags, int, intptr_t nativeTexture)
{
    if (const char* problem = CheckCubeDescription(width, height))
    {
        DebugStringToFile(problem, 0, __FILE__, __LINE__, kError, GetInstanceID());
        return false;
    }
    return Texture2D::InitTexture(width, width, format, flags, kCubeFaceCount, nativeTexture);
}

bool Cubemap::CheckReadDescription(int width, int height, TextureFormat, int imageCount) const
{
    const char* problem = CheckCubeDescription(width, height);
    // A size problem takes precedence over a wrong image count, so one call logs at most one
    // error.
    if (problem == nullptr && imageCount != kCubeFaceCount)
        problem = "Cubemap must have 6 faces";
    if (problem == nullptr)
        return true;
    DebugStringToFile(problem, 0, __FILE__, __LINE__, kError, GetInstanceID());
    return false;
}

void Cubemap::UploadTexture(bool force)
{
    // Faces are uploaded at the device width only when that is what the six images hold.
    if (GetGLWidth() != GetGLHeight() || m_TexData == nullptr || m_TexData->GetImageCount() != kCubeFaceCount)
    {
        ErrorString("GetGLWidth() != GetGLHeight() || GetImageCount() != 6");
        return;
    }

    GfxDevice& device = GetGfxDevice();
    // The extra reference is taken before the device gets the raw pixel pointer;
    // ReleaseSharedTextureData below is its counterpart.
    m_TexData->AddRef();
    // A forced or first upload sends 3, a later plain one sends 1. The choice depends on
    // m_TextureUploaded, which is set only further down.
    const uint32_t flags = force || !m_TextureUploaded ? 3u : 1u;
    const int colorSpace = GetActiveTextureColorSpace();
    device.UploadTextureCube(m_TexID, m_TexData->GetData(), (int)m_TexData->GetDataSize(), m_TexData->GetImageSize(),
                             GetGLWidth(), m_TexData->GetFormat(), CountMipmaps(), flags, colorSpace);
    device.ReleaseSharedTextureData(m_TexData);

    RegisterTextureID(m_TexID);
    // Set before ApplySettings, so the stored wrap mode is replaced by clamp before the settings
    // are applied.
    m_TextureSettings.m_WrapMode = kTexWrapClamp;
    ApplySettings();
    m_TextureUploaded = true;
    device.SetTextureName(m_TexID, GetName());
    if (!m_IsReadable)
        DestroyTextureData();
}

void Cubemap::RebuildMipMap()
{
    if (!HasMipMap())
        return;
    // Null pixel data falls through to the next check, which reports it.
    if (m_TexData != nullptr && IsAnyCompressedTextureFormat(m_TexData->GetFormat()))
    {
        DebugStringToFile("Rebuilding mipmaps of compressed textures is not supported", 0, __FILE__, __LINE__, kError,
                          GetInstanceID());
        return;
    }
    if (m_TexData == nullptr || m_TexData->GetImageCount() != kCubeFaceCount)
    {
        DebugStringToFile("Cubemap must have 6 faces", 0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    // Has to come before the face pointers are taken, because the mip levels are written into the
    // data in place.
    UnshareTextureData();
    const int width = m_TexData->GetWidth();
    for (int face = 0; face < kCubeFaceCount; ++face)
        CreateMipMap(m_TexData->GetImageData(face, 0), width, width, 1, m_TexData->GetFormat());
}
