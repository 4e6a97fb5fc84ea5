// The language choice, the sheets loaded from text resources, lookups, switches and their broadcast, over
// resources stored in the resource manager and the real preferences store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Game/GameAssembly.h"
#include "Game/Localization/Language.h"
#include "KorvaEngine/GUIElement.h"
#include "KorvaEngine/ObjectModelTestSupport.h"
#include "KorvaEngine/PlayerPrefs.h"
#include "KorvaEngine/TextMesh.h"
#include "KorvaEngine/Transform.h"
#include "LogCapture.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "fakes/RecordingGfxDevice.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Utilities/PlayerPrefs.h"

namespace KE = KorvaEngine;
using Game::Language;
using Game::LanguageCode;
using Game::LocalizationSettings;
using KE::Ref;

namespace
{
// A script component that records the "ChangedLanguage" messages it gets.
struct LanguageListener : KE::DizeVevozidez
{
    // Null until RegisterListener has run; the registration stores the runtime class here.
    static BrannocClass* s_Class;
};
BrannocClass* LanguageListener::s_Class = nullptr;

// A function-local static shared by the thunk, which appends to it, and the tests, which read and
// clear it. Entries outlive a test, so SetUp empties the list before each one.
std::vector<std::string>& Heard()
{
    static std::vector<std::string> heard;
    return heard;
}

// Records one entry as object name, colon, language code, for example "Root:DE". Casting args[0]
// to a string relies on the single String parameter declared in RegisterListener; the two must
// change together. The message has no result, hence the null return.
BrannocObject* ChangedLanguageThunk(BrannocObject* self, void** args)
{
    Heard().push_back(static_cast<KE::Object*>(self)->name() + ":" +
                      brannoc::ToUTF8(static_cast<BrannocString*>(args[0])));
    return nullptr;
}

// Reads the parent's s_Class at the moment of the call, so the engine's script classes must be
// defined before this runs. That is why it is installed as a hook and not called during static
// initialization.
void RegisterListener(BrannocImage* image)
{
    LanguageListener::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "LanguageListener", .parent = KE::DizeVevozidez::s_Class});
    brannoc::AddMethod(LanguageListener::s_Class,
                       {.name = "ChangedLanguage",
                        .thunk = &ChangedLanguageThunk,
                        .parameters = {brannoc_class_get_type(brannoc::Core().String)}});
}

// The initializer runs during static initialization, so the hook is in place before SetUpTestSuite
// registers the game assembly. The bool exists to give the assignment something to initialize.
const bool gRegistered = [] {
    gRegisterMoreGameClasses = &RegisterListener;
    return true;
}();

// Two keys differ only in case, and the third entry carries its key in an attribute called "name".
// Its text is unescaped twice: " &amp;amp; " becomes " &amp; " when the XML is read, then "&" once
// the second unescape and the trimming are done.
const char* kEnglish = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<texts>\n"
                       "  <entry key=\"BEST_SCORE\">Best score</entry>\n"
                       "  <entry key=\"best_score\">lower case</entry>\n"
                       "  <entry name=\"AMP\"> &amp;amp; </entry>\n"
                       "</texts>\n";
// There is no AMP entry here, so looking up AMP after a switch to German tells replaced sheets
// from merged ones. The XML declaration is absent too, and the sheet must load without it.
const char* kGerman = "<texts>\n  <entry key=\"BEST_SCORE\">Bestleistung</entry>\n</texts>\n";

class LanguageTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        ObjectScriptTest::SetUpTestSuite();
        // gtest calls SetUpTestSuite once for each suite that inherits it, here LanguageTest and
        // LanguageLocaleTest. The static makes the assembly registration happen once per process
        // even so.
        static const bool gameAssembly = [] {
            RegisterGameAssembly();
            return true;
        }();
        (void)gameAssembly;
        // A resource manager left by an earlier suite is reused; a second one would replace the
        // pointer in the context.
        if (GetResourceManagerPtr() == nullptr)
            SetManagerPtrInContext(ManagerContext::kResourceManager,
                                   Object::Produce(ClassID(ResourceManager), 0, kMemBaseObject, kCreateObjectDefault));
    }
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/korva_language_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_Folder = folder;
        // The store must point into the temporary folder before DeleteAll runs; in the other order
        // the deletion would hit whatever store was active before.
        NSUserDefaults::setStandardStorePath(m_Folder + "/UserDefaults.json");
        ::PlayerPrefs::DeleteAll();
        // Language keeps its sheets and current code in static state. After the reset, the next
        // lookup loads again from the resources this test stores.
        Language::ResetStaticState();
        Heard().clear();
    }
    // Undoes SetUp in dependency order: the language state goes first, then the container entries,
    // then the assets they referred to, so no entry is left naming a destroyed asset. The
    // preferences are cleared while the store still points into the temporary folder, and the
    // folder is removed last.
    void TearDown() override
    {
        Language::ResetStaticState();
        GetResourceManager().GetContainer().clear();
        for (::TextAsset* asset : m_Assets)
            DestroySingleObject(asset);
        m_Assets.clear();
        for (const Ref<LocalizationSettings>& settings : m_Settings)
            KE::Object::DestroyImmediate(settings.Get(), true);
        m_Settings.clear();
        ::PlayerPrefs::DeleteAll();
        NSUserDefaults::setStandardStorePath("");
        const std::string command = "rm -rf '" + m_Folder + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
        ObjectScriptTest::TearDown();
    }

    // Adds a native text asset to the resource container under a lower-case path. A sheet's path
    // joins the code and the title: "Texts" in EN is "languages/en_texts". The asset is also put
    // in m_Assets, because TearDown destroys what is listed there.
    void StoreText(const char* path, const std::string& content)
    {
        ::TextAsset* asset =
            static_cast<::TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
        asset->SetScriptDontDirty(KorvaStr(content.data(), content.size()));
        m_Assets.push_back(asset);
        GetResourceManager().GetContainer().insert({KorvaStr(path), PPtr<Object>(asset)});
    }

    // Builds the settings asset through the script API and lists it under the path the lookup
    // loads it from. The ASSERT inside returns from this helper alone; the calling test carries on
    // after such a failure.
    void StoreSettings(const std::vector<std::string>& titles, bool useSystemLanguage, const char* defaultCode)
    {
        Ref<LocalizationSettings> settings = KE::ScriptableObject::CreateInstance<LocalizationSettings>();
        ASSERT_TRUE(settings);
        // The defaults have to be checked here, before the assignments below overwrite them.
        EXPECT_EQ(1, settings->useSystemLanguagePerDefault) << "field default";
        EXPECT_EQ("EN", Utf8(settings->defaultLangCode)) << "field default";
        // The array holds references to strings, so the element size used to find each slot is
        // that of a pointer.
        BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().String, titles.size());
        for (size_t i = 0; i < titles.size(); ++i)
            *reinterpret_cast<BrannocString**>(ScriptArrayElementAddress(array, sizeof(BrannocString*), i)) =
                brannoc::NewString(titles[i].c_str());
        settings->sheetTitles = array;
        settings->useSystemLanguagePerDefault = useSystemLanguage ? 1 : 0;
        settings->defaultLangCode = brannoc::NewString(defaultCode);
        m_Settings.push_back(settings);
        // The container stores native objects, so the entry takes the native object behind the
        // script wrapper and not the wrapper itself.
        GetResourceManager().GetContainer().insert(
            {KorvaStr("languages/localizationsettings"), PPtr<Object>(reinterpret_cast<Object*>(settings->GetCachedPtr()))});
    }

    // English and German texts of the sheet "Texts", chosen by the default code.
    void StoreEnglishAndGerman(const char* defaultCode = "EN")
    {
        // Passing false for the system language makes the start choice depend on defaultCode
        // alone, so these tests give the same result whatever locale the machine has.
        StoreSettings({"Texts"}, false, defaultCode);
        StoreText("languages/en_texts", kEnglish);
        StoreText("languages/de_texts", kGerman);
    }

    // Reads through the script-side PlayerPrefs, a different class from the native ::PlayerPrefs
    // that SetUp and TearDown use to clear the store.
    static std::string Pref(const char* key)
    {
        return Utf8(KE::PlayerPrefs::GetString(brannoc::NewString(key)));
    }

    std::string m_Folder;
    // Native assets made by StoreText, destroyed one by one in TearDown after the container has
    // been emptied.
    std::vector<::TextAsset*> m_Assets;
    std::vector<Ref<LocalizationSettings>> m_Settings;
};

