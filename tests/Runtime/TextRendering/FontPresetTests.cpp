// The system font presets: the list chosen by the system version, lookups, and the font code answering preset files
// without opening them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "GlyphAtlasTestSupport.h"
#include "PlatformDependent/iPhonePlayer/FontPresets.h"
#include "Runtime/TextRendering/DynamicFontFreeType.h"
#include "fakes/ShellDeviceDouble.h"

namespace
{
// The observer is a plain function pointer and can't carry state of its own, so the paths it sees
// go into this shared list. SetUp empties it for each test.
std::vector<std::string>& FontPresetOpens()
{
    static std::vector<std::string> opens;
    return opens;
}

void FontPresetRecordOpen(const char* path)
{
    FontPresetOpens().push_back(path);
}

// Counts faces, not font files: the preset maps a file key to a map of faces, so the twelve faces
// of Avenir add twelve to the total.
size_t FontPresetEntries(const TextRenderingPrivate::FontMetadataPreset& preset)
{
    size_t count = 0;
    for (const auto& file : preset)
        count += file.second.size();
    return count;
}
}

// Gives each test an empty preset and an empty list of opened files. The preset belongs to the
// shared fonts manager and is filled by the first lookup, so a test must set the system version
// before it looks anything up.
class FontPresetTest : public GlyphAtlasTest
{
protected:
    void SetUp() override
    {
        GlyphAtlasTest::SetUp();
        Preset().clear();
        FontPresetOpens().clear();
        // Installed after the base SetUp and after the list is cleared, so only files opened from
        // here on are recorded.
        TextRenderingPrivate::SetFontFileOpenObserver(&FontPresetRecordOpen);
    }
    void TearDown() override
    {
        // The observer goes first, so nothing that happens later in the teardown is recorded. The
        // preset and the font map are emptied because they outlive the test and would otherwise
        // carry this test's system version and folders into the next one.
        TextRenderingPrivate::SetFontFileOpenObserver(nullptr);
        Preset().clear();
        TextRenderingPrivate::DestroyDynamicFontMap();
        shelldouble::Reset();
        GlyphAtlasTest::TearDown();
    }
    static TextRenderingPrivate::FontMetadataPreset& Preset()
    {
        return TextRenderingPrivate::GetFontsManager()->metadataPreset;
    }

    // A lookup whose outputs start as sentinels, so that untouched ones show.
    struct Answer
    {
        bool result = false;
        KorvaStr family = "unset";
        KorvaStr style = "unset";
        long styleFlags = -1;
        long faceFlags = -1;
        int faceCount = -1;
        bool found = false;
    };
    // Three outcomes can be told apart. An unknown key returns false and leaves the sentinels; a
    // known key with a missing face returns true, clears found and gives only the face count; a
    // listed face fills in everything.
    static Answer Lookup(const char* key, int face)
    {
        Answer answer;
        answer.found = true; // a listed key sets it either way
        answer.result = TextRenderingPrivate::GetFontMetadataPreset(key, answer.family, answer.style, answer.styleFlags,
                                                                    answer.faceFlags, face, answer.faceCount,
                                                                    answer.found);
        return answer;
    }
};

