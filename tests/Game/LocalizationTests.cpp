// Language codes, the device-language map, the language-name lookup and the XML unescaping of the texts.
#include <gtest/gtest.h>

#include <string>

#include "Game/Localization/LanguageCode.h"
#include "Game/Localization/LocalizationSettings.h"
#include "Game/Localization/StringExtensions.h"
#include "LogCapture.h"
#include "KorvaEngine/ObjectModelTestSupport.h"

using Game::LanguageCode;
using KorvaEngine::SystemLanguage;

namespace
{
// Every row is checked three ways: the enum's number, its name, and the name parsed back to the
// same member. The numbers have gaps, so adding or moving a member can shift values that these
// rows pin.
TEST(LanguageCodeTest, ValuesAndNamesFollowTheResourceCodes)
{
    struct Case
    {
        LanguageCode code;
        int value;
        const char* name;
    };
    const Case cases[] = {
        {LanguageCode::N, 0, "N"},         {LanguageCode::EN, 44, "EN"},    {LanguageCode::EN_GB, 51, "EN_GB"},
        {LanguageCode::PT, 147, "PT"},     {LanguageCode::PT_BR, 148, "PT_BR"}, {LanguageCode::ZU, 204, "ZU"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.value, static_cast<int>(c.code)) << c.name;
        EXPECT_STREQ(c.name, Game::LanguageCodeName(c.code));
        LanguageCode parsed = LanguageCode::N;
        ASSERT_TRUE(Game::TryParseLanguageCode(c.name, &parsed));
        EXPECT_EQ(c.code, parsed);
    }
    // 205 is one past ZU, the highest value in the table. The name lookup must answer with an
    // empty string here, since a null pointer would fail this comparison.
    EXPECT_STREQ("", Game::LanguageCodeName(static_cast<LanguageCode>(205)));
    // Starting from DE rather than the zero member N shows that a failed parse leaves the output
    // alone; a parser that reset it to N would be caught. "en" fails because this parser is
    // case-sensitive, unlike GetLanguageEnum below.
    LanguageCode untouched = LanguageCode::DE;
    EXPECT_FALSE(Game::TryParseLanguageCode("en", &untouched));
    EXPECT_EQ(LanguageCode::DE, untouched);
}

TEST(LanguageCodeTest, DeviceLanguagesMapToTheirOwnCodes)
{
    // N doubles as the fallback: both Chinese variants, Unknown and the out-of-range 99 all end
    // there.
    const std::pair<SystemLanguage, LanguageCode> cases[] = {
        {SystemLanguage::English, LanguageCode::EN},    {SystemLanguage::German, LanguageCode::DE},
        {SystemLanguage::Portuguese, LanguageCode::PT}, {SystemLanguage::Hebrew, LanguageCode::HE},
        {SystemLanguage::SerboCroatian, LanguageCode::SH},
        // Basque, Faroese, Latvian and Swedish get their own codes, not those of other languages.
        {SystemLanguage::Basque, LanguageCode::EU},     {SystemLanguage::Faroese, LanguageCode::FO},
        {SystemLanguage::Latvian, LanguageCode::LV},    {SystemLanguage::Swedish, LanguageCode::SV},
        {SystemLanguage::ChineseSimplified, LanguageCode::N}, {SystemLanguage::ChineseTraditional, LanguageCode::N},
        {SystemLanguage::Unknown, LanguageCode::N},     {static_cast<SystemLanguage>(99), LanguageCode::N},
    };
    for (const auto& [language, code] : cases)
        EXPECT_EQ(code, Game::LanguageNameToCode(language)) << static_cast<int>(language);
}

TEST(StringExtensionsTest, UnescapeXmlDecodesInOrder)
{
    // In the "&&amp;;" row the replacement yields "&&;", and the new ampersand is not scanned
    // again together with its neighbours.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"&apos;a&apos; &quot;b&quot; &gt; &lt; &amp;", "'a' \"b\" > < &"},
        // "&amp;" goes last, so a doubly escaped entity comes out escaped once.
        {"&amp;lt;", "&lt;"},
        {"&amp;amp;", "&amp;"},
        {"&&amp;;", "&&;"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(expected, Game::StringExtensions::UnescapeXML(text)) << text;
}

class LanguageEnumTest : public ObjectScriptTest
{
};

TEST_F(LanguageEnumTest, NamesInAnyCaseFindTheirMemberElseEnglishWithError)
{
    {
        LogCapture log;
        EXPECT_EQ(LanguageCode::DE, Game::GetLanguageEnum("de"));
        EXPECT_EQ(LanguageCode::PT_BR, Game::GetLanguageEnum("pt_br"));
        EXPECT_TRUE(log.Lines().empty());
    }
    LogCapture log;
    // The name is upper-cased before the search, so the error quotes [XX] for "xx". The fallback
    // is EN, not N as in the device map.
    EXPECT_EQ(LanguageCode::EN, Game::GetLanguageEnum("xx"));
    EXPECT_TRUE(log.HasError("ERORR: There is no language: [XX]"));
}
}
