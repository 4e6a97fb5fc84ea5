/*
 * Implements the game object as an ordered list of components, and keeps its active state, its
 * message mask and its place in the manager's lists in step with them. A change of activity
 * recomputes the cached state down the transform hierarchy, then awakes or deactivates components.
 * SendMessageAny offers a message to the components through one shared handler, indexed by class
 * ID. That handler is built in a fixed order: InitializeMessageIdentifiers, the registrations,
 * then InitializeMessageHandlers. CheckConsistency repairs the component list.
 */
#include "Runtime/BaseClasses/GameObject.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ComponentRequirement.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_FULL(GameObject, Korva::GameObject, ClassListIsAbstract(ClassID(GameObject)),
                     &Korva::GameObject::InitializeClass, nullptr, &Korva::GameObject::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Korva::GameObject)

namespace Korva
{
namespace
{
// Created by InitializeClass and deleted by CleanupClass; UpdateActiveGONode copes with null.
GameObjectManager* gGameObjectManager = nullptr;
MessageHandler* gMessageHandler = nullptr;
// Collects registrations between InitializeMessageIdentifiers and InitializeMessageHandlers, which
// clears it after handing it to gMessageHandler.
MessageForwarders* gMessageForwarders = nullptr;

// An obsolete component class: entries of it that cannot be loaded are dropped without a message.
const int kObsoleteComponentClassID = 17;
// Hide flags given to a component that another game object owns.
const int kHideFlagsOfForeignComponent = 61;
// Awake mode for a component added to a game object that is not active.
const AwakeFromLoadMode kCreatedFromCodeAwakeMode = (AwakeFromLoadMode)0;

void LogError(const std::string& text, int instanceID)
{
    DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError, instanceID);
}

// Compares exactly: a class derived from either one does not count.
bool IsTransformClassID(int classID)
{
    return classID == ClassID(Transform) || classID == ClassID(RectTransform);
}

// The largest class ID among the classes that are or derive from Component; kept once classes exist.
int GetHighestComponentClassID()
{
    static int highest = -1;
    if (highest >= 0)
        return highest;
    std::vector<int> classes;
    Object::FindAllDerivedClasses(ClassID(Component), classes, false);
    // With no classes yet, the 0 is returned but not kept, so a later call searches again.
    if (classes.empty())
        return 0;
    highest = *std::max_element(classes.begin(), classes.end());
    return highest;
}

// Gives the registration slot of a class and grows the table as needed; null after an error was
// logged. Use the pointer at once, since a later call may resize the table and move the slots.
MessageForwarder* GetForwarderForRegistration(int classID)
{
    if (classID < 0)
    {
        char text[96];
        std::snprintf(text, sizeof(text), "Message handler registered for invalid class ID %d", classID);
        ErrorString(text);
        return nullptr;
    }
    if (gMessageForwarders == nullptr)
    {
        ErrorString("Message handler registered before the message identifiers were initialized");
        return nullptr;
    }
    // Sized for all known component classes at once, to avoid growing at each registration: for
    // class 5 and a highest ID of 200, the table gets 201 slots.
    size_t size = (size_t)std::max(classID, GetHighestComponentClassID()) + 1;
    if (gMessageForwarders->size() < size)
        gMessageForwarders->resize(size);
    return &(*gMessageForwarders)[classID];
}

}

GameObjectManager* GetGameObjectManagerPtr()
{
    return gGameObjectManager;
}

// ---------------------------------------------------------------------------------------------------------------
// Construction and the Object overrides

GameObject::GameObject(MemLabelId label, ObjectCreationMode mode)
    : EditorExtension(label, mode)
    , m_Component(label)
    , m_Layer(0)
    , m_Tag(0)
    , m_IsActive(false)
    , m_IsActiveCached(kActiveNotCached)
    , m_IsDestroying(false)
    , m_IsActivating(false)
    , m_SupportedMessages(0)
    , m_Name()
    , m_ActiveGONode(this)
{
}

GameObject::~GameObject()
{
    // The node is part of this object, so it must leave its list before the memory goes.
    m_ActiveGONode.RemoveFromList();
    m_Name.cleanup();
}

void GameObject::InitializeClass()
{
    if (gGameObjectManager == nullptr)
        gGameObjectManager = KORVA_NEW(GameObjectManager, kMemBaseObject)();
}

