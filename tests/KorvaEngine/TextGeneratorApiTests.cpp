// The text generator and fonts through the script API, over the built-in dynamic font of the data builder's
// built-in resources file and a static font made in code: best fit and placement as scripts read them, the
// generation cache, the record lists, disposal, the settings checks for static fonts and the atlas-rebuilt event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include "KorvaEngine/Font.h"
#include "KorvaEngine/TextGenerator.h"
#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/FontTestHooks.h"
#include "Runtime/TextRendering/TextFormatting.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/UTF8.h"
#include "BuiltinResourcesFile.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/RecordingGfxDevice.h"

namespace KE = KorvaEngine;

namespace
{
// What the probe's handlers saw, in order.
std::vector<std::string> gTextGeneratorProbeSeen;
// These handles stay null until RegisterTextGeneratorProbe has run; the event test builds its
// delegates from them.
BrannocMethod* gTextGeneratorFirstHandler = nullptr;
BrannocMethod* gTextGeneratorSecondHandler = nullptr;
BrannocMethod* gTextGeneratorRebuildCallback = nullptr;

// Reads the handler's first argument as the font. A null font becomes a readable entry, so a wrong
// call fails the comparison and does not crash.
std::string TextGeneratorProbeFontName(void** args)
{
    auto* font = static_cast<KE::Font*>(args[0]);
    return font != nullptr ? font->name() : std::string("(null)");
}

// Defines a script class whose static methods are C++ lambdas. Each one adds an entry to the
// shared list, so the order of the entries is the order of the calls.
void RegisterTextGeneratorProbe(BrannocImage* image)
{
    BrannocClass* probe = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "TextGeneratorProbe"});
    // Needs the script Font class to be resolved already, as the handlers' parameter type is taken
    // from it.
    BrannocType* fontType = brannoc_class_get_type(KE::Font::s_Class);
    gTextGeneratorFirstHandler = brannoc::AddMethod(
        probe, {.name = "First",
                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                    gTextGeneratorProbeSeen.push_back("first " + TextGeneratorProbeFontName(args));
                    return nullptr;
                },
                .parameters = {fontType},
                .flags = brannoc::kMethodStatic});
    gTextGeneratorSecondHandler = brannoc::AddMethod(
        probe, {.name = "Second",
                .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                    gTextGeneratorProbeSeen.push_back("second " + TextGeneratorProbeFontName(args));
                    return nullptr;
                },
                .parameters = {fontType},
                .flags = brannoc::kMethodStatic});
    // The font's own callback takes no parameters, so its entry carries no font name.
    gTextGeneratorRebuildCallback = brannoc::AddMethod(
        probe, {.name = "Rebuilt",
                .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                    gTextGeneratorProbeSeen.push_back("callback");
                    return nullptr;
                },
                .flags = brannoc::kMethodStatic});
}

// Null stays a null script string and does not turn into an empty one.
BrannocString* TextGeneratorString(const char* text)
{
    return text != nullptr ? brannoc::NewString(text) : nullptr;
}

// Generator tests over the built-in font of the data builder's built-in resources file.
class TextGeneratorApiTest : public ObjectScriptTest
{
protected:
    // The built-in resources are read once for the suite.
    static void SetUpTestSuite()
    {
        ObjectScriptTest::SetUpTestSuite();
        static bool registered = false;
        // Registration is kept to once per process, even if the suite is set up again.
        if (!registered)
        {
            registered = true;
            brannoc::RegisterAssembly("Assembly-TextGeneratorProbe.dll", &RegisterTextGeneratorProbe);
        }
        InitializeAsyncReadManager();
        // A failed write ends the set-up here, before the resource manager is asked to load the
        // file.
        ASSERT_NO_FATAL_FAILURE(s_Resources.Write("korva_text_generator_api"));
        // The device goes in before the resources are initialised and comes out at the end of the
        // suite, so it is there whenever a test touches the font's texture.
        recordinggfx::Install();
        GetBuiltinResourceManager().InitializeResources();
    }

