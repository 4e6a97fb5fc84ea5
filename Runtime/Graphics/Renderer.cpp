#include "Runtime/Graphics/Renderer.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(Renderer, &Renderer::InitializeClass, &Renderer::PostInitializeClass,
                               &Renderer::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Renderer)

namespace
{
// Constructed before any renderer; elements leave it before they are destroyed.
Renderer::RendererList gRenderersToUpdate;
// Instance ID of the hidden transform statically batched renderers draw with when their root is gone.
int gIdentityTransformID = 0;

const int kHideAndDontSave = 61;

Renderer& BaseRendererOf(void* receiver)
{
    return *static_cast<Renderer*>(static_cast<Object*>(receiver));
}

void HandleTransformChanged(void* receiver, int, MessageData&)
{
    BaseRendererOf(receiver).TransformChanged();
}

void HandleLayerChanged(void* receiver, int, MessageData&)
{
    BaseRendererOf(receiver).LayerMaskChanged();
}

bool HandlesWillRenderObject(const Korva::GameObject* gameObject)
{
    return gameObject != nullptr && (gameObject->GetSupportedMessages() & Korva::kSupportsOnWillRenderObject) != 0;
}

// The player destroys every object before the classes are cleaned up; a process that only ends the runtime still
// gets the hidden pair back.
void DestroyIdentityTransform()
{
    Transform* transform = Renderer::GetIdentityTransform();
    gIdentityTransformID = 0;
    if (transform == nullptr)
        return;
    Korva::GameObject* gameObject = transform->GetGameObjectPtr();
    DestroySingleObject(transform);
    if (gameObject != nullptr)
        DestroySingleObject(gameObject);
}
RegisterRuntimeInitializeAndCleanup s_RendererCallbacks(nullptr, DestroyIdentityTransform);
}

Renderer::Renderer(MemLabelId label, ObjectCreationMode mode, RendererType type)
    : Korva::Component(label, mode), BaseRenderer(type), m_SceneHandle(-1), m_Materials(label),
      m_SubsetIndices(label), m_LODGroup(nullptr), m_RenderersListNode(this), m_Enabled(true), m_Visible(true),
      m_SortingLayerID(0), m_SortingOrder(0), m_SortingLayer(0)
{
    m_ReflectionProbeUsage = 1;
    m_LightProbeUsage = 1;
}

Renderer::~Renderer()
{
    m_RenderersListNode.RemoveFromList();
    ClearPropertyBlock();
}

void Renderer::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(Renderer), kTransformChanged, &HandleTransformChanged,
                                              kMessageInt);
    Korva::GameObject::RegisterMessageHandler(ClassID(Renderer), kLayerChanged, &HandleLayerChanged, 0);
    // The renderer animation bindings are installed here once they exist.
}

void Renderer::PostInitializeClass()
{
    Korva::GameObject* gameObject = CreateObjectFromCode<Korva::GameObject>(kInstantiateOrCreateFromCodeAwakeFromLoad,
                                                                           kMemBaseObject);
    Transform* transform = CreateObjectFromCode<Transform>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
    Korva::GameObject::AddComponentInternal(*gameObject, *transform);
    gameObject->SetHideFlags(kHideAndDontSave);
    gIdentityTransformID = transform->GetInstanceID();
}

void Renderer::CleanupClass()
{
    gIdentityTransformID = 0;
}

Transform* Renderer::GetIdentityTransform()
{
    return gIdentityTransformID != 0 ? ObjectCast<Transform>(Object::IDToPointer(gIdentityTransformID)) : nullptr;
}

Renderer::RendererList& Renderer::GetRenderersToUpdate()
{
    return gRenderersToUpdate;
}

// ---------------------------------------------------------------------------------------------------------------
// Visibility

void Renderer::RendererBecameVisible()
{
    BaseRenderer::RendererBecameVisible();
    InvokeEvent(kRendererEventBecameVisible);
    MessageData data;
    SendMessageAny(kBecameVisible, data);
}

