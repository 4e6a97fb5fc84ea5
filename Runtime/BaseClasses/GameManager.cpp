/*
 * Moves managers between the main data file, the live objects and the slots of the manager
 * context. For application managers, PlayerLoadSettingsAndInput fills a few settings slots, while
 * PlayerLoadGlobalManagers fills all global slots and then lets ResetManagerContextFromLoaded
 * rebuild the context from the live objects. LoadManagers serves a scene load: it awakes the
 * queued managers and fills every slot. Both paths that create missing managers share
 * CreateManagerFromCode. A class ID of -1 marks a slot without a class, which is kept null.
 */
#include "Runtime/BaseClasses/GameManager.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/Utilities/vector_map.h"

IMPLEMENT_CLASS(GameManager)
IMPLEMENT_CLASS(GlobalGameManager)
IMPLEMENT_OBJECT_SERIALIZE(GlobalGameManager)
IMPLEMENT_CLASS(LevelGameManager)
IMPLEMENT_OBJECT_SERIALIZE(LevelGameManager)

GameManager::~GameManager()
{
}

void GameManager::MainThreadCleanup()
{
    // One manager may sit in several slots, so all of them are searched; a slot left behind would
    // point at a dead object.
    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
        if (GetManagerFromContext(slot) == this)
            SetManagerPtrInContext(slot, nullptr);
    Super::MainThreadCleanup();
}

GlobalGameManager::~GlobalGameManager()
{
}

const char* GlobalGameManager::GetName() const
{
    return GetClassName();
}

LevelGameManager::~LevelGameManager()
{
}

const char* LevelGameManager::GetName() const
{
    return GetClassName();
}

namespace
{
typedef vector_map<int, int> ClassIDToInstanceID;

// The global managers listed in a file, as class ID -> instance ID.
void ExtractGlobalManagers(const KorvaStr& path, ClassIDToInstanceID& managers)
{
    PersistentManager& persistentManager = GetPersistentManager();
    // Held over both the listing and the instance ID lookups. There is no early return before
    // Unlock, and an added one would have to release the lock.
    persistentManager.Lock();
    dynamic_array<int64_t> fileIDs(kMemTempAlloc);
    dynamic_array<int> classIDs(kMemTempAlloc);
    persistentManager.GetAllFileIDsAndClassIDsFromPath(path, fileIDs, classIDs);
    for (size_t i = 0; i < fileIDs.size() && i < classIDs.size(); ++i)
    {
        if (!Object::IsDerivedFromClassID(classIDs[i], ClassID(GlobalGameManager)))
            continue;
        // Appending unsorted leaves the map unfit for find until sort_clear_duplicates has run
        // below.
        managers.push_unsorted(classIDs[i], persistentManager.GetInstanceIDFromPathAndFileID(path, fileIDs[i]));
    }
    managers.sort_clear_duplicates();
    persistentManager.Unlock();
}

// Looks the class up by its exact ID, so a listed manager of a derived class is not found. Null
// means that the file lists none or that the listed one did not resolve.
Object* LoadManager(const ClassIDToInstanceID& managers, int classID)
{
    ClassIDToInstanceID::const_iterator it = managers.find(classID);
    if (it == managers.end())
        return nullptr;
    PPtr<Object> manager;
    manager.SetInstanceID(it->second);
    return manager.Resolve();
}

// A manager with default values, named after its class; null when the class cannot be produced.
Object* CreateManagerFromCode(int classID)
{
    Object* manager = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
    if (manager == nullptr)
        return nullptr;
    // Reset comes before AwakeFromLoad, so the manager awakes with its default values in place.
    manager->Reset();
    manager->AwakeFromLoad((AwakeFromLoadMode)0);
    manager->SetName(Object::ClassIDToString(classID));
    return manager;
}

// Accepts derived classes too. Null fails, so a manager that did not load leaves its slot null.
bool IsOfSlotClass(const Object* manager, int slot)
{
    return manager != nullptr &&
           Object::IsDerivedFromClassID(manager->GetClassID(), GetManagerContext().m_ManagerClassIDs[slot]);
}
}

void PlayerLoadSettingsAndInput(KorvaStr& error, const KorvaStr& path)
{
    static const int kSettingsSlots[] = {ManagerContext::kPlayerSettings, ManagerContext::kInputManager,
                                         ManagerContext::kBuildSettings,  ManagerContext::kGraphicsSettings,
                                         ManagerContext::kQualitySettings,
                                         ManagerContext::kRuntimeInitializeOnLoadManager};
    error.clear();
    ClassIDToInstanceID managers;
    ExtractGlobalManagers(path, managers);

    const int count = (int)(sizeof(kSettingsSlots) / sizeof(kSettingsSlots[0]));
    for (int i = 0; i < count; ++i)
    {
        const int slot = kSettingsSlots[i];
        Object* manager = LoadManager(managers, GetManagerContext().m_ManagerClassIDs[slot]);
        // An object of another class never stays in the slot: the typed accessors assume the slot's class.
        SetManagerPtrInContext(slot, IsOfSlotClass(manager, slot) ? manager : nullptr);
        if (GetManagerFromContext(slot) == nullptr)
        {
            // Stops at the first gap: slots later in the list keep what they held before.
            error = Format("Could..... not preload global game manager #%i   i=%i", slot, i);
            return;
        }
    }
}

