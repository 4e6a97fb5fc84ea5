#pragma once

// The four web-stream decoders: an LZMA body ("KorvaWeb") or a stored body ("KorvaRaw"), written either into the
// memory file system or into a temporary folder that becomes an entry of the bundle cache.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "PlatformDependent/CommonWebPlugin/FileStream.h"
#include "Runtime/File/File.h"
#include "Runtime/Utilities/Hash128.h"

class MemoryFileSystem;
struct KorvaLzmaState;

// "__lock" of an output folder, held open while the folder is written. On disk the file is held with an exclusive
// flock, so the cache sees the folder in use.
class WebStreamLockFile
{
public:
    WebStreamLockFile();
    ~WebStreamLockFile();
    bool Open(const KorvaStr& path);
    void Close();
    bool IsOpen() const;

private:
    WebStreamLockFile(const WebStreamLockFile&) = delete;
    WebStreamLockFile& operator=(const WebStreamLockFile&) = delete;

    File m_MemoryFile;
    int m_Descriptor;
    bool m_Memory;
};

// The writing state shared by the decoders: the directory gathered from the first body bytes, the output folder
// and the one file open at a time.
struct WebStreamFileWriter
{
    WebStreamFileWriter();

    KorvaStr outputFolder;
    KorvaStr openName;
    File dataFile;
    WebStreamLockFile lockFile;
    uint32_t bytesWritten;
    std::vector<uint8_t, stl_allocator<uint8_t, 47 /* File */> > directoryBytes;
    bool directoryParsed;
    // Entries whose bytes are all written, and the entry indices in body order.
    std::vector<bool> finished;
    std::vector<uint32_t> order;
    // The entry of the open data file; -1 when none is open.
    int64_t openIndex;
};

class CompressedFileStream : public FileStream
{
public:
    CompressedFileStream();
    ~CompressedFileStream() override;

    void Feed(const uint8_t* data, size_t size) override;
    bool Finish() override;
    void Abort() override;
    uint32_t GetTotalSize() override { return m_TotalSize; }
    uint32_t GetProcessedBytes() override { return m_ProcessedBytes; }

    virtual void ProcessDecompressedData(size_t size) = 0;
    virtual bool MoveFilesToCachePath() = 0;
    virtual bool PrepareDecompressedData() = 0;

protected:
    bool Init(const uint8_t*& data, size_t& size);
    void Decompress(const uint8_t* data, size_t size);
    void FreeLzma();

    KorvaLzmaState* m_Lzma;
    bool m_Initialised;
    bool m_Aborted;
    uint32_t m_TotalSize;
    // Read by the main thread's progress update while the decoding thread writes it.
    std::atomic<uint32_t> m_ProcessedBytes;
    uint8_t* m_OutputBuffer;
};

class CompressedFileStreamMemory : public CompressedFileStream
{
public:
    CompressedFileStreamMemory();
    ~CompressedFileStreamMemory() override;

    int GetType() override { return kFileStreamCompressedMemory; }
    void ProcessDecompressedData(size_t size) override;
    bool MoveFilesToCachePath() override;
    bool PrepareDecompressedData() override;

    const KorvaStr& GetOutputFolder() const { return m_Writer.outputFolder; }

protected:
    WebStreamFileWriter m_Writer;
};

class CompressedFileStreamDiskCache : public CompressedFileStreamMemory
{
public:
    CompressedFileStreamDiskCache(const KorvaStr& url, const Hash128& hash);

    int GetType() override { return kFileStreamCompressedDiskCache; }
    bool MoveFilesToCachePath() override;
    bool PrepareDecompressedData() override;

private:
    KorvaStr m_URL;
    Hash128 m_Hash;
};

class UncompressedFileStream : public FileStream
{
public:
    UncompressedFileStream();
    ~UncompressedFileStream() override;

    void Feed(const uint8_t* data, size_t size) override;
    bool Finish() override;
    void Abort() override { m_Aborted = true; }
    int GetType() override { return kFileStreamUncompressedMemory; }
    uint32_t GetTotalSize() override { return m_TotalSize; }
    uint32_t GetProcessedBytes() override { return m_ProcessedBytes; }
    void SetTotalSize(uint32_t size) { m_TotalSize = size; }

    virtual bool MoveFilesToCachePath();
    virtual bool PrepareData();
    virtual void ProcessData(const uint8_t* data, size_t size);
    virtual bool PrepareOutputFile(const KorvaStr& path, uint32_t size);

    const KorvaStr& GetOutputFolder() const { return m_Writer.outputFolder; }

protected:
    uint32_t m_TotalSize;
    std::atomic<uint32_t> m_ProcessedBytes;
    MemoryFileSystem* m_MemoryFileSystem;
    WebStreamFileWriter m_Writer;
    uint8_t* m_WorkBuffer;
    bool m_Aborted;
};

class UncompressedFileStreamDiskCache : public UncompressedFileStream
{
public:
    UncompressedFileStreamDiskCache(const KorvaStr& url, const Hash128& hash);

    int GetType() override { return kFileStreamUncompressedDiskCache; }
    bool MoveFilesToCachePath() override;
    bool PrepareData() override;
    bool PrepareOutputFile(const KorvaStr& path, uint32_t size) override;

private:
    KorvaStr m_URL;
    Hash128 m_Hash;
};

// The LZMA dictionary buffer kept for the whole process; freed at runtime clean-up.
void CleanupLZMASharedBuffer();
