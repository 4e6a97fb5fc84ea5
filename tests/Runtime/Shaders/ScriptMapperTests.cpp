/*
 * Checks how shaders are found by name: through the legacy name table, through the registry, and
 * through a caller's list with or without the registry behind it. Each fixture test starts with a
 * new TestShaders, which puts an empty registry into the global manager slot. Shaders built from
 * text parse first and are registered afterwards, so a shader that another one names in UsePass or
 * Fallback has to be created before it. The last tests write the registry to a stream, read it
 * back and rebuild its name index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/ShaderAssetTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/ShaderModelTestSupport.h"

namespace
{
using namespace shadermodel;

// The shaders are created after the base fixture is set up and destroyed before it is torn down,
// so they exist only while the base environment does.
class ScriptMapperTest : public ShaderModelTest
{
protected:
    void SetUp() override
    {
        ShaderModelTest::SetUp();
        m_Shaders = std::make_unique<TestShaders>();
    }
    void TearDown() override
    {
        m_Shaders.reset();
        ShaderModelTest::TearDown();
    }
    // The name is pasted into the shader text unescaped, so it must not contain a quote. With
    // registered set to false the shader can be found only through a list.
    Shader* Plain(const std::string& name, bool registered = true)
    {
        return m_Shaders->FromText("Shader \"" + name + "\" { SubShader { Pass { } } }", registered);
    }

    std::unique_ptr<TestShaders> m_Shaders;
};

// A null current name means the table has no entry. Keys match exactly: one leading space is a key
// of its own, but two leading spaces, a trailing space or another case miss, and a current name is
// not itself a key.
TEST(LegacyShaderNames, ExactKeysIncludingLeadingSpaces)
{
    const struct
    {
        const char* name;
        const char* current;
    } cases[] = {
        { "Diffuse", "Legacy Shaders/Diffuse" },
        { " Diffuse", "Legacy Shaders/Diffuse" },
        { "Transparent/Cutout/Bumped Diffuse", "Legacy Shaders/Transparent/Cutout/Bumped Diffuse" },
        { "RenderFX/Skybox", "Skybox/6 Sided" },
        { " Diffuse (fast)", "Legacy Shaders/Diffuse Fast" },
        { "Hidden/TerrainEngine/Splatmap/Lightmap-AddPass", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass" },
        { "diffuse", nullptr },
        { "Diffuse ", nullptr },
        { "  Diffuse", nullptr },
        { "Legacy Shaders/Diffuse", nullptr },
        { "", nullptr },
    };
    for (const auto& c : cases)
    {
        const char* current = GetNonLegacyShaderName(c.name);
        if (c.current == nullptr)
            EXPECT_EQ(current, nullptr) << "'" << c.name << "'";
        else
            EXPECT_STREQ(current, c.current) << "'" << c.name << "'";
    }
}

TEST_F(ScriptMapperTest, FindShaderByExactThenLegacyName)
{
    Shader* legacy = Plain("Legacy Shaders/Diffuse");
    // This name is registered and is also a legacy key for "Legacy Shaders/Diffuse". Getting the
    // spaced shader back shows that the exact name is tried before the table, while plain
    // "Diffuse" has no exact entry and goes through the table.
    Shader* spaced = Plain(" Diffuse");
    ScriptMapper& mapper = m_Shaders->Mapper();
    EXPECT_EQ(mapper.FindShader("Diffuse"), legacy);
    EXPECT_EQ(mapper.FindShader(" Diffuse"), spaced);
    EXPECT_EQ(mapper.FindShader("Legacy Shaders/Diffuse"), legacy);
    EXPECT_EQ(mapper.FindShader("legacy shaders/diffuse"), nullptr);
    EXPECT_EQ(mapper.FindShader("Specular"), nullptr);
}

TEST_F(ScriptMapperTest, LaterShaderOfOneNameWinsUnlessHiddenAndUnsaved)
{
    // Entries of one name follow instance-ID order; the last one is "later".
    Shader* a = Plain("Test/Same");
    Shader* b = Plain("Test/Same");
    // Creation order is not relied on to give rising instance IDs, so the test works out which
    // shader sorts last.
    Shader* earlier = a->GetInstanceID() < b->GetInstanceID() ? a : b;
    Shader* later = earlier == a ? b : a;
    EXPECT_EQ(m_Shaders->Mapper().FindShader("Test/Same"), later);

    // All bits of 61 (32+16+8+4+1) must be set before the later entry gives way to the earlier
    // one; the value 1 below sets just one of them and changes nothing.
    later->SetHideFlags(61);
    EXPECT_EQ(m_Shaders->Mapper().FindShader("Test/Same"), earlier);
    later->SetHideFlags(1); // only some of the bits
    EXPECT_EQ(m_Shaders->Mapper().FindShader("Test/Same"), later);
    // A hidden earlier entry still counts when nothing was found before it.
    earlier->SetHideFlags(61);
    later->SetHideFlags(0);
    EXPECT_EQ(m_Shaders->Mapper().FindShader("Test/Same"), later);

    // An entry that no longer resolves is skipped.
    m_Shaders->Forget(later);
    // Forget came first because the fixture would otherwise destroy this shader a second time. The
    // mapper is not told, so the lookup has to cope with the stale entry.
    DestroySingleObject(later);
    EXPECT_EQ(m_Shaders->Mapper().FindShader("Test/Same"), earlier);
}

TEST_F(ScriptMapperTest, ListOnlyLookupNeverTouchesTheRegistryOrTheList)
{
    Shader* registered = Plain("Test/Registered");
    Shader* listed = Plain("Legacy Shaders/Diffuse", false);
    std::vector<PPtr<Shader> > list = { PPtr<Shader>(listed) };

    EXPECT_EQ(FindViresholdShader("Test/Registered", list, true), nullptr);
    // The legacy table applies to list lookups too: "Diffuse" is translated and matches the listed
    // "Legacy Shaders/Diffuse".
    EXPECT_EQ(FindViresholdShader("Diffuse", list, true), listed);
    EXPECT_EQ(FindViresholdShader("Legacy Shaders/Diffuse", list, true), listed);
    EXPECT_EQ(list, std::vector<PPtr<Shader> >({ PPtr<Shader>(listed) }));

    std::vector<PPtr<Shader> > found;
    // Without list-only, the list collects what the registry returned. The repeated hit is not
    // added again and the miss adds nothing, so one entry remains.
    EXPECT_EQ(FindViresholdShader("Test/Registered", found, false), registered);
    EXPECT_EQ(FindViresholdShader("Test/Registered", found, false), registered);
    EXPECT_EQ(FindViresholdShader("Test/Missing", found, false), nullptr);
    EXPECT_EQ(found, std::vector<PPtr<Shader> >({ PPtr<Shader>(registered) }));

    // Without a registry nothing is found outside a list.
    SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
    // The list already holds this shader, yet the result is null: in this mode the list is not
    // searched.
    EXPECT_EQ(FindViresholdShader("Test/Registered", found, false), nullptr);
    SetManagerPtrInContext(ManagerContext::kScriptMapper, &m_Shaders->Mapper());
}

TEST_F(ScriptMapperTest, FoundShaderIsParsedFirstAndTheParsingNameKept)
{
    Shader* dependency = Plain("Test/Dependency");
    std::vector<int> ids;
    // Drops the parsed form and flags the shader for parsing, so the lookups below have to parse
    // it themselves.
    Shader::DeleteAllShaders(ids);
    ASSERT_TRUE(dependency->GetNeedsParsing());

    for (bool listOnly : { false, true })
    {
        // The first round left the shader parsed, so it is unloaded again for the second.
        if (listOnly)
            Shader::DeleteAllShaders(ids);
        std::vector<PPtr<Shader> > list = { PPtr<Shader>(dependency) };
        // Stands for an outer shader whose parsing triggers the lookup. Parsing the dependency
        // must not leave its own name in this global.
        Vireshold::g_LastParsedShaderName = "Test/Outer";
        EXPECT_EQ(FindViresholdShader("Test/Dependency", list, listOnly), dependency) << listOnly;
        EXPECT_EQ(Vireshold::g_LastParsedShaderName, "Test/Outer") << listOnly;
        EXPECT_FALSE(dependency->GetNeedsParsing()) << listOnly;
        EXPECT_NE(dependency->GetParsedShader(), nullptr) << listOnly;
    }
}

TEST_F(ScriptMapperTest, ShadersUseEachOtherThroughTheRegistry)
{
    Shader* lender = m_Shaders->FromText(
        "Shader \"Test/Lender\" { SubShader { Pass { Name \"Main\" } Pass { Name \"other\" } } }");
    // The last path segment is the pass name, and "MAIN" matches "Main" whatever the case. The
    // pass is shared, as the pointer comparison below shows, not copied.
    Shader* user = m_Shaders->FromText("Shader \"Test/User\" { SubShader { UsePass \"Test/Lender/MAIN\" } }");
    ASSERT_TRUE(user->IsSupported());
    ASSERT_EQ(user->GetParsedShader()->GetSubShader(0).GetTotalPassCount(), 1);
    EXPECT_EQ(user->GetParsedShader()->GetSubShader(0).GetPass(0), lender->GetParsedShader()->GetSubShader(0).GetPass(0));

    Shader* falling = m_Shaders->FromText(
        "Shader \"Test/Falling\" { SubShader { GrabPass { } } Fallback \"Test/Lender\" }");
    gGraphicsCaps.hasGrabPass = false;
    // Capabilities are read while parsing, so the same text is set again. The GrabPass sub-shader
    // now drops out and the one from the fallback takes its place.
    falling->SetScript(falling->GetScript());
    ASSERT_NE(falling->GetParsedShader(), nullptr);
    ASSERT_EQ(falling->GetParsedShader()->GetSubShaderCount(), 1);
    EXPECT_EQ(falling->GetParsedShader()->GetSubShader(0).GetPass(1),
              lender->GetParsedShader()->GetSubShader(0).GetPass(1));
    EXPECT_EQ(falling->GetDependencies(), std::vector<PPtr<Shader> >({ PPtr<Shader>(lender) }));

    // A registered shader whose UsePass names itself finds itself without a parsed form while it reparses: that
    // sub-shader goes, nothing breaks.
    Shader* self = m_Shaders->FromText(
        "Shader \"Test/Self\" { SubShader { Pass { Name \"P\" } } SubShader { UsePass \"Test/Self/P\" } }");
    ASSERT_NE(self->GetParsedShader(), nullptr);
    // FromText parses before it registers, so only this second parse can find "Test/Self" in the
    // registry. The dependency on itself is recorded even though its sub-shader is dropped.
    EXPECT_TRUE(self->SetScript(self->GetScript()));
    ASSERT_NE(self->GetParsedShader(), nullptr);
    EXPECT_EQ(self->GetParsedShader()->GetSubShaderCount(), 1);
    EXPECT_EQ(self->GetDependencies(), std::vector<PPtr<Shader> >({ PPtr<Shader>(self) }));
}

TEST_F(ScriptMapperTest, TransferRoundTripsAndHonoursTheSkipFlag)
{
    Shader* a = Plain("Test/A");
    Shader* b = Plain("Test/B");
    ScriptMapper& mapper = m_Shaders->Mapper();
    const std::vector<uint8_t> bytes =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { mapper.VirtualRedirectTransfer(transfer); });

    // This second mapper is not placed in the manager slot, and the test must destroy it itself.
    ScriptMapper* read =
        static_cast<ScriptMapper*>(Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault));
    const ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& transfer) { read->VirtualRedirectTransfer(transfer); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(result.end, bytes.size());
    EXPECT_EQ(read->GetShaders().GetObjectToName(), mapper.GetShaders().GetObjectToName());
    EXPECT_EQ(read->FindShader("Test/A"), a);
    EXPECT_EQ(read->FindShader("Test/B"), b);

    // With the flag and no preloading only the trailing bool is written; preloading keeps the shaders.
    const TransferInstructionFlags skip = (TransferInstructionFlags)0x2000000;
    const std::vector<uint8_t> skipped = WriteStreamed(
        [&](StreamedBinaryWrite<false>& transfer) { mapper.VirtualRedirectTransfer(transfer); }, skip);
    EXPECT_EQ(skipped.size(), 1u);
    mapper.SetPreloadShaders(true);
    const std::vector<uint8_t> preloaded = WriteStreamed(
        [&](StreamedBinaryWrite<false>& transfer) { mapper.VirtualRedirectTransfer(transfer); }, skip);
    EXPECT_EQ(preloaded.size(), bytes.size());
    mapper.SetPreloadShaders(false);

    // Two entries of one reference: the first name stays.
    std::vector<uint8_t> duplicate;
    // Appends the value lowest byte first: 2 becomes 02 00 00 00.
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            duplicate.push_back((uint8_t)(v >> (8 * i)));
    };
    // Writes ID, path ID, name length, characters, then zeros up to a multiple of four.
    // "Test/First" has 10 characters: 4 bytes of count plus 16 of header plus 10 make 30, padded
    // to 32.
    const auto putEntry = [&](int id, const std::string& name) {
        put32((uint32_t)id);
        put32(0);
        put32(0); // 64-bit path ID
        put32((uint32_t)name.size());
        duplicate.insert(duplicate.end(), name.begin(), name.end());
        while (duplicate.size() % 4 != 0)
            duplicate.push_back(0);
    };
    put32(2);
    putEntry(a->GetInstanceID(), "Test/First");
    putEntry(a->GetInstanceID(), "Test/Second");
    duplicate.push_back(0);
    const ReadResult dupResult = ReadStreamed<false>(
        duplicate, [&](StreamedBinaryRead<false>& transfer) { read->VirtualRedirectTransfer(transfer); });
    EXPECT_FALSE(dupResult.outOfBounds);
    // Reading replaces the old contents: "Test/A" and "Test/B" from the first read are gone.
    ASSERT_EQ(read->GetShaders().GetObjectToName().size(), 1u);
    EXPECT_EQ(read->GetShaders().GetObjectToName().begin()->second, "Test/First");
    EXPECT_EQ(read->FindShader("Test/First"), a);
    EXPECT_EQ(read->FindShader("Test/B"), nullptr);
    DestroySingleObject(read);
}

TEST_F(ScriptMapperTest, RebuildKeepsInstanceIDOrderForEqualNames)
{
    std::vector<PPtr<Shader> > made;
    for (int i = 0; i < 3; ++i)
        made.push_back(PPtr<Shader>(Plain("Test/Same")));
    Plain("Test/Other");
    // Sorting gives the expected order, which the rebuilt name index must reproduce for its equal
    // keys.
    std::sort(made.begin(), made.end());
    NameToObjectMap& map = m_Shaders->Mapper().GetShaders();
    map.Rebuild();
    const auto range = map.GetNameToObject().equal_range("Test/Same");
    std::vector<PPtr<Shader> > order;
    for (auto it = range.first; it != range.second; ++it)
        order.push_back(it->second);
    EXPECT_EQ(order, made);
    // Three equal names plus "Test/Other": the rebuild neither merges equal names nor leaves
    // doubled entries.
    EXPECT_EQ(map.GetNameToObject().size(), 4u);
}
}
