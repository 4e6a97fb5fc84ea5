/*
 * Gives video textures a padded pixel buffer in main memory and a matching device texture, and
 * drives them as a group. InitVideoMemory derives the sizes, allocates the buffer and creates the
 * device texture; UploadTextureData then sends the buffer's current content. Each texture joins
 * gVideoList on construction and leaves it on clean-up or destruction, and the static functions
 * walk that list to update, pause, stop, suspend or resume them all.
 */
#include "Runtime/Video/BaseVideoTexture.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS(BaseVideoTexture)

VideoList gVideoList;

namespace
{
// The 32-bit value of an empty pixel: in memory 255, 0, 0, 0.
const uint32_t kVideoFillValue = 255;

// Returns the smallest power of two not below the value: 640 gives 1024, 512 stays 512, and 0 or
// less gives 1. In 64 bits the shift cannot overflow for any int input; callers clamp the result
// to INT_MAX.
int64_t VideoNextPowerOfTwo(int64_t value)
{
    int64_t result = 1;
    while (result < value)
        result <<= 1;
    return result;
}

void VideoFill(uint32_t* pixels, size_t count)
{
    std::fill(pixels, pixels + count, kVideoFillValue);
}
}

BaseVideoTexture::BaseVideoTexture(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode)
{
    gVideoList.push_back(this);
}

BaseVideoTexture::~BaseVideoTexture()
{
    ReleaseVideoMemory();
    // A texture destroyed without its main-thread clean-up must not stay listed.
    VideoList::iterator it = std::find(gVideoList.begin(), gVideoList.end(), this);
    if (it != gVideoList.end())
        gVideoList.erase(it);
}

void BaseVideoTexture::MainThreadCleanup()
{
    // Without a device (a tool reading data, or after shutdown) nothing was uploaded.
    if (GfxDevice* device = GetUncheckedRealGfxDevice())
        device->DeleteTexture(GetTextureID());
    // The destructor searches the list too; whichever runs second finds nothing and erases
    // nothing.
    VideoList::iterator it = std::find(gVideoList.begin(), gVideoList.end(), this);
    if (it != gVideoList.end())
        gVideoList.erase(it);
    Texture::MainThreadCleanup();
}

void BaseVideoTexture::InitVideoMemory(int width, int height)
{
    // A second call replaces the buffer of the first.
    ReleaseVideoMemory();

    // The sizes may change only after the release above, which uses the old padded width to find
    // the start of the allocation.
    m_VideoWidth = width;
    m_VideoHeight = height;
    if (gGraphicsCaps.npotTextures == 2)
    {
        m_TextureWidth = width;
        m_TextureHeight = height;
    }
    else
    {
        m_TextureWidth = (int)std::min<int64_t>(VideoNextPowerOfTwo(width), INT_MAX);
        m_TextureHeight = (int)std::min<int64_t>(VideoNextPowerOfTwo(height), INT_MAX);
    }
    // One extra column and row are added where the texture has room for them. With rounding, a
    // 640x480 video gets a 1024x512 texture and a 641x481 padded area; without it, all three sizes
    // are 640x480.
    m_PaddedWidth = (int)std::min<int64_t>((int64_t)width + 1, m_TextureWidth);
    m_PaddedHeight = (int)std::min<int64_t>((int64_t)height + 1, m_TextureHeight);

    if (m_UsesCPUBuffer)
    {
        // Checked first because the next statement adds 1 to this int.
        if (m_PaddedHeight == INT_MAX)
        {
            ErrorString("integer overflow in addition");
            return;
        }
        // Counts one more row than the padded image, for the row in front of it: 641 * 482 =
        // 308962 pixels in the example above. The product is taken in 64 bits so that the limits
        // below can be tested on its true value.
        const int64_t pixels = (int64_t)m_PaddedWidth * (m_PaddedHeight + 1);
        if (m_PaddedWidth < 0 || m_PaddedHeight < 0 || pixels > INT_MAX || pixels * 4 > (int64_t)UINT32_MAX)
        {
            ErrorString("integer overflow in multiplication");
            return;
        }
        uint32_t* allocation = (uint32_t*)KORVA_MALLOC_ALIGNED(GetMemoryLabel(), (size_t)pixels * 4, 16);
        if (allocation == nullptr)
            return;
        // The image starts one padded row in.
        m_ImageBuffer = allocation + m_PaddedWidth;
        VideoFill(m_ImageBuffer, (size_t)m_PaddedWidth * m_PaddedHeight);
    }
    CreateGfxTextureAndUploadData(false);
}

void BaseVideoTexture::ReleaseVideoMemory()
{
    // Makes repeated calls harmless; both InitVideoMemory and the destructor call this without
    // knowing whether a buffer exists.
    if (m_ImageBuffer == nullptr)
        return;
    // The base layout's buffer begins one padded row before the image; a buffer without the CPU layout (the
    // webcam's read-back) begins at the image.
    uint32_t* allocation = m_UsesCPUBuffer ? m_ImageBuffer - m_PaddedWidth : m_ImageBuffer;
    KORVA_FREE(GetMemoryLabel(), allocation);
    m_ImageBuffer = nullptr;
}

