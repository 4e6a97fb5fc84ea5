/*
 * Builds a type tree from the calls a Transfer routine makes. BeginTransfer adds a node under the
 * active one and makes it active, and EndTransfer adds its size to the parent and steps back up,
 * so the calls must nest strictly. Sizes and the bit for padded children travel upwards this way,
 * while meta flags are handed down when a node is begun. The resulting layout, with an array's
 * count first and its element second, is the one SafeBinaryRead walks.
 */
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"

ProxyTransfer::ProxyTransfer(TypeTree& tree, TransferInstructionFlags flags, void* objectStart, int objectSize)
    : m_TypeTree(tree)
    , m_ObjectStart((char*)objectStart)
    , m_ObjectSize(objectSize)
    , m_ScriptingObjectStart(nullptr)
    , m_ScriptingObjectSize(0)
    , m_Index(0)
    , m_SimulatedByteOffset(0)
    , m_RequireTypelessData(false)
{
    m_Flags = flags;
}

void ProxyTransfer::SetScriptingObject(void* start, int size)
{
    m_ScriptingObjectStart = (char*)start;
    m_ScriptingObjectSize = size;
}

void ProxyTransfer::BeginTransfer(const char* name, const char* typeName, char* data, TransferMetaFlags metaFlags)
{
    TypeTreeIterator node;
    uint32_t flags;
    if (!m_ActiveFather.IsNull())
    {
        node = m_TypeTree.AddChild(m_ActiveFather);
        // The bit for padded children is masked out because it only travels upwards; a plain field
        // begun after a padded sibling would otherwise inherit it from the father.
        flags = ((uint32_t)metaFlags | m_ActiveFather.GetNode().m_MetaFlag) & ~(uint32_t)kAnyChildUsesAlignBytesFlag;
    }
    else
    {
        node = m_TypeTree.Root();
        flags = (uint32_t)metaFlags;
    }

    m_TypeTree.AssignTypeString(node, typeName);
    m_TypeTree.AssignNameString(node, name);
    TypeTreeNode& record = m_TypeTree.GetNode(node);
    record.m_MetaFlag = flags;
    record.m_ByteSize = 0;
    // A flagged node takes no number, so its neighbours stay consecutive, for example 4, -1, 5.
    if ((flags & kNoTypeTreeIndexFlag) != 0 && (m_Flags & kNoIndexForFlaggedNodes) != 0)
        record.m_Index = -1;
    else
        record.m_Index = m_Index++;

    if (m_ObjectStart != nullptr && data != nullptr)
    {
        const ptrdiff_t offset = data - m_ObjectStart;
        // Data outside both memory ranges, such as the temporary element of an array, gets no
        // offset. A field 16 bytes into the script instance is recorded as 0x80000010.
        const ptrdiff_t scriptOffset = m_ScriptingObjectStart != nullptr ? data - m_ScriptingObjectStart : -1;
        if (offset >= 0 && offset < m_ObjectSize)
            m_TypeTree.AssignByteOffset(node, (uint32_t)offset);
        else if (m_ScriptingObjectStart != nullptr && scriptOffset >= 0 && scriptOffset < m_ScriptingObjectSize)
            m_TypeTree.AssignByteOffset(node, (uint32_t)scriptOffset | TypeTree::kScriptingInstanceOffsetBit);
    }

    m_ActiveFather = node;
}

void ProxyTransfer::EndTransfer()
{
    if (m_ActiveFather.IsNull())
        return;
    const TypeTreeIterator child = m_ActiveFather;
    const TypeTreeIterator parent = child.Father();
    if (!parent.IsNull())
    {
        const TypeTreeNode& childNode = child.GetNode();
        TypeTreeNode& parentNode = m_TypeTree.GetNode(parent);
        // A size of -1 means variable and is contagious: one such child makes the parent, and in
        // turn its parents, variable too.
        if (parentNode.m_ByteSize == -1 || childNode.m_ByteSize == -1)
            parentNode.m_ByteSize = -1;
        else
            parentNode.m_ByteSize += childNode.m_ByteSize;
        if ((childNode.m_MetaFlag & kAnyChildUsesAlignBytesFlag) != 0)
            parentNode.m_MetaFlag |= kAnyChildUsesAlignBytesFlag;
    }
    m_ActiveFather = parent;
}

void ProxyTransfer::BeginArrayTransfer(const char* name, const char* typeName, int32_t& size,
                                       TransferMetaFlags metaFlags)
{
    BeginTransfer(name, typeName, nullptr, metaFlags);
    m_TypeTree.GetNode(m_ActiveFather).m_IsArray = 1;

    // The count node is begun and ended here, so the next field the caller transfers becomes the
    // array's second child, where readers expect the element.
    BeginTransfer("size", "int", (char*)&size, kNoTransferFlags);
    SetActiveByteSize(4);
    EndTransfer();
}

void ProxyTransfer::EndArrayTransfer()
{
    // Has to be set before EndTransfer, which passes the -1 on to the parent and then leaves this
    // node.
    if (!m_ActiveFather.IsNull())
        m_TypeTree.GetNode(m_ActiveFather).m_ByteSize = -1;
    EndTransfer();
}

void ProxyTransfer::SetVersion(int version)
{
    if (!m_ActiveFather.IsNull())
        m_TypeTree.GetNode(m_ActiveFather).m_Version = (int16_t)version;
}

void ProxyTransfer::Align()
{
    // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
    m_SimulatedByteOffset = (m_SimulatedByteOffset + 3) & ~3;
    if (m_ActiveFather.IsNull())
        return;
    const TypeTreeIterator first = m_ActiveFather.Children();
    if (first.IsNull())
        return;
    // Alignment adds no size: it is recorded on the field after which the stream is padded.
    m_TypeTree.GetNode(first.Last()).m_MetaFlag |= kAlignBytesFlag;
    m_TypeTree.GetNode(m_ActiveFather).m_MetaFlag |= kAnyChildUsesAlignBytesFlag;
}

void ProxyTransfer::TransferTypeless(unsigned* byteCount, const char* name, TransferMetaFlags metaFlags)
{
    int32_t size = 0;
    BeginArrayTransfer(name, "TypelessData", size, metaFlags);
    BeginTransfer("data", "UInt8", nullptr, metaFlags);
    SetActiveByteSize(1);
    EndTransfer();
    m_RequireTypelessData = true;
    EndArrayTransfer();
    // Runs after the array has ended, so that the padding bit lands on the array node itself and
    // not on its element.
    Align();
}

void ProxyTransfer::TransferTypelessData(unsigned byteCount, const void* data, TransferMetaFlags metaFlags)
{
    m_RequireTypelessData = false;
}

void ProxyTransfer::SetActiveByteSize(int size)
{
    if (!m_ActiveFather.IsNull())
        m_TypeTree.GetNode(m_ActiveFather).m_ByteSize = size;
    m_SimulatedByteOffset += size;
}