    static void TearDownTestSuite()
    {
        s_Resources.Remove();
        recordinggfx::Uninstall();
    }

    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        // The lookup goes by class and name, and the unchecked cast relies on the class given.
        m_Native = static_cast<TextRenderingPrivate::Font*>(
            GetBuiltinResourceManager().GetResource(ClassID(Font), "Arial.ttf"));
        ASSERT_NE(m_Native, nullptr);
        m_Font = reinterpret_cast<KE::Font*>(Scripting::ScriptingWrapperFor(m_Native));
        ASSERT_NE(m_Font, nullptr);
        // The font and its wrapper are shared by the tests, so a callback left by one would fire
        // in the next.
        m_Font->m_FontTextureRebuildCallback = nullptr;
        gTextGeneratorProbeSeen.clear();
    }

    void TearDown() override
    {
        // The event is static and outlives the test. Clearing it here also drops the handlers of a
        // test that stopped halfway.
        KE::Font::textureRebuilt = nullptr;
        ObjectScriptTest::TearDown();
    }

    // "Hello world" in a 200 x 50 rectangle, centred on the pivot, best fit 10..40.
    KE::TextGenerationSettings HelloSettings() const
    {
        KE::TextGenerationSettings settings;
        settings.font = m_Font;
        settings.color = KE::Color(1.0f, 1.0f, 1.0f, 1.0f);
        settings.lineSpacing = 1.0f;
        settings.richText = true;
        settings.textAnchor = KE::TextAnchor::MiddleCenter;
        // No font size is given, since best fit picks one from the range below. A test that turns
        // best fit off sets its own size.
        settings.resizeTextForBestFit = true;
        settings.resizeTextMinSize = 10;
        settings.resizeTextMaxSize = 40;
        settings.generationExtents = KE::Vector2(200.0f, 50.0f);
        // With the pivot in the middle, positions are measured from the centre of the rectangle.
        settings.pivot = KE::Vector2(0.5f, 0.5f);
        return settings;
    }

    static inline BuiltinResourcesFile s_Resources;
    TextRenderingPrivate::Font* m_Native = nullptr;
    KE::Font* m_Font = nullptr;
};

// The counter runs on through the whole process, so tests compare differences and not its value.
int TextGeneratorCalls()
{
    return TextRenderingPrivate::GetStringRenderInfoCallCount();
}
}

// The scripts' own best-fit road: the size found equals the largest size at which a size-by-size layout without best
// fit keeps every character; the line box is centred on the pivot; an equal second request lays nothing out.
TEST_F(TextGeneratorApiTest, HelloWorldFitsAtTheLargestSizeCentredAndCached)
{
    KE::TextGenerator* generator = KE::TextGenerator::New();
    BrannocString* hello = TextGeneratorString("Hello world");
    // The time handed to RunFrameAt; it moves on by 0.02 before each frame and never goes back.
    double seconds = 0.0;
    // The largest size whose layout without best fit keeps every character on one line; each size in a frame of its
    // own, as the atlas keeps only the glyphs of the current frame.
    auto largestBySize = [&](const KE::Vector2& extents) {
        KE::TextGenerationSettings bySize = HelloSettings();
        bySize.resizeTextForBestFit = false;
        bySize.generationExtents = extents;
        // Stays -1 if no size fits, which the range checks on the result catch.
        int largest = -1;
        // The same range as the best-fit limits in HelloSettings, so both ways choose from the
        // same sizes.
        for (int size = 10; size <= 40; ++size)
        {
            RunFrameAt(seconds += 0.02);
            bySize.fontSize = size;
            EXPECT_TRUE(generator->Populate(hello, bySize));
            // 11 characters and the end entry make 12 quads of 4 vertices. A dropped character
            // lowers the count, and a wrapped text has more than one line.
            if (generator->vertexCount() == 4 * 12 && generator->lineCount() == 1)
                largest = size;
        }
        return largest;
    };
    // A narrower rectangle whose answer lies inside the range.
    const int narrow = largestBySize(KE::Vector2(120.0f, 50.0f));
    // Strictly inside the range, so the answer comes from the search and is not just one of the
    // limits.
    ASSERT_GT(narrow, 10);
    ASSERT_LT(narrow, 40);
    // The best-fit request gets a fresh frame too, so the glyphs of the sizes tried before do not
    // take up its atlas.
    RunFrameAt(seconds += 0.02);
    KE::TextGenerationSettings narrowSettings = HelloSettings();
    narrowSettings.generationExtents = KE::Vector2(120.0f, 50.0f);
    ASSERT_TRUE(generator->Populate(hello, narrowSettings));
    EXPECT_EQ(generator->fontSizeUsedForBestFit(), narrow);

    const int largest = largestBySize(KE::Vector2(200.0f, 50.0f));
    // A wider rectangle of the same height cannot force a smaller size.
    ASSERT_GE(largest, narrow);
    RunFrameAt(seconds += 0.02);
    const KE::TextGenerationSettings settings = HelloSettings();
    ASSERT_TRUE(generator->Populate(hello, settings));
    EXPECT_EQ(generator->fontSizeUsedForBestFit(), largest);
    // The three lists are read once and held; the pointer to the vertices is compared again after
    // the repeated requests.
    KE::UIVertexList* verts = generator->verts();
    KE::UICharInfoList* characters = generator->characters();
    KE::UILineInfoList* lines = generator->lines();
    EXPECT_EQ(verts->Count(), 4 * 12);
    EXPECT_EQ(characters->Count(), 12);
    ASSERT_EQ(lines->Count(), 1);
    // The space counts as visible, the end entry does not.
    EXPECT_EQ(generator->characterCountVisible(), 11);

    const float left = characters->At(0).cursorPos.x;
    // The right edge is the caret of the last letter plus that letter's width.
    const float right = characters->At(10).cursorPos.x + characters->At(10).charWidth;
    // Carets sit on the line's top moved down by the extra ascent of the size over the font's own line spacing.
    const float lineHeight = (float)lines->At(0).height;
    const float extraAscent =
        std::floor(m_Native->GetAscent() * (lineHeight / m_Native->GetLineSpacing() - 1.0f) + 0.5f);
    const float top = characters->At(0).cursorPos.y + extraAscent;
    // y grows upwards, so the bottom is the top less the line's height.
    const float bottom = top - lineHeight;
    // A centred line has its middle at the pivot, which is 0; one unit of slack allows for
    // rounding.
    EXPECT_NEAR((left + right) * 0.5f, 0.0f, 1.0f);
    EXPECT_NEAR((top + bottom) * 0.5f, 0.0f, 1.0f) << top << " " << bottom;
    EXPECT_GT(right - left, 120.0f) << "wider than the narrow rectangle's text";

    const int calls = TextGeneratorCalls();
    EXPECT_TRUE(generator->Populate(hello, settings));
    // A new string object and new settings with equal contents, so the match has to be by value
    // and not by reference.
    EXPECT_TRUE(generator->Populate(TextGeneratorString("Hello world"), HelloSettings()));
    EXPECT_EQ(TextGeneratorCalls(), calls) << "equal text and settings lay nothing out";
    EXPECT_EQ(generator->verts(), verts);
    generator->Dispose();
}