void BaseVideoTexture::CreateGfxTextureAndUploadData(bool upload)
{
    if (m_UsesCPUBuffer)
    {
        // When the sizes match, the image buffer covers the whole texture and can be uploaded as
        // it is. Otherwise it is too small, so a filled temporary of full size creates the
        // texture, and the padded image is laid over its corner only if the caller asks for it.
        if (m_PaddedWidth == m_TextureWidth && m_PaddedHeight == m_TextureHeight)
        {
            UploadGfxTextureBuffer(m_ImageBuffer);
        }
        else
        {
            const size_t count = (size_t)m_TextureWidth * (size_t)m_TextureHeight;
            uint32_t* temporary = (uint32_t*)KORVA_MALLOC_ALIGNED(kMemTempAlloc, count * 4, 16);
            if (temporary != nullptr)
            {
                VideoFill(temporary, count);
                UploadGfxTextureBuffer(temporary);
                KORVA_FREE(kMemTempAlloc, temporary);
            }
            if (upload)
                UploadTextureData();
        }
        m_DidUpdateThisFrame = true;
    }
    GetGfxDevice().SetTextureParams(GetTextureID(), kTexDim2D, 1, 1, 1, false, DeviceColorSpace());
    // Scales texture coordinates so that 0 to 1 spans only the video: 640 / 1024 = 0.625 and 480 /
    // 512 = 0.9375 in the rounded case.
    SetUVScale(m_TextureWidth != 0 ? (float)m_VideoWidth / (float)m_TextureWidth : 1.0f,
               m_TextureHeight != 0 ? (float)m_VideoHeight / (float)m_TextureHeight : 1.0f);
}

void BaseVideoTexture::UploadGfxTextureBuffer(uint32_t* pixels)
{
    GfxDevice& device = GetGfxDevice();
    const TextureID id = GetTextureID();
    // The old device texture goes first, as the new one reuses its ID and may differ in size.
    device.DeleteTexture(id);
    device.UploadTexture2D(id, kTexDim2D, (const uint8_t*)pixels, m_TextureWidth * m_TextureHeight * 4,
                           m_TextureWidth, m_TextureHeight, GetBufferTextureFormat(), 1, 3, 0, DeviceColorSpace());
    RegisterTextureID(id);
}

void BaseVideoTexture::UploadTextureData()
{
    if (m_ImageBuffer == nullptr)
    {
        // With no buffer here, a texture that should have one reports no update, while one that
        // works without it counts as updated.
        m_DidUpdateThisFrame = !m_UsesCPUBuffer;
        return;
    }
    const int w = m_VideoWidth, h = m_VideoHeight, pw = m_PaddedWidth, ph = m_PaddedHeight;
    // The padding repeats the frame's border.
    if (ph > h && ph >= 2)
        std::memcpy(m_ImageBuffer + (size_t)h * pw, m_ImageBuffer + (size_t)(h - 1) * pw, (size_t)pw * 4);
    // Runs after the row copy and over the padded row too, so the corner pixel is also set. At
    // 640x480, column 639 is copied into column 640 for rows 0 to 480. A padded width above 1
    // ensures there is a column to copy from.
    if (pw > w && pw > 1)
        for (int y = 0; y < ph; ++y)
            m_ImageBuffer[(size_t)y * pw + w] = m_ImageBuffer[(size_t)y * pw + w - 1];
    GetGfxDevice().UploadTextureSubData2D(GetTextureID(), (const uint8_t*)m_ImageBuffer, pw * ph * 4, 0, 0, 0, pw, ph,
                                          GetBufferTextureFormat(), DeviceColorSpace());
    m_DidUpdateThisFrame = true;
}

bool BaseVideoTexture::ExtractImage(ImageReference* image, int) const
{
    if (m_ImageBuffer == nullptr || image == nullptr)
        return false;
    // Describes only the video area; the row stride still spans the padding, 641 * 4 = 2564 bytes
    // in the example, so the extra column is skipped.
    ImageReference source(m_VideoWidth, m_VideoHeight, m_PaddedWidth * 4, GetBufferTextureFormat(), m_ImageBuffer);
    image->BlitImage(source, ImageReference::BLIT_COPY);
    return true;
}

void BaseVideoTexture::UpdateVideoTextures()
{
    for (size_t i = 0; i < gVideoList.size(); ++i)
    {
        BaseVideoTexture* texture = gVideoList[i];
        // Cleared before Update, so the flag ends up set only if this round uploads something.
        texture->m_DidUpdateThisFrame = false;
        if (texture->IsPlaying())
            texture->Update();
    }
}

void BaseVideoTexture::PauseVideoTextures()
{
    // Reaches every listed texture, playing or not, unlike the update loop, which asks IsPlaying
    // first.
    for (size_t i = 0; i < gVideoList.size(); ++i)
        gVideoList[i]->Pause();
}

void BaseVideoTexture::StopVideoTextures()
{
    for (size_t i = 0; i < gVideoList.size(); ++i)
    {
        BaseVideoTexture* texture = gVideoList[i];
        // Playback stops before the device texture is dropped and uploaded again.
        texture->Stop();
        texture->UnloadFromGfxDevice(false);
        texture->UploadToGfxDevice();
    }
}

void BaseVideoTexture::SuspendVideoTextures()
{
    for (size_t i = 0; i < gVideoList.size(); ++i)
        gVideoList[i]->Suspend();
}

void BaseVideoTexture::ResumeVideoTextures()
{
    // No record is kept of which textures were suspended, so every listed one gets the call.
    for (size_t i = 0; i < gVideoList.size(); ++i)
        gVideoList[i]->Resume();
}
