/*
 * These tests pin down the shader keyword registry, which hands each name a fixed index, and the
 * bit sets built on those indices. The fixture runs the start-up steps, then empties and refills
 * the registry, so the first name a test adds gets index 28. From there the tests follow a name
 * through creation, text parsing, conversion back to sorted text, and merging into the shared pass
 * context. The last test stands outside the fixture because it drives start-up and shutdown of the
 * whole shader runtime itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Shaders/ShaderTestSupport.h"

// The registry is process-wide and only grows: every test runs in a process of its own.
namespace
{
// The position in this array is the expected index, so the order matters as much as the names:
// SPOT is 0, SHADOWS_SCREEN is 7, FOG_EXP2 is 22 and LOD_FADE_CROSSFADE is 27. The tests below use
// those numbers directly.
const char* const kBuiltins[] = {
    "SPOT", "DIRECTIONAL", "DIRECTIONAL_COOKIE", "POINT", "POINT_COOKIE", "SHADOWS_OFF", "SHADOWS_DEPTH",
    "SHADOWS_SCREEN", "SHADOWS_CUBE", "SHADOWS_SOFT", "SHADOWS_SPLIT_SPHERES", "SHADOWS_NATIVE",
    "SHADOWS_SINGLE_CASCADE", "LIGHTMAP_OFF", "LIGHTMAP_ON", "DIRLIGHTMAP_OFF", "DIRLIGHTMAP_COMBINED",
    "DIRLIGHTMAP_SEPARATE", "DYNAMICLIGHTMAP_OFF", "DYNAMICLIGHTMAP_ON", "FOG_LINEAR", "FOG_EXP", "FOG_EXP2",
    "VERTEXLIGHT_ON", "SOFTPARTICLES_ON", "KORVA_HDR_ON", "LOD_FADE_PERCENTAGE", "LOD_FADE_CROSSFADE",
};

class ShaderKeywordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come first: the shared pass context that Context() dereferences is expected to
        // exist only once these steps have run.
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        ASSERT_NE(Vireshold::g_SharedPassContext, nullptr);
        // Start-up steps intern keywords of their own; these tests start from the built-in ones alone.
        keywords::Cleanup();
        keywords::Initialize();
    }
    Vireshold::ShaderPassContext& Context() { return *Vireshold::g_SharedPassContext; }
};

// Pads to three digits, so Numbered("FILL_", 28) gives "FILL_028" and byte order agrees with
// numeric order up to 999. The buffer holds 31 characters plus the terminator, and snprintf cuts
// off anything longer, so prefixes must stay short.
std::string Numbered(const char* prefix, int i)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%s%03d", prefix, i);
    return text;
}

TEST_F(ShaderKeywordsTest, BuiltinKeywordsHaveFixedIndicesAndNewNamesFollow)
{
    EXPECT_EQ(keywords::GetKeywordName(5), std::string("SHADOWS_OFF"));
    for (int i = 0; i < kBuiltinShaderKeywordCount; ++i)
    {
        EXPECT_EQ(keywords::Create(kBuiltins[i]), i) << kBuiltins[i];
        EXPECT_STREQ(keywords::GetKeywordName(i), kBuiltins[i]);
    }
    // Creating a name that is already registered returns its old index and adds nothing, which is
    // why MY_FIRST_KEYWORD yields 28 twice.
    EXPECT_EQ(keywords::Create("SPOT"), 0);
    EXPECT_EQ(keywords::Create("LOD_FADE_CROSSFADE"), 27);
    EXPECT_EQ(keywords::Create("MY_FIRST_KEYWORD"), 28);
    EXPECT_EQ(keywords::Create("MY_FIRST_KEYWORD"), 28);
    // Names are case-sensitive: "spot" is a new keyword, not index 0.
    EXPECT_EQ(keywords::Create("spot"), 29);
    EXPECT_EQ(keywords::GetKeywordCount(), 30);
    EXPECT_STREQ(keywords::GetKeywordName(28), "MY_FIRST_KEYWORD");
    // With 30 keywords, 30 is the first index past the end. Indices out of range on either side
    // give an empty string rather than null, so callers can print the result unchecked.
    EXPECT_STREQ(keywords::GetKeywordName(30), "");
    EXPECT_STREQ(keywords::GetKeywordName(-1), "");
    EXPECT_EQ(Context().m_KeywordWordCount, 1);
}

TEST_F(ShaderKeywordsTest, TextSplitsAtSpacesOnly)
{
    ShaderKeywordSet set;
    // Bit 100 lies in word 3 and is set beforehand to show that parsing replaces the old content
    // of the set instead of adding to it.
    set.Enable(100);
    keywords::StringToKeywordSet("  FOG_EXP2  SHADOWS_SCREEN ", set);
    EXPECT_EQ(set.GetWord(0), (1u << 22) | (1u << 7));
    EXPECT_EQ(set.GetWord(1) | set.GetWord(2) | set.GetWord(3), 0u);

    keywords::StringToKeywordSet("A_KEY\tB_KEY", set);
    // Parsing has already registered the whole text, tab included, as one keyword. Had the tab
    // split it, A_KEY would own 28 and this call would return 30.
    const int tabbed = keywords::Create("A_KEY\tB_KEY");
    EXPECT_EQ(tabbed, 28);
    EXPECT_TRUE(set.IsEnabled(tabbed));
    EXPECT_EQ(keywords::GetKeywordCount(), 29);

    keywords::StringToKeywordSet("", set);
    EXPECT_TRUE(set.IsEmpty());
    // Runs of spaces must not produce an empty-named keyword, so the count stays at 29.
    keywords::StringToKeywordSet("    ", set);
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_EQ(keywords::GetKeywordCount(), 29);
}

TEST_F(ShaderKeywordsTest, LongTextsUseTheTemporaryAllocator)
{
    std::string text;
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
    {
        // Each name has 13 + 3 + 120 = 136 characters. With two spaces after each, the 20 names
        // make a text of 2760 characters.
        names.push_back(Numbered("LONG_KEYWORD_", i) + std::string(120, 'X'));
        text += names.back() + "  ";
    }
    ASSERT_GT(text.size(), 2000u);
    ShaderKeywordSet set;
    keywords::StringToKeywordSet(KorvaStr(text.c_str()), set);
    // The new names take indices 28 to 47 in text order, so the set has to fill bits in both word
    // 0 and word 1.
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_STREQ(keywords::GetKeywordName(28 + i), names[i].c_str());
        EXPECT_TRUE(set.IsEnabled(28 + i));
    }
    EXPECT_EQ(keywords::GetKeywordCount(), 48);

    // One keyword longer than the stack scratch.
    const std::string huge(2500, 'H');
    keywords::StringToKeywordSet(KorvaStr((" " + huge + " ").c_str()), set);
    EXPECT_STREQ(keywords::GetKeywordName(48), huge.c_str());
    EXPECT_TRUE(set.IsEnabled(48));
}

TEST_F(ShaderKeywordsTest, SetsTurnIntoSortedNames)
{
    ShaderKeywordSet set;
    // Enabled in the opposite order to the indices, and the output string starts non-empty, so
    // neither insertion order nor old text can leak into the result.
    set.Enable(22);
    set.Enable(7);
    KorvaStr text = "stale";
    keywords::KeywordSetToString(set, text);
    EXPECT_EQ(text, "FOG_EXP2 SHADOWS_SCREEN");

    keywords::KeywordSetToString(ShaderKeywordSet(), text);
    EXPECT_EQ(text, "");

    // Names, not indices, decide the order; "Zebra" sorts before lower case in byte order.
    const int lower = keywords::Create("aaa_lower");
    const int upper = keywords::Create("Zebra");
    set.Enable(lower);
    set.Enable(upper);
    set.Enable(0);
    keywords::KeywordNames names;
    keywords::KeywordSetToKeywordNames(set, names);
    std::vector<std::string> plain(names.begin(), names.end());
    // By index the order would be SPOT, SHADOWS_SCREEN, FOG_EXP2, aaa_lower, Zebra (0, 7, 22, 28,
    // 29). Sorting by bytes reverses most of that.
    EXPECT_EQ(plain, (std::vector<std::string>{ "FOG_EXP2", "SHADOWS_SCREEN", "SPOT", "Zebra", "aaa_lower" }));

    ShaderKeywordSet roundTrip;
    keywords::KeywordSetToString(set, text);
    keywords::StringToKeywordSet(text, roundTrip);
    EXPECT_TRUE(roundTrip == set);
}

TEST_F(ShaderKeywordsTest, KeywordThirtyTwoAddsASecondWord)
{
    // The fixture has already initialized the registry; a repeated call must not register the
    // built-ins again or raise the word count.
    keywords::Initialize();
    EXPECT_EQ(Context().m_KeywordWordCount, 1);
    for (int i = 28; i < 32; ++i)
        EXPECT_EQ(keywords::Create(Numbered("WORD_ONE_", i).c_str()), i);
    EXPECT_EQ(Context().m_KeywordWordCount, 1);
    // Indices 0 to 31 fill the first 32-bit word. Index 32 is bit 0 of word 1, so the context must
    // now count two words.
    EXPECT_EQ(keywords::Create("WORD_TWO_FIRST"), 32);
    EXPECT_EQ(Context().m_KeywordWordCount, 2);

    ShaderKeywordSet set;
    set.Enable(32);
    EXPECT_EQ(set.GetWord(1), 1u);
    EXPECT_TRUE(set.IsEnabled(32));
    EXPECT_FALSE(set.IsEnabled(0));
    set.Disable(32);
    EXPECT_TRUE(set.IsEmpty());
}

TEST_F(ShaderKeywordsTest, TheHundredAndTwentyNinthKeywordSharesBit127AndIsReportedOnce)
{
    // Adds 100 names to the 28 built-ins, which fills all 128 places and all four words.
    for (int i = 28; i < kMaxShaderKeywords; ++i)
        ASSERT_EQ(keywords::Create(Numbered("FILL_", i).c_str()), i);
    EXPECT_EQ(Context().m_KeywordWordCount, 4);

    std::vector<std::string> registered(std::begin(kBuiltins), std::end(kBuiltins));
    for (int i = 28; i < kMaxShaderKeywords; ++i)
        registered.push_back(Numbered("FILL_", i));
    // The expected message lists the registered names in sorted order, and the rejected names are
    // not among them.
    std::sort(registered.begin(), registered.end());
    auto message = [&](const char* name) {
        std::string text = std::string("Maximum number (128) of shader keywords exceeded, keyword ") + name +
                           " will be ignored.\nYou will have to delete some shaders or make them use less "
                           "keywords.\nKeywords used in project now:";
        for (const std::string& r : registered)
            text += " " + r;
        return text;
    };

    // Created after the registry is full, so the entries counted below come from the overflowing
    // calls alone.
    ModeLogRecorder log;
    EXPECT_EQ(keywords::Create("OVERFLOW_A"), 127);
    EXPECT_EQ(keywords::Create("OVERFLOW_A"), 127);
    EXPECT_EQ(keywords::Create("OVERFLOW_B"), 127);
    // FILL_127 really owns index 127, so asking for it is a plain lookup and adds no log entry.
    // The two entries come from OVERFLOW_A and OVERFLOW_B, one each.
    EXPECT_EQ(keywords::Create("FILL_127"), 127);
    EXPECT_EQ(keywords::GetKeywordCount(), kMaxShaderKeywords);
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(log.Count(message("OVERFLOW_A"), 0x100), 1u);
    EXPECT_EQ(log.Count(message("OVERFLOW_B"), 0x100), 1u);
    EXPECT_STREQ(keywords::GetKeywordName(127), "FILL_127");

    ShaderKeywordSet set;
    // A rejected name in a text still sets bit 127, the same bit as FILL_127, so the set cannot
    // tell them apart. It was reported earlier, so no third entry appears.
    keywords::StringToKeywordSet("OVERFLOW_A SPOT", set);
    EXPECT_TRUE(set.IsEnabled(127));
    EXPECT_TRUE(set.IsEnabled(0));
    EXPECT_EQ(log.Entries().size(), 2u);
}

TEST_F(ShaderKeywordsTest, ApplyKeywordsScopeRestoresTheContextExactly)
{
    keywords::Initialize();
    Vireshold::ShaderPassContext& context = Context();
    ASSERT_EQ(context.m_KeywordWordCount, 1);
    ShaderKeywordSet global;
    global.Enable(0);
    // Bit 70 lies in word 2, beyond the single word in use. Merging leaves it alone, and restoring
    // must bring it back.
    global.Enable(70);
    context.m_Keywords = global;

    ShaderKeywordSet material;
    material.Enable(22);
    material.Enable(40);
    {
        Korva::ApplyKeywords scope(material, context);
        EXPECT_TRUE(context.m_Keywords.IsEnabled(0));
        EXPECT_TRUE(context.m_Keywords.IsEnabled(22));
        // Only the words that can hold registered keywords are merged.
        EXPECT_FALSE(context.m_Keywords.IsEnabled(40));
        EXPECT_TRUE(context.m_Keywords.IsEnabled(70));
        // Changes made inside the scope belong to it. The inner scope returns to the state at its
        // own start, which keeps 99, while the outer one undoes 99 and the disabling of 0.
        context.m_Keywords.Disable(0);
        context.m_Keywords.Enable(99);
        {
            ShaderKeywordSet nested;
            nested.Enable(5);
            Korva::ApplyKeywords inner(nested, context);
            EXPECT_TRUE(context.m_Keywords.IsEnabled(5));
        }
        EXPECT_FALSE(context.m_Keywords.IsEnabled(5));
        EXPECT_TRUE(context.m_Keywords.IsEnabled(99));
    }
    EXPECT_TRUE(context.m_Keywords == global);

    // Registers indices 28 to 40, 41 keywords in all. That needs two words, so bit 40 of the same
    // material set is now merged.
    for (int i = 28; i <= 40; ++i)
        keywords::Create(Numbered("APPLY_", i).c_str());
    ASSERT_EQ(context.m_KeywordWordCount, 2);
    {
        Korva::ApplyKeywords scope(material, context);
        EXPECT_TRUE(context.m_Keywords.IsEnabled(40));
    }
    EXPECT_TRUE(context.m_Keywords == global);
    // The context is shared by the whole process, so the bits set here are cleared at the end.
    context.m_Keywords.Reset();
}

TEST_F(ShaderKeywordsTest, CleanupEmptiesTheRegistry)
{
    EXPECT_EQ(keywords::Create("BEFORE_CLEANUP"), 28);
    keywords::Cleanup();
    EXPECT_EQ(keywords::GetKeywordCount(), 0);
    // Cleanup removes the built-ins too, yet the next Create returns 28 without an explicit
    // Initialize: the built-ins come back first and keep their indices.
    EXPECT_EQ(keywords::Create("AFTER_CLEANUP"), 28);
    EXPECT_STREQ(keywords::GetKeywordName(0), "SPOT");
}
}

#include "Runtime/Shaders/Shader.h"

namespace
{
TEST(ShaderRuntime, CleanupDestroysTheDefaultEnvironmentsAndTheRegistries)
{
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    Vireshold::InitVireshold();
    for (int d = kTexDimNone; d <= kTexDimAny; ++d)
        ASSERT_NE(Vireshold::GetDefaultTexEnv(d), nullptr) << d;
    // The unknown dimension lies outside the range looped over above and has no default
    // environment, even while the runtime is up.
    EXPECT_EQ(Vireshold::GetDefaultTexEnv(kTexDimUnknown), nullptr);
    keywords::Create("BEFORE_SHUTDOWN");
    PropertyName("_BeforeShutdown");

    Vireshold::CleanupVireshold();
    for (int d = kTexDimNone; d <= kTexDimAny; ++d)
        EXPECT_EQ(Vireshold::GetDefaultTexEnv(d), nullptr) << d;
    EXPECT_EQ(keywords::GetKeywordCount(), 0);
    // A second start-up in the same process makes them again, once.
    Vireshold::InitVireshold();
    const Vireshold::TexEnv* again = Vireshold::GetDefaultTexEnv(kTexDim2D);
    EXPECT_NE(again, nullptr);
    // Initializing while already running must keep the existing objects. The unchanged pointer
    // shows that none was rebuilt, since other code may hold on to it.
    Vireshold::InitVireshold();
    EXPECT_EQ(Vireshold::GetDefaultTexEnv(kTexDim2D), again);
    Vireshold::CleanupVireshold();
}
}
