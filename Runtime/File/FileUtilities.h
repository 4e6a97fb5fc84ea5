#pragma once

#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"

// Stand-in until the file system exists: the three helpers the serialization layer uses, over plain POSIX
// calls on local paths.

KorvaStr PathToAbsolutePath(const KorvaStr& path);
// 0 when the file does not exist.
int GetFileLength(const KorvaStr& path);
bool ReadFromFile(const KorvaStr& path, void* buffer, uint64_t position, uint64_t length);
