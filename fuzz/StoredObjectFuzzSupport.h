#pragma once

// Reading a stored object from fuzz input: the first byte picks the byte order (bit 0 set: the other one), the
// rest is the object's stored bytes, read with the streamed reader a serialized file uses for the object.
#include <cstdint>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "fuzz/FuzzSupport.h"

namespace fuzzsupport
{
// What a read left: whether it ran past the end, and how many bytes it took.
struct StoredRead
{
    bool inBounds = false;
    size_t consumed = 0;
};

template<bool kSwap>
StoredRead ReadStoredAs(Object& object, const uint8_t* data, size_t size, TransferInstructionFlags flags)
{
    dynamic_array<uint8_t> bytes;
    bytes.assign(data, data + size);
    MemoryCacheReader source(bytes);
    StreamedBinaryRead<kSwap> transfer;
    CachedReader& reader = transfer.Init(flags, kMemDefault);
    reader.InitRead(source, 0, bytes.size());
    object.VirtualRedirectTransfer(transfer);
    StoredRead read;
    read.inBounds = !reader.IsOutOfBounds();
    read.consumed = reader.GetPosition();
    return read;
}

inline StoredRead ReadStoredWith(Object& object, const uint8_t* data, size_t size, TransferInstructionFlags flags)
{
    if (size == 0)
        return StoredRead();
    return (data[0] & 1) != 0 ? ReadStoredAs<true>(object, data + 1, size - 1, flags)
                              : ReadStoredAs<false>(object, data + 1, size - 1, flags);
}

// A new object of the class, reset, then read from the input as a serialized file reads an object (references
// outside a file read as none), with the log's counts started afresh; its check and awake are the caller's.
template<class T>
T* ProduceStored(const uint8_t* data, size_t size)
{
    T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    ResetCounts();
    ReadStoredWith(*object, data, size, kReadWriteFromSerializedFile);
    return object;
}

// False when the read ran past the end of the input.
inline bool ReadStored(Object& object, const uint8_t* data, size_t size)
{
    return ReadStoredWith(object, data, size, kNoTransferInstructionFlags).inBounds;
}
}