TEST_F(LanguageTest, StartsInTheDefaultLanguageAndLooksUpKeys)
{
    StoreEnglishAndGerman();
    LogCapture log;
    // No explicit load call exists in these tests: the first lookup after a reset reads the
    // settings, chooses the language and loads its sheets. The log capture starts earlier so that
    // it covers this load.
    EXPECT_EQ("Best score", Language::Get("BEST_SCORE"));
    EXPECT_EQ(LanguageCode::EN, Language::CurrentLanguage());
    // English was stored first, yet DE comes first, so the list does not follow the order of
    // storing.
    EXPECT_EQ((std::vector<std::string>{"DE", "EN"}), Language::GetLanguages()) << "enumeration order";
    EXPECT_EQ("EN", Pref("Tavrel_lastLanguage"));
    EXPECT_EQ("en", Pref("LanguageCode"));

    // Keys are exact; the first attribute is the key whatever its name; a twice-escaped entity between spaces
    // comes out as one character.
    EXPECT_EQ("lower case", Language::Get("best_score"));
    EXPECT_EQ("&", Language::Get("AMP"));
    // A key missing from a loaded sheet comes back wrapped in markers, so it shows on screen. A
    // missing sheet, tested below, gives an empty string and an error instead.
    EXPECT_EQ("#!#Best_Score#!#", Language::Get("Best_Score"));
    EXPECT_TRUE(Language::Has("BEST_SCORE"));
    EXPECT_FALSE(Language::Has("NOPE"));
    // This has to stand before the "Menus" lookup, which logs an error of its own.
    EXPECT_TRUE(log.Lines().empty());

    EXPECT_EQ("", Language::Get("BEST_SCORE", "Menus"));
    EXPECT_TRUE(log.HasError("The sheet with title \"Menus\" does not exist!"));
    EXPECT_FALSE(Language::Has("BEST_SCORE", "Menus"));
}

TEST_F(LanguageTest, SwitchingReloadsSavesAndBroadcasts)
{
    StoreEnglishAndGerman();
    // Forces the start-up load now, before any listener exists, so what is heard later comes from
    // the explicit switch.
    ASSERT_EQ("Best score", Language::Get("BEST_SCORE"));
    Ref<KE::GameObject> root = KE::GameObject::New("Root");
    Ref<KE::GameObject> child = KE::GameObject::New("Child");
    // With the child below the root, one message sent down from the root reaches both. Sending to
    // every object separately as well would give "Child:DE" twice.
    child->transform()->SetParent(root->transform());
    root->AddComponent<LanguageListener>();
    child->AddComponent<LanguageListener>();
    Heard().clear();

    // The string overload takes a lower-case code and resolves it to LanguageCode::DE.
    EXPECT_TRUE(Language::SwitchLanguage("de"));
    EXPECT_EQ(LanguageCode::DE, Language::CurrentLanguage());
    EXPECT_EQ("Bestleistung", Language::Get("BEST_SCORE"));
    EXPECT_EQ("#!#AMP#!#", Language::Get("AMP")) << "sheets are replaced, not merged";
    EXPECT_EQ("DE", Pref("Tavrel_lastLanguage"));
    EXPECT_EQ("de", Pref("LanguageCode"));
    EXPECT_EQ((std::vector<std::string>{"Root:DE", "Child:DE"}), Heard()) << "once each, through the root";

    // An unavailable code after a load keeps the language.
    LogCapture log;
    EXPECT_FALSE(Language::SwitchLanguage(LanguageCode::FR));
    EXPECT_TRUE(log.HasError("Could not switch from language DE to FR"));
    EXPECT_EQ(LanguageCode::DE, Language::CurrentLanguage());
    EXPECT_EQ("Bestleistung", Language::Get("BEST_SCORE"));
}