TEST_F(FontPresetTest, TheSystemVersionChoosesTheListFilledOnceOnFirstLookup)
{
    struct Case
    {
        const char* version;
        size_t entries;
        bool newList;
    };
    // 8.1.3 and 8.2 sit on either side of the switch between the lists. 10.0 shows that versions
    // are compared as numbers: compared as text, "10.0" would sort before "8.2" and pick the old
    // list.
    for (const Case& c : { Case{ "6.1", 1, false }, Case{ "7.1", 1, false }, Case{ "8.0", 1, false },
                           Case{ "8.1.3", 1, false }, Case{ "8.2", 25, true }, Case{ "10.0", 25, true } })
    {
        SCOPED_TRACE(c.version);
        // An empty preset is what makes the next lookup fill it again, so without this every case
        // would see the list of the first one.
        Preset().clear();
        shelldouble::Config().systemVersion = c.version;
        EXPECT_EQ(Preset().size(), 0u) << "empty until the first lookup";
        // This lookup also fills the preset, so it has to come before the entries are counted. The
        // name with the prefix exists only in the old one-entry list.
        EXPECT_EQ(Lookup("_H_ZapfDingbats", 0).result, !c.newList);
        EXPECT_EQ(FontPresetEntries(Preset()), c.entries);
        EXPECT_EQ(Lookup("Zapfino", 0).result, c.newList);
        EXPECT_EQ(Lookup("ZapfDingbats", 0).result, c.newList);
        EXPECT_EQ(Lookup("Avenir", 0).result, c.newList);
        const Answer dingbats = Lookup(c.newList ? "ZapfDingbats" : "_H_ZapfDingbats", 0);
        EXPECT_EQ(dingbats.family, "Zapf Dingbats");
        EXPECT_EQ(dingbats.style, "Regular");
        EXPECT_EQ(dingbats.styleFlags, 0);
        EXPECT_EQ(dingbats.faceFlags, 0x819);
    }

    // Filled once a run: a later version change does not change the list.
    shelldouble::Config().systemVersion = "6.0";
    // The preset wasn't cleared after the last case, so the 25 entries chosen for 10.0 still
    // answer although the version now says 6.0.
    EXPECT_TRUE(Lookup("Zapfino", 0).result);
    EXPECT_FALSE(Lookup("_H_ZapfDingbats", 0).result);
    EXPECT_EQ(FontPresetEntries(Preset()), 25u);
}

TEST_F(FontPresetTest, LookupsGiveTheFaceCountAndLeaveOutputsOfUnknownKeysUntouched)
{
    shelldouble::Config().systemVersion = "8.2";
    const Answer roman = Lookup("Avenir", 11);
    EXPECT_TRUE(roman.result);
    EXPECT_TRUE(roman.found);
    EXPECT_EQ(roman.family, "Avenir");
    EXPECT_EQ(roman.style, "Roman");
    EXPECT_EQ(roman.styleFlags, 0);
    EXPECT_EQ(roman.faceFlags, 0x859);
    EXPECT_EQ(roman.faceCount, 12);

    // Faces are numbered from 0, so 12 is one past the last of Avenir's twelve. The key is still
    // known: the result is true and the count is given, and only found tells the caller that
    // family and style were not written.
    const Answer past = Lookup("Avenir", 12);
    EXPECT_TRUE(past.result);
    EXPECT_FALSE(past.found);
    EXPECT_EQ(past.faceCount, 12);
    EXPECT_EQ(past.family, "unset");

    const Answer unknown = Lookup("MyGameFont", 0);
    EXPECT_FALSE(unknown.result);
    // True here is the starting value set by Lookup, not a hit. For an unknown key only the return
    // value has a meaning.
    EXPECT_TRUE(unknown.found);
    EXPECT_EQ(unknown.family, "unset");
    EXPECT_EQ(unknown.style, "unset");
    EXPECT_EQ(unknown.styleFlags, -1);
    EXPECT_EQ(unknown.faceFlags, -1);
    EXPECT_EQ(unknown.faceCount, -1);

    // Style flags: bold for Black and Heavy, italic for the oblique faces.
    const long flags[] = { 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 1, 0 };
    // The values combine as bits: 1 is italic, 2 is bold, and 3, as for faces 3 and 5, is both. A
    // face missing from the list would show up as the sentinel -1.
    for (int face = 0; face < 12; ++face)
        EXPECT_EQ(Lookup("Avenir", face).styleFlags, flags[face]) << face;
    EXPECT_EQ(Lookup("Menlo", 0).faceFlags, 0x81d);
    EXPECT_EQ(Lookup("Cochin", 0).faceFlags, 0x85b);
    EXPECT_EQ(Lookup("Zapfino", 0).styleFlags, 1);
    EXPECT_EQ(Lookup("LastResort", 0).family, ".LastResort");

    // A later entry of the same key and face replaces the earlier one.
    KorvaFontPreset preset;
    AddMetadataItem(preset, "F", 2, "One", "Regular", 0, 1);
    AddMetadataItem(preset, "F", 2, "Two", "Bold", 2, 1);
    // Entries are keyed by face number within a file key, so the second call overwrites face 2
    // instead of adding to the list.
    ASSERT_EQ(preset["F"].size(), 1u);
    EXPECT_EQ(preset["F"][2].family, "Two");
}

