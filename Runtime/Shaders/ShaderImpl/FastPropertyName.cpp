#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"

#include <atomic>
#include <cstring>
#include <map>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace Vireshold
{
namespace
{
struct CStringCompare
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

typedef std::map<const char*, int32_t, CStringCompare> FastPropertyNameMap;

// Material properties are read on the loading thread while the main thread interns: one lock over the map and
// the name array. Name copies live until clean-up, so a name handed out stays valid without it.
Mutex gFastPropertyNameMutex;
FastPropertyNameMap* gFastPropertyNameMap = nullptr;
dynamic_array<const char*>* gFastPropertyNameArray = nullptr;
int32_t gFastPropertyNameCount = 0;
// The first ordinary id of the current registry: element i of the name array holds id base + i. Ids below it were
// handed out before a clean-up.
std::atomic<int32_t> gFastPropertyNameBase{0};

const char kNonInit[] = "<noninit>";
}

void FastPropertyName::Init(const char* name)
{
    if (name == nullptr)
    {
        index = -1;
        return;
    }
    Mutex::AutoLock lock(gFastPropertyNameMutex);
    if (gFastPropertyNameMap == nullptr)
    {
        InitializeBuiltinShaderParamNames();
        gFastPropertyNameMap = new FastPropertyNameMap();
        gFastPropertyNameArray = new dynamic_array<const char*>(kMemDynamicArray);
    }

    FastPropertyNameMap::const_iterator found = gFastPropertyNameMap->find(name);
    if (found != gFastPropertyNameMap->end())
    {
        index = found->second;
        return;
    }

    const size_t length = std::strlen(name);
    char* copy = (char*)KORVA_MALLOC(kMemDynamicArray, length + 1);
    std::memcpy(copy, name, length + 1);

    int builtin = 0;
    if (IsVectorBuiltinParam(name, &builtin))
        index = (int32_t)((uint32_t)builtin | kFastPropertyVectorTag);
    else if (IsMatrixBuiltinParam(name, &builtin))
        index = (int32_t)((uint32_t)builtin | kFastPropertyMatrixTag);
    else if (IsTexEnvBuiltinParam(name, &builtin))
        index = (int32_t)((uint32_t)builtin | kFastPropertyTexEnvTag);
    else
    {
        index = gFastPropertyNameCount++;
        gFastPropertyNameArray->push_back(copy);
    }
    gFastPropertyNameMap->insert(std::make_pair((const char*)copy, index));
}

bool FastPropertyName::IsCurrent() const
{
    return index != -1 && (IsBuiltin() || index >= gFastPropertyNameBase.load(std::memory_order_relaxed));
}

bool FastPropertyName::IsBuiltinOutOfRange() const
{
    if (!IsBuiltin())
        return false;
    const uint32_t tag = (uint32_t)index & 0xC0000000u;
    const int count = tag == kFastPropertyVectorTag   ? kShaderVecCount
                      : tag == kFastPropertyMatrixTag ? kShaderMatCount
                                                      : kShaderTexEnvCount;
    return BuiltinIndex() >= count;
}

const char* FastPropertyName::GetName() const
{
    if (index == -1 || IsBuiltinOutOfRange())
        return kNonInit;
    const uint32_t tag = (uint32_t)index & 0xC0000000u;
    const int tableIndex = index & kFastPropertyIndexMask;
    if (tag == kFastPropertyMatrixTag)
        return GetBuiltinMatrixParamName(tableIndex);
    if (tag == kFastPropertyTexEnvTag)
        return GetBuiltinTexEnvParamName(tableIndex);
    if (tag == kFastPropertyVectorTag)
        return GetBuiltinVectorParamName(tableIndex);

    Mutex::AutoLock lock(gFastPropertyNameMutex);
    const int32_t base = gFastPropertyNameBase.load(std::memory_order_relaxed);
    if (gFastPropertyNameArray != nullptr && index >= base && (size_t)(index - base) < gFastPropertyNameArray->size())
        return (*gFastPropertyNameArray)[index - base];
    return kNonInit;
}

void FastPropertyName::InitBy28BitHash(uint32_t hash)
{
    index = -1;
    Mutex::AutoLock lock(gFastPropertyNameMutex);
    if (gFastPropertyNameMap == nullptr)
        return;
    // Every entry is visited: on a shared hash the last name in byte order wins.
    for (FastPropertyNameMap::const_iterator it = gFastPropertyNameMap->begin(); it != gFastPropertyNameMap->end(); ++it)
    {
        if (GenerateFastPropertyName28BitHash(it->first) == hash)
            index = it->second;
    }
}

uint32_t GenerateFastPropertyName28BitHash(const char* name)
{
    if (name == nullptr)
        return 0;
    const uint32_t crc = CRCDone(CRCFeed(CRCBegin(), name, std::strlen(name)));
    return crc & 0x0FFFFFFFu;
}

void CleanupFastPropertyNames()
{
    Mutex::AutoLock lock(gFastPropertyNameMutex);
    if (gFastPropertyNameMap != nullptr)
    {
        for (FastPropertyNameMap::iterator it = gFastPropertyNameMap->begin(); it != gFastPropertyNameMap->end(); ++it)
            KORVA_FREE(kMemDynamicArray, (void*)it->first);
    }
    delete gFastPropertyNameMap;
    delete gFastPropertyNameArray;
    gFastPropertyNameMap = nullptr;
    gFastPropertyNameArray = nullptr;
    // The counter goes on, so ids kept from this registry never name a property of the next one.
    gFastPropertyNameBase.store(gFastPropertyNameCount, std::memory_order_relaxed);
    CleanupBuiltinShaderParamNames();
}
}
