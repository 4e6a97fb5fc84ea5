#include "Runtime/VirtualFileSystem/MemoryFileSystem.h"

#include <cstring>

MemoryFileSystem::MemoryFileSystem(const char* root)
    : m_Root(root != nullptr ? root : "")
{
    if (!m_Root.empty() && m_Root.back() == '/')
        m_Root.pop_back();
}

MemoryFileSystem::~MemoryFileSystem() {}

bool MemoryFileSystem::Open(FileEntryData&, FilePermission, FileAutoBehavior) { return false; }
bool MemoryFileSystem::Read(FileEntryData&, uint64_t, uint64_t, void*, uint64_t& actual) { actual = 0; return false; }
bool MemoryFileSystem::Read(FileEntryData&, uint64_t, void*, uint64_t& actual) { actual = 0; return false; }
bool MemoryFileSystem::Write(FileEntryData&, uint64_t, uint64_t, const void*, uint64_t& actual) { actual = 0; return false; }
bool MemoryFileSystem::Write(FileEntryData&, uint64_t, const void*, uint64_t& actual) { actual = 0; return false; }
bool MemoryFileSystem::Close(FileEntryData&) { return false; }
bool MemoryFileSystem::Seek(FileEntryData&, uint64_t, FileOrigin) { return false; }
uint64_t MemoryFileSystem::Position(FileEntryData&) { return 0; }
bool MemoryFileSystem::SetLength(FileEntryData&, uint64_t) { return false; }
uint64_t MemoryFileSystem::Size(FileEntryData&) { return 0; }

bool MemoryFileSystem::CanHandle(const char* path)
{
    return path != nullptr && !m_Root.empty() && std::strstr(path, m_Root.c_str()) != nullptr;
}

KorvaStr MemoryFileSystem::ToAbsolute(const char* path) { return KorvaStr(path != nullptr ? path : ""); }
bool MemoryFileSystem::IsAbsoluteFilePath(const char*) { return false; }

void MemoryFileSystem::InitializeFileEntry(FileEntryData& entry)
{
    entry.handler = this;
    entry.ioHandler = this;
}

void MemoryFileSystem::DestroyFileEntry(FileEntryData&) {}
const char* MemoryFileSystem::Name() { return "Memory"; }
bool MemoryFileSystem::IsDir(const FileEntryData&) { return false; }
bool MemoryFileSystem::CreateAsDir(FileEntryData&) { return false; }
bool MemoryFileSystem::Delete(FileEntryData&, bool) { return false; }
bool MemoryFileSystem::Enumerate(const char*, FileEntryInfoArray&, bool, void**, FileEnumerationFlag) { return false; }
bool MemoryFileSystem::Exists(const FileEntryData&) { return false; }
bool MemoryFileSystem::IsEmpty() { return true; }
