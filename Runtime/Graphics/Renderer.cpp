/*
 * Keeps each renderer's place in the scene in step with its state, and lets animation curves drive
 * its materials. Enabling, showing or activating a renderer only links it into a shared dirty
 * list; UpdateAllRenderersInternal later drains that list, adds the renderer to the scene and
 * refreshes its node. Leaving the scene happens at once. The scene handle, -1 outside the scene,
 * is tested before a node is touched, so transform, layer and message changes mark the node
 * directly when there is one and otherwise wait for the next refresh. The two binding classes at
 * the end pack a curve's target into one 32-bit word when it is bound and unpack it on every read
 * and write.
 */
#include "Runtime/Graphics/Renderer.h"

#include <climits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/IAnimation.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/GI/IEnlighten.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(Renderer, &Renderer::InitializeClass, &Renderer::PostInitializeClass,
                               &Renderer::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Renderer)

// The hidden transform's game object, held until it is destroyed (a process that ends without destroying it still
// holds it). External, so that the stores are kept.
Korva::GameObject* gRendererIdentityGameObject = nullptr;

namespace
{
// Constructed before any renderer; elements leave it before they are destroyed.
Renderer::RendererList gRenderersToUpdate;
// Instance ID of the hidden transform statically batched renderers draw with when their root is gone.
int gIdentityTransformID = 0;

const int kHideAndDontSave = 61;

// The void pointer is taken as an Object first and cast down afterwards, so that the compiler can
// apply the offset between the two types; a direct cast to Renderer would skip it.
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

// Without a game object the answer is false, so the scene node asks for no cull callback.
bool HandlesWillRenderObject(const Korva::GameObject* gameObject)
{
    return gameObject != nullptr && (gameObject->GetSupportedMessages() & Korva::kSupportsOnWillRenderObject) != 0;
}

// The player destroys every object before the classes are cleaned up; a process that only ends the runtime still
// gets the hidden pair back.
void DestroyIdentityTransform()
{
    // The lookup goes through the stored ID, so it has to come before the ID is cleared.
    Transform* transform = Renderer::GetIdentityTransform();
    gIdentityTransformID = 0;
    if (transform == nullptr)
        return;
    gRendererIdentityGameObject = nullptr;
    // The game object is reached through the transform and must be fetched before the transform is
    // destroyed.
    Korva::GameObject* gameObject = transform->GetGameObjectPtr();
    DestroySingleObject(transform);
    if (gameObject != nullptr)
        DestroySingleObject(gameObject);
}
RegisterRuntimeInitializeAndCleanup s_RendererCallbacks(nullptr, DestroyIdentityTransform);
}

// A new renderer is neither in the scene nor on the dirty list. The list node carries the back
// pointer the update walk uses to find its renderer.
Renderer::Renderer(MemLabelId label, ObjectCreationMode mode, RendererType type)
    : Korva::Component(label, mode), BaseRenderer(type), m_SceneHandle(-1), m_Materials(label),
      m_SubsetIndices(label), m_LODGroup(nullptr), m_RenderersListNode(this), m_Enabled(true), m_Visible(true),
      m_SortingLayerID(0), m_SortingOrder(0), m_SortingLayer(0)
{
    m_ReflectionProbeUsage = 1;
    m_LightProbeUsage = 1;
}

// The list node is embedded in the renderer, so it must be unlinked here or the shared list would
// point into freed memory. The property block is owned and goes with the renderer.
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
    InitializeRendererAnimationBindingInterface();
}

void Renderer::PostInitializeClass()
{
    Korva::GameObject* gameObject = CreateObjectFromCode<Korva::GameObject>(kInstantiateOrCreateFromCodeAwakeFromLoad,
                                                                           kMemBaseObject);
    Transform* transform = CreateObjectFromCode<Transform>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
    Korva::GameObject::AddComponentInternal(*gameObject, *transform);
    gameObject->SetHideFlags(kHideAndDontSave);
    // Kept as an ID and not as a pointer, so each use looks the object up again; 0 stands for no
    // transform.
    gIdentityTransformID = transform->GetInstanceID();
    gRendererIdentityGameObject = gameObject;
}

