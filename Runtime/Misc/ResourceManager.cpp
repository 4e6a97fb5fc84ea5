/*
 * Looks up resources by lower-cased path and loads the objects a resource depends on. Dependency
 * records are kept sorted by instance ID, which the binary search in the recursive walk relies on.
 * Preloading walks the records twice, once for scripts and once for everything.
 */
#include "Runtime/Misc/ResourceManager.h"

#include <algorithm>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
KorvaStr ToLowerASCII(const KorvaStr& text)
{
    KorvaStr result(text);
    // Only A to Z change, so "UI/Icon" becomes "ui/icon" and other bytes stay as they are.
    for (size_t i = 0; i < result.size(); ++i)
        if (result[i] >= 'A' && result[i] <= 'Z')
            result[i] = (char)(result[i] - 'A' + 'a');
    return result;
}
}

ResourceManager::ResourceManager(MemLabelId label, ObjectCreationMode mode) : Super(label, mode) {}

ResourceManager::~ResourceManager() {}

void ResourceManager::SortDependentAssets()
{
    // Needed after records are added or changed by hand, or lower_bound may miss them.
    std::stable_sort(m_DependentAssets.begin(), m_DependentAssets.end());
}

ResourceManager::Range ResourceManager::GetPathRange(const KorvaStr& path)
{
    return m_Container.equal_range(ToLowerASCII(path));
}

void ResourceManager::PreloadDependencies(int instanceID)
{
    std::vector<int> visited;
    PreloadDependenciesRecursive(instanceID, true, visited);
    // Without this the second pass would find the root already visited and return at once.
    visited.clear();
    PreloadDependenciesRecursive(instanceID, false, visited);
}

void ResourceManager::PreloadDependenciesRecursive(int instanceID, bool scriptsOnly, std::vector<int>& visited)
{
    // Ends cycles: if A needs B and B needs A, the second arrival at A stops here.
    if (std::find(visited.begin(), visited.end(), instanceID) != visited.end())
        return;
    Dependency key;
    key.m_Object.SetInstanceID(instanceID);
    DependencyContainer::iterator found = std::lower_bound(m_DependentAssets.begin(), m_DependentAssets.end(), key);
    // lower_bound gives the first ID not below the wanted one, so equality still has to be
    // checked; an object without a record ends the walk.
    if (found == m_DependentAssets.end() || found->m_Object.GetInstanceID() != instanceID)
        return;
    visited.push_back(instanceID);
    // Copied: loading may run code that touches the manager.
    const std::vector<PPtr<Object> > dependencies = found->m_Dependencies;
    for (const PPtr<Object>& dependency : dependencies)
    {
        const int id = dependency.GetInstanceID();
        if (!scriptsOnly || GetPersistentManager().GetSerializedClassID(id) == ClassID(BrannocScript))
            dependency.Resolve();
        // Descends even through objects the script pass did not resolve, so scripts further down
        // are reached.
        PreloadDependenciesRecursive(id, scriptsOnly, visited);
    }
}

ResourceManager* GetResourceManagerPtr()
{
    Object* manager = GetManagerPtrFromContext(ManagerContext::kResourceManager);
    // The class check guards the cast below; a manager of another class counts as absent.
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(ResourceManager)))
        return nullptr;
    return static_cast<ResourceManager*>(manager);
}

ResourceManager& GetResourceManager()
{
    // For callers that know the manager is set, as a null result is not tested.
    return *GetResourceManagerPtr();
}

IMPLEMENT_CLASS(ResourceManager)
IMPLEMENT_OBJECT_SERIALIZE(ResourceManager)
