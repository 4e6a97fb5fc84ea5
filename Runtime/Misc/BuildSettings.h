#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/KorvaStr.h"

// What the content build put into the player: the levels in build order, the plug-ins to preload, the build
// switches, the engine version that built the data and the build's class and script hashes.
class BuildSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(BuildSettings, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    BuildSettings(MemLabelId label, ObjectCreationMode mode);
    ~BuildSettings() override;

    // Level 0 loads from "mainData", level i >= 1 from "level" + (i - 1); an empty list still has level 0.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    // Empty outside 0..count-1.
    KorvaStr GetLevelPathName(int index) const;
    // The level's file name without folder and extension; empty outside 0..count-1.
    KorvaStr GetLevelName(int index) const;
    // The first level whose name matches, ASCII case ignored; -1 when none does.
    int GetLevelIndex(const KorvaStr& name) const;
    int GetLevelCount() const { return (int)m_LevelPaths.size(); }

    uint32_t GetNumericVersion() const { return m_NumericVersion; }

    std::vector<KorvaStr> levels;
    std::vector<KorvaStr> preloadedPlugins;
    std::map<int, Hash128> runtimeClassHashes;
    std::map<Hash128, Hash128> scriptHashes;

    // The 16 stored switch bytes; the unnamed ones are skipped by the player.
    enum { kBuildSwitchCount = 16 };
    uint8_t m_Reserved[kBuildSwitchCount];
    bool isEmbedded;
    bool enableDynamicBatching;
    bool isDebugBuild;
    bool usesOnMouseEvents;

    KorvaStr m_Version;
    KorvaStr m_AuthToken; // stored only; never logged

private:
    std::vector<KorvaStr> m_LevelPaths;
    uint32_t m_NumericVersion;
};

template<class TransferFunction>
void BuildSettings::Transfer(TransferFunction& transfer)
{
    static const char* const kSwitchNames[kBuildSwitchCount] = {
        "reserved0", "reserved1", "reserved2", "reserved3", "reserved4", "isEmbedded", "reserved6", "reserved7",
        "reserved8", "reserved9", "reserved10", "enableDynamicBatching", "isDebugBuild", "usesOnMouseEvents",
        "reserved14", "reserved15"};
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(levels, "levels");
    transfer.Transfer(preloadedPlugins, "preloadedPlugins");
    for (int i = 0; i < kBuildSwitchCount; ++i)
    {
        bool* named = i == 5 ? &isEmbedded : i == 11 ? &enableDynamicBatching : i == 12 ? &isDebugBuild
                    : i == 13 ? &usesOnMouseEvents : nullptr;
        if (named != nullptr)
            transfer.Transfer(*named, kSwitchNames[i]);
        else
            transfer.Transfer(m_Reserved[i], kSwitchNames[i]);
    }
    transfer.Align();
    transfer.Transfer(m_Version, "m_Version");
    transfer.Transfer(m_AuthToken, "m_AuthToken");
    transfer.Transfer(runtimeClassHashes, "runtimeClassHashes");
    transfer.Transfer(scriptHashes, "scriptHashes");
}

BuildSettings& GetBuildSettings();
// Null before the settings are loaded.
BuildSettings* GetBuildSettingsPtr();

// Loads the native plug-ins the build lists; none are loaded on this platform.
void PluginsInitializePreloadedPlugins();

void RegisterClass_BuildSettings();
