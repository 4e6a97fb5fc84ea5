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

// Turns two optional settings texts into text assets of the resources file and lists each by path
// in the main data file's resource manager. The setters only store their text, so they must run
// before BuildGameResources, which reads it. The main data file and its resource manager must also
// be built by then; without them no asset is made.
const char kResourcesFileName[] = "resources.assets";

namespace
{
// Empty means not given: BuildGameResources then makes no asset for that text.
std::string gCryptoPrefsKeySettings;
std::string gHardwareReportSettings;

// Null covers both a missing main data file and one without a manager. Entries may hold a null
// object, hence the test before the class is asked for.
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

void SetHardwareReportSettings(const std::string& text)
{
    gHardwareReportSettings = text;
}

BuiltFile* GetResourcesFile(DataBuilder& builder)
{
    if (BuiltFile* file = builder.FindFile(kResourcesFileName))
        return file;
    // Checked before the file is added, so a build that cannot list resources does not gain an
    // empty resources file.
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
    // Only A to Z are changed, whatever the locale: "Settings/HardwareReport" becomes
    // "settings/hardwarereport", and other bytes stay as they are.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    resources->GetContainer().insert({KorvaStr(lower.c_str()), PPtr<Object>(&object)});
    return true;
}

namespace
{
void AddSettingsText(DataBuilder& builder, const char* name, const std::string& text)
{
    BuiltFile* file = GetResourcesFile(builder);
    // A null file carries over into a null asset, so the one test below covers both failures.
    TextAsset* settings = file != nullptr ? file->Produce<TextAsset>() : nullptr;
    if (settings == nullptr)
        return;
    settings->SetName(name);
    settings->SetScript(text.c_str(), false);
    ListResource(builder, std::string("Settings/") + name, *settings);
}
}

void BuildGameResources(DataBuilder& builder)
{
    // Leaves quietly here, before GetResourcesFile would log its message.
    if (FindResourceManager(builder) == nullptr)
        return;
    if (!gCryptoPrefsKeySettings.empty())
        AddSettingsText(builder, "CryptoPlayerPrefs", gCryptoPrefsKeySettings);
    if (!gHardwareReportSettings.empty())
    {
        // "<base URL> <salt>": the URL has no space, the salt is the rest.
        const size_t space = gHardwareReportSettings.find(' ');
        // For "u s t" the space is at index 1, giving the URL "u" and the salt "s t". Without a
        // space, substr takes the whole text as the URL and the salt is empty, so the asset ends
        // with the line feed.
        const std::string url = gHardwareReportSettings.substr(0, space);
        const std::string salt = space == std::string::npos ? std::string() : gHardwareReportSettings.substr(space + 1);
        AddSettingsText(builder, "HardwareReport", url + "\n" + salt);
    }
}