void GameObject::CleanupClass()
{
    if (gGameObjectManager != nullptr)
    {
        gGameObjectManager->m_TaggedNodes.clear();
        gGameObjectManager->m_ActiveNodes.clear();
        KORVA_DELETE(gGameObjectManager, kMemBaseObject);
    }
    if (gMessageHandler != nullptr)
        KORVA_DELETE(gMessageHandler, kMemNewDelete);
    if (gMessageForwarders != nullptr)
        KORVA_DELETE(gMessageForwarders, kMemNewDelete);
}

void GameObject::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Super::AwakeFromLoad(awakeMode);
    // The mask and the list membership follow from the components, the tag and the active state,
    // so both are rebuilt after loading.
    SetSupportedMessagesDirty();
    UpdateActiveGONode();
}

// Of the fields of this class, only layer and tag are reset; name, components and active flag keep
// their values.
void GameObject::Reset()
{
    Super::Reset();
    m_Layer = 0;
    m_Tag = 0;
}

void GameObject::SetName(const char* name)
{
    m_Name.assign(name, GetMemoryLabel());
}

// Passed on so that components carry the flags of their game object; AddComponentInternal does the
// same for one added later.
void GameObject::SetHideFlags(int flags)
{
    Super::SetHideFlags(flags);
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (Component* component = m_Component[i].second)
            component->SetHideFlags(flags);
}

// Copies plain properties, not components. The destination's cached state is dropped because it
// also depends on its own parent and on whether it is persistent.
void GameObject::CopyProperties(GameObject& destination) const
{
    destination.m_Layer = m_Layer;
    destination.m_Tag = m_Tag;
    destination.m_IsActive = m_IsActive;
    destination.m_Name.assign(m_Name.c_str(), destination.GetMemoryLabel());
    destination.m_IsActiveCached = kActiveNotCached;
}

void GameObject::MarkGameObjectAndComponentDependencies(GarbageCollectorThreadState& state) const
{
    // Works from the stored instance IDs, so a null component pointer needs no check.
    for (size_t i = 0; i < m_Component.size(); ++i)
        MarkInstanceIDAsRoot(m_Component[i].second.GetInstanceID(), state);
}

// ---------------------------------------------------------------------------------------------------------------
// Active state

bool GameObject::IsActive() const
{
    // The cache holds 0, 1 or kActiveNotCached. Code that changes an input of the result has to
    // reset it, as ActivateAwakeRecursivelyInternal and CopyProperties do.
    if (m_IsActiveCached != kActiveNotCached)
        return m_IsActiveCached != 0;

    // A game object stored in an asset file is never active.
    bool active = m_IsActive && !IsPersistent();
    Transform* transform = QueryComponentTransform();
    if (transform != nullptr && transform->GetParent() != nullptr)
    {
        if (!active)
        {
            m_IsActiveCached = 0;
            return false;
        }
        // Recurses upwards until an ancestor is cached, is switched off itself or has no parent,
        // and fills the caches on the way. A child with m_IsActive true under an inactive parent
        // gets 0.
        if (GameObject* parent = transform->GetParent()->GetGameObjectPtr())
            active = parent->IsActive();
    }
    m_IsActiveCached = active ? 1 : 0;
    return active;
}

void GameObject::SetSelfActive(bool active)
{
    if (active)
        Activate();
    else
        Deactivate(kNormalDeactivate);
}

void GameObject::Activate()
{
    // This call also fills the cache, so the recursion has an old state to compare with. Under an
    // inactive parent the flag is set, but the state goes from 0 to 0 and no component awakes.
    if (IsActive())
        return;
    m_IsActive = true;
    ActivateAwakeRecursively(kNormalDeactivate);
}

// Only an active object has anything to shut down: if it is already inactive, so are its
// descendants, and clearing its own flag is enough.
void GameObject::Deactivate(DeactivateOperation operation)
{
    if (IsActive())
    {
        m_IsActive = false;
        ActivateAwakeRecursively(operation);
    }
    else
        m_IsActive = false;
}

void GameObject::TransformParentHasChanged()
{
    // Without a cached state there is no old answer to correct; the next IsActive call reads the
    // new parent.
    if (m_IsActiveCached != kActiveNotCached)
        ActivateAwakeRecursively(kNormalDeactivate);
}

