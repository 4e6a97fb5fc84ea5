#pragma once

#include <cstdint>
#include <set>

#include "Runtime/Utilities/KorvaStr.h"

// Whole-file and folder helpers; every one goes through the file system, so memory and archive paths work too.

typedef std::set<KorvaStr, std::less<KorvaStr>, stl_allocator<KorvaStr> > PathSet;

bool IsDirectoryCreated(const KorvaStr& path);
bool IsFileCreated(const KorvaStr& path);
bool IsAbsoluteFilePath(const KorvaStr& path);
KorvaStr PathToAbsolutePath(const KorvaStr& path);
bool GetFolderContentsAtPath(const KorvaStr& path, PathSet& paths);

// On failure `text` is cleared, unless the file could not be opened at all (then it is untouched).
bool ReadStringFromFile(KorvaStr& text, const KorvaStr& path);
bool WriteBytesToFile(const void* data, size_t length, const KorvaStr& path);
bool ReadFromFile(const KorvaStr& path, void* buffer, uint64_t position, uint64_t length);

bool DeleteFileOrDirectory(const KorvaStr& path);
bool CreateDirectory(const KorvaStr& path);
bool CreateDirectoryRecursive(const KorvaStr& path);
int GetFileLength(const KorvaStr& path);
bool SetFileFlags(const KorvaStr& path, uint32_t mask, uint32_t flags);
bool IsFileOrDirectoryInUse(const KorvaStr& path);
bool MoveFileOrDirectory(const KorvaStr& from, const KorvaStr& to);

// The temporary cache folder, created when missing; empty when there is none or it cannot be made.
KorvaStr GetTemporaryCachePathApplicationSpecific();
