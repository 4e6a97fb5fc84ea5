// Any bytes as the body of a web stream, decoded into the memory file system. The first byte picks the decoder
// (even: stored, odd: LZMA), the second the size of the pieces fed. Every input must end finished or with an error
// text, and every file written must lie under "mem:/" and go with the decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PlatformDependent/CommonWebPlugin/FileStreamDecoders.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem.h"
#include "fuzz/EngineFuzzSupport.h"

namespace
{
// Bounds the uncompressed size an LZMA body may claim, so that an input cannot ask for gigabytes of output.
const uint32_t kWebStreamFuzzMaxBody = 1 << 20;

[[noreturn]] void WebStreamFuzzFail()
{
    std::abort();
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartEngineOnNullDevice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool compressed = (data[0] & 1) != 0;
    const size_t piece = 1 + size_t(data[1]) * 997;
    std::vector<uint8_t> body(data + 2, data + size);
    if (compressed && body.size() >= 9)
    {
        uint32_t total = uint32_t(body[5]) | uint32_t(body[6]) << 8 | uint32_t(body[7]) << 16 |
                         uint32_t(body[8]) << 24;
        total %= kWebStreamFuzzMaxBody;
        for (int i = 0; i < 4; ++i)
            body[5 + i] = uint8_t(total >> (8 * i));
    }

    FileStream* decoder;
    if (compressed)
    {
        decoder = KORVA_NEW(CompressedFileStreamMemory, kMemFile)();
    }
    else
    {
        UncompressedFileStream* stored = KORVA_NEW(UncompressedFileStream, kMemFile)();
        stored->SetTotalSize(uint32_t(body.size()));
        decoder = stored;
    }
    for (size_t at = 0; at < body.size() && decoder->GetError().empty(); at += piece)
        decoder->Feed(body.data() + at, std::min(piece, body.size() - at));

    const bool complete = decoder->GetError().empty() && decoder->GetProcessedBytes() == decoder->GetTotalSize();
    if (complete && !decoder->Finish() && decoder->GetError().empty())
        WebStreamFuzzFail(); // a failed finish names its reason
    for (const FileStream::Data& entry : decoder->GetDirectory())
    {
        if (!entry.path.empty() && std::strncmp(entry.path.c_str(), "mem:/", 5) != 0)
            WebStreamFuzzFail();
    }
    KORVA_DELETE(decoder, kMemFile);
    if (MemoryFileSystem* memory = GetFileSystem().GetMemoryFileSystem())
    {
        if (!memory->IsEmpty())
            WebStreamFuzzFail();
    }
    return 0;
}