// Works in two phases: the hierarchy is walked and its states are settled, then the queued
// components awake. By then m_IsActivating is clear again, so an awaking component may change the
// active state.
void GameObject::ActivateAwakeRecursively(DeactivateOperation operation)
{
    AwakeFromLoadQueue queue(kMemTempAlloc);
    ActivateAwakeRecursivelyInternal(operation, queue);
    queue.AwakeFromLoad(kActivateAwakeFromLoad, false);
}

void GameObject::ActivateAwakeRecursivelyInternal(DeactivateOperation operation, AwakeFromLoadQueue& queue)
{
    // Catches a component that switches the state from within its Deactivate; the nested walk is
    // dropped after the error.
    if (m_IsActivating)
    {
        LogError("GameObject is already being activated or deactivated.", GetInstanceID());
        return;
    }
    m_IsActivating = true;

    bool changed;
    bool state;
    // The cache is reset before IsActive so that the state is computed anew. A cached 1 with
    // m_IsActive now false gives 0, which counts as changed. With no cached value to compare, the
    // object is treated as changed.
    if (m_IsActiveCached != kActiveNotCached)
    {
        bool oldState = m_IsActiveCached != 0;
        m_IsActiveCached = kActiveNotCached;
        state = IsActive();
        changed = oldState != state;
    }
    else
    {
        state = IsActive();
        changed = true;
    }

    // Children first, so their components are queued or deactivated before ours.
    if (Transform* transform = QueryComponentTransform())
    {
        // The cache of this object is already fresh here, and has to be: the IsActive of each
        // child asks its parent.
        for (size_t i = 0; i < transform->GetChildrenCount(); ++i)
        {
            Transform* child = transform->GetChildPtr(i);
            if (child != nullptr && child->GetGameObjectPtr() != nullptr)
                child->GetGameObjectPtr()->ActivateAwakeRecursivelyInternal(operation, queue);
        }
    }

    // Children are visited even if this object did not change, but its own components are then
    // left alone.
    if (changed)
    {
        for (size_t i = 0; i < m_Component.size(); ++i)
        {
            Component* component = m_Component[i].second;
            if (component == nullptr)
                continue;
            if (state)
            {
                // Set before queueing, so the owner is in place when the component awakes.
                component->m_GameObject = this;
                queue.Add(*component, nullptr, false, kDefaultAwakeFromLoad);
            }
            else
                component->Deactivate(operation);
        }
        if (state)
            UpdateActiveGONode();
        else
            m_ActiveGONode.RemoveFromList();
    }

    m_IsActivating = false;
}

void GameObject::UpdateActiveGONode()
{
    // Leaving first keeps the node in one list at most. Tag 0 goes to m_ActiveNodes and other tags
    // to m_TaggedNodes, so the choice holds only for the tag at the time of the call.
    m_ActiveGONode.RemoveFromList();
    if (gGameObjectManager == nullptr || !IsActive())
        return;
    if (m_Tag == 0)
        gGameObjectManager->m_ActiveNodes.push_back(m_ActiveGONode);
    else
        gGameObjectManager->m_TaggedNodes.push_back(m_ActiveGONode);
}

void GameObject::SetLayer(int layer)
{
    // The unsigned cast also rejects negative layers: -1 becomes 4294967295, which is above 31.
    if ((unsigned)layer > 31)
    {
        LogError("A game object can only be in one layer. The layer needs to be in the range [0...31]", 0);
        return;
    }
    m_Layer = (uint32_t)layer;
    MessageData data;
    // Sent after the field is set, so receivers read the new layer.
    SendMessageAny(kLayerChanged, data);
}

// ---------------------------------------------------------------------------------------------------------------
// Components

Component* GameObject::GetComponentPtrAtIndex(int index) const
{
    if (index < 0 || index >= (int)m_Component.size())
        return nullptr;
    return m_Component[index].second;
}

// Answers from the stored pair without touching the component; -1 means out of range.
int GameObject::GetComponentClassIDAtIndex(int index) const
{
    if (index < 0 || index >= (int)m_Component.size())
        return -1;
    return m_Component[index].first;
}

int GameObject::GetComponentIndex(const Component* component) const
{
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (m_Component[i].second == component)
            return (int)i;
    return -1;
}

