/*
 * Reads the file directory of a web stream, checks the stream's CRC and picks an output folder for
 * it. ParseDirectoryHeaders fills the directory under a mutex, and GetDirectory and
 * CreateTempOutputDirectory read it under the same one. The CRC calls go in order, begin, continue
 * for each block of data, finish, and an expected CRC of 0 turns the check off.
 */
#include "PlatformDependent/CommonWebPlugin/FileStream.h"

#include <cstdio>

#include "PlatformDependent/CommonWebPlugin/WebStreamCursor.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"

namespace
{
const char kFileStreamDirectoryError[] = "Invalid Korva Web File (Can't read Directory).";
const int kFileStreamMaxTempFolderNumber = 9999;
}

FileStream::FileStream() : m_ExpectedCRC(0), m_CRC(0), m_DirectoryRefused(false)
{
}

FileStream::~FileStream()
{
}

// Takes no lock itself; ParseDirectoryHeaders calls it with m_DirectoryMutex held.
void FileStream::AddFile(const KorvaStr& name, uint32_t begin, uint32_t end)
{
    Data data;
    data.name = name;
    data.end = end;
    data.begin = begin;
    m_Directory.push_back(data);
}

bool FileStream::ParseDirectoryHeaders(const uint8_t* data, size_t size)
{
    Mutex::AutoLock lock(m_DirectoryMutex);
    m_Directory.clear();

    webstream::Cursor cursor(data, data + size);
    uint32_t count = 0;
    // The header is a count followed by a name, an offset and a length for each entry. Any short
    // read ends the loop and fails the parse.
    bool complete = cursor.ReadUInt32(count);
    for (uint32_t i = 0; complete && i < count; ++i)
    {
        KorvaStr name;
        uint32_t offset = 0;
        uint32_t length = 0;
        if (!cursor.ReadString(name) || !cursor.ReadUInt32(offset) || !cursor.ReadUInt32(length))
        {
            complete = false;
            break;
        }

        // Names become paths below the output folder: no parent steps, no root, no mount point may survive.
        const KorvaStr flattened = FlattenRelativePathAndRemoveMountpoint(name, true);
        // The end is summed in 64 bits: offset 4294967295 plus length 2 would wrap to 1 in 32 bits
        // and pass the size test.
        const char* reason = nullptr;
        if (flattened.empty() || flattened.find(':') != KorvaStr::npos)
            reason = "is no relative path";
        else if (uint64_t(offset) + uint64_t(length) > uint64_t(GetTotalSize()))
            reason = "ends past the body";
        if (reason != nullptr)
        {
            // The name is cut to 300 characters so that the numbers and the reason still fit.
            char message[512];
            std::snprintf(message, sizeof(message), "Web stream directory entry '%.300s' (offset %u, size %u) %s.",
                          name.c_str(), offset, length, reason);
            ErrorString(message);
            // One bad entry discards the whole directory, including entries already accepted. The
            // refused flag tells this case from a header that is merely cut short.
            m_Directory.clear();
            m_DirectoryRefused = true;
            m_Error = kFileStreamDirectoryError;
            return false;
        }
        AddFile(flattened, offset, offset + length);
    }

    if (!complete)
    {
        m_Error = kFileStreamDirectoryError;
        return false;
    }
    return true;
}

void FileStream::BeginCrcCheck()
{
    if (m_ExpectedCRC != 0)
        m_CRC = CRCBegin();
}

void FileStream::ContinueCrcCheck(const uint8_t* data, size_t size)
{
    if (m_ExpectedCRC != 0)
        m_CRC = CRCFeed(m_CRC, data, size);
}

bool FileStream::FinishCrcCheck()
{
    if (m_ExpectedCRC == 0)
        return true;
    // This replaces the running value with the final one, so more data needs a new BeginCrcCheck
    // first.
    m_CRC = CRCDone(m_CRC);
    if (m_CRC == m_ExpectedCRC)
        return true;

    char message[160];
    std::snprintf(message, sizeof(message),
                  "CRC Mismatch. Provided %x, calculated %x from downloaded data. Will not load AssetBundle",
                  m_ExpectedCRC, m_CRC);
    m_Error = message;
    ErrorString(message);
    return false;
}

KorvaStr FileStream::CreateTempOutputDirectory(const KorvaStr& base)
{
    KorvaStr firstName;
    {
        // The lock covers only the copy of the name, not the slower file system work below.
        Mutex::AutoLock lock(m_DirectoryMutex);
        if (!m_Directory.empty())
            firstName = GetLastPathNameComponent(m_Directory.front().name);
    }

    if (firstName.find("CAB-") != KorvaStr::npos || firstName.find("BuildPlayer-") != KorvaStr::npos ||
        firstName.find("CustomAssetBundle-") != KorvaStr::npos)
    {
        const KorvaStr candidate = base + firstName;
        if (!IsFileCreated(candidate) && !IsDirectoryCreated(candidate) && CreateDirectoryRecursive(candidate))
            return candidate;
    }

    // Takes the first free number: if KorvaWebStream-1 exists as a file or folder, 2 is tried.
    for (int n = 1; n <= kFileStreamMaxTempFolderNumber; ++n)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "KorvaWebStream-%d", n);
        const KorvaStr candidate = AppendPathName(base, name);
        if (!IsFileCreated(candidate) && !IsDirectoryCreated(candidate) && CreateDirectoryRecursive(candidate))
            return candidate;
    }
    // An empty path tells the caller that no folder could be created.
    return KorvaStr();
}

FileStream::Directory FileStream::GetDirectory()
{
    Mutex::AutoLock lock(m_DirectoryMutex);
    return m_Directory;
}
