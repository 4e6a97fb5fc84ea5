#pragma once

#include <vector>

#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"

// Runs run(transfer) with a native-order writer over a fresh byte array and returns the bytes.
template<class Run>
std::vector<uint8_t> WriteStreamed(Run run, TransferInstructionFlags flags = kNoTransferInstructionFlags)
{
    dynamic_array<uint8_t> data;
    MemoryCacheWriter sink(data);
    StreamedBinaryWrite<false> transfer;
    CachedWriter& writer = transfer.Init(flags, BuildTargetSelection());
    writer.InitWrite(sink);
    run(transfer);
    writer.CompleteWriting();
    return std::vector<uint8_t>(data.begin(), data.end());
}

// The reader's end position and overrun state after a read.
struct ReadResult
{
    size_t end;
    bool outOfBounds;
};

// Runs run(transfer) with a streamed reader over the bytes.
template<bool kSwap, class Run>
ReadResult ReadStreamed(const std::vector<uint8_t>& bytes, Run run,
                        TransferInstructionFlags flags = kNoTransferInstructionFlags, MemLabelId label = kMemDefault)
{
    dynamic_array<uint8_t> data;
    data.assign(bytes.data(), bytes.data() + bytes.size());
    MemoryCacheReader source(data);
    StreamedBinaryRead<kSwap> transfer;
    CachedReader& reader = transfer.Init(flags, label);
    reader.InitRead(source, 0, data.size());
    run(transfer);
    ReadResult result;
    result.outOfBounds = reader.IsOutOfBounds();
    result.end = reader.End();
    return result;
}

// A value through its Transfer routine.
template<class T>
std::vector<uint8_t> WriteToBytes(T& value, TransferInstructionFlags flags = kNoTransferInstructionFlags)
{
    return WriteStreamed([&](auto& transfer) { transfer.Transfer(value, "Base"); }, flags);
}

template<bool kSwap, class T>
ReadResult ReadFromBytes(const std::vector<uint8_t>& bytes, T& value,
                         TransferInstructionFlags flags = kNoTransferInstructionFlags)
{
    return ReadStreamed<kSwap>(bytes, [&](auto& transfer) { transfer.Transfer(value, "Base"); }, flags);
}

// An object through its own transfer routine, as a file stores it (native byte order).
template<class T>
std::vector<uint8_t> WriteObjectBytes(T& object)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { object.VirtualRedirectTransfer(transfer); });
}

// The object read back from the bytes through its own transfer routine; whether exactly all of them were read.
template<class T>
bool ReadObjectBytes(T& object, const std::vector<uint8_t>& bytes)
{
    ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& transfer) { object.VirtualRedirectTransfer(transfer); });
    return !result.outOfBounds && result.end == bytes.size();
}
