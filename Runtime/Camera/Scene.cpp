/*
 * Holds the renderers that persist between frames in three parallel arrays of nodes, bounds and
 * visibility bytes, where a renderer's handle is its index. Removal fills the gap with the last
 * node, so a handle can change and the moved renderer is told. While changes are prevented, a
 * removal only marks the node and waits for EndCameraRender. Culling results arrive through a
 * global callback that sets visibility bits and sends became-visible; NotifyInvisible later ages
 * those bits and sends became-invisible.
 */
#include "Runtime/Camera/Scene.h"

#include <algorithm>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace Korva
{
namespace
{
Scene* gScene = nullptr;

void InitializeScene() { Scene::InitializeClass(); }
void CleanupScene() { Scene::CleanupClass(); }
RegisterRuntimeInitializeAndCleanup s_SceneCallbacks(InitializeScene, CleanupScene);
}

Scene::Scene()
{
    GlobalCallbacks::Get().afterCullingOutputReady.Register(&Scene::AfterCullingCallback);
}

Scene::~Scene()
{
    ClearIntermediateRenderers();
    CleanupUmbra();
    // Renderers that outlive the scene must not keep handles into it.
    for (size_t i = 0; i < m_RendererNodes.size(); ++i)
        if (m_RendererNodes[i].renderer != nullptr && !m_RendererNodes[i].disable)
            m_RendererNodes[i].renderer->NotifySceneHandleChange(kInvalidSceneHandle);
    GlobalCallbacks::Get().afterCullingOutputReady.Unregister(&Scene::AfterCullingCallback);
}

void Scene::InitializeClass()
{
    if (gScene == nullptr)
        gScene = new Scene();
}

void Scene::CleanupClass()
{
    // Deleting null does nothing, so this may run when no scene was made. Resetting the pointer
    // lets a late culling callback be ignored and GetScene build a fresh scene.
    delete gScene;
    gScene = nullptr;
}

Scene& GetScene()
{
    Scene::InitializeClass();
    return *gScene;
}

void Scene::AfterCullingCallback(const IndexList* visibleLists, const RendererCullData* cullData)
{
    // Reads the pointer directly, not through GetScene, so a culling result that arrives without a
    // scene is dropped and does not create one.
    if (gScene != nullptr)
        gScene->SceneAfterCullingOutputReady(visibleLists, cullData);
}

SceneHandle Scene::AddRenderer(BaseRenderer* renderer)
{
    if (IsPreventAddRemoveRenderer())
        return kInvalidSceneHandle;
    AABB bounds;
    renderer->GetWorldAABB(bounds);
    return AddRendererInternal(renderer, renderer->GetLayer(), bounds);
}

SceneHandle Scene::AddRendererInternal(BaseRenderer* renderer, int layer, const AABB& bounds)
{
    SceneNode node;
    node.renderer = renderer;
    node.layer = layer;
    // The three arrays must grow and shrink together, since one handle indexes them all. The
    // prevention count is checked in AddRenderer, not here.
    m_RendererNodes.push_back(node);
    m_BoundingBoxes.push_back(bounds);
    m_VisibilityBits.push_back(0);
    return (SceneHandle)m_RendererNodes.size() - 1;
}

BaseRenderer* Scene::RemoveRenderer(SceneHandle handle)
{
    if (handle < 0 || handle >= GetNodeCount())
    {
        ErrorString("Invalid SceneHandle");
        return nullptr;
    }
    SceneNode& node = m_RendererNodes[(size_t)handle];
    BaseRenderer* renderer = node.renderer;
    // The node keeps its slot for now, so indices in visible lists that are still in use stay
    // valid.
    if (IsPreventAddRemoveRenderer())
    {
        m_PendingRemoval.push_back(handle);
        node.disable = true;
        return renderer;
    }
    if (handle < GetStaticObjectCount())
    {
        node.renderer = nullptr;
        node.dirtyAABB = false;
        m_VisibilityBits[(size_t)handle] = 0;
        return renderer;
    }

    // With five nodes, removing handle 1 moves node 4 into slot 1, tells its renderer the new
    // handle 1 and shrinks the arrays to four.
    const SceneHandle last = GetNodeCount() - 1;
    if (handle != last && m_RendererNodes[(size_t)last].renderer != nullptr)
    {
        m_RendererNodes[(size_t)handle] = m_RendererNodes[(size_t)last];
        m_BoundingBoxes[(size_t)handle] = m_BoundingBoxes[(size_t)last];
        m_VisibilityBits[(size_t)handle] = m_VisibilityBits[(size_t)last];
        SceneNode& moved = m_RendererNodes[(size_t)handle];
        // The queued entry still names the old slot, so the new one is queued as well.
        // RecalculateDirtyBounds skips the stale entry by range or by its clear dirty flag.
        if (moved.dirtyAABB)
            m_DirtyAABBList.push_back(handle);
        if (moved.disable)
        {
            // Its removal is still pending: the pending handle follows the node, and its renderer, already told it
            // left the scene, keeps -1.
            for (size_t i = 0; i < m_PendingRemoval.size(); ++i)
                if (m_PendingRemoval[i] == last)
                    m_PendingRemoval[i] = handle;
        }
        else
            moved.renderer->NotifySceneHandleChange(handle);
    }
    m_RendererNodes.resize_uninitialized((size_t)last);
    m_BoundingBoxes.resize_uninitialized((size_t)last);
    m_VisibilityBits.resize_uninitialized((size_t)last);
    return renderer;
}

void Scene::SetDirtyAABB(SceneHandle handle)
{
    if (handle < 0 || handle >= GetNodeCount())
        return;
    SceneNode& node = m_RendererNodes[(size_t)handle];
    if (node.dirtyAABB)
        return;
    node.dirtyAABB = true;
    m_DirtyAABBList.push_back(handle);
}

void Scene::SetRendererLayer(SceneHandle handle, int layer)
{
    if (handle >= 0 && handle < GetNodeCount())
        m_RendererNodes[(size_t)handle].layer = layer;
}

void Scene::SetRendererNeedsCullCallback(SceneHandle handle, bool needs)
{
    if (handle >= 0 && handle < GetNodeCount())
        m_RendererNodes[(size_t)handle].needsCullCallback = needs;
}

void Scene::RecalculateDirtyBounds()
{
    for (size_t i = 0; i < m_DirtyAABBList.size(); ++i)
    {
        const SceneHandle handle = m_DirtyAABBList[i];
        if (handle >= GetNodeCount())
            continue;
        SceneNode& node = m_RendererNodes[(size_t)handle];
        if (!node.dirtyAABB || node.renderer == nullptr)
            continue;
        node.renderer->GetWorldAABB(m_BoundingBoxes[(size_t)handle]);
        node.dirtyAABB = false;
    }
    m_DirtyAABBList.clear();
}

void Scene::BeginCameraRender()
{
    if (m_RequestStaticPVSRebuild)
    {
        m_RequestStaticPVSRebuild = false;
        InitializeUmbra();
    }
}

void Scene::EndCameraRender()
{
    std::sort(m_PendingRemoval.begin(), m_PendingRemoval.end());
    // Removing from the highest handle down keeps the pending lower handles in place.
    dynamic_array<SceneHandle> pending(m_PendingRemoval);
    // RemoveRenderer works on the member list and queues into it again if changes are still
    // prevented, so the walk uses a copy.
    m_PendingRemoval.clear();
    for (size_t i = pending.size(); i-- > 0;)
        RemoveRenderer(pending[i]);
}

void Scene::NotifyInvisible()
{
    testprobe::Trace("Scene::NotifyInvisible");
    for (size_t i = 0; i < m_VisibilityBits.size(); ++i)
    {
        uint8_t& bits = m_VisibilityBits[i];
        // A node seen last frame but not this one holds exactly 2 here. One seen for the first
        // time holds 1 + 4 = 5 and becomes 2; seen again it is 3 and becomes 2; unseen, 2 becomes
        // 0.
        if (bits == kVisiblePreviousFrame && m_RendererNodes[i].renderer != nullptr)
            m_RendererNodes[i].renderer->RendererBecameInvisible();
        bits = (uint8_t)((bits & kVisibleCurrentFrame) << 1);
    }
}

void Scene::SceneAfterCullingOutputReady(const IndexList* visibleLists, const RendererCullData* cullData)
{
    if (visibleLists == nullptr)
        return;
    const int staticCount = GetStaticObjectCount();
    const int count = GetNodeCount();
    const IndexList& staticList = visibleLists[0];
    for (int i = 0; i < staticList.size; ++i)
        if (staticList.indices[i] >= 0 && staticList.indices[i] < count)
            m_VisibilityBits[(size_t)staticList.indices[i]] |= kVisibleCurrentFrame;
    const IndexList& dynamicList = visibleLists[1];
    for (int i = 0; i < dynamicList.size; ++i)
    {
        const int index = staticCount + dynamicList.indices[i];
        if (dynamicList.indices[i] >= 0 && index < count)
            m_VisibilityBits[(size_t)index] |= kVisibleCurrentFrame;
    }

    // A callback that removes a renderer would otherwise shift the arrays under this loop. Only a
    // byte of exactly 1 qualifies, so a second camera in the same frame, finding 5, sends nothing.
    SetPreventAddRemoveRenderer(true);
    for (size_t i = 0; i < m_VisibilityBits.size(); ++i)
    {
        if (m_VisibilityBits[i] != kVisibleCurrentFrame || m_RendererNodes[i].renderer == nullptr)
            continue;
        m_VisibilityBits[i] |= kBecameVisibleCalled;
        m_RendererNodes[i].renderer->RendererBecameVisible();
    }
    SetPreventAddRemoveRenderer(false);
}

void Scene::InitializeUmbra()
{
    RecalculateDirtyBounds();
    CleanupUmbra();
}

void Scene::CleanupUmbra()
{
    for (size_t i = 0; i < m_RendererNodes.size(); ++i)
        m_RendererNodes[i].umbraIndex = -1;
    for (size_t i = m_RendererNodes.size(); i-- > 0;)
        if (m_RendererNodes[i].renderer == nullptr)
            RemoveRenderer((SceneHandle)i);
}
}
