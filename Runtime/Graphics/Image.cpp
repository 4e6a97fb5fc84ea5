#include "Runtime/Graphics/Image.h"

#include "Runtime/Allocator/MemoryMacros.h"

Image::Image(int width, int height, TextureFormat format) : m_Format(format)
{
    if (width <= 0 || height <= 0)
        return;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * BytesPerPixel(format);
    m_Image = static_cast<uint8_t*>(KORVA_MALLOC_NULL(kMemTexture, bytes));
    if (m_Image == nullptr)
        return;
    m_Width = width;
    m_Height = height;
}

Image::~Image()
{
    KORVA_FREE(kMemTexture, m_Image);
}

bool Image::ReformatImage(int width, int height, TextureFormat format, int flags)
{
    if (m_Image == nullptr || width != m_Width || height != m_Height)
        return false;
    if (format == m_Format)
        return true;
    const size_t pixels = static_cast<size_t>(m_Width) * static_cast<size_t>(m_Height);
    if (m_Format == kTexFormatRGBA32 && format == kTexFormatRGB24)
    {
        // In place: each pixel moves to a lower or equal address.
        for (size_t i = 0; i < pixels; ++i)
        {
            m_Image[i * 3 + 0] = m_Image[i * 4 + 0];
            m_Image[i * 3 + 1] = m_Image[i * 4 + 1];
            m_Image[i * 3 + 2] = m_Image[i * 4 + 2];
        }
        m_Format = format;
        return true;
    }
    if (m_Format == kTexFormatRGB24 && format == kTexFormatRGBA32)
    {
        uint8_t* bigger = static_cast<uint8_t*>(KORVA_MALLOC_NULL(kMemTexture, pixels * 4));
        if (bigger == nullptr)
            return false;
        for (size_t i = 0; i < pixels; ++i)
        {
            bigger[i * 4 + 0] = m_Image[i * 3 + 0];
            bigger[i * 4 + 1] = m_Image[i * 3 + 1];
            bigger[i * 4 + 2] = m_Image[i * 3 + 2];
            bigger[i * 4 + 3] = 255;
        }
        KORVA_FREE(kMemTexture, m_Image);
        m_Image = bigger;
        m_Format = format;
        return true;
    }
    return false;
}
