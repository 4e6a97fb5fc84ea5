/*
 * Keeps switchable components registered with the update managers and runs the passes that call
 * them. A change of the enabled flag or the active state goes through UpdateEnabledState, which
 * compares it with m_IsAddedToManagers and has the subclass join or leave. A joining node waits in
 * its key's pending list until CommonUpdate moves it to the live list and calls it.
 * InitializeClass has to run before the manager getters are used, since they dereference the
 * pointers it fills.
 */
#include "Runtime/GameCode/Behaviour.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(Behaviour, &Behaviour::InitializeClass, nullptr, &Behaviour::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Behaviour)

namespace
{
BehaviourManager* gBehaviourManager = nullptr;
FixedBehaviourManager* gFixedBehaviourManager = nullptr;
LateBehaviourManager* gLateBehaviourManager = nullptr;
UpdateManager* gUpdateManager = nullptr;
}

Behaviour::~Behaviour()
{
}

void Behaviour::SetEnabled(bool enabled)
{
    if (GetEnabled() == enabled)
        return;
    m_Enabled = enabled ? 1 : 0;
    UpdateEnabledState(IsActive());
}

void Behaviour::UpdateEnabledState(bool active)
{
    const bool enabled = GetEnabled();
    if (active && enabled && !m_IsAddedToManagers)
    {
        // Set before the call, so an UpdateEnabledState reached from inside AddToManager does not
        // join a second time.
        m_IsAddedToManagers = true;
        AddToManager();
    }
    else if (m_IsAddedToManagers && (!active || !enabled))
    {
        m_IsAddedToManagers = false;
        RemoveFromManager();
    }
}

void Behaviour::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Loading writes m_Enabled directly, not through SetEnabled, so membership is brought into
    // line here.
    UpdateEnabledState(IsActive());
}

// Leaves the managers whatever the enabled flag says and keeps that flag, so a later
// UpdateEnabledState(true) joins again if the behaviour is enabled.
void Behaviour::Deactivate(Korva::DeactivateOperation)
{
    if (!m_IsAddedToManagers)
        return;
    m_IsAddedToManagers = false;
    RemoveFromManager();
}

void Behaviour::InitializeClass()
{
    // A second start-up in the same run keeps the managers (and what is registered with them).
    if (gBehaviourManager == nullptr)
        gBehaviourManager = KORVA_NEW(BehaviourManager, kMemBaseObject)();
    if (gFixedBehaviourManager == nullptr)
        gFixedBehaviourManager = KORVA_NEW(FixedBehaviourManager, kMemBaseObject)();
    if (gLateBehaviourManager == nullptr)
        gLateBehaviourManager = KORVA_NEW(LateBehaviourManager, kMemBaseObject)();
    if (gUpdateManager == nullptr)
        gUpdateManager = KORVA_NEW(UpdateManager, kMemBaseObject)();
}

void Behaviour::CleanupClass()
{
    KORVA_DELETE(gBehaviourManager, kMemBaseObject);
    KORVA_DELETE(gFixedBehaviourManager, kMemBaseObject);
    KORVA_DELETE(gLateBehaviourManager, kMemBaseObject);
    KORVA_DELETE(gUpdateManager, kMemBaseObject);
}

BehaviourManager& GetBehaviourManager()
{
    return *gBehaviourManager;
}

FixedBehaviourManager& GetFixedBehaviourManager()
{
    return *gFixedBehaviourManager;
}

LateBehaviourManager& GetLateBehaviourManager()
{
    return *gLateBehaviourManager;
}

UpdateManager& GetUpdateManager()
{
    return *gUpdateManager;
}

BaseBehaviourManager::~BaseBehaviourManager()
{
    for (ListMap::iterator it = m_Lists.begin(); it != m_Lists.end(); ++it)
    {
        // Behaviours still listed only lose their links; they are not ours.
        it->second.first->clear();
        it->second.second->clear();
        KORVA_DELETE(it->second.first, kMemBaseObject);
        KORVA_DELETE(it->second.second, kMemBaseObject);
    }
    m_Lists.clear();
}

void BaseBehaviourManager::AddBehaviour(BehaviourListNode& node, int key)
{
    ListMap::iterator it = m_Lists.find(key);
    if (it == m_Lists.end())
    {
        // Both lists are made together, so the passes and the destructor can dereference either
        // one.
        Lists lists(KORVA_NEW(BehaviourList, kMemBaseObject)(), KORVA_NEW(BehaviourList, kMemBaseObject)());
        it = m_Lists.insert(std::make_pair(key, lists)).first;
    }
    it->second.second->push_back(node);
}

void BaseBehaviourManager::RemoveBehaviour(BehaviourListNode& node)
{
    node.RemoveFromList();
}

void BaseBehaviourManager::IntegrateLists()
{
    for (ListMap::iterator it = m_Lists.begin(); it != m_Lists.end(); ++it)
    {
        BehaviourList& live = *it->second.first;
        BehaviourList& pending = *it->second.second;
        // push_back has to unlink the node from the pending list as it links it into the live one;
        // that is what ends this loop.
        while (!pending.empty())
            live.push_back(pending.front());
    }
}

// Lower keys run first: with keys -5, 0 and 10, behaviours under -5 are called before those under
// 0. A key first used during the calls still has an empty live list, as its node waits in the
// pending one.
void BaseBehaviourManager::CommonUpdate(BehaviourCallback callback)
{
    IntegrateLists();
    // std::map iterators stay valid when keys are added during the calls.
    for (ListMap::iterator it = m_Lists.begin(); it != m_Lists.end(); ++it)
    {
        SafeIterator<BehaviourList> iterator(*it->second.first);
        while (BehaviourListNode* node = iterator.Next())
        {
            Behaviour* behaviour = node->GetData();
            if (behaviour != nullptr)
                (behaviour->*callback)();
        }
    }
}

void BehaviourManager::Update()
{
    CommonUpdate(&Behaviour::Update);
}

void FixedBehaviourManager::Update()
{
    CommonUpdate(&Behaviour::FixedUpdate);
}

void LateBehaviourManager::Update()
{
    CommonUpdate(&Behaviour::LateUpdate);
}

// Calls the same Behaviour::Update as BehaviourManager, so a behaviour joined to both would be
// updated by each.
void UpdateManager::Update()
{
    CommonUpdate(&Behaviour::Update);
}
