/*
 * Serves translated texts and assets for one current language and switches between languages.
 * Lookups and switches first run EnsureStarted, which probes the resources for the languages
 * present, chooses one and switches to it. A switch stores the choice in PlayerPrefs, reloads the
 * sheets from their XML text assets, and then refreshes the live LocalizedAsset components and
 * broadcasts ChangedLanguage. The data is held in one LanguageState, with the settings object
 * apart in a slot known to the collector. The two component classes carry the results to text
 * meshes and textures, and RegisterLocalization makes the classes known to the script runtime.
 */
#include "Game/Localization/Language.h"

#include <algorithm>
#include <unordered_map>

#include "Game/Localization/LocalizationSettings.h"
#include "Game/Localization/StringExtensions.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/GUIElement.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/Mesh.h"
#include "KorvaEngine/PlayerPrefs.h"
#include "KorvaEngine/Resources.h"
#include "KorvaEngine/Shader.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/TextMesh.h"
#include "KorvaEngine/Transform.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/XmlReader.h"

namespace Game
{
BrannocClass* LocalizationSettings::s_Class = nullptr;
BrannocClass* Language::s_Class = nullptr;
BrannocClass* LocalizedTextMesh::s_Class = nullptr;
BrannocClass* LocalizedAsset::s_Class = nullptr;

using KorvaEngine::Ref;

namespace
{
// One sheet's texts in the current language, from key to text.
typedef std::unordered_map<std::string, std::string> Sheet;

// The whole mutable state apart from the settings object, kept in one struct so that
// ResetStaticState can restore it with a single assignment.
struct LanguageState
{
    bool started = false;
    std::vector<std::string> availableLanguages;
    // N means that no language has been switched to yet. SwitchLanguageInternal falls back to
    // another language only while this value stands.
    LanguageCode currentLanguage = LanguageCode::N;
    // Absent until the first switch.
    bool sheetsLoaded = false;
    std::unordered_map<std::string, Sheet> currentEntrySheets;
    // Limits the missing settings error to one log entry, since Language::settings tries to load
    // the asset again on each call until it succeeds.
    bool reportedMissingSettings = false;
};

LanguageState& State()
{
    // Built on first use, so it does not depend on the order in which static objects of different
    // source files are initialised.
    static LanguageState state;
    return state;
}

// The settings object lives in a slot the collector scans.
BrannocObject*& SettingsSlot()
{
    static BrannocObject** slot = brannoc::AllocateStaticSlot();
    return *slot;
}

void LogError(const std::string& text)
{
    KorvaEngine::Debug::LogError(brannoc::NewString(text.c_str()));
}

// "Languages/" + the settings asset's file name without its extension.
std::string SettingsResourcePath()
{
    std::string name = Language::settingsAssetPath;
    // "A/B/Name.asset" gives "Languages/Name". Without a slash find_last_of returns npos, and npos
    // + 1 wraps to 0, so the whole name is kept; without a dot the substr below keeps everything
    // as well.
    name = name.substr(name.find_last_of('/') + 1);
    return "Languages/" + name.substr(0, name.find_last_of('.'));
}

// What the start-up and switches read of the settings: the asset's values, or the field defaults when the
// asset is missing.
struct SettingsValues
{
    std::vector<std::string> sheetTitles;
    bool useSystemLanguagePerDefault = true;
    std::string defaultLangCode = "EN";
};

SettingsValues ReadSettings()
{
    SettingsValues values;
    LocalizationSettings* settings = Language::settings();
    if (settings == nullptr)
        return values;
    values.sheetTitles = settings->SheetTitles();
    values.useSystemLanguagePerDefault = settings->useSystemLanguagePerDefault != 0;
    values.defaultLangCode = brannoc::ToUTF8(settings->defaultLangCode);
    return values;
}

// The comparison is exact and case-sensitive, so names have to be spelled as LanguageCodeName
// spells them.
bool IsAvailable(const std::string& name)
{
    const std::vector<std::string>& available = State().availableLanguages;
    return std::find(available.begin(), available.end(), name) != available.end();
}

// Only the first sheet title is probed: with the first title "Main", a language named EN counts as
// available when "Languages/EN_Main" loads as a text asset, whether or not its other sheets exist.
// The list follows the order of the enum values, which decides the fallback language in
// SwitchLanguageInternal.
void LoadAvailableLanguages()
{
    LanguageState& state = State();
    state.availableLanguages.clear();
    const SettingsValues settings = ReadSettings();
    // Without titles there is no file name to probe, so the list stays empty and no language can
    // be switched to.
    if (settings.sheetTitles.empty())
    {
        KorvaEngine::Debug::Log(brannoc::NewString("None available"));
        return;
    }
    BrannocObject* textAssetType = KorvaEngine::TypeOf<KorvaEngine::TextAsset>();
    for (int value = 0; value < kLanguageCodeCount; ++value)
    {
        const std::string name = LanguageCodeName(static_cast<LanguageCode>(value));
        const std::string path = "Languages/" + name + "_" + settings.sheetTitles[0];
        if (KorvaEngine::Resources::Load(path.c_str(), textAssetType))
            state.availableLanguages.push_back(name);
    }
    // The probe loads a text asset for each language it finds but keeps no reference to it, so the
    // engine can free them here.
    KorvaEngine::Resources::UnloadUnusedAssets();
}

// Builds the path from the current language, so DoSwitch has to set that before it calls this. A
// missing asset and an empty one both give an empty string.
std::string GetLanguageFileContents(const std::string& sheetTitle)
{
    const std::string path = "Languages/" + std::string(LanguageCodeName(State().currentLanguage)) + "_" + sheetTitle;
    Ref<KorvaEngine::TextAsset> asset = KorvaEngine::Resources::Load<KorvaEngine::TextAsset>(path.c_str());
    if (!asset)
        return std::string();
    return brannoc::ToUTF8(asset->text());
}

std::string ExceptionText(const brannoc::ScriptException& exception)
{
    return brannoc::ToUTF8(brannoc::ExceptionMessage(exception.GetException()));
}

// Every "entry" element: its first attribute's value is the key, its trimmed and unescaped content the text. A
// repeated key keeps its first text; a malformed document keeps the entries read before the fault.
void ReadSheet(const std::string& contents, const std::string& sheetTitle, Sheet& sheet)
{
    const std::string code = LanguageCodeName(State().currentLanguage);
    try
    {
        brannoc::XmlReader reader = brannoc::XmlReader::Create(contents);
        while (reader.ReadToFollowing("entry"))
        {
            reader.MoveToFirstAttribute();
            const std::string key = reader.Value();
            // The reader stands on the attribute after its value was read and has to return to the
            // element, whose content is wanted next.
            reader.MoveToElement();
            const std::string text =
                StringExtensions::UnescapeXML(brannoc::TrimWhiteSpace(reader.ReadElementContentAsString()));
            // emplace leaves an existing entry alone and reports false in second, which is how a
            // repeated key is noticed without losing its first text.
            if (!sheet.emplace(key, text).second)
                LogError("The key \"" + key + "\" appears more than once in sheet \"" + sheetTitle + "\" of language " +
                         code + "; its first text is kept.");
        }
    }
    catch (const brannoc::ScriptException& exception)
    {
        LogError("The sheet \"" + sheetTitle + "\" of language " + code + " could not be read: " +
                 ExceptionText(exception));
    }
}

// Broadcasts the method to every root game object and its children, receivers not required.
void SendBrannocMessage(const char* methodName, const std::vector<BrannocObject*>& arguments)
{
    // With two or more arguments the message is still broadcast, but with a null argument.
    if (arguments.size() > 1)
        LogError("We cannot pass more than one argument currently!");
    BrannocObject* argument = arguments.size() == 1 ? arguments[0] : nullptr;
    BrannocArray* objects = KorvaEngine::Object::FindObjectsOfType(KorvaEngine::TypeOf<KorvaEngine::GameObject>());
    const size_t count = objects != nullptr ? brannoc_array_length(objects) : 0;
    for (size_t i = 0; i < count; ++i)
    {
        BrannocObject* element = *reinterpret_cast<BrannocObject**>(
            ScriptArrayElementAddress(objects, sizeof(BrannocObject*), i));
        Ref<KorvaEngine::GameObject> gameObject = KorvaEngine::As<KorvaEngine::GameObject>(element);
        // Objects with a parent are skipped because the broadcast from their root reaches them;
        // otherwise a child would receive the message once for itself and again for each of its
        // ancestors.
        if (!gameObject || gameObject->transform()->parent())
            continue;
        gameObject->BroadcastMessage(methodName, argument, KorvaEngine::SendMessageOptions::DontRequireReceiver);
    }
}

// Every live LocalizedAsset localizes its target again.
void LocalizeLiveAssets()
{
    BrannocArray* assets = KorvaEngine::Object::FindObjectsOfType(KorvaEngine::TypeOf<LocalizedAsset>());
    const size_t count = assets != nullptr ? brannoc_array_length(assets) : 0;
    for (size_t i = 0; i < count; ++i)
    {
        BrannocObject* element =
            *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(assets, sizeof(BrannocObject*), i));
        if (Ref<LocalizedAsset> asset = KorvaEngine::As<LocalizedAsset>(element))
            asset->LocalizeAsset(asset->localizeTarget);
    }
}

// The order of the steps matters. The language is set before the sheets are read, because the file
// paths are built from it, and assets and listeners are told last, so that a receiver calling Get
// or GetAsset already sees the new language. It does not check availability; that is left to the
// caller.
void DoSwitch(LanguageCode code)
{
    LanguageState& state = State();
    const std::string name = LanguageCodeName(code);
    std::string lower = name;
    // Only the ASCII letters A to Z are changed, whatever the locale: a name such as EN_GB becomes
    // en_gb.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; });
    // The two keys hold different spellings, the name as it stands and its lower-case form, so a
    // reader has to expect the one that belongs to its key.
    KorvaEngine::PlayerPrefs::SetString(brannoc::NewString("Tavrel_lastLanguage"), brannoc::NewString(name.c_str()));
    KorvaEngine::PlayerPrefs::SetString(brannoc::NewString("LanguageCode"), brannoc::NewString(lower.c_str()));

    state.currentLanguage = code;
    state.currentEntrySheets.clear();
    state.sheetsLoaded = true;
    // Binding the loop to a member of the returned temporary keeps the whole SettingsValues alive
    // until the loop ends.
    for (const std::string& title : ReadSettings().sheetTitles)
    {
        if (state.currentEntrySheets.count(title) != 0)
        {
            LogError("The sheet title \"" + title + "\" is listed more than once; it is loaded once.");
            continue;
        }
        // The sheet is created before its file is read, so a title whose file is missing or empty
        // still has an empty sheet. Lookups in it then give the marked key and not the error for
        // an unknown sheet.
        Sheet& sheet = state.currentEntrySheets[title];
        const std::string contents = GetLanguageFileContents(title);
        if (!contents.empty())
            ReadSheet(contents, title, sheet);
    }
    LocalizeLiveAssets();
    SendBrannocMessage("ChangedLanguage", {brannoc::NewString(name.c_str())});
}

// Returns true only when the requested language itself was switched to. If it is not available, a
// language already in use stays; if there is none yet, the first available one is loaded and the
// result is still false. For example, with N current and only DE and FR listed in that order, a
// request for PT loads DE and returns false.
bool SwitchLanguageInternal(LanguageCode code)
{
    LanguageState& state = State();
    const std::string name = LanguageCodeName(code);
    if (IsAvailable(name))
    {
        DoSwitch(code);
        return true;
    }
    LogError("Could not switch from language " + std::string(LanguageCodeName(state.currentLanguage)) + " to " + name);
    if (state.currentLanguage != LanguageCode::N)
        return false;
    // Nothing can be loaded here, so the current language stays N and no sheets exist.
    if (state.availableLanguages.empty())
    {
        LogError("Please verify that you have the file: Resources/Languages/" + name);
        KorvaEngine::Debug::Break();
        return false;
    }
    LanguageCode first = LanguageCode::N;
    TryParseLanguageCode(state.availableLanguages[0], &first);
    DoSwitch(first);
    LogError("Switched to " + std::string(LanguageCodeName(state.currentLanguage)) + " instead");
    return false;
}

// Runs the start-up once, on the first lookup or switch. The result of the switch is ignored
// because SwitchLanguageInternal already handles and logs an unavailable choice.
void EnsureStarted()
{
    LanguageState& state = State();
    if (state.started)
        return;
    // Set before the work begins, because the switch below refreshes assets and sends messages
    // whose receivers may call Language again. Those calls would otherwise start the whole
    // start-up anew from within itself.
    state.started = true;
    LoadAvailableLanguages();
    const SettingsValues settings = ReadSettings();
    const LanguageCode defaultCode = GetLanguageEnum(settings.defaultLangCode);
    // These values stand for "nothing known" and keep the device and culture from being queried
    // when the settings turn the system language off.
    KorvaEngine::SystemLanguage device = KorvaEngine::SystemLanguage::Unknown;
    std::string culture = "iv";
    if (settings.useSystemLanguagePerDefault)
    {
        device = KorvaEngine::Application::systemLanguage();
        culture = brannoc::CurrentCultureTwoLetterISOLanguageName();
    }
    SwitchLanguageInternal(Language::ChooseStartLanguage(settings.useSystemLanguagePerDefault, defaultCode, device,
                                                         culture, state.availableLanguages));
}

// The pointer leads into the state's map and is valid only until the next switch or reset clears
// it, so callers use it at once and do not keep it.
const Sheet* FindSheet(const std::string& sheetTitle)
{
    LanguageState& state = State();
    if (!state.sheetsLoaded)
        return nullptr;
    auto found = state.currentEntrySheets.find(sheetTitle);
    return found != state.currentEntrySheets.end() ? &found->second : nullptr;
}

// The default sheet's title, read alone: lookups need no other title.
std::string FirstSheetTitle()
{
    LocalizationSettings* settings = Language::settings();
    BrannocArray* titles = settings != nullptr ? settings->sheetTitles : nullptr;
    if (titles == nullptr || brannoc_array_length(titles) == 0)
        return std::string();
    return brannoc::ToUTF8(
        *reinterpret_cast<BrannocString**>(ScriptArrayElementAddress(titles, sizeof(BrannocString*), 0)));
}

// The defaults repeat those of SettingsValues, which apply when the asset is missing. Change both
// together, or a settings object that leaves a field unset will behave differently from no
// settings at all.
BrannocObject* SettingsCtor(BrannocObject* self, void**)
{
    LocalizationSettings* settings = static_cast<LocalizationSettings*>(self);
    settings->useSystemLanguagePerDefault = 1;
    settings->defaultLangCode = brannoc::NewString("EN");
    KorvaEngine::ScriptableObject::Construct(settings);
    return nullptr;
}

// The thunks adapt the runtime's uniform call form, an object and an argument array, to a member
// call. They return null because the script methods have no result.
BrannocObject* LocalizedTextMeshAwake(BrannocObject* self, void**)
{
    static_cast<LocalizedTextMesh*>(self)->Awake();
    return nullptr;
}

// The argument array holds the string itself in its first place, matching the single string
// parameter declared in RegisterLocalization.
BrannocObject* LocalizeTextMeshThunk(BrannocObject* self, void** args)
{
    static_cast<LocalizedTextMesh*>(self)->LocalizeTextMesh(static_cast<BrannocString*>(args[0]));
    return nullptr;
}
}

