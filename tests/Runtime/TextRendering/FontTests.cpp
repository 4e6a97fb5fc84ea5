/*
 * Checks what Font answers for character lookups, text fitting, texture choice, waking and
 * storage, using small fonts put together glyph by glyph. A test describes glyphs with Glyph,
 * hands them to MakeFont, which caches them for lookup, and then questions the font. The storage
 * tests write a font to bytes, in places patch one field of those bytes, and load them into a
 * second font through Read. The record of script calls, the count of mesh rebuilds and the time
 * manager pointer outlive a single test, so tests clear them or compare against a value taken
 * beforehand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FontTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/TextFormatting.h"

using TextRenderingPrivate::Font;

namespace
{
// The text must match the logged error, since the lookup test searches the log for it.
const char kOverrideError[] = "Font size and style overrides are only supported for dynamic fonts.";

// Loads bytes made by WriteObjectBytes over an existing object. Fields that the transfer does not
// store, or reads and drops, keep the values the object had before.
void Read(const std::vector<uint8_t>& bytes, Object& object)
{
    ReadStreamed<false>(bytes, [&](StreamedBinaryRead<false>& transfer) { object.VirtualRedirectTransfer(transfer); });
}

// A glyph whose advance and quad width are both the given width, so a test can tell by the width
// alone which entry a lookup found. Size 0 and style 0 stand for the font's own size and plain
// style, and such entries with an index up to 255 land in the direct table.
Font::CharacterInfo Glyph(unsigned int index, float width, int size = 0, int style = 0)
{
    Font::CharacterInfo info;
    info.index = index;
    // The left edge depends on the index, so neighbouring glyphs differ in uv: index 33 gives 33 %
    // 8 = 1 and x = 0.1.
    info.uv = Rectf(0.1f * (float)(index % 8), 0.5f, 0.125f, 0.25f);
    info.vert = Rectf(1.0f, -2.0f, width, -12.0f);
    info.width = width;
    info.size = size;
    info.style = style;
    return info;
}

// Owns what the tests create: the Make helpers append to m_Objects and TearDown destroys the list.
// A test that destroys one of these objects itself must first take it out of the list, and one
// that creates an object by other means must add it.
class FontTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeFontTestClasses(); }
    void TearDown() override
    {
        // The newest goes first, so an object made later to be used with an earlier one is gone
        // before it.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroySingleObject(*it);
    }

    // The case mode also decides whether the font is dynamic: Font::kDynamicFont is one of its
    // values. It is set before CacheRects so that the glyphs are cached for the kind of font the
    // test asked for. With no glyphs given, lookups in the cache find nothing.
    Font* MakeFont(std::vector<Font::CharacterInfo> rects = {}, int convertCase = 0)
    {
        Font* font = NewFont();
        m_Objects.push_back(font);
        font->SetConvertCase(convertCase);
        font->GetCharacterRects().assign(rects.begin(), rects.end());
        font->CacheRects();
        return font;
    }
    // An Alpha8 texture with allocated pixels. A failed InitTexture marks the test as failed, but
    // the texture is still listed for destruction and returned.
    Texture2D* MakeTexture(int width, int height)
    {
        Texture2D* texture =
            static_cast<Texture2D*>(Object::Produce(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        texture->Reset();
        EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatAlpha8));
        m_Objects.push_back(texture);
        return texture;
    }
    Korva::Material* MakeMaterial()
    {
        // Built directly and not through Object::Produce, so the instance ID that references to it
        // need is assigned by hand in the next step.
        Korva::Material* material = KORVA_NEW(Korva::Material, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(material);
        // Saved texture slots, as a shader declaring them would give: setters only update existing entries.
        for (const char* name : {"_MainTex", "_BumpMap"})
        {
            Vireshold::FastPropertyName slot;
            slot.Init(name);
            // The entry starts without a texture, so the slot exists but a lookup through it still
            // gives null.
            material->GetSavedProperties().m_TexEnvs[slot] = KorvaPropertySheet::KorvaTexEnv();
        }
        // Listed only once it is complete; from here TearDown destroys it.
        m_Objects.push_back(material);
        return material;
    }

    // Raw pointers in order of creation. TearDown does not check whether an entry is still alive.
    std::vector<Object*> m_Objects;
};

// A static font with offset 32: glyph 33 is 'A', glyph 0 (the space) has no width, U+0141 lies past the table.
TEST_F(FontTest, LookupsFindTheGlyphOfACharacter)
{
    // The glyph numbers already have the offset of 32 taken off: 'A' is 65, so 65 - 32 = 33, and
    // U+0141 is 321, so 321 - 32 = 289, which is past the table's last index of 255.
    Font* font = MakeFont({Glyph(33, 10.0f), Glyph(0, 0.0f), Glyph(0x141 - 32, 4.0f)});
    font->SetAsciiStartOffset(32);
    font->SetKerning(1.5f);
    font->SetFontSize(16);
    // MakeFont cached the glyphs before the offset, kerning and size were set, so they are cached
    // again under the final settings.
    font->CacheRects();

    struct Case
    {
        int character;
        int size;
        int style;
        float width;
        bool present;
        bool logsOverride;
    };
    const Case cases[] = {
        {'A', 0, 0, 15.0f, true, false},       // kerning 1.5 widens the advance of 10
        {'A', 16, 0, 15.0f, true, false},      // the font's own size counts as 0
        {'A', 20, 0, 15.0f, true, true},       // static fonts take no size override: the size-0 glyph
        {'A', 0, 1, 15.0f, true, true},        // nor a style
        {' ', 0, 0, 0.0f, false, false},       // a table entry of width 0 is absent
        {0x141, 0, 0, 6.0f, true, false},      // from the sorted list
        {'B', 0, 0, 0.0f, false, false},       // never cached
        {0x1F, 0, 0, 0.0f, false, false},      // below the offset
    };
    // Width, presence and the logged error are checked together, because a refused override still
    // finds a glyph: 'A' at size 20 logs the error and yet returns 10 * 1.5 = 15.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.character);
        // A fresh recorder for each case, so an error logged by one case cannot satisfy the next.
        LogRecorder log;
        EXPECT_EQ(c.width, font->GetCharacterWidth(c.character, c.size, c.style));
        EXPECT_EQ(c.present, font->HasCharacter(c.character, c.size, c.style));
        EXPECT_EQ(c.logsOverride, log.Contains(kOverrideError, kError));
    }
    // The glyph number is the character less the offset, 65 - 32 = 33.
    EXPECT_EQ(33, font->GetGlyphNo('A'));

    Rectf vert, uv;
    // Starts as true so that the false expected below must have been written by the call. In the
    // same way vert and uv still hold the values of 'A' when 'B' is looked up, so the empty
    // rectangles show that a missing glyph clears them.
    bool flipped = true;
    font->GetCharacterRenderInfo('A', 0, 0, vert, uv, flipped);
    EXPECT_EQ(Glyph(33, 10.0f).vert, vert);
    EXPECT_EQ(Glyph(33, 10.0f).uv, uv);
    EXPECT_FALSE(flipped);
    font->GetCharacterRenderInfo('B', 0, 0, vert, uv, flipped);
    EXPECT_EQ(Rectf(), vert);
    EXPECT_EQ(Rectf(), uv);
}

// Case conversion touches the ASCII letters only: other characters keep their own glyphs.
TEST_F(FontTest, ConvertCaseMapsOnlyAsciiLetters)
{
    struct Case
    {
        int convertCase;
        int character;
        int glyph;
    };
    // 0x141 and 0x161 have the low bytes 0x41 and 0x61, the codes of 'A' and 'a', so a conversion
    // that looked at the low byte alone would change them. 0xE9 and 0xC9 are a lower and an upper
    // case letter outside ASCII, and must stay too. The modes 0 and 3 convert nothing.
    const Case cases[] = {
        {Font::kUpperCase, 'a', 'A'},    {Font::kUpperCase, 'z', 'Z'},    {Font::kUpperCase, 'A', 'A'},
        {Font::kUpperCase, 0x141, 0x141}, {Font::kUpperCase, 0xE9, 0xE9},  {Font::kUpperCase, 0x161, 0x161},
        {Font::kLowerCase, 'Q', 'q'},    {Font::kLowerCase, 'q', 'q'},    {Font::kLowerCase, 0x141, 0x141},
        {Font::kLowerCase, 0xC9, 0xC9},  {0, 'a', 'a'},                    {3, 'a', 'a'},
    };
    for (const Case& c : cases)
    {
        Font* font = MakeFont({}, c.convertCase);
        EXPECT_EQ(c.glyph, font->GetGlyphNo(c.character)) << c.convertCase << " " << c.character;
    }

    // Lower-case text drawn with upper-case glyphs; the accented letters find their own.
    Font* font = MakeFont({Glyph('A', 3.0f), Glyph('B', 4.0f), Glyph('C', 5.0f), Glyph(0xE9, 6.0f),
                           Glyph(0x141, 7.0f)},
                          Font::kUpperCase);
    // There is no glyph for 'a' itself; the width of 3 can only come from 'A'.
    EXPECT_EQ(3.0f, font->GetCharacterWidth('a'));
    EXPECT_EQ(4.0f, font->GetCharacterWidth('b'));
    EXPECT_EQ(5.0f, font->GetCharacterWidth('c'));
    EXPECT_EQ(6.0f, font->GetCharacterWidth(0xE9));
    EXPECT_EQ(7.0f, font->GetCharacterWidth(0x141));
}

// Glyphs 0..255 at size 0 and style 0 go to the table (a later one replaces), the rest to the sorted list (an
// equal key keeps the first); a stored index of -1 stands for the list position.
TEST_F(FontTest, CachedGlyphsGoToTheTableOrTheSortedList)
{
    // The entry with index 0xFFFFFFFF, which is -1 as a signed number, sits at position 6 and
    // therefore becomes glyph 6. The font is dynamic so that the lookups below can ask for size 12
    // and for styles without falling back to size 0.
    Font* font = MakeFont({Glyph(10, 1.0f), Glyph(10, 2.0f), Glyph(300, 5.0f), Glyph(300, 9.0f), Glyph(10, 3.0f, 12),
                           Glyph(10, 4.0f, 12, 2), Glyph(0xFFFFFFFFu, 8.0f), Glyph(255, 6.0f), Glyph(256, 7.0f)},
                          Font::kDynamicFont);
    // Two entries share index 10 at size 0 and style 0; the second, of width 2, has replaced the
    // first.
    EXPECT_EQ(2.0f, font->GetCachedTableEntry(10).width);
    EXPECT_EQ(8.0f, font->GetCachedTableEntry(6).width);
    // The resolved index is written back into the font's own list, not just into the cache.
    EXPECT_EQ(6u, font->GetCharacterRects()[6].index);
    // 255 is the last index the table takes; 256, with the same size and style, is expected in the
    // sorted list below.
    EXPECT_EQ(6.0f, font->GetCachedTableEntry(255).width);

    std::vector<std::vector<int> > sorted;
    for (const Font::CharacterInfo& info : font->GetCachedCharacters())
        sorted.push_back({(int)info.index, info.size, info.style, (int)info.width});
    // Ordered by index, then size, then style. Of the two entries for 300 the first stays, with
    // width 5, and the one of width 9 is dropped. Index 10 appears only with size 12, since its
    // size 0 entries went to the table.
    const std::vector<std::vector<int> > expected = {{10, 12, 0, 3}, {10, 12, 2, 4}, {256, 0, 0, 7}, {300, 0, 0, 5}};
    EXPECT_EQ(expected, sorted);

    EXPECT_EQ(2.0f, font->GetCharacterWidth(10));
    EXPECT_EQ(3.0f, font->GetCharacterWidth(10, 12));
    EXPECT_EQ(4.0f, font->GetCharacterWidth(10, 12, 2));
    // Size 12 exists in styles 0 and 2 but not 1. The key has to match in full: no neighbouring
    // style is used instead.
    EXPECT_EQ(0.0f, font->GetCharacterWidth(10, 12, 1));
    EXPECT_EQ(5.0f, font->GetCharacterWidth(300));
}

// An added glyph goes into both the font's list and the cache, so it can be looked up at once with
// no call to CacheRects. The frame stamp comes from the time manager in the manager context, which
// the test supplies and moves on by hand.
TEST_F(FontTest, AddedEntriesAreRecordedAndCachedAtTheCurrentFrame)
{
    TimeManager* time =
        static_cast<TimeManager*>(Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(time);
    // Must be in place before the first glyph is added, because the entries take their frame
    // number from this manager.
    SetManagerPtrInContext(ManagerContext::kTimeManager, time);
    time->SetFrameCount(41);

    Font* font = MakeFont({}, Font::kDynamicFont);
    font->SetAsciiStartOffset(32);
    font->SetFontSize(14);
    // Size 14 is the font's own, so the glyph is stored with size 0 and goes to the table at 65 -
    // 32 = 33. The next one, of size 20 and style 1, goes to the sorted list.
    font->AddCharacterInfoEntry(Rectf(0.0f, 0.0f, 0.5f, 0.5f), Rectf(0.0f, 1.0f, 6.0f, -9.0f), 7.0f, 'A', true, 14, 0);
    font->AddCharacterInfoEntry(Rectf(0.5f, 0.0f, 0.5f, 0.5f), Rectf(0.0f, 1.0f, 9.0f, -12.0f), 10.0f, 'A', false,
                                20, 1);
    ASSERT_EQ(2u, font->GetCharacterRects().size());
    // The reference is taken after both additions, since a growing list may move its elements.
    const Font::CharacterInfo& first = font->GetCharacterRects()[0];
    EXPECT_EQ(33u, first.index);
    EXPECT_EQ(0, first.size); // the font's size
    EXPECT_EQ(41, first.lastUsedInFrame);
    EXPECT_TRUE(first.flipped);
    EXPECT_EQ(7.0f, font->GetCachedTableEntry(33).width);
    EXPECT_EQ(10.0f, font->GetCharacterWidth('A', 20, 1));

    // A lookup in the texture marks the glyph used in this frame.
    time->SetFrameCount(57);
    EXPECT_TRUE(font->HasCharacterInTexture('A', 20, 1));
    // The glyph of size 20 and style 1 is the only one in the sorted list, hence index 0. Its
    // stamp moved from 41 to 57 through the lookup alone.
    EXPECT_EQ(57, font->GetCachedCharacters()[0].lastUsedInFrame);
    EXPECT_FALSE(font->HasCharacterInTexture('B'));
    // The manager is destroyed in TearDown, so the context must let go of the pointer before the
    // test ends.
    SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
}

// HasCharacter says whether the font can supply a character and HasCharacterInTexture whether its
// glyph is cached now. With no glyphs cached, the space passes the first and fails the second,
// while a tab, below 0x20, fails the first.
TEST_F(FontTest, DynamicFontsHaveEveryCharacterFromTheSpaceOn)
{
    Font* font = MakeFont({}, Font::kDynamicFont);
    EXPECT_TRUE(font->HasCharacter(0x20));
    EXPECT_TRUE(font->HasCharacter(0x4E2D));
    EXPECT_FALSE(font->HasCharacter(0x09));
    EXPECT_FALSE(font->HasCharacterInTexture(0x20));
}

TEST_F(FontTest, CharactersThatFitWithinAWidth)
{
    // Kerning is left at its default of 1, so the advances add up as given: "ab" takes 2 + 3 = 5.
    Font* font = MakeFont({Glyph('a', 2.0f), Glyph('b', 3.0f)});
    struct Case
    {
        const char* text;
        float width;
        int fit;
    };
    const Case cases[] = {
        {"ab", 10.0f, 2},   // all fit: the length
        {"ab", 5.0f, 2},    // exactly the width still fits
        {"abab", 6.0f, 2},  // 2 + 3 + 2 exceeds at index 2
        {"ba", 2.5f, 0},    // the first character is already too wide
        {"", 1.0f, 0},
        {"azb", 100.0f, -1}, // 'z' has no width
    };
    for (const Case& c : cases)
    {
        const std::vector<UTF16> text = ToUTF16(c.text);
        // The result is the index of the character that would pass the width, which equals the
        // number before it that fit. A character without width gives -1 even when there is room:
        // "azb" stops at 'z' with only 2 of 100 used.
        EXPECT_EQ(c.fit, font->GetNumCharactersThatFitWithinWidth(text.data(), (int)text.size(), c.width, 0, 0))
            << c.text << " in " << c.width;
    }
}

// The size grows in proportion to the spacing: size * wanted / line spacing, so 16 * 10 / 20 = 8
// and 16 * 30 / 20 = 24.
TEST_F(FontTest, FontSizeFromLineSpacing)
{
    Font* font = MakeFont();
    font->SetFontSize(16);
    font->SetLineSpacing(20.0f);
    EXPECT_FLOAT_EQ(8.0f, font->GetFontSizeFromSpacing(10.0f));
    EXPECT_FLOAT_EQ(24.0f, font->GetFontSizeFromSpacing(30.0f));
}

// The glyph texture: the font's own, else the default material's "_MainTex", else none.
TEST_F(FontTest, TextureComesFromTheFontOrItsMaterial)
{
    Font* font = MakeFont();
    EXPECT_EQ(nullptr, font->GetTexture());

    Korva::Material* material = MakeMaterial();
    font->SetMaterial(material);
    // The material has a "_MainTex" slot but nothing in it yet, so the result is still null.
    EXPECT_EQ(nullptr, font->GetTexture());
    Texture2D* mainTex = MakeTexture(8, 8);
    Vireshold::FastPropertyName mainTexName;
    mainTexName.Init("_MainTex");
    Vireshold::FastPropertyName otherName;
    otherName.Init("_BumpMap");
    // A texture in another slot must not be picked up; only "_MainTex" counts.
    material->SetTexture(otherName, MakeTexture(4, 4));
    EXPECT_EQ(nullptr, font->GetTexture());
    material->SetTexture(mainTexName, mainTex);
    EXPECT_EQ(mainTex, font->GetTexture());

    Texture2D* own = MakeTexture(16, 16);
    font->SetTexture(own);
    EXPECT_EQ(own, font->GetTexture());
    // A reference that no longer resolves falls back to the material.
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), own));
    // It has left the fixture's list, or TearDown would destroy it a second time. The font still
    // holds the instance ID, which now leads to no object.
    DestroySingleObject(own);
    EXPECT_EQ(mainTex, font->GetTexture());
}

// Waking: dynamic fonts get a name, open their faces and drop their glyphs; then fonts loaded from disk tell the
// scripts (dynamic ones only), fonts made in code rebuild the text meshes.
TEST_F(FontTest, AwakeFromLoadTellsScriptsOrRebuildsMeshes)
{
    // One way of waking a font, with the number of mesh rebuilds and script calls it must cause.
    struct Case
    {
        const char* what;
        bool dynamic;
        AwakeFromLoadMode mode;
        bool wrapper;
        int applyCalls;
        int rebuiltCalls;
    };
    // Both flags are set, so the loading cases wake a font that was read from disk on a loading
    // thread.
    const AwakeFromLoadMode fromDisk = (AwakeFromLoadMode)(kDidLoadFromDisk | kDidLoadThreaded);
    const Case cases[] = {
        {"dynamic, loaded, with a script object", true, fromDisk, true, 0, 1},
        {"dynamic, loaded, no script object", true, fromDisk, false, 0, 0},
        {"dynamic, made in code", true, kInstantiateOrCreateFromCodeAwakeFromLoad, true, 1, 0},
        {"static, loaded", false, fromDisk, true, 0, 0},
        {"static, made in code", false, kInstantiateOrCreateFromCodeAwakeFromLoad, false, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Font* font = MakeFont({Glyph('a', 2.0f)}, c.dynamic ? Font::kDynamicFont : 0);
        // A wrapper is needed for the script call but is not enough: the static font loaded from
        // disk has one too and is still expected to make no call.
        if (c.wrapper)
            AttachFontWrapper(*font);
        TextureRebuiltCalls().clear();
        // The counter is never set back here, so each case looks at the difference from this
        // value.
        const int applyBefore = TextRenderingPrivate::GetApplyToMeshesCount();
        LogRecorder log;
        font->AwakeFromLoad(c.mode);
        EXPECT_EQ(c.applyCalls, TextRenderingPrivate::GetApplyToMeshesCount() - applyBefore);
        // Builds a list of rebuiltCalls copies of the ID: empty for 0, one entry for 1. This
        // checks both the number of calls and the font passed.
        EXPECT_EQ(std::vector<int>(c.rebuiltCalls, font->GetInstanceID()), TextureRebuiltCalls());
        if (c.dynamic)
        {
            // MakeFont sets no names, so a dynamic font logs this error and takes "Arial" as its
            // only name.
            EXPECT_TRUE(log.Contains("Font does not contain font names!", kError));
            EXPECT_EQ(Font::FontNames{"Arial"}, font->GetFontNames());
            // The glyphs leave the list and the cache alike: the width of 'a' falls from 2 to 0.
            EXPECT_TRUE(font->GetCharacterRects().empty());
            EXPECT_EQ(0.0f, font->GetCharacterWidth('a'));
        }
        else
        {
            // A static font wakes without a log entry, a name or any change to its glyphs.
            EXPECT_TRUE(log.Entries().empty());
            EXPECT_TRUE(font->GetFontNames().empty());
            EXPECT_EQ(2.0f, font->GetCharacterWidth('a'));
        }
    }

    // A dynamic font that names its families keeps them.
    Font* named = MakeFont({}, Font::kDynamicFont);
    named->GetFontNames().push_back("Liberation Sans");
    LogRecorder log;
    // With a name present there is neither an error nor a replacement by "Arial".
    named->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_FALSE(log.Contains("Font does not contain font names!", kError));
    EXPECT_EQ(Font::FontNames{"Liberation Sans"}, named->GetFontNames());
}

// The meshes are rebuilt once for the whole call, not once for each font. Only the dynamic font
// loses its glyphs; the static one has no other source for them here and keeps its width of 3.
TEST_F(FontTest, LoadAllFontsResetsEveryFontThenRebuildsMeshes)
{
    Font* dynamicFont = MakeFont({Glyph('a', 2.0f)}, Font::kDynamicFont);
    Font* staticFont = MakeFont({Glyph('a', 3.0f)});
    const int applyBefore = TextRenderingPrivate::GetApplyToMeshesCount();
    Font::LoadAllFonts();
    EXPECT_EQ(1, TextRenderingPrivate::GetApplyToMeshesCount() - applyBefore);
    EXPECT_TRUE(dynamicFont->GetCharacterRects().empty());
    EXPECT_EQ(0.0f, dynamicFont->GetCharacterWidth('a'));
    EXPECT_EQ(3.0f, staticFont->GetCharacterWidth('a'));
}

// Without a wrapper the callback does nothing, and the same font makes exactly one call, with its
// own ID, once a wrapper is attached.
TEST_F(FontTest, ScriptCallbackNeedsAScriptObject)
{
    Font* font = MakeFont();
    TextureRebuiltCalls().clear();
    font->InvokeFontTextureRebuiltCallback();
    EXPECT_TRUE(TextureRebuiltCalls().empty());
    AttachFontWrapper(*font);
    font->InvokeFontTextureRebuiltCallback();
    EXPECT_EQ(std::vector<int>{font->GetInstanceID()}, TextureRebuiltCalls());
}

// Kerning pairs are keyed by both whole 16-bit codes: pairs that share their low bytes stay apart.
TEST_F(FontTest, KerningPairsKeepTheirWholeCodes)
{
    Font* written = MakeFont();
    // 0x141 ends in the byte 0x41, which is 'A', and 0x156 in 0x56, which is 'V'. Keys cut to
    // their low bytes would merge the first three pairs into one and leave two pairs in place of
    // four.
    written->GetKerningValues()[{0x141, 'V'}] = -2.0f;
    written->GetKerningValues()[{'A', 'V'}] = -1.0f;
    written->GetKerningValues()[{'A', 0x156}] = -3.0f;
    written->GetKerningValues()[{'A', 'W'}] = -0.5f;
    Font* loaded = MakeFont();
    Read(WriteObjectBytes(*written), *loaded);
    Font::KerningValues& pairs = loaded->GetKerningValues();
    ASSERT_EQ(4u, pairs.size());
    EXPECT_EQ(-2.0f, pairs.at({0x141, 'V'}));
    EXPECT_EQ(-1.0f, pairs.at({'A', 'V'}));
    EXPECT_EQ(-3.0f, pairs.at({'A', 0x156}));
    EXPECT_EQ(-0.5f, pairs.at({'A', 'W'}));
    // Made of codes that occur in the stored pairs but never together, so it must not be found.
    EXPECT_EQ(pairs.end(), pairs.find({0x156, 'V'}));
}

// The stored layout: field order and types, the three alignments, the font size stored as a float.
TEST_F(FontTest, StoredLayoutOfTheFont)
{
    Font* font = MakeFont();
    TypeTree tree;
    // The proxy records the fields of the transfer as a type tree instead of writing data, so the
    // tree shows names, types, order and flags as the font declares them.
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, font, (int)sizeof(Font));
    font->VirtualRedirectTransfer(proxy);
    std::vector<std::string> fields;
    std::vector<std::string> aligned;
    // Walks the direct children only; what lies inside vectors, maps and references is not listed.
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next())
    {
        // Name and type are joined into one string, so a changed order, name or type each breaks
        // the comparison. Existing data is read by this layout, so changing it affects stored
        // fonts.
        fields.push_back(std::string(field.Name()) + ":" + field.Type());
        if ((field.GetNode().m_MetaFlag & kAlignBytesFlag) != 0)
            aligned.push_back(field.Name());
    }
    const std::vector<std::string> expected = {
        "m_Name:string",          "m_AsciiStartOffset:int",  "m_Kerning:float",
        "m_LineSpacing:float",    "m_CharacterSpacing:int",  "m_CharacterPadding:int",
        "m_ConvertCase:int",      "m_DefaultMaterial:PPtr<Material>", "m_CharacterRects:vector",
        "m_Texture:PPtr<Texture>", "m_KerningValues:map",     "m_PixelScale:float",
        "m_FontData:vector",      "m_FontSize:float",        "m_Ascent:float",
        "m_DefaultStyle:unsigned int", "m_FontNames:vector", "m_FallbackFonts:vector",
        "m_FontRenderingMode:int"};
    EXPECT_EQ(expected, fields);
    // The version belongs to the font's root node; a glyph entry carries its own, checked further
    // down.
    EXPECT_EQ(4, tree.Root().GetNode().m_Version);
    for (const char* name : {"m_PixelScale", "m_FontData", "m_FallbackFonts"})
        EXPECT_NE(aligned.end(), std::find(aligned.begin(), aligned.end(), name)) << name;

    Font::CharacterInfo info;
    TypeTree infoTree;
    ProxyTransfer infoProxy(infoTree, kNoTransferInstructionFlags, &info, (int)sizeof(info));
    infoProxy.Transfer(info, "Base");
    std::vector<std::string> infoFields;
    for (TypeTreeIterator field = infoTree.Root().Children(); !field.IsNull(); field = field.Next())
        infoFields.push_back(std::string(field.Name()) + ":" + field.Type());
    // A glyph's size, style and last used frame have no stored field, so they do not survive a
    // write and read.
    EXPECT_EQ((std::vector<std::string>{"index:unsigned int", "uv:Rectf", "vert:Rectf", "width:float", "flipped:bool"}),
              infoFields);
    EXPECT_EQ(2, infoTree.Root().GetNode().m_Version);
}

// A new or reset font's values; Reset restores only its four.
TEST_F(FontTest, DefaultsOfANewFont)
{
    Font* font = MakeFont();
    EXPECT_EQ(0, font->GetAsciiStartOffset());
    EXPECT_EQ(1.0f, font->GetKerning());
    EXPECT_FLOAT_EQ(0.1f, font->GetLineSpacing());
    EXPECT_EQ(1, font->GetCharacterSpacing());
    EXPECT_EQ(0, font->GetCharacterPadding());
    EXPECT_EQ(0, font->GetConvertCase());
    EXPECT_FLOAT_EQ(0.1f, font->GetPixelScale());
    EXPECT_EQ(0, font->GetFontSize());
    EXPECT_EQ(0.0f, font->GetAscent());
    EXPECT_EQ(0u, font->GetDefaultStyle());
    EXPECT_EQ(0, font->GetFontRenderingMode());

    // The values differ from the defaults, so a field that Reset leaves alone can be told from one
    // it restores.
    font->SetAsciiStartOffset(32);
    font->SetKerning(2.0f);
    font->SetLineSpacing(3.0f);
    font->SetConvertCase(Font::kDynamicFont);
    font->SetCharacterSpacing(4);
    font->SetPixelScale(0.5f);
    font->Reset();
    EXPECT_EQ(0, font->GetAsciiStartOffset());
    EXPECT_EQ(1.0f, font->GetKerning());
    EXPECT_FLOAT_EQ(0.1f, font->GetLineSpacing());
    EXPECT_EQ(0, font->GetConvertCase());
    // Character spacing and pixel scale are not restored and keep the values set above.
    EXPECT_EQ(4, font->GetCharacterSpacing());
    EXPECT_EQ(0.5f, font->GetPixelScale());
}

// A dynamic font writes no glyph table, and a glyph table stored with a dynamic font is read and dropped.
TEST_F(FontTest, DynamicFontsStoreNoGlyphTable)
{
    Font* dynamicFont = MakeFont({Glyph('a', 2.0f), Glyph('b', 3.0f)}, Font::kDynamicFont);
    Font* bare = MakeFont({}, Font::kDynamicFont);
    // The fonts differ in their glyphs alone, so equal bytes mean that the glyphs were not
    // written.
    EXPECT_EQ(WriteObjectBytes(*bare), WriteObjectBytes(*dynamicFont));

    // A static font's data with its case field turned dynamic.
    const int32_t marker = 0x12345678;
    // The marker is not the dynamic mode, so the font counts as static and writes its two glyphs.
    // It also gives the case field a byte pattern that the search below can find.
    Font* written = MakeFont({Glyph('a', 2.0f), Glyph('b', 3.0f)}, marker);
    written->SetAsciiStartOffset(7);
    written->SetPixelScale(0.75f);
    written->SetFontSize(12);
    std::vector<uint8_t> bytes = WriteObjectBytes(*written);
    auto at = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(&marker),
                          reinterpret_cast<const uint8_t*>(&marker) + 4);
    ASSERT_NE(bytes.end(), at);
    const int32_t dynamicCase = Font::kDynamicFont;
    // Overwrites the four bytes in place, so the length and the glyph table behind the field stay
    // as they were.
    std::copy(reinterpret_cast<const uint8_t*>(&dynamicCase), reinterpret_cast<const uint8_t*>(&dynamicCase) + 4, at);

    // Holds a glyph of its own, which shows that the stored table is dropped and not merged or
    // used to clear the list: 'c' is still the only entry.
    Font* reader = MakeFont({Glyph('c', 5.0f)});
    Read(bytes, *reader);
    EXPECT_TRUE(reader->IsDynamic());
    EXPECT_EQ(7, reader->GetAsciiStartOffset());
    ASSERT_EQ(1u, reader->GetCharacterRects().size());
    EXPECT_EQ((unsigned)'c', reader->GetCharacterRects()[0].index);
    // What follows the table is read from its place.
    EXPECT_EQ(0.75f, reader->GetPixelScale());
    // The size comes after the table in the stored order, so a reader that skipped the table's
    // bytes wrongly would get another value.
    EXPECT_EQ(12, reader->GetFontSize());
}

// The size is stored as a float: whole values read back, values no int holds read as 0.
TEST_F(FontTest, StoredFontSizeReadsAsAWholePixelCount)
{
    Font* written = MakeFont();
    // A number whose float pattern is easy to find in the bytes, as the size's place is not known
    // beforehand.
    written->SetFontSize(12345);
    const std::vector<uint8_t> bytes = WriteObjectBytes(*written);
    const float stored = 12345.0f;
    auto at = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(&stored),
                          reinterpret_cast<const uint8_t*>(&stored) + 4);
    ASSERT_NE(bytes.end(), at);
    const size_t offset = (size_t)(at - bytes.begin());
    // Each pair is the float put into the data and the size expected back. 1e30 and NaN need a
    // check before the conversion, since C++ leaves the conversion of a float outside the range of
    // int undefined.
    const float cases[][2] = {{12345.0f, 12345}, {-7.0f, -7}, {1e30f, 0}, {-1e30f, 0}, {NAN, 0}};
    for (const auto& c : cases)
    {
        std::vector<uint8_t> patched = bytes;
        // Copied bytewise, because the offset need not be aligned for a float.
        std::memcpy(&patched[offset], &c[0], 4);
        Font* loaded = MakeFont();
        Read(patched, *loaded);
        EXPECT_EQ((int)c[1], loaded->GetFontSize()) << c[0];
    }
}

// The reference pass visits the material, the texture and every fallback font, in that order.
TEST_F(FontTest, ReferencePassVisitsMaterialTextureAndFallbacks)
{
    // Notes the IDs in the order they are visited and hands back each one raised by 1000, so a
    // replaced reference can be told from an untouched one.
    struct Recorder : GenerateIDFunctor
    {
        std::vector<int> seen;
        int GenerateInstanceID(int oldInstanceID, TransferMetaFlags) override
        {
            seen.push_back(oldInstanceID);
            return oldInstanceID + 1000;
        }
    };
    Font* font = MakeFont();
    Font* fallbackA = MakeFont();
    Font* fallbackB = MakeFont();
    Korva::Material* material = MakeMaterial();
    Texture2D* texture = MakeTexture(4, 4);
    font->SetMaterial(material);
    font->SetTexture(texture);
    font->GetFallbackFonts().push_back(fallbackA);
    font->GetFallbackFonts().push_back(fallbackB);

    Recorder recorder;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, true);
    remap.SetGenerateIDFunctor(&recorder);
    font->VirtualRedirectTransfer(remap);
    EXPECT_EQ((std::vector<int>{material->GetInstanceID(), texture->GetInstanceID(), fallbackA->GetInstanceID(),
                                fallbackB->GetInstanceID()}),
              recorder.seen);
    // The new IDs were written back into the font, both in a single reference and in an element of
    // the fallback list. They are compared as numbers, as no object needs to exist under them.
    EXPECT_EQ(texture->GetInstanceID() + 1000, font->GetTexturePPtr().GetInstanceID());
    EXPECT_EQ(fallbackB->GetInstanceID() + 1000, font->GetFallbackFonts()[1].GetInstanceID());
}
}
