#pragma once

// Web-stream test data written in code: headers of any version and field values, directories (with any offsets,
// for broken ones) and stored ("KorvaRaw") streams; and a decoder that records what it is asked and reports the
// type and byte counts a test sets.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "PlatformDependent/CommonWebPlugin/FileStream.h"

namespace webstreamfixture
{
typedef std::vector<uint8_t> Bytes;

struct HeaderFields
{
    std::string signature = "KorvaRaw";
    uint32_t version = 3;
    std::string versionString1 = "3.x.x";
    std::string versionString2 = "1.0.3";
    uint32_t sizeValue = 0;
    // 0: the size of the written fields plus the padding.
    uint32_t headerSize = 0;
    uint32_t levelsBeforeFinished = 1;
    // (compressed end, uncompressed end) per level.
    std::vector<std::pair<uint32_t, uint32_t> > levels;
    // Overrides the level count written (the pairs written stay `levels`).
    bool overrideLevelCount = false;
    uint32_t levelCount = 0;
    uint32_t completeFileSize = 0;
    uint32_t unnamedField = 0;
    uint32_t padding = 0;
};

// Field order and version rules of the stream header: version 2 adds the complete size, version 3 one more field.
Bytes WriteHeader(const HeaderFields& fields);

struct DirectoryEntry
{
    std::string name;
    uint32_t offset;
    uint32_t size;
};
// A directory exactly as given (count, then name, offset, size per entry).
Bytes WriteDirectory(const std::vector<DirectoryEntry>& entries);

struct File
{
    std::string name;
    std::string contents;
};
// The uncompressed body: the directory, then the files' bytes in order, offsets counted from the body's start.
Bytes WriteBody(const std::vector<File>& files);
// A stored stream: a header (complete size and one level ending at the body's end filled in) and the body.
Bytes WriteRawStream(const std::vector<File>& files, HeaderFields fields);

// An LZMA body: 5 property bytes (dictionary of 8 MiB), the body size as 8 little-endian bytes, the coded body.
Bytes CompressLzma(const Bytes& body);
// A compressed ("KorvaWeb") stream of the files; the header as WriteRawStream fills it.
Bytes WriteLzmaStream(const std::vector<File>& files, HeaderFields fields);
// A stream of an already made body: stored, or LZMA-compressed here.
Bytes WriteStreamOfBody(const Bytes& body, bool compressed, HeaderFields fields);

void AppendUInt32(Bytes& bytes, uint32_t value);

// A decoder double: its type, total and processed sizes are set by the test.
class RecordingFileStream : public FileStream
{
public:
    explicit RecordingFileStream(int type = kFileStreamUncompressedMemory, uint32_t totalSize = 0);
    ~RecordingFileStream() override;

    void Feed(const uint8_t* data, size_t size) override;
    bool Finish() override;
    void Abort() override;
    int GetType() override { return m_Type; }
    uint32_t GetTotalSize() override { return m_TotalSize; }
    uint32_t GetProcessedBytes() override { return processedBytes.load(); }

    std::atomic<uint32_t> processedBytes{0};
    std::atomic<int> feedCalls{0};
    std::atomic<int> finishCalls{0};
    std::atomic<int> abortCalls{0};
    // Set by the destructor, when the test asked for it.
    std::atomic<bool>* destroyed = nullptr;

private:
    int m_Type;
    uint32_t m_TotalSize;
};
}
