#pragma once

// The registry of loaded asset bundles. Until bundles can be loaded it holds none: a table of bundle scene paths
// by scene name that tests fill, and the preload-list collection over the persistent manager, where a dependency
// name finds no bundle.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Runtime/Utilities/ConstantString.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class AssetBundleManager
{
public:
    // One object of a preload list, with where it is stored.
    struct PreloadData
    {
        int instanceID;
        int serializedFileIndex;
        int64_t localIdentifierInFile;
        int scriptMarker; // -1 for a script, else 0
    };

    // The path of the named scene inside a loaded asset bundle; empty when none.
    KorvaStr GetAssetBundleScenePath(const KorvaStr& name) const
    {
        std::map<std::string, std::string>::const_iterator it = m_ScenePaths.find(std::string(name.c_str()));
        return it != m_ScenePaths.end() ? KorvaStr(it->second.c_str()) : KorvaStr();
    }

    void AddScenePath(const KorvaStr& name, const KorvaStr& path)
    {
        m_ScenePaths[std::string(name.c_str())] = std::string(path.c_str());
    }
    void Clear() { m_ScenePaths.clear(); }

    // Replaces ids by the complete preload list of those objects and of what the named bundles preload with them:
    // scripts first, then by stored file and local identifier. With scriptsOnly, only scripts are kept.
    void CollectPreloadData(const std::vector<ConstantString>& dependencies, dynamic_array<int>& ids,
                            bool scriptsOnly);

    // Scripts first, then file index, then local identifier.
    static bool SortPreloadDataByIdentifier(const PreloadData& a, const PreloadData& b);

private:
    void CollectPreloadDataRecursively(const std::vector<ConstantString>& dependencies,
                                       const dynamic_array<int>& ids, std::set<int>& collected);

    std::map<std::string, std::string> m_ScenePaths;
};

// True for a name without extension and for the extensions "assets" and "sharedAssets" (exact case).
bool IsSerializedFileAssetFilePath(const KorvaStr& path);
// "archive:/" plus the archive's prefix: the name and "/" for "CustomAssetBundle…" and "CAB…" names, the last
// component without its extension and "/" for "BuildPlayer…" names, nothing otherwise.
KorvaStr GetAbsoluteAssetBundlePrefix(const KorvaStr& archiveName);

inline AssetBundleManager& GetAssetBundleManager()
{
    static AssetBundleManager manager;
    return manager;
}