// Looks the key up in the default sheet and writes the text to the TextMesh on the same object,
// which must have one. A null key is logged with the object's name and leaves the mesh as it was;
// an unknown key shows up in the mesh between its "#!#" marks.
void LocalizedTextMesh::LocalizeTextMesh(BrannocString* key)
{
    if (key == nullptr)
    {
        LogError("Please set the KeyValue that should be used for this TextMesh (" + gameObject()->name() + ")");
        return;
    }
    const std::string text = Language::Get(brannoc::ToUTF8(key));
    GetComponent<KorvaEngine::TextMesh>()->set_text(text.c_str());
}

namespace
{
BrannocObject* LocalizedAssetAwake(BrannocObject* self, void**)
{
    static_cast<LocalizedAsset*>(self)->Awake();
    return nullptr;
}

BrannocObject* LocalizeAssetThunk(BrannocObject* self, void**)
{
    static_cast<LocalizedAsset*>(self)->LocalizeAsset();
    return nullptr;
}

// Serves the overload that takes a target, while the thunk above serves the one without
// parameters; the runtime tells the two apart by their parameter lists.
BrannocObject* LocalizeAssetTargetThunk(BrannocObject* self, void** args)
{
    static_cast<LocalizedAsset*>(self)->LocalizeAsset(static_cast<KorvaEngine::Object*>(args[0]));
    return nullptr;
}
}

