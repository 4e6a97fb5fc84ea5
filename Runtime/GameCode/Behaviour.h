#pragma once

#include <cstdint>
#include <map>
#include <type_traits>
#include <utility>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Utilities/LinkedList.h"

class Behaviour;
typedef ListNode<Behaviour> BehaviourListNode;
typedef List<BehaviourListNode> BehaviourList;

// A component that can be switched on and off. It is registered with its update managers exactly when it is
// enabled and its game object is active; each subclass decides which managers and keys it joins.
class Behaviour : public Korva::Component
{
    REGISTER_DERIVED_CLASS(Behaviour, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    Behaviour(MemLabelId label, ObjectCreationMode mode)
        : Korva::Component(label, mode), m_Enabled(1), m_IsAddedToManagers(false)
    {
    }
    ~Behaviour() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(Korva::DeactivateOperation operation) override;

    virtual void Update() {}
    virtual void FixedUpdate() {}
    virtual void LateUpdate() {}
    virtual void SetEnabled(bool enabled);
    virtual void AddToManager() = 0;
    virtual void RemoveFromManager() = 0;

    bool GetEnabled() const { return m_Enabled != 0; }
    bool IsAddedToManagers() const { return m_IsAddedToManagers; }

    // Joins or leaves the managers so that membership matches (enabled and active).
    void UpdateEnabledState(bool active);

    static void InitializeClass();
    static void CleanupClass();

private:
    uint8_t m_Enabled;
    bool m_IsAddedToManagers;
};

// Behaviours by signed key in ascending order; per key a live list (walked by passes) and a pending list (joined
// since the last pass). A key's lists are allocated on first use and kept.
class BaseBehaviourManager
{
public:
    BaseBehaviourManager() {}
    virtual ~BaseBehaviourManager();
    virtual void Update() = 0;

    BaseBehaviourManager(const BaseBehaviourManager&) = delete;
    BaseBehaviourManager& operator=(const BaseBehaviourManager&) = delete;

    // Appends the node to the key's pending list; it is called from the next pass on.
    void AddBehaviour(BehaviourListNode& node, int key);
    // Unlinks the node from whatever list holds it; nothing for a node in no list.
    void RemoveBehaviour(BehaviourListNode& node);
    // Moves every key's pending nodes, in order, to the end of its live list.
    void IntegrateLists();

    bool HasKey(int key) const { return m_Lists.find(key) != m_Lists.end(); }

protected:
    typedef void (Behaviour::*BehaviourCallback)();
    // One pass: integrate, then call every live behaviour key by key.
    void CommonUpdate(BehaviourCallback callback);

private:
    typedef std::pair<BehaviourList*, BehaviourList*> Lists; // live, pending
    typedef std::map<int, Lists, std::less<int>, stl_allocator<std::pair<const int, Lists> > > ListMap;
    ListMap m_Lists;
};

class BehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

class FixedBehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

class LateBehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

// Created and run every frame; nothing joins it yet.
class UpdateManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

// Valid between Behaviour::InitializeClass and Behaviour::CleanupClass.
BehaviourManager& GetBehaviourManager();
FixedBehaviourManager& GetFixedBehaviourManager();
LateBehaviourManager& GetLateBehaviourManager();
UpdateManager& GetUpdateManager();

template<class TransferFunction>
void Behaviour::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The remapping transfer has nothing to visit in the flag.
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
    {
        transfer.Transfer(m_Enabled, "m_Enabled", (TransferMetaFlags)0x101);
        transfer.Align();
    }
}

void RegisterClass_Behaviour();
