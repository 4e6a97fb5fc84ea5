#pragma once

#include <cstdint>

// Flags a Transfer routine passes with a field. Bits not named here are passed through untouched.
enum TransferMetaFlags : uint32_t
{
    kNoTransferFlags = 0,
    kHideInEditorMask = 0x1,              // set on the fields of a reference and on names
    kStrongPPtrMask = 0x40,               // reference collectors follow the referenced object
    kTreatIntegerValueAsBoolean = 0x100,  // the stored integer is a truth value
    kScriptFieldFlag = 0x800,             // a field selected from a script class
    kSimpleEditorMask = 0x800,            // the same bit on a plain value field of a settings manager
    kNoTypeTreeIndexFlag = 0x1000,        // with kNoIndexForFlaggedNodes: the type-tree node gets no index
    kAlignBytesFlag = 0x4000,             // the stream is aligned to 4 bytes after this field
    kAnyChildUsesAlignBytesFlag = 0x8000, // some descendant carries kAlignBytesFlag
    kCompactNodeFlag = 0x200000,          // a small value type whose children are shown on one line
    kBitMaskValueFlag = 0x400000,         // the stored integer is a bit mask
    kTreatIntegerValueAsCharacter = 0x2000000 // the stored 16-bit value is a character
};

inline TransferMetaFlags operator|(TransferMetaFlags a, TransferMetaFlags b)
{
    return (TransferMetaFlags)((uint32_t)a | (uint32_t)b);
}

// Flags that describe a whole transfer.
enum TransferInstructionFlags : uint32_t
{
    kNoTransferInstructionFlags = 0,
    kReadWriteFromSerializedFile = 0x1,      // references are stored as (file index, local identifier)
    kNoIndexForFlaggedNodes = 0x20,          // type-tree build: nodes with kNoTypeTreeIndexFlag get no index
    kLoadedFromSerializedFile = 0x100,       // added to every serialized file opened for reading
    kSwapEndianess = 0x200,                  // stored data has the other byte order
    kCompareWithStoredTypeTree = 0x2000,     // type-tree build that compares with a stored layout
    kSerializeCopy = 0x4000,                 // copying an object's serialized state
    kThreadedSerialization = 0x800000,       // reading on the loading thread
    kBuiltinResourcesFile = 0x1000000        // reading the built-in resources file
};

inline TransferInstructionFlags operator|(TransferInstructionFlags a, TransferInstructionFlags b)
{
    return (TransferInstructionFlags)((uint32_t)a | (uint32_t)b);
}
