// Stand-ins for the pixel operations of Texture2D that scripts reach, until the full pixel operations are built.
#include <algorithm>

#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/ImagePixelAccess.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

bool Texture2D::s_ScreenReadAllowed = true;

namespace
{
void TextureError(const char* message, const Texture2D& texture)
{
    DebugStringToFile(message, 0, __FILE__, __LINE__, kError, texture.GetInstanceID());
}

void TextureError(const KorvaStr& message, const Texture2D& texture)
{
    TextureError(message.c_str(), texture);
}

// Whether the texture has pixels; a texture without them logs why.
bool CheckHasPixelData(const Texture2D& texture)
{
    if (texture.GetTextureData() != nullptr)
        return true;
    if (texture.GetIsReadable())
        TextureError(Format("Texture '%s' has no data", texture.GetName()), texture);
    else
        TextureError(Format("Texture '%s' is not readable, the texture memory can not be accessed from scripts. You "
                            "can make the texture readable in the Texture Import Settings.",
                            texture.GetName()),
                     texture);
    return false;
}
}

void Texture2D::SetPixels(int x, int y, int width, int height, int pixelCount, const ColorRGBAf* colors,
                          int mipLevel, int image)
{
    if (width == 0 || height == 0 || !CheckHasPixelData(*this))
        return;
    if (mipLevel < 0 || mipLevel >= CountDataMipmaps())
    {
        TextureError("Invalid mip level", *this);
        return;
    }
    if (image < 0 || image >= GetImageCount())
    {
        TextureError(Format("SetPixels called on an undefined image (valid values are 0 - %d", GetImageCount() - 1),
                     *this);
        return;
    }
    UnshareTextureData();
    const int levelWidth = std::max(1, m_DataWidth >> mipLevel);
    const int levelHeight = std::max(1, m_DataHeight >> mipLevel);
    SetImagePixelBlock(m_TexData->GetImageData(image, mipLevel), levelWidth, levelHeight, GetTextureFormat(), x, y,
                       width, height, pixelCount, colors);
}

ColorRGBAf Texture2D::GetPixelBilinear(int image, float u, float v)
{
    const ColorRGBAf white(1.0f, 1.0f, 1.0f, 1.0f);
    if (m_TexData == nullptr)
        return white;
    if (image < 0 || image >= GetImageCount())
    {
        TextureError(
            Format("GetPixelBilinear called on an undefined image (valid values are 0 - %d", GetImageCount() - 1),
            *this);
        return white;
    }
    return GetImagePixelBilinear(m_TexData->GetImageData(image, 0), m_DataWidth, m_DataHeight, GetTextureFormat(),
                                 GetWrapMode(), u, v);
}

void Texture2D::Apply(bool updateMipMaps, bool makeNoLongerReadable)
{
    if (makeNoLongerReadable)
    {
        SetIsReadable(false);
        SetIsUnreloadable(true);
    }
    if (m_TexData == nullptr || IsAnyCompressedTextureFormat(GetTextureFormat()) || !updateMipMaps)
        UpdateImageDataDontTouchMipmap();
    else
        UpdateImageData();
}

void Texture2D::ReadPixels(int image, int x, int y, int width, int height, int destX, int destY, bool flip,
                           bool recalculateMipMaps)
{
    if (destX < 0 || destY < 0 || destX >= m_DataWidth || destY >= m_DataHeight)
    {
        TextureError("Trying to read pixels out of bounds", *this);
        return;
    }
    if (width < 0 || height < 0)
    {
        TextureError("Negative read pixels rectangle width|height", *this);
        return;
    }
    GfxDevice& device = GetGfxDevice();
    if (!device.GetInsideFrame() && device.GetActiveRenderTexture() == nullptr)
        TextureError("ReadPixels was called to read pixels from system frame buffer, while not inside drawing frame.",
                     *this);
    if (image < 0 || image >= GetImageCount())
    {
        TextureError(Format("ReadPixels called on undefined image %d (valid values are 0 - %d", image,
                            GetImageCount() - 1),
                     *this);
        return;
    }
    const TextureFormat format = GetTextureFormat();
    if (format != kTexFormatRGB24 && format != kTexFormatARGB32 && format != kTexFormatARGBFloat &&
        format != kTexFormatRGBAHalf && format != kTexFormatRGBAFloat && format != kTexFormatAlpha8)
    {
        TextureError("Unsupported texture format for ReadPixels - needs to be ARGB32, RGB24, RGBAFloat or RGBAHalf",
                     *this);
        return;
    }
    ImageReference level;
    if (!GetWriteImageReference(&level, image, 0))
    {
        TextureError("Unable to retrieve image reference", *this);
        return;
    }
    if (device.GetActiveRenderTexture() == nullptr)
    {
        if (RenderManager* manager = GetRenderManagerPtr())
        {
            x += (int)manager->GetWindowRect().x;
            y += (int)manager->GetWindowRect().y;
        }
    }
    if (y < 0)
    {
        height += y;
        y = 0;
    }
    if (x < 0)
    {
        width += x;
        x = 0;
    }
    width = std::min(width, m_DataWidth - destX);
    height = std::min(height, m_DataHeight - destY);
    if (width <= 0 || height <= 0)
        return;
    device.ReadbackImage(level, x, y, width, height, destX, destY);
    if (flip)
        level.ClipImage(destX, destY, width, height).FlipImageY();
    if (recalculateMipMaps && HasMipMap())
        RebuildMipMap();
}

bool Texture2D::EncodeToPNG(dynamic_array<uint8_t>& output)
{
    if (IsAnyCompressedTextureFormat(GetTextureFormat()))
    {
        TextureError(kUnsupportedSetPixelOpFormatMessage, *this);
        return false;
    }
    ImageReference level;
    if (!GetWriteImageReference(&level, 0, 0))
    {
        TextureError("Unable to retrieve image reference", *this);
        return false;
    }
    if (!ConvertImageToPNGBuffer(level, output))
    {
        TextureError("Failed to encode to PNG", *this);
        return false;
    }
    return true;
}
