// Stand-in: see QualitySettings.h.
#include "Runtime/Camera/QualitySettings.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(QualitySettings)
IMPLEMENT_OBJECT_SERIALIZE(QualitySettings)

QualitySettings::~QualitySettings()
{
}

QualitySettings* GetQualitySettingsPtr()
{
    Object* manager = GetManagerFromContext(ManagerContext::kQualitySettings);
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(QualitySettings)))
        return nullptr;
    return static_cast<QualitySettings*>(manager);
}
