#include "WebStreamFixture.h"

#include <algorithm>

namespace webstreamfixture
{
void AppendUInt32(Bytes& bytes, uint32_t value)
{
    bytes.push_back(uint8_t(value >> 24));
    bytes.push_back(uint8_t(value >> 16));
    bytes.push_back(uint8_t(value >> 8));
    bytes.push_back(uint8_t(value));
}

namespace
{
void AppendString(Bytes& bytes, const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}
}

Bytes WriteHeader(const HeaderFields& fields)
{
    Bytes bytes;
    AppendString(bytes, fields.signature);
    AppendUInt32(bytes, fields.version);
    AppendString(bytes, fields.versionString1);
    AppendString(bytes, fields.versionString2);
    AppendUInt32(bytes, fields.sizeValue);
    const size_t headerSizeAt = bytes.size();
    AppendUInt32(bytes, 0);
    AppendUInt32(bytes, fields.levelsBeforeFinished);
    AppendUInt32(bytes, fields.overrideLevelCount ? fields.levelCount : uint32_t(fields.levels.size()));
    for (const auto& level : fields.levels)
    {
        AppendUInt32(bytes, level.first);
        AppendUInt32(bytes, level.second);
    }
    if (fields.version >= 2)
        AppendUInt32(bytes, fields.completeFileSize);
    if (fields.version >= 3)
        AppendUInt32(bytes, fields.unnamedField);
    bytes.insert(bytes.end(), fields.padding, 0xEE);

    const uint32_t headerSize = fields.headerSize != 0 ? fields.headerSize : uint32_t(bytes.size());
    Bytes size;
    AppendUInt32(size, headerSize);
    std::copy(size.begin(), size.end(), bytes.begin() + headerSizeAt);
    return bytes;
}

Bytes WriteDirectory(const std::vector<DirectoryEntry>& entries)
{
    Bytes bytes;
    AppendUInt32(bytes, uint32_t(entries.size()));
    for (const DirectoryEntry& entry : entries)
    {
        AppendString(bytes, entry.name);
        AppendUInt32(bytes, entry.offset);
        AppendUInt32(bytes, entry.size);
    }
    return bytes;
}

Bytes WriteBody(const std::vector<File>& files)
{
    size_t directorySize = 4;
    for (const File& file : files)
        directorySize += file.name.size() + 1 + 8;
    std::vector<DirectoryEntry> entries;
    uint32_t offset = uint32_t(directorySize);
    for (const File& file : files)
    {
        entries.push_back({ file.name, offset, uint32_t(file.contents.size()) });
        offset += uint32_t(file.contents.size());
    }
    Bytes body = WriteDirectory(entries);
    for (const File& file : files)
        body.insert(body.end(), file.contents.begin(), file.contents.end());
    return body;
}

Bytes WriteRawStream(const std::vector<File>& files, HeaderFields fields)
{
    const Bytes body = WriteBody(files);
    fields.levels = { { uint32_t(body.size()), uint32_t(body.size()) } };
    // The header's own size does not depend on the complete size's value.
    const size_t headerSize = WriteHeader(fields).size();
    fields.completeFileSize = uint32_t(headerSize + body.size());
    Bytes stream = WriteHeader(fields);
    stream.insert(stream.end(), body.begin(), body.end());
    return stream;
}

RecordingFileStream::RecordingFileStream(int type, uint32_t totalSize) : m_Type(type), m_TotalSize(totalSize)
{
}

RecordingFileStream::~RecordingFileStream()
{
    if (destroyed != nullptr)
        destroyed->store(true);
}

void RecordingFileStream::Feed(const uint8_t*, size_t size)
{
    ++feedCalls;
    processedBytes += uint32_t(size);
}

bool RecordingFileStream::Finish()
{
    ++finishCalls;
    return true;
}

void RecordingFileStream::Abort()
{
    ++abortCalls;
}
}
