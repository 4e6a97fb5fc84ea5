/*
 * Drives Texture2D on a device that records calls and uploads, so the tests can compare what
 * reached the device, byte for byte, with what the texture holds. Most tests initialise a texture,
 * fill it with counting bytes, upload it and look at the record. The device's limits and the
 * master texture limit are global, and tests set them before making the texture they apply to.
 * Loading is tested as a path of its own: stored bytes are read, a loading thread queues the
 * texture, and the integration step or the awake on the main thread uploads it once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "TextureKindsSupport.h"

namespace
{
using Upload = RecordingGfxDevice::TextureUpload;

// A copy of the texture's bytes with its mip levels, which stays valid when the texture later
// replaces or drops its data. The texture must still have its data when this is called.
std::vector<uint8_t> PixelBytes(const Texture2D& texture)
{
    const SharedTextureData* data = texture.GetTextureData();
    return std::vector<uint8_t>(data->GetData(), data->GetData() + data->GetDataSize());
}

// Fills a texture's first image with bytes 1, 2, 3, ...
void FillCounting(Texture2D& texture)
{
    SharedTextureData* data = texture.GetTextureData();
    // Runs to the end of the data, lower mip levels included. The values wrap: byte 254 holds 255,
    // byte 255 holds 0, and then the sequence starts again.
    for (uint32_t i = 0; i < data->GetDataSize(); ++i)
        data->GetData()[i] = (uint8_t)(i + 1);
}

TEST_F(TextureKindsTest, InitTextureChecksSidesFormatAndSize)
{
    // The limits sit right beside accepted values: 16384 passes and 16385 does not. For the silent
    // case, 16384 x 16384 x 4 is 2^30 bytes, and two of those are 2^31, one more than a signed
    // 32-bit size can hold. A 0 x 0 texture is valid.
    const struct
    {
        int width, height, format, imageCount;
        bool ok;
        const char* message;
    } cases[] = {
        {16385, 4, kTexFormatRGBA32, 1, false, "Texture has out of range width / height"},
        {4, -1, kTexFormatRGBA32, 1, false, "Texture has out of range width / height"},
        {4, 4, 23, 1, false, "TextureFormat is invalid!"},
        {4, 4, 0, 1, false, "TextureFormat is invalid!"},
        // 1 GiB an image: two images pass 31 bits and fail without a message.
        {16384, 16384, kTexFormatRGBA32, 2, false, nullptr},
        {16384, 4, kTexFormatRGBA32, 1, true, nullptr},
        {0, 0, kTexFormatRGBA32, 1, true, nullptr},
    };
    for (const auto& c : cases)
    {
        // A new texture for each case, so that data found afterwards can only come from this
        // InitTexture call.
        Texture2D* texture = Make<Texture2D>();
        LogRecorder log;
        EXPECT_EQ(texture->InitTexture(c.width, c.height, (TextureFormat)c.format, 0, c.imageCount), c.ok)
            << c.width << "x" << c.height << " format " << c.format;
        if (c.message != nullptr)
        {
            // Exactly one message, naming the texture by its instance ID.
            ASSERT_EQ(log.Entries().size(), 1u) << c.message;
            EXPECT_EQ(log.Entries()[0].text, c.message);
            EXPECT_EQ(log.Entries()[0].instanceID, texture->GetInstanceID());
        }
        else
            EXPECT_TRUE(log.Entries().empty()) << c.width << "x" << c.height;
        // Data exists exactly when the call succeeded. That includes the 0 x 0 case, which gets a
        // data object although it has no pixels.
        EXPECT_EQ(texture->GetTextureData() != nullptr, c.ok);
    }
}

TEST_F(TextureKindsTest, InitTextureFillsReleasesAndAdoptsAsItsFlagsSay)
{
    Texture2D* texture = Make<Texture2D>();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0));
    const SharedTextureData* data = texture->GetTextureData();
    EXPECT_EQ(data->GetImageSize(), 64);
    // The check goes four bytes past the 64 of the image, so the allocation and its fill have to
    // reach at least that far.
    for (int i = 0; i < 64 + 4; ++i)
        ASSERT_EQ(data->GetData()[i], 0xCD) << i;

    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kNoInitializeMask));
    EXPECT_NE(texture->GetTextureData()->GetData()[0], 0xCD);

    // Flag 32 keeps the device texture; without it the device texture goes.
    texture->UploadTexture(false);
    m_Device->ClearCalls();
    // The size changes from 4 x 4 to 8 x 8 and the texture still counts as uploaded, because this
    // flag leaves the device's side alone.
    ASSERT_TRUE(texture->InitTexture(8, 8, kTexFormatRGBA32, Texture2D::kThreadedInitialize));
    EXPECT_TRUE(CallsOf("DeleteTexture").empty());
    EXPECT_TRUE(texture->IsUploaded());
    ASSERT_TRUE(texture->InitTexture(8, 8, kTexFormatRGBA32, 0));
    EXPECT_EQ(CallsOf("DeleteTexture").size(), 1u);
    EXPECT_FALSE(texture->IsUploaded());

    // A native texture is registered under the texture ID and no pixels are made.
    m_Device->ClearCalls();
    // The last argument is the native texture's ID. The flags are given as 0, yet
    // kOSDrawingCompatible is set afterwards, so InitTexture adds it by itself.
    ASSERT_TRUE(texture->InitTexture(16, 16, kTexFormatRGBA32, 0, 1, 4321));
    ASSERT_EQ(CallsOf("RegisterNativeTexture").size(), 1u);
    EXPECT_NE(CallsOf("RegisterNativeTexture")[0].find("4321"), std::string::npos);
    EXPECT_EQ(m_Device->GetNativeTextureID(texture->GetTextureID()), 4321);
    EXPECT_EQ(texture->GetTextureData(), nullptr);
    EXPECT_EQ(texture->GetInitFlags() & Texture2D::kOSDrawingCompatible, Texture2D::kOSDrawingCompatible);
    // The device size is known even without pixel data.
    EXPECT_EQ(texture->GetGLWidth(), 16);
}

TEST_F(TextureKindsTest, DeviceSizeFollowsTheNonPowerOfTwoLevel)
{
    // At level 0, 100 x 60 grows to the next powers of two, 128 x 64. At level 1 it keeps its size
    // without mip maps, but has to clamp, and grows with them. At level 2 it keeps its size and
    // repeats either way. For the 6 x 6 ETC texture 8 is both the next power of two and the next
    // multiple of the 4-pixel block, so the compressed setting does not change the result.
    const struct
    {
        int level;
        bool compressedNeedsPOT;
        int width, height;
        TextureFormat format;
        bool mipMaps;
        int glWidth, glHeight;
        int wrap;
    } cases[] = {
        {1, false, 100, 60, kTexFormatRGBA32, false, 100, 60, kTexWrapClamp},
        {1, false, 100, 60, kTexFormatRGBA32, true, 128, 64, kTexWrapRepeat},
        {1, true, 6, 6, kTexFormatETC_RGB4, false, 8, 8, kTexWrapClamp},
        {1, false, 6, 6, kTexFormatETC_RGB4, false, 8, 8, kTexWrapClamp},
        {0, false, 100, 60, kTexFormatRGBA32, false, 128, 64, kTexWrapRepeat},
        {2, false, 100, 60, kTexFormatRGBA32, true, 100, 60, kTexWrapRepeat},
        {2, true, 6, 6, kTexFormatETC_RGB4, true, 8, 8, kTexWrapRepeat},
    };
    for (const auto& c : cases)
    {
        // These settings are global and are written before the texture is made, so its size and
        // wrap mode answer to this row and not to the previous one.
        gGraphicsCaps.npotTextures = c.level;
        gGraphicsCaps.npotNeedsPOTForCompressed = c.compressedNeedsPOT;
        Texture2D* texture = Make<Texture2D>();
        ASSERT_TRUE(texture->InitTexture(c.width, c.height, c.format, c.mipMaps ? Texture2D::kMipmapMask : 0));
        EXPECT_EQ(texture->GetGLWidth(), c.glWidth) << "level " << c.level << " " << c.width;
        EXPECT_EQ(texture->GetGLHeight(), c.glHeight) << "level " << c.level << " " << c.height;
        EXPECT_EQ(texture->GetWrapMode(), c.wrap) << "level " << c.level << " " << c.width;
        // Texel size is taken from the device size and not from the data: a 100 wide texture
        // padded to 128 has texels of 1/128.
        EXPECT_FLOAT_EQ(texture->GetTexelSizeX(), 1.0f / (float)c.glWidth);
    }
}

TEST_F(TextureKindsTest, ATextureOfItsDeviceSizeUploadsOnceWithItsFlags)
{
    Texture2D* texture = Make<Texture2D>("Plain");
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kInitUploadFlagBit));
    FillCounting(*texture);
    texture->UploadTexture(false);
    texture->UploadTexture(false);

    const std::vector<Upload>& uploads = m_Device->TextureUploads();
    // Two calls, one upload for each. A texture that needs padding would have sent two buffers a
    // call.
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].texture, texture->GetTextureID());
    // The repeated upload differs from the first in the bit of value 2, which goes with a new
    // device texture. The 4 goes with kInitUploadFlagBit, and the 16 is missing below once a
    // texture is not readable.
    EXPECT_EQ(uploads[0].flags, 3u | 4u | 16u);
    EXPECT_EQ(uploads[1].flags, 1u | 4u | 16u);
    EXPECT_EQ(uploads[0].bytes, PixelBytes(*texture));
    EXPECT_EQ(uploads[0].width, 4);
    EXPECT_EQ(uploads[0].mipCount, 1);
    // With no padding there is no second device texture, so the unscaled ID falls back to the
    // ordinary one.
    EXPECT_EQ(texture->GetUnscaledTextureID(), texture->GetTextureID());
    EXPECT_FALSE(texture->IsUnscaledUploaded());
    // The map leads from the device's ID back to the texture object, and the upload has to leave
    // it filled in.
    EXPECT_EQ(Texture::s_TextureIDMap[texture->GetTextureID()], texture);
    ASSERT_FALSE(CallsOf("SetTextureName").empty());
    EXPECT_NE(CallsOf("SetTextureName")[0].find("Plain"), std::string::npos);
    // Both references the upload took came back.
    EXPECT_EQ(texture->GetTextureData()->GetRefCount(), 1);
}

TEST_F(TextureKindsTest, AnUnreadableTextureDropsItsPixelsAfterUpload)
{
    Texture2D* texture = Make<Texture2D>();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0));
    // Set before the upload, since the upload is the moment when the CPU copy is dropped.
    texture->SetIsReadable(false);
    texture->UploadTexture(false);
    ASSERT_EQ(m_Device->TextureUploads().size(), 1u);
    EXPECT_EQ(m_Device->TextureUploads()[0].flags, 3u);
    EXPECT_EQ(texture->GetTextureData(), nullptr);

    LogRecorder log;
    Image image(4, 4, kTexFormatRGBA32);
    // The image has the right size and format, so the failure comes from the missing pixels alone.
    EXPECT_FALSE(texture->ExtractImage(&image));
    EXPECT_TRUE(log.Contains("Texture is not accessible.", kError));
    // The pixels are gone, so a second upload logs an error and sends nothing; the count stays at
    // the one upload made earlier.
    texture->UploadTexture(false);
    EXPECT_TRUE(log.Contains("No texture data available to upload", kError));
    EXPECT_EQ(m_Device->TextureUploads().size(), 1u);
}

TEST_F(TextureKindsTest, ATextureThatNeedsPaddingUploadsScaledAndPaddedBuffers)
{
    // Level 0 makes the 3 x 2 texture grow to 4 x 2. The device then gets two textures: one
    // stretched to that size and one with the original pixels padded out.
    gGraphicsCaps.npotTextures = 0;
    Texture2D* texture = Make<Texture2D>();
    ASSERT_TRUE(texture->InitTexture(3, 2, kTexFormatRGBA32, 0));
    FillCounting(*texture);
    texture->UploadTexture(false);

    ASSERT_EQ(m_Device->TextureUploads().size(), 2u);
    // References into the recorder's list, so they may be used only until the list is cleared
    // further down.
    const Upload& scaled = m_Device->TextureUploads()[0];
    const Upload& padded = m_Device->TextureUploads()[1];
    EXPECT_EQ(scaled.texture, texture->GetTextureID());
    EXPECT_EQ(scaled.width, 4);
    EXPECT_EQ(scaled.height, 2);
    EXPECT_EQ(scaled.flags, 3u | 16u);
    EXPECT_EQ(padded.texture, texture->GetUnscaledTextureIDRaw());
    EXPECT_EQ(padded.flags, 3u);
    EXPECT_EQ(texture->GetUnscaledTextureID(), texture->GetUnscaledTextureIDRaw());
    // 1/4 and not 1/3, as the texel size follows the padded width.
    EXPECT_FLOAT_EQ(texture->GetTexelSizeX(), 0.25f);

    // The data at the bottom left, its last column repeated.
    std::vector<uint8_t> expected;
    const std::vector<uint8_t> source = PixelBytes(*texture);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 4; ++column)
        {
            // Column 3 does not exist in the data, so column 2 is used again. In row 1 that is
            // pixel 1 * 3 + 2 = 5, which starts at byte 20. The height of 2 is already a power of
            // two and needs no extra row.
            const int from = (row * 3 + std::min(column, 2)) * 4;
            expected.insert(expected.end(), source.begin() + from, source.begin() + from + 4);
        }
    EXPECT_EQ(padded.bytes, expected);
    // 4 x 2 pixels of 4 bytes. For the scaled buffer the size alone is checked, not how it was
    // filtered.
    EXPECT_EQ(scaled.bytes.size(), 32u);

    m_Device->ClearTextureUploads();
    texture->UploadTexture(false);
    ASSERT_EQ(m_Device->TextureUploads().size(), 2u);
    // Both device textures exist by now, so the repeated upload of the padded one lacks the bit of
    // value 2.
    EXPECT_EQ(m_Device->TextureUploads()[1].flags, 1u);
}

TEST_F(TextureKindsTest, CompressedPaddingScalesToRGBA32AndAlwaysPaddedUploadsOnce)
{
    // Restricted support combined with the rule for compressed formats: the ETC texture has to
    // grow to 8 x 8, while an uncompressed one of 6 x 6 could stay as it is.
    gGraphicsCaps.npotTextures = 1;
    gGraphicsCaps.npotNeedsPOTForCompressed = true;
    Texture2D* compressed = Make<Texture2D>();
    ASSERT_TRUE(compressed->InitTexture(6, 6, kTexFormatETC_RGB4, 0));
    FillCounting(*compressed);
    compressed->UploadTexture(false);
    ASSERT_EQ(m_Device->TextureUploads().size(), 2u);
    // The scaled buffer takes the allowed size of RGBA32, which restricted support leaves at 6.
    EXPECT_EQ(m_Device->TextureUploads()[0].format, kTexFormatRGBA32);
    EXPECT_EQ(m_Device->TextureUploads()[0].width, 6);
    EXPECT_EQ(compressed->GetGLWidth(), 8);
    const Upload& padded = m_Device->TextureUploads()[1];
    EXPECT_EQ(padded.format, kTexFormatETC_RGB4);
    EXPECT_EQ(padded.width, 8);
    // 8 x 8 pixels are four blocks of 8 bytes.
    ASSERT_EQ(padded.bytes.size(), 32u);
    // Two block rows of 16 bytes: the stored 18 bytes, the rest of each row and row zero-filled.
    const std::vector<uint8_t> source = PixelBytes(*compressed);
    // Compares the 18 stored bytes with the start of the padded buffer; the bytes after them are
    // not looked at here.
    EXPECT_TRUE(std::equal(source.begin(), source.end(), padded.bytes.begin()));

    m_Device->ClearTextureUploads();
    gGraphicsCaps.npotTextures = 0;
    Texture2D* alwaysPadded = Make<Texture2D>();
    ASSERT_TRUE(alwaysPadded->InitTexture(3, 2, kTexFormatRGBA32, 0));
    // This usage mode says that the texture is used padded, so a scaled version is not needed. One
    // buffer goes to the ordinary texture ID, and no unscaled texture is made although the size
    // grows from 3 to 4.
    alwaysPadded->SetUsageMode(kTexUsageAlwaysPadded);
    alwaysPadded->UploadTexture(false);
    ASSERT_EQ(m_Device->TextureUploads().size(), 1u);
    EXPECT_EQ(m_Device->TextureUploads()[0].texture, alwaysPadded->GetTextureID());
    EXPECT_EQ(m_Device->TextureUploads()[0].usageMode, kTexUsageAlwaysPadded);
    EXPECT_EQ(alwaysPadded->GetGLWidth(), 4);
    EXPECT_FALSE(alwaysPadded->IsUnscaledUploaded());
}

TEST_F(TextureKindsTest, MasterLimitAndMaximumSizeSkipTopLevels)
{
    // A limit of 2 drops two levels, so 64 starts at 16. It does not go below 8: 16 drops one
    // level and 8 drops none. The device's maximum is strict, so with a maximum of 4 the 8 wide
    // texture does start at 4. Without mip maps there is no smaller level to fall back on, and a 1
    // x 1 placeholder is uploaded.
    const struct
    {
        int size;
        bool mipMaps;
        int limit;
        int maxSize;
        int uploadedSize;
        int mipCount;
    } cases[] = {
        {64, true, 2, 4096, 16, 5},
        {16, true, 2, 4096, 8, 4},
        {8, true, 2, 4096, 8, 4},
        {8, true, 0, 4, 4, 3},
        {8, false, 0, 4, 1, 1}, // the placeholder
    };
    for (const auto& c : cases)
    {
        // Set before the upload, as it is the upload that picks the first level to send.
        Texture::SetMasterTextureLimit(c.limit, false);
        gGraphicsCaps.maxTextureSize = c.maxSize;
        m_Device->ClearTextureUploads();
        Texture2D* texture = Make<Texture2D>();
        ASSERT_TRUE(texture->InitTexture(c.size, c.size, kTexFormatRGBA32, c.mipMaps ? Texture2D::kMipmapMask : 0));
        FillCounting(*texture);
        texture->UploadTexture(false);
        ASSERT_EQ(m_Device->TextureUploads().size(), 1u) << c.size;
        const Upload& upload = m_Device->TextureUploads()[0];
        EXPECT_EQ(upload.width, c.uploadedSize) << c.size << " limit " << c.limit;
        EXPECT_EQ(upload.height, c.uploadedSize) << c.size << " limit " << c.limit;
        EXPECT_EQ(upload.mipCount, c.mipCount) << c.size << " limit " << c.limit;
        if (c.uploadedSize == 1)
        {
            // The placeholder has a format of its own, whatever the texture's format is, and none
            // of the texture's bytes. The level arithmetic below does not apply to it.
            EXPECT_EQ(upload.format, kTexFormatARGB32);
            EXPECT_EQ(upload.bytes, (std::vector<uint8_t>{0xFF, 0x80, 0x80, 0xFF}));
            continue;
        }
        // The upload starts at the first level kept and runs to the end of the chain.
        const int level = CalculateMipMapCount3D(c.size, c.size, 1) - c.mipCount;
        const int64_t offset = CalculateMipMapOffset(c.size, c.size, kTexFormatRGBA32, level);
        const std::vector<uint8_t> all = PixelBytes(*texture);
        // The counting bytes repeat every 256, so a wrong offset might still show the same values;
        // the comparison also covers the length, which would differ.
        EXPECT_EQ(upload.bytes, std::vector<uint8_t>(all.begin() + offset, all.end())) << c.size;
    }
}

TEST_F(TextureKindsTest, MipRebuildAveragesAndRefusesCompressedData)
{
    Texture2D* texture = Make<Texture2D>();
    // Alpha8 takes one byte a pixel: bytes 0 to 3 are level 0 and byte 4 is the single pixel of
    // level 1.
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatAlpha8, Texture2D::kMipmapMask));
    uint8_t* level0 = texture->GetRawImageData();
    level0[0] = 0;
    level0[1] = 100;
    level0[2] = 100;
    level0[3] = 200;
    // Rebuilds the mip maps and uploads in one call. (0 + 100 + 100 + 200) / 4 is 100, and the
    // tolerance of 1 allows for rounding.
    texture->UpdateImageData();
    EXPECT_NEAR(texture->GetTextureData()->GetData()[4], 100, 1);
    ASSERT_EQ(m_Device->TextureUploads().size(), 1u);
    EXPECT_EQ(m_Device->TextureUploads()[0].mipCount, 2);

    Texture2D* compressed = Make<Texture2D>();
    ASSERT_TRUE(compressed->InitTexture(8, 8, kTexFormatETC_RGB4, Texture2D::kMipmapMask));
    LogRecorder log;
    // A direct call on compressed data logs an error.
    compressed->RebuildMipMap();
    EXPECT_TRUE(log.Contains("Rebuilding mipmaps of compressed textures is not supported", kError));
}

TEST_F(TextureKindsTest, WritingUnsharesDataTheDeviceStillHolds)
{
    Texture2D* texture = Make<Texture2D>();
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatRGBA32, 0));
    SharedTextureData* held = texture->GetTextureData();
    // The extra reference stands in for a device that is still reading the pixels, for instance in
    // an upload under way.
    held->AddRef();
    ImageReference image;
    // Asking for write access while someone else holds the data makes the texture copy it first,
    // so the holder's bytes cannot change under it.
    ASSERT_TRUE(texture->GetWriteImageReference(&image, 0, 0));
    EXPECT_NE(texture->GetTextureData(), held);
    // The texture has given up its reference to the old data and the test's own is the one left.
    // It is released at the end, which frees the data.
    EXPECT_EQ(held->GetRefCount(), 1);
    EXPECT_EQ(PixelBytes(*texture), std::vector<uint8_t>(held->GetData(), held->GetData() + 16));
    held->Release();
}

TEST_F(TextureKindsTest, DeviceLossReuploadsReadableTexturesAndKeepsUnreloadableOnes)
{
    Texture2D* readable = Make<Texture2D>();
    ASSERT_TRUE(readable->InitTexture(4, 4, kTexFormatRGBA32, 0));
    readable->UploadTexture(false);
    m_Device->ClearCalls();
    m_Device->ClearTextureUploads();
    // Deletes the device texture but leaves the CPU copy, from which UploadToGfxDevice can send
    // everything again. The flags are those of a first upload, since the device texture is new.
    readable->UnloadFromGfxDevice(false);
    readable->UploadToGfxDevice();
    EXPECT_EQ(CallsOf("DeleteTexture").size(), 1u);
    ASSERT_EQ(m_Device->TextureUploads().size(), 1u);
    EXPECT_EQ(m_Device->TextureUploads()[0].flags, 3u | 16u);

    Texture2D* unreloadable = Make<Texture2D>();
    ASSERT_TRUE(unreloadable->InitTexture(4, 4, kTexFormatRGBA32, 0));
    unreloadable->UploadTexture(false);
    // Set after the upload, so there is a device texture to protect. Its pixels could not be
    // restored later, so an ordinary unload must leave it in place, and the upload that follows
    // has nothing to do.
    unreloadable->SetIsUnreloadable(true);
    m_Device->ClearCalls();
    m_Device->ClearTextureUploads();
    unreloadable->UnloadFromGfxDevice(false);
    unreloadable->UploadToGfxDevice();
    EXPECT_TRUE(CallsOf("DeleteTexture").empty());
    EXPECT_TRUE(m_Device->TextureUploads().empty());
    // The argument forces the unload, and then even this texture is deleted and no longer counts
    // as uploaded.
    unreloadable->UnloadFromGfxDevice(true);
    EXPECT_EQ(CallsOf("DeleteTexture").size(), 1u);
    EXPECT_FALSE(unreloadable->IsUploaded());
}

TEST_F(TextureKindsTest, TexturesQueuedByALoadingThreadUploadOnceOnTheMainThread)
{
    // 40 small ones and one of 1 MiB, which makes its batch upload under the lock.
    std::vector<Texture2D*> textures;
    for (int i = 0; i < 40; ++i)
    {
        textures.push_back(Make<Texture2D>());
        ASSERT_TRUE(textures.back()->InitTexture(4, 4, kTexFormatRGBA32, 0));
    }
    textures.push_back(Make<Texture2D>());
    // 512 x 512 x 4 bytes is exactly 1 MiB.
    ASSERT_TRUE(textures.back()->InitTexture(512, 512, kTexFormatRGBA32, 0));

    std::atomic<bool> done(false);
    // The thread takes the list by reference, which works because the main thread does not change
    // it until the join.
    std::thread loader([&] {
        for (Texture2D* texture : textures)
            texture->AwakeFromLoadThreaded();
        // Set after the last texture is queued, so the loop below ends once there is nothing more
        // to come.
        done = true;
    });
    // Integrates while the loader is still adding, so textures are taken from the queue at the
    // same time as others are put in.
    while (!done)
        Texture2D::IntegrateLoadedImmediately();
    loader.join();
    // Picks up textures that were queued after the loop's last pass had looked but before it saw
    // the flag. Without this pass the test could miss some of them.
    Texture2D::IntegrateLoadedImmediately();

    for (Texture2D* texture : textures)
    {
        EXPECT_TRUE(texture->IsUploaded());
        int count = 0;
        // Counts uploads by texture ID, so both a texture left out and one sent twice would be
        // found.
        for (const Upload& upload : m_Device->TextureUploads())
            count += upload.texture == texture->GetTextureID() ? 1 : 0;
        EXPECT_EQ(count, 1);
    }

    // A texture destroyed while queued is skipped.
    Texture2D* doomed = Make<Texture2D>();
    ASSERT_TRUE(doomed->InitTexture(4, 4, kTexFormatRGBA32, 0));
    doomed->AwakeFromLoadThreaded();
    // Destroying the texture has to take it out of the queue, or the next step would work on a
    // deleted object.
    DestroySingleObject(doomed);
    m_Device->ClearTextureUploads();
    Texture2D::IntegrateLoadedImmediately();
    EXPECT_TRUE(m_Device->TextureUploads().empty());
}

TEST_F(TextureKindsTest, ALoadedTextureAwokenBeforeIntegrationIsNotUploadedAgainOverLaterWrites)
{
    // Read and awoken on the main thread before the next integration step: the awake uploads it, and the step
    // must not send the file's pixels again over what was written into the device texture in between.
    Texture2D* early = Make<Texture2D>();
    ASSERT_TRUE(early->InitTexture(4, 4, kTexFormatAlpha8, 0));
    early->AwakeFromLoadThreaded();
    // The texture is queued but not yet on the device, so this awake uploads it at once and the
    // step that follows must find nothing left to send.
    early->AwakeFromLoad((AwakeFromLoadMode)(kDidLoadFromDisk | kDidLoadThreaded));
    EXPECT_EQ(m_Device->TextureUploads().size(), 1u);
    Texture2D::IntegrateLoadedImmediately();
    EXPECT_EQ(m_Device->TextureUploads().size(), 1u);

    // Re-read while already on the device: the awake leaves it to the integration step, which uploads it once.
    m_Device->ClearTextureUploads();
    early->AwakeFromLoadThreaded();
    early->AwakeFromLoad((AwakeFromLoadMode)(kDidLoadFromDisk | kDidLoadThreaded));
    // Now the texture is on the device already, so the awake sends nothing and the queued entry
    // stays for the step.
    EXPECT_TRUE(m_Device->TextureUploads().empty());
    Texture2D::IntegrateLoadedImmediately();
    EXPECT_EQ(m_Device->TextureUploads().size(), 1u);
    // The entry was used up by the first step; a second one does not upload again.
    Texture2D::IntegrateLoadedImmediately();
    EXPECT_EQ(m_Device->TextureUploads().size(), 1u);
}

TEST_F(TextureKindsTest, AwakeFromLoadUploadsUnlessAlreadyUploadedByTheLoadingThread)
{
    Texture2D* texture = Make<Texture2D>();
    // No InitTexture yet, so there are no pixels, and the awake does nothing.
    texture->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(m_Device->TextureUploads().empty());
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0));
    texture->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(m_Device->TextureUploads().size(), 1u);
    // The texture is on the device and nothing is queued for it. Neither this mode nor the one
    // after it sends the pixels again.
    texture->AwakeFromLoad(kDidLoadThreaded);
    EXPECT_EQ(m_Device->TextureUploads().size(), 1u);
    texture->AwakeFromLoad((AwakeFromLoadMode)0x20);
    EXPECT_EQ(m_Device->TextureUploads().size(), 1u);
}

TEST_F(TextureKindsTest, TransferWritesTheStoredLayoutAndReadsItBack)
{
    Texture2D* source = Make<Texture2D>("");
    ASSERT_TRUE(source->InitTexture(4, 4, kTexFormatRGB565, Texture2D::kMipmapMask));
    FillCounting(*source);
    // Changes a stored flag. The pixels remain, as they are dropped by an upload and none takes
    // place before the write.
    source->SetIsReadable(false);
    source->SetUsageMode(kTexUsageNormalmapPlain);
    source->SetStoredColorSpace(kTexColorSpaceSRGB);
    source->SetName("");

    const std::vector<uint8_t> written =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { source->VirtualRedirectTransfer(transfer); });
    StoredTexture2D stored;
    stored.format = kTexFormatRGB565;
    // The image size covers the mip chain: 16, 4 and 1 pixels of 2 bytes make 42 bytes.
    stored.imageSize = (int)CalculateImageMipMapSize(4, 4, kTexFormatRGB565);
    stored.mipMap = true;
    stored.readable = false;
    stored.usageMode = kTexUsageNormalmapPlain;
    stored.colorSpace = kTexColorSpaceSRGB;
    stored.data = PixelBytes(*source);
    // Compares the complete stream, so the order and the width of the stored fields are fixed
    // along with the pixels.
    EXPECT_EQ(written, stored.Bytes());

    Texture2D* copy = Make<Texture2D>();
    const ReadResult result =
        ReadStreamed<false>(written, [&](StreamedBinaryRead<false>& transfer) { copy->VirtualRedirectTransfer(transfer); });
    EXPECT_FALSE(result.outOfBounds);
    // The reader stops exactly at the end; a field read too many or too few would show here even
    // if the values happened to agree.
    EXPECT_EQ(result.end, written.size());
    ASSERT_NE(copy->GetTextureData(), nullptr);
    EXPECT_EQ(PixelBytes(*copy), PixelBytes(*source));
    EXPECT_EQ(copy->GetTextureFormat(), kTexFormatRGB565);
    EXPECT_TRUE(copy->HasMipMap());
    EXPECT_FALSE(copy->GetIsReadable());
    EXPECT_EQ(copy->GetUsageMode(), kTexUsageNormalmapPlain);
    EXPECT_EQ(copy->GetStoredColorSpace(), kTexColorSpaceSRGB);
    // The device size is not among the values set up for the stored form above, yet it is right
    // after reading.
    EXPECT_EQ(copy->GetGLWidth(), 4);
}

TEST_F(TextureKindsTest, OtherByteOrderSwapsSixteenBitAndFloatWords)
{
    // The unit that is reversed depends on the format: pairs for the 16-bit formats, groups of
    // four for floats, so 3F 80 00 00 (1.0) becomes 00 00 80 3F. RGBA32 is made of single bytes
    // and stays as it is.
    const struct
    {
        int format;
        std::vector<uint8_t> stored;
        std::vector<uint8_t> expected;
    } cases[] = {
        {kTexFormatRGB565, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
        {kTexFormatARGB4444, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
        {kTexFormatARGBFloat,
         {0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0xBF, 0x80, 0, 0},
         {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0x80, 0xBF}},
        {kTexFormatRGBA32, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases)
    {
        StoredTexture2D stored;
        stored.format = c.format;
        // The data becomes one row of pixels: 4 bytes of RGB565 are 2 pixels, and 16 bytes of
        // ARGBFloat are 1.
        const int pixels = (int)c.stored.size() / GetBytesForOnePixel((TextureFormat)c.format);
        stored.width = pixels;
        stored.height = 1;
        stored.imageSize = (int)c.stored.size();
        stored.data = c.stored;
        Texture2D* texture = Make<Texture2D>();
        // The argument writes the fields in the other byte order, to match the swapping reader.
        // The pixel bytes are given in the table in stored order.
        const std::vector<uint8_t> bytes = stored.Bytes(true);
        ReadStreamed<true>(bytes, [&](StreamedBinaryRead<true>& transfer) { texture->VirtualRedirectTransfer(transfer); });
        ASSERT_NE(texture->GetTextureData(), nullptr) << c.format;
        EXPECT_EQ(texture->GetDataWidth(), pixels);
        EXPECT_EQ(PixelBytes(*texture), c.expected) << c.format;
    }
}

TEST_F(TextureKindsTest, HostileStoredTexturesLoadWithoutPixelsAndUploadNothing)
{
    // Each row damages a valid stored texture in one respect. The large count is 2^26 + 1: times
    // 64 bytes that is 2^32 + 64, which would shrink to 64 in 32 bits and seem to match the data,
    // so the product must be formed in a wider type.
    const struct
    {
        const char* name;
        void (*change)(StoredTexture2D&);
        const char* message;
    } cases[] = {
        {"zero side", [](StoredTexture2D& s) { s.width = 0; }, "Texture has out of range width / height"},
        {"side 16385", [](StoredTexture2D& s) { s.height = 16385; }, "Texture has out of range width / height"},
        {"format 23", [](StoredTexture2D& s) { s.format = 23; }, "TextureFormat is invalid!"},
        {"image size one byte short",
         [](StoredTexture2D& s) {
             // Both the size and the data shrink to 63, so they agree with each other and the
             // check against the format is the one that has to catch it.
             s.imageSize = 63;
             s.data.resize(63);
         },
         "Texture image size is smaller than its size and format need"},
        {"count times size past 32 bits", [](StoredTexture2D& s) { s.imageCount = 0x4000001; },
         "Texture image data does not match its image size and count"},
        {"short data block", [](StoredTexture2D& s) { s.data.resize(60); },
         "Texture image data does not match its image size and count"},
        {"negative count", [](StoredTexture2D& s) { s.imageCount = -1; }, "Texture has an invalid image count"},
    };
    for (const auto& c : cases)
    {
        StoredTexture2D stored;
        c.change(stored);
        Texture2D* texture = Make<Texture2D>();
        LogRecorder log;
        const std::vector<uint8_t> bytes = stored.Bytes();
        ReadStreamed<false>(bytes, [&](StreamedBinaryRead<false>& transfer) { texture->VirtualRedirectTransfer(transfer); });
        EXPECT_EQ(texture->GetTextureData(), nullptr) << c.name;
        EXPECT_TRUE(log.Contains(c.message, kError)) << c.name;
        // Awaking after a refused load must do no harm: the texture has no data, its width reads
        // 0, and no upload is recorded for any of the cases.
        texture->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(texture->GetDataWidth(), 0) << c.name;
    }
    EXPECT_TRUE(m_Device->TextureUploads().empty());

    // A texture saved without data loads empty and quietly.
    StoredTexture2D empty;
    // No sides, no image and no bytes agree with one another, so this is a valid empty texture and
    // not a damaged one, unlike a single side of 0 above.
    empty.width = empty.height = empty.imageSize = empty.imageCount = 0;
    empty.data.clear();
    Texture2D* texture = Make<Texture2D>();
    LogRecorder log;
    const std::vector<uint8_t> bytes = empty.Bytes();
    const ReadResult result =
        ReadStreamed<false>(bytes, [&](StreamedBinaryRead<false>& transfer) { texture->VirtualRedirectTransfer(transfer); });
    // The reader still consumes the whole stream, so whatever is stored after such a texture would
    // be read from the right place.
    EXPECT_EQ(result.end, bytes.size());
    EXPECT_EQ(texture->GetTextureData(), nullptr);

    // So does a 0 x 0 texture that was initialised: one image of no bytes.
    StoredTexture2D zero = empty;
    zero.imageCount = 1;
    Texture2D* zeroTexture = Make<Texture2D>();
    const std::vector<uint8_t> zeroBytes = zero.Bytes();
    ReadStreamed<false>(zeroBytes, [&](StreamedBinaryRead<false>& transfer) { zeroTexture->VirtualRedirectTransfer(transfer); });
    // With an image count of 1 a data object is made even though it holds no bytes; with a count
    // of 0 there is none.
    ASSERT_NE(zeroTexture->GetTextureData(), nullptr);
    zeroTexture->AwakeFromLoad(kDidLoadFromDisk);
    // The recorder was started before the first of the two loads, so this covers both, and the
    // awake as well.
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_TRUE(m_Device->TextureUploads().empty());
}
}
