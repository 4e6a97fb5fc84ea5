/*
 * Holds the settings that a content build stored for the player and works out which files its
 * levels load from. Serialized data fills the public fields first; AwakeFromLoad then rebuilds the
 * derived level paths and the numeric version, so both are current only after it has run. Index
 * and name lookups read the two parallel level lists.
 */
#include "Runtime/Misc/BuildSettings.h"

#include <cstdio>
#include <cstring>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS(BuildSettings)
IMPLEMENT_OBJECT_SERIALIZE(BuildSettings)

namespace
{
const char* const kDefaultVersion = "1.6.0";
}

void PluginsInitializePreloadedPlugins()
{
}

BuildSettings::BuildSettings(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      isEmbedded(false),
      enableDynamicBatching(true),
      isDebugBuild(true),
      usesOnMouseEvents(true),
      m_Version(kDefaultVersion),
      m_NumericVersion(::GetNumericVersion(kDefaultVersion))
{
    std::memset(m_Reserved, 0, sizeof(m_Reserved));
    // Register fails quietly when all slots are taken.
    GlobalCallbacks::Get().initializedPreloadedPlugins.Register(&PluginsInitializePreloadedPlugins);
}

BuildSettings::~BuildSettings()
{
}

void BuildSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The copy gives both lists the same length so one index serves both; each copied text is then
    // overwritten. Three levels give mainData, level0 and level1.
    m_LevelPaths = levels;
    if (levels.empty())
    {
        m_LevelPaths.assign(1, KorvaStr("mainData"));
        levels.assign(1, KorvaStr());
    }
    else
    {
        m_LevelPaths[0] = "mainData";
        for (size_t i = 1; i < m_LevelPaths.size(); ++i)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "level%d", (int)(i - 1));
            m_LevelPaths[i] = name;
        }
    }
    // Loading may have replaced the default version the constructor used, so the number is derived
    // again.
    m_NumericVersion = ::GetNumericVersion(m_Version.c_str());
}

KorvaStr BuildSettings::GetLevelPathName(int index) const
{
    if (index < 0 || index >= (int)m_LevelPaths.size())
        return KorvaStr();
    return m_LevelPaths[index];
}

KorvaStr BuildSettings::GetLevelName(int index) const
{
    if (index < 0 || index >= (int)levels.size())
        return KorvaStr();
    return DeletePathNameExtension(GetLastPathNameComponent(levels[index]));
}

int BuildSettings::GetLevelIndex(const KorvaStr& name) const
{
    for (int i = 0; i < (int)levels.size(); ++i)
    {
        // Only file names are compared, so levels with equal names in different folders resolve to
        // the lowest index.
        if (StrICmp(GetLevelName(i).c_str(), name.c_str()) == 0)
            return i;
    }
    return -1;
}

BuildSettings* GetBuildSettingsPtr()
{
    Object* manager = GetManagerPtrFromContext(ManagerContext::kBuildSettings);
    // The class check must precede the static_cast, which verifies nothing itself.
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(BuildSettings)))
        return nullptr;
    return static_cast<BuildSettings*>(manager);
}

BuildSettings& GetBuildSettings()
{
    // Callers must know that the settings are loaded; earlier code uses GetBuildSettingsPtr and
    // tests for null.
    return *GetBuildSettingsPtr();
}
