/*
 * Turns a type tree into bytes appended to a caller's vector, leaving what is already there. Write
 * picks the form by file version: the blob copies the node array and string buffer whole, while
 * the recursive form walks the tree and spells out each node's strings. The swap flag means the
 * reverse of this machine's byte order, not a particular order.
 */
#pragma once

// Writes a type tree in the stored forms the engine reads: the blob form (file versions 10 and 12 and later)
// and the recursive form (the other versions), in either byte order.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TypeTree.h"

namespace TypeTreeWriter
{
// The value is passed by copy, so swapping it leaves the caller's variable alone. T must be
// spelled out at calls where the field's type differs from the stored width.
template<class T>
inline void Append(std::vector<uint8_t>& out, T value, bool swap)
{
    if (swap)
        SwapEndianBytes(value);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The terminating zero is written too, as it is the only mark of where the string ends.
inline void AppendString(std::vector<uint8_t>& out, const char* text)
{
    out.insert(out.end(), text, text + std::strlen(text) + 1);
}

inline void WriteBlob(const TypeTree& tree, std::vector<uint8_t>& out, bool swap)
{
    const dynamic_array<TypeTreeNode>& nodes = tree.GetNodes();
    const dynamic_array<char>& strings = tree.GetStringBuffer();
    Append<int32_t>(out, (int32_t)nodes.size(), swap);
    Append<int32_t>(out, (int32_t)strings.size(), swap);
    for (const TypeTreeNode& source : nodes)
    {
        // Swapping works on a copy because the tree is const. The node then goes out as its memory
        // image, so the struct's layout is the stored layout, and a new multi-byte field needs its
        // own swap line here.
        TypeTreeNode node = source;
        if (swap)
        {
            SwapEndianBytes(node.m_Version);
            SwapEndianBytes(node.m_TypeStrOffset);
            SwapEndianBytes(node.m_NameStrOffset);
            SwapEndianBytes(node.m_ByteSize);
            SwapEndianBytes(node.m_Index);
            SwapEndianBytes(node.m_MetaFlag);
        }
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&node);
        out.insert(out.end(), bytes, bytes + sizeof(TypeTreeNode));
    }
    out.insert(out.end(), strings.begin(), strings.end());
}

// Writes a node before its children. A node of type "int" named "x" takes 6 bytes of strings plus
// 16 bytes of numbers in version 3, 28 in version 2 and 24 otherwise.
inline void WriteRecursiveNode(const TypeTreeIterator& it, std::vector<uint8_t>& out, int fileVersion, bool swap)
{
    const TypeTreeNode& node = it.GetNode();
    AppendString(out, it.Type());
    AppendString(out, it.Name());
    Append<int32_t>(out, node.m_ByteSize, swap);
    if (fileVersion == 3)
    {
        Append<int32_t>(out, node.m_IsArray, swap);
        Append<int32_t>(out, node.m_Version, swap);
    }
    else
    {
        if (fileVersion == 2)
            Append<int32_t>(out, 0, swap);
        Append<int32_t>(out, node.m_Index, swap);
        Append<int32_t>(out, node.m_IsArray, swap);
        Append<int32_t>(out, node.m_Version, swap);
        Append<int32_t>(out, (int32_t)node.m_MetaFlag, swap);
    }
    // The count precedes the children in the stream, so they are walked once to count and again to
    // write.
    int32_t children = 0;
    for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
        ++children;
    Append<int32_t>(out, children, swap);
    for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
        WriteRecursiveNode(child, out, fileVersion, swap);
}

// The form the reader expects for the file version.
inline void Write(const TypeTree& tree, std::vector<uint8_t>& out, int fileVersion, bool swap)
{
    if (fileVersion == 10 || fileVersion >= 12)
        WriteBlob(tree, out, swap);
    else
        WriteRecursiveNode(tree.Root(), out, fileVersion, swap);
}
}
