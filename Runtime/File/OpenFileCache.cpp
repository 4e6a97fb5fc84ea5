/*
 * Keeps up to five files open for reading and finds them again by path. Each slot pairs a file
 * with its path and a stamp from a shared counter; the stamp orders the slots by last use, and 0
 * marks a free slot.
 */
#include "Runtime/File/OpenFileCache.h"

#include "Runtime/Utilities/LogAssert.h"

OpenFileCache::OpenFileCache()
    : m_UseCounter(0)
{
    for (int i = 0; i < kSlotCount; ++i)
        m_UseStamps[i] = 0;
}

OpenFileCache::~OpenFileCache()
{
    ForceCloseAll();
}

void OpenFileCache::CloseSlot(int slot)
{
    if (m_Files[slot].IsValid())
        m_Files[slot].Close();
    m_Paths[slot].clear();
    m_UseStamps[slot] = 0;
}

File* OpenFileCache::OpenCached(const KorvaStr& path)
{
    ++m_UseCounter;

    // Only open slots match: a free slot's empty path is no file.
    for (int i = 0; i < kSlotCount; ++i)
    {
        if (m_Files[i].IsValid() && m_Paths[i] == path)
        {
            m_UseStamps[i] = m_UseCounter;
            return &m_Files[i];
        }
    }

    // Free slots have stamp 0 and are taken first; among equal stamps the lowest index.
    int chosen = 0;
    for (int i = 1; i < kSlotCount; ++i)
    {
        // With A to E opened at stamps 1 to 5 and A used again at 6, opening F closes B, whose
        // stamp 2 is the lowest.
        if (m_UseStamps[i] < m_UseStamps[chosen])
            chosen = i;
    }
    if (m_Files[chosen].IsValid())
        m_Files[chosen].Close();

    if (m_Files[chosen].Open(path, kReadPermission, kFileAutoBehaviorNone))
    {
        m_UseStamps[chosen] = m_UseCounter;
        m_Paths[chosen] = path;
        return &m_Files[chosen];
    }

    KorvaStr message("Could not open file ");
    message += path;
    message += " for read";
    ErrorString(message.c_str());
    // The slot's former file is already closed, so its path and stamp must go too.
    m_UseStamps[chosen] = 0;
    m_Paths[chosen].clear();
    return nullptr;
}

void OpenFileCache::ForceClose(const KorvaStr& path)
{
    for (int i = 0; i < kSlotCount; ++i)
    {
        // A path sits in one slot at most, as OpenCached searches before it opens, so the first
        // match ends the search.
        if (m_Files[i].IsValid() && m_Paths[i] == path)
        {
            CloseSlot(i);
            return;
        }
    }
}

void OpenFileCache::ForceCloseAll()
{
    for (int i = 0; i < kSlotCount; ++i)
    {
        if (m_Files[i].IsValid())
            CloseSlot(i);
    }
}
