/*
 * Builds the web streams that the decoder tests feed, and supplies a file stream that merely
 * counts calls. A stream is a header followed by a body, and a body is a directory followed by the
 * file contents, optionally compressed as a whole with LZMA. Header and directory numbers are
 * big-endian. Since the header holds its own size and the size of the complete stream, it is
 * written once to be measured and again with the final numbers.
 */
#include "WebStreamFixture.h"

#include <algorithm>
#include <cstdlib>

#include <lzma/LzmaEnc.h>

namespace webstreamfixture
{
// Highest byte first: 258 becomes 0, 0, 1, 2.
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
    // The size is known only at the end, so a 0 holds its place and is overwritten there without
    // changing the length.
    const size_t headerSizeAt = bytes.size();
    AppendUInt32(bytes, 0);
    AppendUInt32(bytes, fields.levelsBeforeFinished);
    // The override lets a test announce a number of levels that differs from the pairs that
    // follow.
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

    // Padding is part of the measured size. A nonzero field replaces the measurement, so a test
    // can state a false size.
    const uint32_t headerSize = fields.headerSize != 0 ? fields.headerSize : uint32_t(bytes.size());
    Bytes size;
    AppendUInt32(size, headerSize);
    std::copy(size.begin(), size.end(), bytes.begin() + headerSizeAt);
    return bytes;
}

// Offsets and sizes are written as given, so a test can describe overlapping or reordered entries.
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
    // Offsets count from the start of the body, so the directory's size is needed first: a single
    // file named "a" gives 4 + 1 + 1 + 8 = 14, and its data starts at 14.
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
    // A stored body has equal packed and unpacked sizes; the signature stays as the caller passed
    // it.
    fields.levels = { { uint32_t(body.size()), uint32_t(body.size()) } };
    // The header's own size does not depend on the complete size's value.
    const size_t headerSize = WriteHeader(fields).size();
    fields.completeFileSize = uint32_t(headerSize + body.size());
    Bytes stream = WriteHeader(fields);
    stream.insert(stream.end(), body.begin(), body.end());
    return stream;
}

namespace
{
void* FixtureLzmaAlloc(void*, size_t size)
{
    return std::malloc(size);
}
void FixtureLzmaFree(void*, void* address)
{
    std::free(address);
}
}

Bytes CompressLzma(const Bytes& body)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.dictSize = 1u << 23;
    ISzAlloc allocator = { FixtureLzmaAlloc, FixtureLzmaFree };
    // Leaves room for data that grows when packed, plus 13 bytes in front for properties and
    // unpacked size.
    Bytes coded(body.size() + body.size() / 2 + 4096 + 13);
    // In: the space available after those 13 bytes. Out: the length actually written, used for the
    // final resize.
    SizeT codedSize = coded.size() - 13;
    Byte properties[LZMA_PROPS_SIZE];
    SizeT propertiesSize = LZMA_PROPS_SIZE;
    // The 0 after the properties size asks for no end mark, so a decoder relies on the size stored
    // below.
    const SRes result = LzmaEncode(coded.data() + 13, &codedSize, body.data(), body.size(), &props, properties,
                                   &propertiesSize, 0, nullptr, &allocator, &allocator);
    if (result != SZ_OK || propertiesSize != LZMA_PROPS_SIZE)
        std::abort();
    std::copy(properties, properties + LZMA_PROPS_SIZE, coded.begin());
    const uint64_t size = body.size();
    for (int i = 0; i < 8; ++i)
        coded[5 + i] = uint8_t(size >> (8 * i));
    coded.resize(13 + codedSize);
    return coded;
}

Bytes WriteStreamOfBody(const Bytes& body, bool compressed, HeaderFields fields)
{
    const Bytes stored = compressed ? CompressLzma(body) : body;
    // Signature, levels and complete size are replaced here, whatever the caller set; the other
    // fields pass through.
    fields.signature = compressed ? "KorvaWeb" : "KorvaRaw";
    // The pair is the packed size, then the unpacked size.
    fields.levels = { { uint32_t(stored.size()), uint32_t(body.size()) } };
    const size_t headerSize = WriteHeader(fields).size();
    fields.completeFileSize = uint32_t(headerSize + stored.size());
    Bytes stream = WriteHeader(fields);
    stream.insert(stream.end(), stored.begin(), stored.end());
    return stream;
}

Bytes WriteLzmaStream(const std::vector<File>& files, HeaderFields fields)
{
    return WriteStreamOfBody(WriteBody(files), true, fields);
}

RecordingFileStream::RecordingFileStream(int type, uint32_t totalSize) : m_Type(type), m_TotalSize(totalSize)
{
}

RecordingFileStream::~RecordingFileStream()
{
    // The flag lives outside the object, so a test can still read it after the deletion; null
    // means nobody asked.
    if (destroyed != nullptr)
        destroyed->store(true);
}

void RecordingFileStream::Feed(const uint8_t*, size_t size)
{
    // Only the call and its size are recorded, the bytes are not kept.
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