void Renderer::RendererBecameInvisible()
{
    BaseRenderer::RendererBecameInvisible();
    MessageData data;
    SendMessageAny(kBecameInvisible, data);
    InvokeEvent(kRendererEventBecameInvisible);
}

int Renderer::GetLayer() const
{
    const Korva::GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? (int)gameObject->GetLayer() : 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Scene membership and the dirty list

bool Renderer::ShouldBeInScene() const
{
    return m_Enabled && m_Visible && IsActive();
}

void Renderer::SetEnabled(bool enabled)
{
    m_Enabled = enabled;
    SetVisible(m_Visible);
}

void Renderer::SetVisible(bool visible)
{
    m_Visible = visible;
    const bool shouldBeInScene = ShouldBeInScene();
    if (shouldBeInScene == IsInScene())
        return;
    if (shouldBeInScene)
    {
        if (!m_RenderersListNode.IsInList())
            gRenderersToUpdate.push_front(m_RenderersListNode);
        return;
    }
    RemoveFromScene();
    m_RenderersListNode.RemoveFromList();
    InvokeEvent(kRendererEventBecameInvisible);
}

void Renderer::UpdateManagerState(bool active)
{
    if (!active)
    {
        m_RenderersListNode.RemoveFromList();
        return;
    }
    if (!m_RenderersListNode.IsInList())
        gRenderersToUpdate.push_front(m_RenderersListNode);
}

void Renderer::UpdateAllRenderersInternal()
{
    // The walk takes the list as it is now. A renderer linked again while it runs goes back to the shared list and
    // waits for the next walk; one unlinked before its turn is skipped.
    RendererList pending;
    while (!gRenderersToUpdate.empty())
        pending.push_back(gRenderersToUpdate.front());
    while (!pending.empty())
    {
        ListNode<Renderer>& node = pending.front();
        node.RemoveFromList();
        node.GetData()->UpdateRenderer();
    }
}

void Renderer::UpdateRenderer()
{
    if (!ShouldBeInScene())
    {
        RemoveFromScene();
        return;
    }
    AddToScene();
    UpdateSceneHandle();
}

void Renderer::AddToScene()
{
    if (m_SceneHandle == -1)
        m_SceneHandle = Korva::GetScene().AddRenderer(this);
}

void Renderer::RemoveFromScene()
{
    if (m_SceneHandle == -1)
        return;
    const bool wasVisible = IsVisibleInScene();
    Korva::GetScene().RemoveRenderer(m_SceneHandle);
    m_SceneHandle = -1;
    if (wasVisible)
        RendererBecameInvisible();
}

void Renderer::UpdateSceneHandle()
{
    if (m_SceneHandle == -1)
        return;
    Korva::Scene& scene = Korva::GetScene();
    GetWorldAABB(scene.GetRendererAABB(m_SceneHandle));
    SceneNode& node = scene.GetRendererNode(m_SceneHandle);
    node.dirtyAABB = false;
    node.needsCullCallback = HandlesWillRenderObject(GetGameObjectPtr());
    node.layer = GetLayer();
    UpdateLODGroup();
}

void Renderer::UpdateLODGroup()
{
    if (m_SceneHandle == -1)
        return;
    SceneNode& node = Korva::GetScene().GetRendererNode(m_SceneHandle);
    unsigned index = 0;
    unsigned mask = 0;
    if (m_LODGroup != nullptr)
        m_LODGroup->GetLODGroupIndexAndMask(this, &index, &mask);
    node.lodGroup = (uint16_t)index;
    node.lodIndexMask = mask;
}

void Renderer::BoundsChanged()
{
    m_BoundsDirty = true;
    if (m_SceneHandle != -1)
        Korva::GetScene().SetDirtyAABB(m_SceneHandle);
}

void Renderer::TransformChanged()
{
    m_TransformDirty = true;
    BoundsChanged();
}

void Renderer::LayerMaskChanged()
{
    if (m_SceneHandle != -1)
        Korva::GetScene().SetRendererLayer(m_SceneHandle, GetLayer());
}

void Renderer::SupportedMessagesDidChange(int)
{
    if (m_SceneHandle != -1)
        Korva::GetScene().SetRendererNeedsCullCallback(m_SceneHandle, HandlesWillRenderObject(GetGameObjectPtr()));
}

void Renderer::Deactivate(Korva::DeactivateOperation operation)
{
    Korva::Component::Deactivate(operation);
    RemoveFromScene();
    m_RenderersListNode.RemoveFromList();
}

void Renderer::MainThreadCleanup()
{
    m_RenderersListNode.RemoveFromList();
    if (m_LODGroup != nullptr)
        m_LODGroup->RemoveFromCachedRenderers(this);
    // A renderer destroyed without being deactivated first must not stay behind in the scene.
    if (m_SceneHandle != -1)
    {
        Korva::GetScene().RemoveRenderer(m_SceneHandle);
        m_SceneHandle = -1;
    }
    Korva::Component::MainThreadCleanup();
}

void Renderer::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Korva::Component::AwakeFromLoad(awakeMode);
    if ((awakeMode & kDidLoadFromDisk) == 0)
        SetVisible(m_Visible);
    if ((awakeMode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad)) != 0)
    {
        TagManager* tags = GetTagManager();
        m_SortingLayer = tags != nullptr ? (int16_t)tags->GetSortingLayerValueFromUniqueID(m_SortingLayerID) : 0;
    }
    UpdateManagerState(IsActive());
    UpdateSortingKey();
}

