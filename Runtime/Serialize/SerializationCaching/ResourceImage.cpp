#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"

#include "Runtime/File/FileUtilities.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

const char* const kResourceImageExtensions[kResourceImageKindCount] = {"resG", "res", "resS"};

ResourceImage::ResourceImage(const KorvaStr& path, int kind) : m_Data(nullptr), m_Size(0), m_Path(path)
{
    if (kind == kResourceImageResS)
        return; // streamed: read by its users, not here

    FileSystemEntry entry(path);
    const uint64_t size = entry.Size();
    if (size == 0 || size > UINT32_MAX)
        return;
    m_Data = (uint8_t*)KORVA_MALLOC_ALIGNED(kMemResource, (size_t)size, 16);
    if (!ReadFromFile(path, m_Data, 0, size))
    {
        // An image that cannot be read is empty: every fetch from it is out of bounds.
        KORVA_FREE(kMemResource, m_Data);
        m_Data = nullptr;
        return;
    }
    m_Size = (uint32_t)size;
}

ResourceImage::~ResourceImage()
{
    KORVA_FREE(kMemResource, m_Data);
}
