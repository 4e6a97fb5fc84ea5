#pragma once

// The registry of persistent renderers: compact node, bounds and visibility arrays that culling walks, handles that
// are node indices, removals put off while prevented, dirty bounds, and the became-visible/invisible bookkeeping.
#include <cstddef>
#include <cstdint>

#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/TestProbe.h"

class BaseRenderer;

namespace Korva
{
typedef int SceneHandle;
const SceneHandle kInvalidSceneHandle = -1;

class Scene
{
public:
    // Visibility byte bits.
    enum
    {
        kVisibleCurrentFrame = 1,
        kVisiblePreviousFrame = 2,
        kBecameVisibleCalled = 4
    };

    Scene();
    ~Scene();

    static void InitializeClass();
    static void CleanupClass();

    // -1 while adds and removes are prevented; otherwise the new node's handle.
    SceneHandle AddRenderer(BaseRenderer* renderer);
    SceneHandle AddRendererInternal(BaseRenderer* renderer, int layer, const AABB& bounds);
    // The removed node's renderer; null for a handle outside [0, count), logged.
    BaseRenderer* RemoveRenderer(SceneHandle handle);
    void SetPreventAddRemoveRenderer(bool prevent) { m_PreventAddRemoveRenderer += prevent ? 1 : -1; }
    bool IsPreventAddRemoveRenderer() const { return m_PreventAddRemoveRenderer > 0; }

    // Queues the node's bounds for RecalculateDirtyBounds, at most once until recomputed.
    void SetDirtyAABB(SceneHandle handle);
    void SetRendererLayer(SceneHandle handle, int layer);
    void SetRendererNeedsCullCallback(SceneHandle handle, bool needs);
    void RecalculateDirtyBounds();

    void BeginCameraRender();
    void EndCameraRender();
    void NotifyInvisible();
    // Drops the one-frame renderers every camera draws (end of frame).
    void ClearIntermediateRenderers() { m_IntermediateRenderers.Clear(0); }
    IntermediateRenderers& GetIntermediateRenderers() { return m_IntermediateRenderers; }

    const SceneNode* GetStaticSceneNodes() const { return m_RendererNodes.data(); }
    const AABB* GetStaticBoundingBoxes() const { return m_BoundingBoxes.data(); }
    // No occlusion provider: every node is dynamic.
    int GetStaticObjectCount() const { return 0; }
    const SceneNode* GetDynamicSceneNodes() const { return m_RendererNodes.data() + GetStaticObjectCount(); }
    const AABB* GetDynamicBoundingBoxes() const { return m_BoundingBoxes.data() + GetStaticObjectCount(); }
    int GetDynamicObjectCount() const { return (int)m_RendererNodes.size() - GetStaticObjectCount(); }

    int GetNodeCount() const { return (int)m_RendererNodes.size(); }
    const SceneNode& GetRendererNode(SceneHandle handle) const { return m_RendererNodes[(size_t)handle]; }
    SceneNode& GetRendererNode(SceneHandle handle) { return m_RendererNodes[(size_t)handle]; }
    const AABB& GetRendererAABB(SceneHandle handle) const { return m_BoundingBoxes[(size_t)handle]; }
    AABB& GetRendererAABB(SceneHandle handle) { return m_BoundingBoxes[(size_t)handle]; }
    uint8_t GetVisibilityByte(SceneHandle handle) const { return m_VisibilityBits[(size_t)handle]; }
    const dynamic_array<SceneHandle>& GetPendingRemoval() const { return m_PendingRemoval; }
    const dynamic_array<SceneHandle>& GetDirtyAABBList() const { return m_DirtyAABBList; }

    // Marks the nodes of one camera's visible lists and sends the first became-visible of the frame.
    void SceneAfterCullingOutputReady(const IndexList* visibleLists, const RendererCullData* cullData);

    // Occlusion hooks: no occlusion provider is registered, so there is never occlusion data.
    void InitializeUmbra();
    void CleanupUmbra();

private:
    static void AfterCullingCallback(const IndexList* visibleLists, const RendererCullData* cullData);

    dynamic_array<SceneHandle> m_PendingRemoval;
    dynamic_array<SceneNode> m_RendererNodes;
    dynamic_array<AABB> m_BoundingBoxes;
    dynamic_array<uint8_t> m_VisibilityBits;
    dynamic_array<SceneHandle> m_DirtyAABBList;
    IntermediateRenderers m_IntermediateRenderers;
    int m_PreventAddRemoveRenderer = 0;
    bool m_RequestStaticPVSRebuild = false;
};

// The one scene, made on first use when InitializeClass has not run.
Scene& GetScene();
}