// Clearing the ID makes GetIdentityTransform return null from here on; the hidden objects
// themselves are not destroyed by this step.
void Renderer::CleanupClass()
{
    gIdentityTransformID = 0;
    CleanupRendererAnimationBindingInterface();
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
    // Event listeners run before the message is sent; RendererBecameInvisible does the two in the
    // opposite order.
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
    // The three conditions are independent: hiding a renderer does not disable it, and activating
    // its game object does not bring back one that is disabled or hidden.
    return m_Enabled && m_Visible && IsActive();
}

void Renderer::SetEnabled(bool enabled)
{
    m_Enabled = enabled;
    // Passing the unchanged visible flag makes SetVisible evaluate scene membership again with the
    // new enabled state.
    SetVisible(m_Visible);
}

// Works in two directions with different timing: joining the scene is deferred to the next update
// walk, leaving it is done immediately so that nothing hidden is still drawn from a stale node.
void Renderer::SetVisible(bool visible)
{
    m_Visible = visible;
    const bool shouldBeInScene = ShouldBeInScene();
    // A renderer that was queued and is hidden again before the walk returns here and stays on the
    // list. That does no harm, because UpdateRenderer tests the conditions once more before adding
    // it.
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

// Only the dirty list is handled here. An inactive renderer is unlinked but not taken out of the
// scene, which is the work of Deactivate. An active one is queued even if disabled, since
// UpdateRenderer sorts that out.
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
    // Pushing a node onto the second list has to take it off the first, otherwise this loop would
    // not end. New entries go to the front of the shared list, so the renderer queued last is
    // updated first.
    while (!gRenderersToUpdate.empty())
        pending.push_back(gRenderersToUpdate.front());
    while (!pending.empty())
    {
        ListNode<Renderer>& node = pending.front();
        // Unlinked before the update, because the update may queue the renderer again and the
        // IsInList tests would refuse a node that is still linked.
        node.RemoveFromList();
        node.GetData()->UpdateRenderer();
    }
}

void Renderer::UpdateRenderer()
{
    // The state may have changed between queuing and this walk, so membership is decided here and
    // not when the renderer was linked.
    if (!ShouldBeInScene())
    {
        RemoveFromScene();
        return;
    }
    AddToScene();
    // Needs the handle AddToScene has just made sure of. It also runs for a renderer that was
    // already in the scene, which is how a queued one gets its node refreshed.
    UpdateSceneHandle();
}

void Renderer::AddToScene()
{
    // Safe to repeat: a renderer that already has a handle is not added a second time.
    if (m_SceneHandle == -1)
        m_SceneHandle = Korva::GetScene().AddRenderer(this);
}

void Renderer::RemoveFromScene()
{
    if (m_SceneHandle == -1)
        return;
    // Visibility has to be read while the handle still refers to a node, since the removal below
    // ends that.
    const bool wasVisible = IsVisibleInScene();
    Korva::GetScene().RemoveRenderer(m_SceneHandle);
    m_SceneHandle = -1;
    // Notified last, with the handle already reset, so a handler that calls back into the renderer
    // finds it outside the scene and cannot remove it twice.
    if (wasVisible)
        RendererBecameInvisible();
}

void Renderer::UpdateSceneHandle()
{
    if (m_SceneHandle == -1)
        return;
    Korva::Scene& scene = Korva::GetScene();
    // The box is written straight into the scene's own storage, which is why the node's dirty flag
    // can be cleared right after.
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
    // Without a LOD group both values stay 0 and overwrite whatever an earlier group left in the
    // node.
    unsigned index = 0;
    unsigned mask = 0;
    if (m_LODGroup != nullptr)
        m_LODGroup->GetLODGroupIndexAndMask(this, &index, &mask);
    node.lodGroup = (uint16_t)index;
    node.lodIndexMask = mask;
}

// Marks two things: the renderer's local box, recomputed by UpdateTransformInfo, and the scene's
// copy of the world box. Outside the scene the second is not needed, as joining computes the box
// afresh.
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

// Outside the scene nothing is stored, because UpdateSceneHandle reads the current layer when the
// renderer joins.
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
    // Unlinking comes after the scene removal, so a renderer that a became-invisible handler
    // queues again is still taken off the list.
    m_RenderersListNode.RemoveFromList();
}