// Replaces the target's texture by the one of the same name in the current language: a texture
// named "logo" is looked up at "Languages/Assets/", the language name and "/logo". Since the key
// is the name of the texture now in place, the next switch searches by the replacement's name, so
// the variants need the same name in each language.
void LocalizedAsset::LocalizeAsset(KorvaEngine::Object* target)
{
    if (!Ref<KorvaEngine::Object>(target))
    {
        LogError("LocalizedAsset target is null");
        return;
    }
    BrannocClass* klass = brannoc_object_get_class(target);
    const std::string className = brannoc_class_get_name(klass);
    const std::string nameSpace = brannoc_class_get_namespace(klass);
    Ref<KorvaEngine::Texture> texture;
    Ref<KorvaEngine::Material> material;
    Ref<KorvaEngine::GUITexture> guiTexture;
    // The classes are compared for identity, so an object of a class derived from one of these
    // three ends in the error branch.
    if (klass == KorvaEngine::GUITexture::s_Class)
    {
        guiTexture = Ref<KorvaEngine::GUITexture>(static_cast<KorvaEngine::GUITexture*>(target));
        texture = guiTexture->texture();
    }
    else if (klass == KorvaEngine::Material::s_Class)
        material = Ref<KorvaEngine::Material>(static_cast<KorvaEngine::Material*>(target));
    else if (klass == KorvaEngine::MeshRenderer::s_Class)
        material = static_cast<KorvaEngine::MeshRenderer*>(target)->material();
    else
    {
        LogError("Could not localize this object type: " + nameSpace + "." + className);
        return;
    }
    // Covers both a material given directly and one taken from a mesh renderer.
    if (material)
        texture = material->mainTexture();
    if (!texture)
        return;
    // If the language has no such asset, or it is not a texture, the present texture stays without
    // an error, so assets that need no translation can be left out.
    Ref<KorvaEngine::Texture> localized = KorvaEngine::As<KorvaEngine::Texture>(Language::GetAsset(texture->name()));
    if (!localized)
        return;
    // Without a material the texture can only have come from the GUI texture, so guiTexture is set
    // in the other branch.
    if (material)
        material->set_mainTexture(localized.Get());
    else
        guiTexture->set_texture(localized.Get());
}

