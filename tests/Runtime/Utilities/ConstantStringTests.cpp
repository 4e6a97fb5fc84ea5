/*
 * Checks how a constant string stores its text: common names point into the shared buffer, other
 * text lives in a counted block that copies share. The tests compare c_str() addresses to tell
 * sharing from copying. The fixture's table must exist before a string is made from text, since
 * that is how common names are recognised.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Utilities/CommonString.h"
#include "Runtime/Utilities/CommonStringTable.h"
#include "Runtime/Utilities/ConstantString.h"

namespace
{
class ConstantStringTest : public ::testing::Test
{
protected:
    void SetUp() override { CommonStringTable::StaticInitialize(); }
    void TearDown() override { CommonStringTable::StaticCleanup(); }
};

TEST_F(ConstantStringTest, CommonTextSharesTheBuffer)
{
    std::string name = "m_Name";
    ConstantString s(name.c_str(), kMemString);
    EXPECT_EQ(s.c_str(), Korva::CommonString::BufferBegin + 433);
    EXPECT_FALSE(s.owns_memory());

    ConstantString empty;
    EXPECT_EQ(empty.c_str(), Korva::CommonString::gLiteralEmpty);
    s.create_empty();
    EXPECT_EQ(s.c_str(), Korva::CommonString::gLiteralEmpty);
    EXPECT_TRUE(s.empty());
}

TEST_F(ConstantStringTest, CopiesOfPrivateTextShareOneBlock)
{
    ConstantString a("not a common name", kMemString);
    EXPECT_TRUE(a.owns_memory());
    ConstantString b;
    b.assign(a);
    ConstantString c(b);
    EXPECT_EQ(b.c_str(), a.c_str());
    EXPECT_EQ(c.c_str(), a.c_str());

    // Two of the three holders let go; the block has to live on for c.
    a.cleanup();
    b.cleanup();
    EXPECT_STREQ(c.c_str(), "not a common name");

    // Reassigning the last holder releases the block and takes the new text.
    c.assign("other text", kMemString);
    EXPECT_STREQ(c.c_str(), "other text");
    c.cleanup();
    EXPECT_STREQ(c.c_str(), "");
}

TEST_F(ConstantStringTest, AssigningItsOwnTextKeepsIt)
{
    ConstantString s("private text 1234", kMemString);
    ConstantString& self = s;
    s = self;
    // The source lies in the string's own block, so releasing that block before the text is taken
    // would lose it.
    s.assign(s.c_str(), kMemString);

    // Blocks of the same size would reuse the memory if the text had been freed.
    std::vector<std::unique_ptr<ConstantString> > others;
    // The strings stay alive together, so each needs a block of its own and a freed one would
    // likely be overwritten.
    for (int i = 0; i < 8; ++i)
        others.push_back(std::make_unique<ConstantString>("XXXXXXXXXXXXXXXXX", kMemString));
    EXPECT_STREQ(s.c_str(), "private text 1234");
}

TEST_F(ConstantStringTest, ReferenceCountNeverWraps)
{
    ConstantString first("shared by very many", kMemString);
    // 65,535 is the most a 16-bit count can hold. One more would wrap it to 0, and the block could
    // be freed while still in use.
    std::vector<ConstantString> sharers(65534, first); // 65,535 holders in all
    for (const ConstantString& s : sharers)
        ASSERT_EQ(s.c_str(), first.c_str());

    ConstantString next;
    next.assign(first); // the 65,536th holder gets its own copy
    EXPECT_NE(next.c_str(), first.c_str());
    EXPECT_STREQ(next.c_str(), "shared by very many");
    // The separate copy has its own count, so it can be shared in turn.
    ConstantString copyOfNext(next);
    EXPECT_EQ(copyOfNext.c_str(), next.c_str());

    sharers.clear();
    EXPECT_STREQ(first.c_str(), "shared by very many");
    ConstantString again(first); // the count is low again: shared
    EXPECT_EQ(again.c_str(), first.c_str());
}

TEST_F(ConstantStringTest, CopiesOnSeveralThreads)
{
    ConstantString source("shared between threads", kMemString);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&source] {
            // Each round takes shares of the block and drops them again, while the other threads
            // do the same. A lost count update could free the text under source or leave the count
            // too high.
            for (int i = 0; i < 2000; ++i)
            {
                ConstantString copy(source);
                ConstantString other;
                other = copy;
            }
        });
    }
    // The threads use source by reference, so they must end before it goes out of scope.
    for (std::thread& thread : threads)
        thread.join();
    ConstantString last(source);
    EXPECT_EQ(last.c_str(), source.c_str());
}

TEST_F(ConstantStringTest, NullTextIsEmpty)
{
    // Null is treated as empty text and takes no block.
    ConstantString s(nullptr, kMemString);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_FALSE(s.owns_memory());
}
}
