// The resources of the game's kits: their own file, listed by path in the main data file's resource manager and
// read when a script loads them.
#include <string>

#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

const char kResourcesFileName[] = "resources.assets";

namespace
{
std::string gCryptoPrefsKeySettings;
}

void SetCryptoPrefsKeySettings(const std::string& text)
{
    gCryptoPrefsKeySettings = text;
}

void BuildGameResources(DataBuilder& builder)
{
    if (gCryptoPrefsKeySettings.empty())
        return;
    BuiltFile* mainData = builder.FindFile(kMainDataFileName);
    ResourceManager* resources = nullptr;
    if (mainData != nullptr)
        for (const WrittenObject& written : mainData->GetObjects())
            if (written.object != nullptr && written.object->GetClassID() == ClassID(ResourceManager))
                resources = static_cast<ResourceManager*>(written.object);
    if (resources == nullptr)
        return;
    BuiltFile& file = builder.AddFile(kResourcesFileName);
    TextAsset* settings = file.Produce<TextAsset>();
    if (settings == nullptr)
        return;
    settings->SetName("CryptoPlayerPrefs");
    settings->SetScript(gCryptoPrefsKeySettings.c_str(), false);
    // Paths are kept lower-case; loads ignore ASCII case.
    resources->GetContainer().insert({KorvaStr("settings/cryptoplayerprefs"), PPtr<Object>(settings)});
}
