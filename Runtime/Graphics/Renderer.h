#pragma once

// The component every drawable derives from: its materials, enabled and visible state, shadow, lightmap, probe and
// sorting settings, an optional property block, static-batch subsets, its node in the renderer scene, the global
// dirty-renderer list walked once a frame, the lazily refreshed transform information and the visibility callbacks
// that reach scripts.
#include <cstdint>

#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class LODGroup;

// Object events a renderer fires for its listeners.
enum RendererEvent
{
    kRendererEventBecameVisible = 0,
    kRendererEventBecameInvisible = 1 // also: left the scene
};

class Renderer : public Korva::Component, public BaseRenderer
{
    REGISTER_DERIVED_CLASS(Renderer, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef List<ListNode<Renderer> > RendererList;

    Renderer(MemLabelId label, ObjectCreationMode mode, RendererType type = kRendererUnknown);
    ~Renderer() override;

    static void InitializeClass();
    static void PostInitializeClass();
    static void CleanupClass();

    // Renderer interface; Render stays with the subclasses.
    void RendererBecameVisible() override;
    void RendererBecameInvisible() override;
    int GetLayer() const override;
    // The world matrix when the transform is dirty, the local bounds when the bounds are dirty, the world bounds
    // always.
    void UpdateTransformInfo() override;
    // Fills the local bounds; a renderer without geometry of its own keeps what SetLocalAABB gave.
    virtual void UpdateLocalAABB() {}
    int GetMaterialCount() const override { return (int)m_Materials.size(); }
    // No material for an index outside the list.
    PPtr<Korva::Material> GetMaterial(int index) const override
    {
        return index >= 0 && (size_t)index < m_Materials.size() ? m_Materials[(size_t)index] : PPtr<Korva::Material>();
    }
    int GetSubsetIndex(int materialIndex) const override;
    // An empty list is first filled with 0 .. material count - 1; an index outside the list is ignored. The bounds
    // are queued either way.
    virtual void SetSubsetIndex(int materialIndex, int subsetIndex);
    // Joins or leaves the scene as ShouldBeInScene says and refreshes the node.
    virtual void UpdateRenderer();
    virtual void AddToScene();
    // Leaves the scene; a renderer that was visible gets its became-invisible call.
    virtual void RemoveFromScene();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode awakeMode) override;
    void CheckConsistency() override;
    // One empty material slot.
    void SmartReset() override;
    void SupportedMessagesDidChange(int mask) override;
    void Deactivate(Korva::DeactivateOperation operation) override;