// Copies the titles in their order, the first being the default sheet. A null array gives an empty
// list, and duplicates are kept for DoSwitch to report.
std::vector<std::string> LocalizationSettings::SheetTitles() const
{
    std::vector<std::string> titles;
    const size_t count = sheetTitles != nullptr ? brannoc_array_length(sheetTitles) : 0;
    for (size_t i = 0; i < count; ++i)
        titles.push_back(brannoc::ToUTF8(
            *reinterpret_cast<BrannocString**>(ScriptArrayElementAddress(sheetTitles, sizeof(BrannocString*), i))));
    return titles;
}

// Returns the cached settings object, loading it when the slot holds none that passes the Ref
// test. The result is null when the asset cannot be loaded, and callers then use defaults. The
// failure is not cached, so a later call tries again.
LocalizationSettings* Language::settings()
{
    BrannocObject*& slot = SettingsSlot();
    if (Ref<LocalizationSettings>(static_cast<LocalizationSettings*>(slot)))
        return static_cast<LocalizationSettings*>(slot);
    slot = KorvaEngine::Resources::Load<LocalizationSettings>(SettingsResourcePath().c_str()).Get();
    if (Ref<LocalizationSettings>(static_cast<LocalizationSettings*>(slot)))
        return static_cast<LocalizationSettings*>(slot);
    slot = nullptr;
    LanguageState& state = State();
    if (!state.reportedMissingSettings)
    {
        state.reportedMissingSettings = true;
        LogError("The localization settings are missing at Resources/" + SettingsResourcePath() +
                 "; the default settings are used.");
    }
    return nullptr;
}

