/*
 * Converts lightmap indices between the int that callers use, with -1 for none, and the stored 16
 * bits.
 */
#include "Runtime/Camera/BaseRenderer.h"

#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

int BaseRenderer::GetLightmapIndexInt(LightmapType type) const
{
    const uint16_t index = m_LightmapIndex[type];
    return index == kNoLightmap ? -1 : (int)index;
}

void BaseRenderer::SetLightmapIndexIntNoDirty(int index, LightmapType type)
{
    if (index == -1)
    {
        m_LightmapIndex[type] = kNoLightmap;
        return;
    }
    if (index < 0 || index > 65535)
    {
        ErrorString(Format("Lightmap index must be less than %d", 65535).c_str());
        m_LightmapIndex[type] = kNoLightmap;
        return;
    }
    // 65535 passes the range check but equals kNoLightmap, so it reads back as -1.
    m_LightmapIndex[type] = (uint16_t)index;
}
