/*
 * These tests check what cubemaps and 3D textures accept, store, serialize and send to the
 * graphics device. Each one builds textures through the fixture, initialises them directly or
 * reads them from a byte stream, and then looks at the recorded uploads and the log. For streamed
 * data the order is transfer first, then AwakeFromLoad, after which an accepted texture has been
 * uploaded once and a refused one has neither data nor an upload. Upload counts run on through a
 * test unless it clears them, so later expectations include earlier uploads. The last part
 * generates type trees and compares the stored fields, in order, with fixed lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "TextureKindsSupport.h"

namespace
{
using Upload = RecordingGfxDevice::TextureUpload;

TEST_F(TextureKindsTest, CubemapFacesArePowerOfTwoSquares)
{
    // The sizes show which check wins. 64x32 has two power-of-two sides, so only the square rule
    // can refuse it. 48x32 breaks both rules and must report the power-of-two error, so that check
    // has to come before the square one.
    const struct
    {
        int width, height;
        const char* message;
    } cases[] = {
        {64, 32, "Cubemap faces must be square"},
        {48, 48, "Texture has non-power of two size"},
        {48, 32, "Texture has non-power of two size"},
        {16, 16, nullptr},
    };
    for (const auto& c : cases)
    {
        // A fresh cubemap and log for every case keep an earlier case's data or message from
        // satisfying the expectations of this one.
        Cubemap* cube = Make<Cubemap>();
        LogRecorder log;
        EXPECT_EQ(cube->InitTexture(c.width, c.height, kTexFormatRGBA32, 0, 1), c.message == nullptr);
        if (c.message != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.message, kError)) << c.width << "x" << c.height;
            EXPECT_EQ(cube->GetTextureData(), nullptr);
        }
        else
            EXPECT_EQ(cube->GetImageCount(), 6);
    }
}

TEST_F(TextureKindsTest, CubemapUploadsSixFacesAndClampsEveryTime)
{
    Cubemap* cube = Make<Cubemap>("Sky");
    ASSERT_TRUE(cube->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kMipmapMask));
    // Each face starts with its own number, 1 to 6. The sixth face's mark is later expected at
    // byte 5 * imageSize of the upload, which holds only if the faces, each with its full mip
    // chain, are packed back to back in order.
    for (int face = 0; face < 6; ++face)
        cube->GetRawImageData(face)[0] = (uint8_t)(face + 1);
    cube->UploadTexture(false);
    // Repeat is set between the uploads on purpose: the second upload has to put clamp back, both
    // in the texture's own settings and in the last parameters sent to the device.
    cube->SetWrapMode(kTexWrapRepeat);
    cube->UploadTexture(false);

    ASSERT_EQ(m_Device->TextureUploads().size(), 2u);
    const Upload& first = m_Device->TextureUploads()[0];
    const int imageSize = (int)CalculateImageMipMapSize(4, 4, kTexFormatRGBA32);
    EXPECT_EQ(first.kind, "Cube");
    EXPECT_EQ(first.texture, cube->GetTextureID());
    EXPECT_EQ(first.faceDataSize, imageSize);
    EXPECT_EQ((int)first.bytes.size(), 6 * imageSize);
    EXPECT_EQ(first.bytes[5 * imageSize], 6);
    // A 4x4 face has the levels 4x4, 2x2 and 1x1, hence three mips.
    EXPECT_EQ(first.width, 4);
    EXPECT_EQ(first.mipCount, 3);
    // The first upload's flags hold a bit of value 2 that the second upload's lack. The volume
    // test below sees the same difference, 2 and then 0.
    EXPECT_EQ(first.flags, 3u);
    EXPECT_EQ(m_Device->TextureUploads()[1].flags, 1u);
    EXPECT_EQ(cube->GetWrapMode(), kTexWrapClamp);
    const std::vector<std::string> params = CallsOf("SetTextureParams");
    ASSERT_FALSE(params.empty());
    EXPECT_EQ(ArgOf(params.back(), 3), "1") << params.back();
    EXPECT_EQ(cube->GetDimension(), kTexDimCUBE);
    // Two uploads must leave the cubemap as the only holder of its image data; a higher count
    // would mean an upload kept a reference.
    EXPECT_EQ(cube->GetTextureData()->GetRefCount(), 1);
}

TEST_F(TextureKindsTest, CubemapWithoutSixFacesUploadsAndRebuildsNothing)
{
    Cubemap* cube = Make<Cubemap>();
    ASSERT_TRUE(cube->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kMipmapMask));
    // Uploading a non-readable cubemap drops its pixel data, which leaves it with no faces for the
    // calls below. That first upload is valid, so it is cleared from the record before the failing
    // ones are counted.
    cube->SetIsReadable(false);
    cube->UploadTexture(false);
    ASSERT_EQ(cube->GetTextureData(), nullptr);
    m_Device->ClearTextureUploads();

    LogRecorder log;
    cube->UploadTexture(false);
    ASSERT_EQ(log.Entries().size(), 1u);
    // The logged text is the failed condition itself, and its instance ID is 0, so this message is
    // not tied to the cubemap.
    EXPECT_EQ(log.Entries()[0].text, "GetGLWidth() != GetGLHeight() || GetImageCount() != 6");
    EXPECT_EQ(log.Entries()[0].instanceID, 0);
    cube->RebuildMipMap();
    EXPECT_TRUE(log.Contains("Cubemap must have 6 faces", kError));
    EXPECT_TRUE(m_Device->TextureUploads().empty());

    // This cubemap still has its six faces, so the face check passes and the compressed format is
    // what stops the rebuild. The log is shared with the first half, but this message differs from
    // the earlier ones and cannot be matched by them.
    Cubemap* compressed = Make<Cubemap>();
    ASSERT_TRUE(compressed->InitTexture(8, 8, kTexFormatETC_RGB4, Texture2D::kMipmapMask));
    compressed->RebuildMipMap();
    EXPECT_TRUE(log.Contains("Rebuilding mipmaps of compressed textures is not supported", kError));
}

TEST_F(TextureKindsTest, CubemapTransferRoundTripsAndRefusesBadFaces)
{
    Cubemap* source = Make<Cubemap>("");
    ASSERT_TRUE(source->InitTexture(2, 2, kTexFormatRGBA32, 0));
    source->SetName("");
    // Byte 3 of every face gets a distinct value, 10 to 15, so the last face can be recognised by
    // its 15 after the round trip.
    for (int face = 0; face < 6; ++face)
        source->GetRawImageData(face)[3] = (uint8_t)(10 + face);
    const std::vector<uint8_t> written =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { source->VirtualRedirectTransfer(transfer); });
    // The expected record is built by hand: 2 x 2 pixels of 4 bytes make 16 bytes per image, and
    // six images make the 96 bytes copied here.
    StoredTexture2D stored;
    stored.width = stored.height = 2;
    stored.imageSize = 16;
    stored.imageCount = 6;
    stored.data.assign(source->GetTextureData()->GetData(), source->GetTextureData()->GetData() + 96);
    // The Texture2D layout, then the six empty source references.
    const std::vector<uint8_t> prefix = stored.Bytes();
    // This must be a fatal check, because the next two lines read up to and just past the prefix.
    ASSERT_GT(written.size(), prefix.size());
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + prefix.size()), prefix);
    // The byte after the prefix is the low byte of the reference count, six.
    EXPECT_EQ(written[prefix.size()], 6);

    Cubemap* copy = Make<Cubemap>();
    ReadStreamed<false>(written, [&](StreamedBinaryRead<false>& transfer) { copy->VirtualRedirectTransfer(transfer); });
    ASSERT_NE(copy->GetTextureData(), nullptr);
    EXPECT_EQ(copy->GetRawImageData(5)[3], 15);
    EXPECT_EQ(copy->GetSourceTextures().size(), 6u);
    copy->AwakeFromLoad(kDidLoadFromDisk);
    // The source was only initialised and written, neither of which uploads, so the single upload
    // belongs to the copy.
    ASSERT_EQ(m_Device->TextureUploads().size(), 1u);
    EXPECT_EQ(m_Device->TextureUploads()[0].kind, "Cube");

    // Every entry breaks exactly one rule: 4x2 is not square but has power-of-two sides, the
    // three-face entry has a valid 2x2 size, and 3x3 is square.
    const struct
    {
        const char* name;
        int width, height, imageCount;
        const char* message;
    } hostile[] = {
        {"non-square", 4, 2, 6, "Cubemap faces must be square"},
        {"three faces", 2, 2, 3, "Cubemap must have 6 faces"},
        {"non-power-of-two", 3, 3, 6, "Texture has non-power of two size"},
    };
    for (const auto& c : hostile)
    {
        StoredTexture2D bad;
        bad.width = c.width;
        bad.height = c.height;
        // Sizes and data agree with the header, for example 4 * 2 * 4 = 32 bytes per face and 192
        // for six. The refusal therefore comes from the shape or face count, not from missing
        // bytes.
        bad.imageSize = c.width * c.height * 4;
        bad.imageCount = c.imageCount;
        bad.data.assign((size_t)bad.imageSize * c.imageCount, 0x33);
        bad.cubeTail = true;
        Cubemap* cube = Make<Cubemap>();
        LogRecorder log;
        const std::vector<uint8_t> bytes = bad.Bytes();
        ReadStreamed<false>(bytes, [&](StreamedBinaryRead<false>& transfer) { cube->VirtualRedirectTransfer(transfer); });
        EXPECT_EQ(cube->GetTextureData(), nullptr) << c.name;
        EXPECT_TRUE(log.Contains(c.message, kError)) << c.name;
        // Waking a cubemap whose data was refused must be harmless and must not upload; the count
        // after the loop is still the copy's one.
        cube->AwakeFromLoad(kDidLoadFromDisk);
    }
    EXPECT_EQ(m_Device->TextureUploads().size(), 1u);
}

TEST_F(TextureKindsTest, VolumeChecksRunPowerOfTwoThenFormatThenRange)
{
    // Entries with two faults fix the order of the checks. 12x4x4 in DXT1 reports its size before
    // its format, and 2048x1x1 in DXT1 reports its format before its range. The same 2048 side in
    // ARGB32 gets as far as the range check.
    const struct
    {
        int width, height, depth;
        TextureFormat format;
        const char* message;
    } cases[] = {
        {12, 4, 4, kTexFormatARGB32, "Texture3D has non-power of two size"},
        {12, 4, 4, kTexFormatDXT1, "Texture3D has non-power of two size"},
        {32, 32, 32, kTexFormatDXT1, "Invalid texture format for Texture3D"},
        {2048, 1, 1, kTexFormatDXT1, "Invalid texture format for Texture3D"},
        {2048, 1, 1, kTexFormatARGB32, "Texture3D has out of range width / height / depth"},
        {4, 4, 4, kTexFormatR16, nullptr},
    };
    for (const auto& c : cases)
    {
        Texture3D* volume = Make<Texture3D>();
        // The volume first gets valid contents, 2 * 2 * 2 pixels of one byte. A refused second
        // call must then leave the same pointer and the same 8 bytes.
        ASSERT_TRUE(volume->InitTexture(2, 2, 2, kTexFormatAlpha8, false));
        const uint8_t* before = volume->GetData();
        LogRecorder log;
        EXPECT_EQ(volume->InitTexture(c.width, c.height, c.depth, c.format, false), c.message == nullptr);
        if (c.message != nullptr)
        {
            ASSERT_EQ(log.Entries().size(), 1u) << c.message;
            EXPECT_EQ(log.Entries()[0].text, c.message);
            // Unlike the cubemap's failed upload condition, these errors carry the ID of the
            // texture concerned.
            EXPECT_EQ(log.Entries()[0].instanceID, volume->GetInstanceID());
            // A failed initialisation keeps the old data.
            EXPECT_EQ(volume->GetData(), before);
            EXPECT_EQ(volume->GetDataSize(), 8u);
        }
    }
}

TEST_F(TextureKindsTest, VolumeHoldsItsMipChainAndUploadsOnlyWithSupport)
{
    Texture3D* volume = Make<Texture3D>("Volume");
    ASSERT_TRUE(volume->InitTexture(4, 4, 4, kTexFormatARGB32, true));
    // The levels hold 64, 8 and 1 pixels, so 73 pixels of 4 bytes give 292 bytes.
    EXPECT_EQ(volume->GetDataSize(), 292u);
    EXPECT_EQ(volume->CountMipmaps(), 3);
    // The allocation is one pixel larger than the reported size: byte 295 is the last of the four
    // bytes after the chain and still has its fill value.
    EXPECT_EQ(volume->GetData()[292 + 3], 0xCD); // the slack pixel
    // Asking for the offset of level 3, one past the last level, gives the size of the whole
    // chain.
    EXPECT_EQ(CalculateMipOffset3D(3, 4, 4, 4, kTexFormatARGB32), 292);
    EXPECT_EQ(volume->GetRuntimeMemorySize(), 292);

    EXPECT_TRUE(volume->UploadTexture(false));
    EXPECT_TRUE(volume->UploadTexture(false));
    ASSERT_EQ(m_Device->TextureUploads().size(), 2u);
    const Upload& upload = m_Device->TextureUploads()[0];
    EXPECT_EQ(upload.kind, "3D");
    EXPECT_EQ(upload.depth, 4);
    EXPECT_EQ(upload.mipCount, 3);
    EXPECT_EQ(upload.flags, 2u);
    EXPECT_EQ(upload.bytes.size(), 292u);
    EXPECT_EQ(m_Device->TextureUploads()[1].flags, 0u);

    // Without 3D texture support the pixel data can still be created. Only the upload is refused,
    // whether asked for directly or through AwakeFromLoad, so the count stays at the two uploads
    // above.
    gGraphicsCaps.has3DTextures = false;
    Texture3D* unsupported = Make<Texture3D>();
    ASSERT_TRUE(unsupported->InitTexture(2, 2, 2, kTexFormatAlpha8, false));
    EXPECT_FALSE(unsupported->UploadTexture(true));
    unsupported->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_FALSE(unsupported->IsUploaded());
    EXPECT_EQ(m_Device->TextureUploads().size(), 2u);
}

TEST_F(TextureKindsTest, VolumeMipRebuildAveragesSlicePairs)
{
    Texture3D* volume = Make<Texture3D>();
    ASSERT_TRUE(volume->InitTexture(2, 2, 2, kTexFormatAlpha8, true));
    uint8_t* data = volume->GetData();
    // Bytes 0 to 3 are the first slice and 4 to 7 the second. The single pixel of the next level
    // follows at byte 8 and must be (4 * 40 + 4 * 80) / 8 = 60. Averaging within one slice would
    // give 40 or 80 instead.
    for (int i = 0; i < 4; ++i)
    {
        data[i] = 40;
        data[4 + i] = 80;
    }
    volume->UpdateImageData(true);
    EXPECT_NEAR(data[8], 60, 1);
    EXPECT_EQ(m_Device->TextureUploads().size(), 1u);
}

TEST_F(TextureKindsTest, VolumeTransferRoundTripsAndRefusesShortOrBadData)
{
    Texture3D* source = Make<Texture3D>("");
    ASSERT_TRUE(source->InitTexture(2, 2, 2, kTexFormatARGB32, false));
    source->SetName("");
    for (int i = 0; i < 32; ++i)
        source->GetData()[i] = (uint8_t)i;
    const std::vector<uint8_t> written =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { source->VirtualRedirectTransfer(transfer); });
    StoredTexture3D stored;
    for (int i = 0; i < 32; ++i)
        stored.data[i] = (uint8_t)i;
    // The whole stream is compared here, not just a prefix as for the cubemap, so any added, moved
    // or resized field breaks the test.
    EXPECT_EQ(written, stored.Bytes());

    Texture3D* copy = Make<Texture3D>();
    ReadStreamed<false>(written, [&](StreamedBinaryRead<false>& transfer) { copy->VirtualRedirectTransfer(transfer); });
    ASSERT_NE(copy->GetData(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(copy->GetData(), copy->GetData() + 32), stored.data);
    EXPECT_EQ(copy->GetDepth(), 2);
    copy->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(m_Device->TextureUploads().size(), 1u);

    // Each change is applied to an otherwise valid 2x2x2 record with 32 bytes of data. The side of
    // 2048 also makes that data far too short, yet the range error is the one that must appear.
    const struct
    {
        const char* name;
        void (*change)(StoredTexture3D&);
        const char* message;
    } hostile[] = {
        {"shorter than its mip chain",
         [](StoredTexture3D& s) {
             // With mips the record needs 8 + 1 pixels, or 36 bytes, but still carries 32.
             s.mipMap = true;
         },
         "Texture3D data is smaller than its size and format need"},
        {"short level", [](StoredTexture3D& s) { s.data.resize(31); },
         "Texture3D data is smaller than its size and format need"},
        {"non-power-of-two", [](StoredTexture3D& s) { s.depth = 3; }, "Texture3D has non-power of two size"},
        {"compressed format", [](StoredTexture3D& s) { s.format = kTexFormatDXT5; },
         "Invalid texture format for Texture3D"},
        {"side 2048", [](StoredTexture3D& s) { s.width = 2048; }, "Texture3D has out of range width / height / depth"},
    };
    for (const auto& c : hostile)
    {
        StoredTexture3D bad;
        c.change(bad);
        Texture3D* volume = Make<Texture3D>();
        LogRecorder log;
        const std::vector<uint8_t> bytes = bad.Bytes();
        const ReadResult result = ReadStreamed<false>(
            bytes, [&](StreamedBinaryRead<false>& transfer) { volume->VirtualRedirectTransfer(transfer); });
        // Even a refused record has to be read to its end; stopping early would leave the reader
        // in the wrong place for whatever follows.
        EXPECT_EQ(result.end, bytes.size()) << c.name;
        EXPECT_EQ(volume->GetData(), nullptr) << c.name;
        EXPECT_TRUE(log.Contains(c.message, kError)) << c.name;
        volume->AwakeFromLoad(kDidLoadFromDisk);
    }
    EXPECT_EQ(m_Device->TextureUploads().size(), 1u);
}
}

namespace
{
// The root's fields after the name: (name, type, meta flags without the alignment bits).
std::vector<std::string> StoredFields(Object& object)
{
    // Only the root's direct children are visited, so a nested type such as the texture settings
    // appears as one entry without its own fields.
    TypeTree tree;
    GenerateTypeTree(object, &tree);
    std::vector<std::string> fields;
    for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next())
    {
        if (std::string(child.Name()) == "m_Name")
            continue;
        // Both alignment bits are masked out of the number. The field's own alignment comes back
        // as the word "aligned", while the bit that only reports an aligned child is dropped.
        const uint32_t flags = child.GetNode().m_MetaFlag & ~(uint32_t)(kAlignBytesFlag | kAnyChildUsesAlignBytesFlag);
        std::string field = std::string(child.Name()) + " " + child.Type() + " " + std::to_string(flags);
        if (child.GetNode().m_MetaFlag & kAlignBytesFlag)
            field += " aligned";
        fields.push_back(field);
    }
    return fields;
}

TEST_F(TextureKindsTest, StoredLayoutsNameTypeAndFlagEveryField)
{
    // The comparison depends on order, and a changed name, type, flag or position means that the
    // stored format has changed.
    const std::vector<std::string> flat = {
        "m_Width int 16", "m_Height int 16", "m_CompleteImageSize int 16", "m_TextureFormat int 1",
        "m_MipMap bool 16", "m_IsReadable bool 0", "m_ReadAllowed bool 16 aligned", "m_ImageCount int 16",
        "m_TextureDimension int 1", "m_TextureSettings GLTextureSettings 0", "m_LightmapFormat int 0",
        "m_ColorSpace int 0", "image data TypelessData 0 aligned"};
    EXPECT_EQ(StoredFields(*Make<Texture2D>()), flat);

    // A cubemap stores the complete flat layout and then its source textures, which is why the
    // transfer test can compare a Texture2D record as a prefix.
    std::vector<std::string> cube = flat;
    cube.push_back("m_SourceTextures vector 0 aligned");
    EXPECT_EQ(StoredFields(*Make<Cubemap>()), cube);

    const std::vector<std::string> volume = {
        "m_Width int 16", "m_Height int 16", "m_Depth int 16", "m_Format int 0", "m_MipMap bool 16 aligned",
        "m_DataSize unsigned int 16", "m_TextureSettings GLTextureSettings 0", "image data TypelessData 0 aligned"};
    EXPECT_EQ(StoredFields(*Make<Texture3D>()), volume);
}
}
