// The resources of the game's kits, loaded by path through the main data file's resource manager.
#include <string>

#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
std::string gCryptoPrefsKeySettings;
}

void SetCryptoPrefsKeySettings(const std::string& text)
{
    gCryptoPrefsKeySettings = text;
}

void BuildGameResources(BuiltFile& mainData)
{
    if (gCryptoPrefsKeySettings.empty())
        return;
    ResourceManager* resources = nullptr;
    for (const WrittenObject& written : mainData.GetObjects())
        if (written.object != nullptr && written.object->GetClassID() == ClassID(ResourceManager))
            resources = static_cast<ResourceManager*>(written.object);
    if (resources == nullptr)
        return;
    TextAsset* settings = mainData.Produce<TextAsset>();
    if (settings == nullptr)
        return;
    settings->SetName("CryptoPlayerPrefs");
    settings->SetScript(gCryptoPrefsKeySettings.c_str(), false);
    // Paths are kept lower-case; loads ignore ASCII case.
    resources->GetContainer().insert({KorvaStr("settings/cryptoplayerprefs"), PPtr<Object>(settings)});
}
