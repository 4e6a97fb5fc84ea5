/*
 * Exercises the type tree, a flat array of nodes that describes how a serialized type is laid out.
 * Several tests start from the tree that BuildTypeTree derives from Sample's Transfer method.
 * TypeTreeWriter stores a tree and ReadTypeTree reads it back, either in a recursive form (each
 * node followed by its children) or as a blob (counts, node array, string buffer), depending on
 * the version number. Malformed input is put together by hand or by patching bytes of a valid
 * blob, so those cases depend on the exact field offsets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Utilities/CommonString.h"
#include "Tools/DataBuilder/TypeTreeWriter.h"

namespace
{
const char kHeaderInvalid[] = "Fatal error while reading file. Header is invalid!";

struct Inner
{
    int m_X = 0;
    float m_Y = 0;
    static const char* GetTypeString() { return "InnerRecord"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // New nodes have version 1, so the 2 gives the round trip a version that a reader could
        // not get right by default.
        transfer.SetVersion(2);
        transfer.Transfer(m_X, "m_X");
        transfer.Transfer(m_Y, "m_Y");
    }
};

struct Sample
{
    bool m_A = false;
    bool m_B = false;
    int m_Count = 0;
    std::string m_Label;
    std::vector<Inner> m_Items;
    Inner m_Inner;
    unsigned short m_Small = 0;
    static const char* GetTypeString() { return "SampleLayout"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_A, "m_A");
        transfer.Transfer(m_B, "m_B");
        transfer.Align();
        transfer.Transfer(m_Count, "m_Count");
        transfer.Transfer(m_Label, "m_Label");
        transfer.Transfer(m_Items, "m_Items", kNoTypeTreeIndexFlag);
        transfer.Transfer(m_Inner, "m_Inner");
        transfer.Transfer(m_Small, "m_Small", kStrongPPtrMask);
    }
};

TypeTree SampleTree()
{
    Sample sample;
    TypeTree tree;
    BuildTypeTree(sample, tree);
    return tree;
}

// A tree read back equals the written one node by node; the oldest recursive form keeps no index or flags.
void ExpectSameTree(const TypeTree& expected, const TypeTree& actual, bool hasIndexAndFlags)
{
    // The loop uses one index in both trees, so a size mismatch has to stop here. ASSERT_EQ leaves
    // only this function; the calling test goes on.
    ASSERT_EQ(expected.GetNodes().size(), actual.GetNodes().size());
    for (size_t i = 0; i < expected.GetNodes().size(); ++i)
    {
        TypeTreeIterator e(&expected, i), a(&actual, i);
        SCOPED_TRACE(e.Name());
        EXPECT_STREQ(e.Name(), a.Name());
        EXPECT_STREQ(e.Type(), a.Type());
        EXPECT_EQ(e.GetNode().m_Depth, a.GetNode().m_Depth);
        EXPECT_EQ(e.GetNode().m_IsArray, a.GetNode().m_IsArray);
        EXPECT_EQ(e.GetNode().m_Version, a.GetNode().m_Version);
        EXPECT_EQ(e.GetNode().m_ByteSize, a.GetNode().m_ByteSize);
        EXPECT_EQ(hasIndexAndFlags ? e.GetNode().m_Index : -1, a.GetNode().m_Index);
        EXPECT_EQ(hasIndexAndFlags ? e.GetNode().m_MetaFlag : 0u, a.GetNode().m_MetaFlag);
    }
}

// Overwrites four bytes in native byte order, so it suits only blobs written without swapping.
// Nothing is resized: the caller makes sure that at + 4 lies within the bytes.
void PutInt32(std::vector<uint8_t>& bytes, size_t at, int32_t value)
{
    std::memcpy(bytes.data() + at, &value, 4);
}

// A recursive-form node with the given children count and no payload of its own children.
void AppendRecursiveNode(std::vector<uint8_t>& out, const char* type, const char* name, int32_t children)
{
    TypeTreeWriter::AppendString(out, type);
    TypeTreeWriter::AppendString(out, name);
    for (int32_t value : {-1, 0, 0, 1, 0})   // byte size, index, is-array, version, meta flags
        TypeTreeWriter::Append<int32_t>(out, value, false);
    // The count is only a promise: the caller appends that many nodes right behind this one, each
    // followed by its own children.
    TypeTreeWriter::Append<int32_t>(out, children, false);
}

// A chain of nodes, each the only child of the one before.
std::vector<uint8_t> RecursiveChain(int levels)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < levels; ++i)
        AppendRecursiveNode(out, "Level", "m_Next", i + 1 < levels ? 1 : 0);
    return out;
}

bool Read(TypeTree& tree, const std::vector<uint8_t>& bytes, int version, bool swap = false)
{
    const uint8_t* cursor = bytes.data();
    return ReadTypeTree(tree, cursor, bytes.data() + bytes.size(), version, swap);
}
}

TEST(TypeTree, NewTreeHoldsOneDefaultRoot)
{
    TypeTree tree;
    ASSERT_EQ(1u, tree.GetNodes().size());
    const TypeTreeNode& root = tree.GetNodes()[0];
    EXPECT_EQ(1, root.m_Version);
    EXPECT_EQ(0, root.m_Depth);
    EXPECT_EQ(0, root.m_IsArray);
    EXPECT_EQ(0u, root.m_TypeStrOffset);
    EXPECT_EQ(0u, root.m_NameStrOffset);
    EXPECT_EQ(-1, root.m_ByteSize);
    EXPECT_EQ(-1, root.m_Index);
    EXPECT_EQ(0u, root.m_MetaFlag);
    // An empty own buffer names nothing.
    EXPECT_STREQ("", tree.Root().Name());
    EXPECT_EQ((uint32_t)TypeTree::kNoByteOffset, tree.Root().ByteOffset());
}

// The high bit of a string offset selects the buffer: set for the common one, clear for the tree's
// own. Strings are matched by content, so equal text from different pointers gets the same offset.
TEST(TypeTree, StringsAreCommonOffsetsOrKeptOnceInTheTree)
{
    TypeTree tree;
    TypeTreeIterator a = tree.AddChild(tree.Root());
    TypeTreeIterator b = tree.AddChild(tree.Root());

    // The temporary std::string gives a pointer outside the common buffer, so offset 225 can be
    // found only by comparing characters.
    tree.AssignTypeString(a, std::string("int").c_str());
    EXPECT_EQ(225u | 0x80000000u, a.GetNode().m_TypeStrOffset);
    tree.AssignNameString(a, "m_Speed");
    EXPECT_EQ(0u, a.GetNode().m_NameStrOffset);
    tree.AssignTypeString(b, "SpeedCurve");
    // "m_Speed" takes 7 characters and a NUL, so the next string starts at 8. With the 11 bytes of
    // "SpeedCurve" the buffer comes to 19, and the second "m_Speed" adds nothing.
    EXPECT_EQ(8u, b.GetNode().m_TypeStrOffset);
    tree.AssignNameString(b, std::string("m_Speed").c_str());
    EXPECT_EQ(0u, b.GetNode().m_NameStrOffset);
    EXPECT_EQ(19u, tree.GetStringBuffer().size());

    // A pointer into the common buffer keeps its place there.
    tree.AssignNameString(tree.Root(), Korva::CommonString::gLiteral_Vector3f);
    EXPECT_EQ(Korva::CommonString::GetOffset(Korva::CommonString::gLiteral_Vector3f) | 0x80000000u,
              tree.Root().GetNode().m_NameStrOffset);

    EXPECT_STREQ("int", a.Type());
    EXPECT_STREQ("m_Speed", b.Name());
    EXPECT_STREQ("SpeedCurve", b.Type());
    EXPECT_STREQ("Vector3f", tree.Root().Name());
}

// Nodes lie in the array parent first: root 0, a 1, a1 2, a2 3, b 4. Relations follow from order
// and depth, so the next sibling of a is found by passing over its two children.
TEST(TypeTree, IteratorWalksByDepth)
{
    TypeTree tree;
    const TypeTreeIterator root = tree.Root();
    const TypeTreeIterator a = tree.AddChild(root);
    const TypeTreeIterator a1 = tree.AddChild(a);
    const TypeTreeIterator a2 = tree.AddChild(a);
    const TypeTreeIterator b = tree.AddChild(root);
    // Node a1 has index 2, so storing its offset grows the array to 3 entries and leaves 0 and 1
    // unknown; b, at index 4, lies beyond it.
    tree.AssignByteOffset(a1, 8);

    EXPECT_EQ(a, root.Children());
    EXPECT_EQ(b, a.Next());
    EXPECT_EQ(a2, a1.Next());
    EXPECT_TRUE(a2.Next().IsNull()); // b is not a sibling of a2
    EXPECT_TRUE(b.Next().IsNull());
    EXPECT_TRUE(b.Children().IsNull());
    EXPECT_TRUE(root.Next().IsNull());
    EXPECT_EQ(a, a2.Father());
    EXPECT_EQ(root, b.Father());
    EXPECT_TRUE(root.Father().IsNull());
    EXPECT_EQ(b, a.Last());
    EXPECT_EQ(a2, a1.Last());

    // Offsets grow to the node with unknown entries; nodes past the array have none.
    ASSERT_EQ(3u, tree.GetByteOffsets().size());
    EXPECT_EQ((uint32_t)TypeTree::kNoByteOffset, a.ByteOffset());
    EXPECT_EQ(8u, a1.ByteOffset());
    EXPECT_EQ((uint32_t)TypeTree::kNoByteOffset, b.ByteOffset());
}

TEST(TypeTree, StoredFormsRoundTripInBothByteOrders)
{
    const TypeTree tree = SampleTree();
    // In this list 10, 12 and 15 take the blob form, and 2, 3, 9 and 11 the recursive one. Version
    // 3 alone drops index and meta flags.
    for (int version : {2, 3, 9, 10, 11, 12, 15})
    {
        for (bool swap : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "version " << version << (swap ? " swapped" : " native"));
            std::vector<uint8_t> bytes;
            TypeTreeWriter::Write(tree, bytes, version, swap);
            bytes.push_back(0xEE); // whatever follows the tree stays unread

            TypeTree read;
            const uint8_t* cursor = bytes.data();
            ASSERT_TRUE(ReadTypeTree(read, cursor, bytes.data() + bytes.size(), version, swap));
            EXPECT_EQ(bytes.data() + bytes.size() - 1, cursor);
            ExpectSameTree(tree, read, version != 3);
            // The oldest form stores no alignment bits.
            EXPECT_EQ(version != 3, IsStreamedBinaryCompatible(tree.Root(), read.Root()));
            if (version == 10 || version >= 12)
            {
                // The blob form keeps the string offsets as they were.
                EXPECT_EQ(0, std::memcmp(tree.GetNodes().data(), read.GetNodes().data(),
                                         tree.GetNodes().size() * sizeof(TypeTreeNode)));
            }
        }
    }
}

// The recursive form stores type names as text, and reading replaces the old integer names. The
// new name then resolves to the common buffer: "SInt32" ends up at offset 225, the place of "int".
TEST(TypeTree, LegacyIntegerTypeNamesAreRenamed)
{
    std::vector<uint8_t> bytes;
    AppendRecursiveNode(bytes, "Counter", "Base", 2);
    AppendRecursiveNode(bytes, "SInt32", "m_Signed", 0);
    AppendRecursiveNode(bytes, "UInt32", "m_Unsigned", 0);
    TypeTree tree;
    ASSERT_TRUE(Read(tree, bytes, 9));
    const TypeTreeIterator first = tree.Root().Children();
    EXPECT_STREQ("int", first.Type());
    EXPECT_STREQ("unsigned int", first.Next().Type());
    EXPECT_EQ(225u | 0x80000000u, first.GetNode().m_TypeStrOffset);
}

// A rejected tree must leave no trace: the cursor stays at the start, the tree holds just its one
// default node and the message is logged once. Cases of version 9 go through the recursive reader,
// those of version 15 through the blob reader.
TEST(TypeTree, MalformedStoredTreesFail)
{
    const TypeTree sample = SampleTree();
    std::vector<uint8_t> blob;
    TypeTreeWriter::WriteBlob(sample, blob, false);
    const size_t nodeCount = sample.GetNodes().size();
    // The blob starts with two 32-bit values, the node count at 0 and the string buffer size at 4.
    // The nodes follow at 8, and the strings come behind the last node.
    const size_t stringsAt = 8 + nodeCount * sizeof(TypeTreeNode);
    // Node 1 is the root's first child. Within a node the depth is at byte 2, the type offset at 4
    // and the name offset at 8.
    const size_t node1 = 8 + sizeof(TypeTreeNode);

    std::vector<uint8_t> tooManyChildren;
    AppendRecursiveNode(tooManyChildren, "Base", "Base", 5001);
    std::vector<uint8_t> negativeChildren;
    AppendRecursiveNode(negativeChildren, "Base", "Base", -1);
    std::vector<uint8_t> unterminated = {'B', 'a', 's', 'e'};
    std::vector<uint8_t> truncatedNode;
    AppendRecursiveNode(truncatedNode, "Base", "Base", 0);
    truncatedNode.resize(truncatedNode.size() - 2);

    struct Case
    {
        const char* what;
        int version;
        std::vector<uint8_t> bytes;
    };
    // Levels count nodes, so a chain of 51 reaches depth 50, one past the deepest accepted depth
    // of 49.
    std::vector<Case> cases = {
        {"nesting 51 deep", 9, RecursiveChain(51)},
        {"child count 5001", 9, tooManyChildren},
        {"child count -1", 9, negativeChildren},
        {"type name without NUL", 9, unterminated},
        {"node cut short", 9, truncatedNode},
        {"empty data", 15, {}},
    };

    // Each change works on its own copy of the valid blob, so the one broken field is the only
    // reason for the failure.
    auto blobCase = [&](const char* what, auto change) {
        std::vector<uint8_t> bytes = blob;
        change(bytes);
        cases.push_back({what, 15, bytes});
    };
    blobCase("negative node count", [](std::vector<uint8_t>& b) { PutInt32(b, 0, -1); });
    blobCase("no nodes", [](std::vector<uint8_t>& b) { PutInt32(b, 0, 0); });
    blobCase("node count overflowing", [](std::vector<uint8_t>& b) { PutInt32(b, 0, 0x7FFFFFFF); });
    blobCase("negative string size", [](std::vector<uint8_t>& b) { PutInt32(b, 4, -8); });
    blobCase("string size past the end", [&](std::vector<uint8_t>& b) {
        PutInt32(b, 4, (int32_t)(b.size() - stringsAt + 1));
    });
    // Offsets into the tree's own buffer run from 0 to size - 1, so the size itself is the first
    // bad one.
    blobCase("name offset past the buffer", [&](std::vector<uint8_t>& b) {
        PutInt32(b, node1 + 8, (int32_t)sample.GetStringBuffer().size());
    });
    blobCase("common offset past the common buffer", [&](std::vector<uint8_t>& b) {
        PutInt32(b, node1 + 4, (int32_t)(0x80000000u | 1052u));
    });
    blobCase("own string without NUL", [&](std::vector<uint8_t>& b) { b.back() = 'x'; });
    // The root must be at depth 0, and each later node at 1 or more but at most one deeper than
    // the node before it. This case and the next two break one of those rules each.
    blobCase("root deeper than 0", [&](std::vector<uint8_t>& b) { b[8 + 2] = 1; });
    blobCase("depth jumping two levels", [&](std::vector<uint8_t>& b) { b[node1 + 2] = 2; });
    blobCase("second root", [&](std::vector<uint8_t>& b) { b[node1 + 2] = 0; });

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogRecorder log;
        TypeTree tree;
        const uint8_t* cursor = c.bytes.data();
        EXPECT_FALSE(ReadTypeTree(tree, cursor, c.bytes.data() + c.bytes.size(), c.version, false));
        EXPECT_EQ(c.bytes.data(), cursor);
        EXPECT_EQ(1u, tree.GetNodes().size());
        EXPECT_EQ(1u, log.Count(kHeaderInvalid));
    }

    // One level less than the limit still reads.
    TypeTree deep;
    EXPECT_TRUE(Read(deep, RecursiveChain(50), 9));
    EXPECT_EQ(50u, deep.GetNodes().size());
    EXPECT_EQ(49, deep.GetNodes().back().m_Depth);
}

// Compatible trees have the same nodes in the same order, with equal names, types, sizes, versions
// and alignment bits. Both directions are checked, since the extra child makes one tree longer
// than the other.
TEST(TypeTree, StreamedCompatibilityComparesLayoutsNodeByNode)
{
    const TypeTree tree = SampleTree();
    EXPECT_TRUE(IsStreamedBinaryCompatible(tree.Root(), tree.Root()));

    // Flip one alignment bit, change a version, or drop the last field: no longer compatible.
    const TypeTreeIterator flag = FindAttributeInTypeTreeNoArrays(tree.Root(), "m_B");
    const TypeTreeIterator inner = FindAttributeInTypeTreeNoArrays(tree.Root(), "m_Inner");
    ASSERT_FALSE(flag.IsNull());
    ASSERT_FALSE(inner.IsNull());
    // Iterators are bound to one tree, so the positions are kept as plain indexes, which fit each
    // copy made below.
    const size_t flagIndex = flag.GetNodeIndex();
    const size_t innerIndex = inner.GetNodeIndex();

    struct Change
    {
        const char* what;
        void (*apply)(TypeTree&, size_t, size_t);
    };
    const Change changes[] = {
        {"alignment bit", [](TypeTree& t, size_t f, size_t) { t.GetNode(TypeTreeIterator(&t, f)).m_MetaFlag ^= 0x4000; }},
        {"version", [](TypeTree& t, size_t, size_t i) { t.GetNode(TypeTreeIterator(&t, i)).m_Version = 3; }},
        {"field name", [](TypeTree& t, size_t f, size_t) { t.AssignNameString(TypeTreeIterator(&t, f), "m_C"); }},
        {"type name", [](TypeTree& t, size_t f, size_t) { t.AssignTypeString(TypeTreeIterator(&t, f), "UInt8"); }},
        {"byte size", [](TypeTree& t, size_t f, size_t) { t.GetNode(TypeTreeIterator(&t, f)).m_ByteSize = 2; }},
        {"extra child", [](TypeTree& t, size_t, size_t) {
             TypeTreeIterator n = t.AddChild(t.Root());
             t.AssignNameString(n, "m_Extra");
         }},
    };
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.what);
        TypeTree changed = tree;
        change.apply(changed, flagIndex, innerIndex);
        EXPECT_FALSE(IsStreamedBinaryCompatible(tree.Root(), changed.Root()));
        EXPECT_FALSE(IsStreamedBinaryCompatible(changed.Root(), tree.Root()));
    }

    // Meta flags other than the alignment bit and the index do not count.
    TypeTree relaxed = tree;
    relaxed.GetNode(TypeTreeIterator(&relaxed, flagIndex)).m_MetaFlag |= 0x40;
    relaxed.GetNode(TypeTreeIterator(&relaxed, flagIndex)).m_Index = 99;
    EXPECT_TRUE(IsStreamedBinaryCompatible(tree.Root(), relaxed.Root()));
}

// Each part of the path between dots must equal the full name of a child at that level. A prefix
// such as "m_Inn", a trailing dot or a step below a leaf such as m_Y gives a null iterator, not
// the nearest match.
TEST(TypeTree, AttributesAreFoundByDottedPath)
{
    const TypeTree tree = SampleTree();
    const TypeTreeIterator y = FindAttributeInTypeTreeNoArrays(tree.Root(), "m_Inner.m_Y");
    ASSERT_FALSE(y.IsNull());
    EXPECT_STREQ("float", y.Type());
    EXPECT_STREQ("Array", FindAttributeInTypeTreeNoArrays(tree.Root(), "m_Label.Array").Name());
    EXPECT_STREQ("size", FindAttributeInTypeTreeNoArrays(tree.Root(), "m_Items.Array.size").Name());

    for (const char* missing : {"m_Inner.m_Z", "m_Inn", "m_Inner.", "m_Inner.m_Y.x", "m_Count.m_X", ""})
        EXPECT_TRUE(FindAttributeInTypeTreeNoArrays(tree.Root(), missing).IsNull()) << missing;

    // The result is the index of the dot, or the length of the text when there is none, so both
    // calls give 6.
    EXPECT_EQ(6, FindTypeTreeSeperator("m_Name.x"));
    EXPECT_EQ(6, FindTypeTreeSeperator("m_Name"));
}
