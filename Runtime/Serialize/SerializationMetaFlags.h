#pragma once

// Stand-in until the streamed transfer is built: the instruction and meta flags the object model uses.
#include <cstdint>

// Instruction flags of a transfer.
enum TransferInstructionFlags : uint32_t
{
    kNoTransferInstructionFlags = 0,
    kReadWriteFromSerializedFile = 1 << 0,   // references are (file index, local identifier)
    kSerializeCopy = 1 << 14,                // copying an object's serialized state
    kThreadedSerialization = 1 << 23         // reading on the loading thread
};

// Meta flags of a field.
enum TransferMetaFlags : uint32_t
{
    kNoTransferFlags = 0,
    kHideInEditorMask = 1 << 0,
    kStrongPPtrMask = 1 << 6,
    kAlignBytesFlag = 1 << 14
};
