#pragma once

#include <cstdint>
#include <utility>

#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/ConstantString.h"
#include "Runtime/Utilities/ConstantStringSerialization.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Transform;
class AwakeFromLoadQueue;
struct GarbageCollectorThreadState;
struct GameObjectTestAccess;

namespace Korva
{
class GameObject;
class Component;

// Passed through the deactivation walk to each component's Deactivate.
enum DeactivateOperation
{
    kNormalDeactivate = 0,
    kWillDestroySingleComponentDeactivate = 1, // a single component is being removed
    kWillDestroyGameObjectDeactivate = 2       // the hierarchy is being destroyed
};

// Bits of the supported-message mask that components return from CalculateSupportedMessages.
enum SupportedMessages
{
    kSupportsCollisionStay = 0x001,
    kSupportsCollisionEnterExit = 0x002,
    kSupportsTransformChanged = 0x008,
    kSupportsOnWillRenderObject = 0x010,
    kSupportsOnAnimatorMove = 0x040,
    kSupportsOnAnimatorIK = 0x080,
    kSupportsCollision2D = 0x100
};

// Meta flags of the hierarchy references: the component list and a component's owner.
const TransferMetaFlags kHierarchyReferenceMetaFlags = (TransferMetaFlags)0x10041;

// The container of the scene: a named object with a layer, a tag, an active flag and its components in order.
class GameObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(GameObject, EditorExtension)
    DECLARE_OBJECT_SERIALIZE()
public:
    // The stored class ID is the component's class ID once the game object was checked after loading.
    typedef std::pair<int, ImmediatePtr<Component> > ComponentPair;
    typedef dynamic_array<ComponentPair> Container;

    enum { kActiveNotCached = 0xFF };

    GameObject(MemLabelId label, ObjectCreationMode mode);
    ~GameObject() override;

    void AwakeFromLoad(AwakeFromLoadMode awakeMode) override;
    // Also ends the message sends to this game object that are under way.
    void MainThreadCleanup() override;
    void CheckConsistency() override;
    void Reset() override;
    const char* GetName() const override { return m_Name.c_str(); }
    void SetName(const char* name) override;
    // Also sets the flags of every component.
    void SetHideFlags(int flags) override;

    // Active in hierarchy: the own flag, not persistent, and the parent's game object active. Cached.
    bool IsActive() const;
    bool IsSelfActive() const { return m_IsActive; }
    void SetSelfActive(bool active);
    void Activate();
    void Deactivate(DeactivateOperation operation);
    // Called by the transform after re-parenting.
    void TransformParentHasChanged();

    unsigned GetLayer() const { return m_Layer; }
    // Layers above 31 are refused with an error.
    void SetLayer(int layer);
    unsigned GetTag() const { return m_Tag; }
    uint32_t GetSupportedMessages() const { return m_SupportedMessages; }
    bool IsDestroying() const { return m_IsDestroying; }
    bool IsActivating() const { return m_IsActivating; }

    // Layer, tag, own active flag and name; the destination recomputes its active state.
    void CopyProperties(GameObject& destination) const;
    void SetIsStaticDeprecated(bool) {}
    void MarkGameObjectAndComponentDependencies(GarbageCollectorThreadState& state) const;

    // Components.
    int GetComponentCount() const { return (int)m_Component.size(); }
    // Null (or -1) for an index outside the list.
    Component* GetComponentPtrAtIndex(int index) const;
    int GetComponentClassIDAtIndex(int index) const;
    int GetComponentIndex(const Component* component) const;
    const Container& GetComponentContainer() const { return m_Component; }

    // The first component whose stored class ID is or derives from classID.
    Component* QueryComponentImplementation(int classID) const;
    Component* QueryComponentExactTypeImplementation(int classID) const;
    // The first component stored as a Transform or a RectTransform.
    Transform* QueryComponentTransform() const;
    template<class T> T* QueryComponent() const;
    int CountDerivedComponents(int classID) const;
    Component* FindConflictingComponentPtr(int classID) const;

    // Appends the component, gives it the hide flags and the owner, awakes it and sends kDidAddComponent.
    void AddComponentInternal(Component* component);
    // Appends and sets the owner only.
    static void AddComponentInternal(GameObject& gameObject, Component& component);
    // Detaches the component and sends kDidRemoveComponent.
    void RemoveComponentAtIndex(int index);
    void WillDestroyGameObject();
    // Keeps one transform component at index 0, merging others into it; true when exactly one was found.
    bool EnsureUniqueTransform(bool preferPlainTransform, bool evenIfPersistent);

    void SetSupportedMessagesDirty();
    int GetSupportedMessagesRecalculate();

