#pragma once

// A GI system whose solved output is written straight into its rectangle of a realtime lightmap atlas.
#include "Platform/GIKit/EnlightenSystem.h"

struct DynamicOutputTextures;

class AtlasedSystem : public Enlighten::CpuSystem
{
public:
    using Enlighten::CpuSystem::CpuSystem;
    // Gives back one atlas reference for every output that got a pointer.
    ~AtlasedSystem() override;

    // The system's place in its atlas through the runtime manager; null when it has none.
    void* AllocateSolutionSpace(Enlighten::IGpuTextureAllocator* allocator, Enlighten::OutputTextureType type,
                                Enlighten::TextureFormat format) override;
    void* GetOutputPointer(Enlighten::OutputTextureType type) const override;
    Geo::s32 GetOutputPitchInBytes(Enlighten::OutputTextureType type) const override;
    void MarkUpdate(int type, bool updated) override;
    // Hands every updated output to the runtime manager for upload.
    void UpdateGpuTexture() override;

    DynamicOutputTextures* GetAtlas() const { return m_Atlas; }

private:
    DynamicOutputTextures* m_Atlas = nullptr;
    void* m_OutputPointers[Enlighten::ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES] = {};
    Geo::s32 m_Pitches[Enlighten::ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES] = {};
    bool m_Updated[Enlighten::ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES] = {};
};