// Growing the built-in font's atlas raises textureRebuilt once with the font, handlers in order, then the font's
// own callback; a removed handler is not called again.
TEST_F(TextGeneratorApiTest, AtlasGrowthRaisesTextureRebuiltThenTheFontsCallback)
{
    // The delegates are kept in variables because the same objects are needed to remove them
    // later.
    BrannocDelegate* first = brannoc::NewDelegate(KE::Font::s_TextureRebuiltClass, gTextGeneratorFirstHandler);
    BrannocDelegate* second = brannoc::NewDelegate(KE::Font::s_TextureRebuiltClass, gTextGeneratorSecondHandler);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    KE::Font::add_textureRebuilt(first);
    KE::Font::add_textureRebuilt(second);
    m_Font->m_FontTextureRebuildCallback =
        brannoc::NewDelegate(KE::Font::s_FontTextureRebuildCallbackClass, gTextGeneratorRebuildCallback);
    ASSERT_NE(m_Font->m_FontTextureRebuildCallback, nullptr);

    // Room for the grown atlas on the recording device.
    const int savedLimit = gGraphicsCaps.maxTextureSize;
    gGraphicsCaps.maxTextureSize = 4096;
    // Measured before the request, as the baseline for the growth check.
    const int width = m_Native->GetTextureWidth();
    std::vector<UTF16> glyphs;
    // 26 capitals at size 64 are what makes the atlas outgrow its present size.
    for (UTF16 c = 'A'; c <= 'Z'; ++c)
        glyphs.push_back(c);
    const bool cached = m_Native->CacheFontForText(glyphs.data(), (int)glyphs.size(), 64, 0, {});
    // Put back before the assertion, which would leave the test on failure and let the raised
    // limit reach other tests.
    gGraphicsCaps.maxTextureSize = savedLimit;
    ASSERT_TRUE(cached);
    // The event is raised only for a rebuilt atlas, so growth is checked first. Comparing areas
    // also counts growth in height alone.
    ASSERT_GT(m_Native->GetTextureWidth() * m_Native->GetTextureHeight(), width * width) << "the atlas grew";
    const std::vector<std::string> expected = {"first Arial.ttf", "second Arial.ttf", "callback"};
    EXPECT_EQ(gTextGeneratorProbeSeen, expected);

    KE::Font::remove_textureRebuilt(first);
    gTextGeneratorProbeSeen.clear();
    // Raises the event directly, without another growth, so the lists differ only by the removed
    // handler.
    KE::Font::InvokeTextureRebuilt_Internal(m_Font);
    const std::vector<std::string> afterRemove = {"second Arial.ttf", "callback"};
    EXPECT_EQ(gTextGeneratorProbeSeen, afterRemove);
    KE::Font::remove_textureRebuilt(second);
    // Removing the last handler leaves null and not an empty delegate.
    EXPECT_EQ(KE::Font::textureRebuilt, nullptr);
}

TEST_F(TextGeneratorApiTest, FontProperties)
{
    EXPECT_TRUE(m_Font->dynamic());
    EXPECT_EQ(m_Font->fontSize(), m_Native->GetFontSize());
    EXPECT_TRUE(m_Font->HasCharacter('A'));
    // The script reference has to be true exactly when the engine font's material resolves to an
    // object.
    EXPECT_EQ((bool)m_Font->material(), m_Native->GetMaterial().Resolve() != nullptr);
}