// Depends on its arguments alone. The device language comes first, then the culture, then a
// regional variant, then the default. If the device maps to PT and only PT_BR is available, the
// result is PT_BR; if it maps to a missing FR, it is the default. The default is returned without
// checking that it is available, which SwitchLanguageInternal does afterwards.
LanguageCode Language::ChooseStartLanguage(bool useSystemLanguage, LanguageCode defaultCode,
                                           KorvaEngine::SystemLanguage deviceLanguage,
                                           const std::string& cultureLanguage,
                                           const std::vector<std::string>& availableLanguages)
{
    if (!useSystemLanguage)
        return defaultCode;
    LanguageCode code = LanguageNameToCode(deviceLanguage);
    // The culture is asked only when the device language has no code. "iv" is the two-letter name
    // of the invariant culture and says nothing about the user.
    if (code == LanguageCode::N && cultureLanguage != "iv")
        code = GetLanguageEnum(cultureLanguage);
    auto available = [&](LanguageCode candidate) {
        return std::find(availableLanguages.begin(), availableLanguages.end(), LanguageCodeName(candidate)) !=
               availableLanguages.end();
    };
    if (available(code))
        return code;
    // English and Portuguese are the only languages with a regional substitute here; any other
    // missing language goes straight to the default.
    if (code == LanguageCode::EN)
        return available(LanguageCode::EN_GB) ? LanguageCode::EN_GB : defaultCode;
    if (code == LanguageCode::PT)
        return available(LanguageCode::PT_BR) ? LanguageCode::PT_BR : defaultCode;
    return defaultCode;
}

