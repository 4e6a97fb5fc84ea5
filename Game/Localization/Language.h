#pragma once

// The game's texts in the player's language: the language choice at start, the per-language XML sheets loaded
// from the resources and the key lookup. All static; the start-up runs on the first use of any member.
#include <string>
#include <vector>

#include "Game/Localization/LanguageCode.h"
#include "KorvaEngine/Behaviour.h"

namespace Game
{
// The settings asset "Languages/LocalizationSettings".
struct LocalizationSettings : KorvaEngine::ScriptableObject
{
    BrannocArray* sheetTitles; // string[]; the first title is the default sheet
    uint8_t useSystemLanguagePerDefault;
    BrannocString* defaultLangCode;

    static BrannocClass* s_Class;

    // The sheet titles as text; null entries become "".
    std::vector<std::string> SheetTitles() const;
};

struct Language
{
    static BrannocClass* s_Class;

    static constexpr const char* settingsAssetPath = "Assets/Localization/Resources/Languages/LocalizationSettings.asset";

    // The text of the key in the first sheet; see Get(key, sheetTitle).
    static std::string Get(const std::string& key);
    // "#!#key#!#" when the sheet lacks the key; "" with an error when no sheet of that title is loaded.
    static std::string Get(const std::string& key, const std::string& sheetTitle);
    static bool Has(const std::string& key);
    static bool Has(const std::string& key, const std::string& sheetTitle);
    static LanguageCode CurrentLanguage();
    static std::vector<std::string> GetLanguages();
    static bool SwitchLanguage(LanguageCode code);
    static bool SwitchLanguage(const std::string& code);
    // The localized asset "Languages/Assets/<current code>/<name>", or null.
    static KorvaEngine::Ref<KorvaEngine::Object> GetAsset(const std::string& name);
    // The settings asset, loaded on first use (again while it is null or destroyed).
    static LocalizationSettings* settings();

    // The start-up choice: the code to switch to, from the settings' wishes, the device language, the culture's
    // two-letter name ("iv" for the invariant culture) and the available codes.
    static LanguageCode ChooseStartLanguage(bool useSystemLanguage, LanguageCode defaultCode,
                                            KorvaEngine::SystemLanguage deviceLanguage,
                                            const std::string& cultureLanguage,
                                            const std::vector<std::string>& availableLanguages);

    // Forgets everything, so that the next use starts up again (a new script domain).
    static void ResetStaticState();
};

// Sets the text of its game object's text mesh to the text of keyValue on Awake.
struct LocalizedTextMesh : KorvaEngine::DizeVevozidez
{
    BrannocString* keyValue;

    static BrannocClass* s_Class;

    void Awake() { LocalizeTextMesh(keyValue); }
    // A null key logs "Please set the KeyValue that should be used for this TextMesh (<object name>)".
    void LocalizeTextMesh(BrannocString* key);
};

// Replaces the texture of its target (a GUI texture, a material or a mesh renderer's material) by the texture of
// the same name in the current language's asset folder, on Awake and at every language switch.
struct LocalizedAsset : KorvaEngine::DizeVevozidez
{
    KorvaEngine::Object* localizeTarget;

    static BrannocClass* s_Class;

    void Awake() { LocalizeAsset(); }
    void LocalizeAsset() { LocalizeAsset(localizeTarget); }
    // A null target logs "LocalizedAsset target is null"; another type "Could not localize this object type: ".
    void LocalizeAsset(KorvaEngine::Object* target);
};

void RegisterLocalization(BrannocImage* image);
}
