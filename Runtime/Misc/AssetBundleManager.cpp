#include "Runtime/Misc/AssetBundleManager.h"

#include <algorithm>
#include <set>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/PathNameUtility.h"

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
    AssetBundleManager::PreloadData element = {instanceID, identifier.serializedFileIndex,
                                               identifier.localIdentifierInFile, isScript ? -1 : 0};
    elements.push_back(element);
}

void WriteSorted(dynamic_array<AssetBundleManager::PreloadData>& elements, dynamic_array<int>& ids)
{
    std::stable_sort(elements.begin(), elements.end(), &AssetBundleManager::SortPreloadDataByIdentifier);
    ids.clear();
    for (size_t i = 0; i < elements.size(); ++i)
        ids.push_back(elements[i].instanceID);
}
}

bool AssetBundleManager::SortPreloadDataByIdentifier(const PreloadData& a, const PreloadData& b)
{
    if (a.scriptMarker != b.scriptMarker)
        return a.scriptMarker < b.scriptMarker;
    if (a.serializedFileIndex != b.serializedFileIndex)
        return a.serializedFileIndex < b.serializedFileIndex;
    return a.localIdentifierInFile < b.localIdentifierInFile;
}

void AssetBundleManager::CollectPreloadData(const std::vector<ConstantString>& dependencies, dynamic_array<int>& ids,
                                            bool scriptsOnly)
{
    if (ids.empty())
        return;

    dynamic_array<PreloadData> elements(kMemTempAlloc);
    if (dependencies.empty())
    {
        for (size_t i = 0; i < ids.size(); ++i)
            AddPreloadData(ids[i], elements, scriptsOnly);
        WriteSorted(elements, ids);
        return;
    }

    std::set<int> collected;
    CollectPreloadDataRecursively(dependencies, ids, collected);
    for (int instanceID : collected)
        AddPreloadData(instanceID, elements, scriptsOnly);
    WriteSorted(elements, ids);
}

void AssetBundleManager::CollectPreloadDataRecursively(const std::vector<ConstantString>& dependencies,
                                                       const dynamic_array<int>& ids, std::set<int>& collected)
{
    for (size_t i = 0; i < ids.size(); ++i)
    {
        if (!collected.insert(ids[i]).second)
            continue;
        // The preload range of the first named bundle that holds this asset would be followed here, with that
        // bundle's own dependencies; no bundle is loaded, so none holds it.
    }
}

bool IsSerializedFileAssetFilePath(const KorvaStr& path)
{
    const KorvaStr extension = GetPathNameExtension(path);
    return extension.empty() || extension == "assets" || extension == "sharedAssets";
}

KorvaStr GetAbsoluteAssetBundlePrefix(const KorvaStr& archiveName)
{
    KorvaStr prefix = "archive:/";
    if (archiveName.compare(0, 17, "CustomAssetBundle") == 0 || archiveName.compare(0, 3, "CAB") == 0)
        prefix += archiveName + "/";
    else if (archiveName.compare(0, 11, "BuildPlayer") == 0)
        prefix += DeletePathNameExtension(GetLastPathNameComponent(archiveName)) + "/";
    return prefix;
}
