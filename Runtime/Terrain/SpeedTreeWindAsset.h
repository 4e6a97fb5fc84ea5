#pragma once

// A tree's block of wind settings, with its hashes cached until the settings change.
#include <cstdint>
#include <type_traits>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Terrain/SpeedTreeWind.h"

class SpeedTreeWindAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS(SpeedTreeWindAsset, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpeedTreeWindAsset(MemLabelId label, ObjectCreationMode mode);
    ~SpeedTreeWindAsset() override;

    SpeedTreeWind& GetWind() { return m_Wind; }
    const SpeedTreeWind& GetWind() const { return m_Wind; }

    // The settings hash; both hashes are recomputed first when the settings changed.
    uint32_t ComputeHash();
    uint32_t GetGlobalWindHash();
    bool IsDirty() const { return m_Dirty; }
    void SetDirty() { m_Dirty = true; }

private:
    void UpdateHashes();

    SpeedTreeWind m_Wind;
    uint32_t m_Hash;
    uint32_t m_GlobalWindHash;
    bool m_Dirty;
};

template<class TransferFunction>
void SpeedTreeWindAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(1);
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
    {
        transfer.Transfer(m_Wind.m_Params, "m_Params");
        transfer.Transfer(m_Wind.m_AnchorBase, "m_AnchorBase");
        transfer.Transfer(m_Wind.m_AnchorLength, "m_AnchorLength");
        for (int i = 0; i < SpeedTreeWind::kNumOptions; ++i)
            transfer.Transfer(m_Wind.m_Options[i], kSpeedTreeWindOptionNames[i]);
        transfer.Align();
        if (transfer.IsReading())
            m_Dirty = true;
    }
}

void RegisterClass_SpeedTreeWindAsset();