void Renderer::CheckConsistency()
{
    Korva::Component::CheckConsistency();
    HealSubsetIndices();
}

void Renderer::SmartReset()
{
    Korva::Component::SmartReset();
    SetMaterialCount(1);
}

// ---------------------------------------------------------------------------------------------------------------
// Transform information

Transform* Renderer::GetTransform() const
{
    if (!m_SubsetIndices.empty())
    {
        if (Transform* root = m_StaticBatchRoot)
            return root;
        return GetIdentityTransform();
    }
    Korva::GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
}

void Renderer::UpdateTransformInfo()
{
    if (m_TransformDirty)
    {
        if (Transform* transform = GetTransform())
            m_TransformInfo.transformType = transform->CalculateTransformMatrix(m_TransformInfo.worldMatrix);
        else
        {
            m_TransformInfo.worldMatrix.SetIdentity();
            m_TransformInfo.transformType = kNoScaleTransform;
        }
    }
    if (m_BoundsDirty)
        UpdateLocalAABB();
    TransformAABB(m_TransformInfo.localAABB, m_TransformInfo.worldMatrix, m_TransformInfo.worldAABB);
}

void Renderer::SetLocalAABB(const AABB& bounds)
{
    m_TransformInfo.localAABB = bounds;
    m_TransformDirty = true;
    if (m_SceneHandle != -1)
        Korva::GetScene().SetDirtyAABB(m_SceneHandle);
    m_BoundsDirty = false;
}

// ---------------------------------------------------------------------------------------------------------------
// Materials and subsets

void Renderer::SetMaterialCount(int count)
{
    if (count < 0 || count == GetMaterialCount())
        return;
    m_Materials.resize_initialized((size_t)count, PPtr<Korva::Material>());
    HealSubsetIndices();
    BoundsChanged();
}

void Renderer::SetMaterial(PPtr<Korva::Material> material, int index)
{
    if (index < 0 || index >= GetMaterialCount())
    {
        ErrorString(Format("Material index %d is out of range: the renderer has %d materials", index,
                           GetMaterialCount())
                        .c_str());
        return;
    }
    m_Materials[(size_t)index] = material;
}

