/*
 * Tests a material's behaviour at run time, above all the split between its saved properties,
 * which are stored, and its live sheet, which is built from the shader's defaults with the saved
 * values on top. Setters write to the live sheet and to saved entries that already exist, and they
 * mark hashes or cached passes as stale where needed; SetPass then refreshes what is stale before
 * drawing. The fixture parses one shader that most tests share and destroys materials and textures
 * before shaders. The last test runs outside the fixture, because it deletes all objects and sets
 * up the engine itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/MaterialTestSupport.h"
#include "Runtime/Shaders/ShaderAssetTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/ShaderModelTestSupport.h"
#include "Runtime/Shaders/ShaderTestSupport.h"
#include "Tools/DataBuilder/BuiltinShaders.h"

namespace
{
using namespace shadermodel;
using Korva::Material;

// The tests depend on details here: _Power carries the gamma tag and _Amount does not, _Cull
// drives the state of the first pass while _Amount drives none, the queue tag yields 3000, and the
// shadow caster pass is what makes the pass values hash non-zero. Changing a default or the number
// of passes breaks expectations further down.
const char kLitShader[] = R"(Shader "Test/Lit" {
Properties {
    _Color ("Color", Color) = (1, 0.5, 0.25, 1)
    [Gamma] _Power ("Power", Float) = 0.5
    _Amount ("Amount", Float) = 1.5
    _Cull ("Cull", Float) = 2
    _MainTex ("Base", 2D) = "white" { }
}
SubShader {
    Tags { "Queue" = "Transparent" "RenderType" = "Opaque" }
    Pass { Cull [_Cull] }
    Pass { Name "second" }
    Pass { Tags { "LightMode" = "ShadowCaster" } }
}
})";

// Materials on the recording device over shaders parsed from text; everything made is destroyed after each test.
class MaterialTest : public ShaderModelTest
{
protected:
    void SetUp() override
    {
        ShaderModelTest::SetUp();
        m_Shaders = std::make_unique<TestShaders>();
        m_Lit = m_Shaders->FromText(kLitShader);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // parsed shader without checking it again.
        ASSERT_NE(m_Lit->GetParsedShader(), nullptr);
    }
    // Order matters: materials and textures first, then the shaders, then the default shader's
    // pointer and parsed form. Objects that a test has already lost, for instance to the
    // collector, resolve to null and are skipped.
    void TearDown() override
    {
        for (int id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        // This material is made on demand when an instance is asked for without a source. It never
        // enters m_Made, so it is fetched and destroyed separately.
        if (Material* diffuse = Material::GetDefaultDiffuseMaterial())
            DestroySingleObject(diffuse);
        m_Shaders.reset();
        Shader::SetDefault(nullptr);
        // Deleted after the shaders, since a test may have let another shader share this parsed
        // form.
        if (m_DefaultParsed != nullptr)
            KORVA_DELETE(m_DefaultParsed, kMemShader);
        ShaderModelTest::TearDown();
    }

    // The ID is recorded before the shader is set, so the material is cleaned up whatever happens
    // next. With a null shader the material keeps its empty reference.
    Material* Make(Shader* shader)
    {
        Material* material = CreateObjectFromCode<Material>();
        m_Made.push_back(material->GetInstanceID());
        if (shader != nullptr)
            material->SetShader(shader);
        return material;
    }
    Texture* MakeTexture(TextureID id)
    {
        TestTexture* texture = KORVA_NEW(TestTexture, kMemTexture)(id, kTexDim2D);
        Object::AllocateAndAssignInstanceID(texture);
        m_Made.push_back(texture->GetInstanceID());
        return texture;
    }
    // Keeps the parsed form in a single field for TearDown to delete, so call it at most once in a
    // test.
    Shader* InstallDefault()
    {
        Shader* shader = m_Shaders->FromText(GetBuiltinShaderText("Internal-ErrorShader.shader"), false);
        m_DefaultParsed = shader->GetParsedShader();
        Shader::SetDefault(shader);
        return shader;
    }
    // Dereferences without a check, so the material must have a live sheet. A freshly constructed
    // one has none until it gets a shader or a default shader is installed.
    static const Vireshold::PropertySheet& Live(Material& material) { return *material.GetProperties(); }
    static bool LiveHasFloat(Material& m, const char* name)
    {
        return m.GetProperties() != nullptr && Live(m).GetFloatsMap().count(PropertyName(name)) != 0;
    }

    std::unique_ptr<TestShaders> m_Shaders;
    Shader* m_Lit = nullptr;
    // Null unless InstallDefault ran.
    Vireshold::IntShader* m_DefaultParsed = nullptr;
    std::vector<int> m_Made;
};

TEST_F(MaterialTest, ConstructionDefaults)
{
    // Lives on the stack and is destroyed with the test body, so it stays out of m_Made.
    Material material(kMemShader, kCreateObjectDefault);
    // -1 stands for no custom queue, in which case the shader's own queue applies.
    EXPECT_EQ(material.GetCustomRenderQueue(), -1);
    EXPECT_EQ(material.GetOwnerInstanceID(), 0);
    EXPECT_EQ(material.GetLightmapFlags(), 5u);
    EXPECT_EQ(material.GetProperties(), nullptr);
    EXPECT_EQ(material.GetShaderPPtr().GetInstanceID(), 0);
    EXPECT_TRUE(material.GetShaderKeywords().empty());
    EXPECT_EQ(material.GetStateKey(), 0u);
    EXPECT_EQ(material.GetPassValuesHash(), 0u);
    EXPECT_STREQ(Object::ClassIDToString(ClassID(Material)), "Material");
    EXPECT_EQ(Object::GetSuperClassID(ClassID(Material)), ClassID(NamedObject));
}

// The live sheet holds the shader's defaults with the saved values over them; what the shader declares and the
// saved data lacks is gained with the defaults, texture companions never become colours.
TEST_F(MaterialTest, BuildPropertiesGainsDefaultsAndKeepsUndeclaredSavedEntries)
{
    // The saved values go in before the shader is set, so they are already there when the defaults
    // are gained. _Amount must therefore stay 7 and not fall back to the declared 1.5.
    Material* material = Make(nullptr);
    KorvaPropertySheet& saved = material->GetSavedProperties();
    saved.m_Floats[PropertyName("_Amount")] = 7.0f;
    saved.m_Floats[PropertyName("_Undeclared")] = 9.0f;
    material->SetShader(m_Lit);

    EXPECT_EQ(saved.m_Floats.at(PropertyName("_Amount")), 7.0f) << "an existing value stays";
    EXPECT_EQ(saved.m_Floats.at(PropertyName("_Power")), 0.5f);
    EXPECT_EQ(saved.m_Floats.at(PropertyName("_Cull")), 2.0f);
    EXPECT_EQ(saved.m_Colors.at(PropertyName("_Color")), ColorRGBAf(1.0f, 0.5f, 0.25f, 1.0f));
    EXPECT_EQ(saved.m_Colors.size(), 1u) << "no _ST, _TexelSize or _HDR companion";
    ASSERT_EQ(saved.m_TexEnvs.count(PropertyName("_MainTex")), 1u);
    const KorvaPropertySheet::KorvaTexEnv& env = saved.m_TexEnvs.at(PropertyName("_MainTex"));
    // The declared default "white" is not turned into a saved reference; the gained entry has a
    // null texture with scale 1 and offset 0.
    EXPECT_EQ(env.m_Texture.GetInstanceID(), 0);
    EXPECT_EQ(env.m_Scale, Vector2f(1.0f, 1.0f));
    EXPECT_EQ(env.m_Offset, Vector2f(0.0f, 0.0f));

    ASSERT_NE(material->GetProperties(), nullptr);
    EXPECT_EQ(Live(*material).GetOwnerMaterial(), material);
    EXPECT_EQ(Live(*material).GetFloatsMap().at(PropertyName("_Amount")), 7.0f);
    EXPECT_FALSE(LiveHasFloat(*material, "_Undeclared")) << "undeclared entries never reach the live sheet";

    // A second build starts from the saved maps again. It must neither prune the undeclared entry
    // there nor let it through to the live sheet.
    material->BuildProperties();
    EXPECT_EQ(saved.m_Floats.at(PropertyName("_Undeclared")), 9.0f) << "and survive a rebuild";
    EXPECT_FALSE(LiveHasFloat(*material, "_Undeclared"));
}

// A material woken while its shader still shares the default shader's parsed form (the shader parses later in
// the same load) builds its live sheet again once the shader has its own form: the saved values then arrive.
TEST_F(MaterialTest, LiveSheetIsBuiltAgainWhenTheShaderGetsItsOwnParsedForm)
{
    Shader* errorShader = InstallDefault();
    // Kept so that the shader can be given its own form back later in the test.
    Vireshold::IntShader* litParsed = m_Lit->GetParsedShader();
    m_Lit->SetParsedShaderForTests(errorShader->GetParsedShader(), "Test/Lit");
    Material* material = Make(m_Lit);
    // Written straight into the saved map, because the shared form declares no _Color and SetColor
    // would not create the entry.
    material->GetSavedProperties().m_Colors[PropertyName("_Color")] = ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f);
    material->BuildProperties();
    EXPECT_EQ(material->GetColor(PropertyName("_Color")), ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f))
        << "the default shader declares no colour";

    m_Lit->SetParsedShaderForTests(litParsed, "Test/Lit");
    // There is no BuildProperties call in between: the getter itself has to notice that the parsed
    // form has changed and build the sheet again from the saved colour.
    EXPECT_EQ(material->GetColor(PropertyName("_Color")), ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f));
    const Vireshold::PropertySheet* rebuilt = material->GetProperties();
    EXPECT_NE(material->SetPass(0, *Vireshold::g_SharedPassContext), nullptr);
    // The same pointer after a pass shows that the sheet is not built again while the parsed form
    // stays the same.
    EXPECT_EQ(material->GetProperties(), rebuilt) << "built once per parsed form";
}

TEST_F(MaterialTest, SettersUpdateOnlyExistingSavedEntries)
{
    Material* material = Make(m_Lit);
    KorvaPropertySheet& saved = material->GetSavedProperties();
    // Each row pairs one setter with a check of the saved maps and a check of the live sheet. The
    // lambdas capture nothing, which lets them be stored as plain function pointers, so what they
    // need comes in as an argument.
    const struct
    {
        const char* label;
        void (*set)(Material&);
        bool (*savedAfter)(const KorvaPropertySheet&);
        bool (*liveAfter)(const Vireshold::PropertySheet&);
        bool liveAfterRebuild;
    } cases[] = {
        { "declared float", [](Material& m) { m.SetFloat(PropertyName("_Amount"), 3.0f); },
          [](const KorvaPropertySheet& s) { return s.m_Floats.at(PropertyName("_Amount")) == 3.0f; },
          [](const Vireshold::PropertySheet& l) { return l.GetFloatsMap().at(PropertyName("_Amount")) == 3.0f; },
          true },
        { "undeclared float", [](Material& m) { m.SetFloat(PropertyName("_Extra"), 4.0f); },
          [](const KorvaPropertySheet& s) { return s.m_Floats.count(PropertyName("_Extra")) == 0; },
          [](const Vireshold::PropertySheet& l) { return l.GetFloatsMap().at(PropertyName("_Extra")) == 4.0f; },
          false },
        { "undeclared colour", [](Material& m) { m.SetColor(PropertyName("_Tint"), ColorRGBAf(1, 0, 0, 1)); },
          [](const KorvaPropertySheet& s) { return s.m_Colors.count(PropertyName("_Tint")) == 0; },
          [](const Vireshold::PropertySheet& l) { return l.GetVectorsMap().at(PropertyName("_Tint")).x == 1.0f; },
          false },
        { "matrix", [](Material& m) { m.SetMatrix(PropertyName("_Warp"), Matrix4x4f::identity); },
          [](const KorvaPropertySheet& s) { return s.m_Floats.count(PropertyName("_Warp")) == 0; },
          [](const Vireshold::PropertySheet& l) { return l.GetMatricesMap().count(PropertyName("_Warp")) == 1; },
          false },
        { "declared colour component", [](Material& m) { m.SetColorIndexed(PropertyName("_Color"), 2, 0.75f); },
          [](const KorvaPropertySheet& s) { return s.m_Colors.at(PropertyName("_Color")).b == 0.75f; },
          [](const Vireshold::PropertySheet& l) { return l.GetVectorsMap().at(PropertyName("_Color")).z == 0.75f; },
          true },
    };
    // The rows run on one material in sequence and their effects add up; the checks after the loop
    // count on the values left behind.
    for (const auto& c : cases)
    {
        c.set(*material);
        EXPECT_TRUE(c.savedAfter(saved)) << c.label;
        EXPECT_TRUE(c.liveAfter(Live(*material))) << c.label;
        EXPECT_TRUE(material->GetCachedPassesInvalid()) << c.label;
        // Called between rows so that the invalid flag raised by one setter does not carry over
        // into the check of the next.
        material->InvalidateDisplayLists();
    }
    // The rebuild reads the saved maps alone. _Extra, _Tint and _Warp were never saved and vanish,
    // while _Amount = 3 and the blue component 0.75 were saved and come back.
    material->BuildProperties();
    EXPECT_FALSE(LiveHasFloat(*material, "_Extra")) << "live-only values are lost on the next rebuild";
    EXPECT_EQ(Live(*material).GetVectorsMap().count(PropertyName("_Tint")), 0u);
    EXPECT_EQ(Live(*material).GetMatricesMap().count(PropertyName("_Warp")), 0u);
    EXPECT_EQ(Live(*material).GetFloatsMap().at(PropertyName("_Amount")), 3.0f);
    EXPECT_EQ(Live(*material).GetVectorsMap().at(PropertyName("_Color")).z, 0.75f);
}

TEST_F(MaterialTest, TexturePlacementAndTextureReferences)
{
    Material* material = Make(m_Lit);
    const auto mainTex = PropertyName("_MainTex");
    Texture* texture = MakeTexture(11);
    material->SetTexture(mainTex, texture);
    EXPECT_EQ(material->GetTexture(mainTex), texture);
    EXPECT_EQ(Live(*material).GetTexEnvsMap().at(mainTex).texEnv->GetTexture(), texture);
    material->SetTextureScale(mainTex, Vector2f(2.0f, 3.0f));
    material->SetTextureOffset(mainTex, Vector2f(0.25f, 0.5f));
    // Indices 0 and 1 are scale x and y, 2 and 3 are offset x and y. The loop writes 10, 11, 12
    // and 13, giving scale (10, 11) and offset (12, 13).
    for (int i = 0; i < 4; ++i)
        material->SetTextureScaleAndOffsetIndexed(mainTex, i, 10.0f + (float)i);
    const KorvaPropertySheet::KorvaTexEnv& env = material->GetSavedProperties().m_TexEnvs.at(mainTex);
    EXPECT_EQ(env.m_Scale, Vector2f(10.0f, 11.0f));
    EXPECT_EQ(env.m_Offset, Vector2f(12.0f, 13.0f));
    // The live sheet keeps the placement as one vector, named after the texture with _ST added and
    // holding scale x, scale y, offset x, offset y.
    const Vector4f st = Live(*material).GetVectorsMap().at(PropertyName("_MainTex_ST"));
    EXPECT_EQ(st, Vector4f(10.0f, 11.0f, 12.0f, 13.0f));
    EXPECT_EQ(material->GetTexture(PropertyName("_Nothing")), nullptr);

    // With a reference that resolves to nothing only the saved entry changes; the default shader's sheet stays.
    InstallDefault();
    Material* orphan = Make(nullptr);
    ASSERT_NE(orphan->GetProperties(), nullptr) << "drawn with the default shader";
    // The entry is placed by hand, since SetTexture updates an existing saved entry but does not
    // add one.
    orphan->GetSavedProperties().m_TexEnvs[mainTex] = KorvaPropertySheet::KorvaTexEnv();
    orphan->InvalidateDisplayLists();
    orphan->SetTexture(mainTex, texture);
    // The live sheet has no _MainTex here, as the check below confirms, so the texture can only
    // have come from the saved entry.
    EXPECT_EQ(orphan->GetTexture(mainTex), texture);
    EXPECT_EQ(Live(*orphan).GetTexEnvsMap().count(mainTex), 0u);
    // The live sheet was not touched, so passes cached from it still hold.
    EXPECT_FALSE(orphan->GetCachedPassesInvalid());
    orphan->SetTexture(mainTex, nullptr);
    EXPECT_EQ(orphan->GetTexture(mainTex), nullptr);
}

TEST_F(MaterialTest, GammaTaggedValuesAreLinearisedInTheLiveSheetOnly)
{
    // Has to come before the material is made: the conversion takes place when the live sheet is
    // built, and 1 selects linear space.
    ColorSpaceScope space(1);
    Material* material = Make(m_Lit);
    const auto power = PropertyName("_Power");
    const auto color = PropertyName("_Color");
    const auto amount = PropertyName("_Amount");
    // Built in linear space: the saved default reaches the live sheet converted.
    EXPECT_FLOAT_EQ(Live(*material).GetFloatsMap().at(power), 0.21404114f);
    EXPECT_FLOAT_EQ(Live(*material).GetVectorsMap().at(color).y, 0.21404114f);

    material->SetFloat(power, 0.5f);
    EXPECT_EQ(material->GetSavedProperties().m_Floats.at(power), 0.5f);
    EXPECT_FLOAT_EQ(Live(*material).GetFloatsMap().at(power), 0.21404114f);
    // The getter reads the live value and converts it back, so the result matches only to within
    // rounding. Zero survives both directions exactly, hence the strict comparison below.
    EXPECT_NEAR(material->GetFloat(power), 0.5f, 1e-5f);
    material->SetFloat(power, 0.0f);
    EXPECT_EQ(material->GetFloat(power), 0.0f);
    material->SetFloat(amount, 0.5f);
    EXPECT_EQ(Live(*material).GetFloatsMap().at(amount), 0.5f) << "untagged values stay as given";

    material->SetColor(color, ColorRGBAf(2.0f, 0.5f, 0.0f, 0.5f));
    EXPECT_EQ(material->GetSavedProperties().m_Colors.at(color), ColorRGBAf(2.0f, 0.5f, 0.0f, 0.5f));
    const Vector4f live = Live(*material).GetVectorsMap().at(color);
    // 2 ^ 2.2 is about 4.59. Components above 1 leave the sRGB curve and use this power instead,
    // and GetColor has to undo the same branch to return to 2.
    EXPECT_FLOAT_EQ(live.x, std::pow(2.0f, 2.2f)) << "above 1: the plain power";
    EXPECT_FLOAT_EQ(live.y, 0.21404114f);
    EXPECT_EQ(live.w, 0.5f) << "alpha is never converted by SetColor";
    const ColorRGBAf back = material->GetColor(color);
    EXPECT_NEAR(back.r, 2.0f, 1e-5f);
    EXPECT_NEAR(back.g, 0.5f, 1e-5f);
    EXPECT_EQ(back.b, 0.0f);
    EXPECT_EQ(back.a, 0.5f);

    material->SetColorIndexed(color, 3, 0.5f);
    // The same alpha of 0.5 is stored differently by the two setters: 0.5 through SetColor, 0.214
    // through index 3. The saved colour stays 0.5 either way.
    EXPECT_FLOAT_EQ(Live(*material).GetVectorsMap().at(color).w, 0.21404114f) << "the indexed form converts alpha";
    EXPECT_EQ(material->GetSavedProperties().m_Colors.at(color).a, 0.5f);

    // Back in gamma space the values are written unchanged. The colour has to be set again,
    // because the sheet still holds what was converted before.
    space.Set(0);
    material->SetColor(color, ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_EQ(Live(*material).GetVectorsMap().at(color), Vector4f(0.5f, 0.5f, 0.5f, 0.5f));
    // An unknown name reads as zero rather than failing.
    EXPECT_EQ(material->GetColor(PropertyName("_Absent")), ColorRGBAf(0, 0, 0, 0));
    EXPECT_EQ(material->GetFloat(PropertyName("_Absent")), 0.0f);
}

TEST_F(MaterialTest, KeywordsAndRenderQueue)
{
    Material* material = Make(m_Lit);
    // Brings the hashes up to date first, so that the dirty flag seen below comes from the
    // keywords.
    material->UpdateHashes();
    material->EnableKeyword("MAT_KEY_B");
    material->EnableKeyword("MAT_KEY_A");
    // The string is ordered by name, not by when a keyword was enabled: B went in first but is
    // listed second.
    EXPECT_EQ(material->GetShaderKeywords(), "MAT_KEY_A MAT_KEY_B");
    EXPECT_TRUE(material->GetHashesDirty());
    material->UpdateHashes();
    material->EnableKeyword("MAT_KEY_A");
    EXPECT_FALSE(material->GetHashesDirty()) << "an enabled keyword changes nothing";

    const int before = keywords::GetKeywordCount();
    material->DisableKeyword("MAT_KEY_NEVER_SEEN");
    // Disabling a name nobody has used still registers it, which raises the global count by one,
    // but the material's own set and hashes stay as they were.
    EXPECT_EQ(keywords::GetKeywordCount(), before + 1) << "only registered";
    EXPECT_EQ(material->GetShaderKeywords(), "MAT_KEY_A MAT_KEY_B");
    EXPECT_FALSE(material->GetHashesDirty());
    material->DisableKeyword("MAT_KEY_B");
    EXPECT_EQ(material->GetShaderKeywords(), "MAT_KEY_A");
    EXPECT_TRUE(material->GetHashesDirty());

    material->UpdateHashes();
    // The set is compared before anything is marked, so assigning the same keywords costs no hash
    // update. The next call names C before A and still reads back in sorted order.
    material->SetShaderKeywords(KorvaStr("MAT_KEY_A"));
    EXPECT_FALSE(material->GetHashesDirty()) << "an equal set changes nothing";
    material->SetShaderKeywords(KorvaStr("MAT_KEY_C MAT_KEY_A"));
    EXPECT_EQ(material->GetShaderKeywords(), "MAT_KEY_A MAT_KEY_C");
    EXPECT_TRUE(material->GetHashesDirty());

    EXPECT_EQ(material->GetActualRenderQueue(), 3000);
    // Zero is a real queue and overrides the shader's 3000; setting -1 hands control back to the
    // shader.
    material->SetCustomRenderQueue(0);
    EXPECT_EQ(material->GetActualRenderQueue(), 0);
    material->SetCustomRenderQueue(-1);
    EXPECT_EQ(material->GetActualRenderQueue(), 3000);

    EXPECT_EQ(material->GetPassCount(), 3);
    EXPECT_EQ(material->GetTag(KorvaStr("RenderType"), false, KorvaStr("none")), "Opaque");
    // A tag that the shader lacks returns the fallback passed in as the last argument.
    EXPECT_EQ(material->GetTag(KorvaStr("NoSuchTag"), false, KorvaStr("none")), "none");
}

// The hashes follow the properties that drive render states and the shadow caster's values.
TEST_F(MaterialTest, HashesTrackStateDrivingProperties)
{
    Material* material = Make(m_Lit);
    EXPECT_NE(material->GetPassValuesHash(), 0u) << "the shader has a shadow caster";
    const uint32_t key = material->GetStateKey();
    // No render state of the shader refers to _Amount, so changing it leaves the hashes valid.
    // _Cull is named in the first pass and does mark them.
    EXPECT_FALSE(material->UpdateHashesOnPropertyChange(PropertyName("_Amount")));
    material->SetFloat(PropertyName("_Amount"), 9.0f);
    EXPECT_FALSE(material->GetHashesDirty());
    material->SetFloat(PropertyName("_Cull"), 1.0f);
    EXPECT_TRUE(material->GetHashesDirty());
    material->UpdateHashes();
    EXPECT_NE(material->GetStateKey(), key);
    // Puts the declared value 2 back. The key must return to its first value, which shows that it
    // depends on the current values and not on the history of writes.
    material->SetFloat(PropertyName("_Cull"), 2.0f);
    material->UpdateHashes();
    EXPECT_EQ(material->GetStateKey(), key) << "equal values, equal key";

    // Without a shader there are no states to hash, so both results stay zero even after an
    // explicit update.
    Material* plain = Make(nullptr);
    plain->UpdateHashes();
    EXPECT_EQ(plain->GetStateKey(), 0u);
    EXPECT_EQ(plain->GetPassValuesHash(), 0u);
}

// Counts the releases of cached pass objects.
struct CountedState : ThreadSharedObject
{
    // Keeps a reference to the caller's counter, so that counter has to outlive the object. The
    // count goes up in the destructor, when the last reference is released.
    explicit CountedState(int& released) : m_Released(released) {}
    ~CountedState() override { ++m_Released; }
    int& m_Released;
};

class KeywordProbe : public ProbeDevice
{
public:
    // Setting the blend state is part of applying a pass, so the shared context is sampled while
    // the material's keywords should be in place. The call is then forwarded so that the base
    // device keeps its own records.
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override
    {
        keywordsSeen.push_back(Vireshold::g_SharedPassContext->m_Keywords);
        ProbeDevice::SetBlendState(state, alphaRef);
    }
    std::vector<ShaderKeywordSet> keywordsSeen;
};

TEST_F(MaterialTest, SetPassAppliesWithTheMaterialKeywordsAndRefreshesOnlyWhatIsStale)
{
    KeywordProbe probe;
    probe.SetTextureCombinersValid(true);
    // The probe is local to this test, so the fixture's device is put back at the end before the
    // probe goes out of scope.
    SetGfxDevice(&probe);
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    // A copy, not a reference: SetPass changes the context's keywords for a while, and the check
    // afterwards needs the earlier set.
    const ShaderKeywordSet contextKeywords = context.m_Keywords;

    Material* material = Make(m_Lit);
    material->EnableKeyword("MAT_PASS_KEY");
    const ShaderKeyword key = keywords::Create("MAT_PASS_KEY");
    // Enabling the keyword left the hashes stale. This makes sure there is something for SetPass
    // to refresh, so the later check for clean hashes means something.
    ASSERT_TRUE(material->GetHashesDirty());
    material->SetPass(1, context);
    ASSERT_EQ(probe.keywordsSeen.size(), 1u);
    EXPECT_TRUE(probe.keywordsSeen[0].IsEnabled(key)) << "during the pass application";
    EXPECT_EQ(context.m_Keywords, contextKeywords) << "restored after";
    EXPECT_FALSE(material->GetHashesDirty());
    EXPECT_EQ(probe.GetFrameStats().GetDrawStats().setPassCalls, 1);

    // Nothing stale: the same sheet, no hash update and the cached objects stay.
    int released = 0;
    Material::CachedShaderPass cached;
    // One object in the list and one shared object, so dropping this entry brings the counter to
    // 2. The struct takes no references of its own: both objects are released while the local copy
    // is still in scope.
    cached.states.push_back(KORVA_NEW(CountedState, kMemShader)(released));
    cached.shared = KORVA_NEW(CountedState, kMemShader)(released);
    material->GetCachedPasses().push_back(cached);
    const Vireshold::PropertySheet* sheet = material->GetProperties();
    const uint32_t stateKey = material->GetStateKey();
    material->SetPass(0, context);
    EXPECT_EQ(material->GetProperties(), sheet);
    EXPECT_EQ(material->GetStateKey(), stateKey);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(material->GetCachedPasses().size(), 1u);
    EXPECT_EQ(probe.GetFrameStats().GetDrawStats().setPassCalls, 2);

    // A property write makes the next pass drop the cached objects, each released once.
    material->SetFloat(PropertyName("_Amount"), 2.0f);
    material->SetPass(0, context);
    EXPECT_EQ(released, 2);
    EXPECT_TRUE(material->GetCachedPasses().empty());
    // Dropping the cached objects also clears the flag, so the following pass does not repeat the
    // work.
    EXPECT_FALSE(material->GetCachedPassesInvalid());

    // Taken out of the list by the shader asset's reset.
    material->AddToCachedMaterials();
    EXPECT_TRUE(material->IsInCachedMaterials());
    Material::ResetAllMaterialsCachedPasses();
    EXPECT_FALSE(material->IsInCachedMaterials());

    ModeLogRecorder log;
    // The shader has three passes, so 7 lies outside 0 to 2 and SetPass returns null. The recorder
    // is in place before the call to take in what is logged.
    EXPECT_EQ(material->SetPass(7, context), nullptr) << "an index the shader refuses";
    SetGfxDevice(m_Device);
}

TEST_F(MaterialTest, InstancesBelongToTheirOwner)
{
    // Name, flags, keyword, queue and float all get values other than the defaults, so the checks
    // can tell what was copied from what was merely initialised. The flags show the difference: 7
    // here, 5 in the copy.
    Material* shared = Make(m_Lit);
    shared->SetName("Shared");
    shared->SetLightmapFlags(7);
    shared->EnableKeyword("MAT_INST_KEY");
    shared->SetCustomRenderQueue(2500);
    shared->SetFloat(PropertyName("_Amount"), 4.0f);
    Material* owner = Make(nullptr); // any object does as an owner

    Material* copy = Material::GetInstantiatedMaterial(shared, *owner, false);
    ASSERT_NE(copy, nullptr);
    // The copy is made outside Make, so its ID has to be recorded by hand for TearDown to destroy
    // it.
    m_Made.push_back(copy->GetInstanceID());
    EXPECT_NE(copy, shared);
    EXPECT_STREQ(copy->GetName(), "Shared (Instance)");
    EXPECT_EQ(copy->GetOwnerInstanceID(), owner->GetInstanceID());
    EXPECT_EQ(copy->GetShader(), m_Lit);
    EXPECT_EQ(copy->GetLightmapFlags(), 5u) << "not copied";
    EXPECT_EQ(copy->GetCustomRenderQueue(), 2500);
    EXPECT_EQ(copy->GetShaderKeywords(), "MAT_INST_KEY");
    EXPECT_EQ(copy->GetShaderKeywordSet(), shared->GetShaderKeywordSet());
    EXPECT_EQ(copy->GetStateKey(), shared->GetStateKey());
    EXPECT_EQ(copy->GetSavedProperties().m_Floats.at(PropertyName("_Amount")), 4.0f);
    ASSERT_NE(copy->GetProperties(), nullptr);
    // The copy has its own live sheet that names the copy as owner. Sharing one would let a write
    // to the instance show up in the source.
    EXPECT_NE(copy->GetProperties(), shared->GetProperties());
    EXPECT_EQ(copy->GetProperties()->GetOwnerMaterial(), copy);
    // A material that already belongs to this owner is returned as it is, so asking repeatedly
    // does not pile up copies.
    EXPECT_EQ(Material::GetInstantiatedMaterial(copy, *owner, false), copy) << "same owner, same copy";

    // No material: a copy of the default diffuse material, made on "Standard".
    Shader* standard = m_Shaders->FromText("Shader \"Standard\" { SubShader { Pass { } } }");
    Material* fromNull = Material::GetInstantiatedMaterial(nullptr, *owner, true);
    ASSERT_NE(fromNull, nullptr);
    m_Made.push_back(fromNull->GetInstanceID());
    Material* diffuse = Material::GetDefaultDiffuseMaterial();
    EXPECT_EQ(diffuse->GetShader(), standard);
    EXPECT_EQ(diffuse->GetHideFlags(), 61);
    EXPECT_STREQ(fromNull->GetName(), "Standard (Instance)");
    EXPECT_EQ(fromNull->GetShader(), standard);
}

TEST_F(MaterialTest, ShaderChangesAndPropertyCopies)
{
    Material* material = Make(m_Lit);
    material->EnableKeyword("MAT_COPY_KEY");
    const Vireshold::PropertySheet* sheet = material->GetProperties();
    material->SetShader(nullptr);
    EXPECT_EQ(material->GetShaderPPtr().GetInstanceID(), 0);
    // Clearing the shader reference leaves the sheet in place, so the property values remain
    // readable.
    EXPECT_EQ(material->GetProperties(), sheet) << "the live sheet stays";

    Shader* other = m_Shaders->FromText(
        "Shader \"Test/Other\" { Properties { _Amount (\"A\", Float) = 8 } SubShader { Pass { } } }");
    Material* source = Make(other);
    source->SetFloat(PropertyName("_Amount"), 6.0f);
    material->SetShader(m_Lit);
    // Cleans the hashes, so the dirty flag checked after the copy comes from the copy itself.
    material->UpdateHashes();
    material->CopyPropertiesFromMaterial(*source);
    EXPECT_EQ(material->GetShader(), m_Lit);
    EXPECT_EQ(material->GetShaderKeywords(), "MAT_COPY_KEY");
    // The saved maps are replaced and not merged: of the three floats that the lit shader had
    // added, just the _Amount taken from the source remains. Shader and keywords are the
    // material's own and are kept.
    EXPECT_EQ(material->GetSavedProperties().m_Floats.size(), 1u);
    EXPECT_EQ(Live(*material).GetFloatsMap().at(PropertyName("_Amount")), 6.0f);
    EXPECT_EQ(Live(*material).GetOwnerMaterial(), material);
    EXPECT_NE(material->GetProperties(), source->GetProperties());
    EXPECT_TRUE(material->GetHashesDirty());
    EXPECT_TRUE(material->GetCachedPassesInvalid());

    Material* made = Material::CreateMaterial(*source, 61);
    m_Made.push_back(made->GetInstanceID());
    EXPECT_STREQ(made->GetName(), source->GetName());
    EXPECT_EQ(made->GetShader(), other);
    EXPECT_EQ(made->GetSavedProperties().m_Floats.at(PropertyName("_Amount")), 6.0f);
    EXPECT_EQ(made->GetHideFlags(), 61);

    material->ResetWithShader(other);
    // The copied 6 is cleared first. With no saved value in the way, the default of 8 declared by
    // the new shader is taken.
    EXPECT_EQ(material->GetSavedProperties().m_Floats.at(PropertyName("_Amount")), 8.0f) << "maps cleared, regained";
    EXPECT_EQ(material->GetCustomRenderQueue(), -1);
}

// Equal content gives equal checksums; each fed value changes it.
TEST_F(MaterialTest, CRCFollowsShaderKeywordsAndSavedValues)
{
    Material* a = Make(m_Lit);
    Material* b = Make(m_Lit);
    const uint32_t base = a->ComputeCRC();
    EXPECT_EQ(base, b->ComputeCRC());
    b->EnableKeyword("MAT_CRC_KEY");
    EXPECT_NE(b->ComputeCRC(), base);
    // Taking the keyword away again must restore the first checksum, even though the name stays
    // registered.
    b->DisableKeyword("MAT_CRC_KEY");
    EXPECT_EQ(b->ComputeCRC(), base);
    b->SetFloat(PropertyName("_Amount"), 3.0f);
    EXPECT_NE(b->ComputeCRC(), base);
    // Restores the declared default, so the next difference can come from the texture offset
    // alone.
    b->SetFloat(PropertyName("_Amount"), 1.5f);
    b->SetTextureOffset(PropertyName("_MainTex"), Vector2f(0.5f, 0.0f));
    EXPECT_NE(b->ComputeCRC(), base);
    Material* none = Make(nullptr);
    EXPECT_NE(none->ComputeCRC(), base);
}

// The collector reaches a material's shader and textures through the material itself.
TEST_F(MaterialTest, UnloadingKeepsWhatReferencedMaterialsUse)
{
    // The fixture's own shader is used by no material here. The flag keeps the collector from
    // destroying it while m_Lit still points to it.
    m_Lit->SetHideFlags(kDontUnloadUnusedAssetHideFlag);
    Shader* keptShader = m_Shaders->FromText("Shader \"Test/Kept\" { SubShader { Pass { } } }");
    Shader* droppedShader = m_Shaders->FromText("Shader \"Test/Dropped\" { SubShader { Pass { } } }");
    Texture* keptTexture = MakeTexture(21);
    Texture* droppedTexture = MakeTexture(22);
    // The kept shader and texture carry no flag themselves; they survive because the flagged
    // material refers to them.
    Material* kept = Make(keptShader);
    kept->SetHideFlags(kDontUnloadUnusedAssetHideFlag);
    kept->GetSavedProperties().m_TexEnvs[PropertyName("_KeptTex")].m_Texture = keptTexture;
    Material* dropped = Make(droppedShader);
    dropped->GetSavedProperties().m_TexEnvs[PropertyName("_DroppedTex")].m_Texture = droppedTexture;

    GarbageCollectorThreadState marking;
    kept->MarkDependencies(marking);
    // The shader is marked first, then the texture. The texture counts although the shader does
    // not declare _KeptTex, so marking goes by the saved entries.
    EXPECT_EQ(marking.markedInstanceIDs, (std::vector<int>{ keptShader->GetInstanceID(), keptTexture->GetInstanceID() }));

    // IDs are taken before the collection, because the pointers to dropped objects are no longer
    // usable after it. The first three must survive and the last three must not, which is what the
    // comparison with i < 3 expresses.
    const int ids[] = { kept->GetInstanceID(),     keptShader->GetInstanceID(),    keptTexture->GetInstanceID(),
                        dropped->GetInstanceID(),  droppedShader->GetInstanceID(), droppedTexture->GetInstanceID() };
    {
        ModeLogRecorder quiet;
        GarbageCollectSharedAssets(false);
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Object::IDToPointer(ids[i]) != nullptr, i < 3) << i;
    // The collector has already destroyed this shader, so the holder must give it up before it is
    // reset in TearDown.
    m_Shaders->Forget(droppedShader);
}
}

// Engine clean-up deletes every object and leaves no material holding a live sheet.
TEST(MaterialCleanup, EngineCleanupLeavesNoMaterialWithProperties)
{
    InitializeSettingsTestClasses();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    Vireshold::InitVireshold();
    RecordingGfxDevice device;
    device.SetTextureCombinersValid(true);
    SetGfxDevice(&device);
    Shader* shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    shader->SetScript(KorvaStr(kLitShader));
    Korva::Material* material = CreateObjectFromCode<Korva::Material>();
    material->SetShader(shader);
    // Without a live sheet to begin with, the checks after the clean-up would pass without proving
    // anything.
    ASSERT_NE(material->GetProperties(), nullptr);
    // Read now, since the shader pointer is no longer valid after the clean-up; the ID can still
    // be looked up and must resolve to null.
    const int shaderID = shader->GetInstanceID();

    CleanupAllObjects();
    std::vector<Object*> left;
    // A material still found here is acceptable as long as its live sheet is gone. If none is
    // left, the loop has nothing to check.
    Object::FindObjectsOfType(ClassID(Material), &left, false);
    for (Object* object : left)
        EXPECT_EQ(static_cast<Korva::Material*>(object)->GetProperties(), nullptr);
    EXPECT_EQ(Object::IDToPointer(shaderID), nullptr);
    // The device is a local object, so it is detached before it goes out of scope.
    SetGfxDevice(nullptr);
}
