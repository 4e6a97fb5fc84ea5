/*
 * Writes a small file whose bytes tell their own offsets, loads it as a resource image, and checks
 * how an array read through CachedReader takes its bytes from that image. The helper stores only a
 * count and an offset in the main stream, so control passes from the transfer to the selected
 * image and back. Successful reads, containers that cannot point into an image, ranges that do not
 * fit and a missing selection each get their own expectations. The fixture makes a new folder for
 * each test and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
class ResourceImageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/korva_resource_image_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_Folder = pattern;
        std::ofstream out(m_Folder + "/level.resG", std::ios::binary);
        // Byte i holds 100 + i, which lets a test recognise an offset from a value: offset 20
        // reads as 120 and the last byte, 63, as 163.
        for (int i = 0; i < 64; ++i)
            out.put((char)(100 + i));
    }
    void TearDown() override { std::filesystem::remove_all(m_Folder); }

    KorvaStr ImagePath() const { return KorvaStr((m_Folder + "/level.resG").c_str()); }

    // An array stored as (count, offset) read with the image of kind 0 selected.
    template<class Container>
    ReadResult ReadFromImage(ResourceImage& image, int32_t count, int32_t offset, Container& target)
    {
        std::vector<uint8_t> stored(8);
        std::memcpy(stored.data(), &count, 4);
        std::memcpy(stored.data() + 4, &offset, 4);
        dynamic_array<uint8_t> data;
        data.assign(stored.data(), stored.data() + stored.size());
        MemoryCacheReader source(data);
        StreamedBinaryRead<false> transfer;
        CachedReader& reader = transfer.Init(kNoTransferInstructionFlags, kMemDefault);
        reader.InitRead(source, 0, data.size());
        ResourceImageGroup group;
        // The group slot and the kind selected below have to agree, because the selection names a
        // slot and not an image.
        group.resourceImages[kResourceImageResG] = &image;
        reader.InitResourceImages(group);
        reader.SetActiveResourceImage(kResourceImageResG);
        transfer.TransferSTLStyleArray(target);
        // Reading the array uses up the selection, whether or not the range was good, so a later
        // array would need its own SetActiveResourceImage.
        EXPECT_EQ(nullptr, reader.GetActiveResourceImage());
        ReadResult result;
        result.outOfBounds = reader.IsOutOfBounds();
        result.end = reader.End();
        return result;
    }

    std::string m_Folder;
};
}

TEST_F(ResourceImageTest, ImagesOfKindsZeroAndOneAreReadWholeKindTwoKeepsItsPath)
{
    EXPECT_STREQ("resG", kResourceImageExtensions[0]);
    EXPECT_STREQ("res", kResourceImageExtensions[1]);
    EXPECT_STREQ("resS", kResourceImageExtensions[2]);

    ResourceImage whole(ImagePath(), kResourceImageResG);
    ASSERT_EQ(64u, whole.GetSize());
    ASSERT_NE(nullptr, whole.GetData());
    EXPECT_EQ(0u, (uintptr_t)whole.GetData() % 16);
    EXPECT_EQ(100, whole.GetData()[0]);
    EXPECT_EQ(163, whole.GetData()[63]);

    // The same file opened as the third kind is not loaded: no data and size 0, only the path is
    // kept.
    ResourceImage streamed(ImagePath(), kResourceImageResS);
    EXPECT_EQ(nullptr, streamed.GetData());
    EXPECT_EQ(0u, streamed.GetSize());
    EXPECT_EQ(ImagePath(), streamed.GetPath());
}

TEST_F(ResourceImageTest, SelectedImageGivesAByteArrayItsBytesOtherContainersStayUnchanged)
{
    ResourceImage image(ImagePath(), kResourceImageResG);

    dynamic_array<uint8_t> bytes;
    ReadResult r = ReadFromImage(image, 10, 20, bytes);
    // Both stored integers are consumed from the main stream, 4 + 4 bytes, while the ten array
    // bytes come from the image and do not move the position.
    EXPECT_EQ(8u, r.end);
    EXPECT_FALSE(r.outOfBounds);
    ASSERT_EQ(10u, bytes.size());
    // The array points straight into the image without owning the memory, so the image has to
    // outlive it.
    EXPECT_EQ(image.GetData() + 20, bytes.data());
    EXPECT_FALSE(bytes.owns_data());
    EXPECT_EQ(120, bytes[0]);

    // The element size is the same here, but a std::vector cannot refer to outside memory; it
    // keeps its contents, yet the count and offset are still consumed.
    std::vector<uint8_t> vectorBytes = {1, 2};
    r = ReadFromImage(image, 10, 20, vectorBytes);
    EXPECT_EQ(8u, r.end);
    EXPECT_EQ(std::vector<uint8_t>({1, 2}), vectorBytes);

    std::vector<int> ints = {3};
    r = ReadFromImage(image, 4, 0, ints);
    EXPECT_EQ(8u, r.end);
    EXPECT_EQ(std::vector<int>({3}), ints);
}

TEST_F(ResourceImageTest, RangesOutsideTheImageAreCorrupt)
{
    ResourceImage image(ImagePath(), kResourceImageResG);
    struct Case
    {
        const char* name;
        int32_t count, offset;
    };
    // With 64 bytes in the image, 55 + 10 ends at 65 and 64 + 1 likewise. In the last case the sum
    // 0x7FFFFFFF + 1 does not fit a signed 32-bit integer, so a check that adds in that type would
    // go wrong.
    const Case cases[] = {
        {"one byte past the end", 10, 55},
        {"offset past the end", 1, 64},
        {"negative count", -1, 0},
        {"negative offset", 4, -8},
        {"huge count", 0x7FFFFFFF, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogRecorder log;
        dynamic_array<uint8_t> bytes;
        // A value already in the array shows that a rejected range leaves the target as it was.
        bytes.push_back(7);
        ReadResult r = ReadFromImage(image, c.count, c.offset, bytes);
        EXPECT_TRUE(r.outOfBounds);
        EXPECT_EQ(1u, log.Count(CorruptedFileMessage("MemoryStream")));
        ASSERT_EQ(1u, bytes.size());
        EXPECT_EQ(7, bytes[0]);
    }

    // The last byte exactly is fine.
    dynamic_array<uint8_t> last;
    // Offset 63 plus one byte ends at 64, exactly the size, which is the largest end accepted.
    ReadResult r = ReadFromImage(image, 1, 63, last);
    EXPECT_FALSE(r.outOfBounds);
    ASSERT_EQ(1u, last.size());
    EXPECT_EQ(163, last[0]);
}

TEST_F(ResourceImageTest, FetchWithoutSelectedImageLogsAndGivesNull)
{
    dynamic_array<uint8_t> data;
    data.resize_initialized(8, 0);
    MemoryCacheReader source(data);
    CachedReader reader;
    reader.InitRead(source, 0, 8);
    LogRecorder log;
    // Asking without a selection is reported with a message of its own and does not mark the
    // stream as out of bounds, unlike a bad range.
    EXPECT_EQ(nullptr, reader.FetchResourceImageData(0, 4));
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_EQ("Resource image for 'MemoryStream' couldn't be loaded!", log.Messages()[0]);
    EXPECT_FALSE(reader.IsOutOfBounds());
    reader.End();
}
