/*
 * Gives FileEntryData its copy and lifetime rules, and FileSystemHandler its default answers.
 * Copying or assigning an entry takes over path and handlers, leaves the open file behind, and
 * then lets the handler initialise the new entry; destruction and reassignment notify the handler
 * that was bound. The optional handler operations report false or an empty value, so a concrete
 * handler overrides just what it supports.
 */
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

#include <cstring>

#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/KorvaGUID.h"

FileEntryData::FileEntryData()
    : handler(nullptr)
    , ioHandler(nullptr)
    , file(nullptr)
    , lastError(0)
{
    path[0] = 0;
}

FileEntryData::FileEntryData(const FileEntryData& other)
    : handler(other.handler)
    , ioHandler(other.ioHandler)
    , file(nullptr)
    , lastError(0)
{
    std::memcpy(path, other.path, sizeof(path));
    // Runs after the path is in place, since the handler receives the half-built entry itself. The
    // null file keeps two entries from closing the same stream.
    if (handler != nullptr)
        handler->InitializeFileEntry(*this);
}

FileEntryData& FileEntryData::operator=(const FileEntryData& other)
{
    if (this == &other)
        return *this;
    // The old handler must see the entry while path and file still describe the old binding, so
    // this comes before the fields are overwritten.
    if (handler != nullptr)
        handler->DestroyFileEntry(*this);
    std::memmove(path, other.path, sizeof(path));
    handler = other.handler;
    ioHandler = other.ioHandler;
    file = nullptr;
    lastError = 0;
    if (handler != nullptr)
        handler->InitializeFileEntry(*this);
    return *this;
}

FileEntryData::~FileEntryData()
{
    if (handler != nullptr)
        handler->DestroyFileEntry(*this);
}

void FileEntryData::SetPath(const char* text)
{
    if (text == nullptr)
        text = "";
    // At most 1039 characters are taken, which leaves the last of the 1040 bytes for the
    // terminator.
    const size_t length = strnlen(text, kFileSystemPathLength - 1);
    std::memmove(path, text, length);
    path[length] = 0;
}

bool FileSystemHandler::Parent(const FileEntryData&, KorvaStr&) { return false; }
const char* FileSystemHandler::Filename(const FileEntryData&) { return nullptr; }
bool FileSystemHandler::IsHidden(const FileEntryData&) { return false; }
bool FileSystemHandler::IsSymLink(const FileEntryData&) { return false; }
DateTime FileSystemHandler::LastModified(const FileEntryData&) { return DateTime(); }
bool FileSystemHandler::IsLocked(const FileEntryData&) { return false; }
bool FileSystemHandler::HasFastHash(const FileEntryData&, Hash128&) { return false; }
bool FileSystemHandler::SetFlags(FileEntryData&, uint32_t, uint32_t) { return false; }
bool FileSystemHandler::CreateAsFile(FileEntryData&) { return false; }

bool FileSystemHandler::MoveToTrash(FileEntryData& entry)
{
    // Without an override there is no trash: the entry is deleted for good, including a folder's
    // contents.
    return Delete(entry, true);
}

bool FileSystemHandler::Target(const FileEntryData&, FileSystemEntry&) { return false; }
bool FileSystemHandler::Lock(FileEntryData&, FileLockMode) { return false; }
bool FileSystemHandler::Copy(FileEntryData&, FileEntryData&) { return false; }
bool FileSystemHandler::AtomicMove(FileEntryData&, FileEntryData&) { return false; }

KorvaGUID FileSystemHandler::GetAssetGUID(const FileEntryData&)
{
    return KorvaGUID();
}

bool FileSystemHandler::MakeLocal(FileEntryData&, bool) { return false; }
bool FileSystemHandler::Touch(FileEntryData&) { return false; }
