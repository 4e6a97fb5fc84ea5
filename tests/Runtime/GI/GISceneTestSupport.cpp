/*
 * Builds the scene the GI tests run in, on top of the light fixture's own setup, and takes it down
 * again. SetUp puts new lightmap settings into the manager context before it starts the scene
 * manager and attaches the recording client. TearDown ends the manager first and restores the
 * earlier settings before destroying its own.
 */
#include "GISceneTestSupport.h"

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/SpookyV2.h"

void GISceneTest::SetUp()
{
    LightTest::SetUp();
    SetDefaultSpotCookie(nullptr);
    // No environment lighting until a test sets some.
    m_RenderSettings->SetAmbientIntensity(0.0f);
    m_Lightmaps = CreateObjectFromCode<LightmapSettings>();
    // Remembered so that TearDown can put it back and the context is not left pointing at a
    // destroyed object.
    m_PreviousLightmaps = GetManagerFromContext(ManagerContext::kLightmapSettings);
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Lightmaps);
    GISceneManager::InitializeClass();
    GISceneManager::Get()->AttachRuntime(&m_Client);
}

void GISceneTest::TearDown()
{
    GISceneManager::CleanupClass();
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_PreviousLightmaps);
    DestroySingleObject(m_Lightmaps);
    for (Object* material : m_Materials)
        DestroySingleObject(material);
    m_Materials.clear();
    LightTest::TearDown();
}

Light& GISceneTest::AddLight(int type, const Vector3f& position, int lightmapping)
{
    Light& light = NewLight(type, position);
    light.SetLightmapping(lightmapping);
    return light;
}

Korva::Material& GISceneTest::NewMaterial()
{
    Korva::Material* material = CreateObjectFromCode<Korva::Material>();
    m_Materials.push_back(material);
    return *material;
}

ReferenceChain& ReferenceChain::AddBytes(const void* data, size_t size)
{
    // SpookyHash reads the two words as its seed and writes the result back into them, so the
    // order of the Add calls matters.
    SpookyHash::Hash128(data, size, &m_Hash.u64[0], &m_Hash.u64[1]);
    return *this;
}