TEST_F(FontPresetTest, LowerCasesOnlyAsciiCapitals)
{
    KorvaStr text = "ArialBoldItalic-2_x";
    ToLowerInplace(text);
    EXPECT_EQ(text, "arialbolditalic-2_x");
    // The first two bytes are one UTF-8 letter, a capital outside ASCII, and must pass through
    // unchanged. '@' and '[' are the neighbours of 'A' and 'Z', and '`' and '{' those of 'a' and
    // 'z', which would expose a range check that is off by one.
    KorvaStr bytes = "\xC3\x84Z@[`{";
    ToLowerInplace(bytes);
    EXPECT_EQ(bytes, "\xC3\x84z@[`{");
}

TEST_F(FontPresetTest, FontCodeAnswersPresetFilesWithoutOpeningThem)
{
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // picked.
    char pattern[] = "/tmp/korva-font-presets-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string liberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
    {
        // Both files get the same Liberation Sans bytes. If the copy named Menlo.ttf were opened,
        // it would report Liberation Sans, so the answer "Menlo" can only come from looking up the
        // file's name in the preset.
        std::ifstream in(liberation, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before any font code reads it.
        std::ofstream(folder + "/Menlo.ttf", std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
        std::ofstream(folder + "/LiberationSans-Regular.ttf", std::ios::binary)
            .write(bytes.data(), (std::streamsize)bytes.size());
    }
    shelldouble::Config().systemVersion = "8.2";
    shelldouble::Config().fontDirs = { folder };

    KorvaStr family, style;
    long styleFlags = 0, faceFlags = 0;
    int faceCount = 0;
    ASSERT_TRUE(TextRenderingPrivate::GetFontMetadata((folder + "/Menlo.ttf").c_str(), family, style, styleFlags,
                                                      faceFlags, 0, faceCount));
    EXPECT_EQ(family, "Menlo");
    EXPECT_EQ(style, "Regular");
    EXPECT_EQ(styleFlags, 0);
    EXPECT_EQ(faceFlags, 0x81d);
    EXPECT_EQ(faceCount, 1);
    EXPECT_TRUE(FontPresetOpens().empty()) << "the preset answers; FreeType is not asked";

    ASSERT_TRUE(TextRenderingPrivate::GetFontMetadata((folder + "/LiberationSans-Regular.ttf").c_str(), family, style,
                                                      styleFlags, faceFlags, 0, faceCount));
    EXPECT_EQ(family, "Liberation Sans");
    // Exactly one open in total: the Menlo query before it added none, and this file has no preset
    // entry and had to be read.
    EXPECT_EQ(FontPresetOpens(), std::vector<std::string>{ folder + "/LiberationSans-Regular.ttf" });

    // The scan maps both families, each to its file.
    TextRenderingPrivate::DestroyDynamicFontMap();
    // Scans the font folder configured above into a new map. A family the scan missed makes map.at
    // throw, which fails the test.
    TextRenderingPrivate::ReadFontFiles();
    const TextRenderingPrivate::DynamicFontMap& map = *TextRenderingPrivate::GetDynamicFontMap();
    EXPECT_EQ(map.at(TextRenderingPrivate::FontRef("Menlo", 0)).path, (folder + "/Menlo.ttf").c_str());
    EXPECT_EQ(map.at(TextRenderingPrivate::FontRef("Liberation Sans", 0)).path,
              (folder + "/LiberationSans-Regular.ttf").c_str());
    // The scan may open the Liberation file again, so the number of opens isn't checked, only that
    // none of them is the preset file.
    for (const std::string& open : FontPresetOpens())
        EXPECT_EQ(open.find("Menlo"), std::string::npos) << open;
    std::system(("rm -rf " + folder).c_str());
}
