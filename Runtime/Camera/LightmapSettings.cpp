// Stand-in: see LightmapSettings.h.
#include "Runtime/Camera/LightmapSettings.h"

#include <algorithm>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// Keeps the baked lightmap list within its fixed limit while additive scenes append to it, and
// finds the current manager through its context slot.
IMPLEMENT_CLASS(LightmapSettings)
IMPLEMENT_OBJECT_SERIALIZE(LightmapSettings)

LightmapSettings::~LightmapSettings()
{
}

void LightmapSettings::Reset()
{
    Super::Reset();
    // The lightmap list is not emptied here.
    m_LightmapsMode = 1;
}

void LightmapSettings::AppendLightmaps(const std::vector<LightmapData>& lightmaps)
{
    const int count = (int)lightmaps.size();
    const int current = GetLightmapCount();
    int appended = count;
    if (count + current > kMaxLightmaps)
    {
        // With 250 present and 10 given, 4 are appended and the rest are logged. A list already
        // full gives 0 through the max, never a negative count.
        appended = std::max(0, (int)kMaxLightmaps - current);
        ErrorString(Format("Can't append %i lightmaps, since that would exceed the %i lightmaps limit. Appending only "
                           "%i lightmaps. Objects that use lightmaps past that limit won't get proper lightmaps.",
                           count, (int)kMaxLightmaps, appended)
                        .c_str());
    }
    if (appended < 1)
        return;
    m_Lightmaps.insert(m_Lightmaps.end(), lightmaps.begin(), lightmaps.begin() + appended);
}

LightmapSettings* GetLightmapSettingsPtr()
{
    Object* manager = GetManagerFromContext(ManagerContext::kLightmapSettings);
    // The class check makes the static_cast valid, as the slot holds a plain Object pointer.
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(LightmapSettings)))
        return nullptr;
    return static_cast<LightmapSettings*>(manager);
}

LightmapSettings& GetLightmapSettings()
{
    // Needs the manager to be present; callers unsure of that use the pointer version.
    return *GetLightmapSettingsPtr();
}
