// The localization lookup and the resources of scripts over a Data folder the builder's library writes: the settings
// asset and the English and German sheets, read by a whole player started with and without a German LANG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Game/Localization/Language.h"
#include "Game/Localization/LanguageCode.h"
#include "KorvaEngine/Resources.h"
#include "LogCapture.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LocalizationResources.h"
#include "Tools/DataBuilder/ScriptComponents.h"

namespace KE = KorvaEngine;

namespace
{
std::string Text(BrannocString* string)
{
    return string != nullptr ? brannoc::ToUTF8(string) : std::string("(null)");
}

// The collector scans the stack conservatively: clear what dead frames left there first.
__attribute__((noinline)) void ScrubStack()
{
    volatile char area[64 * 1024];
    for (size_t i = 0; i < sizeof(area); ++i)
        area[i] = 0;
}

void DrainCollector()
{
    ScrubStack();
    for (int i = 0; i < 3; ++i)
    {
        brannoc_gc_collect(brannoc_gc_max_generation());
        brannoc_gc_invoke_finalizers();
    }
}

class LocalizationDataTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        for (const char* variable : {"LANG", "LC_ALL", "LC_MESSAGES"})
            unsetenv(variable);
        StartBuilderScriptRuntime();
    }

    void TearDown() override
    {
        // The start-up's unused-asset unload runs, and the script handle of its operation is finalized.
        if (IsRuntimeInitialized())
        {
            GetPreloadManager().WaitForAllAsyncOperationsToComplete();
            DrainCollector();
            PlayerCleanup(true);
        }
        m_CleanedUp = true;
        PlayerFixture::TearDown();
        unsetenv("LANG");
    }

    // The game's script assets, the localization resources and a text asset with a zero byte, then the player.
    void StartWithResources()
    {
        PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile& mainData) {
            BuiltFile& shared = AddSharedAssetsFile(builder, 0);
            ASSERT_TRUE(BuildGameScripts(mainData, shared));
            ASSERT_TRUE(BuildLocalizationResources(
                builder, {"Texts"},
                {{"EN", {{"BEST_SCORE", "Best score"}, {"GAMES_PLAYED", "Games played"}, {"AND", "Tom & Jerry <3"}}},
                 {"DE", {{"BEST_SCORE", "Bestes Ergebnis"}, {"GAMES_PLAYED", "Gespielte Spiele"}}}}));
            ::TextAsset* bytes = GetResourcesFile(builder)->Produce<::TextAsset>();
            bytes->SetName("Bytes");
            bytes->SetScript(KorvaStr("ab\0cd", 5), false);
            ASSERT_TRUE(ListResource(builder, "Fixtures/Bytes", *bytes));
            BuildPreloadData(shared, *static_cast<PreloadData*>(shared.GetObjects()[0].object));
        });
        ASSERT_TRUE(StartPlayer());
    }
};

TEST_F(LocalizationDataTest, EnglishWithoutLangAndTheChoiceIsSaved)
{
    StartWithResources();
    LogCapture log;
    EXPECT_EQ("Best score", Game::Language::Get("BEST_SCORE"));
    EXPECT_EQ("Games played", Game::Language::Get("GAMES_PLAYED"));
    EXPECT_EQ("Tom & Jerry <3", Game::Language::Get("AND"));
    EXPECT_EQ(Game::LanguageCode::EN, Game::Language::CurrentLanguage());
    EXPECT_EQ("EN", std::string(::PlayerPrefs::GetString("Tavrel_lastLanguage").c_str()));
    EXPECT_EQ("en", std::string(::PlayerPrefs::GetString("LanguageCode").c_str()));
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_NE(LogType_Error, line.kind) << line.text;
}

TEST_F(LocalizationDataTest, GermanWithAGermanLang)
{
    setenv("LANG", "de_DE.UTF-8", 1);
    StartWithResources();
    EXPECT_EQ("Bestes Ergebnis", Game::Language::Get("BEST_SCORE"));
    EXPECT_EQ("Gespielte Spiele", Game::Language::Get("GAMES_PLAYED"));
    EXPECT_EQ("#!#AND#!#", Game::Language::Get("AND"));
    EXPECT_EQ(Game::LanguageCode::DE, Game::Language::CurrentLanguage());
    EXPECT_EQ("DE", std::string(::PlayerPrefs::GetString("Tavrel_lastLanguage").c_str()));
    EXPECT_EQ("de", std::string(::PlayerPrefs::GetString("LanguageCode").c_str()));
}

TEST_F(LocalizationDataTest, ResourcesAndTextAssetsLoadFromTheWrittenFolder)
{
    StartWithResources();
    // Paths ignore ASCII case; a type the entry is not gives null; Load without a type takes the entry as it is.
    KE::Ref<KE::TextAsset> english = KE::Resources::Load<KE::TextAsset>("LANGUAGES/en_texts");
    ASSERT_TRUE(english);
    EXPECT_EQ("EN_Texts", english->name());
    EXPECT_NE(std::string::npos, Text(english->text()).find("<entry key=\"BEST_SCORE\">Best score</entry>"));
    EXPECT_NE(std::string::npos, Text(english->text()).find("Tom &amp; Jerry &lt;3"));
    EXPECT_FALSE(KE::Resources::Load<KE::TextAsset>("Languages/LocalizationSettings"));
    EXPECT_FALSE(KE::Resources::Load<KE::TextAsset>("Languages/FR_Texts"));

    KE::Ref<Game::LocalizationSettings> settings =
        KE::Resources::Load<Game::LocalizationSettings>("Languages/LocalizationSettings");
    ASSERT_TRUE(settings);
    EXPECT_EQ((std::vector<std::string>{"Texts"}), settings->SheetTitles());
    EXPECT_EQ(1, settings->useSystemLanguagePerDefault);
    EXPECT_EQ("EN", Text(settings->defaultLangCode));
    KE::Ref<KE::Object> any = KE::Resources::Load(brannoc::NewString("languages/de_texts"));
    ASSERT_TRUE(any);
    EXPECT_EQ(KE::TextAsset::s_Class, brannoc_object_get_class(any.Get()));

    // The text ends at the first zero byte, the bytes do not.
    KE::Ref<KE::TextAsset> bytes = KE::Resources::Load<KE::TextAsset>("Fixtures/Bytes");
    ASSERT_TRUE(bytes);
    EXPECT_EQ("ab", Text(bytes->text()));
    EXPECT_EQ("ab", Text(bytes->ToString()));
    BrannocArray* array = bytes->bytes();
    ASSERT_NE(nullptr, array);
    ASSERT_EQ(5u, brannoc_array_length(array));
    EXPECT_EQ(std::string("ab\0cd", 5), std::string(ScriptArrayElementAddress(array, 1, 0), 5));
}
}