TEST_F(LanguageTest, UnavailableStartCodeFallsBackToTheFirstAvailable)
{
    // FR is the default but has no sheet. The start tries FR from N, the value held before any
    // language is loaded, fails, and takes the first entry of the available list. That list is DE,
    // EN, so German wins although English was stored first.
    StoreEnglishAndGerman("FR");
    LogCapture log;
    EXPECT_EQ("Bestleistung", Language::Get("BEST_SCORE"));
    EXPECT_EQ(LanguageCode::DE, Language::CurrentLanguage());
    EXPECT_TRUE(log.HasError("Could not switch from language N to FR"));
    EXPECT_TRUE(log.HasError("Switched to DE instead"));
}

TEST_F(LanguageTest, NoTextsAtAllAsksForTheFile)
{
    // The settings name a sheet but no language provides it, so the fallback has nothing to pick
    // and the language stays N. A lookup without a sheet name uses the first title, which is why
    // the second error names "Texts".
    StoreSettings({"Texts"}, false, "EN");
    LogCapture log;
    EXPECT_EQ("", Language::Get("BEST_SCORE"));
    EXPECT_TRUE(log.HasError("Please verify that you have the file: Resources/Languages/EN"));
    EXPECT_TRUE(log.HasError("The sheet with title \"Texts\" does not exist!"));
    EXPECT_EQ(LanguageCode::N, Language::CurrentLanguage());
    EXPECT_TRUE(Language::GetLanguages().empty());
}

TEST_F(LanguageTest, LocalizedAssetsComeFromTheCurrentLanguageFolder)
{
    StoreEnglishAndGerman();
    // The folder is the lower-case language code. After the switch to German the same name finds
    // nothing, which shows that there is no fallback to the English folder.
    StoreText("languages/assets/en/logo", "english logo");
    EXPECT_TRUE(Language::GetAsset("logo"));
    EXPECT_FALSE(Language::GetAsset("missing"));
    ASSERT_TRUE(Language::SwitchLanguage(LanguageCode::DE));
    EXPECT_FALSE(Language::GetAsset("logo"));
}

TEST_F(LanguageTest, LocalizedTextMeshSetsItsTextOnAwake)
{
    StoreEnglishAndGerman();
    Ref<KE::GameObject> score = KE::GameObject::New("Score");
    // Awake waits until the object becomes active, which leaves time to set keyValue first. On an
    // active object, Awake would run inside AddComponent with the key still unset.
    score->SetActive(false);
    Ref<KE::TextMesh> mesh = score->AddComponent<KE::TextMesh>();
    Ref<Game::LocalizedTextMesh> localized = score->AddComponent<Game::LocalizedTextMesh>();
    ASSERT_TRUE(mesh && localized);
    localized->keyValue = brannoc::NewString("BEST_SCORE");
    score->SetActive(true);
    EXPECT_EQ("Best score", Utf8(mesh->text()));

    // A later switch leaves the text as it is.
    ASSERT_TRUE(Language::SwitchLanguage(LanguageCode::DE));
    EXPECT_EQ("Best score", Utf8(mesh->text()));

    LogCapture log;
    // This object stays active, so Awake runs as the component is added and finds no key. The
    // error names the object to point to the faulty label.
    Ref<KE::GameObject> label = KE::GameObject::New("Label");
    label->AddComponent<KE::TextMesh>();
    label->AddComponent<Game::LocalizedTextMesh>();
    EXPECT_TRUE(log.HasError("Please set the KeyValue that should be used for this TextMesh (Label)"));
}