    // Scene membership.
    bool ShouldBeInScene() const;
    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled);
    bool GetVisible() const { return m_Visible; }
    void SetVisible(bool visible);
    // Links into the dirty list when active and not linked yet; unlinks when inactive.
    void UpdateManagerState(bool active);
    bool IsInDirtyList() const { return m_RenderersListNode.IsInList(); }
    // Refreshes every renderer linked since the last walk; those linked again meanwhile wait for the next one.
    static void UpdateAllRenderersInternal();
    static RendererList& GetRenderersToUpdate();

    // The handle of this renderer's scene node; -1 outside the scene.
    int GetSceneHandle() const { return m_SceneHandle; }
    bool IsInScene() const { return m_SceneHandle != -1; }
    void NotifySceneHandleChange(int handle) override { m_SceneHandle = handle; }
    // Writes the bounds, cull-callback flag, layer and LOD fields into the node.
    void UpdateSceneHandle();
    void UpdateLODGroup();
    LODGroup* GetLODGroup() const { return m_LODGroup; }
    // The group that lists this renderer (or null); the scene node's LOD fields follow.
    void SetLODGroup(LODGroup* group)
    {
        m_LODGroup = group;
        UpdateLODGroup();
    }

    // The local bounds change: marked dirty and queued once with the scene.
    void BoundsChanged();
    void TransformChanged();
    void LayerMaskChanged();
    // Local bounds given from outside are current: the world bounds follow them, no UpdateLocalAABB replaces them.
    void SetLocalAABB(const AABB& bounds);
    // The static-batch root when batched (the shared identity transform when the root is gone), else the own one.
    Transform* GetTransform() const;
    static Transform* GetIdentityTransform();

    // Materials.
    void SetMaterialCount(int count);
    // An index outside [0, count) is logged and ignored.
    void SetMaterial(PPtr<Korva::Material> material, int index);
    const dynamic_array<PPtr<Korva::Material> >& GetMaterials() const { return m_Materials; }
    // This renderer's own copy of the material at the index, stored there (growing the list) when it changed.
    Korva::Material* GetAndAssignInstantiatedMaterial(int index, bool allowInEditMode);

    // Static-batch subsets: the sub-mesh each material draws inside a combined mesh; empty when not combined.
    void ClearSubsetIndices();
    // A list that no longer matches the material count is resized to it, new entries k holding k.
    void HealSubsetIndices();
    bool HasSubsetIndices() const { return !m_SubsetIndices.empty(); }
    size_t GetSubsetIndexCount() const { return m_SubsetIndices.size(); }
    PPtr<Transform> GetStaticBatchRoot() const { return m_StaticBatchRoot; }
    void SetStaticBatchRoot(PPtr<Transform> root) { m_StaticBatchRoot = root; }

    // The renderer's own property block, made empty on first use; the caller updates its hash after a change.
    MaterialPropertyBlock& GetPropertyBlockRememberToUpdateHash();
    // Copies the block into the own one and rehashes it.
    void SetPropertyBlock(const MaterialPropertyBlock& block);
    void ClearPropertyBlock();

    // Shadows, lightmaps, probes.
    void SetCastShadows(uint8_t mode) { m_CastShadows = mode; }
    void SetReceiveShadows(bool receive) { m_ReceiveShadows = receive; }
    // -1 stores none; 0 to 65535 are stored; anything else stores none with a logged error. Marks nothing dirty.
    void SetLightmapIndexInt(int index, LightmapType type);
    void SetLightProbeUsage(int usage) { m_LightProbeUsage = usage; }
    void SetReflectionProbeUsage(int usage) { m_ReflectionProbeUsage = usage; }

    // Sorting.
    int GetSortingLayerID() const { return m_SortingLayerID; }
    void SetSortingLayerID(int id);
    void SetSortingLayerName(const KorvaStr& name);
    int16_t GetSortingOrder() const { return m_SortingOrder; }
    void SetSortingOrder(int16_t order);
    int16_t GetSortingLayerValue() const { return m_SortingLayer; }
    // ((layer value + 32768) << 16) | (order + 32768), unsigned.
    static uint32_t CalculateSortingKey(int16_t layerValue, int16_t order);

private:
    void UpdateSortingKey() { m_SortingKey = CalculateSortingKey(m_SortingLayer, m_SortingOrder); }
    template<class TransferFunction> void TransferLightProbeUsage(TransferFunction& transfer);

    int m_SceneHandle;
    dynamic_array<PPtr<Korva::Material> > m_Materials;
    dynamic_array<uint32_t> m_SubsetIndices;
    PPtr<Transform> m_StaticBatchRoot;
    LODGroup* m_LODGroup;
    ListNode<Renderer> m_RenderersListNode;
    bool m_Enabled;
    bool m_Visible;
    int m_SortingLayerID;
    int16_t m_SortingOrder;
    int16_t m_SortingLayer;
};

template<class TransferFunction>
void Renderer::TransferLightProbeUsage(TransferFunction& transfer)
{
    // Stored as a bool: only usage 1 survives, anything else becomes 0.
    m_LightProbeUsage = m_LightProbeUsage == 1 ? 1 : 0;
    bool useLightProbes = m_LightProbeUsage == 1;
    transfer.Transfer(useLightProbes, "m_UseLightProbes");
    if (transfer.IsReading())
        m_LightProbeUsage = useLightProbes ? 1 : 0;
}

