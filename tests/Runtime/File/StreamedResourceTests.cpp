#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Runtime/File/StreamedResource.h"

namespace
{
// Records the fields a Transfer routine visits, with the type names and alignment a stream would give them.
class RecordingTransfer
{
public:
    template<class T>
    void Transfer(T& data, const char* name, int metaFlags = 0)
    {
        if constexpr (std::is_same_v<T, KorvaStr>)
        {
            fields.push_back(std::string(name) + " string " + std::to_string(metaFlags));
            data = "written";
            Align();
        }
        else if constexpr (std::is_same_v<T, uint64_t>)
        {
            fields.push_back(std::string(name) + " UInt64 " + std::to_string(metaFlags));
            data = ++counter;
        }
        else
            fields.push_back(std::string(name) + " unexpected");
    }
    void Align() { fields.push_back("align"); }

    std::vector<std::string> fields;
    uint64_t counter = 0;
};
}

TEST(StreamedResource, EqualWhenSourceOffsetAndSizeAreEqual)
{
    StreamedResource base;
    base.m_Source = "sharedassets0.resource";
    base.m_Offset = 64;
    base.m_Size = 1000;

    StreamedResource same = base;
    EXPECT_TRUE(base == same);
    EXPECT_FALSE(base != same);

    StreamedResource otherSize = base;
    otherSize.m_Size = 1001;
    StreamedResource otherOffset = base;
    otherOffset.m_Offset = 0;
    StreamedResource otherSource = base;
    otherSource.m_Source = "sharedassets1.resource";
    for (const StreamedResource* other : { &otherSize, &otherOffset, &otherSource })
    {
        EXPECT_FALSE(base == *other);
        EXPECT_TRUE(base != *other);
    }
}

TEST(StreamedResource, TransferVisitsSourceOffsetAndSizeInOrder)
{
    StreamedResource resource;
    RecordingTransfer transfer;
    resource.Transfer(transfer);
    EXPECT_EQ(transfer.fields,
              (std::vector<std::string>{ "m_Source string 0", "align", "m_Offset UInt64 1", "m_Size UInt64 1" }));
    // Each field is transferred into its own member.
    EXPECT_EQ(resource.m_Source, "written");
    EXPECT_EQ(resource.m_Offset, 1u);
    EXPECT_EQ(resource.m_Size, 2u);
}
