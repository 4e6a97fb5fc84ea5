// Font faces over real font files: faces from font data, the fallback chain, synthetic styles, glyph bitmaps,
// the system font scan and its metadata preset.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "FontTestSupport.h"
#include "GlyphAtlasTestSupport.h"
#include "LogCapture.h"
#include "Runtime/TextRendering/DynamicFontFreeType.h"
#include "Runtime/TextRendering/TextFormatting.h"
#include "fakes/ShellDeviceDouble.h"

using namespace TextRenderingPrivate;

namespace
{
// The tests need these font packages installed at these paths. A file that is not there reads as
// an empty vector, so its absence shows up as failed expectations and not as an error from
// ReadFile.
const char kLiberation[] = "/usr/share/fonts/truetype/liberation2/";
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/";

std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CopyFile(const std::string& from, const std::string& to)
{
    const std::vector<char> bytes = ReadFile(from);
    std::ofstream(to, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The pixel size observer is a plain function and cannot carry state, so the sizes it sees are
// kept in this static vector. Tests clear it before the calls they want to measure.
std::vector<int>& SizesSet()
{
    static std::vector<int> sizes;
    return sizes;
}

void RecordSize(int size)
{
    SizesSet().push_back(size);
}

// Points the system font scan at a temporary folder, so a test sees just the fonts it puts there
// and the machine's own fonts do not change the results. The font map and metadata preset outlive
// a single test, so they are cleared before and after.
class FontFacesTest : public GlyphAtlasTest
{
protected:
    void SetUp() override
    {
        GlyphAtlasTest::SetUp();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/korva-fonts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Folder = pattern;
        shelldouble::Config().fontDirs = {m_Folder};
        // The map is built once and then reused, so one left over from an earlier test would hide
        // this test's folder.
        DestroyDynamicFontMap();
        GetFontsManager()->metadataPreset.clear();
        SizesSet().clear();
        SetPixelSizeObserver(&RecordSize);
    }
    void TearDown() override
    {
        SetPixelSizeObserver(nullptr);
        GlyphAtlasTest::TearDown();
        DestroyDynamicFontMap();
        GetFontsManager()->metadataPreset.clear();
        shelldouble::Config().fontDirs.clear();
        std::system(("rm -rf " + m_Folder).c_str());
    }

    // Copies font files into sub-folders of the test folder.
    void AddFonts(const char* from, const char* subFolder, std::initializer_list<const char*> names)
    {
        const std::string folder = m_Folder + "/" + subFolder;
        std::system(("mkdir -p " + folder).c_str());
        for (const char* name : names)
            CopyFile(std::string(from) + name, folder + "/" + name);
    }

    // A dynamic font made from a font file, woken up as a loaded one would be.
    Font* MakeFileFont(const std::string& path, int fontSize = 16)
    {
        Font* font = MakeAtlasFont(fontSize, false);
        if (!path.empty())
        {
            const std::vector<char> bytes = ReadFile(path);
            font->GetFontData().assign(bytes.begin(), bytes.end());
        }
        font->GetFontNames().push_back("Arial");
        font->SetupDynamicFont();
        return font;
    }

    std::string m_Folder;
};

// Returns the bitmap's width in pixels, not the advance. The width starts at 0, so a character
// that yields no bitmap gives 0, and tests use a positive width as the sign that a glyph was
// found.
float GlyphWidth(Font& font, unsigned int character, int size, unsigned int style)
{
    unsigned int w = 0, h = 0, pitch = 0;
    Rectf quad;
    float advance = 0.0f;
    font.GetCharacterBitmap(w, h, pitch, quad, advance, character, size, style);
    return (float)w;
}
}

TEST_F(FontFacesTest, FontDataNamesTheFontAndGivesItsMetrics)
{
    Font* font = MakeFileFont(std::string(kLiberation) + "LiberationSans-Regular.ttf", 20);
    ASSERT_GE(font->GetFontNames().size(), 2u);
    EXPECT_EQ(font->GetFontNames()[0], "Liberation Sans");
    EXPECT_EQ(font->GetFontNames()[1], "Arial");
    const FaceMap& faces = font->GetDynamicData()->faces;
    ASSERT_EQ(faces.size(), 1u);
    FT_Face face = faces.begin()->second;
    EXPECT_EQ(faces.begin()->first, FontRef("Liberation Sans", 0));
    // Font units become pixels through ppem / units_per_EM, so a measure of half an em is 10
    // pixels at size 20. The expected values come from the face itself and hold for whichever
    // version of the font is installed.
    const float ppem = (float)face->size->metrics.y_ppem;
    EXPECT_EQ(ppem, 20.0f);
    EXPECT_FLOAT_EQ(font->GetAscent(), (float)face->ascender * ppem / (float)face->units_per_EM);
    EXPECT_FLOAT_EQ(font->GetLineSpacing(), ppem * (float)face->height / (float)face->units_per_EM);
    // The asset supplied every character: no scan.
    ASSERT_TRUE(font->CacheFontForText(ToUTF16("Score: 42").data(), 9, 0, 0, {}));
    EXPECT_EQ(GetDynamicFontMap(), nullptr);
}

TEST_F(FontFacesTest, StyledDataIsRegisteredUnderItsStyleAndPlain)
{
    Font* font = MakeFileFont(std::string(kLiberation) + "LiberationSans-Bold.ttf");
    const FaceMap& faces = font->GetDynamicData()->faces;
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_NE(faces.count(FontRef("Liberation Sans", 1)), 0u);
    EXPECT_NE(faces.count(FontRef("Liberation Sans", 0)), 0u);
    // The same data is opened twice, giving two separate faces, instead of one handle being stored
    // under both keys.
    EXPECT_NE(faces.at(FontRef("Liberation Sans", 1)), faces.at(FontRef("Liberation Sans", 0)));
}

TEST_F(FontFacesTest, BadDataLogsAndTheFontStillWorksThroughItsNames)
{
    Font* font = MakeAtlasFont(16, false);
    const char junk[] = "not a font at all";
    font->GetFontData().assign(junk, junk + sizeof(junk));
    font->GetFontNames().push_back("Liberation Sans");
    // The nested sub-folder means that the scan has to descend two levels before the name in the
    // font's list can be matched.
    AddFonts(kLiberation, "a/b", {"LiberationSans-Regular.ttf"});
    LogCapture log;
    font->SetupDynamicFont();
    EXPECT_TRUE(log.HasError("Failed to load font from memory"));
    EXPECT_GT(GlyphWidth(*font, 'H', 16, 0), 0.0f);
}

TEST_F(FontFacesTest, BoldNameIsDerivedToTheBoldSystemFace)
{
    AddFonts(kLiberation, "truetype/liberation2", {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf"});
    Font* font = MakeFileFont("");
    // The request is for style 0 and a name that no file has as its family. The face can be found
    // only by taking "Bold" off the name and looking up "Liberation Sans" with the bold style
    // instead.
    FT_Face face = font->GetDynamicData()->GetFaceForCharacter({"Liberation Sans Bold"}, {}, 0, 'A');
    ASSERT_NE(face, nullptr);
    EXPECT_STREQ(face->family_name, "Liberation Sans");
    EXPECT_NE(face->style_flags & FT_STYLE_FLAG_BOLD, 0);
}

TEST_F(FontFacesTest, MissingCharacterComesFromTheFirstFallbackFamilyThatHasIt)
{
    AddFonts(kDejaVu, "truetype/dejavu", {"DejaVuSans.ttf"});
    Font* font = MakeFileFont(std::string(kLiberation) + "LiberationSans-Regular.ttf");
    // A character Liberation lacks and DejaVu has.
    FT_Face own = font->GetDynamicData()->faces.begin()->second;
    unsigned int character = 0;
    // Picks the first candidate that the installed Liberation lacks, since coverage can differ
    // between versions. Index 0 from FT_Get_Char_Index means that the face has no glyph for the
    // character.
    for (unsigned int candidate : {0x2318u, 0x263Au, 0x2600u, 0x2654u, 0x2701u})
        if (FT_Get_Char_Index(own, candidate) == 0)
        {
            character = candidate;
            break;
        }
    ASSERT_NE(character, 0u);
    FT_Face face = font->GetDynamicData()->GetFaceForCharacter(font->GetFontNames(), {}, 0, character);
    ASSERT_NE(face, nullptr);
    EXPECT_STREQ(face->family_name, "DejaVu Sans");
    EXPECT_GT(GlyphWidth(*font, character, 16, 0), 0.0f);
    EXPECT_NE(GetDynamicFontMap(), nullptr);
    // The scan ran once: a later folder change is not seen.
    DynamicFontMap* map = GetDynamicFontMap();
    // With the folder list empty, a second scan would find nothing. Asking for size 17 instead of
    // 16 makes this a fresh request, so a positive width shows that the first map is still in use.
    shelldouble::Config().fontDirs.clear();
    EXPECT_GT(GlyphWidth(*font, character, 17, 0), 0.0f);
    EXPECT_EQ(GetDynamicFontMap(), map);
}

TEST_F(FontFacesTest, SyntheticBoldAndItalicWidenTheGlyphs)
{
    // The scan folder is empty, so there is no real bold or italic face to choose and both styles
    // have to be made from the regular outlines. At 40 pixels the expected gains are well above a
    // pixel of rounding.
    Font* font = MakeFileFont(std::string(kLiberation) + "LiberationSans-Regular.ttf");
    const float plain = GlyphWidth(*font, 'H', 40, 0);
    ASSERT_GT(plain, 0.0f);
    EXPECT_GE(GlyphWidth(*font, 'H', 40, kStyleBold), plain * 1.2f);
    EXPECT_GT(GlyphWidth(*font, 'H', 40, kStyleItalic), plain + 5.0f);
}

TEST_F(FontFacesTest, BitmapSizesModesAndEmptyGlyphs)
{
    Font* font = MakeFileFont(std::string(kLiberation) + "LiberationSans-Regular.ttf", 24);
    // Setting up the font may already have set a pixel size. Clearing here lets the check below
    // show that a request for size 0 set exactly one size, the font's own 24.
    SizesSet().clear();
    unsigned int w = 0, h = 0, pitch = 0;
    Rectf quad;
    float advance = 0.0f;
    // Size 0 is the font's.
    ASSERT_NE(font->GetCharacterBitmap(w, h, pitch, quad, advance, 'H', 0, 0), nullptr);
    EXPECT_EQ(SizesSet(), std::vector<int>{24});
    // The quad's height is the bitmap's row count with its sign reversed, so it runs down from its
    // top edge. The advance is expected to be a whole number of pixels.
    EXPECT_EQ(quad.height, -(float)h);
    EXPECT_EQ(advance, std::floor(advance));
    EXPECT_GT(advance, 0.0f);
    // No glyph index: no bitmap.
    EXPECT_EQ(font->GetCharacterBitmap(w, h, pitch, quad, advance, 0x4E00, 0, 0), nullptr);

    // Monochrome: two levels stretched to 0 and 255.
    font->SetFontRenderingMode(2);
    uint8_t* mono = font->GetCharacterBitmap(w, h, pitch, quad, advance, 'O', 0, 0);
    ASSERT_NE(mono, nullptr);
    // Rows are stepped by pitch and not by w, because a row in the buffer may be wider than the
    // glyph. One flag gathers the result, so a failure is reported once and not for each pixel.
    bool onlyTwoLevels = true;
    for (unsigned int row = 0; row < h; ++row)
        for (unsigned int column = 0; column < w; ++column)
            onlyTwoLevels = onlyTwoLevels && (mono[row * pitch + column] == 0 || mono[row * pitch + column] == 255);
    EXPECT_TRUE(onlyTwoLevels);

    // An unknown mode is reported but is not fatal: the glyph still has to come back as a bitmap.
    font->SetFontRenderingMode(7);
    LogCapture log;
    EXPECT_NE(font->GetCharacterBitmap(w, h, pitch, quad, advance, 'O', 0, 0), nullptr);
    EXPECT_TRUE(log.HasError("Unknown font rendering mode."));
}

TEST_F(FontFacesTest, BitmapGlyphWithoutItsRowsIsLeftOutWithAnError)
{
    // A bitmap font whose '0' declares a 6 x 7 box but no bitmap rows: FreeType gives it a size and no buffer.
    const std::string bdf =
        "STARTFONT 2.1\nFONT -test-fixed-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
        "FONTBOUNDINGBOX 8 8 0 -1\nSTARTPROPERTIES 2\nFONT_ASCENT 7\nFONT_DESCENT 1\nENDPROPERTIES\nCHARS 2\n"
        "STARTCHAR A\nENCODING 65\nSWIDTH 1000 0\nDWIDTH 8 0\nBBX 8 8 0 -1\nBITMAP\n18\n24\n42\n42\n7E\n42\n42\n00\n"
        "ENDCHAR\nSTARTCHAR zero\nENCODING 48\nSWIDTH 1000 0\nDWIDTH 8 0\nBBX 6 7 1 0\nENDCHAR\nENDFONT\n";
    Font* font = MakeAtlasFont(8, false);
    font->GetFontData().assign(bdf.begin(), bdf.end());
    font->SetupDynamicFont();
    ASSERT_NE(font->GetDynamicData(), nullptr);
    ASSERT_FALSE(font->GetDynamicData()->faces.empty());
    unsigned int w = 0, h = 0, pitch = 0;
    Rectf quad;
    float advance = 0.0f;
    const uint8_t* letter = font->GetCharacterBitmap(w, h, pitch, quad, advance, 'A', 8, 0);
    ASSERT_NE(letter, nullptr);
    EXPECT_EQ(h, 8u);
    // Row 3 of 'A' is hex 42, binary 01000010, so column 1 is lit. One bit per pixel in the source
    // has become one byte per pixel here, which is why the index is simply row * pitch + column.
    EXPECT_EQ(letter[3 * pitch + 1], 255); // the mono rows widened to 0 and 255

    LogCapture log;
    EXPECT_EQ(font->GetCharacterBitmap(w, h, pitch, quad, advance, '0', 8, 0), nullptr);
    // The glyph declares 6 by 7, so zeros here show that the sizes are cleared along with the null
    // result. A caller that copies w by h pixels then copies nothing.
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_TRUE(log.HasError("bitmap without its pixels"));
    // The atlas takes the text with the empty glyph.
    EXPECT_TRUE(font->CacheFontForText(ToUTF16("A0A").data(), 3, 8, 0, {}));
    EXPECT_GT(font->GetCharacterWidth('A', 8, 0), 0.0f);
}

TEST_F(FontFacesTest, GlyphsLargerThanAnyFontTextureAreLeftOutWithAnError)
{
    Font* font = MakeFileFont(std::string(kLiberation) + "LiberationSans-Regular.ttf");
    unsigned int w = 0, h = 0, pitch = 0;
    Rectf quad;
    float advance = 0.0f;
    // At the largest size a 'W' is about 3830 pixels wide; made bold, about 4790.
    ASSERT_NE(font->GetCharacterBitmap(w, h, pitch, quad, advance, 'W', 4096, 0), nullptr);
    // The lower bound shows that the glyph really was rendered near the limit and not at some
    // reduced size.
    EXPECT_GT(w, 3500u);
    EXPECT_LE(w, 4096u);
    LogCapture log;
    EXPECT_EQ(font->GetCharacterBitmap(w, h, pitch, quad, advance, 'W', 4096, kStyleBold), nullptr);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_TRUE(log.HasError("larger than any font texture"));
    // Half the size gives a bold 'W' of about 2400 pixels, which fits. So it is the size of the
    // resulting bitmap that is refused, not the bold style.
    EXPECT_NE(font->GetCharacterBitmap(w, h, pitch, quad, advance, 'W', 2048, kStyleBold), nullptr);
}

TEST_F(FontFacesTest, HugeSizesNeverReachFreeTypeAndTheTextStillLaysOut)
{
    Font* font = MakeFileFont(std::string(kLiberation) + "LiberationSans-Regular.ttf");
    SizesSet().clear();
    // The huge size arrives here through a tag inside the text, and as the base size in the second
    // call, so both ways in are covered.
    const std::vector<UTF16> text = ToUTF16("a<size=100000>b</size>c");
    std::vector<TextFormatChange> changes;
    GetFormatString(text.data(), (int)text.size(), changes);
    EXPECT_TRUE(font->CacheFontForText(text.data(), (int)text.size(), 0, 0, changes));
    EXPECT_TRUE(font->CacheFontForText(ToUTF16("d").data(), 1, 5000, 0, {}));
    // The observer recorded the sizes that were set on faces during both calls. Neither 100000 nor
    // 5000 may be among them.
    for (int size : SizesSet())
        EXPECT_LE(size, 4096);
    // The glyph is filed under the size that was asked for, so a later lookup with 100000 finds
    // it. Its neighbours at the default size keep their widths.
    EXPECT_TRUE(font->HasCharacterInTexture('b', 100000, 0));
    EXPECT_GT(font->GetCharacterWidth('a', 16, 0), 0.0f);
    EXPECT_GT(font->GetCharacterWidth('c', 16, 0), 0.0f);
}

TEST(FontFileExtensions, LowerCasedFontExtensionsOnly)
{
    // The extension counts from the last dot of the file name and without regard to case. A dot in
    // a folder name, as in "/a.ttf/file", does not count, nor does a file called "ttf" with no dot
    // at all.
    const struct
    {
        const char* path;
        bool font;
    } cases[] = {{"/a/b.ttf", true},  {"/a/B.TTF", true},  {"/a/c.otf", true},    {"/a/d.ttc", true},
                 {"/a/e.dfont", true}, {"/a/f.pfb", false}, {"/a.ttf/file", false}, {"/a/ttf", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsFontFileExtension(c.path), c.font) << c.path;
}

TEST_F(FontFacesTest, ScanIndexesLiberationAndDejaVuFacesInSubFolders)
{
    AddFonts(kLiberation, "truetype/liberation2",
             {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf",
              "LiberationSans-BoldItalic.ttf"});
    AddFonts(kDejaVu, "truetype/dejavu",
             {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-ExtraLight.ttf", "DejaVuSans-Oblique.ttf"});
    WriteText(m_Folder + "/truetype/readme.pfb", "not scanned");
    // This one passes the extension check but cannot be opened as a font, so the scan has to skip
    // it and carry on. The .pfb file is turned away by its extension.
    WriteText(m_Folder + "/truetype/Broken.ttf", "unreadable");
    ReadFontFiles();
    const DynamicFontMap& map = *GetDynamicFontMap();
    const std::string liberation = m_Folder + "/truetype/liberation2/LiberationSans-";
    const std::string dejavu = m_Folder + "/truetype/dejavu/DejaVuSans";
    // Eight fonts give seven entries because DejaVuSans.ttf and DejaVuSans-ExtraLight.ttf share a
    // family and style 0. '-' sorts before '.', so ExtraLight is seen first, and the plain file
    // does not replace it because its style name, "Book", is not one of the usual ones.
    const struct
    {
        const char* family;
        int style;
        std::string path;
    } expected[] = {{"Liberation Sans", 0, liberation + "Regular.ttf"},
                    {"Liberation Sans", 1, liberation + "Bold.ttf"},
                    {"Liberation Sans", 2, liberation + "Italic.ttf"},
                    {"Liberation Sans", 3, liberation + "BoldItalic.ttf"},
                    {"DejaVu Sans", 0, dejavu + "-ExtraLight.ttf"},
                    {"DejaVu Sans", 1, dejavu + "-Bold.ttf"},
                    {"DejaVu Sans", 2, dejavu + "-Oblique.ttf"}};
    EXPECT_EQ(map.size(), std::size(expected));
    for (const auto& e : expected)
    {
        DynamicFontMap::const_iterator found = map.find(FontRef(e.family, e.style));
        ASSERT_NE(found, map.end()) << e.family << " " << e.style;
        EXPECT_EQ(found->second, OSFont(e.path.c_str(), 0));
    }
    ASSERT_EQ(GetFontsManager()->fontDirs.size(), 1u);
    EXPECT_EQ(GetFontsManager()->fontDirs[0], m_Folder.c_str());
}

TEST_F(FontFacesTest, PresetAnswersFirstAndOnlyUsualStyleNamesReplace)
{
    // The files hold plain text, so entries in the map can only have come from the preset. They
    // must still exist with a font extension, because the scan works from the files it finds in
    // the folder.
    for (const char* name : {"Multi.ttc", "First.ttf", "Second.ttf", "Third.ttf"})
        WriteText(m_Folder + "/" + name, "preset files are not opened");
    FontMetadataPreset& preset = GetFontsManager()->metadataPreset;
    // The preset is keyed by file name without its extension and then by face index, so the one
    // collection file supplies three entries.
    preset["Multi"][0] = {"Multi", "Regular", 0, 1};
    // FreeType's flags are numbered the other way round from the map's styles: italic is 1 and
    // bold is 2 in FreeType, while the map uses 1 for bold and 2 for italic. The lookups below
    // check that the scan translates them.
    preset["Multi"][1] = {"Multi", "Bold", FT_STYLE_FLAG_BOLD, 1};
    preset["Multi"][2] = {"Multi", "Italic", FT_STYLE_FLAG_ITALIC, 1};
    preset["First"][0] = {"Family", "Book", 0, 1};
    preset["Second"][0] = {"Family", "Regular", 0, 1};
    preset["Third"][0] = {"Family", "Light", 0, 1};
    preset["Third"][1] = {"Bitmap", "Regular", 0, 0}; // not scalable
    ReadFontFiles();
    const DynamicFontMap& map = *GetDynamicFontMap();
    EXPECT_EQ(map.at(FontRef("Multi", 0)), OSFont((m_Folder + "/Multi.ttc").c_str(), 0));
    EXPECT_EQ(map.at(FontRef("Multi", 1)), OSFont((m_Folder + "/Multi.ttc").c_str(), 1));
    EXPECT_EQ(map.at(FontRef("Multi", 2)), OSFont((m_Folder + "/Multi.ttc").c_str(), 2));
    // Sorted order: First, Second (usual name: replaces), Third (unusual: does not).
    EXPECT_EQ(map.at(FontRef("Family", 0)), OSFont((m_Folder + "/Second.ttf").c_str(), 0));
    EXPECT_EQ(map.count(FontRef("Bitmap", 0)), 0u);
}

TEST(FontRefOrder, NameBytesThenShorterPrefixThenStyle)
{
    // The name decides before the style does: "Arial" is a prefix of "Arial Black" and so comes
    // first, even with the higher style number.
    EXPECT_TRUE(FontRef("Arial", 3) < FontRef("Arial Black", 0));
    EXPECT_TRUE(FontRef("Arial", 0) < FontRef("Arial", 1));
    // Names are compared by byte value, so upper case comes first: 'B' is 0x42 and 'a' is 0x61.
    // Two names that differ only in case are therefore different keys.
    EXPECT_TRUE(FontRef("B", 0) < FontRef("a", 0));
    // An entry must not be less than itself, or an ordered map could not recognise equal keys.
    EXPECT_FALSE(FontRef("Arial", 1) < FontRef("Arial", 1));
}

TEST(FontLoadTargets, ModesToLoadFlags)
{
    // Modes 0 and 3 both load outlines without hinting. Mode 2 asks for the monochrome target,
    // which goes with the two-level bitmaps that BitmapSizesModesAndEmptyGlyphs checks.
    EXPECT_EQ(GetLoadTarget(0), FT_LOAD_NO_HINTING);
    EXPECT_EQ(GetLoadTarget(1), FT_LOAD_DEFAULT);
    EXPECT_EQ(GetLoadTarget(2), FT_LOAD_TARGET_MONO);
    EXPECT_EQ(GetLoadTarget(3), FT_LOAD_NO_HINTING);
}
