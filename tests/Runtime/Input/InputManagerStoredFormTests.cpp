/*
 * Pins the stored form of the input manager: its byte layout, its type tree, and what comes back
 * when either is read. A single VirtualRedirectTransfer on the manager is driven by four transfers
 * in turn: a streamed write, a streamed read, a proxy that records the tree, and a read guided by
 * a stored tree. The tests edit the default axes of m_Input, write them to bytes, then check those
 * bytes directly or load them into a second manager. Tree and bytes have to come from the same
 * field layout, since the guided read uses one to find its way through the other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTree.h"

namespace
{
std::vector<uint8_t> WriteManager(InputManager& manager)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { manager.VirtualRedirectTransfer(transfer); });
}

bool ReadManager(InputManager& manager, const std::vector<uint8_t>& bytes)
{
    // Succeeds only if the read stayed in bounds and ended exactly at the last byte, so a field
    // that is written but not read fails here even when the values look right.
    ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& transfer) { manager.VirtualRedirectTransfer(transfer); });
    return !result.outOfBounds && result.end == bytes.size();
}

void BuildManagerTree(InputManager& manager, TypeTree& tree)
{
    tree.Reset();
    // The proxy walks the same transfer routine as the writer, so the nodes come out in the order
    // in which the fields are written.
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &manager, (int)sizeof(InputManager));
    manager.VirtualRedirectTransfer(proxy);
}

// The way loading reads: the object reset first, then fields found by name in the stored tree.
bool SafeReadManager(InputManager& manager, const TypeTree& tree, const std::vector<uint8_t>& bytes)
{
    manager.Reset();
    dynamic_array<uint8_t> data;
    data.assign(bytes.data(), bytes.data() + bytes.size());
    MemoryCacheReader source(data);
    SafeBinaryRead reader;
    CachedReader& cache = reader.Init(tree.Root(), 0, (int64_t)data.size(), kNoTransferInstructionFlags, kMemDefault);
    // The cache has to be pointed at the whole buffer before the transfer starts. The buffer and
    // its reader are locals that outlive the transfer below.
    cache.InitRead(source, 0, data.size());
    manager.VirtualRedirectTransfer(reader);
    // Checks the bounds only. Unlike ReadManager it does not ask that all bytes were used.
    return !cache.IsOutOfBounds();
}

// Reads one string at offset and moves offset on to the next field. The offset must stand on a
// length; nothing here checks it against the buffer's end.
std::string StringAt(const std::vector<uint8_t>& bytes, size_t& offset)
{
    int32_t length;
    std::memcpy(&length, bytes.data() + offset, 4);
    std::string text(reinterpret_cast<const char*>(bytes.data()) + offset + 4, (size_t)length);
    // Four bytes of length, then the characters padded to a multiple of four. "Horizontal" has 10,
    // so the step is 4 + 12 = 16; an empty string takes just the 4 length bytes.
    offset += 4 + ((size_t)length + 3) / 4 * 4;
    return text;
}

class InputManagerStoredFormTest : public InputManagerFixture
{
protected:
    // The fixture owns the result and destroys it in TearDown, so a test must not delete it. It is
    // not put into the manager context, where m_Input stays.
    InputManager* NewManager()
    {
        InputManager* manager = static_cast<InputManager*>(
            Object::Produce(ClassID(InputManager), 0, kMemBaseObject, kCreateObjectDefault));
        m_Others.push_back(manager);
        return manager;
    }
    void TearDown() override
    {
        // The extra managers go first, while the fixture's own input and time managers still
        // exist.
        for (InputManager* manager : m_Others)
            DestroySingleObject(manager);
        InputManagerFixture::TearDown();
    }

    std::vector<InputManager*> m_Others;
};

struct ExpectedNode
{
    int depth;
    const char* type;
    const char* name;
    uint32_t metaFlags; // the flags the routine passes; alignment bits checked apart
    int version;
};
}

TEST_F(InputManagerStoredFormTest, StreamedLayoutStoresKeyNamesNegativeFirst)
{
    InputManager::Axes& axes = m_Input->GetAxes();
    axes.resize(1);
    axes[0].descriptiveName = "d";
    // Gravity and sensitivity are both 3 by default on this axis. A different gravity shows which
    // of the two floats is stored first.
    axes[0].gravity = 0.5f;
    const std::vector<uint8_t> bytes = WriteManager(*m_Input);

    size_t offset = 0;
    int32_t count;
    std::memcpy(&count, bytes.data(), 4);
    offset += 4;
    EXPECT_EQ(count, 1);
    // The three text fields come first, then the keys by name and not by code: negative, positive,
    // alternative negative, alternative positive.
    const char* const expectedStrings[] = {"Horizontal", "d", "", "left", "right", "a", "d"};
    for (const char* expected : expectedStrings)
        EXPECT_EQ(StringAt(bytes, offset), expected);
    float floats[3];
    std::memcpy(floats, bytes.data() + offset, sizeof(floats));
    offset += sizeof(floats);
    EXPECT_EQ(floats[0], 0.5f);    // gravity
    EXPECT_EQ(floats[1], 0.001f);  // dead
    EXPECT_EQ(floats[2], 3.0f);    // sensitivity
    EXPECT_EQ(bytes[offset], 1);   // snap
    EXPECT_EQ(bytes[offset + 1], 0); // invert, then two bytes of alignment
    offset += 4;
    int32_t ints[3];
    std::memcpy(ints, bytes.data() + offset, sizeof(ints));
    offset += sizeof(ints);
    EXPECT_EQ(ints[0], 0); // type
    EXPECT_EQ(ints[1], 0); // axis
    EXPECT_EQ(ints[2], 0); // joyNum
    // Nothing may follow the last int. The sum is 4 for the count, 64 for the seven strings, 12
    // for the floats, 4 for the bools and 12 for the ints: 96 bytes.
    EXPECT_EQ(offset, bytes.size());
}

TEST_F(InputManagerStoredFormTest, WriteThenReadKeepsEveryAxis)
{
    InputManager::Axes& axes = m_Input->GetAxes();
    axes[9].joyNum = 3;
    axes[9].axis = 7;
    axes[9].invert = true;
    axes[6].sensitivity = 0.25f;
    axes[3].positiveButton = StringToKey("joystick 11 button 19");
    axes[3].negativeButton = 37; // no name: stored empty, read back as no key
    InputAxis extra(KorvaStr("Extra"));
    extra.descriptiveNegativeName = "back";
    // As the checks below confirm, the first argument is the positive key, the second the negative
    // one and the fourth the alternative negative one.
    extra.MakeAnalogKey(StringToKey("f1"), StringToKey("[+]"), 0, StringToKey("world 7"));
    axes.push_back(extra);
    const std::vector<uint8_t> bytes = WriteManager(*m_Input);

    InputManager* read = NewManager();
    // Drops the 18 defaults, so that the 19 axes found afterwards can only come from the bytes.
    read->GetAxes().clear();
    ASSERT_TRUE(ReadManager(*read, bytes));
    const InputManager::Axes& got = read->GetAxes();
    ASSERT_EQ(got.size(), 19u);
    EXPECT_EQ(got[9].joyNum, 3);
    EXPECT_EQ(got[9].axis, 7);
    EXPECT_TRUE(got[9].invert);
    EXPECT_EQ(got[6].sensitivity, 0.25f);
    // Code of "joystick 11 button 19": 350 + 10 * 20 + 19 = 569, the highest named key.
    EXPECT_EQ(got[3].positiveButton, 569);
    EXPECT_EQ(got[3].negativeButton, 0);
    EXPECT_EQ(got[3].altPositiveButton, StringToKey("mouse 1"));
    EXPECT_EQ(got[18].m_Name, "Extra");
    EXPECT_EQ(got[18].descriptiveNegativeName, "back");
    EXPECT_EQ(got[18].positiveButton, StringToKey("f1"));
    EXPECT_EQ(got[18].negativeButton, StringToKey("[+]"));
    EXPECT_EQ(got[18].altNegativeButton, StringToKey("world 7"));
    EXPECT_TRUE(got[18].snap);

    // Apart from the nameless key the two write the same bytes.
    m_Input->GetAxes()[3].negativeButton = 0;
    // Comparing whole streams also covers the fields not checked one by one above, such as gravity
    // and dead.
    EXPECT_EQ(WriteManager(*read), WriteManager(*m_Input));
}

TEST_F(InputManagerStoredFormTest, TypeTreeNamesTypesFlagsAndVersions)
{
    TypeTree tree;
    BuildManagerTree(*m_Input, tree);
    // The nodes lie in one flat array, parents before children, so the depths 0, 1, 2, 3, 3, 4
    // describe the nesting. The manager is at version 2 and the axis at version 3.
    const ExpectedNode expected[] = {
        {0, "InputManager", "Base", 0, 2},
        {1, "vector", "m_Axes", 0x800, 1},
        {2, "Array", "Array", 0x800, 1},
        {3, "int", "size", 0x800, 1},
        {3, "InputAxis", "data", 0x800, 3},
        {4, "string", "m_Name", 0x800, 1},
    };
    const dynamic_array<TypeTreeNode>& nodes = tree.GetNodes();
    // Stops the test before the loop indexes nodes that do not exist.
    ASSERT_GT(nodes.size(), 6u);
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
    {
        SCOPED_TRACE(i);
        const TypeTreeIterator it(&tree, i);
        EXPECT_EQ(nodes[i].m_Depth, expected[i].depth);
        EXPECT_STREQ(it.Type(), expected[i].type);
        EXPECT_STREQ(it.Name(), expected[i].name);
        // The alignment bits are masked out, so this compares only the remaining flags. The field
        // loop below tests alignment.
        EXPECT_EQ(nodes[i].m_MetaFlag & ~(uint32_t)(kAlignBytesFlag | kAnyChildUsesAlignBytesFlag),
                  expected[i].metaFlags);
        EXPECT_EQ(nodes[i].m_Version, expected[i].version);
    }

    // The axis's own fields, in order, at depth 4; they carry the array's flag.
    const struct { const char* type; const char* name; bool aligned; } fields[] = {
        {"string", "m_Name", false},
        {"string", "descriptiveName", false},
        {"string", "descriptiveNegativeName", false},
        {"string", "negativeButton", false},
        {"string", "positiveButton", false},
        {"string", "altNegativeButton", false},
        {"string", "altPositiveButton", false},
        {"float", "gravity", false},
        {"float", "dead", false},
        {"float", "sensitivity", false},
        {"bool", "snap", false},
        {"bool", "invert", true},
        {"int", "type", false},
        {"int", "axis", false},
        {"int", "joyNum", false},
    };
    size_t field = 0;
    for (size_t i = 5; i < nodes.size(); ++i)
    {
        // Deeper nodes, such as those inside the strings, are passed over. Index 5 is the first
        // axis field, m_Name.
        if (nodes[i].m_Depth != 4)
            continue;
        // Has to come before the table is indexed: an additional field in the tree would otherwise
        // run past its end.
        ASSERT_LT(field, sizeof(fields) / sizeof(fields[0]));
        SCOPED_TRACE(fields[field].name);
        const TypeTreeIterator it(&tree, i);
        EXPECT_STREQ(it.Type(), fields[field].type);
        EXPECT_STREQ(it.Name(), fields[field].name);
        EXPECT_EQ(nodes[i].m_MetaFlag & 0x800u, 0x800u);
        // Only invert is aligned. It ends the pair of bools, and the padding after it brings the
        // next int to a multiple of four.
        EXPECT_EQ((nodes[i].m_MetaFlag & kAlignBytesFlag) != 0, fields[field].aligned);
        ++field;
    }
    // Catches the opposite case, a tree with fewer than the 15 fields listed.
    EXPECT_EQ(field, sizeof(fields) / sizeof(fields[0]));
}

TEST_F(InputManagerStoredFormTest, SafeReadOfVersionOneGainsTheGUIAxes)
{
    // Data from before the GUI axes: the first 15 defaults.
    m_Input->GetAxes().resize(15);
    // Differs from the default of 3, so the checks can tell a stored axis from one filled in by
    // the reset.
    m_Input->GetAxes()[0].sensitivity = 7.0f;
    TypeTree tree;
    BuildManagerTree(*m_Input, tree);
    const std::vector<uint8_t> bytes = WriteManager(*m_Input);

    InputManager* current = NewManager();
    ASSERT_TRUE(SafeReadManager(*current, tree, bytes));
    EXPECT_EQ(current->GetAxes().size(), 15u); // version 2: taken as stored
    EXPECT_EQ(current->GetAxes()[0].sensitivity, 7.0f);

    // Only the version in the tree changes; the bytes stay the same. Version 1 makes the read
    // append the three GUI axes, 15 + 3 = 18, behind the stored ones.
    tree.GetNode(tree.Root()).m_Version = 1;
    InputManager* old = NewManager();
    ASSERT_TRUE(SafeReadManager(*old, tree, bytes));
    const InputManager::Axes& axes = old->GetAxes();
    ASSERT_EQ(axes.size(), 18u);
    EXPECT_EQ(axes[0].sensitivity, 7.0f);
    EXPECT_EQ(axes[14].m_Name, "Jump");
    EXPECT_EQ(axes[15].m_Name, "Submit");
    EXPECT_EQ(axes[15].positiveButton, StringToKey("return"));
    EXPECT_EQ(axes[16].m_Name, "Submit");
    EXPECT_EQ(axes[17].m_Name, "Cancel");
}

TEST_F(InputManagerStoredFormTest, SafeReadByNameWithUnknownKeyName)
{
    // The stored names come back through the key table; an unknown name reads as no key.
    m_Input->GetAxes().resize(1);
    TypeTree tree;
    BuildManagerTree(*m_Input, tree);
    std::vector<uint8_t> bytes = WriteManager(*m_Input);
    // "left" (negative) is the fourth string: replace it with "lfet", same length.
    const std::string needle = "left";
    // With one axis left, names such as "left ctrl" from later axes are not in the stream, so the
    // first match is the negative key.
    const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    ASSERT_NE(at, bytes.end());
    // Equal length keeps the stored length and the padding valid, so nothing but the name itself
    // changes.
    std::memcpy(&*at, "lfet", 4);

    InputManager* read = NewManager();
    ASSERT_TRUE(SafeReadManager(*read, tree, bytes));
    ASSERT_EQ(read->GetAxes().size(), 1u);
    EXPECT_EQ(read->GetAxes()[0].negativeButton, 0);
    // The neighbouring keys still resolve: an unknown name costs its own slot and does not shift
    // the fields after it.
    EXPECT_EQ(read->GetAxes()[0].positiveButton, StringToKey("right"));
    EXPECT_EQ(read->GetAxes()[0].altNegativeButton, StringToKey("a"));
}
