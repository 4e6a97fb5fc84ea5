#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Serialize/Blobification/BlobWrite.h"

namespace
{
const BuildTargetPlatform k32BitTarget = (BuildTargetPlatform)9;
const BuildTargetPlatform k64BitTarget = (BuildTargetPlatform)19;

// A structure of 32-bit values and offset pointers to int arrays, in the order given.
struct Root
{
    struct Field
    {
        const int* data;
        size_t count;
        int value;
        bool isPointer;
    };
    std::vector<Field> fields;

    static const char* GetTypeString() { return "Root"; }

    Root& Pointer(const int* data, size_t count)
    {
        fields.push_back({data, count, 0, true});
        return *this;
    }
    Root& Value(int value)
    {
        fields.push_back({nullptr, 0, value, false});
        return *this;
    }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        for (Field& field : fields)
        {
            if (field.isPointer)
                transfer.TransferOffsetPtr(field.data, field.count);
            else
                transfer.Transfer(field.value, "m_Value");
        }
    }
};

std::vector<uint8_t> Write(Root& root, BuildTargetPlatform target, bool swap = false, bool reduceCopy = false)
{
    BlobWrite::container_type blob(kMemTempAlloc);
    BlobWrite writer(blob, swap ? kSwapEndianess : kNoTransferInstructionFlags, target);
    writer.SetReduceCopy(reduceCopy);
    writer.Transfer(root, "Base");
    return std::vector<uint8_t>(blob.begin(), blob.end());
}

// The bytes of 32-bit values, little- or big-endian.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, bool big = false)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back((uint8_t)(w >> (big ? 24 - 8 * i : 8 * i)));
    }
    return bytes;
}
}

TEST(BlobWrite, PointerWidthFollowsTheBuildTarget)
{
    struct Case
    {
        int target;
        bool is64;
    };
    const Case cases[] = {{19, true}, {24, true}, {25, true}, {-2, false}, {-1, false}, {9, false}, {20, false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.is64, IsBuildTarget64BitBlob((BuildTargetPlatform)c.target)) << c.target;
        BlobWrite::container_type blob(kMemTempAlloc);
        BlobWrite writer(blob, kNoTransferInstructionFlags, (BuildTargetPlatform)c.target);
        EXPECT_EQ(c.is64, writer.Is64BitBlob());
        EXPECT_EQ(c.target == -2, writer.HasOffsetPtrWithDebugPtr());
        EXPECT_TRUE(writer.GetPushNext());
        EXPECT_FALSE(writer.GetReduceCopy());
    }
}

TEST(BlobWrite, NullPointerWritesZeroAndAdvancesFour)
{
    BlobWrite::container_type blob(kMemTempAlloc);
    BlobWrite writer(blob, kNoTransferInstructionFlags, k32BitTarget);
    writer.Push(8, nullptr, 4);
    ReduceCopyData reduce = {1, 2, 3};
    writer.TransferPtrImpl(false, &reduce, 4);
    EXPECT_EQ(4u, writer.GetActiveContext()->fieldOffset);
    EXPECT_EQ((size_t)ReduceCopyData::kNoData, reduce.ptrPosition);
    EXPECT_EQ((size_t)ReduceCopyData::kNoData, reduce.dataStart);
    EXPECT_EQ((size_t)ReduceCopyData::kNoData, reduce.blobSize);
    EXPECT_FALSE(writer.GetPushNext());

    Root root;
    root.Pointer(nullptr, 0).Value(0x11223344);
    EXPECT_EQ(Words({0, 0x11223344}), Write(root, k32BitTarget));
}

TEST(BlobWrite, PointerHoldsTheDistanceToItsData)
{
    const int values[] = {7, 8, 9};
    Root root;
    root.Value(5).Pointer(values, 3).Value(6);
    // The structure first (12 bytes), the pointer at 4 aimed at the data at 12.
    EXPECT_EQ(Words({5, 8, 6, 7, 8, 9}), Write(root, k32BitTarget));
    EXPECT_EQ(Words({5, 8, 6, 7, 8, 9}, true), Write(root, k32BitTarget, true));

    // A 64-bit target: 8-byte pointers, swapped as one value with the high word first.
    Root wide;
    wide.Pointer(values, 1).Value(6);
    EXPECT_EQ(Words({12, 0, 6, 7}), Write(wide, k64BitTarget));
    EXPECT_EQ(Words({0, 12, 6, 7}, true), Write(wide, k64BitTarget, true));

    // Without a target the pointer carries a debug pointer: 4 more bytes.
    EXPECT_EQ(Words({12, 0, 6, 7}), Write(wide, kBuildNoTargetPlatform));
}

TEST(BlobWrite, PointerValuesAtALocation)
{
    struct Case
    {
        BuildTargetPlatform target;
        bool swap;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {k32BitTarget, false, {0xFC, 0xFF, 0xFF, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE}},
        {k32BitTarget, true, {0xFF, 0xFF, 0xFF, 0xFC, 0xEE, 0xEE, 0xEE, 0xEE}},
        {k64BitTarget, false, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {k64BitTarget, true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC}},
    };
    for (const Case& c : cases)
    {
        BlobWrite::container_type blob(kMemTempAlloc);
        blob.resize_initialized(8, 0xEE);
        BlobWrite writer(blob, c.swap ? kSwapEndianess : kNoTransferInstructionFlags, c.target);
        writer.WritePtrValueAtLocation(0, -4);
        EXPECT_EQ(c.expected, std::vector<uint8_t>(blob.begin(), blob.end()));
    }
}

TEST(BlobWrite, ReduceCopySharesOnlyEarlierBlocksThatEndBeforeTheNewData)
{
    const int values[] = {1, 2, 3};
    Root twice;
    twice.Pointer(values, 3).Pointer(values, 3);
    // Off: each pointer gets its own copy.
    EXPECT_EQ(Words({8, 16, 1, 2, 3, 1, 2, 3}), Write(twice, k32BitTarget));
    // On: the second pointer shares the first one's data.
    EXPECT_EQ(Words({8, 4, 1, 2, 3}), Write(twice, k32BitTarget, false, true));

    // Zeros ending right at the new data may be shared ...
    const int zeros[] = {0, 0};
    Root before;
    before.Pointer(zeros, 2).Value(0).Value(0);
    EXPECT_EQ(Words({4, 0, 0}), Write(before, k32BitTarget, false, true));

    // ... but a match that runs into the new data would point past the blob once that is cut off.
    Root overlapping;
    overlapping.Pointer(zeros, 2).Value(0);
    EXPECT_EQ(Words({8, 0, 0, 0}), Write(overlapping, k32BitTarget, false, true));
}
