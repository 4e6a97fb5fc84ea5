/*
 * Tests how a shader program picks, compiles, caches and discards its keyword variants, and how a
 * pass state turns the current keywords into one variant per stage. Variants are scripted on a
 * recording device as accepted, rejected or failing, collected into programs, and then matched
 * directly or through a ShaderState. A state retries with the next best variants when the device
 * rejects one, and finally falls back to the default shader. The pass context, the default shader
 * and the lists of failed shaders are global, so the fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderAssetTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderProgram.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "fakes/RecordingGfxDevice.h"

using Vireshold::Program;
using Vireshold::ShaderState;
using Vireshold::SubProgram;
typedef RecordingGfxDevice::ScriptedGpuProgram Scripted;

namespace
{
// Builds a set with exactly the given keyword numbers enabled. An empty list gives the empty set,
// which stands for a variant without keywords.
ShaderKeywordSet Keywords(std::initializer_list<int> keys)
{
    ShaderKeywordSet set;
    for (int key : keys)
        set.Enable(key);
    return set;
}

class ShaderProgramTest : public ::testing::Test
{
protected:
    // Runs once before the first test. SetUp needs the shared pass context to exist by then.
    static void SetUpTestSuite()
    {
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        Vireshold::InitVireshold();
    }
    void SetUp() override
    {
        // A fresh device for each test, so call counts and scripts do not carry over. It must be
        // installed before variants are scripted or compiled.
        m_Device = new RecordingGfxDevice();
        SetGfxDevice(m_Device);
        m_Context = Vireshold::g_SharedPassContext;
        ASSERT_NE(m_Context, nullptr);
        A = keywords::Create("GPU_TEST_A");
        B = keywords::Create("GPU_TEST_B");
        C = keywords::Create("GPU_TEST_C");
        // The context outlives the test, and some tests overwrite its word count and keywords, so
        // both are saved here for TearDown.
        m_SavedWordCount = m_Context->m_KeywordWordCount;
        m_SavedKeywords = m_Context->m_Keywords;
        // A new variant takes its shader name from here, as the compile test checks.
        Vireshold::g_LastParsedShaderName = "Test/Variants";
    }
    // The order matters. The default shader is unset before its parsed data goes, that data is
    // destroyed while the device is still installed, and the device is uninstalled before it is
    // deleted.
    void TearDown() override
    {
        m_Context->m_KeywordWordCount = m_SavedWordCount;
        m_Context->m_Keywords = m_SavedKeywords;
        Shader::SetDefault(nullptr);
        m_DefaultParsed.reset(); // its programs go through the device
        // These lists are static. Swapping with an empty temporary drops both the entries and
        // their storage, so the next test starts with empty lists.
        std::vector<int>().swap(Shader::ShadersWithErrors());
        std::vector<int>().swap(Shader::ShadersWithUnsupportedState());
        Vireshold::g_LastParsedShaderName.clear();
        SetGfxDevice(nullptr);
        delete m_Device;
    }

    // A variant whose text the device compiles as scripted.
    SubProgram* Variant(const char* source, const ShaderKeywordSet& keywords,
                        Scripted::Outcome outcome = Scripted::kSupported, int implType = -1)
    {
        // The device recognises a program by its text, so the outcome is scripted under the same
        // string the variant will compile. Nothing is compiled here. The caller owns the result
        // until it is added to a program; a variant that is never added has to be destroyed
        // through the device.
        Scripted script;
        script.outcome = outcome;
        script.implType = implType;
        m_Device->ScriptGpuProgram(source, script);
        SubProgram* subProgram = new SubProgram(source, &m_Names);
        subProgram->SetKeywords(keywords);
        return subProgram;
    }
    Program* NewProgram(ShaderType stage, std::initializer_list<SubProgram*> variants)
    {
        // The new program has one reference, which belongs to the caller, and it takes over the
        // variants: releasing the last reference destroys them. Adding can also destroy a variant
        // at once if the device has already rejected it.
        Program* program = KORVA_NEW(Program, kMemShader)((int)variants.size(), stage);
        for (SubProgram* variant : variants)
            program->AddSubProgram(variant);
        return program;
    }
    static std::string SourceOf(const SubProgram* subProgram)
    {
        // A successful compile frees the variant's own text, so the text is read from the recorded
        // program first. The variant still has it if it is uncompiled or its compile failed. The
        // cast accepts a null program and gives null, which leads to the second branch.
        if (subProgram == nullptr)
            return "null";
        const RecordedGpuProgram* recorded = dynamic_cast<const RecordedGpuProgram*>(subProgram->GetGpuProgram());
        return recorded != nullptr ? recorded->source : std::string(subProgram->GetSource().c_str());
    }
    SubProgram* Match(Program& program, const ShaderKeywordSet& requested, int* resultOut = nullptr,
                      ShaderKeywordSet* actualOut = nullptr)
    {
        ShaderKeywordSet actual;
        // Starts at a value no test expects, so a result the call failed to write shows up. Both
        // output pointers may be null.
        int result = -1;
        SubProgram* chosen = program.GetMatchingSubProgram(m_Shader, nullptr, requested, actual, result);
        if (resultOut != nullptr)
            *resultOut = result;
        if (actualOut != nullptr)
            *actualOut = actual;
        return chosen;
    }
    std::vector<std::string> Use(ShaderState& state)
    {
        SubProgram* chosen[kShaderTypeCount];
        for (SubProgram*& s : chosen)
            s = reinterpret_cast<SubProgram*>(1); // every slot must be written
        // Fills one slot per stage from the keywords in the context. The returned list is indexed
        // by ShaderType, with the vertex program at 1 and the fragment program at 2, and unused
        // stages read "null".
        state.FindSubProgramsToUse(m_Shader, nullptr, chosen, *m_Context);
        std::vector<std::string> sources;
        for (SubProgram* s : chosen)
            sources.push_back(SourceOf(s));
        return sources;
    }

    // A default shader whose first pass has a vertex and a fragment program of one variant each.
    void InstallDefaultShader()
    {
        // Owned by the fixture; the shader added below only gets a raw pointer to it, so it must
        // stay alive as long as the default shader is installed.
        m_DefaultParsed = std::make_unique<Vireshold::IntShader>();
        Vireshold::SubShader* subShader = KORVA_NEW(Vireshold::SubShader, kMemShader)();
        Vireshold::Pass* pass = KORVA_NEW(Vireshold::Pass, kMemShader)();
        for (ShaderType stage : { kShaderVertex, kShaderFragment })
        {
            Program* program = NewProgram(stage, { Variant(stage == kShaderVertex ? "defaultV" : "defaultF", {}) });
            pass->GetState().SetProgram(stage, program, nullptr);
            // The pass state holds its own reference after SetProgram, so the creator's one is
            // given up here.
            program->Release();
        }
        subShader->AddPass(pass);
        m_DefaultParsed->AddSubShader(subShader);
        Shader::SetDefault(m_Shaders.Add("Test/Default", m_DefaultParsed.get(), false));
    }

    RecordingGfxDevice* m_Device = nullptr;
    Vireshold::ShaderPassContext* m_Context = nullptr;
    // Variants are created with its address and add their property names to it when they compile,
    // so it has to outlive them.
    PropertyNamesSet m_Names;
    TestShaders m_Shaders;
    // Initialised when the fixture is constructed, before SetUp, and therefore declared after
    // m_Shaders. It has no parsed shader; the tests use it mainly for its instance ID in the lists
    // of failed shaders.
    Shader* m_Shader = m_Shaders.Add("Test/Variants", nullptr, false);
    std::unique_ptr<Vireshold::IntShader> m_DefaultParsed;
    // Keyword numbers given out by name in SetUp. The tests do not depend on their actual values.
    int A = 0, B = 0, C = 0;
    int32_t m_SavedWordCount = 0;
    ShaderKeywordSet m_SavedKeywords;
};

// A variant earns one point for each of its keywords that is requested and loses 16 for each one
// that is not. The highest score wins, and the earlier variant wins a tie.
TEST_F(ShaderProgramTest, BestVariantScoresMatchedMinusSixteenPerExtraKeyword)
{
    // First case, request {A, B}: {} scores 0, {A} scores 1 and {A, C} scores 1 - 16 = -15, so
    // index 1 wins. In the tie case both variants score -16. In the fourth case {C} scores -16 and
    // loses to the empty set with 0.
    const struct
    {
        const char* label;
        std::vector<ShaderKeywordSet> variants;
        ShaderKeywordSet requested;
        int expected; // index, -1 for none
    } cases[] = {
        { "fewer extras win", { Keywords({}), Keywords({ A }), Keywords({ A, C }) }, Keywords({ A, B }), 1 },
        { "ties go to the first", { Keywords({ A }), Keywords({ B }) }, Keywords({}), 0 },
        { "exact match", { Keywords({ A }), Keywords({ A, B }), Keywords({ B }) }, Keywords({ A, B }), 1 },
        { "extra keyword loses to none", { Keywords({ C }), Keywords({}) }, Keywords({ A }), 1 },
        { "no variants", {}, Keywords({ A }), -1 },
    };
    for (const auto& c : cases)
    {
        // Created for zero variants and filled one at a time, so the pointers can be kept and the
        // choice compared by identity.
        Program* program = KORVA_NEW(Program, kMemShader)(0, kShaderVertex);
        std::vector<SubProgram*> added;
        for (size_t i = 0; i < c.variants.size(); ++i)
        {
            added.push_back(Variant(("s" + std::to_string(i)).c_str(), c.variants[i]));
            program->AddSubProgram(added.back());
        }
        SubProgram* best = program->FindBestMatchingSubProgram(c.requested);
        EXPECT_EQ(best, c.expected < 0 ? nullptr : added[c.expected]) << c.label;
        program->Release();
    }
}

// Two things are left out of the scoring: variants marked as unsupported, and keyword bits beyond
// the word count of the context.
TEST_F(ShaderProgramTest, UnsupportedVariantsAndUnusedWordsDoNotCount)
{
    Program* program = NewProgram(kShaderVertex, { Variant("a", Keywords({ A })), Variant("empty", Keywords({})),
                                                   Variant("ac", Keywords({ A, C })) });
    program->MarkVariantAsUnsupported(Keywords({ A }));
    // Marking the same set twice must keep a single entry.
    program->MarkVariantAsUnsupported(Keywords({ A }));
    EXPECT_EQ(program->GetUnsupportedVariants().size(), 1u);
    // For {A, B} the variant {A} would win with 1, but it is marked. That leaves the empty one
    // with 0 against -15 for {A, C}.
    EXPECT_EQ(SourceOf(program->FindBestMatchingSubProgram(Keywords({ A, B }))), "empty");
    program->Release();

    // Bits past the words in use are ignored: both variants score as {A}, and the first wins.
    ShaderKeywordSet farAway = Keywords({ A });
    farAway.Enable(100);
    program = NewProgram(kShaderVertex, { Variant("far", farAway), Variant("a", Keywords({ A })) });
    // Bit 100 lies outside one word but inside four. With one word it is not seen and both
    // variants tie; with four it counts as an extra keyword, so "far" drops to -15 and "a" wins
    // with 1.
    m_Context->m_KeywordWordCount = 1;
    EXPECT_EQ(SourceOf(program->FindBestMatchingSubProgram(Keywords({ A }))), "far");
    m_Context->m_KeywordWordCount = 4;
    EXPECT_EQ(SourceOf(program->FindBestMatchingSubProgram(Keywords({ A }))), "a");
    program->Release();
}

// The cache is keyed by the requested set, not by the chosen variant. A variant is compiled only
// once it is chosen, and only once even if several requests lead to it.
TEST_F(ShaderProgramTest, MatchesAreCachedPerRequestedSet)
{
    Program* program = NewProgram(kShaderFragment, { Variant("f0", Keywords({})), Variant("fa", Keywords({ A })) });
    int result = -1;
    ShaderKeywordSet actual;
    SubProgram* first = Match(*program, Keywords({ A, B }), &result, &actual);
    EXPECT_EQ(SourceOf(first), "fa");
    EXPECT_EQ(result, Vireshold::kMatchOk);
    EXPECT_EQ(actual, Keywords({ A }));
    // Answered from the cache, which must still report the keywords of the chosen variant, {A},
    // and not the requested {A, B}.
    EXPECT_EQ(Match(*program, Keywords({ A, B }), nullptr, &actual), first);
    EXPECT_EQ(actual, Keywords({ A }));
    EXPECT_EQ(Match(*program, Keywords({ A })), first);
    // {A, B} and {A} have separate entries for the same variant.
    EXPECT_EQ(program->GetMatchCacheSize(), 2u);
    EXPECT_EQ(m_Device->CountOf("CreateGpuProgram(fa)"), 1u);
    EXPECT_EQ(m_Device->CountOf("CreateGpuProgram(f0)"), 0u);
    program->Release();

    // A program without variants: with a program id the null choice is cached, without one nothing is.
    program = NewProgram(kShaderFragment, {});
    // With nothing to choose, the reported keywords are the requested ones.
    EXPECT_EQ(Match(*program, Keywords({ A }), nullptr, &actual), nullptr);
    EXPECT_EQ(actual, Keywords({ A }));
    EXPECT_EQ(program->GetMatchCacheSize(), 0u);
    // The program ID makes the null answer cacheable: the same request now leaves one entry, and
    // the result is still a successful match.
    program->SetGpuProgramID(4);
    EXPECT_EQ(Match(*program, Keywords({ A }), &result), nullptr);
    EXPECT_EQ(result, Vireshold::kMatchOk);
    EXPECT_EQ(program->GetMatchCacheSize(), 1u);
    program->Release();
}

// A rejected variant is returned once together with the unsupported result, so the caller can see
// which keywords failed. The caller has to ask again to get the next best.
TEST_F(ShaderProgramTest, RejectedVariantIsMarkedNotCachedAndTheNextBestFollows)
{
    Program* program = NewProgram(kShaderVertex, { Variant("v0", Keywords({})),
                                                   Variant("va", Keywords({ A }), Scripted::kUnsupported) });
    int result = -1;
    ShaderKeywordSet actual;
    SubProgram* rejected = Match(*program, Keywords({ A, B }), &result, &actual);
    EXPECT_EQ(SourceOf(rejected), "va");
    EXPECT_EQ(result, Vireshold::kMatchUnsupported);
    EXPECT_EQ(actual, Keywords({ A }));
    EXPECT_EQ(program->GetMatchCacheSize(), 0u);
    // Two sets are marked: the one that was requested and the one the rejected variant really has.
    // The second is what keeps "va" out of the next search.
    ASSERT_EQ(program->GetUnsupportedVariants().size(), 2u);
    EXPECT_EQ(program->GetUnsupportedVariants()[0], Keywords({ A, B }));
    EXPECT_EQ(program->GetUnsupportedVariants()[1], Keywords({ A }));

    EXPECT_EQ(SourceOf(Match(*program, Keywords({ A, B }), &result)), "v0");
    EXPECT_EQ(result, Vireshold::kMatchOk);
    EXPECT_EQ(program->GetMatchCacheSize(), 1u);
    program->Release();

    // The null device keeps whatever it is given.
    m_Device->SetRenderer(kGfxRendererNull);
    program = NewProgram(kShaderVertex, { Variant("vn", Keywords({}), Scripted::kNull) });
    EXPECT_EQ(SourceOf(Match(*program, Keywords({}), &result)), "vn");
    EXPECT_EQ(result, Vireshold::kMatchOk);
    EXPECT_TRUE(program->GetUnsupportedVariants().empty());
    program->Release();
}

// A failed compile leaves the variant as it was, so it can be tried again. A successful one moves
// the results into the variant and frees the text and the shader name.
TEST_F(ShaderProgramTest, CompilingCopiesTheOutputAndFreesTheTextOnlyOnSuccess)
{
    SubProgram* failing = Variant("vnull", Keywords({}), Scripted::kNull);
    EXPECT_EQ(std::string(failing->GetShaderName().c_str()), "Test/Variants");
    failing->EnsureCompiled();
    failing->EnsureCompiled();
    EXPECT_EQ(failing->GetGpuProgram(), nullptr);
    EXPECT_EQ(std::string(failing->GetSource().c_str()), "vnull");
    EXPECT_EQ(std::string(failing->GetShaderName().c_str()), "Test/Variants");
    // Two calls, two attempts: as long as there is no program, compiling starts again each time.
    EXPECT_EQ(m_Device->CountOf("CreateGpuProgram(vnull)"), 2u);
    EXPECT_EQ(m_Device->CountOf("SetGpuProgramName"), 0u);
    // This variant was never added to a program, so the test has to destroy it itself.
    m_Device->DestroySubProgram(failing);

    Scripted script;
    // Runs inside the device's compile call and stands in for what a real compiler reports: one
    // float vector of four components at index 3 and one channel binding. The checks further down
    // look for both in the variant.
    script.fill = [](CreateGpuProgramOutput& output) {
        EXPECT_STREQ(output.GetShaderName(), "Test/Variants");
        output.CreateParams().AddVectorParam(3, kShaderParamFloat, 4, "_CompiledColor", -1, output.GetPropertyNames());
        output.CreateChannelAssigns().Bind(0, kVertexCompVertex);
    };
    m_Device->ScriptGpuProgram("vgood", script);
    SubProgram* good = new SubProgram("vgood", &m_Names);
    good->EnsureCompiled();
    ASSERT_NE(good->GetGpuProgram(), nullptr);
    good->EnsureCompiled();
    // Still one call after the second request: a variant that has a program is not compiled again.
    EXPECT_EQ(m_Device->CountOf("CreateGpuProgram(vgood)"), 1u);
    EXPECT_EQ(m_Device->CountOf("SetGpuProgramName(vgood, Test/Variants)"), 1u);
    EXPECT_TRUE(good->GetSource().empty());
    EXPECT_TRUE(good->GetShaderName().empty());
    // One vector of four floats, 4 x 4 = 16 bytes.
    EXPECT_EQ(good->GetParams().GetValuesSize(), 16);
    Vireshold::FastPropertyName color;
    color.Init("_CompiledColor");
    good->GetParams().MakeReady();
    ASSERT_NE(good->GetParams().FindParam(color), nullptr);
    EXPECT_EQ(good->GetParams().FindParam(color)->m_Index, 3);
    EXPECT_EQ(good->GetChannels().GetSourceForTarget(kVertexCompVertex), 0);
    EXPECT_EQ(m_Names.names.count_one(color.index), 1u);

    m_Device->ClearCalls();
    m_Device->DestroySubProgram(good);
    EXPECT_EQ(m_Device->CountOf("DestroyGpuProgram(vgood)"), 1u);
}

// A variant that was compiled and rejected before being added is destroyed at once, and only its
// keywords stay behind in the unsupported list.
TEST_F(ShaderProgramTest, AddingAVariantTheDeviceRejectedKeepsOnlyItsKeywords)
{
    SubProgram* rejected = Variant("vbad", Keywords({ B }), Scripted::kUnsupported);
    rejected->EnsureCompiled();
    Program* program = NewProgram(kShaderVertex, { rejected });
    EXPECT_EQ(program->GetSubProgramCount(), 0);
    // The program still counts as having variants although none is left. Together with the failed
    // support check, this tells a fully rejected program from one that was empty from the start.
    EXPECT_TRUE(program->HasSubPrograms());
    EXPECT_FALSE(program->IsSupported(m_Shader));
    ASSERT_EQ(program->GetUnsupportedVariants().size(), 1u);
    EXPECT_EQ(program->GetUnsupportedVariants()[0], Keywords({ B }));
    ASSERT_EQ(m_Device->DestroyedSubProgramKeywords().size(), 1u);

    // Not compiled yet, or the null device: kept.
    SubProgram* pending = Variant("vlater", Keywords({ A }), Scripted::kUnsupported);
    // Scripted to be rejected but not compiled yet, so the program cannot know and keeps it. That
    // one variant makes the program count as supported again.
    program->AddSubProgram(pending);
    EXPECT_EQ(program->GetSubProgramCount(), 1);
    EXPECT_TRUE(program->IsSupported(m_Shader));
    m_Device->SetRenderer(kGfxRendererNull);
    SubProgram* nullDevice = Variant("vnulldevice", Keywords({ C }), Scripted::kUnsupported);
    nullDevice->EnsureCompiled();
    program->AddSubProgram(nullDevice);
    EXPECT_EQ(program->GetSubProgramCount(), 2);
    program->Release();
    // One destroyed while being added, two when the program was released.
    EXPECT_EQ(m_Device->DestroyedSubProgramKeywords().size(), 3u);
}

// Removal does not keep the order: the last variant moves into the hole, so [a, b, c] without a
// becomes [c, b]. Indexes taken before the call are no longer valid after it.
TEST_F(ShaderProgramTest, RemovingVariantsEmptiesTheCacheAndFillsTheHoleWithTheLast)
{
    Program* program = NewProgram(kShaderVertex, { Variant("a", Keywords({ A })), Variant("b", Keywords({ B })),
                                                   Variant("c", Keywords({ C })) });
    Match(*program, Keywords({ A }));
    Match(*program, Keywords({ B }));
    EXPECT_EQ(program->GetMatchCacheSize(), 2u);

    Vireshold::ShaderKeywordSetArray removed;
    removed.push_back(Keywords({ A }));
    removed.push_back(Keywords({ A, B, C })); // held by no variant
    program->RemoveVariants(removed);
    // The whole cache is emptied, not only the entry for {A}, which would otherwise still lead to
    // a destroyed variant.
    EXPECT_EQ(program->GetMatchCacheSize(), 0u);
    ASSERT_EQ(program->GetSubProgramCount(), 2);
    EXPECT_EQ(SourceOf(program->GetSubProgram(0)), "c");
    // The keyword set has to move together with its variant, or index 0 would still describe the
    // removed one.
    EXPECT_EQ(program->GetKeywordSet(0), Keywords({ C }));
    EXPECT_EQ(SourceOf(program->GetSubProgram(1)), "b");
    ASSERT_EQ(m_Device->DestroyedSubProgramKeywords().size(), 1u);
    EXPECT_EQ(m_Device->DestroyedSubProgramKeywords()[0], Keywords({ A }));
    program->Release();
    EXPECT_EQ(m_Device->DestroyedSubProgramKeywords().size(), 3u);
}

// A program supports shadows if one of its variants has keyword 6, 7 or 8. The neighbours 5 and 9
// check both ends of that range, and the second variant shows that a single match is enough.
TEST_F(ShaderProgramTest, ShadowSupportFollowsTheShadowKeywords)
{
    const struct
    {
        int keyword;
        bool shadows;
    } cases[] = { { 5, false }, { 6, true }, { 7, true }, { 8, true }, { 9, false } };
    for (const auto& c : cases)
    {
        Program* program = NewProgram(kShaderVertex, { Variant("plain", Keywords({ A })),
                                                       Variant("keyed", Keywords({ c.keyword })) });
        program->ComputeSupportsShadows();
        EXPECT_EQ(program->GetSupportsShadows(), c.shadows) << c.keyword;
        program->Release();
    }
}

// A missing program is not an error, but one with only rejected variants is: it is not stored, and
// the state remembers that it was refused.
TEST_F(ShaderProgramTest, StateKeepsOnlySupportedPrograms)
{
    ShaderState state;
    state.SetProgram(kShaderVertex, nullptr, m_Shader);
    EXPECT_FALSE(state.HasUnsupportedProgram());

    SubProgram* rejected = Variant("vbad", Keywords({ A }), Scripted::kUnsupported);
    rejected->EnsureCompiled();
    Program* unsupported = NewProgram(kShaderVertex, { rejected });
    state.SetProgram(kShaderVertex, unsupported, m_Shader);
    EXPECT_EQ(state.GetProgram(kShaderVertex), nullptr);
    EXPECT_TRUE(state.HasUnsupportedProgram());
    // The refused program's list is not taken over; only an accepted program passes its
    // unsupported variants on to the state.
    EXPECT_TRUE(state.GetUnsupportedVariants().empty());
    unsupported->Release();

    Program* supported = NewProgram(kShaderFragment, { Variant("f", Keywords({ 7 })) });
    supported->MarkVariantAsUnsupported(Keywords({ B }));
    state.SetProgram(kShaderFragment, supported, m_Shader);
    EXPECT_EQ(state.GetProgram(kShaderFragment), supported);
    // One reference for the test and one for the state.
    EXPECT_EQ(supported->GetRefCount(), 2);
    // The test never asks for the shadow computation, so SetProgram must have done it. The variant
    // has keyword 7.
    EXPECT_TRUE(supported->GetSupportsShadows());
    ASSERT_EQ(state.GetUnsupportedVariants().size(), 1u);
    EXPECT_EQ(state.GetUnsupportedVariants()[0], Keywords({ B }));
    supported->Release();
}

// The keywords set in the context select the variant in each stage. {A, B, C} takes "ab" with 2
// points, and {B} takes the plain variant, as "ab" scores 1 - 16 = -15.
TEST_F(ShaderProgramTest, PassProgramsGetTheVariantOfTheCurrentKeywords)
{
    // The state is local, so it releases its programs before TearDown uninstalls the device. The
    // same state serves all cases, so later lookups run against a cache that is already filled.
    ShaderState state;
    for (ShaderType stage : { kShaderVertex, kShaderFragment })
    {
        const std::string prefix = stage == kShaderVertex ? "v" : "f";
        Program* program = NewProgram(stage, { Variant((prefix + "0").c_str(), Keywords({})),
                                               Variant((prefix + "a").c_str(), Keywords({ A })),
                                               Variant((prefix + "ab").c_str(), Keywords({ A, B })) });
        state.SetProgram(stage, program, m_Shader);
        program->Release();
    }
    const struct
    {
        ShaderKeywordSet keywords;
        const char* vertex;
        const char* fragment;
    } cases[] = {
        { Keywords({}), "v0", "f0" },
        { Keywords({ A }), "va", "fa" },
        { Keywords({ A, B, C }), "vab", "fab" },
        { Keywords({ B }), "v0", "f0" },
    };
    for (const auto& c : cases)
    {
        m_Context->m_Keywords = c.keywords;
        const std::vector<std::string> used = Use(state);
        EXPECT_EQ(used, (std::vector<std::string>{ "null", c.vertex, c.fragment, "null", "null", "null" }))
            << c.vertex;
    }
    EXPECT_TRUE(Shader::ShadersWithErrors().empty());
    EXPECT_TRUE(Shader::ShadersWithUnsupportedState().empty());
}

// All stages have to agree on a combination. If the device rejects {A} in the fragment stage, {A}
// is removed from the vertex program too, although its own variant compiles.
TEST_F(ShaderProgramTest, RejectedCombinationIsRetriedWithTheNextBestInEveryStage)
{
    ShaderState state;
    Program* vertex = NewProgram(kShaderVertex, { Variant("v0", Keywords({})), Variant("va", Keywords({ A })) });
    Program* fragment = NewProgram(kShaderFragment, { Variant("f0", Keywords({})),
                                                      Variant("fa", Keywords({ A }), Scripted::kUnsupported) });
    // The test keeps its own references this time to inspect both programs after the retry.
    state.SetProgram(kShaderVertex, vertex, m_Shader);
    state.SetProgram(kShaderFragment, fragment, m_Shader);

    m_Context->m_Keywords = Keywords({ A });
    EXPECT_EQ(Use(state), (std::vector<std::string>{ "null", "v0", "f0", "null", "null", "null" }));
    // {A} is gone from both programs; nothing fell back.
    EXPECT_EQ(vertex->GetSubProgramCount(), 1);
    EXPECT_EQ(fragment->GetSubProgramCount(), 1);
    EXPECT_FALSE(state.HasUnsupportedProgram());
    EXPECT_TRUE(Shader::ShadersWithErrors().empty());
    EXPECT_TRUE(Shader::ShadersWithUnsupportedState().empty());
    // The second lookup starts from the reduced programs and gives the same answer without another
    // rejection.
    EXPECT_EQ(Use(state), (std::vector<std::string>{ "null", "v0", "f0", "null", "null", "null" }));
    vertex->Release();
    fragment->Release();
}

// A state makes at most ten attempts. After that it uses the default shader's programs in each
// stage and lists the shader as unsupported, not as having errors.
TEST_F(ShaderProgramTest, TenFailuresFallBackToTheDefaultShader)
{
    InstallDefaultShader();
    ShaderState state;
    // Eleven variants the device rejects, the best first: ten attempts, then the default shader.
    std::vector<int> keys;
    for (int i = 0; i < 11; ++i)
        keys.push_back(keywords::Create(("GPU_TEST_RETRY_" + std::to_string(i)).c_str()));
    Program* vertex = KORVA_NEW(Program, kMemShader)(11, kShaderVertex);
    ShaderKeywordSet requested;
    for (int i = 0; i < 11; ++i)
    {
        ShaderKeywordSet variant;
        // Variant 0 has all eleven keywords and variant 10 only the last. As each is a subset of
        // the request, none has extras, and the scores fall from 11 to 1 in the order they are
        // added.
        for (int j = i; j < 11; ++j)
            variant.Enable(keys[j]); // variant i matches 11 - i keywords
        requested.Enable(keys[i]);
        vertex->AddSubProgram(Variant(("r" + std::to_string(i)).c_str(), variant, Scripted::kUnsupported));
    }
    state.SetProgram(kShaderVertex, vertex, m_Shader);
    vertex->Release();

    m_Context->m_Keywords = requested;
    EXPECT_EQ(Use(state), (std::vector<std::string>{ "null", "defaultV", "defaultF", "null", "null", "null" }));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(m_Device->CountOf("CreateGpuProgram(r" + std::to_string(i) + ")"), 1u) << i;
    // The last variant is never compiled because the tenth rejection ends the search. It is also
    // the one left in the program: 11 - 10 = 1.
    EXPECT_EQ(m_Device->CountOf("CreateGpuProgram(r10)"), 0u);
    EXPECT_EQ(Shader::ShadersWithUnsupportedState(), std::vector<int>{ m_Shader->GetInstanceID() });
    EXPECT_TRUE(Shader::ShadersWithErrors().empty());
    EXPECT_EQ(state.GetProgram(kShaderVertex)->GetSubProgramCount(), 1);
}

// A fragment program of the OpenGL ES type without a vertex program is refused even though the
// device accepts the variant. This goes on the error list, while running out of variants goes on
// the unsupported list.
TEST_F(ShaderProgramTest, FragmentOnlyOpenGLESProgramFallsBackAsAnError)
{
    InstallDefaultShader();
    ShaderState state;
    Program* fragment = NewProgram(kShaderFragment, { Variant("fgles", Keywords({}), Scripted::kSupported,
                                                              kGpuProgramImplGLES) });
    state.SetProgram(kShaderFragment, fragment, m_Shader);
    fragment->Release();
    EXPECT_EQ(Use(state), (std::vector<std::string>{ "null", "defaultV", "defaultF", "null", "null", "null" }));
    EXPECT_EQ(Shader::ShadersWithErrors(), std::vector<int>{ m_Shader->GetInstanceID() });
    EXPECT_TRUE(Shader::ShadersWithUnsupportedState().empty());

    // Any other program type alone is used as it is.
    ShaderState other;
    fragment = NewProgram(kShaderFragment, { Variant("fother", Keywords({}), Scripted::kSupported, 2) });
    other.SetProgram(kShaderFragment, fragment, m_Shader);
    fragment->Release();
    EXPECT_EQ(Use(other), (std::vector<std::string>{ "null", "null", "fother", "null", "null", "null" }));
    // Still the single entry from the first state; the second lookup added none.
    EXPECT_EQ(Shader::ShadersWithErrors().size(), 1u);
}

// Three defaults that cannot help: none at all, one without a parsed shader and one without
// subshaders. Each must leave the slots null instead of failing.
TEST_F(ShaderProgramTest, FallbackWithoutAUsableDefaultShaderDrawsNothingAndStillMarks)
{
    Vireshold::IntShader noSubShaders;
    Shader* unparsed = m_Shaders.Add("Test/Unparsed", nullptr, false);
    Shader* empty = m_Shaders.Add("Test/Empty", &noSubShaders, false);
    for (Shader* fallback : { (Shader*)nullptr, unparsed, empty })
    {
        Shader::SetDefault(fallback);
        ShaderState state;
        Program* fragment = NewProgram(kShaderFragment, { Variant("fgles", Keywords({}), Scripted::kSupported,
                                                                  kGpuProgramImplGLES) });
        state.SetProgram(kShaderFragment, fragment, m_Shader);
        fragment->Release();
        EXPECT_EQ(Use(state), std::vector<std::string>(kShaderTypeCount, "null"));
    }
    // The list is not free of duplicates: each failed lookup adds the same shader again, so three
    // rounds give three equal entries.
    EXPECT_EQ(Shader::ShadersWithErrors(), (std::vector<int>(3, m_Shader->GetInstanceID())));
}
}