// One generation or two for a pair of requests.
TEST_F(TextGeneratorApiTest, GenerationCache)
{
    struct Case
    {
        const char* name;
        std::function<void(KE::TextGenerationSettings&)> change;
        // How many generations the pair of requests should cost: 1 when the second is answered
        // from the cache, 2 when it is not.
        int generations;
        // The default repeats the first request's text, so only the last case changes it.
        const char* secondText = "Hello world";
    };
    KE::Font* other = reinterpret_cast<KE::Font*>(Scripting::ScriptingWrapperFor(
        GetBuiltinResourceManager().GetResource(ClassID(Font), "Arial.ttf")));
    ASSERT_EQ(other, m_Font) << "one wrapper per font";
    // A second font object, used to show that a different font is a different request.
    TextRenderingPrivate::Font* copy = static_cast<TextRenderingPrivate::Font*>(
        Object::Produce(ClassID(Font), 0, kMemFont, kCreateObjectDefault));
    copy->Reset();
    copy->SetConvertCase(0);
    copy->CacheRects();
    // One glyph is enough, as the case counts generations and does not look at the layout.
    copy->AddCharacterInfoEntry(Rectf(), Rectf(0.0f, -1.0f, 5.0f, -8.0f), 6.0f, 'H', false);
    auto* copyWrapper = reinterpret_cast<KE::Font*>(Scripting::ScriptingWrapperFor(copy));
    // Colours are compared in steps of 1/255: 0.001 is about a quarter of a step and still equal,
    // 0.01 is about two and a half. The other floats have a small tolerance. A maximum of 39
    // regenerates even if the size found would be the same, because requests are compared and not
    // results.
    const Case cases[] = {
        {"equal", [](KE::TextGenerationSettings&) {}, 1},
        {"only generateOutOfBounds", [](KE::TextGenerationSettings& s) { s.generateOutOfBounds = true; }, 1},
        {"colour below a step", [](KE::TextGenerationSettings& s) { s.color = KE::Color(1.0f, 0.001f, 1.0f, 1.0f); },
         1},
        {"colour a step apart", [](KE::TextGenerationSettings& s) { s.color = KE::Color(1.0f, 0.01f, 1.0f, 1.0f); },
         2},
        {"another font",
         [&](KE::TextGenerationSettings& s) {
             s.font = copyWrapper;
             // Best fit is turned off because a static font does not support it.
             s.resizeTextForBestFit = false;
         },
         2},
        {"size", [](KE::TextGenerationSettings& s) { s.resizeTextMaxSize = 39; }, 2},
        {"pivot", [](KE::TextGenerationSettings& s) { s.pivot = KE::Vector2(0.5f, 0.6f); }, 2},
        {"pivot within tolerance", [](KE::TextGenerationSettings& s) { s.pivot = KE::Vector2(0.5f, 0.5000001f); },
         1},
        {"anchor", [](KE::TextGenerationSettings& s) { s.textAnchor = KE::TextAnchor::UpperLeft; }, 2},
        {"other text", [](KE::TextGenerationSettings&) {}, 2, "Hello World"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new generator for each case starts with nothing cached.
        KE::TextGenerator* generator = KE::TextGenerator::New();
        KE::TextGenerationSettings settings = HelloSettings();
        settings.color = KE::Color(1.0f, 0.0f, 1.0f, 1.0f);
        const int before = TextGeneratorCalls();
        generator->Populate(TextGeneratorString("Hello world"), settings);
        // The cost of one generation is measured and not assumed, and the expected total is a
        // multiple of it.
        const int firstCost = TextGeneratorCalls() - before;
        // Changed only after the first request, so the pair differs in this one point.
        c.change(settings);
        generator->Populate(TextGeneratorString(c.secondText), settings);
        EXPECT_EQ(TextGeneratorCalls() - before, firstCost * c.generations);
        generator->Dispose();
    }

    // Invalidate, null strings and the preferred sizes' forced settings.
    KE::TextGenerator* generator = KE::TextGenerator::New();
    const KE::TextGenerationSettings settings = HelloSettings();
    int before = TextGeneratorCalls();
    // A new generator holds no valid result, so even a null text is generated once.
    generator->Populate(nullptr, settings);
    generator->Populate(nullptr, settings);
    EXPECT_EQ(TextGeneratorCalls() - before, 1) << "null strings compare equal";
    // Makes the next request generate again although neither text nor settings changed.
    generator->Invalidate();
    generator->Populate(nullptr, settings);
    EXPECT_EQ(TextGeneratorCalls() - before, 2) << "Invalidate";
    BrannocString* hello = TextGeneratorString("Hello world");
    KE::TextGenerationSettings plain = settings;
    plain.resizeTextForBestFit = false;
    plain.fontSize = 20;
    const float width = generator->GetPreferredWidth(hello, plain);
    EXPECT_GT(width, 0.0f);
    EXPECT_GT(generator->GetPreferredHeight(hello, plain), 0.0f);
    // The last request before this point was for the preferred height. The width request differs
    // from it, and the caller's own settings differ from the width's, so each of the two calls
    // below generates.
    before = TextGeneratorCalls();
    generator->GetPreferredWidth(hello, plain);
    generator->Populate(hello, plain);
    EXPECT_EQ(TextGeneratorCalls() - before, 2) << "the preferred width's settings differ from the caller's";
    generator->Dispose();
    // The second font is not registered with the fixture, so the test destroys it, after its
    // generators are disposed.
    DestroySingleObject(copy);
}

// Without a font nothing is generated and the lists are left alone; an empty text has the one default quad.
TEST_F(TextGeneratorApiTest, NoFontAndEmptyText)
{
    KE::TextGenerator* generator = KE::TextGenerator::New();
    KE::TextGenerationSettings settings = HelloSettings();
    ASSERT_TRUE(generator->Populate(TextGeneratorString("AB"), settings));
    KE::UIVertexList* verts = generator->verts();
    const int kept = verts->Count();
    // More than one quad, so these contents cannot be mistaken for the default quad of an empty
    // text.
    ASSERT_GT(kept, 4);
    const int bestFitSize = generator->fontSizeUsedForBestFit();

    settings.font = nullptr;
    // The request fails, and the counts below read 0 although the generator held a good result a
    // moment ago.
    EXPECT_FALSE(generator->Populate(TextGeneratorString("AB"), settings));
    EXPECT_EQ(generator->vertexCount(), 0);
    EXPECT_EQ(generator->characterCount(), 0);
    EXPECT_EQ(generator->lineCount(), 0);
    EXPECT_EQ(generator->fontSizeUsedForBestFit(), bestFitSize) << "not gated by valid";
    // The list is refilled when verts is called again, so the pointer held here still shows the
    // old contents.
    EXPECT_EQ(verts->Count(), kept) << "not read yet";
    // The arrays come back with length 0 and not as null.
    EXPECT_EQ(brannoc_array_length(generator->GetVerticesArray()), 0u);
    EXPECT_EQ(brannoc_array_length(generator->GetCharactersArray()), 0u);
    EXPECT_EQ(brannoc_array_length(generator->GetLinesArray()), 0u);
    const KE::Rect extents = generator->rectExtents();
    EXPECT_EQ(extents.m_XMin, 0.0f);
    EXPECT_EQ(extents.m_YMin, 0.0f);

    settings = HelloSettings();
    ASSERT_TRUE(generator->Populate(TextGeneratorString(""), settings));
    EXPECT_EQ(generator->verts()->Count(), 4);
    EXPECT_EQ(generator->characters()->Count(), 1);
    EXPECT_EQ(generator->lines()->Count(), 1);
    EXPECT_EQ(generator->characterCountVisible(), 0);
    BrannocArray* array = generator->GetVerticesArray();
    // Fatal on failure, because the loop reads four elements.
    ASSERT_EQ(brannoc_array_length(array), 4u);
    for (uintptr_t i = 0; i < 4; ++i)
    {
        // The address is worked out from the size of the C++ struct, so its layout has to match
        // the script's vertex.
        const auto& vertex =
            *reinterpret_cast<const KE::UIVertex*>(ScriptArrayElementAddress(array, sizeof(KE::UIVertex), i));
        EXPECT_EQ(vertex.normal.z, -1.0f);
        EXPECT_EQ(vertex.color.r, 255);
        EXPECT_EQ(vertex.color.a, 255);
        EXPECT_EQ(vertex.tangent.x, 1.0f);
        EXPECT_EQ(vertex.tangent.w, -1.0f);
    }
    generator->Dispose();
}

// The caller's list keeps a longer backing array (the count hides stale entries) and gets a new one when too short.
TEST_F(TextGeneratorApiTest, CallersListsAreFilledInPlace)
{
    // Room for 2 characters means 2 + 1 entries with the end: 12 vertices and 3 characters. The 20
    // lines do not follow from it.
    KE::TextGenerator* generator = KE::TextGenerator::New(2);
    ASSERT_EQ(brannoc_array_length(generator->m_Verts->_items), 12u);
    ASSERT_EQ(generator->m_Characters->Capacity(), 3);
    ASSERT_EQ(generator->m_Lines->Capacity(), 20);
    KE::TextGenerationSettings settings = HelloSettings();
    ASSERT_TRUE(generator->Populate(TextGeneratorString("Hello world"), settings));

    KE::UIVertexList* list = KE::UIVertexList::New();
    generator->GetVertices(list);
    EXPECT_EQ(list->Count(), 48);
    BrannocArray* grown = list->_items;
    // The fill below has to raise this by one, which is how a script list lets running
    // enumerations notice a change.
    const int32_t version = list->_version;
    ASSERT_TRUE(generator->Populate(TextGeneratorString("Hi"), settings));
    generator->GetVertices(list);
    // Two letters and the end entry, 3 * 4 vertices in an array that has room for 48.
    EXPECT_EQ(list->Count(), 12);
    EXPECT_EQ(list->_items, grown) << "a longer array is kept";
    EXPECT_EQ(list->_version, version + 1);
    // 18 characters and the end entry need 19 * 4 = 76 vertices, more than the 48 the kept array
    // was made for.
    ASSERT_TRUE(generator->Populate(TextGeneratorString("Hello world, again"), settings));
    generator->GetVertices(list);
    EXPECT_EQ(list->Count(), generator->vertexCount());
    EXPECT_NE(list->_items, grown) << "a shorter array is replaced";

    // Each name goes into the trace, so a failure tells which getter it came from.
    const std::pair<const char*, std::function<void()>> nullLists[] = {
        {"GetVertices", [&] { generator->GetVertices(nullptr); }},
        {"GetCharacters", [&] { generator->GetCharacters(nullptr); }},
        {"GetLines", [&] { generator->GetLines(nullptr); }},
    };
    for (const auto& call : nullLists)
    {
        SCOPED_TRACE(call.first);
        ExpectRaises(call.second, "System.ArgumentException", "The results list cannot be null");
    }
    generator->Dispose();
}

// After Dispose every member that reaches the engine raises; a second disposal and the finalizer free nothing.
TEST_F(TextGeneratorApiTest, DisposedGeneratorRaisesGetRef)
{
    KE::TextGenerator* generator = KE::TextGenerator::New();
    ASSERT_NE(generator->m_Ptr, nullptr);
    generator->Dispose();
    // The cleared pointer is what lets the second Dispose and the finalizer below find nothing to
    // free.
    EXPECT_EQ(generator->m_Ptr, nullptr);
    generator->Dispose();
    // Called directly, so the test does not wait for a garbage collection.
    KE::TextGenerator::Finalize(generator);
    const KE::TextGenerationSettings settings = HelloSettings();
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"PopulateAlways", [&] { generator->PopulateAlways(TextGeneratorString("A"), settings); }},
        {"characterCountVisible", [&] { generator->characterCountVisible(); }},
        {"vertexCount", [&] { generator->vertexCount(); }},
        {"characterCount", [&] { generator->characterCount(); }},
        {"lineCount", [&] { generator->lineCount(); }},
        {"fontSizeUsedForBestFit", [&] { generator->fontSizeUsedForBestFit(); }},
        {"rectExtents", [&] { generator->rectExtents(); }},
        {"verts", [&] { generator->verts(); }},
        {"GetLinesArray", [&] { generator->GetLinesArray(); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        // The message is "GetRef", so the error comes from reaching for the engine object and not
        // from the script object itself being null.
        ExpectRaises(call.second, "System.NullReferenceException", "GetRef");
    }
}

namespace
{
// A static font made in code: size 10, line spacing 12, glyphs 'A', 'B', 'C' and the space.
class TextGeneratorStaticFontTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        // Each test gets a font of its own, and TearDown destroys it.
        m_Native = static_cast<TextRenderingPrivate::Font*>(
            Object::Produce(ClassID(Font), 0, kMemFont, kCreateObjectDefault));
        m_Native->Reset();
        m_Native->SetConvertCase(0);
        m_Native->SetFontSize(10);
        m_Native->SetLineSpacing(12.0f);
        m_Native->SetAscent(8.0f);
        m_Native->CacheRects();
        // The glyphs share one piece of the texture, since the tests look at placement and not at
        // what is drawn.
        const Rectf uv(0.0f, 0.0f, 0.25f, 0.5f);
        // The second rectangle is the glyph's box relative to the caret, and the next number is
        // how far the caret moves on. The space below has an empty box and an advance only.
        m_Native->AddCharacterInfoEntry(uv, Rectf(1.0f, -2.0f, 6.0f, -8.0f), 8.0f, 'A', false);
        m_Native->AddCharacterInfoEntry(uv, Rectf(0.0f, -1.0f, 7.0f, -9.0f), 10.0f, 'B', false);
        m_Native->AddCharacterInfoEntry(uv, Rectf(0.0f, -2.0f, 5.0f, -8.0f), 6.0f, 'C', false);
        m_Native->AddCharacterInfoEntry(Rectf(), Rectf(), 5.0f, ' ', false);
        m_Font = reinterpret_cast<KE::Font*>(Scripting::ScriptingWrapperFor(m_Native));
        ASSERT_NE(m_Font, nullptr);
    }
    void TearDown() override
    {
        // Destroyed before the base tears down, while the scripting side its wrapper belongs to is
        // still up.
        DestroySingleObject(m_Native);
        ObjectScriptTest::TearDown();
    }

    KE::TextGenerationSettings Settings() const
    {
        // Size, style and best fit keep their defaults, so these settings ask nothing of the font
        // that it cannot do.
        KE::TextGenerationSettings settings;
        settings.font = m_Font;
        settings.color = KE::Color(1.0f, 1.0f, 1.0f, 1.0f);
        settings.lineSpacing = 1.0f;
        settings.generationExtents = KE::Vector2(200.0f, 50.0f);
        return settings;
    }

    TextRenderingPrivate::Font* m_Native = nullptr;
    KE::Font* m_Font = nullptr;
};

