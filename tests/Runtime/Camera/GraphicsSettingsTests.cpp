/*
 * Checks how the graphics settings turn a chosen lighting shader into a material, warm up
 * preloaded variant collections, reset their modes and store themselves. The fixture registers the
 * engine classes once per process, then gives each test a freshly reset settings object and a
 * material slot that it cleans up afterwards. Tests put instance IDs into shader or collection
 * references and let the settings resolve them, so a referenced object has to exist before the
 * call under test. The stored form is checked twice, as a type tree and as a round trip through
 * bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
// A shader object whose only sub-shader has the given number of passes; `id` is its instance ID.
struct TestShader
{
    // Owned here; the shader object is handed just the raw pointer, so this has to stay alive for
    // as long as the shader may use it.
    std::unique_ptr<Vireshold::IntShader> parsed = std::make_unique<Vireshold::IntShader>();
    Shader* shader = nullptr;
    int id = 0;

    explicit TestShader(int passes)
    {
        Vireshold::SubShader* subShader = KORVA_NEW(Vireshold::SubShader, kMemShader)();
        for (int i = 0; i < passes; ++i)
            subShader->AddPass(KORVA_NEW(Vireshold::Pass, kMemShader)());
        parsed->AddSubShader(subShader);
        shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetParsedShaderForTests(parsed.get(), "Test/Lighting");
        id = shader->GetInstanceID();
    }
    // Detaches the parsed shader before destroying the object. `parsed` is freed by its unique_ptr
    // after this body has run, so the shader object is gone by then.
    ~TestShader()
    {
        shader->SetParsedShaderForTests(nullptr, "");
        DestroySingleObject(shader);
    }
};

class GraphicsSettingsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static bool initialized = false;
        // Suite set-up can run again in the same process, for instance with --gtest_repeat, while
        // the class registration is to happen a single time.
        if (!initialized)
        {
            initialized = true;
            RegisterAllClasses();
            Object::InitializeAllClasses();
            Object::CallInitializeClass();
            ManagerContextInitializeClasses();
        }
    }
    void SetUp() override
    {
        m_Settings = static_cast<GraphicsSettings*>(
            Object::Produce(ClassID(GraphicsSettings), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_NE(m_Settings, nullptr);
        m_Settings->Reset();
    }
    void TearDown() override
    {
        // Stays null in tests that make no material. Shaders local to a test body are already
        // destroyed at this point, so the material outlives them.
        if (m_Material != nullptr)
            DestroySingleObject(m_Material);
        DestroySingleObject(m_Settings);
    }

    GraphicsSettings* m_Settings = nullptr;
    // Cache slot whose address goes to CreateMaterialIfNeeded, which fills it; the fixture
    // destroys what ends up here.
    Korva::Material* m_Material = nullptr;
};

TEST_F(GraphicsSettingsTest, LightingShaderMaterialIsMadeOnceAndFollowsTheShader)
{
    TestShader first(2);
    TestShader second(3);
    BuiltinShaderSettings& deferred = m_Settings->GetDeferred();
    deferred.m_Shader.SetInstanceID(first.id);
    deferred.CreateMaterialIfNeeded(&m_Material, GraphicsSettings::kMinLightingShaderPasses);
    ASSERT_NE(m_Material, nullptr);
    EXPECT_EQ(m_Material->GetShader(), first.shader);
    EXPECT_EQ(m_Material->GetHideFlags(), 61);

    Korva::Material* made = m_Material;
    // Changes the reference while the slot still holds the first material. The second call has to
    // keep that object and switch its shader, so a pointer taken earlier, such as `made`, stays
    // good.
    deferred.m_Shader.SetInstanceID(second.id);
    deferred.CreateMaterialIfNeeded(&m_Material, GraphicsSettings::kMinLightingShaderPasses);
    EXPECT_EQ(m_Material, made) << "the cached material is reused";
    EXPECT_EQ(m_Material->GetShader(), second.shader);
}

TEST_F(GraphicsSettingsTest, ShortOrMissingLightingShaderMakesNoMaterial)
{
    TestShader onePass(1);
    BuiltinShaderSettings& legacy = m_Settings->GetLegacyDeferred();
    {
        // Each block captures its own log, so the error expected here cannot spoil the empty log
        // wanted in the next block.
        LogCapture log;
        legacy.m_Shader.SetInstanceID(onePass.id);
        legacy.CreateMaterialIfNeeded(&m_Material, GraphicsSettings::kMinLightingShaderPasses);
        EXPECT_EQ(m_Material, nullptr);
        EXPECT_TRUE(log.HasError("This custom render path shader needs to have at least 2 passes."));
    }
    {
        LogCapture log;
        // An ID well away from the one just created, chosen to resolve to no shader. The slot
        // stays null as with the short shader, but nothing is logged.
        legacy.m_Shader.SetInstanceID(onePass.id + 1000001);
        legacy.CreateMaterialIfNeeded(&m_Material, GraphicsSettings::kMinLightingShaderPasses);
        EXPECT_EQ(m_Material, nullptr);
        EXPECT_TRUE(log.Lines().empty()) << "a missing shader is silent";
    }
}

TEST_F(GraphicsSettingsTest, WarmupRunsPreloadedCollections)
{
    ShaderVariantCollection a(71), b(72);
    // The list keeps the addresses of two locals, so it is emptied at the end of the test, before
    // they go out of scope.
    ShaderVariantCollection::Findable() = {&a, &b};
    std::vector<ShaderVariantCollectionReference>& preloaded = m_Settings->GetPreloadedShaders();
    // Mixes two IDs that can be found, in the reverse of the list's order, with a null reference
    // (0) and one that matches neither collection (555). Warm-up has to step over the null to
    // reach 71 behind it, and end quietly on 555.
    preloaded.resize(4);
    preloaded[0].SetInstanceID(72);
    preloaded[1].SetInstanceID(0);
    preloaded[2].SetInstanceID(71);
    preloaded[3].SetInstanceID(555);

    testprobe::TraceLog().clear();
    testprobe::TraceEnabled() = true;
    m_Settings->WarmupPreloadedShaders();
    testprobe::TraceEnabled() = false;
    // A single entry for the whole call, although four references are walked.
    const std::vector<std::string> expected = {"GraphicsSettings::WarmupPreloadedShaders"};
    EXPECT_EQ(testprobe::TraceLog(), expected);
    EXPECT_TRUE(a.IsWarmedUp());
    EXPECT_TRUE(b.IsWarmedUp());
    testprobe::TraceLog().clear();
    ShaderVariantCollection::Findable().clear();
}

TEST_F(GraphicsSettingsTest, StoredFormAndModes)
{
    EXPECT_EQ(m_Settings->GetDeferred().m_Mode, 1);
    EXPECT_EQ(m_Settings->GetLegacyDeferred().m_Mode, 1);
    // Any value other than the default 1 would do; it gives SmartReset something to undo.
    m_Settings->GetDeferred().m_Mode = 4;
    m_Settings->SmartReset();
    EXPECT_EQ(m_Settings->GetDeferred().m_Mode, 1);

    TypeTree tree;
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, m_Settings, 0);
    m_Settings->VirtualRedirectTransfer(proxy);
    EXPECT_EQ(tree.Root().GetNode().m_Version, 3);
    struct Field
    {
        const char* name;
        const char* type;
    };
    // The order counts: the loop compares the tree's top-level fields with this table position by
    // position.
    const Field fields[] = {{"m_Deferred", "BuiltinShaderSettings"},
                            {"m_LegacyDeferred", "BuiltinShaderSettings"},
                            {"m_AlwaysIncludedShaders", "vector"},
                            {"m_PreloadedShaders", "vector"}};
    size_t index = 0;
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next(), ++index)
    {
        // Ends the test before the table is read out of range if the tree has a fifth field. The
        // check after the loop catches the opposite case, too few fields.
        ASSERT_LT(index, std::size(fields));
        EXPECT_STREQ(field.Name(), fields[index].name);
        EXPECT_STREQ(field.Type(), fields[index].type);
        EXPECT_EQ(field.GetNode().m_MetaFlag & 0x801u, 0u) << fields[index].name;
    }
    EXPECT_EQ(index, std::size(fields));
    TypeTreeIterator deferred = tree.Root().Children();
    EXPECT_STREQ(deferred.Children().Name(), "m_Mode");
    EXPECT_STREQ(deferred.Children().Next().Name(), "m_Shader");
    EXPECT_STREQ(deferred.Children().Next().Type(), "PPtr<Shader>");

    // The values differ from the defaults, for example mode 2 instead of 1, so a field lost in
    // writing or reading shows up. The IDs need no real objects behind them, as only the numbers
    // are compared.
    m_Settings->GetDeferred().m_Mode = 2;
    m_Settings->GetLegacyDeferred().m_Shader.SetInstanceID(17);
    m_Settings->GetAlwaysIncludedShaders().resize(2);
    m_Settings->GetAlwaysIncludedShaders()[1].SetInstanceID(33);
    m_Settings->GetPreloadedShaders().resize(1);
    m_Settings->GetPreloadedShaders()[0].SetInstanceID(44);
    const std::vector<uint8_t> bytes = WriteStreamed([&](auto& t) { m_Settings->Transfer(t); });
    GraphicsSettings* read = static_cast<GraphicsSettings*>(
        Object::Produce(ClassID(GraphicsSettings), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_FALSE(ReadStreamed<false>(bytes, [&](auto& t) { read->Transfer(t); }).outOfBounds);
    EXPECT_EQ(read->GetDeferred().m_Mode, 2);
    EXPECT_EQ(read->GetLegacyDeferred().m_Shader.GetInstanceID(), 17);
    // The size is asserted before indexing, since a short vector would make the next line read out
    // of range.
    ASSERT_EQ(read->GetAlwaysIncludedShaders().size(), 2u);
    EXPECT_EQ(read->GetAlwaysIncludedShaders()[1].GetInstanceID(), 33);
    ASSERT_EQ(read->GetPreloadedShaders().size(), 1u);
    EXPECT_EQ(read->GetPreloadedShaders()[0].GetInstanceID(), 44);
    DestroySingleObject(read);
}
}