void Renderer::MainThreadCleanup()
{
    m_RenderersListNode.RemoveFromList();
    // The group caches pointers to its renderers and must drop this one before it is destroyed.
    if (m_LODGroup != nullptr)
        m_LODGroup->RemoveFromCachedRenderers(this);
    // A renderer destroyed without being deactivated first must not stay behind in the scene.
    if (m_SceneHandle != -1)
    {
        // Removes the node directly and not through RemoveFromScene, so no became-invisible event
        // or message is sent from an object that is being torn down.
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
    // The sorting layer's value is derived from its unique ID through the tag manager. It has to
    // be resolved before UpdateSortingKey below, which would otherwise build the key from an old
    // value.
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
    // Leaves exactly one slot: an empty array gains a null material, a longer one keeps only its
    // first.
    SetMaterialCount(1);
}

// ---------------------------------------------------------------------------------------------------------------
// Transform information

Transform* Renderer::GetTransform() const
{
    // Having subset indices marks a statically batched renderer. Such a renderer is placed by its
    // batch root, or by the identity transform when the root is gone, and not by its own game
    // object.
    if (!m_SubsetIndices.empty())
    {
        if (Transform* root = m_StaticBatchRoot)
            return root;
        return GetIdentityTransform();
    }
    Korva::GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
}

// The world box depends on both the matrix and the local box, so it is computed last, and on every
// call. Without a transform the renderer sits at the origin with no scale.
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
    // Clearing the flag keeps UpdateTransformInfo from replacing the box given here with the one
    // UpdateLocalAABB would compute.
    m_BoundsDirty = false;
}

// ---------------------------------------------------------------------------------------------------------------
// Materials and subsets

void Renderer::SetMaterialCount(int count)
{
    // A negative count is ignored silently, and an unchanged one must not dirty the bounds.
    if (count < 0 || count == GetMaterialCount())
        return;
    m_Materials.resize_initialized((size_t)count, PPtr<Korva::Material>());
    // Subset indices, when present, must match the materials one to one, so each change of the
    // count has to be followed by this.
    HealSubsetIndices();
    BoundsChanged();
}

// An index past the end is logged and dropped; the array does not grow here, unlike in
// GetAndAssignInstantiatedMaterial.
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
    // The slot is written only when a different material came back, so a repeated call that yields
    // the same instance changes nothing.
    if (instance != material)
    {
        // An instance for a slot that does not exist yet grows the array. With 2 materials and
        // index 3 the count becomes 4 and slot 2 stays null.
        if (index >= GetMaterialCount())
            SetMaterialCount(index + 1);
        m_Materials[(size_t)index] = PPtr<Korva::Material>(instance);
    }
    return instance;
}

// Without subset indices, or for an index outside them, material n draws subset n.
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
    // The first override fills in the identity mapping so that the other materials keep their
    // subsets: with 3 materials, setting index 1 to 5 gives 0, 5, 2. From then on GetTransform
    // treats the renderer as statically batched.
    if (m_SubsetIndices.empty())
        for (int i = 0; i < GetMaterialCount(); ++i)
            m_SubsetIndices.push_back((uint32_t)i);
    if (materialIndex >= 0 && (size_t)materialIndex < m_SubsetIndices.size())
        m_SubsetIndices[(size_t)materialIndex] = (uint32_t)subsetIndex;
    BoundsChanged();
}

void Renderer::ClearSubsetIndices()
{
    // With the mapping gone, GetTransform goes back to the renderer's own game object.
    m_SubsetIndices.clear();
    BoundsChanged();
}

void Renderer::HealSubsetIndices()
{
    if (m_SubsetIndices.empty() || m_SubsetIndices.size() == m_Materials.size())
        return;
    const size_t oldSize = m_SubsetIndices.size();
    // Shrinking cuts the tail; growing leaves new entries undefined until the loop below gives
    // each its own index. For example 4, 5 with four materials becomes 4, 5, 2, 3. With no
    // materials the mapping ends up empty, and the renderer no longer counts as batched.
    m_SubsetIndices.resize_uninitialized(m_Materials.size());
    for (size_t k = oldSize; k < m_SubsetIndices.size(); ++k)
        m_SubsetIndices[k] = (uint32_t)k;
    BoundsChanged();
}

// ---------------------------------------------------------------------------------------------------------------
// Property block

