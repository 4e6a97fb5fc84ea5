/*
 * Stores a serialized layout as a flat, depth-first array of nodes and reads it from two stored
 * forms. An iterator is a tree pointer and an index; children, siblings and fathers are found by
 * comparing the depths of nearby nodes, so the order of the array is the structure. Strings are
 * offsets, with bit 31 choosing the shared common-string buffer over the tree's own. ReadTypeTree
 * picks the blob or the recursive reader, and either result must pass IsValid to be accepted. A
 * null iterator has no tree to dereference, so callers test IsNull before moving on or reading a
 * node.
 */
#include "Runtime/Serialize/TypeTree.h"

#include <cstring>

#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Utilities/CommonString.h"
#include "Runtime/Utilities/CommonStringTable.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const char kHeaderInvalid[] = "Fatal error while reading file. Header is invalid!";

// Limits of the recursive form.
const int kMaxOpenLevels = 50;
const int32_t kMaxChildCount = 5000;

const char* const kEmpty = "";

// String offset 0 points into the tree's own buffer, so a node whose strings are never assigned
// shows the first string stored there, or an empty one while the buffer is empty.
TypeTreeNode MakeDefaultNode(uint8_t depth)
{
    TypeTreeNode node;
    node.m_Version = 1;
    node.m_Depth = depth;
    node.m_IsArray = 0;
    node.m_TypeStrOffset = 0;
    node.m_NameStrOffset = 0;
    node.m_ByteSize = -1;
    node.m_Index = -1;
    node.m_MetaFlag = 0;
    return node;
}
}

// ---------------------------------------------------------------------------------------------------------------
// TypeTreeIterator

const TypeTreeNode& TypeTreeIterator::GetNode() const
{
    return m_Tree->GetNodes()[m_Index];
}

const char* TypeTreeIterator::Name() const
{
    return m_Tree->GetString(GetNode().m_NameStrOffset);
}

const char* TypeTreeIterator::Type() const
{
    return m_Tree->GetString(GetNode().m_TypeStrOffset);
}

TypeTreeIterator TypeTreeIterator::Children() const
{
    // In depth-first order a first child sits directly after its parent, so one depth check is
    // enough.
    const dynamic_array<TypeTreeNode>& nodes = m_Tree->GetNodes();
    const size_t child = m_Index + 1;
    if (child < nodes.size() && nodes[child].m_Depth == nodes[m_Index].m_Depth + 1)
        return TypeTreeIterator(m_Tree, child);
    return TypeTreeIterator();
}

TypeTreeIterator TypeTreeIterator::Next() const
{
    const dynamic_array<TypeTreeNode>& nodes = m_Tree->GetNodes();
    const uint8_t depth = nodes[m_Index].m_Depth;
    // Deeper nodes belong to this node's subtree and are passed over. With depths 0 1 2 1, the
    // sibling after index 1 is index 3; a shallower node ends the search.
    for (size_t i = m_Index + 1; i < nodes.size(); ++i)
    {
        if (nodes[i].m_Depth == depth)
            return TypeTreeIterator(m_Tree, i);
        if (nodes[i].m_Depth < depth)
            break;
    }
    return TypeTreeIterator();
}

TypeTreeIterator TypeTreeIterator::Father() const
{
    const dynamic_array<TypeTreeNode>& nodes = m_Tree->GetNodes();
    const uint8_t depth = nodes[m_Index].m_Depth;
    if (depth == 0)
        return TypeTreeIterator();
    // The nearest earlier node one level up is the father. Testing before decrementing starts at
    // m_Index - 1 and still visits index 0 without wrapping the unsigned counter.
    for (size_t i = m_Index; i-- > 0;)
    {
        if (nodes[i].m_Depth == depth - 1)
            return TypeTreeIterator(m_Tree, i);
    }
    return TypeTreeIterator();
}

TypeTreeIterator TypeTreeIterator::Last() const
{
    TypeTreeIterator last = *this;
    for (TypeTreeIterator next = Next(); !next.IsNull(); next = next.Next())
        last = next;
    return last;
}

uint32_t TypeTreeIterator::ByteOffset() const
{
    // Offsets are stored only when assigned, so this array may be shorter than the node array, and
    // it is empty after a read.
    const dynamic_array<uint32_t>& offsets = m_Tree->GetByteOffsets();
    return m_Index < offsets.size() ? offsets[m_Index] : (uint32_t)TypeTree::kNoByteOffset;
}

// ---------------------------------------------------------------------------------------------------------------
// TypeTree