size_t TextGeneratorWarnings(const LogCapture& log, const std::string& text)
{
    // Held in a variable so that begin and end come from the same container.
    const std::vector<LogCapture::Line> lines = log.Lines();
    return (size_t)std::count_if(lines.begin(), lines.end(), [&](const LogCapture::Line& line) {
        return line.kind == LogType_Warning && line.text.find(text) != std::string::npos;
    });
}
}

// Size, style and best fit on a static font are warned about and dropped; the cache compares the settings as given.
TEST_F(TextGeneratorStaticFontTest, OverridesAreWarnedAndCleared)
{
    EXPECT_FALSE(m_Font->dynamic());
    EXPECT_EQ(m_Font->fontSize(), 10);
    EXPECT_TRUE(m_Font->HasCharacter('B'));
    EXPECT_FALSE(m_Font->HasCharacter('Z'));

    KE::TextGenerator* generator = KE::TextGenerator::New();
    KE::TextGenerationSettings settings = Settings();
    // Size and style together give one warning and best fit gives another, which is why the checks
    // below expect one of each.
    settings.fontSize = 20;
    settings.fontStyle = KE::FontStyle::Bold;
    settings.resizeTextForBestFit = true;
    settings.resizeTextMinSize = 10;
    settings.resizeTextMaxSize = 40;
    {
        // A capture in its own block sees the lines of this request alone.
        LogCapture log;
        ASSERT_TRUE(generator->Populate(TextGeneratorString("ABC"), settings));
        EXPECT_EQ(TextGeneratorWarnings(log, "Font size and style overrides are only supported for dynamic fonts."),
                  1u);
        EXPECT_EQ(TextGeneratorWarnings(log, "BestFit is only suppoerted for dynamic fonts."), 1u);
    }
    // Laid out at the font's own size: the advances 8 + 10 + 6.
    KE::UICharInfoList* characters = generator->characters();
    ASSERT_EQ(characters->Count(), 4);
    // Entry 3 is the end caret, so the distance from entry 0 covers three advances.
    EXPECT_FLOAT_EQ(characters->At(3).cursorPos.x - characters->At(0).cursorPos.x, 24.0f);
    EXPECT_EQ(generator->fontSizeUsedForBestFit(), 10) << "the font's own size";
    // Three letters and the end entry, at 4 vertices each.
    EXPECT_EQ(generator->vertexCount(), 16);
    EXPECT_EQ(generator->characterCountVisible(), 3);

    const int calls = TextGeneratorCalls();
    {
        LogCapture log;
        EXPECT_TRUE(generator->Populate(TextGeneratorString("ABC"), settings));
        // If the cache held the cleaned settings, the size of 20 would differ from them on each
        // call, and the layout and its warnings would repeat.
        EXPECT_TRUE(log.Lines().empty());
    }
    EXPECT_EQ(TextGeneratorCalls(), calls) << "the next equal request does not regenerate";

    // A rectangle lower than one line keeps nothing: no quads, no visible characters.
    settings = Settings();
    // 5 is less than the font's line spacing of 12, so not even one line fits.
    settings.generationExtents = KE::Vector2(200.0f, 5.0f);
    ASSERT_TRUE(generator->Populate(TextGeneratorString("ABC"), settings));
    EXPECT_EQ(generator->characterCountVisible(), 0);
    EXPECT_LE(generator->vertexCount(), 4);
    // Whatever number of entries is left, each has to be collapsed to zero position and width.
    for (int i = 0; i < generator->characters()->Count(); ++i)
    {
        EXPECT_EQ(generator->characters()->At(i).cursorPos.x, 0.0f);
        EXPECT_EQ(generator->characters()->At(i).charWidth, 0.0f);
    }
    generator->Dispose();
}