// Goes by the stored class ID and takes the first match, so when a base class is asked for, the
// component order decides which one is returned.
Component* GameObject::QueryComponentImplementation(int classID) const
{
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (Object::IsDerivedFromClassID(m_Component[i].first, classID))
            return m_Component[i].second;
    return nullptr;
}

Component* GameObject::QueryComponentExactTypeImplementation(int classID) const
{
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (m_Component[i].first == classID)
            return m_Component[i].second;
    return nullptr;
}

Transform* GameObject::QueryComponentTransform() const
{
    // Searches from the front, where EnsureUniqueTransform puts the transform.
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        if (!IsTransformClassID(m_Component[i].first))
            continue;
        // Stored class IDs of a game object not yet checked may lie about the object.
        Component* component = m_Component[i].second;
        if (component == nullptr || !Object::IsDerivedFromClassID(component->GetClassID(), ClassID(Transform)))
            return nullptr;
        return static_cast<Transform*>(component);
    }
    return nullptr;
}

int GameObject::CountDerivedComponents(int classID) const
{
    int count = 0;
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (Object::IsDerivedFromClassID(m_Component[i].first, classID))
            ++count;
    return count;
}

Component* GameObject::FindConflictingComponentPtr(int classID) const
{
    const ComponentRequirementSet& conflicts = FindConflictingComponents(classID);
    if (conflicts.empty())
        return nullptr;
    // Components form the outer loop, so the earliest conflicting component is returned, whichever
    // conflict it matches. Classes derived from a conflicting class count too.
    for (size_t i = 0; i < m_Component.size(); ++i)
        for (int conflict : conflicts)
            if (Object::IsDerivedFromClassID(m_Component[i].first, conflict))
                return m_Component[i].second;
    return nullptr;
}

void GameObject::AddComponentInternal(Component* component)
{
    if (component == nullptr)
    {
        ErrorString("AddComponentInternal: no component");
        return;
    }
    m_Component.push_back(ComponentPair(component->GetClassID(), ImmediatePtr<Component>(component)));
    component->SetHideFlags(GetHideFlags());
    component->m_GameObject = this;
    // List entry, hide flags and owner are set by now, so the component can reach its game object
    // while awaking.
    component->AwakeFromLoad(IsActive() ? kActivateAwakeFromLoad : kCreatedFromCodeAwakeMode);

    MessageData data;
    data.SetPointer(component, ClassID(Component));
    // SendMessageAny does not consult the mask, so the new component can receive this although the
    // mask is updated only afterwards.
    SendMessageAny(kDidAddComponent, data);
    SetSupportedMessagesDirty();
}

// Links the two without awaking the component, passing on hide flags, sending a message or
// updating the mask; the game object's AwakeFromLoad computes the mask.
void GameObject::AddComponentInternal(GameObject& gameObject, Component& component)
{
    gameObject.m_Component.push_back(ComponentPair(component.GetClassID(), ImmediatePtr<Component>(&component)));
    component.m_GameObject = &gameObject;
}

// Drops the entry only; the component is neither destroyed nor told. The index must be valid.
// Later entries move down by one, which is why the clean-up loops do not advance after a call.
void GameObject::EraseComponentPair(int index)
{
    ComponentPair* position = m_Component.begin() + index;
    m_Component.erase(position, position + 1);
}

