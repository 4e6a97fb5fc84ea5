#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"

// One field of a serialized layout. The same 24 bytes in memory and in the stored blob form.
struct TypeTreeNode
{
    int16_t m_Version;        // the structure's SetVersion value, 1 by default
    uint8_t m_Depth;          // 0 for the root, parent's depth + 1 for a child
    uint8_t m_IsArray;        // 1 for array nodes, whose children are "size" and "data"
    uint32_t m_TypeStrOffset; // bit 31: offset into the common-string buffer
    uint32_t m_NameStrOffset;
    int32_t m_ByteSize;       // -1 when variable
    int32_t m_Index;          // -1 when the node has no number
    uint32_t m_MetaFlag;
};
static_assert(sizeof(TypeTreeNode) == 24, "stored layout");

class TypeTree;

// A node of a tree, by index. The null iterator has no tree.
class TypeTreeIterator
{
public:
    TypeTreeIterator() : m_Tree(nullptr), m_Index(0) {}
    TypeTreeIterator(const TypeTree* tree, size_t index) : m_Tree(tree), m_Index(index) {}

    bool IsNull() const { return m_Tree == nullptr; }
    const TypeTree* GetTree() const { return m_Tree; }
    size_t GetNodeIndex() const { return m_Index; }

    const TypeTreeNode& GetNode() const;
    // Field and type name; "" for an offset outside its buffer.
    const char* Name() const;
    const char* Type() const;

    TypeTreeIterator Children() const;
    TypeTreeIterator Next() const;
    TypeTreeIterator Father() const;
    TypeTreeIterator Last() const;
    // The field's offset inside the object, bit 31 for the script instance; kNoByteOffset when unknown.
    uint32_t ByteOffset() const;

    bool operator==(const TypeTreeIterator& other) const
    {
        return m_Tree == other.m_Tree && (m_Tree == nullptr || m_Index == other.m_Index);
    }
    bool operator!=(const TypeTreeIterator& other) const { return !(*this == other); }

private:
    const TypeTree* m_Tree;
    size_t m_Index;
};

// The serialized layout of one class: nodes in depth-first order, their names and byte offsets.
class TypeTree
{
public:
    enum : uint32_t
    {
        kCommonStringBit = 0x80000000u,
        kNoByteOffset = 0xFFFFFFFFu,
        kScriptingInstanceOffsetBit = 0x80000000u
    };

    // One root node: version 1, depth 0, offsets 0, byte size -1, index -1, no flags.
    TypeTree();

    // Back to a fresh one-node tree.
    void Reset();

    TypeTreeIterator Root() const { return TypeTreeIterator(this, 0); }
    // Appends a child of parent; children must be added in depth-first order.
    TypeTreeIterator AddChild(const TypeTreeIterator& parent);

    TypeTreeNode& GetNode(const TypeTreeIterator& it) { return m_Nodes[it.GetNodeIndex()]; }
    const dynamic_array<TypeTreeNode>& GetNodes() const { return m_Nodes; }
    const dynamic_array<char>& GetStringBuffer() const { return m_StringBuffer; }
    const dynamic_array<uint32_t>& GetByteOffsets() const { return m_ByteOffsets; }

    void AssignTypeString(const TypeTreeIterator& it, const char* text);
    void AssignNameString(const TypeTreeIterator& it, const char* text);
    void AssignByteOffset(const TypeTreeIterator& it, uint32_t offset);

    // The string an offset names, or "" when it lies outside its buffer.
    const char* GetString(uint32_t offset) const;

    // The stored blob form: node count, string size, nodes, strings. Fails on data that does not fit or
    // describes no valid tree; on success the cursor is moved past the data.
    bool BlobRead(const uint8_t*& cursor, const uint8_t* end, int fileVersion, bool swap);

    // Every own offset names a terminated string of the buffer, every common offset lies in the common
    // buffer, the root has depth 0 and every other node a depth from 1 to its predecessor's + 1.
    bool IsValid() const;

private:
    uint32_t CreateString(const char* text);

    dynamic_array<TypeTreeNode> m_Nodes;
    dynamic_array<char> m_StringBuffer;
    dynamic_array<uint32_t> m_ByteOffsets;
};

// Reads a stored tree: the blob form for file versions 10 and 12 and later, the recursive form otherwise.
bool ReadTypeTree(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, int fileVersion, bool swap);

// True when both subtrees describe the same bytes: sizes, versions, names, types and alignment bits.
bool IsStreamedBinaryCompatible(const TypeTreeIterator& a, const TypeTreeIterator& b);

// Length of the text up to the first '.'.
int FindTypeTreeSeperator(const char* text);
// The descendant named by a '.'-separated path of field names, or the null iterator.
TypeTreeIterator FindAttributeInTypeTreeNoArrays(const TypeTreeIterator& it, const char* path);
