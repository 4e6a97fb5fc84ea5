#pragma once

#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"

// Kinds of resource image, named by the extension of their file next to the serialized file.
enum ResourceImageKind
{
    kResourceImageResG = 0,
    kResourceImageRes = 1,
    kResourceImageResS = 2,
    kResourceImageKindCount = 3
};

extern const char* const kResourceImageExtensions[kResourceImageKindCount]; // "resG", "res", "resS"

// Bulk data that a serialized file keeps in a sibling file. Kinds 0 and 1 are read whole into memory when
// constructed; kind 2 only keeps its path.
class ResourceImage
{
public:
    ResourceImage(const KorvaStr& path, int kind);
    ~ResourceImage();

    uint8_t* GetData() const { return m_Data; }
    uint32_t GetSize() const { return m_Size; }
    const KorvaStr& GetPath() const { return m_Path; }

private:
    ResourceImage(const ResourceImage&) = delete;
    ResourceImage& operator=(const ResourceImage&) = delete;

    uint8_t* m_Data;
    uint32_t m_Size;
    KorvaStr m_Path;
};

// One image per kind, each possibly null; not owned.
struct ResourceImageGroup
{
    ResourceImage* resourceImages[kResourceImageKindCount] = {nullptr, nullptr, nullptr};
};