// Textures of materials and mesh renderers come from the current language's asset folder, on Awake and at every
// switch.
TEST_F(LanguageTest, LocalizedAssetsSwapTexturesOnAwakeAndAtEverySwitch)
{
    RecordingGfxDevice device;
    device.SetTextureCombinersValid(true);
    // The device is a local of this test, so the global pointer is set back to null before the
    // function ends.
    SetGfxDevice(&device);
    static bool vireshold = false;
    if (!vireshold)
        Vireshold::InitVireshold();
    vireshold = true;
    // Instance ids are kept instead of pointers, because an object may already be gone by the
    // clean-up and a stale id can be looked up without touching freed memory.
    std::vector<int> made;
    {
        ::Shader* shader =
            static_cast<::Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        made.push_back(shader->GetInstanceID());
        shader->SetScript(KorvaStr(R"(Shader "Test/Sign" {
Properties { _MainTex ("Base", 2D) = "white" { } }
SubShader { Pass { } }
})"));
        // Each texture is named "logo" because the replacement is found by the name of the texture
        // in use: "logo" in German leads to "languages/assets/de/logo". A null path leaves the
        // texture out of the container, as for the scene's own image.
        auto texture = [&](const char* path) {
            ::Texture2D* texture = CreateObjectFromCode<::Texture2D>();
            texture->InitTexture(2, 2, kTexFormatRGBA32, 0, 1);
            texture->SetName("logo");
            made.push_back(texture->GetInstanceID());
            if (path != nullptr)
                GetResourceManager().GetContainer().insert({KorvaStr(path), PPtr<Object>(texture)});
            return texture;
        };
        ::Texture2D* scene = texture(nullptr);
        ::Texture2D* english = texture("languages/assets/en/logo");
        ::Texture2D* german = texture("languages/assets/de/logo");
        Korva::Material* material = Korva::Material::CreateMaterial(*shader, 0);
        made.push_back(material->GetInstanceID());
        Vireshold::FastPropertyName mainTex;
        mainTex.Init("_MainTex");
        material->SetTexture(mainTex, scene);
        StoreEnglishAndGerman();

        Ref<KE::GameObject> sign = KE::GameObject::New("Sign");
        sign->SetActive(false);
        Ref<Game::LocalizedAsset> asset = sign->AddComponent<Game::LocalizedAsset>();
        ASSERT_TRUE(asset);
        // The target is set while the object is inactive, since Awake already swaps the texture.
        asset->localizeTarget = reinterpret_cast<KE::Object*>(Scripting::ScriptingWrapperFor(material));
        sign->SetActive(true);
        EXPECT_EQ(english, material->GetTexture(mainTex)) << "on Awake";
        ASSERT_TRUE(Language::SwitchLanguage(LanguageCode::DE));
        EXPECT_EQ(german, material->GetTexture(mainTex)) << "at the switch";

        // A mesh renderer's own material copy gets the texture.
        Korva::GameObject& drawn = CreateGameObject("Drawn", "Transform", "MeshRenderer", nullptr);
        ::Renderer& renderer = *drawn.QueryComponent<::MeshRenderer>();
        // The material holds the German texture after the switch. Putting the scene texture back
        // lets the last check of this part tell an untouched shared material from a changed one.
        material->SetTexture(mainTex, scene);
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Korva::Material>(material), 0);
        asset->LocalizeAsset(reinterpret_cast<KE::Object*>(Scripting::ScriptingWrapperFor(&renderer)));
        // The renderer now returns its own copy in slot 0. That copy is a new object, so its id
        // joins the clean-up list.
        Korva::Material* copy = renderer.GetMaterial(0);
        ASSERT_NE(material, copy);
        made.push_back(copy->GetInstanceID());
        EXPECT_EQ(german, copy->GetTexture(mainTex));
        EXPECT_EQ(scene, material->GetTexture(mainTex)) << "the shared material is left";

        // A GUI texture's own image is swapped.
        Ref<KE::GameObject> badge = KE::GameObject::New("Badge");
        Ref<KE::GUITexture> image = badge->AddComponent<KE::GUITexture>();
        ASSERT_TRUE(image);
        image->set_texture(reinterpret_cast<KE::Texture*>(Scripting::ScriptingWrapperFor(scene)));
        asset->LocalizeAsset(image.Get());
        ASSERT_TRUE(image->texture());
        // The image returns a script wrapper while german is a native pointer, so the two are
        // compared by instance id.
        EXPECT_EQ(german->GetInstanceID(), image->texture()->GetInstanceID());

        LogCapture log;
        asset->LocalizeAsset(nullptr);
        EXPECT_TRUE(log.HasError("LocalizedAsset target is null"));
        asset->LocalizeAsset(sign->transform().Get());
        EXPECT_TRUE(log.HasError("Could not localize this object type: KorvaEngine.Transform"));
        DestroyAllGameObjects();
        GetResourceManager().GetContainer().clear();
    }
    // Runs newest first, so the material copy and the material go before the textures and the
    // shader they use. Ids that no longer resolve are skipped.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (Object* object = Object::IDToPointer(*it))
            DestroySingleObject(object);
    SetGfxDevice(nullptr);
}

