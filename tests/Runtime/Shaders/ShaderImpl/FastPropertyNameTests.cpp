/*
 * Checks how property names become integer ids and come back as text, by Init, by a 28-bit hash,
 * through serialization and from several threads. Built-in names get fixed ids that carry a table
 * in their top bits, while other names are interned in a registry and numbered in the order they
 * first appear. That registry belongs to the process, not to a test, so names interned by one test
 * are still there in the next until CleanupFastPropertyNames drops them. The tests therefore use
 * names of their own and compare ordinary ids with an id taken just before.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"

using Vireshold::FastPropertyName;

namespace
{
FastPropertyName Name(const char* text)
{
    FastPropertyName name;
    name.Init(text);
    return name;
}

// Sums two labels so that an allocation made through either a dynamic array or plain new is
// noticed. The absolute number means nothing here; compare two calls made around the code under
// test.
size_t AllocationCount()
{
    MemoryManager& manager = GetMemoryManager();
    return manager.GetAllocator(kMemDynamicArray)->GetNumberOfAllocations() +
           manager.GetAllocator(kMemNewDelete)->GetNumberOfAllocations();
}

TEST(FastPropertyName, IdsEncodeBuiltinTablesAndDenseOrdinaryNames)
{
    EXPECT_STREQ(FastPropertyName().GetName(), "<noninit>");
    EXPECT_EQ(FastPropertyName().index, -1);

    // The built-in name is interned between two ordinary ones on purpose: had it used up an
    // ordinary id, second would be first plus 2 instead of plus 1.
    const FastPropertyName first = Name("_MyFirstOrdinaryProperty");
    const FastPropertyName time = Name("_Time");
    const FastPropertyName second = Name("_MySecondOrdinaryProperty");
    // Built-in names consume no ordinary id.
    EXPECT_EQ(time.index, 0x40000000 | 68);
    EXPECT_EQ(second.index, first.index + 1);
    EXPECT_STREQ(time.GetName(), "_Time");
    EXPECT_STREQ(first.GetName(), "_MyFirstOrdinaryProperty");

    // The top two bits pick the table and the rest is the index in it: 0x40000000 for vectors,
    // 0x80000000 for matrices, 0xC0000000 for textures, and neither bit for ordinary names. With
    // bit 31 set the signed index is negative, hence the cast before comparing with an unsigned
    // constant.
    EXPECT_EQ((uint32_t)Name("_World2Shadow").index, 0x80000005u);
    EXPECT_STREQ(Name("_World2Shadow").GetName(), "_World2Shadow");
    EXPECT_EQ((uint32_t)Name("white").index, 0xC0000000u);
    EXPECT_STREQ(Name("white").GetName(), "white");
    // A synonym is its primary's id and prints as the primary.
    EXPECT_EQ(Name("korva_World2Shadow0"), Name("_World2Shadow"));
    EXPECT_STREQ(Name("glstate_light1_position").GetName(), "korva_LightPosition1");

    EXPECT_NE(Name("_Color"), Name("_color"));
    // Empty text is a valid ordinary name with an id of its own, unlike a null pointer, which ends
    // as id -1 below.
    const FastPropertyName empty = Name("");
    EXPECT_FALSE(empty.IsBuiltin());
    EXPECT_STREQ(empty.GetName(), "");

    // An ordinary id beyond the last interned name must print as uninitialised rather than index
    // past the end of the registry.
    FastPropertyName pastTheEnd;
    pastTheEnd.index = second.index + 1000;
    EXPECT_STREQ(pastTheEnd.GetName(), "<noninit>");

    FastPropertyName null;
    null.Init(nullptr);
    EXPECT_EQ(null.index, -1);
}

TEST(FastPropertyName, InterningTheSameTextAgainAllocatesNothing)
{
    // The first call may allocate to store the text, so the count is taken after it. The second
    // must find the existing entry without even a temporary heap string.
    const FastPropertyName first = Name("_InternedOnce");
    const size_t before = AllocationCount();
    const FastPropertyName again = Name("_InternedOnce");
    EXPECT_EQ(AllocationCount(), before);
    EXPECT_EQ(first, again);
}

TEST(FastPropertyName, MapsOrderMatrixTextureOrdinaryVector)
{
    // The order is that of the signed ids: 0x80000005 is the most negative, the 0xC0000000 range
    // follows, ordinary ids are small positive numbers and vector ids start at 0x40000000. An
    // unsigned comparison would put the ordinary name first.
    std::map<FastPropertyName, const char*> byId;
    for (const char* text : { "_Time", "_SomeOrdinary", "grey", "_World2Shadow" })
        byId[Name(text)] = text;
    std::vector<std::string> order;
    for (const auto& entry : byId)
        order.push_back(entry.second);
    EXPECT_EQ(order, (std::vector<std::string>{ "_World2Shadow", "grey", "_SomeOrdinary", "_Time" }));
}

TEST(FastPropertyName, HashIsCrc32MaskedTo28Bits)
{
    EXPECT_EQ(Vireshold::GenerateFastPropertyName28BitHash(""), 0u);
    // The standard CRC-32 check value for this text is 0xCBF43926; masking off the top four bits
    // leaves 0x0BF43926.
    EXPECT_EQ(Vireshold::GenerateFastPropertyName28BitHash("123456789"), 0x0BF43926u);
    for (const char* text : { "_MainTex", "_Color", "_Prop320521525x" })
        EXPECT_EQ(Vireshold::GenerateFastPropertyName28BitHash(text),
                  (uint32_t)crc32(0, (const Bytef*)text, (uInt)std::strlen(text)) & 0x0FFFFFFFu)
            << text;
}

TEST(FastPropertyName, InitBy28BitHashBeforeAnyNameIsUnknown)
{
    // Static initialisers of the process may have made the registry already: a name interned and then cleaned
    // up with it leaves no registry to search.
    EXPECT_NE(Name("_MainTex").index, -1);
    Vireshold::CleanupFastPropertyNames();
    FastPropertyName name;
    // Starts from an id other than -1, so the result shows that a failed search overwrites the old
    // id instead of leaving it.
    name.index = 7;
    name.InitBy28BitHash(Vireshold::GenerateFastPropertyName28BitHash("_MainTex"));
    EXPECT_EQ(name.index, -1);
}

TEST(FastPropertyName, InitBy28BitHashFindsTheLastNameInByteOrderOnATie)
{
    // Two names whose CRC-32s differ only above bit 27.
    EXPECT_EQ(crc32(0, (const Bytef*)"_Prop320521525x", 15), 0x6116BA32u);
    EXPECT_EQ(crc32(0, (const Bytef*)"_Prop88867018x", 14), 0x5116BA32u);
    // Both hashes mask to 0x0116BA32. At the first differing character '3' sorts before '8', so b
    // is the last of the two in byte order and wins the tie.
    const FastPropertyName a = Name("_Prop320521525x");
    const FastPropertyName b = Name("_Prop88867018x");
    FastPropertyName found;
    found.InitBy28BitHash(0x116BA32u);
    EXPECT_EQ(found, b);
    EXPECT_NE(found, a);

    // A built-in name is found by hash only once it has been interned, so this miss needs a
    // registry without _Time. When the tests run in file order, the cleanup in the test before has
    // dropped the _Time interned earlier.
    found.InitBy28BitHash(Vireshold::GenerateFastPropertyName28BitHash("_Time"));
    EXPECT_EQ(found.index, -1);
    Name("_Time");
    found.InitBy28BitHash(Vireshold::GenerateFastPropertyName28BitHash("_Time"));
    EXPECT_EQ(found.index, 0x40000000 | 68);
    // Inverting all 28 bits gives a value that cannot equal the hash of _Time, and no interned
    // name is expected to have it.
    found.InitBy28BitHash(0x0FFFFFFFu & ~Vireshold::GenerateFastPropertyName28BitHash("_Time"));
    EXPECT_EQ(found.index, -1);
}

struct Holder
{
    FastPropertyName name;
    static const char* GetTypeString() { return "Holder"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name");
    }
};

// Shares Holder's type string but has no m_Name, so data written from it reads like a Holder whose
// field is missing.
struct Empty
{
    int32_t other = 5;
    static const char* GetTypeString() { return "Holder"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(other, "m_Other");
    }
};

TEST(FastPropertyName, SerializedAsItsNameAndInternedWhenRead)
{
    // The second row is a synonym, so the primary name is what reaches the stream. The null row
    // leaves the name uninitialised and stores its printed form.
    const struct
    {
        const char* text;
        const char* written;
    } cases[] = { { "_SerializedProperty", "_SerializedProperty" },
                  { "korva_World2Shadow2", "_World2Shadow2" },
                  { nullptr, "<noninit>" } };
    for (const auto& c : cases)
    {
        Holder source;
        if (c.text != nullptr)
            source.name.Init(c.text);
        std::vector<uint8_t> bytes = WriteToBytes(source);
        // A 32-bit length, the characters, padding to 4.
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(std::string((const char*)bytes.data() + 4, std::strlen(c.written)), c.written);
        EXPECT_EQ(bytes.size() % 4, 0u);

        Holder read;
        ReadFromBytes<false>(bytes, read);
        EXPECT_STREQ(read.name.GetName(), c.written);
        // The uninitialised row is checked by text alone: "<noninit>" is what id -1 prints, and
        // also what a name interned with that text would print, so the id itself is left open.
        if (c.text != nullptr)
        {
            EXPECT_EQ(read.name, source.name) << c.text;
        }
    }
}

TEST(FastPropertyName, TypeTreeAndSafeReaderKeepTheIdWithoutTheField)
{
    Holder holder;
    TypeTree tree;
    BuildTypeTree(holder, tree);
    TypeTreeIterator field = tree.Root().Children();
    EXPECT_STREQ(field.Type(), "FastPropertyName");
    EXPECT_STREQ(field.Children().Name(), "name");
    EXPECT_STREQ(field.Children().Type(), "string");

    // Stored with the field: read and interned.
    Holder stored;
    stored.name.Init("_SafelyRead");
    Holder target;
    StoreAndSafeRead(stored, target, false);
    EXPECT_EQ(target.name, stored.name);

    // Stored without it: the id stays.
    Empty without;
    Holder kept;
    kept.name.Init("_KeptAsItWas");
    const FastPropertyName before = kept.name;
    StoreAndSafeRead(without, kept, false);
    EXPECT_EQ(kept.name, before);
}

TEST(FastPropertyName, ConcurrentInterningGivesOneDenseIdPerName)
{
    // Overlapping lists: each thread interns names 0..79 of its own offset into a shared 120-name pool.
    std::vector<std::string> pool;
    for (int i = 0; i < 120; ++i)
        pool.push_back("_Concurrent" + std::to_string(i));
    // Interned before any thread starts, so the first new id handed out by the threads must be
    // base + 1.
    const int base = Name("_ConcurrentBase").index;

    const int kThreads = 4;
    // Sized up front and indexed by thread: each thread writes to its own map, so the results need
    // no lock and only the interning is contended.
    std::vector<std::map<std::string, int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 80; ++i)
            {
                const std::string& text = pool[(t * 13 + i) % pool.size()];
                seen[t][text] = Name(text.c_str()).index;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::map<std::string, int> all;
    for (const auto& perThread : seen)
    {
        for (const auto& entry : perThread)
        {
            // insert keeps an existing entry, so first->second is the id seen first for this text,
            // and a thread that got another id for it shows up here.
            auto inserted = all.insert(entry);
            EXPECT_EQ(inserted.first->second, entry.second) << entry.first;
        }
    }
    std::set<int> ids;
    for (const auto& entry : all)
    {
        ids.insert(entry.second);
        FastPropertyName name;
        name.index = entry.second;
        EXPECT_EQ(name.GetName(), entry.first);
    }
    // The offsets are 0, 13, 26 and 39, so the last name reached is 39 + 79 = 118 and 119 of the
    // 120 names are interned. That many distinct ids between base + 1 and base + 119 leave no room
    // for a gap, which is why the bounds use all.size() and not pool.size().
    ASSERT_EQ(ids.size(), all.size());
    EXPECT_EQ(*ids.begin(), base + 1);
    EXPECT_EQ(*ids.rbegin(), base + (int)all.size());
}
}
