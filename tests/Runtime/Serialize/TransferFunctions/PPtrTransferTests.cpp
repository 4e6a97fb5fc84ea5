/*
 * Checks the 12 bytes a PPtr takes in a stream. With no flags they are the 4-byte instance ID and
 * eight zero bytes; with kReadWriteFromSerializedFile the persistent manager converts between the
 * instance ID and a file index plus a local ID.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/StreamTestHelpers.h"

namespace
{
struct Holder
{
    bool m_Flag = false;
    PPtr<Object> m_Target;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Flag, "m_Flag");
        // Pads the one-byte flag to four bytes, so the reference starts at byte 4 and the holder
        // takes 16.
        transfer.Align();
        transfer.Transfer(m_Target, "m_Target");
    }
};

class PPtrTransferTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // The persistent manager outlives each test, so the mapping and both active name spaces
        // would otherwise carry over into later ones.
        GetPersistentManager().MakeObjectUnpersistent(4242, kDontDestroyFromFile);
        GetPersistentManager().ClearActiveNameSpace();
        GetPersistentManager().ClearActiveNameSpaceForWriting();
    }
};
}

TEST_F(PPtrTransferTest, MemoryStreamsHoldTheInstanceIDAndEightZeroBytes)
{
    Holder holder;
    holder.m_Flag = true;
    holder.m_Target.SetInstanceID(-1234);
    // -1234 is 0xFFFFFB2E, stored low byte first as 2E FB FF FF.
    const std::vector<uint8_t> expected = {0x01, 0, 0, 0, 0x2E, 0xFB, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, WriteToBytes(holder));

    // The stored path identifier is ignored.
    std::vector<uint8_t> stored = expected;
    stored[8] = 0x55;
    Holder read;
    ReadResult r = ReadFromBytes<false>(stored, read);
    EXPECT_EQ(16u, r.end);
    EXPECT_EQ(-1234, read.m_Target.GetInstanceID());

    // Big-endian: the same references from swapped bytes.
    const std::vector<uint8_t> big = {0x01, 0, 0, 0, 0xFF, 0xFF, 0xFB, 0x2E, 0, 0, 0, 0, 0, 0, 0, 9};
    Holder swapped;
    ReadFromBytes<true>(big, swapped);
    EXPECT_EQ(-1234, swapped.m_Target.GetInstanceID());
}

TEST_F(PPtrTransferTest, FileStreamsConvertThroughThePersistentManager)
{
    // Object 4242 is local ID 5 of the file being read and written.
    PersistentManager& persistent = GetPersistentManager();
    persistent.MakeObjectPersistent(4242, "pptr tests/file.assets", 5);
    const int pathID = persistent.InsertPathName("pptr tests/file.assets");
    // Set before the transfers because file index 0 in the bytes means the active file: index 0
    // with local ID 5 resolves to 4242.
    persistent.SetActiveNameSpace(pathID);
    persistent.SetActiveNameSpaceForWriting(pathID);

    const std::vector<uint8_t> stored = {0x00, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0};
    Holder read;
    ReadResult r = ReadFromBytes<false>(stored, read, kReadWriteFromSerializedFile);
    EXPECT_EQ(16u, r.end);
    EXPECT_EQ(4242, read.m_Target.GetInstanceID());

    EXPECT_EQ(stored, WriteToBytes(read, kReadWriteFromSerializedFile));
}