void PlayerLoadGlobalManagers(KorvaStr& error, const KorvaStr& path)
{
    error.clear();
    ClassIDToInstanceID managers;
    ExtractGlobalManagers(path, managers);

    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
    {
        const int classID = GetManagerContext().m_ManagerClassIDs[slot];
        if (classID == -1)
        {
            SetManagerPtrInContext(slot, nullptr);
            continue;
        }
        Object* manager = LoadManager(managers, classID);
        if (manager == nullptr)
        {
            manager = CreateManagerFromCode(classID);
            printf_console("Loading manager failed, creating from code %d\n", classID);
        }
        SetManagerPtrInContext(slot, manager);
    }

    // The slots just filled are rebuilt from the live managers, which checks each one by class and
    // finds duplicates that the loop above cannot see.
    KorvaStr resetError;
    ResetManagerContextFromLoaded(resetError);
    if (!resetError.empty())
    {
        error = Format("PlayerLoadGlobalManagers: %s\n", resetError.c_str());
        // Leaves before DoneLoadingManagers, so that step runs only when each global slot with a
        // class has exactly one live manager.
        return;
    }
    GetPersistentManager().DoneLoadingManagers();
}

void ResetManagerContextFromLoaded(KorvaStr& error)
{
    error.clear();
    std::vector<Object*> managers;
    Object::FindObjectsOfType(ClassID(GameManager), &managers, true);

    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
    {
        const int classID = GetManagerContext().m_ManagerClassIDs[slot];
        if (classID == -1)
        {
            SetManagerPtrInContext(slot, nullptr);
            continue;
        }
        Object* found = nullptr;
        int count = 0;
        // A manager of a derived class counts for the slot of its base. One match fills the slot;
        // with two, count is 2, the slot becomes null and the error names the slot's class.
        for (Object* manager : managers)
        {
            if (!Object::IsDerivedFromClassID(manager->GetClassID(), classID))
                continue;
            found = manager;
            ++count;
        }
        SetManagerPtrInContext(slot, count == 1 ? found : nullptr);
        // Level managers may be absent or doubled here without an error, though their slot is null
        // in both cases.
        if (slot >= ManagerContext::kGlobalManagerCount || count == 1)
            continue;
        error += count == 0 ? " Missing " : " Too many instances of ";
        error += ManagerContext::GetSlotClassName(slot);
    }
}

void LoadManagers(AwakeFromLoadQueue& queue)
{
    // The managers awake before the slots are filled, and their queue is then cleared so that it
    // does not hand them out a second time.
    queue.PersistentManagerAwakeFromLoad(AwakeFromLoadQueue::kManagersQueue,
                                         (AwakeFromLoadMode)(kDidLoadFromDisk | kDidLoadThreaded));
    queue.ClearQueue(AwakeFromLoadQueue::kManagersQueue);

    std::vector<Object*> managers;
    Object::FindObjectsOfType(ClassID(GameManager), &managers, true);
    std::map<int, std::vector<Object*> > byClass;
    for (Object* manager : managers)
        byClass[manager->GetClassID()].push_back(manager);

    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
    {
        const int classID = GetManagerContext().m_ManagerClassIDs[slot];
        if (classID == -1)
        {
            SetManagerPtrInContext(slot, nullptr);
            continue;
        }
        // Grouping is by exact class ID, unlike the derived-class match in
        // ResetManagerContextFromLoaded.
        std::map<int, std::vector<Object*> >::const_iterator group = byClass.find(classID);
        if (group == byClass.end())
        {
            SetManagerPtrInContext(slot, CreateManagerFromCode(classID));
            continue;
        }
        if (group->second.size() > 1)
            ErrorString((KorvaStr("Multiple managers are loaded of type: ") + Object::ClassIDToString(classID)).c_str());
        // Any one of several will do; the lowest instance ID keeps the choice stable.
        SetManagerPtrInContext(slot, group->second.front());
    }
}

// Walks the slots and not the live objects, so a manager held by no slot is left out. The IDs are
// appended to whatever the array already holds.
void CollectLevelGameManagers(dynamic_array<int>& instanceIDs, bool onlyWrittenForBuild)
{
    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
    {
        Object* manager = GetManagerFromContext(slot);
        if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(LevelGameManager)))
            continue;
        if (onlyWrittenForBuild && !static_cast<LevelGameManager*>(manager)->ShouldWriteForBuild())
            continue;
        instanceIDs.push_back(manager->GetInstanceID());
    }
}

void DestroyLevelManagers()
{
    // The IDs are gathered before anything is destroyed, because MainThreadCleanup empties slots.
    // Each ID is turned back into a pointer only when its turn comes.
    dynamic_array<int> instanceIDs(kMemTempAlloc);
    CollectLevelGameManagers(instanceIDs, false);
    for (size_t i = 0; i < instanceIDs.size(); ++i)
        DestroyObjectHighLevel(Object::IDToPointer(instanceIDs[i]), false);
}