template<class TransferFunction>
void Renderer::Transfer(TransferFunction& transfer)
{
    const TransferMetaFlags kLightmapFlags = (TransferMetaFlags)0x800001;
    Super::Transfer(transfer);
    transfer.Transfer(m_Enabled, "m_Enabled");
    transfer.Align();
    transfer.Transfer(m_CastShadows, "m_CastShadows");
    transfer.Transfer(m_ReceiveShadows, "m_ReceiveShadows");
    transfer.Align();
    transfer.Transfer(m_LightmapIndex[kLightmapBaked], "m_LightmapIndex", kLightmapFlags);
    transfer.Transfer(m_LightmapIndex[kLightmapRealtime], "m_LightmapIndexDynamic", kLightmapFlags);
    transfer.Transfer(m_LightmapST[kLightmapBaked], "m_LightmapTilingOffset", kLightmapFlags | kCompactNodeFlag);
    transfer.Transfer(m_LightmapST[kLightmapRealtime], "m_LightmapTilingOffsetDynamic",
                      kLightmapFlags | kCompactNodeFlag);
    transfer.Transfer(m_Materials, "m_Materials");
    transfer.Transfer(m_SubsetIndices, "m_SubsetIndices", kHideInEditorMask);
    transfer.Transfer(m_StaticBatchRoot, "m_StaticBatchRoot", kHideInEditorMask);
    TransferLightProbeUsage(transfer);
    transfer.Align();
    transfer.Transfer(m_ReflectionProbeUsage, "m_ReflectionProbeUsage");
    transfer.Transfer(m_ProbeAnchor, "m_ProbeAnchor");
    transfer.Align();
    transfer.Transfer(m_SortingLayerID, "m_SortingLayerID", kHideInEditorMask);
    transfer.Transfer(m_SortingOrder, "m_SortingOrder", kHideInEditorMask);
    transfer.Align();
}

// Material slots of a renderer as object-reference curves: "m_Materials.Array.data[N]".
class RendererAnimationBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const KorvaEngine::Animation::BoundCurve&) const override { return 0.0f; }
    void SetFloatValue(const KorvaEngine::Animation::BoundCurve&, float) const override {}
    void SetPPtrValue(const KorvaEngine::Animation::BoundCurve& bind, int instanceID) const override;
    int GetPPtrValue(const KorvaEngine::Animation::BoundCurve& bind) const override;
    bool GenerateBinding(const KorvaStr& attribute, bool isPPtrCurve,
                         KorvaEngine::Animation::GenericBinding& outBinding) const override;
    int BindValue(Object& target, const KorvaEngine::Animation::GenericBinding& binding,
                  KorvaEngine::Animation::BoundCurve& outCurve) const override;
};

// Components of material properties as float curves: "material.NAME", "material.NAME.r" ... ".w"; written into the
// renderer's property block, never into the shared material.
class RendererMaterialAnimationBinding : public IAnimationBinding
{
public:
    // Attribute word: bits 0-27 the property name, 28-29 the component, 30-31 the kind.
    enum Kind
    {
        kVectorComponent = 0,
        kColorComponent = 1,
        kFloat = 2
    };

    float GetFloatValue(const KorvaEngine::Animation::BoundCurve& bind) const override;
    void SetFloatValue(const KorvaEngine::Animation::BoundCurve& bind, float value) const override;
    void SetPPtrValue(const KorvaEngine::Animation::BoundCurve&, int) const override {}
    int GetPPtrValue(const KorvaEngine::Animation::BoundCurve&) const override { return 0; }
    bool GenerateBinding(const KorvaStr& attribute, bool isPPtrCurve,
                         KorvaEngine::Animation::GenericBinding& outBinding) const override;
    int BindValue(Object& target, const KorvaEngine::Animation::GenericBinding& binding,
                  KorvaEngine::Animation::BoundCurve& outCurve) const override;
};

// With the animation module present: the two bindings registered for class 25 as custom types 21 and 22.
void InitializeRendererAnimationBindingInterface();
void CleanupRendererAnimationBindingInterface();

void RegisterClass_Renderer();