void GameObject::RemoveComponentAtIndex(int index)
{
    if (index < 0 || index >= (int)m_Component.size())
    {
        char text[96];
        std::snprintf(text, sizeof(text), "RemoveComponentAtIndex: index %d out of range", index);
        DebugStringToFile(text, 0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    Component* component = m_Component[index].second;
    // Erased before the message goes out, so this entry is not among the receivers. The component
    // is not destroyed here, only left without an owner.
    EraseComponentPair(index);
    if (component != nullptr)
        component->m_GameObject = nullptr;

    MessageData data;
    data.SetPointer(component, ClassID(Component));
    SendMessageAny(kDidRemoveComponent, data);
    SetSupportedMessagesDirty();
}

void GameObject::WillDestroyGameObject()
{
    // Set first, so that a mask update during the teardown leaves the mask at 0 and notifies no
    // component.
    m_IsDestroying = true;
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (Component* component = m_Component[i].second)
            component->WillDestroyComponent();
}

int GameObject::GetSupportedMessagesRecalculate()
{
    // The masks are joined bit by bit, so 1 and 4 give 5; an entry without a component adds
    // nothing.
    int mask = 0;
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (Component* component = m_Component[i].second)
            mask |= component->CalculateSupportedMessages();
    return mask;
}

void GameObject::SetSupportedMessagesDirty()
{
    uint32_t oldMask = m_SupportedMessages;
    m_SupportedMessages = 0;
    if (m_IsDestroying)
        return;
    m_SupportedMessages = (uint32_t)GetSupportedMessagesRecalculate();
    // Components hear only of a real change: from 5 to 1 each is told 1, from 5 to 5 none is told.
    if (m_SupportedMessages == oldMask)
        return;
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (Component* component = m_Component[i].second)
            component->SupportedMessagesDidChange((int)m_SupportedMessages);
}

// Merges several transforms into one and moves it to index 0. Returns true only if exactly one was
// found; none and several both give false. A persistent object with several is left untouched
// unless evenIfPersistent is set.
bool GameObject::EnsureUniqueTransform(bool preferPlainTransform, bool evenIfPersistent)
{
    Transform* kept = nullptr;
    int keptIndex = -1;
    int count = 0;
    bool mergeRest = false;

    for (int i = 0; i < (int)m_Component.size();)
    {
        Component* component = m_Component[i].second;
        if (component == nullptr || !IsTransformClassID(component->GetClassID()))
        {
            ++i;
            continue;
        }
        ++count;
        Transform* transform = static_cast<Transform*>(component);
        if (kept == nullptr)
        {
            kept = transform;
            keptIndex = i;
            ++i;
            continue;
        }
        if (!evenIfPersistent && IsPersistent())
            return false;

        // Same class, or a mix of classes settled in an earlier round: this transform is folded
        // into the kept one. The index stays, as the next entry moves into it.
        if (transform->GetClassID() == kept->GetClassID() || mergeRest)
        {
            MergeTransformComponents(*transform, *kept, false);
            EraseComponentPair(i);
            DestroySingleObject(transform);
        }
        else if (kept->GetClassID() == ClassID(RectTransform) && !preferPlainTransform)
        {
            mergeRest = true;
            MergeTransformComponents(*transform, *kept, true);
            EraseComponentPair(i);
            DestroySingleObject(transform);
        }
        else
        {
            mergeRest = true;
            MergeTransformComponents(*kept, *transform, true);
            EraseComponentPair(keptIndex);
            DestroySingleObject(kept);
            kept = transform;
            // The kept entry lay before this one, so erasing it moved this one down. With kept at
            // 0 and i at 2, the transform is now at 1, and i already points at the next unseen
            // entry.
            keptIndex = i - 1;
        }
    }

    if (kept == nullptr)
    {
        LogError("Transform component could not be found on game object. Adding one!", GetInstanceID());
        kept = static_cast<Transform*>(AddComponentUnchecked(*this, ClassID(Transform), nullptr, nullptr));
        keptIndex = GetComponentIndex(kept);
    }

    // A swap, not a shift: the component that was first goes to the transform's old place.
    if (keptIndex > 0)
        std::swap(m_Component[0], m_Component[keptIndex]);
    return count == 1;
}

// The passes build on each other: duplicates and unloadable entries go first, then class IDs are
// corrected and owners checked, so the transform merge sees loaded components that belong to this
// object.
void GameObject::CheckConsistency()
{
    Super::CheckConsistency();
    const int instanceID = GetInstanceID();

    // Duplicate entries of one component (or of null).
    for (int i = 0; i < (int)m_Component.size(); ++i)
    {
        // Compared by instance ID, and the first entry stays: A, B, A becomes A, B.
        const int componentID = m_Component[i].second.GetInstanceID();
        for (int j = i + 1; j < (int)m_Component.size();)
        {
            if (m_Component[j].second.GetInstanceID() != componentID)
            {
                ++j;
                continue;
            }
            char text[1024];
            std::snprintf(text, sizeof(text),
                          "Object %s (named '%s') has multiple entries of the same %s component. Removing it!",
                          GetClassName(), GetName(), Object::ClassIDToString(m_Component[i].first));
            LogError(text, instanceID);
            EraseComponentPair(j);
        }
    }

    // Components that are neither loaded nor loadable.
    for (int i = 0; i < (int)m_Component.size();)
    {
        const int componentID = m_Component[i].second.GetInstanceID();
        if (IsObjectAvailable(componentID))
        {
            ++i;
            continue;
        }
        if (m_Component[i].first == kObsoleteComponentClassID)
            DestroyWithoutLoadingButDontDestroyFromFile(componentID);
        else
        {
            char text[512];
            std::snprintf(text, sizeof(text),
                          "Component %s could not be loaded when loading game object. Cleaning up!",
                          Object::ClassIDToString(m_Component[i].first));
            LogError(text, instanceID);
        }
        EraseComponentPair(i);
    }

    // Queries and message dispatch go by the stored class ID, so it has to match the loaded
    // object.
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (Component* component = m_Component[i].second)
            m_Component[i].first = component->GetClassID();

    // Owners.
    for (int i = 0; i < (int)m_Component.size();)
    {
        Component* component = m_Component[i].second;
        const std::string className = Object::ClassIDToString(m_Component[i].first);
        if (component == nullptr)
        {
            LogError("Failed to load component (" + className + ")! Removing it!", instanceID);
            EraseComponentPair(i);
            continue;
        }
        GameObject* owner = component->m_GameObject;
        if (owner == this)
        {
            ++i;
            continue;
        }
        if (owner == nullptr)
        {
            component->m_GameObject = this;
            LogError("Component (" + className + ") has a broken GameObject reference. Fixing!", instanceID);
            ++i;
            continue;
        }
        // Another game object owns the component, so only the entry here goes and m_GameObject is
        // left alone.
        LogError("Failed to load component (" + className + ")! Removing it!", instanceID);
        EraseComponentPair(i);
        component->SetHideFlags(kHideFlagsOfForeignComponent);
    }

    // Counted beforehand, since the merge changes the number and its result cannot tell none from
    // several.
    int transformCount = 0;
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        Component* component = m_Component[i].second;
        if (component != nullptr && IsTransformClassID(component->GetClassID()))
            ++transformCount;
    }
    EnsureUniqueTransform(false, false);
    if (transformCount >= 2)
    {
        if (IsPersistent())
            LogError("Prefab has multiple Transform components! Removing them automatically would not be safe.",
                     instanceID);
        else
            LogError("GameObject has multiple Transform components! Merged into single one.", instanceID);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Messages

namespace
{
// The game objects whose messages this thread is sending, innermost first. A receiver may destroy the game object
// it was sent to: its clean-up marks the sends to it, and they stop without touching the object again.
struct MessageSend
{
    const GameObject* gameObject;
    // Set by MainThreadCleanup of the game object.
    bool destroyed;
    MessageSend* outer;
};
// Head of a list whose records live on the stack of the running SendMessageAny calls; null while
// this thread sends nothing.
thread_local MessageSend* tMessageSends = nullptr;

// Links one record for the length of a block. Scopes must end in the reverse order of their
// creation, since the destructor simply restores the outer record.
class MessageSendScope
{
public:
    explicit MessageSendScope(const GameObject* gameObject) : m_Send{gameObject, false, tMessageSends}
    {
        tMessageSends = &m_Send;
    }
    ~MessageSendScope() { tMessageSends = m_Send.outer; }
    bool Destroyed() const { return m_Send.destroyed; }

private:
    MessageSend m_Send;
};
}

void GameObject::MainThreadCleanup()
{
    // Walks the whole list, because sends to one object can nest: if A's message leads to B's and
    // that to A's again, destroying A marks both of its sends. The list is thread local, so only
    // sends of the calling thread are found.
    for (MessageSend* send = tMessageSends; send != nullptr; send = send->outer)
        if (send->gameObject == this)
            send->destroyed = true;
    Super::MainThreadCleanup();
}

void GameObject::SendMessageAny(const MessageIdentifier& message, MessageData& data)
{
    const MessageHandler* handler = gMessageHandler;
    if (handler == nullptr)
        return;
    MessageSendScope scope(this);
    // The count is read afresh: receivers may add or remove components.
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        const int classID = m_Component[i].first;
        if (!handler->HasMessageCallback(classID, message.messageID))
            continue;
        if (Component* component = m_Component[i].second)
        {
            handler->HandleMessage(static_cast<Object*>(component), classID, message.messageID, data);
            // The flag lies in the scope's record on the stack, so it can still be read when the
            // game object is gone, while m_Component cannot.
            if (scope.Destroyed())
                return;
        }
    }
}

bool GameObject::WillHandleMessage(const MessageIdentifier& message)
{
    const MessageHandler* handler = gMessageHandler;
    if (handler == nullptr)
        return false;
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        const int classID = m_Component[i].first;
        Component* component = m_Component[i].second;
        // A registered callback is not enough: the handler must also agree for this component. The
        // first one that does ends the search.
        if (component != nullptr && handler->HasMessageCallback(classID, message.messageID) &&
            handler->WillHandleMessage(static_cast<Object*>(component), classID, message.messageID))
            return true;
    }
    return false;
}

void GameObject::RegisterMessageHandler(int classID, const MessageIdentifier& message, MessagePtr* handler,
                                        int parameterClassID)
{
    // A negative ID marks a message that is not dispatched, so it is refused before a slot is
    // looked up.
    if (message.messageID < 0)
    {
        std::string text = std::string("Message handler registered for the undispatched message ") +
                           (message.messageName != nullptr ? message.messageName : "");
        ErrorString(text.c_str());
        return;
    }
    if (MessageForwarder* forwarder = GetForwarderForRegistration(classID))
        forwarder->RegisterMessageCallback(message.messageID, handler, parameterClassID);
}

void GameObject::RegisterAllMessagesHandler(int classID, MessagePtr* handler, CanHandleMessagePtr* canHandle)
{
    if (MessageForwarder* forwarder = GetForwarderForRegistration(classID))
        forwarder->RegisterAllMessagesCallback(handler, canHandle);
}

// Has to run before any registration. A repeated call reuses both objects but clears the
// forwarders, so the handlers must be registered again.
void GameObject::InitializeMessageIdentifiers()
{
    if (gMessageHandler == nullptr)
        gMessageHandler = KORVA_NEW(MessageHandler, kMemNewDelete)();
    if (gMessageForwarders == nullptr)
        gMessageForwarders = KORVA_NEW(MessageForwarders, kMemNewDelete)();
    gMessageForwarders->clear();
    gMessageHandler->InitializeMessageIdentifiers();
}

void GameObject::InitializeMessageHandlers()
{
    if (gMessageHandler == nullptr || gMessageForwarders == nullptr)
    {
        ErrorString("InitializeMessageHandlers called before the message identifiers were initialized");
        return;
    }
    std::vector<int> classes;
    Object::FindAllDerivedClasses(ClassID(Object), classes, false);
    // The table is indexed by class ID, so it needs one slot more than the highest ID: 201 slots
    // for IDs up to 200.
    size_t size = classes.empty() ? 1 : (size_t)*std::max_element(classes.begin(), classes.end()) + 1;
    MessageForwarders& forwarders = *gMessageForwarders;
    forwarders.resize(size);

    // Nearest base first: a class's own handler wins over its base's, the base's over a farther one's.
    for (int classID : classes)
    {
        int depth = 0;
        // Stops below Object, whose own slot is not merged. For C derived from B derived from A, C
        // takes from B and then from A. The depth limit ends the walk if the chain never reaches
        // Object.
        for (int base = Object::GetSuperClassID(classID); base != ClassID(Object) && depth < kClassIDCount;
             base = Object::GetSuperClassID(base), ++depth)
        {
            if (base < 0 || (size_t)base >= forwarders.size())
                break;
            forwarders[classID].AddBaseMessages(forwarders[base]);
        }
    }

    gMessageHandler->Initialize(forwarders);
    // Emptied after the handover, so a registration made later does not reach the handler unless
    // the set-up runs again.
    forwarders.clear();
}

MessageHandler* GameObject::GetMessageHandler()
{
    return gMessageHandler;
}

// Reaches this one object by its actual class ID, without a walk over components. The receiver is
// not touched after the handler returns, so no MessageSendScope is needed.
void SendMessageDirect(Object& receiver, const MessageIdentifier& message, MessageData& data)
{
    const MessageHandler* handler = gMessageHandler;
    if (handler == nullptr)
        return;
    const int classID = receiver.GetClassID();
    if (handler->HasMessageCallback(classID, message.messageID))
        handler->HandleMessage(&receiver, classID, message.messageID, data);
}
} // namespace Korva
