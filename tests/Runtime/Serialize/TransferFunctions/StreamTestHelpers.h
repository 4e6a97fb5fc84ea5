/*
 * Turns a value into bytes and back in memory through the streamed binary transfers, so that tests
 * can compare layouts byte by byte. Both directions call the value's own Transfer under the root
 * name "Base"; the reader can also swap byte order. The results are plain copies that outlive the
 * local streams.
 */
#pragma once

#include <vector>

#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"

// Writes a value with its Transfer routine into a fresh byte array.
template<class T>
std::vector<uint8_t> WriteToBytes(T& value, TransferInstructionFlags flags = kNoTransferInstructionFlags)
{
    dynamic_array<uint8_t> data;
    MemoryCacheWriter sink(data);
    StreamedBinaryWrite<false> transfer;
    CachedWriter& writer = transfer.Init(flags, BuildTargetSelection());
    writer.InitWrite(sink);
    transfer.Transfer(value, "Base");
    // Has to come before the copy below, which takes the contents of data as the finished stream.
    writer.CompleteWriting();
    return std::vector<uint8_t>(data.begin(), data.end());
}

// Reads a value with its Transfer routine; gives the reader's end position and overrun state.
struct ReadResult
{
    size_t end;
    bool outOfBounds;
};

template<bool kSwap, class T>
ReadResult ReadFromBytes(const std::vector<uint8_t>& bytes, T& value,
                         TransferInstructionFlags flags = kNoTransferInstructionFlags)
{
    dynamic_array<uint8_t> data;
    data.assign(bytes.data(), bytes.data() + bytes.size());
    MemoryCacheReader source(data);
    StreamedBinaryRead<kSwap> transfer;
    CachedReader& reader = transfer.Init(flags, kMemDefault);
    reader.InitRead(source, 0, data.size());
    transfer.Transfer(value, "Base");
    ReadResult result;
    // Overrun is reported through the result and not asserted here, so tests can feed damaged
    // input on purpose.
    result.outOfBounds = reader.IsOutOfBounds();
    result.end = reader.End();
    return result;
}
