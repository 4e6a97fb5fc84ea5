#pragma once

// Base of the web-stream decoders: the body's directory of files, the CRC of the bytes written into those files,
// the error text and the temporary output folder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/KorvaStr.h"

// GetType codes.
enum FileStreamType
{
    kFileStreamCompressedMemory = 0,
    kFileStreamCompressedDiskCache = 1,
    kFileStreamUncompressedMemory = 2,
    kFileStreamUncompressedDiskCache = 3
};

class FileStream
{
public:
    // One file of the body: the uncompressed range [begin, end). The path is empty until the file is complete.
    struct Data
    {
        KorvaStr name;
        KorvaStr path;
        uint32_t end;
        uint32_t begin;
    };
    typedef std::vector<Data, stl_allocator<Data, 47 /* File */> > Directory;

    FileStream();
    virtual ~FileStream();

    virtual void Feed(const uint8_t* data, size_t size) = 0;
    virtual bool Finish() = 0;
    virtual void Abort() = 0;
    virtual int GetType() = 0;
    virtual uint32_t GetTotalSize() = 0;
    // Uncompressed body bytes handled so far; only grows.
    virtual uint32_t GetProcessedBytes() = 0;
    virtual void AddFile(const KorvaStr& name, uint32_t begin, uint32_t end);

    // Reads the directory at the start of the uncompressed body. False with "Invalid Korva Web File (Can't read
    // Directory)." when the bytes end inside it, and also when an entry is unusable (see IsDirectoryRefused).
    bool ParseDirectoryHeaders(const uint8_t* data, size_t size);
    // True after ParseDirectoryHeaders refused the directory for good: a name that is no safe relative path, or a
    // range past the body. More bytes cannot mend it, so the error text must stay.
    bool IsDirectoryRefused() const { return m_DirectoryRefused; }

    // CRC-32 of exactly the bytes written into files; nothing is checked when the expected CRC is 0.
    void SetExpectedCRC(uint32_t crc) { m_ExpectedCRC = crc; }
    uint32_t GetExpectedCRC() const { return m_ExpectedCRC; }
    void BeginCrcCheck();
    void ContinueCrcCheck(const uint8_t* data, size_t size);
    // False, with the mismatch as error text, when the CRC differs from the expected one.
    bool FinishCrcCheck();

    // A new folder below `base` named after the first file (bundle files named "CAB-", "BuildPlayer-" or
    // "CustomAssetBundle-"), else "KorvaWebStream-<n>"; empty when none can be made.
    KorvaStr CreateTempOutputDirectory(const KorvaStr& base);

    const KorvaStr& GetError() const { return m_Error; }
    void SetError(const KorvaStr& error) { m_Error = error; }
    // A copy taken under the directory lock.
    Directory GetDirectory();
    Mutex& GetDirectoryMutex() { return m_DirectoryMutex; }

protected:
    Directory m_Directory;
    Mutex m_DirectoryMutex;
    KorvaStr m_Error;
    uint32_t m_ExpectedCRC;
    uint32_t m_CRC;
    bool m_DirectoryRefused;

private:
    friend struct WebStreamWriting;

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
};