std::string Language::Get(const std::string& key)
{
    EnsureStarted();
    return Get(key, FirstSheetTitle());
}

// There are three outcomes: the text, the key between marks when the sheet lacks it ("play" gives
// "#!#play#!#"), or an empty string with a logged error when the sheet itself does not exist.
std::string Language::Get(const std::string& key, const std::string& sheetTitle)
{
    EnsureStarted();
    const Sheet* sheet = FindSheet(sheetTitle);
    if (sheet == nullptr)
    {
        LogError("The sheet with title \"" + sheetTitle + "\" does not exist!");
        return std::string();
    }
    auto found = sheet->find(key);
    return found != sheet->end() ? found->second : "#!#" + key + "#!#";
}

bool Language::Has(const std::string& key)
{
    EnsureStarted();
    return Has(key, FirstSheetTitle());
}

// Unlike Get, this logs nothing for an unknown sheet, so it can be used to test for a text before
// asking for it.
bool Language::Has(const std::string& key, const std::string& sheetTitle)
{
    EnsureStarted();
    const Sheet* sheet = FindSheet(sheetTitle);
    return sheet != nullptr && sheet->count(key) != 0;
}

// Gives N when start-up found no available language.
LanguageCode Language::CurrentLanguage()
{
    EnsureStarted();
    return State().currentLanguage;
}

std::vector<std::string> Language::GetLanguages()
{
    EnsureStarted();
    return State().availableLanguages;
}

// If this is the first use, start-up first switches to its own choice and then the requested
// switch follows, so listeners can receive ChangedLanguage twice.
bool Language::SwitchLanguage(LanguageCode code)
{
    EnsureStarted();
    return SwitchLanguageInternal(code);
}

bool Language::SwitchLanguage(const std::string& code)
{
    EnsureStarted();
    return SwitchLanguageInternal(GetLanguageEnum(code));
}

// Looks only in the current language's folder, with no fallback to another language. The asset is
// loaded without a type, so callers cast the result and check it.
Ref<KorvaEngine::Object> Language::GetAsset(const std::string& name)
{
    EnsureStarted();
    const std::string path =
        "Languages/Assets/" + std::string(LanguageCodeName(State().currentLanguage)) + "/" + name;
    return KorvaEngine::Resources::Load(brannoc::NewString(path.c_str()));
}

