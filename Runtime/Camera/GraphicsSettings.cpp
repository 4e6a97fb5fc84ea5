// Stand-in: see GraphicsSettings.h.
#include "Runtime/Camera/GraphicsSettings.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(GraphicsSettings, &GraphicsSettings::InitializeClass, nullptr,
                               &GraphicsSettings::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(GraphicsSettings)

GraphicsSettings::~GraphicsSettings()
{
}

void GraphicsSettings::InitializeClass()
{
    RenderManager::InitializeClass();
}

void GraphicsSettings::CleanupClass()
{
    RenderManager::CleanupClass();
}

GraphicsSettings* GetGraphicsSettingsPtr()
{
    Object* manager = GetManagerFromContext(ManagerContext::kGraphicsSettings);
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(GraphicsSettings)))
        return nullptr;
    return static_cast<GraphicsSettings*>(manager);
}

GraphicsSettings& GetGraphicsSettings()
{
    return *GetGraphicsSettingsPtr();
}