TypeTree::TypeTree()
    : m_Nodes(kMemTypeTree)
    , m_StringBuffer(kMemTypeTree)
    , m_ByteOffsets(kMemTypeTree)
{
    m_Nodes.push_back(MakeDefaultNode(0));
}

void TypeTree::Reset()
{
    m_Nodes.clear();
    m_StringBuffer.clear();
    m_ByteOffsets.clear();
    m_Nodes.push_back(MakeDefaultNode(0));
}

TypeTreeIterator TypeTree::AddChild(const TypeTreeIterator& parent)
{
    // The node goes to the end of the array whatever the parent is. Adding to a parent after its
    // next sibling has been added would put the child under that sibling.
    const uint8_t depth = (uint8_t)(m_Nodes[parent.GetNodeIndex()].m_Depth + 1);
    m_Nodes.push_back(MakeDefaultNode(depth));
    return TypeTreeIterator(this, m_Nodes.size() - 1);
}

const char* TypeTree::GetString(uint32_t offset) const
{
    if ((offset & kCommonStringBit) != 0)
    {
        const char* text = Korva::CommonString::FromOffset(offset & ~kCommonStringBit);
        return text != nullptr ? text : kEmpty;
    }
    // Own strings are terminated inside the buffer (checked when a tree is read).
    return offset < m_StringBuffer.size() ? m_StringBuffer.data() + offset : kEmpty;
}

uint32_t TypeTree::CreateString(const char* text)
{
    if (text == nullptr)
        text = "";
    // Common strings take no room in the tree. A common offset of 12 is stored as 0x8000000C.
    if (const char* common = FindCommonString(text))
        return Korva::CommonString::GetOffset(common) | kCommonStringBit;

    const char* begin = m_StringBuffer.data();
    const char* end = begin + m_StringBuffer.size();
    // An equal string already stored is reused. If the buffer holds ab and cd, at 0 and 3, asking
    // for cd gives 3, while a new ef is appended at 6.
    for (const char* s = begin; s < end;)
    {
        const size_t length = strnlen(s, (size_t)(end - s));
        if (s + length == end)
            break; // unterminated tail
        if (std::strcmp(s, text) == 0)
            return (uint32_t)(s - begin);
        s += length + 1;
    }

    const uint32_t offset = (uint32_t)m_StringBuffer.size();
    const size_t length = std::strlen(text);
    m_StringBuffer.insert(m_StringBuffer.end(), text, text + length + 1);
    return offset;
}

void TypeTree::AssignTypeString(const TypeTreeIterator& it, const char* text)
{
    const uint32_t offset = CreateString(text);
    m_Nodes[it.GetNodeIndex()].m_TypeStrOffset = offset;
}

void TypeTree::AssignNameString(const TypeTreeIterator& it, const char* text)
{
    const uint32_t offset = CreateString(text);
    m_Nodes[it.GetNodeIndex()].m_NameStrOffset = offset;
}

void TypeTree::AssignByteOffset(const TypeTreeIterator& it, uint32_t offset)
{
    const size_t index = it.GetNodeIndex();
    // Nodes without an offset leave gaps: assigning index 3 when one entry exists grows the array
    // to four, and entries 1 and 2 read as kNoByteOffset.
    if (m_ByteOffsets.size() <= index)
        m_ByteOffsets.resize_initialized(index + 1, (uint32_t)kNoByteOffset);
    m_ByteOffsets[index] = offset;
}

bool TypeTree::IsValid() const
{
    if (m_Nodes.empty() || m_Nodes[0].m_Depth != 0)
        return false;

    const char* strings = m_StringBuffer.data();
    const size_t stringSize = m_StringBuffer.size();
    for (size_t i = 0; i < m_Nodes.size(); ++i)
    {
        const TypeTreeNode& node = m_Nodes[i];
        // Depths 0 1 2 1 pass. 0 2 fails because the second node would have no father, and another
        // 0 would be a second root.
        if (i != 0 && (node.m_Depth == 0 || node.m_Depth > m_Nodes[i - 1].m_Depth + 1))
            return false;
        const uint32_t offsets[2] = {node.m_TypeStrOffset, node.m_NameStrOffset};
        for (uint32_t offset : offsets)
        {
            if ((offset & kCommonStringBit) != 0)
            {
                if ((offset & ~kCommonStringBit) >= (uint32_t)Korva::CommonString::kBufferSize)
                    return false;
            }
            else if (offset >= stringSize || std::memchr(strings + offset, 0, stringSize - offset) == nullptr)
                return false;
        }
    }
    return true;
}

