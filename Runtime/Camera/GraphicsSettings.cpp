/*
 * Turns the engine's own shader references into usable objects and ties the render manager's class
 * set-up and clean-up to this class. A built-in shader setting checks its shader's pass count
 * before it makes or retargets the material the caller caches. Preloaded variant collections are
 * looked up by instance ID at warm-up, and those that do not resolve are skipped. Callers reach
 * the manager through its context slot, where its class is checked before the cast.
 */
#include "Runtime/Camera/GraphicsSettings.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "Runtime/Utilities/TestProbe.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(GraphicsSettings, &GraphicsSettings::InitializeClass, nullptr,
                               &GraphicsSettings::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(GraphicsSettings)

namespace
{
const int kHideAndDontSave = 61;

// Counts 0 for a shader with no parsed form or no sub-shaders, so a positive minimum rejects it.
// An active index out of range falls back to sub-shader 0.
int ActiveSubShaderPassCount(const Shader& shader)
{
    const Vireshold::IntShader* parsed = shader.GetParsedShader();
    if (parsed == nullptr || parsed->GetSubShaderCount() == 0)
        return 0;
    int index = parsed->GetActiveSubShaderIndex();
    if (index < 0 || index >= parsed->GetSubShaderCount())
        index = 0;
    return parsed->GetSubShader(index).GetTotalPassCount();
}
}

ShaderVariantCollection* ShaderVariantCollectionReference::Resolve() const
{
    return ShaderVariantCollection::FindByInstanceID(instanceID);
}

void BuiltinShaderSettings::CreateMaterialIfNeeded(Korva::Material** cache, int minPasses) const
{
    Shader* shader = m_Shader;
    if (shader == nullptr)
        return;
    // Returns before the cache is touched: with a minimum of 2, a one-pass shader logs the error
    // and a material cached earlier keeps its old shader.
    if (ActiveSubShaderPassCount(*shader) < minPasses)
    {
        DebugStringToFile(Format("This custom render path shader needs to have at least %i passes.", minPasses).c_str(), 0,
                          __FILE__, __LINE__, kError, shader->GetInstanceID());
        return;
    }
    if (*cache == nullptr)
    {
        Korva::Material* material = CreateObjectFromCode<Korva::Material>(kInstantiateOrCreateFromCodeAwakeFromLoad);
        material->SetHideFlags(kHideAndDontSave);
        material->SetShader(shader);
        *cache = material;
    }
    else if ((*cache)->GetShader() != shader)
        (*cache)->SetShader(shader);
}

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

void GraphicsSettings::SmartReset()
{
    Super::SmartReset();
    m_Deferred.m_Mode = 1;
    m_LegacyDeferred.m_Mode = 1;
}

void GraphicsSettings::WarmupPreloadedShaders()
{
    testprobe::Trace("GraphicsSettings::WarmupPreloadedShaders");
    for (const ShaderVariantCollectionReference& reference : m_PreloadedShaders)
        if (ShaderVariantCollection* collection = reference.Resolve())
            collection->WarmupShaders();
}

GraphicsSettings* GetGraphicsSettingsPtr()
{
    Object* manager = GetManagerFromContext(ManagerContext::kGraphicsSettings);
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(GraphicsSettings)))
        return nullptr;
    return static_cast<GraphicsSettings*>(manager);
}

// Dereferences without a check, so the slot must already hold the manager.
GraphicsSettings& GetGraphicsSettings()
{
    return *GetGraphicsSettingsPtr();
}
