/*
 * Reads real temporary files through FileCacherRead and CachedReader, with blocks of 7168 bytes.
 * The fixture starts the async read manager before a test touches a file and stops it before the
 * folder is removed. Bytes are compared with a formula over their position, once value by value
 * through the cache and once as a single large read. Files cut short or deleted after opening must
 * give zeros and a logged message instead of old bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/SerializationCaching/FileCacherRead.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
const size_t kBlock = 7168;

class FileCacherReadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        InitializeAsyncReadManager();
        char pattern[] = "/tmp/korva_file_cacher_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_Folder = pattern;
    }
    void TearDown() override
    {
        CleanupAsyncReadManager();
        std::filesystem::remove_all(m_Folder);
    }

    // 7168 is a multiple of 256, so i * 31 alone would repeat in every block. Adding the block
    // number makes the same offset differ from one block to the next: byte 0 is 0, byte 7168 is 1.
    static uint8_t ByteAt(size_t i) { return (uint8_t)(i * 31 + i / 7168); }

    KorvaStr MakeFile(const char* name, size_t size)
    {
        std::string path = m_Folder + "/" + name;
        // Opening for output empties an older file of this name, and the stream closes on return,
        // so the bytes are written out before the path is used.
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < size; ++i)
            out.put((char)ByteAt(i));
        return KorvaStr(path.c_str());
    }

    std::string m_Folder;
};
}

TEST_F(FileCacherReadTest, ReadsFilesOfEverySizeWithReadAhead)
{
    // An empty file, part of a block, exactly one block, and four blocks with 1328 bytes over.
    for (size_t size : {0u, 100u, 7168u, 30000u})
    {
        SCOPED_TRACE(size);
        KorvaStr path = MakeFile("data", size);
        LogRecorder log;
        FileCacherRead source(path, kBlock);
        EXPECT_EQ(size, source.GetFileLength());
        EXPECT_EQ(kBlock, source.GetCacheSize());

        // Value by value, crossing every block boundary through the cache.
        CachedReader reader;
        reader.InitRead(source, 0, size);
        if (size < kBlock)
        {
            // Block 0 went to the last free cache block; the read-ahead of block 1 asked for nothing.
            EXPECT_EQ(0, source.GetCachedBlockIndex(1));
            EXPECT_EQ(-1, source.GetCachedBlockIndex(0));
        }
        for (size_t i = 0; i < size; ++i)
        {
            uint8_t byte;
            reader.Read(byte);
            ASSERT_EQ(ByteAt(i), byte) << "at " << i;
        }
        EXPECT_EQ(size, reader.End());

        // All at once: whole blocks go past the cache.
        std::vector<uint8_t> all(size);
        reader.InitRead(source, 0, size);
        reader.Read(all.data(), size);
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(ByteAt(i), all[i]) << "at " << i;
        EXPECT_EQ(size, reader.End());
        EXPECT_TRUE(log.Messages().empty());
    }
}

TEST_F(FileCacherReadTest, FileTruncatedAfterOpeningReadsAsZerosWithTheCorruptedMessage)
{
    KorvaStr path = MakeFile("cut", 30000);
    FileCacherRead source(path, kBlock);
    // The source keeps the length of 30000 it saw on opening, while the disk now ends 2832 bytes
    // into block 1.
    ASSERT_EQ(0, truncate(path.c_str(), 10000));

    // Value by value: the first block is whole, the second one's read comes back short.
    {
        LogRecorder log;
        CachedReader reader;
        reader.InitRead(source, 0, 30000);
        size_t wrong = 0;
        for (size_t i = 0; i < 30000; i += 4)
        {
            uint32_t value = 0xFFFFFFFF;
            reader.Read(value);
            uint32_t expected = 0;
            // Blocks are a multiple of 4 bytes, so no value straddles two. From 7168 on zero is
            // expected, even for the bytes up to 10000 that are still on disk: a block that comes
            // back short counts as failed as a whole.
            if (i < kBlock)
                expected = ByteAt(i) | ByteAt(i + 1) << 8 | ByteAt(i + 2) << 16 | (uint32_t)ByteAt(i + 3) << 24;
            wrong += value != expected ? 1 : 0;
        }
        EXPECT_EQ(0u, wrong);
        EXPECT_TRUE(reader.IsOutOfBounds());
        reader.End();
        EXPECT_EQ(1u, log.Count(CorruptedFileMessage(source.GetPathName().c_str())));
    }
    // All at once: the direct read of the whole blocks fails.
    {
        LogRecorder log;
        CachedReader reader;
        reader.InitRead(source, 0, 30000);
        // The 0xEE fill shows that the failed read clears the buffer, including the part for block
        // 0 that still exists on disk.
        std::vector<uint8_t> all(30000, 0xEE);
        reader.Read(all.data(), all.size());
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(0, all[i]) << "at " << i;
        reader.End();
        EXPECT_EQ(1u, log.Count(CorruptedFileMessage(source.GetPathName().c_str())));
    }
}

TEST_F(FileCacherReadTest, DeletedFileGivesZerosNeverStaleBytes)
{
    KorvaStr path = MakeFile("gone", 20000);
    FileCacherRead source(path, kBlock);
    {
        CachedReader reader;
        reader.InitRead(source, 0, 20000);
        uint8_t byte = 0;
        reader.Read(byte);
        EXPECT_EQ(ByteAt(0), byte);
        reader.End();
    }
    std::filesystem::remove(path.c_str());
    // On POSIX a deleted file stays readable through an open descriptor, so the handle must be
    // closed for the next read to fail.
    AsyncReadForceCloseFile(source.GetPathName());

    LogRecorder log;
    CachedReader reader;
    reader.InitRead(source, 15000, 5000); // block 2: not cached, must be read
    std::vector<uint8_t> out(100, 0xEE);
    reader.Read(out.data(), out.size());
    for (uint8_t b : out)
        ASSERT_EQ(0, b);
    EXPECT_TRUE(reader.IsOutOfBounds());
    EXPECT_EQ(1u, log.Count(CorruptedFileMessage(source.GetPathName().c_str())));
    reader.End();

    // Direct reads past the recorded size log their own message.
    log.Clear();
    std::vector<uint8_t> direct(10, 0xEE);
    // 19995 + 10 is 5 past the recorded 20000; the call fails as a whole and zeroes the 5 bytes in
    // range as well.
    EXPECT_FALSE(source.DirectRead(direct.data(), 19995, 10));
    EXPECT_EQ(1u, log.Count("m_FileSize - position < size"));
    for (uint8_t b : direct)
        EXPECT_EQ(0, b);
}