// Faults in the settings or the sheets are logged and the lookup stays usable.
TEST_F(LanguageTest, MissingSettingsAreReportedOnceAndLeaveTheLookupUsable)
{
    LogCapture log;
    EXPECT_EQ("", Language::Get("BEST_SCORE"));
    // Fails because without settings no language is available, not even the usual default EN.
    EXPECT_FALSE(Language::SwitchLanguage(LanguageCode::EN));
    EXPECT_EQ("", Language::Get("BEST_SCORE"));
    int missing = 0;
    // Lines are counted because HasError can't tell one report from several. Two lookups and a
    // switch all run without settings, yet one message is expected.
    for (const LogCapture::Line& line : log.Lines())
        missing += line.text.find("localization settings are missing") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1, missing);
    EXPECT_TRUE(log.HasError("The sheet with title \"\" does not exist!"));
    EXPECT_EQ(nullptr, Language::settings());
}

TEST_F(LanguageTest, DuplicateKeysRepeatedTitlesAndMalformedSheetsKeepWhatIsGood)
{
    // One load meets a repeated title, a repeated key and a malformed sheet. "Menus" comes last,
    // so its lookup shows that loading goes on past the broken one.
    StoreSettings({"Texts", "Texts", "Broken", "Menus"}, false, "EN");
    StoreText("languages/en_texts",
              "<texts>\n <entry key=\"A\">first</entry>\n <entry key=\"A\">second</entry>\n"
              " <entry key=\"B\">b</entry>\n</texts>");
    std::string broken = "<texts>\n";
    for (int i = 0; i < 100; ++i)
        broken += " <entry key=\"K" + std::to_string(i) + "\">k</entry>\n";
    // K0 to K99 are well formed; the fault is the wrong closing tag of BAD. Entries are stored as
    // they are read, so the earlier ones survive while BAD, whose element never closes properly,
    // is not added.
    broken += " <entry key=\"BAD\">x</oops>\n</texts>";
    StoreText("languages/en_broken", broken);
    // The root element is "m" here and "texts" elsewhere; its name makes no difference to the
    // reading.
    StoreText("languages/en_menus", "<m><entry key=\"PLAY\">Play</entry></m>");
    LogCapture log;
    EXPECT_EQ("first", Language::Get("A"));
    EXPECT_EQ("b", Language::Get("B"));
    EXPECT_TRUE(log.HasError("The key \"A\" appears more than once in sheet \"Texts\""));
    EXPECT_TRUE(log.HasError("The sheet title \"Texts\" is listed more than once"));
    EXPECT_TRUE(log.HasError("The sheet \"Broken\" of language EN could not be read"));
    EXPECT_EQ("k", Language::Get("K0", "Broken")) << "entries before the fault stay";
    EXPECT_EQ("#!#BAD#!#", Language::Get("BAD", "Broken"));
    EXPECT_EQ("Play", Language::Get("PLAY", "Menus")) << "later sheets still load";
}

