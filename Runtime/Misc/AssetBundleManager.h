#pragma once

// Stand-in until asset bundles are built: a table of bundle scene paths by scene name, empty unless a test fills
// it.
#include <map>
#include <string>

#include "Runtime/Utilities/KorvaStr.h"

class AssetBundleManager
{
public:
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

private:
    std::map<std::string, std::string> m_ScenePaths;
};

inline AssetBundleManager& GetAssetBundleManager()
{
    static AssetBundleManager manager;
    return manager;
}