Korva::Material* Renderer::GetAndAssignInstantiatedMaterial(int index, bool allowInEditMode)
{
    if (index < 0)
        return nullptr;
    Korva::Material* material = GetMaterial(index);
    Korva::Material* instance = Korva::Material::GetInstantiatedMaterial(material, *this, allowInEditMode);
    if (instance != material)
    {
        if (index >= GetMaterialCount())
            SetMaterialCount(index + 1);
        m_Materials[(size_t)index] = PPtr<Korva::Material>(instance);
    }
    return instance;
}

int Renderer::GetSubsetIndex(int materialIndex) const
{
    if (m_SubsetIndices.empty())
        return materialIndex;
    if (materialIndex < 0 || (size_t)materialIndex >= m_SubsetIndices.size())
        return materialIndex;
    return (int)m_SubsetIndices[(size_t)materialIndex];
}

void Renderer::SetSubsetIndex(int materialIndex, int subsetIndex)
{
    if (m_SubsetIndices.empty())
        for (int i = 0; i < GetMaterialCount(); ++i)
            m_SubsetIndices.push_back((uint32_t)i);
    if (materialIndex >= 0 && (size_t)materialIndex < m_SubsetIndices.size())
        m_SubsetIndices[(size_t)materialIndex] = (uint32_t)subsetIndex;
    BoundsChanged();
}

void Renderer::ClearSubsetIndices()
{
    m_SubsetIndices.clear();
    BoundsChanged();
}

void Renderer::HealSubsetIndices()
{
    if (m_SubsetIndices.empty() || m_SubsetIndices.size() == m_Materials.size())
        return;
    const size_t oldSize = m_SubsetIndices.size();
    m_SubsetIndices.resize_uninitialized(m_Materials.size());
    for (size_t k = oldSize; k < m_SubsetIndices.size(); ++k)
        m_SubsetIndices[k] = (uint32_t)k;
    BoundsChanged();
}

// ---------------------------------------------------------------------------------------------------------------
// Property block

MaterialPropertyBlock& Renderer::GetPropertyBlockRememberToUpdateHash()
{
    if (m_CustomProperties == nullptr)
        m_CustomProperties = KORVA_NEW(MaterialPropertyBlock, GetMemoryLabel())();
    return *m_CustomProperties;
}

void Renderer::SetPropertyBlock(const MaterialPropertyBlock& block)
{
    MaterialPropertyBlock& own = GetPropertyBlockRememberToUpdateHash();
    if (&own != &block)
        own = block;
    own.ComputeHash();
}

void Renderer::ClearPropertyBlock()
{
    if (m_CustomProperties != nullptr)
        KORVA_DELETE(m_CustomProperties, GetMemoryLabel());
    m_CustomProperties = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Lightmaps and sorting

void Renderer::SetLightmapIndexInt(int index, LightmapType type)
{
    SetLightmapIndexIntNoDirty(index, type);
}

uint32_t Renderer::CalculateSortingKey(int16_t layerValue, int16_t order)
{
    return (((uint32_t)((int32_t)layerValue + 32768)) << 16) | (((uint32_t)((int32_t)order + 32768)) & 0xFFFFu);
}

void Renderer::SetSortingLayerID(int id)
{
    if (id == m_SortingLayerID)
        return;
    m_SortingLayerID = id;
    TagManager* tags = GetTagManager();
    m_SortingLayer = tags != nullptr ? (int16_t)tags->GetSortingLayerValueFromUniqueID(id) : 0;
    UpdateSortingKey();
}

void Renderer::SetSortingLayerName(const KorvaStr& name)
{
    TagManager* tags = GetTagManager();
    SetSortingLayerID(tags != nullptr ? tags->GetSortingLayerUniqueIDFromName(name) : 0);
}

void Renderer::SetSortingOrder(int16_t order)
{
    if (order == m_SortingOrder)
        return;
    m_SortingOrder = order;
    UpdateSortingKey();
}
