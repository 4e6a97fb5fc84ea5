#pragma once

// The registry of loaded asset bundles by bundle name and of the scenes they provide by level name, and the
// preload lists that follow bundle dependencies. The loading thread collects preload lists while the main thread
// opens and destroys bundles: the registry has a lock of its own.
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/ConstantString.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/vector_map.h"

class AssetBundle;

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

    struct ConstantStringLess
    {
        bool operator()(const ConstantString& a, const ConstantString& b) const
        {
            return std::strcmp(a.c_str(), b.c_str()) < 0;
        }
    };
    typedef vector_map<ConstantString, AssetBundle*, ConstantStringLess> AssetBundles;
    typedef std::map<KorvaStr, AssetBundle*> SceneAssetBundles;

    // Registers the bundle under its name (an unnamed bundle is not found by name) and as the provider of the
    // levels. False, with a logged error and nothing registered, when the name or a level is taken.
    bool AddAssetBundle(AssetBundle& bundle, const std::vector<KorvaStr>& levelNames);
    // Removes every registration of the bundle.
    void RemoveAssetBundle(AssetBundle& bundle);
    // The bundle registered under the name, or null.
    AssetBundle* FindAssetBundle(const char* name) const;

    // The path of the level's scene file inside the loaded bundle that provides it; empty when none does.
    KorvaStr GetAssetBundleScenePath(const KorvaStr& levelName) const;

    // Replaces ids by the complete preload list of those objects and of what the named bundles preload with them:
    // scripts first, then by stored file and local identifier. With scriptsOnly, only scripts are kept.
    void CollectPreloadData(const std::vector<ConstantString>& dependencies, dynamic_array<int>& ids,
                            bool scriptsOnly);

    // Scripts first, then file index, then local identifier.
    static bool SortPreloadDataByIdentifier(const PreloadData& a, const PreloadData& b);

private:
    // Called holding m_Mutex.
    void CollectPreloadDataRecursively(const std::vector<ConstantString>& dependencies,
                                       const dynamic_array<int>& ids, std::set<int>& collected);

    mutable Mutex m_Mutex;
    AssetBundles m_AssetBundles;
    SceneAssetBundles m_SceneAssetBundles;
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
