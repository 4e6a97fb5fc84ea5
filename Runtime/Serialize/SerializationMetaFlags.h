#pragma once

// Stand-in until the streamed transfer is built: the instruction and meta flags the object model uses.

// Instruction flags of a transfer.
enum TransferInstructionFlags
{
    kNoTransferInstructionFlags = 0,
    kReadWriteFromSerializedFile = 1 << 0,   // references are (file index, local identifier)
    kThreadedSerialization = 1 << 23         // reading on the loading thread
};

// Meta flags of a field.
enum TransferMetaFlags
{
    kNoTransferFlags = 0,
    kHideInEditorMask = 1 << 0,
    kStrongPPtrMask = 1 << 6,
    kAlignBytesFlag = 1 << 14
};
