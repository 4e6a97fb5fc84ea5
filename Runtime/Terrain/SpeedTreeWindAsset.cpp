#include "Runtime/Terrain/SpeedTreeWindAsset.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(SpeedTreeWindAsset)
IMPLEMENT_OBJECT_SERIALIZE(SpeedTreeWindAsset)

SpeedTreeWindAsset::SpeedTreeWindAsset(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Hash(0), m_GlobalWindHash(0), m_Dirty(true)
{
}

SpeedTreeWindAsset::~SpeedTreeWindAsset() {}

void SpeedTreeWindAsset::UpdateHashes()
{
    if (!m_Dirty)
        return;
    m_Hash = m_Wind.ComputeHash();
    m_GlobalWindHash = m_Wind.ComputeGlobalWindHash();
    m_Dirty = false;
}

uint32_t SpeedTreeWindAsset::ComputeHash()
{
    UpdateHashes();
    return m_Hash;
}

uint32_t SpeedTreeWindAsset::GetGlobalWindHash()
{
    UpdateHashes();
    return m_GlobalWindHash;
}
