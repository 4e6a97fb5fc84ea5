/*
 * Builds a binary image of nested structures in one growing byte array. Push reserves a zeroed
 * structure and makes it current, WriteField fills it from front to back, and Pop returns to the
 * enclosing one. Pointers are stored as distances from their own position, so the image can be
 * moved as a whole. A pointer is written before its data is pushed; afterwards ReduceCopyImpl can
 * replace that data with an identical earlier block.
 */
#include "Runtime/Serialize/Blobification/BlobWrite.h"

#include <cstring>

#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Targets whose blobs hold 8-byte pointers.
const BuildTargetPlatform k64BitBlobTargets[] = {(BuildTargetPlatform)19, (BuildTargetPlatform)24,
                                                 (BuildTargetPlatform)25};

// Rounds up to a multiple: 13 with alignment 8 gives 16, and 16 stays 16. Alignments 0 and 1
// change nothing, which also avoids dividing by zero.
size_t AlignUp(size_t value, size_t alignment)
{
    if (alignment <= 1)
        return value;
    return (value + alignment - 1) / alignment * alignment;
}
}

bool IsBuildTarget64BitBlob(BuildTargetPlatform target)
{
    for (BuildTargetPlatform candidate : k64BitBlobTargets)
        if (candidate == target)
            return true;
    return false;
}

BlobWrite::BlobWrite(container_type& blob, TransferInstructionFlags flags, BuildTargetPlatform target)
    : m_Blob(blob)
    , m_TargetPlatform(target)
    , m_PushNext(true)
    , m_ReduceCopy(false)
    , m_Use64BitPointers(IsBuildTarget64BitBlob(target))
    , m_SwapEndianess((flags & kSwapEndianess) != 0)
{
    m_Flags = flags;
}

// With 13 bytes in the blob, a size of 12 and alignment 8, the structure starts at 16 and the blob
// grows to 28. Padding and unwritten fields stay zero.
void BlobWrite::Push(size_t size, const void* data, size_t alignment)
{
    const size_t offset = AlignUp(m_Blob.size(), alignment);
    m_Blob.resize_initialized(offset + size, 0);
    TypeContext context = {offset, 0, data, size};
    m_Context.push_back(context);
    m_PushNext = false;
}

void BlobWrite::Pop()
{
    if (!m_Context.empty())
        m_Context.pop_back();
}

void BlobWrite::WriteField(const void* bytes, size_t size)
{
    if (m_Context.empty())
    {
        ErrorString("Blob field written outside a structure");
        return;
    }
    TypeContext& context = m_Context.back();
    const size_t location = context.offset + context.fieldOffset;
    // The first test keeps the field inside its structure, the second inside the blob. A refused
    // write does not advance fieldOffset.
    if (context.fieldOffset + size > context.size || location + size > m_Blob.size())
    {
        ErrorString("Blob field written past its structure");
        return;
    }
    std::memcpy(m_Blob.data() + location, bytes, size);
    context.fieldOffset += size;
}

void BlobWrite::WritePtrValueAtLocation(size_t location, int64_t value)
{
    const size_t size = m_Use64BitPointers ? 8 : 4;
    if (location + size > m_Blob.size())
    {
        ErrorString("Blob pointer written past the blob's end");
        return;
    }
    if (m_Use64BitPointers)
    {
        // Swapped as one 64-bit value: the high word first, each word's bytes reversed.
        if (m_SwapEndianess)
            SwapEndianBytes(value);
        std::memcpy(m_Blob.data() + location, &value, 8);
    }
    else
    {
        // Keeps the low 32 bits, enough for distances within the signed 32-bit range.
        int32_t low = (int32_t)value;
        if (m_SwapEndianess)
            SwapEndianBytes(low);
        std::memcpy(m_Blob.data() + location, &low, 4);
    }
}

// Writes the distance to where the next Push with the same alignment will start. With the pointer
// at 8, a blob of 20 bytes and alignment 8, the data starts at 24 and the stored value is 16.
// Without data it stores 0.
void BlobWrite::TransferPtrImpl(bool hasData, ReduceCopyData* reduce, size_t alignment)
{
    if (m_Context.empty())
    {
        ErrorString("Blob pointer written outside a structure");
        return;
    }
    TypeContext& context = m_Context.back();
    const size_t location = context.offset + context.fieldOffset;
    const size_t dataStart = AlignUp(m_Blob.size(), alignment);
    WritePtrValueAtLocation(location, hasData ? (int64_t)dataStart - (int64_t)location : 0);
    if (reduce != nullptr)
    {
        if (hasData)
        {
            reduce->ptrPosition = location;
            reduce->dataStart = dataStart;
            // The size before padding, so cutting back to it removes the alignment gap along with
            // the data.
            reduce->blobSize = m_Blob.size();
        }
        else
            reduce->ptrPosition = reduce->dataStart = reduce->blobSize = ReduceCopyData::kNoData;
    }
    context.fieldOffset += m_Use64BitPointers ? 8 : 4;
    if (HasOffsetPtrWithDebugPtr())
        context.fieldOffset += 4;
    // Records whether there is data to push for this pointer.
    m_PushNext = hasData;
}

// Runs once the data is complete, because everything from dataStart to the blob's end is compared.
// With dataStart and blobSize 64, a blob of 80 bytes and alignment 8, it tries 0, 8 and so on up
// to 48. A match at 32 for a pointer at 8 stores 24 and cuts the blob back to 64.
void BlobWrite::ReduceCopyImpl(const ReduceCopyData& reduce, size_t alignment)
{
    if (!m_ReduceCopy || reduce.dataStart == ReduceCopyData::kNoData || reduce.dataStart == 0)
        return;
    // Keeps the subtraction below from wrapping around when the blob is shorter than dataStart.
    if (reduce.dataStart > m_Blob.size() || reduce.blobSize > reduce.dataStart)
        return;
    // A step of 0 would never advance the search.
    if (alignment == 0)
        alignment = 1;

    const size_t length = m_Blob.size() - reduce.dataStart;
    const uint8_t* blob = m_Blob.data();
    // Only a block that ends where the new data starts, or earlier, stays inside the blob once the new data
    // is cut off.
    for (size_t match = 0; match + length <= reduce.dataStart; match += alignment)
    {
        if (std::memcmp(blob + match, blob + reduce.dataStart, length) != 0)
            continue;
        WritePtrValueAtLocation(reduce.ptrPosition, (int64_t)match - (int64_t)reduce.ptrPosition);
        m_Blob.resize_initialized(reduce.blobSize);
        return;
    }
}
