/*
 * Keeps two maps of loaded bundles, one by bundle name and one by level name, and builds the
 * sorted object lists that loading needs. One mutex guards both maps: registering, removing,
 * finding and the walk over dependencies each take it. A preload request starts with instance IDs,
 * grows through the preload ranges of the named bundles, and is then sorted by where each object
 * is stored. The two path functions at the end use no registry state; they decide how files inside
 * an archive are named.
 */
#include "Runtime/Misc/AssetBundleManager.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Misc/AssetBundle.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
const int kBrannocScriptClassID = 115;

// Appends the element of one object; a non-script is skipped when only scripts are wanted.
void AddPreloadData(int instanceID, dynamic_array<AssetBundleManager::PreloadData>& elements, bool scriptsOnly)
{
    PersistentManager& manager = GetPersistentManager();
    const bool isScript = manager.GetSerializedClassID(instanceID) == kBrannocScriptClassID;
    if (scriptsOnly && !isScript)
        return;
    SerializedObjectIdentifier identifier;
    manager.InstanceIDToSerializedObjectIdentifier(instanceID, identifier);
    // The marker is negative for scripts so that an ascending sort puts them first.
    AssetBundleManager::PreloadData element = {instanceID, identifier.serializedFileIndex,
                                               identifier.localIdentifierInFile, isScript ? -1 : 0};
    elements.push_back(element);
}

// The elements hold their own copies of the instance IDs, so the list they were gathered from can
// be cleared and refilled in sorted order.
void WriteSorted(dynamic_array<AssetBundleManager::PreloadData>& elements, dynamic_array<int>& ids)
{
    std::stable_sort(elements.begin(), elements.end(), &AssetBundleManager::SortPreloadDataByIdentifier);
    ids.clear();
    for (size_t i = 0; i < elements.size(); ++i)
        ids.push_back(elements[i].instanceID);
}
}

// Compares key by key: a script in file 5 (-1, 5, 9) sorts before a non-script in file 0 (0, 0,
// 1), because the marker decides before the file index is looked at.
bool AssetBundleManager::SortPreloadDataByIdentifier(const PreloadData& a, const PreloadData& b)
{
    if (a.scriptMarker != b.scriptMarker)
        return a.scriptMarker < b.scriptMarker;
    if (a.serializedFileIndex != b.serializedFileIndex)
        return a.serializedFileIndex < b.serializedFileIndex;
    return a.localIdentifierInFile < b.localIdentifierInFile;
}

bool AssetBundleManager::AddAssetBundle(AssetBundle& bundle, const std::vector<KorvaStr>& levelNames)
{
    // Held from the checks to the inserts, so two threads can't both find the same name free.
    Mutex::AutoLock lock(m_Mutex);
    const bool named = !bundle.m_AssetBundleName.empty();
    if (named && m_AssetBundles.find(bundle.m_AssetBundleName) != m_AssetBundles.end())
    {
        ErrorString(Format("The asset bundle '%s' can't be loaded because another asset bundle with the same name is "
                           "already loaded.",
                           bundle.m_AssetBundleName.c_str())
                        .c_str());
        return false;
    }
    // Every level is checked before either map is written; a refusal therefore has nothing to
    // undo.
    for (const KorvaStr& level : levelNames)
    {
        if (m_SceneAssetBundles.count(level) != 0)
        {
            ErrorString(Format("The asset bundle can't be loaded because another loaded asset bundle provides its "
                               "scene '%s'.",
                               level.c_str())
                            .c_str());
            return false;
        }
    }
    if (named)
        m_AssetBundles.find_or_insert(bundle.m_AssetBundleName) = &bundle;
    for (const KorvaStr& level : levelNames)
        m_SceneAssetBundles[level] = &bundle;
    return true;
}

// Searches by bundle pointer instead of by key, so it needs neither the name nor the levels, and a
// bundle that was never registered passes through without effect.
void AssetBundleManager::RemoveAssetBundle(AssetBundle& bundle)
{
    Mutex::AutoLock lock(m_Mutex);
    for (AssetBundles::iterator it = m_AssetBundles.begin(); it != m_AssetBundles.end();)
        it = it->second == &bundle ? m_AssetBundles.erase(it) : it + 1;
    for (SceneAssetBundles::iterator it = m_SceneAssetBundles.begin(); it != m_SceneAssetBundles.end();)
        it = it->second == &bundle ? m_SceneAssetBundles.erase(it) : std::next(it);
}