// The settings' own comparison, field by field as the cache uses it.
TEST(TextGenerationSettingsApi, EqualsComparesAllButGenerateOutOfBounds)
{
    struct Case
    {
        const char* name;
        std::function<void(KE::TextGenerationSettings&)> change;
        bool equal;
    };
    // Green starts at 0, so 0.001 stays below one step of 1/255 and compares equal, while 0.01 is
    // more than two steps away. For line spacing, 1.0000001 is within the float tolerance and 1.01
    // is not.
    const Case cases[] = {
        {"nothing", [](KE::TextGenerationSettings&) {}, true},
        {"generateOutOfBounds", [](KE::TextGenerationSettings& s) { s.generateOutOfBounds = true; }, true},
        {"colour 0.001", [](KE::TextGenerationSettings& s) { s.color.g = 0.001f; }, true},
        {"colour 0.01", [](KE::TextGenerationSettings& s) { s.color.g = 0.01f; }, false},
        {"line spacing within tolerance", [](KE::TextGenerationSettings& s) { s.lineSpacing = 1.0000001f; }, true},
        {"line spacing", [](KE::TextGenerationSettings& s) { s.lineSpacing = 1.01f; }, false},
        {"font size", [](KE::TextGenerationSettings& s) { s.fontSize = 1; }, false},
        {"min size", [](KE::TextGenerationSettings& s) { s.resizeTextMinSize = 1; }, false},
        {"max size", [](KE::TextGenerationSettings& s) { s.resizeTextMaxSize = 1; }, false},
        {"style", [](KE::TextGenerationSettings& s) { s.fontStyle = KE::FontStyle::Italic; }, false},
        {"rich text", [](KE::TextGenerationSettings& s) { s.richText = true; }, false},
        {"best fit", [](KE::TextGenerationSettings& s) { s.resizeTextForBestFit = true; }, false},
        {"bounds", [](KE::TextGenerationSettings& s) { s.updateBounds = true; }, false},
        {"horizontal", [](KE::TextGenerationSettings& s) { s.horizontalOverflow = KE::HorizontalWrapMode::Overflow; },
         false},
        {"vertical", [](KE::TextGenerationSettings& s) { s.verticalOverflow = KE::VerticalWrapMode::Overflow; }, false},
        {"extents", [](KE::TextGenerationSettings& s) { s.generationExtents.y = 51.0f; }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KE::TextGenerationSettings a;
        a.color = KE::Color(1.0f, 0.0f, 0.0f, 1.0f);
        a.lineSpacing = 1.0f;
        a.generationExtents = KE::Vector2(200.0f, 50.0f);
        // A copy, so the two differ only in what the case changes.
        KE::TextGenerationSettings b = a;
        c.change(b);
        EXPECT_EQ(a.Equals(b), c.equal);
        // Compared both ways round, as the answer must not depend on which side holds the change.
        EXPECT_EQ(b.Equals(a), c.equal);
    }
}

// Derived metrics: truncation toward zero, the ascent added to the vertical ones, corners swapped when flipped.
TEST(CharacterInfoApi, DerivedMetrics)
{
    struct Case
    {
        KE::Rect vert;
        float width;
        int32_t ascent;
        // In the second case x runs from -1.5 to 2.4, which gives -1 and 2, and y runs from -0.5
        // down to -3.2, which gives 0 and -3. Rounding down would give -2 and -4 instead.
        int32_t advance, glyphWidth, glyphHeight, minX, maxX, minY, maxY;
    };
    // The heights are zero or negative, so y is the top edge and y plus the height the bottom one,
    // and glyphHeight turns the sign. First case: the bottom is 2 + (10 - 12) = 0 and the top is 2
    // + 10 = 12.
    const Case cases[] = {
        {KE::Rect(0.0f, 10.0f, 8.0f, -12.0f), 9.0f, 2, 9, 8, 12, 0, 8, 0, 12},
        {KE::Rect(-1.5f, -0.5f, 3.9f, -2.7f), 4.99f, 0, 4, 3, 2, -1, 2, -3, 0},
        {KE::Rect(0.5f, 7.9f, -0.7f, 0.0f), -2.5f, 1, -2, 0, 0, 0, 0, 8, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.vert.m_XMin);
        KE::CharacterInfo info{};
        info.vert = c.vert;
        info.width = c.width;
        info.ascent = c.ascent;
        EXPECT_EQ(info.advance(), c.advance);
        EXPECT_EQ(info.glyphWidth(), c.glyphWidth);
        EXPECT_EQ(info.glyphHeight(), c.glyphHeight);
        // The bearing is the left edge under another name, so it shares the expected value.
        EXPECT_EQ(info.bearing(), c.minX);
        EXPECT_EQ(info.minX(), c.minX);
        EXPECT_EQ(info.maxX(), c.maxX);
        EXPECT_EQ(info.minY(), c.minY);
        EXPECT_EQ(info.maxY(), c.maxY);
    }
    KE::CharacterInfo glyph{};
    glyph.uv = KE::Rect(0.25f, 0.5f, 0.25f, 0.125f);
    for (bool flipped : {false, true})
    {
        glyph.flipped = flipped;
        // The bottom left and top right corners are the same in both passes; flipping exchanges
        // only the other two.
        EXPECT_EQ(glyph.uvBottomLeft().x, 0.25f);
        // The bottom edge plus the height: 0.5 + 0.125.
        EXPECT_EQ(glyph.uvTopRight().y, 0.625f);
        const KE::Vector2 bottomRight = glyph.uvBottomRight();
        // A flipped glyph lies transposed in the atlas, so its bottom right corner is found at the
        // stored top left, and the reverse holds for the top left below.
        const KE::Vector2 expected = flipped ? glyph.uvTopLeftUnFlipped() : glyph.uvBottomRightUnFlipped();
        EXPECT_EQ(bottomRight.x, expected.x);
        EXPECT_EQ(bottomRight.y, expected.y);
        const KE::Vector2 topLeft = glyph.uvTopLeft();
        const KE::Vector2 expectedTopLeft = flipped ? glyph.uvBottomRightUnFlipped() : glyph.uvTopLeftUnFlipped();
        EXPECT_EQ(topLeft.x, expectedTopLeft.x);
        EXPECT_EQ(topLeft.y, expectedTopLeft.y);
    }
}