bool TypeTree::BlobRead(const uint8_t*& cursor, const uint8_t* end, int fileVersion, bool swap)
{
    const uint8_t* p = cursor;
    if (end < p || end - p < 8)
    {
        ErrorString(kHeaderInvalid);
        return false;
    }

    int32_t nodeCount;
    int32_t stringSize;
    std::memcpy(&nodeCount, p, 4);
    std::memcpy(&stringSize, p + 4, 4);
    if (swap)
    {
        SwapEndianBytes(nodeCount);
        SwapEndianBytes(stringSize);
    }
    p += 8;

    // Both counts come from the file: no negative values, and the whole record inside the data.
    const uint64_t available = (uint64_t)(end - p);
    // The sum is done in 64 bits so that a large node count cannot wrap. Three nodes and 10 string
    // bytes need 3 * 24 + 10 = 82 bytes after the header. A failure here leaves the tree as it
    // was, whereas one found by IsValid below resets it; neither moves the caller's cursor.
    if (nodeCount <= 0 || stringSize < 0 ||
        (uint64_t)nodeCount * sizeof(TypeTreeNode) + (uint64_t)stringSize > available)
    {
        ErrorString(kHeaderInvalid);
        return false;
    }

    m_Nodes.clear();
    m_StringBuffer.clear();
    m_ByteOffsets.clear();

    m_Nodes.resize_initialized((size_t)nodeCount, MakeDefaultNode(0));
    std::memcpy((void*)m_Nodes.data(), p, (size_t)nodeCount * sizeof(TypeTreeNode));
    p += (size_t)nodeCount * sizeof(TypeTreeNode);
    if (swap)
    {
        // m_Depth and m_IsArray are single bytes and have no byte order to swap.
        for (TypeTreeNode& node : m_Nodes)
        {
            SwapEndianBytes(node.m_Version);
            SwapEndianBytes(node.m_TypeStrOffset);
            SwapEndianBytes(node.m_NameStrOffset);
            SwapEndianBytes(node.m_ByteSize);
            SwapEndianBytes(node.m_Index);
            SwapEndianBytes(node.m_MetaFlag);
        }
    }

    m_StringBuffer.assign((const char*)p, (const char*)p + stringSize);
    p += stringSize;

    if (!IsValid())
    {
        ErrorString(kHeaderInvalid);
        Reset();
        return false;
    }
    cursor = p;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Recursive stored form

namespace
{
// Reads a node's record and then its children, depth first, which is the order AddChild needs.
// Strings are only pointed to in the input until they are assigned to the tree. A failed read
// leaves a partial tree, which ReadTypeTree discards.
class RecursiveTreeReader
{
public:
    RecursiveTreeReader(TypeTree& tree, const uint8_t* cursor, const uint8_t* end, int fileVersion, bool swap)
        : m_Tree(tree), m_Cursor(cursor), m_End(end), m_FileVersion(fileVersion), m_Swap(swap), m_OpenLevels(0)
    {
    }

    const uint8_t* GetCursor() const { return m_Cursor; }

    bool ReadNode(const TypeTreeIterator& it)
    {
        const char* type;
        const char* name;
        if (!ReadString(type) || !ReadString(name))
            return false;

        // Older files name 32-bit integers by their sized names.
        const char* common = FindCommonString(type);
        // The match is by address, so it relies on FindCommonString returning the shared literal
        // itself.
        if (common == Korva::CommonString::gLiteral_SInt32)
            type = Korva::CommonString::gLiteral_int;
        else if (common == Korva::CommonString::gLiteral_UInt32)
            type = Korva::CommonString::gLiteral_unsigned_int;
        m_Tree.AssignTypeString(it, type);
        m_Tree.AssignNameString(it, name);

        // Version 3 records hold no index or meta flags, so the defaults -1 and 0 stand. Version 2
        // has an extra integer after the byte size, which is read and dropped.
        int32_t byteSize, isArray, version, index = -1, metaFlags = 0;
        if (!ReadInt(byteSize))
            return false;
        if (m_FileVersion == 3)
        {
            if (!ReadInt(isArray) || !ReadInt(version))
                return false;
        }
        else
        {
            int32_t skipped;
            if (m_FileVersion == 2 && !ReadInt(skipped))
                return false;
            if (!ReadInt(index) || !ReadInt(isArray) || !ReadInt(version) || !ReadInt(metaFlags))
                return false;
        }

        // AddChild may move the node array and leave this reference dangling, so all fields are
        // set before the children are read.
        TypeTreeNode& node = m_Tree.GetNode(it);
        node.m_ByteSize = byteSize;
        node.m_IsArray = (uint8_t)(isArray & 0xFF);
        node.m_Version = (int16_t)version;
        node.m_Index = index;
        node.m_MetaFlag = (uint32_t)metaFlags;

        int32_t childCount;
        if (!ReadInt(childCount))
            return false;
        // A node at depth d is read with d levels open, so 49 is the deepest accepted depth and a
        // node at 50 fails even without children. Child counts from 0 to 5000 pass.
        if (m_OpenLevels >= kMaxOpenLevels || childCount < 0 || childCount > kMaxChildCount)
        {
            ErrorString(kHeaderInvalid);
            return false;
        }

        ++m_OpenLevels;
        for (int32_t i = 0; i < childCount; ++i)
        {
            TypeTreeIterator child = m_Tree.AddChild(it);
            if (!ReadNode(child))
            {
                --m_OpenLevels;
                return false;
            }
        }
        --m_OpenLevels;
        return true;
    }

private:
    bool ReadString(const char*& text)
    {
        const void* terminator = m_Cursor < m_End ? std::memchr(m_Cursor, 0, (size_t)(m_End - m_Cursor)) : nullptr;
        if (terminator == nullptr)
        {
            ErrorString(kHeaderInvalid);
            return false;
        }
        text = (const char*)m_Cursor;
        m_Cursor = (const uint8_t*)terminator + 1;
        return true;
    }

    bool ReadInt(int32_t& value)
    {
        if (m_End < m_Cursor || m_End - m_Cursor < 4)
        {
            ErrorString(kHeaderInvalid);
            return false;
        }
        // The strings before it can leave the cursor at any alignment, hence the copy.
        std::memcpy(&value, m_Cursor, 4);
        if (m_Swap)
            SwapEndianBytes(value);
        m_Cursor += 4;
        return true;
    }

    TypeTree& m_Tree;
    const uint8_t* m_Cursor;
    const uint8_t* m_End;
    int m_FileVersion;
    bool m_Swap;
    int m_OpenLevels;
};
}

bool ReadTypeTree(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, int fileVersion, bool swap)
{
    // Version 11 takes the recursive form although 10 and 12 use the blob.
    if (fileVersion == 10 || fileVersion >= 12)
        return tree.BlobRead(cursor, end, fileVersion, swap);

    tree.Reset();
    RecursiveTreeReader reader(tree, cursor, end, fileVersion, swap);
    if (!reader.ReadNode(tree.Root()) || !tree.IsValid())
    {
        tree.Reset();
        return false;
    }
    cursor = reader.GetCursor();
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Comparison and lookup

bool IsStreamedBinaryCompatible(const TypeTreeIterator& a, const TypeTreeIterator& b)
{
    const TypeTreeNode& na = a.GetNode();
    const TypeTreeNode& nb = b.GetNode();
    // Names and types are compared as text because equal strings can have different offsets in two
    // trees. Index, other meta flags and byte offsets play no part, so fields may lie at different
    // places in memory.
    if (na.m_ByteSize != nb.m_ByteSize || na.m_Version != nb.m_Version ||
        (na.m_MetaFlag & kAlignBytesFlag) != (nb.m_MetaFlag & kAlignBytesFlag) || std::strcmp(a.Name(), b.Name()) != 0 ||
        std::strcmp(a.Type(), b.Type()) != 0)
        return false;

    TypeTreeIterator ca = a.Children();
    TypeTreeIterator cb = b.Children();
    while (!ca.IsNull() && !cb.IsNull())
    {
        if (!IsStreamedBinaryCompatible(ca, cb))
            return false;
        ca = ca.Next();
        cb = cb.Next();
    }
    // Both lists must end together: two children against three is a mismatch.
    return ca.IsNull() && cb.IsNull();
}

int FindTypeTreeSeperator(const char* text)
{
    const char* p = text;
    while (*p != '\0' && *p != '.')
        ++p;
    // For m_Position.x this is 10; without a dot it is the whole length.
    return (int)(p - text);
}

TypeTreeIterator FindAttributeInTypeTreeNoArrays(const TypeTreeIterator& it, const char* path)
{
    const int length = FindTypeTreeSeperator(path);
    for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
    {
        const char* name = child.Name();
        // Comparing lengths as well keeps m_Pos from matching m_Position.
        if ((int)std::strlen(name) != length || std::strncmp(name, path, (size_t)length) != 0)
            continue;
        if (path[length] == '\0')
            return child;
        // Continues after the dot. The first child with the name decides: if the rest of the path
        // is not found below it, later siblings of the same name are not tried.
        return FindAttributeInTypeTreeNoArrays(child, path + length + 1);
    }
    return TypeTreeIterator();
}
