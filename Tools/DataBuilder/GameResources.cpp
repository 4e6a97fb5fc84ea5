// The resources of the game's kits: their own file, listed by path in the main data file's resource manager and
// read when a script loads them.
#include <algorithm>
#include <cctype>
#include <string>

#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

const char kResourcesFileName[] = "resources.assets";

namespace
{
std::string gCryptoPrefsKeySettings;

ResourceManager* FindResourceManager(DataBuilder& builder)
{
    BuiltFile* mainData = builder.FindFile(kMainDataFileName);
    if (mainData != nullptr)
        for (const WrittenObject& written : mainData->GetObjects())
            if (written.object != nullptr && written.object->GetClassID() == ClassID(ResourceManager))
                return static_cast<ResourceManager*>(written.object);
    return nullptr;
}
}

void SetCryptoPrefsKeySettings(const std::string& text)
{
    gCryptoPrefsKeySettings = text;
}

BuiltFile* GetResourcesFile(DataBuilder& builder)
{
    if (BuiltFile* file = builder.FindFile(kResourcesFileName))
        return file;
    if (FindResourceManager(builder) == nullptr)
    {
        ErrorString("There is no resource manager in the main data file to list resources.");
        return nullptr;
    }
    return &builder.AddFile(kResourcesFileName);
}

bool ListResource(DataBuilder& builder, const std::string& path, Object& object)
{
    ResourceManager* resources = FindResourceManager(builder);
    if (resources == nullptr)
    {
        ErrorString(("There is no resource manager in the main data file to list " + path + ".").c_str());
        return false;
    }
    // Paths are kept lower-case; loads ignore ASCII case.
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    resources->GetContainer().insert({KorvaStr(lower.c_str()), PPtr<Object>(&object)});
    return true;
}

void BuildGameResources(DataBuilder& builder)
{
    if (gCryptoPrefsKeySettings.empty() || FindResourceManager(builder) == nullptr)
        return;
    BuiltFile* file = GetResourcesFile(builder);
    TextAsset* settings = file != nullptr ? file->Produce<TextAsset>() : nullptr;
    if (settings == nullptr)
        return;
    settings->SetName("CryptoPlayerPrefs");
    settings->SetScript(gCryptoPrefsKeySettings.c_str(), false);
    ListResource(builder, "Settings/CryptoPlayerPrefs", *settings);
}
