/*
 * Writes each kind of kit record to a memory stream, reads it back, compares the fields and checks
 * that deleting both copies leaves no live block. The counting allocator must be installed before
 * the first record is made and stay until the last is deleted, because its live count is the leak
 * check. Visibility data takes another path: its memory is its stored form, and byte order is
 * converted in place. The last test damages the bytes of a good record and expects null with
 * nothing left allocated. The kit log is shared by the process, so it is cleared before its lines
 * are checked by index.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "Platform/GIKit/EnlightenData.h"
#include "Platform/GIKit/ScopedKitAllocator.h"

using namespace Enlighten;

namespace
{

// Four consecutive words, so Guid(10) is 10, 11, 12, 13. Seeds that differ give GUIDs that differ.
GeoGuid Guid(uint32_t seed)
{
    return GeoGuid::Create(seed, seed + 1, seed + 2, seed + 3);
}

// The caller owns the result and must hand it to DeleteRadSystemCore, while the same allocator is
// still installed.
RadSystemCore* MakeSystemCore()
{
    RadSystemCore* core = CreateRadSystemCore(3, 2);
    core->m_Guid = Guid(10);
    core->m_EnvironmentResolution = 8;
    core->m_Platform = kPlatformNeon;
    core->m_AlbedoWidth = 6;
    core->m_AlbedoHeight = 4;
    // An output of 3 by 2 has six texels. Even ones get 0, 1, 2 and odd ones -1, so the array
    // holds 0, -1, 1, -1, 2, -1 and a shifted or unsigned read would show.
    for (int i = 0; i < 6; ++i)
        core->m_TexelPoints[i] = i % 2 == 0 ? i / 2 : -1;
    return core;
}

// Written with the writer, then read back whole.
template<class T>
T* RoundTrip(bool (*write)(const T&, Geo::IGeoStream&), T* (*read)(Geo::IGeoStream&, u32), const T& item,
             std::string* bytes = nullptr)
{
    Geo::MemoryStream stream;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns one.
    // Callers check the result for null.
    EXPECT_TRUE(write(item, stream));
    if (bytes != nullptr)
        *bytes = stream.Bytes();
    // Writing and reading share one position, which stands at the end after the write.
    stream.SetPosition(0);
    return read(stream, 0);
}

// A stream of the bytes, read from the start.
struct BytesStream : Geo::MemoryStream
{
    // Fills the buffer directly instead of writing to it, so the position is never moved from the
    // start.
    explicit BytesStream(const std::string& bytes) { Bytes() = bytes; }
};
}

TEST(GeoGuidTest, OrderEqualityInvalidAndText)
{
    EXPECT_EQ(GeoGuid::Create(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), GeoGuid::Invalid);
    EXPECT_NE(GeoGuid(), GeoGuid::Invalid);
    // Words compare from the first to the last, and the first that differs decides: here the
    // second word, 0 against 1, outweighs the 8 in the third.
    EXPECT_TRUE(GeoGuid::Create(0, 0, 8, 0) < GeoGuid::Create(0, 1, 0, 0));
    EXPECT_TRUE(GeoGuid::Create(1, 0, 0, 0) < GeoGuid::Create(1, 0, 0, 1));
    EXPECT_FALSE(GeoGuid::Create(2, 0, 0, 0) < GeoGuid::Create(1, 9, 9, 9));
    std::map<GeoGuid, int> byGuid = { { Guid(5), 1 }, { Guid(1), 2 }, { GeoGuid::Invalid, 3 } };
    EXPECT_EQ(Guid(1), byGuid.begin()->first);
    // Invalid has all bits set, so it sorts after every other GUID.
    EXPECT_EQ(GeoGuid::Invalid, byGuid.rbegin()->first);
    // The text follows the bytes in memory, two digits each, and not the value of each word. On a
    // little-endian machine 8 reads 08000000 and 0x0a000000 reads 0000000a.
    EXPECT_EQ("0000000000000000080000000000000a", Geo::GuidToString(GeoGuid::Create(0, 0, 8, 0x0a000000)));
    EXPECT_EQ(std::string(32, 'f'), Geo::GuidToString(GeoGuid::Invalid));
}

TEST(GeoAllocatorTest, AlignedAllocationsGoThroughTheInstalledAllocator)
{
    ScopedKitAllocator scoped;
    for (size_t alignment : { 1u, 4u, 16u, 64u, 4096u })
    {
        void* block = Geo::AlignedMalloc(100, alignment);
        ASSERT_NE(nullptr, block) << alignment;
        EXPECT_EQ(0u, (uintptr_t)block % alignment) << alignment;
        Geo::AlignedFree(block);
    }
    // One allocation for each of the five alignments.
    EXPECT_EQ(5u, scoped.m_Allocator.GetAllocationCount());
    EXPECT_EQ(0, scoped.m_Allocator.GetLiveCount());
    EXPECT_EQ(nullptr, Geo::AlignedMalloc(16, 3)); // not a power of two
    EXPECT_EQ(nullptr, Geo::AlignedMalloc(0, 16));
    Geo::AlignedFree(nullptr);
    // Still five: neither the refused requests nor freeing null reached the allocator's count.
    EXPECT_EQ(5u, scoped.m_Allocator.GetAllocationCount());
}

TEST(GIKitDataTest, EveryKindRoundTripsAndItsDeleteFreesAll)
{
    ScopedKitAllocator scoped;
    // The checks at the end index the log from 0, so lines of earlier tests must be gone.
    ClearKitLog();
    {
        RadSystemCore* core = MakeSystemCore();
        std::string bytes;
        RadSystemCore* read = RoundTrip(WriteRadSystemCore, ReadRadSystemCore, *core, &bytes);
        ASSERT_NE(nullptr, read);
        // The format: magic, version, then the GUID.
        EXPECT_EQ("KRSC", bytes.substr(0, 4));
        // Version 1 with its low byte first. The length is passed because the text holds zero
        // bytes, where a plain literal would end.
        EXPECT_EQ(std::string("\x01\0\0\0", 4), bytes.substr(4, 4));
        GeoGuid stored;
        // The GUID starts at byte 8, after four bytes of magic and four of version.
        std::memcpy(&stored, bytes.data() + 8, 16);
        EXPECT_EQ(core->m_Guid, stored);
        // The core's first 16 bytes are its GUID.
        GeoGuid first;
        std::memcpy(&first, read, 16);
        EXPECT_EQ(core->m_Guid, first);
        EXPECT_EQ(8, read->m_EnvironmentResolution);
        EXPECT_EQ(kPlatformNeon, read->m_Platform);
        EXPECT_EQ(3, read->m_OutputWidth);
        EXPECT_EQ(2, read->m_OutputHeight);
        EXPECT_EQ(0, std::memcmp(core->m_TexelPoints, read->m_TexelPoints, 6 * 4));
        EXPECT_EQ(0u, (uintptr_t)read->m_TexelPoints % 16);
        s32 width = 0, height = 0;
        EXPECT_TRUE(GetTextureAlbedoSize(read, width, height));
        EXPECT_EQ(6, width);
        EXPECT_EQ(4, height);
        EXPECT_FALSE(GetTextureAlbedoSize(nullptr, width, height));
        // The written core goes first. The log lines checked below depend on the order of reads
        // and deletes in these blocks.
        DeleteRadSystemCore(core);
        DeleteRadSystemCore(read);
    }
    {
        InputWorkspace* workspace = CreateInputWorkspace(2);
        workspace->m_Guid = Guid(20);
        workspace->m_Platform = kPlatformNeon;
        workspace->m_Points[1] = { { 1.0f, 2.0f, 3.0f }, { 0.0f, 1.0f, 0.0f } };
        InputWorkspace* read = RoundTrip(WriteInputWorkspace, ReadInputWorkspace, *workspace);
        ASSERT_NE(nullptr, read);
        EXPECT_EQ(2, GetNumberOfPointsInInputWorkspace(read));
        // Null gives -1, which a caller can tell from a workspace with no points.
        EXPECT_EQ(-1, GetNumberOfPointsInInputWorkspace(nullptr));
        InputWorkspaceDebugPoint point;
        ASSERT_TRUE(GetInputWorkspaceDebugPoint(read, &point, 1));
        EXPECT_EQ(3.0f, point.position[2]);
        EXPECT_EQ(1.0f, point.normal[1]);
        // Two points allow the indexes 0 and 1; the one just past the end and a negative one are
        // refused.
        EXPECT_FALSE(GetInputWorkspaceDebugPoint(read, &point, 2));
        EXPECT_FALSE(GetInputWorkspaceDebugPoint(read, &point, -1));
        DeleteInputWorkspace(workspace);
        DeleteInputWorkspace(read);
    }
    {
        RadProbeSetCore* core = CreateRadProbeSetCore(2);
        core->m_Guid = Guid(30);
        core->m_EnvironmentResolution = 8;
        // A value away from the start of the array would show a copy that stops early.
        core->m_Positions[5] = -4.5f;
        RadProbeSetCore* read = RoundTrip(WriteRadProbeSetCore, ReadRadProbeSetCore, *core);
        ASSERT_NE(nullptr, read);
        EXPECT_EQ(Guid(30), read->m_Guid);
        EXPECT_EQ(2u, read->m_NumProbes);
        EXPECT_EQ(-4.5f, read->m_Positions[5]);
        DeleteRadProbeSetCore(core);
        DeleteRadProbeSetCore(read);
    }
    {
        RadCubeMapCore* core = CreateRadCubeMapCore();
        core->m_Guid = Guid(40);
        core->m_EnvironmentResolution = 8;
        core->m_FaceWidth = 16;
        RadCubeMapCore* read = RoundTrip(WriteRadCubeMapCore, ReadRadCubeMapCore, *core);
        ASSERT_NE(nullptr, read);
        EXPECT_EQ(Guid(40), read->m_Guid);
        EXPECT_EQ(16, read->m_FaceWidth);
        DeleteRadCubeMapCore(core);
        DeleteRadCubeMapCore(read);
    }
    {
        TextureAlbedoWorkspaceMaterialData* data = CreateTextureAlbedoWorkspaceMaterialData(2, 2, 2);
        data->m_SystemGuid = Guid(50);
        data->m_MaterialGuids[1] = Guid(51);
        data->m_TexelMaterials[3] = 1;
        TextureAlbedoWorkspaceMaterialData* read =
            RoundTrip(WriteTextureAlbedoWorkspaceMaterialData, ReadTextureAlbedoWorkspaceMaterialData, *data);
        ASSERT_NE(nullptr, read);
        EXPECT_EQ(Guid(51), read->m_MaterialGuids[1]);
        EXPECT_EQ(1, read->m_TexelMaterials[3]);
        DeleteTextureAlbedoWorkspaceMaterialData(data);
        DeleteTextureAlbedoWorkspaceMaterialData(read);
    }
    {
        PrecomputedVisibilityData* data = CreatePrecomputedVisibilityData(3);
        GetVisibilityWords(data)[2] = 0x01020304u;
        Geo::MemoryStream stream;
        ASSERT_TRUE(WritePrecomputedVisibilityData(*data, stream));
        EXPECT_EQ(GetPrecomputedVisibilityDataSize(*data), stream.Bytes().size());
        // The stored form is the record's memory byte for byte, so nothing is translated on
        // writing.
        EXPECT_EQ(0, std::memcmp(data, stream.Bytes().data(), stream.Bytes().size()));
        // Native mode changes nothing.
        const size_t size = GetPrecomputedVisibilityDataSize(*data);
        EXPECT_TRUE(ConvertEndian(eConvertEndianNative, data, size));
        EXPECT_EQ(0x01020304u, GetVisibilityWords(data)[2]);
        // A block of the other byte order comes back native.
        std::string foreign(reinterpret_cast<const char*>(data), size);
        // Reverses each group of four bytes, so the word 0x01020304 is stored the other way round.
        // The whole record is treated as 32-bit words, so its size must be a multiple of 4 or the
        // last group would run past the end.
        for (size_t i = 0; i < size; i += 4)
            std::swap(foreign[i], foreign[i + 3]), std::swap(foreign[i + 1], foreign[i + 2]);
        // The copy below does not check the size, so the record must fit in 64 bytes. Enlarge this
        // if the data above gets more words.
        alignas(16) unsigned char block[64];
        std::memcpy(block, foreign.data(), size);
        PrecomputedVisibilityData* swapped = reinterpret_cast<PrecomputedVisibilityData*>(block);
        // A refused call must leave the block untouched, as the next call converts the same bytes.
        EXPECT_FALSE(ConvertEndian(eConvertEndianSwap, swapped, 12)); // its words do not fit in 12 bytes
        EXPECT_TRUE(ConvertEndian(eConvertEndianSwap, swapped, size));
        EXPECT_EQ(0, std::memcmp(data, block, size));
        // A mode outside the enum is refused.
        EXPECT_FALSE(ConvertEndian((EConvertEndianMode)7, data, size));
        DeletePrecomputedVisibilityData(data);
    }
    EXPECT_EQ(0, scoped.m_Allocator.GetLiveCount());
    // Five kinds with two records each and the one visibility record make eleven, each taking at
    // least one allocation.
    EXPECT_GT(scoped.m_Allocator.GetAllocationCount(), 10u);

    // Reads and deletes are logged with the record's GUID.
    const std::vector<std::string> log = GetKitLog();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ("ReadRadSystemCore 0 " + Geo::GuidToString(Guid(10)), log[0]);
    EXPECT_EQ("DeleteRadSystemCore " + Geo::GuidToString(Guid(10)), log[1]);
    EXPECT_EQ("ReadInputWorkspace 0 " + Geo::GuidToString(Guid(20)), log[3]);
}

TEST(GIKitDataTest, BrokenRecordsReadAsNullAndFreeWhatTheyTook)
{
    ScopedKitAllocator scoped;
    RadSystemCore* core = MakeSystemCore();
    Geo::MemoryStream written;
    ASSERT_TRUE(WriteRadSystemCore(*core, written));
    // Deleted before the cases run, so any live block counted there was left by the reader.
    DeleteRadSystemCore(core);
    const std::string good = written.Bytes();

    std::string badMagic = good;
    badMagic[0] = 'X';
    std::string badVersion = good;
    // Byte 4 is the low byte of the version, which turns 1 into 2.
    badVersion[4] = 2;
    std::string negative = good;
    const int32_t minusOne = -1;
    // Byte 30: magic and version take 8, the GUID 16, and the fields before the width 4 and 2.
    std::memcpy(&negative[8 + 16 + 4 + 2], &minusOne, 4); // output width
    std::string huge = good;
    const int32_t big = 0x7FFFFFFF;
    std::memcpy(&huge[8 + 16 + 4 + 2], &big, 4);
    // The height follows the width at byte 34. Multiplied in 32 bits, 0x7FFFFFFF by itself wraps
    // round to 1, which would look like a tiny record, so the size check needs a wider type.
    std::memcpy(&huge[8 + 16 + 4 + 2 + 4], &big, 4);

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The cut at 6 bytes falls inside the version, and dropping the final byte leaves the last
    // texel incomplete, after most of the record has been read.
    const Case cases[] = {
        { "bad magic", badMagic },
        { "wrong version", badVersion },
        { "negative size", negative },
        { "more texels than the stream holds", huge },
        { "truncated in the header", good.substr(0, 6) },
        { "truncated in the texels", good.substr(0, good.size() - 1) },
        { "empty", "" },
    };
    for (const Case& c : cases)
    {
        // A new stream for each case, so no position carries over from a failed read.
        BytesStream stream(c.bytes);
        EXPECT_EQ(nullptr, ReadRadSystemCore(stream, 0)) << c.name;
        // Checked inside the loop, so a leak is reported with the case that caused it.
        EXPECT_EQ(0, scoped.m_Allocator.GetLiveCount()) << c.name;
    }
    // The whole record reads; the stream's state is checked too.
    BytesStream whole(good);
    RadSystemCore* read = ReadRadSystemCore(whole, 0);
    EXPECT_NE(nullptr, read);
    DeleteRadSystemCore(read);

    // Other kinds cut short.
    InputWorkspace* workspace = CreateInputWorkspace(4);
    Geo::MemoryStream workspaceBytes;
    WriteInputWorkspace(*workspace, workspaceBytes);
    DeleteInputWorkspace(workspace);
    // Drops the last 8 bytes, so the header is whole and the points run out.
    BytesStream cut(workspaceBytes.Bytes().substr(0, workspaceBytes.Bytes().size() - 8));
    EXPECT_EQ(nullptr, ReadInputWorkspace(cut, 4));
    // The stream is not rewound, and its bytes are of another kind in any case, so this reader
    // must refuse it too.
    EXPECT_EQ(nullptr, ReadRadProbeSetCore(cut, 0xFFFFFFFFu));
    EXPECT_EQ(0, scoped.m_Allocator.GetLiveCount());
}
