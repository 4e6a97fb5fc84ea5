/*
 * Shows the runtime GI texture of one selected object on screen during play, and can move the
 * selection through the scene's instances on a timer. RenderOverlays drives it: it advances the
 * cycle if due, refreshes the cached texture, then draws the bounding box and the texture overlay.
 * The selected object and its system hash are set together, and that hash with the texture type
 * decides which texture is fetched. The cached texture can be destroyed elsewhere, so its instance
 * ID is kept to check it before use.
 */
#include "Runtime/GI/OverlayManager.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Terrain/ITerrainManager.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

OverlayManager* OverlayManager::s_Instance = nullptr;

namespace
{
RegisterRuntimeInitializeAndCleanup s_OverlayManagerCallbacks(OverlayManager::InitializeClass,
                                                              OverlayManager::CleanupClass, 0);
}

void OverlayManager::InitializeClass()
{
    if (s_Instance == nullptr)
        s_Instance = KORVA_NEW_ALIGNED(OverlayManager, kMemGI, 16)();
}

void OverlayManager::CleanupClass()
{
    KORVA_DELETE(s_Instance, kMemGI);
}

OverlayManager::~OverlayManager()
{
    // The cached texture is an engine object: only touch it while it still exists.
    if (m_CachedTexture != nullptr && Object::IDToPointer(m_CachedTextureID) == m_CachedTexture)
        DestroySingleObject(m_CachedTexture);
}

// The result can contain null objects, for records whose object no longer resolves. They keep
// their place so that the cycle index still matches the mapping order.
std::vector<std::pair<Object*, Hash128>> OverlayManager::GetInstances() const
{
    std::vector<std::pair<Object*, Hash128>> instances;
    LightmapSettings* settings = GetLightmapSettingsPtr();
    if (settings == nullptr)
        return instances;
    const EnlightenSceneMapping& mapping = settings->GetEnlightenSceneMapping();
    const std::vector<EnlightenRendererInformation>& renderers = mapping.GetRenderers();
    for (size_t i = 0; i < renderers.size(); ++i)
    {
        const EnlightenRendererInformation& info = renderers[i];
        const int id = info.renderer.GetInstanceID();
        int mainSystem = -1;
        // A terrain of several chunk systems: only the first record of its main chunk's system.
        if (mapping.GetTerrainMainChunkSystemId(mainSystem, id) && mainSystem >= 0)
        {
            // Compares addresses, not contents, so info must stay a reference into the mapping's
            // own array; a copy would never match.
            const EnlightenRendererInformation* first = mapping.GetRenderersBegin(mainSystem);
            if (first != &info)
                continue;
        }
        // A system ID outside the table gives the default hash instead of reading past the end.
        const Hash128 hash = info.systemId >= 0 && (size_t)info.systemId < mapping.GetSystems().size()
                                 ? mapping.GetSystems()[info.systemId].inputSystemHash
                                 : Hash128();
        instances.push_back({ Object::IDToPointer(id), hash });
    }
    return instances;
}

// Moves the index by step, wrapping in both directions. With 5 instances and index 4, a step of 3
// gives 7 and so 2; from index 1, a step of -7 gives -2 + 1 = -1 and so 4.
void OverlayManager::DoCycleSkipInstances(int step)
{
    const std::vector<std::pair<Object*, Hash128>> instances = GetInstances();
    const int n = (int)instances.size();
    if (n == 0)
        return;
    int index = step % n + m_CycleIndex;
    if (index >= n)
        index -= n;
    if (index < 0)
        index += n;
    // Matters when the list has shrunk since the last call. With 3 instances left and an old index
    // of 7, a step of 1 gives 8, then 5 after one subtraction, and the clamp brings it to 2.
    index = std::clamp(index, 0, n - 1);
    m_CycleIndex = index;
    // For a null object the index still advances, so the next step gets past it, while the
    // previous selection and its hash stay paired.
    if (instances[index].first != nullptr)
    {
        m_SelectedObject = instances[index].first;
        m_SystemHash = instances[index].second;
    }
}

// Rebuilds the texture when its content hash changes or when the cached one has been destroyed. If
// creation gave null, it is not tried again until the hash changes.
void OverlayManager::UpdateCachedTexture()
{
    EnlightenRuntimeManager* manager = EnlightenRuntimeManager::Get();
    if (manager == nullptr)
        return;
    const Hash128 hash = manager->GetRuntimeTextureHash(m_SystemHash, (GITextureType)m_TextureType);
    if (hash == m_CachedTextureHash && (m_CachedTexture == nullptr || Object::IDToPointer(m_CachedTextureID) != nullptr))
        return;
    // Clears the hash before the old texture goes, so it does not vouch for a texture that is
    // being replaced.
    m_CachedTextureHash = Hash128();
    if (m_CachedTexture != nullptr && Object::IDToPointer(m_CachedTextureID) == m_CachedTexture)
        DestroySingleObject(m_CachedTexture);
    m_CachedTexture = manager->CreateRuntimeTexture(m_SystemHash, (GITextureType)m_TextureType);
    m_CachedTextureID = m_CachedTexture != nullptr ? m_CachedTexture->GetInstanceID() : 0;
    m_CachedTextureHash = hash;
}

void OverlayManager::RenderOverlays()
{
    if (!IsWorldPlaying() || !EnlightenRuntimeManager::IsAvailable())
        return;
    if (m_CycleInstances && !m_CyclePaused)
    {
        const double now = GetTimeSinceStartup();
        // The next time starts at 0, so cycling takes its first step at once. With an interval of
        // 2, a step at 10.0 s allows the next one after 12.0 s, and a long pause causes one step,
        // not several.
        if (m_NextCycleTime < now)
        {
            m_NextCycleTime = now + m_CycleInterval;
            DoCycleSkipInstances(1);
        }
    }
    Object* selected = m_SelectedObject;
    if (selected == nullptr)
        return;
    UpdateCachedTexture();
    Texture* texture = m_CachedTexture;
    // The filter mode is changed just for this draw and put back afterwards, since the texture
    // outlives it.
    int filterMode = 0;
    if (texture != nullptr)
    {
        filterMode = texture->GetFilterMode();
        texture->SetFilterMode(m_FilterMode);
    }
    if (texture != nullptr)
    {
        // Without a texture not even the bounding box is drawn. Terrain is recognised by class ID
        // and its bounds come from the terrain module, which may be absent.
        if (BaseRenderer* renderer = dynamic_cast<Renderer*>(selected))
        {
            AABB bounds;
            renderer->GetWorldAABB(bounds);
            DoRenderBoundingBox(bounds);
        }
        else if (selected->GetClassID() == ClassID(Terrain))
        {
            if (ITerrainManager* terrains = GetITerrainManager())
                DoRenderBoundingBox(terrains->GetWorldAABB(TerrainFromObject(selected)));
        }
        // A size of 1.0 selects the window-fitting layout, in which the object's charts are drawn
        // over the image.
        DoRenderUVOverlay(dynamic_cast<Texture2D*>(texture), kLightmapRealtime, selected, m_TextureType, 1.0f);
        texture->SetFilterMode(filterMode);
    }
}