MaterialPropertyBlock& Renderer::GetPropertyBlockRememberToUpdateHash()
{
    // The block is created on first use, so the result is never null. A caller that writes to it
    // must call ComputeHash afterwards, as SetPropertyBlock and SetFloatValue do.
    if (m_CustomProperties == nullptr)
        m_CustomProperties = KORVA_NEW(MaterialPropertyBlock, GetMemoryLabel())();
    return *m_CustomProperties;
}

void Renderer::SetPropertyBlock(const MaterialPropertyBlock& block)
{
    MaterialPropertyBlock& own = GetPropertyBlockRememberToUpdateHash();
    // The caller may pass the renderer's own block back after editing it; then only the hash needs
    // to be renewed.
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

// Adding 32768 maps the signed range onto 0 to 65535, so that an unsigned comparison keeps the
// signed order, and the layer in the high half outweighs the order. Layer 0, order 0 gives
// 0x80008000; layer -1, order 5 gives 0x7FFF8005 and sorts before it.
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
    // Without a tag manager the value falls back to 0, while the ID is kept for AwakeFromLoad to
    // resolve again.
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

// ---------------------------------------------------------------------------------------------------------------
// Animation bindings

namespace
{
RendererAnimationBinding* gRendererAnimationBinding = nullptr;
RendererMaterialAnimationBinding* gRendererMaterialAnimationBinding = nullptr;
Vireshold::FastPropertyName gRendererEmissionColorName;

const int kRendererBindingType = 21;
const int kRendererMaterialBindingType = 22;
// Layout of a material curve's word: bits 0 to 27 identify the property, bits 28 and 29 the
// component, bits 30 and 31 the kind.
const uint32_t kRendererBindingNameMask = 0x0FFFFFFFu;
const char kRendererSlotPrefix[] = "m_Materials.Array.data[";
const char kRendererMaterialPrefix[] = "material.";

// Gives null for a missing target as well as for an object that is no renderer, so each user has
// to test the result.
Renderer* RendererOfBinding(const KorvaEngine::Animation::BoundCurve& bind)
{
    return dynamic_cast<Renderer*>(bind.targetObject);
}

// The slot of the word: 0 ... INT_MAX, or -1 when it is no slot.
int RendererBindingSlot(const KorvaEngine::Animation::BoundCurve& bind)
{
    const uint32_t word = KorvaEngine::Animation::GetBoundCurveAttribute(bind);
    return word <= (uint32_t)INT_MAX ? (int)word : -1;
}

// Rebuilds the name from its index alone. This works only on a word that BindValue has translated,
// not on the hash GenerateBinding produced.
Vireshold::FastPropertyName RendererBindingName(uint32_t word)
{
    Vireshold::FastPropertyName name;
    name.index = (int32_t)(word & kRendererBindingNameMask);
    return name;
}
}

void InitializeRendererAnimationBindingInterface()
{
    // Set before the early return, so the name is valid even when there is no animation module.
    gRendererEmissionColorName.Init("_EmissionColor");
    IAnimation* animation = GetIAnimation();
    if (animation == nullptr)
        return;
    // Both objects stay owned here, although the animation module is given their pointers;
    // CleanupRendererAnimationBindingInterface frees them.
    gRendererAnimationBinding = KORVA_NEW(RendererAnimationBinding, kMemAnimation)();
    gRendererMaterialAnimationBinding = KORVA_NEW(RendererMaterialAnimationBinding, kMemAnimation)();
    animation->RegisterIAnimationBinding(ClassID(Renderer), kRendererBindingType, gRendererAnimationBinding);
    animation->RegisterIAnimationBinding(ClassID(Renderer), kRendererMaterialBindingType,
                                         gRendererMaterialAnimationBinding);
}

void CleanupRendererAnimationBindingInterface()
{
    if (gRendererAnimationBinding != nullptr)
        KORVA_DELETE(gRendererAnimationBinding, kMemAnimation);
    if (gRendererMaterialAnimationBinding != nullptr)
        KORVA_DELETE(gRendererMaterialAnimationBinding, kMemAnimation);
    gRendererAnimationBinding = nullptr;
    gRendererMaterialAnimationBinding = nullptr;
}

// Accepts only object-reference curves on a material slot: "m_Materials.Array.data[12]" yields
// attribute 12.
bool RendererAnimationBinding::GenerateBinding(const KorvaStr& attribute, bool isPPtrCurve,
                                               KorvaEngine::Animation::GenericBinding& outBinding) const
{
    if (!isPPtrCurve || attribute.find('[') == KorvaStr::npos || attribute.find(']') == KorvaStr::npos ||
        attribute.compare(0, sizeof(kRendererSlotPrefix) - 1, kRendererSlotPrefix) != 0)
        return false;
    // Digits only, 0 ... INT_MAX, up to the ']'.
    const size_t first = sizeof(kRendererSlotPrefix) - 1;
    const size_t close = attribute.find(']', first);
    if (close == KorvaStr::npos || close == first)
        return false;
    // Wider than int, so that the limit can be tested after each digit without overflow:
    // 2147483648 is turned down at its tenth digit.
    long long slot = 0;
    for (size_t i = first; i < close; ++i)
    {
        const char c = attribute[i];
        if (c < '0' || c > '9')
            return false;
        slot = slot * 10 + (c - '0');
        if (slot > INT_MAX)
            return false;
    }
    outBinding.attribute = (uint32_t)slot;
    return true;
}

int RendererAnimationBinding::BindValue(Object&, const KorvaEngine::Animation::GenericBinding& binding,
                                        KorvaEngine::Animation::BoundCurve& outCurve) const
{
    // The slot needs no translation. Its range is checked on each access instead, because the
    // material count can change after binding.
    KorvaEngine::Animation::SetBoundCurveAttribute(outCurve, binding.attribute);
    return ClassID(Material);
}

void RendererAnimationBinding::SetPPtrValue(const KorvaEngine::Animation::BoundCurve& bind, int instanceID) const
{
    Renderer* renderer = RendererOfBinding(bind);
    const int slot = RendererBindingSlot(bind);
    // Checked here first because SetMaterial would log an error each time the curve is applied to
    // a missing slot.
    if (renderer == nullptr || slot < 0 || slot >= renderer->GetMaterialCount())
        return;
    PPtr<Korva::Material> material;
    material.SetInstanceID(instanceID);
    renderer->SetMaterial(material, slot);
}

int RendererAnimationBinding::GetPPtrValue(const KorvaEngine::Animation::BoundCurve& bind) const
{
    Renderer* renderer = RendererOfBinding(bind);
    const int slot = RendererBindingSlot(bind);
    if (renderer == nullptr || slot < 0 || slot >= renderer->GetMaterialCount())
        return 0;
    return renderer->GetMaterial(slot).GetInstanceID();
}

// Takes number curves of the form "material.name" or "material.name.c". For "material._Color.g"
// the name is _Color, the kind is colour and the component is 1.
bool RendererMaterialAnimationBinding::GenerateBinding(const KorvaStr& attribute, bool isPPtrCurve,
                                                       KorvaEngine::Animation::GenericBinding& outBinding) const
{
    const size_t prefix = sizeof(kRendererMaterialPrefix) - 1;
    if (isPPtrCurve || attribute.compare(0, prefix, kRendererMaterialPrefix) != 0)
        return false;
    const KorvaStr part = attribute.substr(prefix);
    const size_t dot = part.find('.');
    uint32_t kind = kFloat;
    uint32_t component = 0;
    KorvaStr name = part;
    if (dot != KorvaStr::npos)
    {
        name = part.substr(0, dot);
        // Exactly one character may follow the first dot, so a name such as "_Color.rg" is
        // refused.
        if (part.size() != dot + 2)
            return false;
        switch (part[dot + 1])
        {
            case 'r': kind = kColorComponent, component = 0; break;
            case 'g': kind = kColorComponent, component = 1; break;
            case 'b': kind = kColorComponent, component = 2; break;
            case 'a': kind = kColorComponent, component = 3; break;
            case 'x': kind = kVectorComponent, component = 0; break;
            case 'y': kind = kVectorComponent, component = 1; break;
            case 'z': kind = kVectorComponent, component = 2; break;
            case 'w': kind = kVectorComponent, component = 3; break;
            default: return false;
        }
    }
    // The name goes in as a hash here and is exchanged for a property index in BindValue. The kind
    // has to fit in two bits, or the shift would lose part of it.
    outBinding.attribute =
        (Vireshold::GenerateFastPropertyName28BitHash(name.c_str()) & kRendererBindingNameMask) | (component << 28) |
        (kind << 30);
    return true;
}

int RendererMaterialAnimationBinding::BindValue(Object&, const KorvaEngine::Animation::GenericBinding& binding,
                                                KorvaEngine::Animation::BoundCurve& outCurve) const
{
    Vireshold::FastPropertyName name;
    name.InitBy28BitHash(binding.attribute & kRendererBindingNameMask);
    // Only the low 28 bits change from hash to index; component and kind are carried over
    // untouched. The index must therefore fit in 28 bits.
    const uint32_t word = ((uint32_t)name.index & kRendererBindingNameMask) | (binding.attribute & ~kRendererBindingNameMask);
    KorvaEngine::Animation::SetBoundCurveAttribute(outCurve, word);
    return KorvaEngine::Animation::kBindResultFloat;
}

float RendererMaterialAnimationBinding::GetFloatValue(const KorvaEngine::Animation::BoundCurve& bind) const
{
    Renderer* renderer = RendererOfBinding(bind);
    if (renderer == nullptr)
        return 0.0f;
    const uint32_t word = KorvaEngine::Animation::GetBoundCurveAttribute(bind);
    const Vireshold::FastPropertyName name = RendererBindingName(word);
    const int component = (int)((word >> 28) & 3u);
    const uint32_t kind = word >> 30;
    // Values in the property block take precedence. If the block lacks the property, the search
    // falls through to the materials.
    if (const MaterialPropertyBlock* block = renderer->GetCustomProperties())
    {
        if (kind == kVectorComponent)
        {
            if (const float* vector = block->FindVector(name))
                return vector[component];
        }
        else if (kind == kColorComponent)
        {
            ColorRGBAf color;
            if (block->GetColor(name, color))
                return color.GetPtr()[component];
        }
        else if (const float* value = block->FindFloat(name))
            return *value;
    }
    // The first material that has the property decides the value, even if later ones differ. Null
    // slots are skipped.
    for (int i = 0; i < renderer->GetMaterialCount(); ++i)
    {
        Korva::Material* material = renderer->GetMaterial(i);
        if (material == nullptr || !material->HasProperty(name))
            continue;
        if (kind == kFloat)
            return material->GetFloat(name);
        // Vectors are read through GetColor as well, so both kinds pick their component from the
        // same four floats.
        return material->GetColor(name).GetPtr()[component];
    }
    return 0.0f;
}

// Writes go to the renderer's own property block, created if needed, and not to the materials, so
// other renderers sharing a material are unaffected. GetFloatValue looks in the block first and so
// sees the new value.
void RendererMaterialAnimationBinding::SetFloatValue(const KorvaEngine::Animation::BoundCurve& bind, float value) const
{
    Renderer* renderer = RendererOfBinding(bind);
    if (renderer == nullptr)
        return;
    const uint32_t word = KorvaEngine::Animation::GetBoundCurveAttribute(bind);
    const Vireshold::FastPropertyName name = RendererBindingName(word);
    const int component = (int)((word >> 28) & 3u);
    const uint32_t kind = word >> 30;
    MaterialPropertyBlock& block = renderer->GetPropertyBlockRememberToUpdateHash();
    if (kind == kVectorComponent)
        block.ReplacePartialFloatProperty(name, value, 4, component);
    else if (kind == kColorComponent)
        block.ReplacePartialFloatColorProperty(name, value, 4, component);
    else
        block.ReplacePropertyFloat(name, value);
    // Has to follow the write, as the block's contents have just changed under its old hash.
    block.ComputeHash();

    // Each curve writes one component, so testing for component 2 passes the emission colour on
    // once per set of curves and not for every component. Raw realtime lightmap indices above
    // 0xFFFD are left out.
    if (component == 2 && name == gRendererEmissionColorName &&
        renderer->GetLightmapIndexRaw(kLightmapRealtime) <= 0xFFFD)
    {
        IEnlighten* enlighten = GetIEnlighten();
        ColorRGBAf color;
        if (enlighten != nullptr && block.GetColor(name, color))
            enlighten->FastUpdateEmissive(renderer, color);
    }
}
