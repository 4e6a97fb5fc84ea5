/*
 * Checks how a named object stores its name and moves it through the streams. The fixture
 * registers the test classes, produces one TestNamedAsset for a test and destroys it afterwards,
 * and Write turns an object into bytes through its virtual transfer entry. The parameterized suite
 * pins down the byte layout of a name, and the remaining tests read those bytes back in both byte
 * orders or run other transfer kinds over the object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ObjectTestSupport.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
class NamedObjectTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Produce can create the asset only once its class is registered, so this comes first.
        InitializeTestClasses();
        m_Asset = static_cast<TestNamedAsset*>(
            Object::Produce(kTestNamedClassID, 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_NE(m_Asset, nullptr);
    }
    void TearDown() override { DestroySingleObject(m_Asset); }

    static std::vector<uint8_t> Write(Object& object)
    {
        return WriteStreamed([&](StreamedBinaryWrite<false>& writer) { object.VirtualRedirectTransfer(writer); });
    }

    TestNamedAsset* m_Asset = nullptr;
};

TEST_F(NamedObjectTest, StartsEmptyAndKeepsTheBufferForTheSameName)
{
    EXPECT_STREQ(m_Asset->GetName(), "");
    m_Asset->SetName("Hero ball");
    const char* stored = m_Asset->GetName();
    EXPECT_STREQ(stored, "Hero ball");

    // A separate array has the same text at another address, so the pointer check below shows that
    // setting an equal name leaves the stored buffer in place.
    char sameText[] = "Hero ball";
    m_Asset->SetName(sameText);
    EXPECT_EQ(m_Asset->GetName(), stored);

    m_Asset->SetName("Other");
    EXPECT_STREQ(m_Asset->GetName(), "Other");
    m_Asset->SetName(nullptr);
    EXPECT_STREQ(m_Asset->GetName(), "");
}

struct NameLayoutCase
{
    const char* name;
    // Zero bytes expected after the text: "Floor" has 5 characters and needs 3 to reach 8, while
    // "Tile" already ends on a multiple of 4.
    size_t padding;
};

void PrintTo(const NameLayoutCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

class NamedObjectLayout : public NamedObjectTest, public testing::WithParamInterface<NameLayoutCase> {};

// Length, the bytes, then zeros up to a multiple of 4.
TEST_P(NamedObjectLayout, StreamsAsLengthBytesAndPadding)
{
    const NameLayoutCase& c = GetParam();
    m_Asset->SetName(c.name);
    std::vector<uint8_t> bytes = Write(*m_Asset);

    size_t length = std::strlen(c.name);
    // The 4 is the length prefix, so "Gem" takes 4 + 3 + 1 = 8 bytes. This has to be an assertion,
    // because the reads below rely on the size.
    ASSERT_EQ(bytes.size(), 4 + length + c.padding);
    int32_t storedLength;
    std::memcpy(&storedLength, bytes.data(), 4);
    EXPECT_EQ(storedLength, (int32_t)length);
    EXPECT_EQ(std::memcmp(bytes.data() + 4, c.name, length), 0);
    for (size_t i = 4 + length; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Names, NamedObjectLayout,
                         testing::Values(NameLayoutCase{"", 0}, NameLayoutCase{"Gem", 1},
                                         NameLayoutCase{"Tile", 0}, NameLayoutCase{"Floor", 3}),
                         [](const testing::TestParamInfo<NameLayoutCase>& info) {
                             // Test names within a suite must be unique, so two cases of equal
                             // length cannot both be listed.
                             return "Length" + std::to_string(std::strlen(info.param.name));
                         });

TEST_F(NamedObjectTest, NameSurvivesTheStreamedWriterAndReader)
{
    m_Asset->SetName("Diamond gem");
    std::vector<uint8_t> bytes = Write(*m_Asset);

    TestNamedAsset* copy = static_cast<TestNamedAsset*>(
        Object::Produce(kTestNamedClassID, 0, kMemBaseObject, kCreateObjectDefault));
    ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& reader) { copy->VirtualRedirectTransfer(reader); },
        kNoTransferInstructionFlags, copy->GetMemoryLabel());
    EXPECT_EQ(result.end, bytes.size());
    EXPECT_STREQ(copy->GetName(), "Diamond gem");

    // The same name stored big-endian.
    std::vector<uint8_t> big = {0, 0, 0, 11};
    // Only the 4-byte length depends on byte order. The text and its padding are single bytes and
    // are taken over as they are: 4 + 11 + 1 = 16 bytes.
    big.insert(big.end(), bytes.begin() + 4, bytes.end());
    // Clears the result of the first read, so the last check can pass only if the big-endian read
    // sets the name.
    copy->SetName("");
    result = ReadStreamed<true>(big, [&](StreamedBinaryRead<true>& reader) { copy->VirtualRedirectTransfer(reader); });
    EXPECT_EQ(result.end, big.size());
    EXPECT_STREQ(copy->GetName(), "Diamond gem");
    DestroySingleObject(copy);
}

TEST_F(NamedObjectTest, KindsThatReadNothingLeaveTheName)
{
    m_Asset->SetName("Kept");
    // Four kinds of transfer run over the same object one after another. The name is compared once
    // at the end, so a change made by one of them fails the test.
    SafeBinaryRead safe;
    m_Asset->VirtualRedirectTransfer(safe);
    TypeTree tree;
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, m_Asset, (int)sizeof(TestNamedAsset));
    m_Asset->VirtualRedirectTransfer(proxy);
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, true);
    m_Asset->VirtualRedirectTransfer(remap);
    StreamedBinaryWrite<true> swappedWriter;
    m_Asset->VirtualRedirectTransfer(swappedWriter);
    EXPECT_STREQ(m_Asset->GetName(), "Kept");
}
}