    // Messages (the tables are the message handler's).
    void SendMessageAny(const MessageIdentifier& message, MessageData& data);
    bool WillHandleMessage(const MessageIdentifier& message);
    static void RegisterMessageHandler(int classID, const MessageIdentifier& message, MessagePtr* handler,
                                       int parameterClassID);
    static void RegisterAllMessagesHandler(int classID, MessagePtr* handler, CanHandleMessagePtr* canHandle);
    static void InitializeMessageIdentifiers();
    static void InitializeMessageHandlers();
    // Null before InitializeMessageIdentifiers.
    static MessageHandler* GetMessageHandler();

    static void InitializeClass();
    static void CleanupClass();

    // Recomputes the active state of this game object and its children, queues newly active components and
    // awakes them afterwards; deactivated components are told deepest first.
    void ActivateAwakeRecursively(DeactivateOperation operation);
    // Relinks the node into the manager's list that matches the tag, when active.
    void UpdateActiveGONode();
    const ListNode<GameObject>& GetActiveGONode() const { return m_ActiveGONode; }

private:
    friend class Component;
    friend struct ::GameObjectTestAccess;

    void ActivateAwakeRecursivelyInternal(DeactivateOperation operation, AwakeFromLoadQueue& queue);
    void EraseComponentPair(int index);

    Container m_Component;
    uint32_t m_Layer;
    uint16_t m_Tag;
    bool m_IsActive;
    mutable uint8_t m_IsActiveCached;
    bool m_IsDestroying;
    bool m_IsActivating;
    uint32_t m_SupportedMessages;
    ConstantString m_Name;
    ListNode<GameObject> m_ActiveGONode;
};

// Base of everything attached to a game object.
class Component : public EditorExtension
{
    REGISTER_DERIVED_CLASS(Component, EditorExtension)
    DECLARE_OBJECT_SERIALIZE()
public:
    Component(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode), m_GameObject() {}
    ~Component() override;

    void AwakeFromLoad(AwakeFromLoadMode) override {}
    // Re-adds the component to an owner that does not list it.
    void CheckConsistency() override;
    // The owner's name, or the class name when detached.
    const char* GetName() const override;
    // Renames the owner; nothing when detached.
    void SetName(const char* name) override;

    virtual int CalculateSupportedMessages() { return 0; }
    virtual void SupportedMessagesDidChange(int) {}
    virtual void WillDestroyComponent() {}
    virtual void Deactivate(DeactivateOperation) {}

    GameObject* GetGameObjectPtr() const { return m_GameObject; }
    GameObject& GetGameObject() const { return *m_GameObject; }
    bool IsActive() const { return m_GameObject != nullptr && m_GameObject->IsActive(); }

    // The owner's SendMessageAny; nothing when detached.
    void SendMessageAny(const MessageIdentifier& message, MessageData& data);
    void MarkGameObjectAndComponentDependencies(GarbageCollectorThreadState& state) const;

private:
    friend class GameObject;
    friend struct ::GameObjectTestAccess;

    ImmediatePtr<GameObject> m_GameObject;
};

template<class T>
T* GameObject::QueryComponent() const
{
    Component* component = QueryComponentImplementation(T::GetClassIDStatic());
    return ObjectCast<T>(component);
}

// The game objects that are active in hierarchy, in the order they became active.
class GameObjectManager
{
public:
    typedef List<ListNode<GameObject> > GameObjectList;

    GameObjectList m_TaggedNodes; // list 0: tag not 0
    GameObjectList m_ActiveNodes; // list 1: tag 0
};

// Null outside InitializeClass .. CleanupClass.
GameObjectManager* GetGameObjectManagerPtr();

// Sends a message to one object when its class handles it.
void SendMessageDirect(Object& receiver, const MessageIdentifier& message, MessageData& data);

template<class TransferFunction>
void GameObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(4);
    if ((transfer.GetFlags() & kSerializeCopy) == 0)
        transfer.Transfer(m_Component, "m_Component", kHierarchyReferenceMetaFlags);
    transfer.Transfer(m_Layer, "m_Layer");
    TransferConstantString(m_Name, "m_Name", kNoTransferFlags, kMemString, transfer);
    transfer.Transfer(m_Tag, "m_Tag");
    transfer.Transfer(m_IsActive, "m_IsActive");
    // Files older than version 4 had no active flag on prefabs.
    if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(3) && IsPersistent())
        m_IsActive = true;
}

template<class TransferFunction>
void Component::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if ((transfer.GetFlags() & kSerializeCopy) == 0)
        transfer.Transfer(m_GameObject, "m_GameObject", kHierarchyReferenceMetaFlags);
}
} // namespace Korva

void RegisterClass_GameObject();
void RegisterClass_Component();