// Makes the next lookup or switch run the start-up again, with a fresh probe and freshly loaded
// settings. The choice stored in PlayerPrefs and the registered classes are left as they are.
void Language::ResetStaticState()
{
    State() = LanguageState();
    SettingsSlot() = nullptr;
}

// The engine's base classes and the core library have to be registered before this runs, because
// their class pointers are read here as parents and field types.
void RegisterLocalization(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    LocalizationSettings::s_Class = brannoc::DefineClass(image, {.name = "LocalizationSettings",
                                                                 .parent = KorvaEngine::ScriptableObject::s_Class,
                                                                 .size = sizeof(LocalizationSettings)});
    // The offsets are taken from the native struct's members, so script and native code use the
    // same memory; a field added to the struct is unknown to the runtime until it is declared here
    // too.
    brannoc::AddField(LocalizationSettings::s_Class,
                      {.name = "sheetTitles",
                       .type = brannoc_class_get_type(brannoc_array_class_get(core.String, 1)),
                       .offset = brannoc::FieldOffset(&LocalizationSettings::sheetTitles)});
    brannoc::AddField(LocalizationSettings::s_Class,
                      {.name = "useSystemLanguagePerDefault",
                       .type = brannoc_class_get_type(core.Boolean),
                       .offset = brannoc::FieldOffset(&LocalizationSettings::useSystemLanguagePerDefault)});
    brannoc::AddField(LocalizationSettings::s_Class,
                      {.name = "defaultLangCode",
                       .type = brannoc_class_get_type(core.String),
                       .offset = brannoc::FieldOffset(&LocalizationSettings::defaultLangCode)});
    brannoc::AddMethod(LocalizationSettings::s_Class, {.name = ".ctor", .thunk = &SettingsCtor});
    LocalizedTextMesh::s_Class = brannoc::DefineClass(image, {.name = "LocalizedTextMesh",
                                                              .parent = KorvaEngine::DizeVevozidez::s_Class,
                                                              .size = sizeof(LocalizedTextMesh)});
    brannoc::AddField(LocalizedTextMesh::s_Class, {.name = "keyValue",
                                                   .type = brannoc_class_get_type(core.String),
                                                   .offset = brannoc::FieldOffset(&LocalizedTextMesh::keyValue)});
    brannoc::AddMethod(LocalizedTextMesh::s_Class, {.name = "Awake", .thunk = &LocalizedTextMeshAwake});
    brannoc::AddMethod(LocalizedTextMesh::s_Class, {.name = "LocalizeTextMesh",
                                                    .thunk = &LocalizeTextMeshThunk,
                                                    .parameters = {brannoc_class_get_type(core.String)}});
    LocalizedAsset::s_Class = brannoc::DefineClass(image, {.name = "LocalizedAsset",
                                                           .parent = KorvaEngine::DizeVevozidez::s_Class,
                                                           .size = sizeof(LocalizedAsset)});
    brannoc::AddField(LocalizedAsset::s_Class, {.name = "localizeTarget",
                                                .type = brannoc_class_get_type(KorvaEngine::Object::s_Class),
                                                .offset = brannoc::FieldOffset(&LocalizedAsset::localizeTarget)});
    brannoc::AddMethod(LocalizedAsset::s_Class, {.name = "Awake", .thunk = &LocalizedAssetAwake});
    // Registered twice under one name, without and with a target, as overloads that differ only in
    // their parameters.
    brannoc::AddMethod(LocalizedAsset::s_Class, {.name = "LocalizeAsset", .thunk = &LocalizeAssetThunk});
    brannoc::AddMethod(LocalizedAsset::s_Class,
                       {.name = "LocalizeAsset",
                        .thunk = &LocalizeAssetTargetThunk,
                        .parameters = {brannoc_class_get_type(KorvaEngine::Object::s_Class)}});
    // Abstract and sealed together are how the runtime's metadata marks a static class: it can be
    // neither instantiated nor derived from.
    Language::s_Class = brannoc::DefineClass(
        image, {.name = "Language", .flags = brannoc::kClassAbstract | brannoc::kClassSealed});
}
}
