/*
 * Checks the type tree that ProxyTransfer builds when an object's Transfer routine runs against
 * it. Each sample struct describes its fields through Transfer calls, and the proxy turns every
 * call into one or more nodes with a depth, size, version, flags and index. Byte offsets come from
 * comparing a field's address with the memory of the object, or of a script instance, given to the
 * proxy. The tests compare the flat node list with rows written by hand, or check single indexes
 * and offsets.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
const uint32_t kNone = TypeTree::kNoByteOffset;

// One expected row per node, in the tree's flat order: a parent comes before its children, and the
// depth alone shows the nesting.
struct ExpectedNode
{
    const char* name;
    const char* type;
    int depth;
    int byteSize;
    int version;
    uint32_t metaFlags;
    int index;
    bool isArray;
    uint32_t byteOffset;
};

void ExpectNodes(const TypeTree& tree, const std::vector<ExpectedNode>& expected)
{
    // Asserted first so that a tree of the wrong length ends the helper before an index runs past
    // its nodes. A failure here returns from the helper only, not from the calling test.
    ASSERT_EQ(expected.size(), tree.GetNodes().size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const ExpectedNode& e = expected[i];
        const TypeTreeIterator it(&tree, i);
        SCOPED_TRACE(testing::Message() << "node " << i << " " << e.name);
        EXPECT_STREQ(e.name, it.Name());
        EXPECT_STREQ(e.type, it.Type());
        EXPECT_EQ(e.depth, it.GetNode().m_Depth);
        EXPECT_EQ(e.byteSize, it.GetNode().m_ByteSize);
        EXPECT_EQ(e.version, it.GetNode().m_Version);
        EXPECT_EQ(e.metaFlags, it.GetNode().m_MetaFlag);
        EXPECT_EQ(e.index, it.GetNode().m_Index);
        EXPECT_EQ(e.isArray ? 1 : 0, it.GetNode().m_IsArray);
        EXPECT_EQ(e.byteOffset, it.ByteOffset());
    }
}

// Byte distance of a member from the start of the object. It is meaningful only for members stored
// inside the object, nested ones such as m_Offset.x included.
template<class T, class M>
uint32_t OffsetIn(const T& object, const M& member)
{
    return (uint32_t)((const char*)&member - (const char*)&object);
}

struct Point
{
    float x = 0, y = 0;
    // The node's type is taken from this string, so the tree says Vector2f and not Point.
    static const char* GetTypeString() { return "Vector2f"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
    }
};

struct ModeSettings
{
    int m_Value = 0;
    static const char* GetTypeString() { return "ModeSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version belongs to the node of this object, not to its fields: m_Mode gets 3 while
        // m_Value keeps 1.
        transfer.SetVersion(3);
        transfer.Transfer(m_Value, "m_Value");
    }
};

struct LayoutRecord
{
    Point m_Offset;
    bool m_Visible = false;
    bool m_Locked = false;
    std::string m_Title;
    std::vector<int> m_Scores;
    PPtr<Object> m_Target;
    ModeSettings m_Mode;
    static const char* GetTypeString() { return "LayoutRecord"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Offset, "m_Offset");
        transfer.Transfer(m_Visible, "m_Visible");
        transfer.Transfer(m_Locked, "m_Locked");
        // Marks the node transferred just before it, so m_Locked gets 0x4000 and m_Visible stays
        // 0.
        transfer.Align();
        transfer.Transfer(m_Title, "m_Title");
        transfer.Transfer(m_Scores, "m_Scores");
        transfer.Transfer(m_Target, "m_Target");
        transfer.Transfer(m_Mode, "m_Mode");
    }
};

struct AlignedPair
{
    bool m_Flag = false;
    int m_Value = 0;
    static const char* GetTypeString() { return "AlignedPair"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Flag, "m_Flag");
        transfer.Align();
        transfer.Transfer(m_Value, "m_Value");
    }
};

struct Flagged
{
    int m_Before = 0;
    Point m_Hidden;
    int m_After = 0;
    static const char* GetTypeString() { return "Flagged"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Before, "m_Before");
        transfer.Transfer(m_Hidden, "m_Hidden", kNoTypeTreeIndexFlag);
        transfer.Transfer(m_After, "m_After");
    }
};

struct Instance
{
    // Keeps m_Speed away from offset 0, so its expected entry differs from the bare mark bit.
    int m_Padding = 0;
    float m_Speed = 0;
};

struct Host
{
    int m_Native = 0;
    Instance* m_Instance = nullptr;
    static const char* GetTypeString() { return "Host"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Native, "m_Native");
        // Dereferences m_Instance, so the pointer must be set before any transfer, even one that
        // records no offsets.
        transfer.Transfer(m_Instance->m_Speed, "m_Speed");
        // A stack variable lies in neither the host nor the instance, so its node gets no byte
        // offset.
        int local = 0;
        transfer.Transfer(local, "m_Elsewhere");
    }
};

struct Blob
{
    std::map<int, float> m_Weights;
    std::vector<uint8_t> m_Bytes;
    int m_After = 0;
    static const char* GetTypeString() { return "Blob"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Weights, "m_Weights");
        unsigned size = (unsigned)m_Bytes.size();
        // The proxy sees the address of a local here, not of m_Bytes, and the node is expected to
        // have no byte offset.
        transfer.TransferTypeless(&size, "m_Bytes");
        transfer.TransferTypelessData(size, m_Bytes.data());
        transfer.Transfer(m_After, "m_After");
    }
};
}

// Sizes add up from the leaves: m_Offset is 4 + 4 = 8 and m_Target is 4 + 8 = 12, while a string
// or vector gives itself and its ancestors -1. Both containers are empty, yet their element nodes
// appear, because the tree describes types and not contents. An aligned node carries 0x4000 and
// its ancestors 0x8000.
TEST(ProxyTransfer, BuildsTheNodeListOfAClass)
{
    LayoutRecord r;
    TypeTree tree;
    BuildTypeTree(r, tree);
    // clang-format off
    ExpectNodes(tree, {
        {"Base",      "LayoutRecord", 0, -1, 1, 0x8000, 0,  false, 0},
        {"m_Offset",  "Vector2f",     1, 8,  1, 0,      1,  false, OffsetIn(r, r.m_Offset)},
        {"x",         "float",        2, 4,  1, 0,      2,  false, OffsetIn(r, r.m_Offset.x)},
        {"y",         "float",        2, 4,  1, 0,      3,  false, OffsetIn(r, r.m_Offset.y)},
        {"m_Visible", "bool",         1, 1,  1, 0,      4,  false, OffsetIn(r, r.m_Visible)},
        {"m_Locked",  "bool",         1, 1,  1, 0x4000, 5,  false, OffsetIn(r, r.m_Locked)},
        {"m_Title",   "string",       1, -1, 1, 0x8000, 6,  false, OffsetIn(r, r.m_Title)},
        {"Array",     "Array",        2, -1, 1, 0x4000, 7,  true,  kNone},
        {"size",      "int",          3, 4,  1, 0,      8,  false, kNone},
        {"data",      "char",         3, 1,  1, 0,      9,  false, kNone},
        {"m_Scores",  "vector",       1, -1, 1, 0,      10, false, OffsetIn(r, r.m_Scores)},
        {"Array",     "Array",        2, -1, 1, 0,      11, true,  kNone},
        {"size",      "int",          3, 4,  1, 0,      12, false, kNone},
        {"data",      "int",          3, 4,  1, 0,      13, false, kNone},
        {"m_Target",  "PPtr<Object>", 1, 12, 1, 0,      14, false, OffsetIn(r, r.m_Target)},
        {"m_FileID",  "int",          2, 4,  1, 0x1,    15, false, kNone},
        {"m_PathID",  "SInt64",       2, 8,  1, 0x1,    16, false, kNone},
        {"m_Mode",    "ModeSettings", 1, 4,  3, 0,      17, false, OffsetIn(r, r.m_Mode)},
        {"m_Value",   "int",          2, 4,  1, 0,      18, false, OffsetIn(r, r.m_Mode.m_Value)},
    });
    // clang-format on
}

// The root's size is 1 + 4 = 5, although the aligned stream takes 8 bytes. The padding shows only
// in the flags: 0x4000 on m_Flag and 0x8000 on the root.
TEST(ProxyTransfer, AlignmentIsRecordedNotCounted)
{
    AlignedPair pair;
    TypeTree tree;
    BuildTypeTree(pair, tree);
    ExpectNodes(tree, {
                          {"Base", "AlignedPair", 0, 5, 1, 0x8000, 0, false, 0},
                          {"m_Flag", "bool", 1, 1, 1, 0x4000, 1, false, OffsetIn(pair, pair.m_Flag)},
                          {"m_Value", "int", 1, 4, 1, 0, 2, false, OffsetIn(pair, pair.m_Value)},
                      });
}

// Skipped nodes leave no gap in the numbering: when m_Hidden, x and y get -1, m_After moves from 5
// to 2.
TEST(ProxyTransfer, FlaggedNodesGoUnnumberedOnlyWhenAsked)
{
    struct Case
    {
        TransferInstructionFlags flags;
        std::vector<int> indexes; // Base, m_Before, m_Hidden, x, y, m_After
    };
    const Case cases[] = {
        {kNoTransferInstructionFlags, {0, 1, 2, 3, 4, 5}},
        {kNoIndexForFlaggedNodes, {0, 1, -1, -1, -1, 2}}, // the children inherit the flag
        {kSerializeCopy, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases)
    {
        Flagged value;
        TypeTree tree;
        BuildTypeTree(value, tree, c.flags);
        ASSERT_EQ(c.indexes.size(), tree.GetNodes().size());
        for (size_t i = 0; i < c.indexes.size(); ++i)
            EXPECT_EQ(c.indexes[i], tree.GetNodes()[i].m_Index) << "flags " << c.flags << " node " << i;
        // Node 3 is x, which passes no flag of its own; it inherits this one from m_Hidden in all
        // three cases, numbered or not.
        EXPECT_EQ(0x1000u, tree.GetNodes()[3].m_MetaFlag);
    }
}

TEST(ProxyTransfer, ScriptInstanceFieldsGetMarkedOffsets)
{
    Instance instance;
    Host host;
    host.m_Instance = &instance;
    TypeTree tree;
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &host, (int)sizeof(host));
    // Gives the proxy a second memory range, before the transfer that needs it to place m_Speed.
    proxy.SetScriptingObject(&instance, (int)sizeof(instance));
    proxy.Transfer(host, "Base");

    const TypeTreeIterator native = tree.Root().Children();
    EXPECT_EQ(OffsetIn(host, host.m_Native), native.ByteOffset());
    // The top bit tells an offset into the script instance from one into the host: with a 4-byte
    // int, offset 4 becomes 0x80000004.
    EXPECT_EQ(OffsetIn(instance, instance.m_Speed) | 0x80000000u, native.Next().ByteOffset());
    EXPECT_EQ(kNone, native.Next().Next().ByteOffset());

    // Without the object's memory no offsets are recorded.
    TypeTree bare;
    ProxyTransfer noMemory(bare, kNoTransferInstructionFlags, nullptr, 0);
    noMemory.Transfer(host, "Base");
    EXPECT_TRUE(bare.GetByteOffsets().empty());
}

// A map holds an Array node whose element is a pair of 4 + 4 = 8 bytes. Typeless data is itself
// the array node, with size and data directly below it at depth 2. It also carries 0x4000 without
// an Align call in Blob, which gives the root 0x8000.
TEST(ProxyTransfer, TypelessDataAndMapsHaveArrayNodes)
{
    Blob blob;
    TypeTree tree;
    BuildTypeTree(blob, tree);
    ExpectNodes(tree, {
                          {"Base", "Blob", 0, -1, 1, 0x8000, 0, false, 0},
                          {"m_Weights", "map", 1, -1, 1, 0, 1, false, OffsetIn(blob, blob.m_Weights)},
                          {"Array", "Array", 2, -1, 1, 0, 2, true, kNone},
                          {"size", "int", 3, 4, 1, 0, 3, false, kNone},
                          {"data", "pair", 3, 8, 1, 0, 4, false, kNone},
                          {"first", "int", 4, 4, 1, 0, 5, false, kNone},
                          {"second", "float", 4, 4, 1, 0, 6, false, kNone},
                          {"m_Bytes", "TypelessData", 1, -1, 1, 0x4000, 7, true, kNone},
                          {"size", "int", 2, 4, 1, 0, 8, false, kNone},
                          {"data", "UInt8", 2, 1, 1, 0, 9, false, kNone},
                          {"m_After", "int", 1, 4, 1, 0, 10, false, OffsetIn(blob, blob.m_After)},
                      });
}
