#pragma once

// Stand-in until renderers are built: a component with its baked and realtime lightmap indices, stored as 16 bits
// with 0xFFFF for none, which is what additive scene loads patch.
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"

enum LightmapType
{
    kLightmapBaked = 0,
    kLightmapRealtime = 1,
    kLightmapTypeCount
};

class Renderer : public Korva::Component
{
    REGISTER_DERIVED_CLASS(Renderer, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Stored for none; reads back as -1.
    static const uint16_t kNoLightmap = 0xFFFF;
    // Indices at or above this are reserved, never lightmaps.
    static const uint16_t kFirstReservedLightmapIndex = 0xFFFE;

    Renderer(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    ~Renderer() override;

    // The stored index, 0xFFFF read as -1.
    int GetLightmapIndexInt(LightmapType type) const;
    // -1 stores none; 0 to 65535 are stored; anything else stores none and logs an error.
    void SetLightmapIndexInt(int index, LightmapType type);
    // The stored 16-bit value.
    uint16_t GetLightmapIndexRaw(LightmapType type) const { return m_LightmapIndex[type]; }

private:
    uint16_t m_LightmapIndex[kLightmapTypeCount] = {kNoLightmap, kNoLightmap};
};

template<class TransferFunction>
void Renderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LightmapIndex[kLightmapBaked], "m_LightmapIndex", (TransferMetaFlags)0x800001);
    transfer.Transfer(m_LightmapIndex[kLightmapRealtime], "m_LightmapIndexDynamic", (TransferMetaFlags)0x800001);
}

void RegisterClass_Renderer();