// The lock covers the lookup alone. The result is a plain pointer that doesn't keep the bundle
// alive after the return.
AssetBundle* AssetBundleManager::FindAssetBundle(const char* name) const
{
    Mutex::AutoLock lock(m_Mutex);
    AssetBundles::const_iterator found = m_AssetBundles.find(ConstantString(name, kMemTempAlloc));
    return found != m_AssetBundles.end() ? found->second : nullptr;
}

KorvaStr AssetBundleManager::GetAssetBundleScenePath(const KorvaStr& levelName) const
{
    Mutex::AutoLock lock(m_Mutex);
    SceneAssetBundles::const_iterator found = m_SceneAssetBundles.find(levelName);
    if (found == m_SceneAssetBundles.end())
        return KorvaStr();
    // For level "Forest" in the archive "BuildPlayer-Forest" this gives
    // "archive:/BuildPlayer-Forest/BuildPlayer-Forest", the same form under which the opening
    // registers its files.
    return GetAbsoluteAssetBundlePrefix(found->second->GetArchiveName()) + "BuildPlayer-" + levelName;
}

void AssetBundleManager::CollectPreloadData(const std::vector<ConstantString>& dependencies, dynamic_array<int>& ids,
                                            bool scriptsOnly)
{
    if (ids.empty())
        return;

    dynamic_array<PreloadData> elements(kMemTempAlloc);
    if (dependencies.empty())
    {
        // Without dependencies there is nothing to look up, so the registry lock isn't taken.
        // Duplicate IDs stay in the list here, whereas the set used below drops them.
        for (size_t i = 0; i < ids.size(); ++i)
            AddPreloadData(ids[i], elements, scriptsOnly);
        WriteSorted(elements, ids);
        return;
    }

    std::set<int> collected;
    {
        // Only the gathering reads the registry; the persistent manager's lock is never taken under this one.
        Mutex::AutoLock lock(m_Mutex);
        CollectPreloadDataRecursively(dependencies, ids, collected);
    }
    for (int instanceID : collected)
        AddPreloadData(instanceID, elements, scriptsOnly);
    WriteSorted(elements, ids);
}

void AssetBundleManager::CollectPreloadDataRecursively(const std::vector<ConstantString>& dependencies,
                                                       const dynamic_array<int>& ids, std::set<int>& collected)
{
    // Each level of the recursion has its own range, since the caller's range is the list being
    // walked here.
    dynamic_array<int> range(kMemTempAlloc);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // An ID is expanded at its first visit only. This also ends the recursion when bundles
        // depend on each other: if 10 preloads 20 and 20 preloads 10, the second 10 is skipped.
        if (!collected.insert(ids[i]).second)
            continue;
        // The preload range of the first named bundle that holds this asset, with that bundle's own dependencies.
        for (const ConstantString& name : dependencies)
        {
            // A dependency that isn't registered is passed over without an error, and the next
            // name is tried.
            AssetBundles::const_iterator found = m_AssetBundles.find(name);
            if (found == m_AssetBundles.end())
                continue;
            const AssetBundle& bundle = *found->second;
            if (bundle.GetPreloadData(ids[i], range))
            {
                CollectPreloadDataRecursively(bundle.m_Dependencies, range, collected);
                break;
            }
        }
        // GetPreloadData appends, so without this the next ID would also pull in the range of this
        // one.
        range.clear();
    }
}

bool IsSerializedFileAssetFilePath(const KorvaStr& path)
{
    const KorvaStr extension = GetPathNameExtension(path);
    return extension.empty() || extension == "assets" || extension == "sharedAssets";
}

KorvaStr GetAbsoluteAssetBundlePrefix(const KorvaStr& archiveName)
{
    // "CAB-1f" gives "archive:/CAB-1f/", and "BuildPlayer-Forest.sharedAssets" gives
    // "archive:/BuildPlayer-Forest/". Any other name leaves the bare "archive:/".
    KorvaStr prefix = "archive:/";
    if (archiveName.compare(0, 17, "CustomAssetBundle") == 0 || archiveName.compare(0, 3, "CAB") == 0)
        prefix += archiveName + "/";
    else if (archiveName.compare(0, 11, "BuildPlayer") == 0)
        prefix += DeletePathNameExtension(GetLastPathNameComponent(archiveName)) + "/";
    return prefix;
}
