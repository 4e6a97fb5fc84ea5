/*
 * Connects a solver system to the atlas memory that the runtime manager hands out. Allocation
 * stores a pointer and pitch per output type, the solver marks the types it has changed, and
 * UpdateGpuTexture passes those marks on to the manager. The destructor returns the references
 * taken during allocation.
 */
#include "Runtime/GI/Enlighten/AtlasedSystem.h"

#include "Runtime/GI/Enlighten/DynamicOutputTextures.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"

namespace
{
// Guards every array index below, since callers can pass a type outside the enum's range.
bool IsOutputType(int type)
{
    return type >= 0 && type < Enlighten::ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES;
}
}

AtlasedSystem::~AtlasedSystem()
{
    // A non-null pointer stands for one reference held, so two allocated outputs release the atlas
    // twice.
    for (void*& pointer : m_OutputPointers)
    {
        if (pointer != nullptr && m_Atlas != nullptr)
            m_Atlas->RemoveReference();
        pointer = nullptr;
    }
    m_Atlas = nullptr;
}

void* AtlasedSystem::AllocateSolutionSpace(Enlighten::IGpuTextureAllocator*, Enlighten::OutputTextureType type,
                                           Enlighten::TextureFormat)
{
    EnlightenRuntimeManager* manager = EnlightenRuntimeManager::Get();
    if (!IsOutputType(type) || manager == nullptr)
        return nullptr;
    // A second request for a type would take a second reference.
    if (m_OutputPointers[type] != nullptr)
        return m_OutputPointers[type];
    const Geo::GeoGuid guid = GetId();
    DynamicOutputTextures* record = nullptr;
    void* pointer = manager->GetSystemTexturePointer(guid, record, type);
    if (pointer == nullptr)
        return nullptr;
    // Members are set only once a pointer exists, so a failed request leaves the type unallocated
    // and can be repeated.
    m_Pitches[type] = manager->GetSystemTexturePitch(guid);
    m_OutputPointers[type] = pointer;
    m_Atlas = record;
    return pointer;
}

void* AtlasedSystem::GetOutputPointer(Enlighten::OutputTextureType type) const
{
    return IsOutputType(type) ? m_OutputPointers[type] : nullptr;
}

Geo::s32 AtlasedSystem::GetOutputPitchInBytes(Enlighten::OutputTextureType type) const
{
    return IsOutputType(type) ? m_Pitches[type] : 0;
}

void AtlasedSystem::MarkUpdate(int type, bool updated)
{
    if (IsOutputType(type))
        m_Updated[type] = updated;
}

void AtlasedSystem::UpdateGpuTexture()
{
    EnlightenRuntimeManager* manager = EnlightenRuntimeManager::Get();
    for (int type = 0; type < Enlighten::ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES; ++type)
    {
        if (!m_Updated[type])
            continue;
        // Clearing the flag first means one mark leads to at most one hand-over; without a manager
        // the mark is simply dropped.
        m_Updated[type] = false;
        if (manager != nullptr)
            manager->MarkSystemTextureUpdate(GetId(), (Enlighten::OutputTextureType)type);
    }
}