// The device language is read once per process, so these two run in processes of their own (the program is
// isolated): the locale is set before anything reads it.
class LanguageLocaleTest : public LanguageTest
{
protected:
    // Must come before the first Language call of the process. LC_ALL and LC_MESSAGES take
    // precedence over LANG, so both are removed to let LANG decide; null removes LANG too. The
    // settings turn the system language on, which StoreEnglishAndGerman does not.
    void StartWithLocale(const char* lang)
    {
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        if (lang != nullptr)
            setenv("LANG", lang, 1);
        else
            unsetenv("LANG");
        StoreSettings({"Texts"}, true, "EN");
        StoreText("languages/en_texts", kEnglish);
        StoreText("languages/de_texts", kGerman);
    }
};

TEST_F(LanguageLocaleTest, GermanLocaleChoosesGerman)
{
    StartWithLocale("de_DE.UTF-8");
    EXPECT_EQ("Bestleistung", Language::Get("BEST_SCORE"));
    EXPECT_EQ(LanguageCode::DE, Language::CurrentLanguage());
}

TEST_F(LanguageLocaleTest, UnsetLocaleChoosesTheDefault)
{
    StartWithLocale(nullptr);
    EXPECT_EQ("Best score", Language::Get("BEST_SCORE"));
    EXPECT_EQ(LanguageCode::EN, Language::CurrentLanguage());
}

// The choice is a plain function of its arguments, so many device languages can be tried in one
// process without fixture, resources or locale.
TEST(LanguageStartChoiceTest, DeviceLanguageCultureAndFallbacks)
{
    using KE::SystemLanguage;
    struct Case
    {
        bool useSystem;
        SystemLanguage device;
        // A two-letter culture code; "iv" is the invariant culture and matches no language.
        const char* culture;
        std::vector<std::string> available;
        LanguageCode expected;
    };
    // The device language is tried first, then the culture, then the default EN. Portuguese finds
    // PT_BR when it is listed and otherwise ends at EN; English accepts EN_GB when that is all
    // there is. An unknown device with culture "de" gives DE, while a German device beats culture
    // "fr". With useSystem false, both German hints are ignored and EN results.
    const Case cases[] = {
        {true, SystemLanguage::Portuguese, "iv", {"EN"}, LanguageCode::EN},
        {true, SystemLanguage::Portuguese, "iv", {"EN", "PT_BR"}, LanguageCode::PT_BR},
        {true, SystemLanguage::English, "iv", {"EN_GB"}, LanguageCode::EN_GB},
        {true, SystemLanguage::English, "iv", {"DE", "EN"}, LanguageCode::EN},
        {true, SystemLanguage::Unknown, "de", {"DE", "EN"}, LanguageCode::DE},
        {true, SystemLanguage::Unknown, "iv", {"DE", "EN"}, LanguageCode::EN},
        {true, SystemLanguage::Swedish, "iv", {"EN", "SV"}, LanguageCode::SV},
        {true, SystemLanguage::German, "fr", {"DE", "FR"}, LanguageCode::DE},
        {false, SystemLanguage::German, "de", {"DE", "EN"}, LanguageCode::EN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Language::ChooseStartLanguage(c.useSystem, LanguageCode::EN, c.device, c.culture,
                                                           c.available))
            << static_cast<int>(c.device) << " " << c.culture;
}
}
