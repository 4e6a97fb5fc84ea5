#pragma once

#include <cstdint>

#include "Runtime/File/File.h"
#include "Runtime/Utilities/KorvaStr.h"

// Files kept open for reading between requests, at most kSlotCount at a time; the least recently used one is
// closed when another is needed. Used by one thread only.
class OpenFileCache
{
public:
    enum { kSlotCount = 5 };

    OpenFileCache();
    ~OpenFileCache();

    OpenFileCache(const OpenFileCache&) = delete;
    OpenFileCache& operator=(const OpenFileCache&) = delete;

    // The open file of `path` (compared byte for byte), opening it when needed; null with a logged error when it
    // cannot be opened.
    File* OpenCached(const KorvaStr& path);
    void ForceClose(const KorvaStr& path);
    void ForceCloseAll();

    // The path held by a slot, empty for a free one.
    const KorvaStr& GetSlotPath(int slot) const { return m_Paths[slot]; }

private:
    void CloseSlot(int slot);

    File m_Files[kSlotCount];
    KorvaStr m_Paths[kSlotCount];
    uint32_t m_UseStamps[kSlotCount];
    uint32_t m_UseCounter;
};
