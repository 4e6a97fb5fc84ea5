/*
 * Checks the tag manager's tables of tags, layers and sorting layers, and how they are stored.
 * TagData mirrors the stored fields, so a test can build the bytes by hand, load them into a
 * manager and look up the results, or decode what a manager has written. The fixture produces a
 * new manager for a test, and Load runs a full write and read. A read starts from the built-in
 * entries and then adds the project's own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ManagerTestSupport.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
// The stored fields of a tag manager, written field by field.
struct TagData
{
    std::vector<KorvaStr> tags;
    std::vector<KorvaStr> layers;
    std::vector<SortingLayerEntry> sortingLayers;

    template<class TransferFunction>
    void TransferFields(TransferFunction& transfer)
    {
        // The stream holds no field names, so this order and these types must match what the
        // manager transfers. A difference would shift everything that follows.
        transfer.Transfer(tags, "tags", kTagNameListMetaFlags);
        transfer.Transfer(layers, "layers", kTagNameListMetaFlags);
        transfer.Transfer(sortingLayers, "m_SortingLayers");
    }

    std::vector<uint8_t> Write()
    {
        return WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { TransferFields(transfer); });
    }
    bool Read(const std::vector<uint8_t>& bytes)
    {
        ReadResult result =
            ReadStreamed<false>(bytes, [&](StreamedBinaryRead<false>& transfer) { TransferFields(transfer); });
        // A read counts as good only if it stays in bounds and uses up the data, so leftover bytes
        // are a failure too.
        return !result.outOfBounds && result.end == bytes.size();
    }
};

std::vector<uint8_t> WriteTagManager(TagManager& manager)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { manager.VirtualRedirectTransfer(transfer); });
}

bool ReadTagManager(TagManager& manager, const std::vector<uint8_t>& bytes)
{
    ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& transfer) { manager.VirtualRedirectTransfer(transfer); },
        kNoTransferInstructionFlags, manager.GetMemoryLabel());
    return !result.outOfBounds && result.end == bytes.size();
}

std::vector<KorvaStr> Names(std::initializer_list<const char*> names)
{
    return std::vector<KorvaStr>(names.begin(), names.end());
}

class TagManagerTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeManagerTestClasses(); }
    void SetUp() override
    {
        m_Manager = static_cast<TagManager*>(ProduceManager(ClassID(TagManager)));
    }
    void TearDown() override { DestroySingleObject(m_Manager); }

    // Reads the data into the manager; the read must consume it exactly.
    void Load(TagData data)
    {
        // A failed assertion leaves only this helper. The calling test goes on and its own checks
        // then fail.
        ASSERT_TRUE(ReadTagManager(*m_Manager, data.Write()));
    }

    TagManager* m_Manager = nullptr;
};

TEST_F(TagManagerTest, BuiltInTagsAndLayers)
{
    m_Manager->RegisterDefaultTagsAndLayerMasks();
    // Number 4 is missing from the list because no built-in tag uses it, and looking it up gives
    // an empty name. Unknown and empty names give -1.
    const std::pair<const char*, int> tags[] = {{"Untagged", 0},   {"Respawn", 1}, {"Finish", 2},
                                                {"EditorOnly", 3}, {"MainCamera", 5}, {"Player", 6},
                                                {"GameController", 7}, {"Unknown", -1}, {"", -1}};
    for (const auto& tag : tags)
    {
        EXPECT_EQ(tag.second, m_Manager->StringToTag(tag.first)) << tag.first;
        if (tag.second >= 0)
        {
            EXPECT_STREQ(tag.first, m_Manager->TagToString(tag.second).c_str());
        }
    }
    EXPECT_STREQ("", m_Manager->TagToString(4).c_str());
    EXPECT_STREQ("", m_Manager->TagToString(20000).c_str());

    // Entries without an initializer are null and count as unnamed, just like the empty string at
    // layer 3.
    const char* const layers[kNumLayers] = {"Default", "TransparentFX", "Ignore Raycast", "", "Water", "UI"};
    for (unsigned layer = 0; layer < kNumLayers; ++layer)
    {
        const char* name = layers[layer] != nullptr ? layers[layer] : "";
        EXPECT_STREQ(name, m_Manager->LayerToString(layer).c_str()) << layer;
        // Several layers have no name, so an empty name cannot be traced back to one layer and is
        // not looked up.
        if (*name != '\0')
        {
            EXPECT_EQ((int)layer, m_Manager->StringToLayer(name));
        }
    }
    EXPECT_EQ(-1, m_Manager->StringToLayer("Nope"));

    ASSERT_EQ(1u, m_Manager->GetSortingLayers().size());
    EXPECT_STREQ("Default", m_Manager->GetSortingLayers()[0].name.c_str());
    EXPECT_EQ(0u, m_Manager->GetSortingLayers()[0].uniqueID);
    EXPECT_EQ(0, m_Manager->GetDefaultSortingLayerIndex());
}

TEST_F(TagManagerTest, DuplicatesAreLoggedAndTheFirstRegistrationStays)
{
    m_Manager->RegisterDefaultTagsAndLayerMasks();
    LogRecorder log;
    // Name and number are kept in two separate tables, and only the half that is already taken is
    // refused. "Player" still means 6, yet 40 now gives "Player". In the next call 5 still gives
    // "MainCamera", yet "Other" now means 5.
    m_Manager->RegisterTag(40, "Player");
    m_Manager->RegisterTag(5, "Other");
    m_Manager->RegisterLayer(9, "Water");
    m_Manager->RegisterLayer(4, "Sea");

    EXPECT_TRUE(log.Contains("Default GameObject Tag: Player already registered", kLog));
    EXPECT_TRUE(log.Contains("Default GameObject Tag for name: Other already registered", kLog));
    EXPECT_TRUE(log.Contains("Default GameObject BitMask: Water already registered", kLog));
    EXPECT_TRUE(log.Contains("Default GameObject BitMask for name: Sea already registered", kLog));
    // One message per call: each call clashes in just one of the two tables.
    EXPECT_EQ(4u, log.Entries().size());

    EXPECT_EQ(6, m_Manager->StringToTag("Player"));
    EXPECT_STREQ("Player", m_Manager->TagToString(40).c_str());
    EXPECT_STREQ("MainCamera", m_Manager->TagToString(5).c_str());
    EXPECT_EQ(5, m_Manager->StringToTag("Other"));
    EXPECT_EQ(4, m_Manager->StringToLayer("Water"));
    EXPECT_STREQ("Water", m_Manager->LayerToString(9).c_str());
    EXPECT_STREQ("Water", m_Manager->LayerToString(4).c_str());
    EXPECT_EQ(4, m_Manager->StringToLayer("Sea"));
}

TEST_F(TagManagerTest, LayerOutOfBoundsIsAnError)
{
    m_Manager->RegisterDefaultTagsAndLayerMasks();
    LogRecorder log;
    // 32 is the first index past the end, and 0xFFFFFFFF is what -1 becomes as an unsigned value.
    // Both must return an empty name and log an error.
    EXPECT_STREQ("", m_Manager->LayerToString(32).c_str());
    EXPECT_STREQ("", m_Manager->LayerToString(0xFFFFFFFFu).c_str());
    m_Manager->RegisterLayer(32, "Beyond");
    EXPECT_EQ(3u, log.Entries().size());
    EXPECT_TRUE(log.Contains("Layer index out of bounds", kError));
    EXPECT_EQ(-1, m_Manager->StringToLayer("Beyond"));
}

TEST_F(TagManagerTest, ProjectTagsAreNumberedFrom20000SkippingEmptyNames)
{
    {
        TagData data;
        // The empty name uses up no number: "A" becomes 20000 and "C" becomes 20001, so 20002
        // stays unused.
        data.tags = Names({"A", "", "C"});
        Load(data);
    }
    EXPECT_EQ(20000, m_Manager->StringToTag("A"));
    EXPECT_EQ(20001, m_Manager->StringToTag("C"));
    EXPECT_STREQ("C", m_Manager->TagToString(20001).c_str());
    EXPECT_STREQ("", m_Manager->TagToString(20002).c_str());
    EXPECT_EQ(5, m_Manager->StringToTag("MainCamera"));

    // A project tag named like a built-in one keeps the built-in number.
    LogRecorder log;
    TagData data;
    // "Player" is found under 6 as before but still uses up 20000, unlike an empty name, so "B"
    // gets 20001.
    data.tags = Names({"Player", "B"});
    Load(data);
    EXPECT_TRUE(log.Contains("Default GameObject Tag: Player already registered", kLog));
    EXPECT_EQ(6, m_Manager->StringToTag("Player"));
    EXPECT_EQ(20001, m_Manager->StringToTag("B"));
    // A read starts again from the built-ins.
    EXPECT_EQ(-1, m_Manager->StringToTag("A"));
}

TEST_F(TagManagerTest, LayersFromTheDataNameOnlyTheProjectLayers)
{
    struct Case
    {
        const char* what;
        size_t count;
    };
    // Names "L<i>" for every stored entry.
    const Case cases[] = {{"32 entries", 32}, {"longer than 32", 40}, {"shorter", 10}, {"none", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TagData data;
        for (size_t i = 0; i < c.count; ++i)
            data.layers.push_back(KorvaStr("L") + std::to_string(i).c_str());
        Load(data);
        // The stored entries for built-in layers are ignored. Entry 4 says "L4", but the layer is
        // still called "Water" and "L4" is unknown.
        EXPECT_STREQ("Water", m_Manager->LayerToString(4).c_str());
        EXPECT_STREQ("", m_Manager->LayerToString(3).c_str());
        EXPECT_EQ(-1, m_Manager->StringToLayer("L4"));
        for (unsigned layer = kFirstUserLayer; layer < kNumLayers; ++layer)
        {
            // With 10 stored entries, layer 9 is called "L9" and layers from 10 up are empty. The
            // same manager is loaded for every case, so this also shows that names from the longer
            // case before it are gone.
            const std::string expected = layer < c.count ? "L" + std::to_string(layer) : "";
            EXPECT_EQ(expected, m_Manager->LayerToString(layer).c_str()) << layer;
            if (!expected.empty())
            {
                EXPECT_EQ((int)layer, m_Manager->StringToLayer(expected.c_str()));
            }
        }
        // Only the case with 40 entries stores this name, and entries beyond the last layer are
        // dropped.
        EXPECT_EQ(-1, m_Manager->StringToLayer("L35"));
    }
}

TEST_F(TagManagerTest, SortingLayerValuesAreRelativeToDefault)
{
    struct Case
    {
        const char* what;
        std::vector<SortingLayerEntry> stored;
        std::vector<uint32_t> order;   // unique IDs after the read
        int defaultIndex;
    };
    // The stored order is kept. If no entry is the default one, it is put in front, so {7, 9}
    // becomes {0, 7, 9}, and an empty list ends up with the default alone.
    const Case cases[] = {
        {"default in the middle", {{"A", 7}, {"Default", 0}, {"B", 9}}, {7, 0, 9}, 1},
        {"no default", {{"A", 7}, {"B", 9}}, {0, 7, 9}, 0},
        {"nothing stored", {}, {0}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TagData data;
        data.sortingLayers = c.stored;
        Load(data);
        std::vector<uint32_t> order;
        for (const SortingLayerEntry& entry : m_Manager->GetSortingLayers())
            order.push_back(entry.uniqueID);
        EXPECT_EQ(c.order, order);
        EXPECT_EQ(c.defaultIndex, m_Manager->GetDefaultSortingLayerIndex());
        EXPECT_STREQ("Default", m_Manager->GetSortingLayers()[c.defaultIndex].name.c_str());
        // A layer's value is its position minus that of the default. For {7, 0, 9} the default is
        // at index 1, which gives -1, 0 and 1.
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ((int)i - c.defaultIndex, m_Manager->GetSortingLayerValueFromUniqueID((int)order[i]));
    }

    TagData data;
    // "A" occurs twice with different IDs. Looking up the name must return the first one, 7.
    data.sortingLayers = {{"A", 7}, {"Default", 0}, {"B", 9}, {"A", 11}};
    Load(data);
    EXPECT_EQ(-1, m_Manager->GetSortingLayerValueFromUniqueID(7));
    EXPECT_EQ(1, m_Manager->GetSortingLayerValueFromUniqueID(9));
    EXPECT_EQ(0, m_Manager->GetSortingLayerValueFromUniqueID(0));
    // An unknown ID gets the value 0, the same as the default layer. Unknown and empty names
    // likewise give the ID 0.
    EXPECT_EQ(0, m_Manager->GetSortingLayerValueFromUniqueID(5));
    EXPECT_EQ(7, m_Manager->GetSortingLayerUniqueIDFromName("A"));
    EXPECT_EQ(9, m_Manager->GetSortingLayerUniqueIDFromName("B"));
    EXPECT_EQ(0, m_Manager->GetSortingLayerUniqueIDFromName(""));
    EXPECT_EQ(0, m_Manager->GetSortingLayerUniqueIDFromName("Missing"));
}

TEST_F(TagManagerTest, WrittenDataReadsBack)
{
    TagData stored;
    stored.tags = Names({"Enemy", "Gem"});
    // Gives the full number of entries, with the names not set below left empty.
    stored.layers.resize(kNumLayers);
    stored.layers[8] = "Ground";
    stored.layers[31] = "Top";
    stored.sortingLayers = {{"Back", 3}, {"Default", 0}, {"Front", 4}};
    Load(stored);
    // Only numbers 20000 to 30000 are project tags.
    m_Manager->RegisterTag(19999, "Below");
    // 30000 is the last number that still counts as a project tag. Its neighbour 30001 and 19999
    // below the range are registered but must not be written.
    m_Manager->RegisterTag(30000, "Last");
    m_Manager->RegisterTag(30001, "Above");

    const std::vector<uint8_t> bytes = WriteTagManager(*m_Manager);
    TagData written;
    ASSERT_TRUE(written.Read(bytes));
    // Only the names are stored, in the order of their numbers, so the gap between 20001 and 30000
    // is lost. On reading, "Last" is numbered 20002.
    EXPECT_EQ(Names({"Enemy", "Gem", "Last"}), written.tags);
    ASSERT_EQ((size_t)kNumLayers, written.layers.size());
    // The written layers include the built-in names as well, although a read ignores them.
    for (unsigned layer = 0; layer < kNumLayers; ++layer)
        EXPECT_EQ(m_Manager->LayerToString(layer), written.layers[layer]) << layer;
    ASSERT_EQ(3u, written.sortingLayers.size());
    EXPECT_STREQ("Front", written.sortingLayers[2].name.c_str());
    EXPECT_EQ(4u, written.sortingLayers[2].uniqueID);

    // A new manager has none of the tags registered above, so what it finds must come from the
    // bytes.
    TagManager* copy = static_cast<TagManager*>(ProduceManager(ClassID(TagManager)));
    ASSERT_TRUE(ReadTagManager(*copy, bytes));
    EXPECT_EQ(20000, copy->StringToTag("Enemy"));
    EXPECT_EQ(20002, copy->StringToTag("Last"));
    EXPECT_EQ(-1, copy->StringToTag("Above"));
    EXPECT_EQ(5, copy->StringToTag("MainCamera"));
    EXPECT_EQ(8, copy->StringToLayer("Ground"));
    EXPECT_EQ(31, copy->StringToLayer("Top"));
    EXPECT_STREQ("UI", copy->LayerToString(5).c_str());
    EXPECT_EQ(1, copy->GetDefaultSortingLayerIndex());
    // "Front" is at position 2 and the default at 1, so its value is 1.
    EXPECT_EQ(1, copy->GetSortingLayerValueFromUniqueID(4));
    DestroySingleObject(copy);
}

TEST_F(TagManagerTest, TruncatedDataFailsTheReadWithoutHarm)
{
    TagData stored;
    stored.tags = Names({"Enemy"});
    stored.layers = std::vector<KorvaStr>(kNumLayers, "Name");
    stored.sortingLayers = {{"Back", 3}};
    std::vector<uint8_t> bytes = stored.Write();
    // The cuts lose just the last byte, about half of the data, and everything but 3 bytes, which
    // is less than a single 4-byte length.
    for (size_t cut : {bytes.size() - 1, bytes.size() / 2, (size_t)3})
    {
        SCOPED_TRACE(cut);
        // The copy has exactly the shortened size, so the reader is given a buffer that really
        // ends at the cut.
        std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + cut);
        EXPECT_FALSE(ReadTagManager(*m_Manager, truncated));
        // The built-in tags and layers must be in place even after a read that failed partway.
        EXPECT_EQ(5, m_Manager->StringToTag("MainCamera"));
        EXPECT_STREQ("Water", m_Manager->LayerToString(4).c_str());
        // The result is not compared, since it depends on how much was read before the cut. The
        // lookup just has to work on whatever sorting layers are left.
        m_Manager->GetSortingLayerValueFromUniqueID(3);
    }
}
}
