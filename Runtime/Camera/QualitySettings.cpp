// Stand-in: see QualitySettings.h.
#include "Runtime/Camera/QualitySettings.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/StandInTrace.h"
#include "Runtime/Utilities/TextUtilities.h"

// Finds the quality manager through its context slot and, when tracing is on, records requests to
// apply a level without changing any setting.
IMPLEMENT_CLASS(QualitySettings)
IMPLEMENT_OBJECT_SERIALIZE(QualitySettings)

QualitySettings::~QualitySettings()
{
}

void QualitySettings::ApplySettings(int level, bool expensiveChangesAllowed)
{
    // Tested first so that the text is not formatted when nobody records it.
    if (standin::TraceEnabled())
        standin::Trace(Format("QualitySettings::ApplySettings(%d, %d)", level, expensiveChangesAllowed ? 1 : 0).c_str());
}

QualitySettings* GetQualitySettingsPtr()
{
    Object* manager = GetManagerFromContext(ManagerContext::kQualitySettings);
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(QualitySettings)))
        return nullptr;
    return static_cast<QualitySettings*>(manager);
}

QualitySettings& GetQualitySettings()
{
    // Needs a filled slot; use the pointer version where the manager may be absent.
    return *GetQualitySettingsPtr();
}
