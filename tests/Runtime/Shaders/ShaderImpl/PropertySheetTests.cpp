/*
 * Exercises property sheets and their texture environments against a recording graphics device.
 * Binding a texture to a name updates the environment and the companion vectors for tiling, texel
 * size and decode values, which live in the sheet or, for built-in names, in the device. The
 * environment also registers itself as a user of the texture, so later texture changes and
 * destruction can reach it. The tests follow that link in both directions, through copying,
 * unbinding and cleanup, and then cover default textures, the data prepared for the device, map
 * order and memory accounting. Because the device and several defaults are global, the fixture and
 * some tests must put them back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Shaders/ShaderTestSupport.h"
#include "fakes/RecordingGfxDevice.h"

using Vireshold::FastPropertyName;
using Vireshold::PropertySheet;
using Vireshold::TexEnv;

namespace
{
// Uses non-fatal checks, so a mismatch in one component still lets the others be reported, each
// labelled with the given text and its index.
void ExpectVector(const Vector4f& actual, const Vector4f& expected, const char* what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(actual[i], expected[i]) << what << " component " << i;
}

// Scale 1 in the first two components and offset 0 in the last two, so the texture coordinates are
// left unchanged.
const Vector4f kDefaultST(1.0f, 1.0f, 0.0f, 0.0f);
const Vector4f kNoTexelSize(1.0f, 1.0f, 1.0f, 1.0f);
// These are the decode values expected while no texture is bound, and also for a property that has
// just been created.
const Vector4f kDefaultHDR(1.0f, 0.01f, 0.0f, 0.0f);

// Gives every test a fresh recording device, so built-in vectors written by one test are not seen
// by the next. The runtime and shader initialisation runs once for the whole suite.
class PropertySheetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        Vireshold::InitVireshold();
    }
    void SetUp() override
    {
        m_Device = new RecordingGfxDevice();
        SetGfxDevice(m_Device);
    }
    void TearDown() override
    {
        // The global device pointer is cleared before the device is deleted, so it never refers to
        // freed memory.
        SetGfxDevice(nullptr);
        delete m_Device;
    }

    // Returns the device's own storage rather than a copy, which lets tests compare addresses as
    // well as values.
    Vector4f& Builtin(int index) { return m_Device->GetBuiltinParamValues().GetWritableVectorParam(index); }
    // Looks a vector up without creating it, since an inserted entry would disturb the tests that
    // count vectors. The result refers to the stored element, so its address can be compared with
    // a companion pointer. The fallback is static so that the returned reference stays valid, and
    // its -99 components match no expected value in these tests.
    const Vector4f& Vector(const PropertySheet& sheet, const char* name)
    {
        static const Vector4f missing(-99.0f, -99.0f, -99.0f, -99.0f);
        PropertySheet::Vectors::const_iterator found = sheet.GetVectorsMap().find(PropertyName(name));
        return found != sheet.GetVectorsMap().end() ? found->second : missing;
    }
    // A texture property declared by a shader: its dimension and default texture name.
    PropertySheet::TextureProperty& Declare(PropertySheet& sheet, const char* name, int dimension,
                                            const char* defaultTexture)
    {
        PropertySheet::TextureProperty& property = sheet.GetTexEnvsMap()[PropertyName(name)];
        // The environment must exist and know its sheet before the property is initialised. The
        // declared dimension given here is what later binds are checked against.
        property.texEnv = KORVA_NEW(TexEnv, kMemShader)(dimension, defaultTexture);
        property.texEnv->SetOwnerSheet(&sheet);
        sheet.InitTextureProperty(PropertyName(name), property, nullptr);
        return property;
    }

    RecordingGfxDevice* m_Device = nullptr;
};

TEST_F(PropertySheetTest, CompanionsAreCreatedOnceWithTheirDefaultsAndKeepExistingValues)
{
    PropertySheet sheet;
    // Set before the texture property exists, so that creating "_Bump" further down finds its
    // tiling vector already present.
    sheet.SetVector(PropertyName("_Bump_ST"), Vector4f(2.0f, 3.0f, 4.0f, 5.0f));

    PropertySheet::TextureProperty& main = sheet.GetOrCreateTextureProperty(PropertyName("_Main"));
    ASSERT_NE(main.texEnv, nullptr);
    // The two dimensions differ on purpose: the current one is none because nothing is bound,
    // while the declared one is any because no shader restricted the property.
    EXPECT_EQ(main.texEnv->GetTexDim(), kTexDimNone);
    EXPECT_EQ(main.texEnv->GetDeclaredTexDim(), kTexDimAny);
    EXPECT_EQ(main.texEnv->GetOwnerSheet(), &sheet);
    EXPECT_EQ(main.scaleOffsetValue, &Vector(sheet, "_Main_ST"));
    EXPECT_EQ(main.texelSizeValue, &Vector(sheet, "_Main_TexelSize"));
    EXPECT_EQ(main.hdrValue, &Vector(sheet, "_Main_HDR"));
    ExpectVector(*main.scaleOffsetValue, kDefaultST, "_ST");
    ExpectVector(*main.texelSizeValue, kNoTexelSize, "_TexelSize");
    ExpectVector(*main.hdrValue, kDefaultHDR, "_HDR");

    // The environment pointer and the vector count are remembered, so that a second request, or a
    // repeated setup, which replaced the environment or added vectors would be noticed.
    const TexEnv* env = main.texEnv;
    const size_t vectors = sheet.GetVectorsMap().size();
    PropertySheet::TextureProperty& again = sheet.GetOrCreateTextureProperty(PropertyName("_Main"));
    EXPECT_EQ(&again, &main);
    EXPECT_EQ(again.texEnv, env);
    sheet.SetupTextureProperties(PropertyName("_Main"), again);
    EXPECT_EQ(sheet.GetVectorsMap().size(), vectors);

    PropertySheet::TextureProperty& bump = sheet.GetOrCreateTextureProperty(PropertyName("_Bump"));
    EXPECT_EQ(bump.scaleOffsetValue, &Vector(sheet, "_Bump_ST"));
    ExpectVector(*bump.scaleOffsetValue, Vector4f(2.0f, 3.0f, 4.0f, 5.0f), "kept _ST");
}

TEST_F(PropertySheetTest, BuiltinCompanionNamesPointAtTheDeviceValues)
{
    PropertySheet sheet;
    PropertySheet::TextureProperty& light = sheet.GetOrCreateTextureProperty(PropertyName("_LightTextureB0"));
    EXPECT_EQ(light.texelSizeValue, &Builtin(120));
    EXPECT_EQ(light.hdrValue, &Builtin(141));
    EXPECT_EQ(light.scaleOffsetValue, &Vector(sheet, "_LightTextureB0_ST"));
    // A count of one proves that the texel size and decode companions were not also stored in the
    // sheet. Only the tiling vector has no built-in counterpart here.
    EXPECT_EQ(sheet.GetVectorsMap().size(), 1u);

    TestTexture texture(5, kTexDim2D, 64, 32);
    texture.SetUsageMode(kTexUsageLightmapDoubleLDR);
    sheet.SetTexture(PropertyName("_LightTextureB0"), &texture);
    // Binding through the sheet lands in the device's vectors: a 64 by 32 texture gives 1/64,
    // 1/32, 64, 32.
    ExpectVector(Builtin(120), Vector4f(1.0f / 64, 1.0f / 32, 64.0f, 32.0f), "device texel size");
    ExpectVector(Builtin(141), Vector4f(2.0f, 0.01f, 0.0f, 0.0f), "device decode values");

    // "white_ST" is not built in, "white_TexelSize" and "white_HDR" are.
    PropertySheet::TextureProperty& white = sheet.GetOrCreateTextureProperty(PropertyName("white"));
    EXPECT_EQ(white.texelSizeValue, &Builtin(106));
    EXPECT_EQ(white.hdrValue, &Builtin(127));
    EXPECT_EQ(white.scaleOffsetValue, &Vector(sheet, "white_ST"));
}

TEST_F(PropertySheetTest, BindingWritesTexelSizeAndDecodeValuesAndUnbindingRestoresTheDefaults)
{
    PropertySheet sheet;
    TestTexture texture(7, kTexDim2D, 16, 8);
    // Deliberately different from 1/16 and 1/8, the reciprocals of the size, and with a negative
    // height. A binding that recomputed the texel size, or dropped the sign, would fail the check
    // below.
    texture.SetTexelSize(0.25f, -0.125f);
    texture.SetUsageMode(kTexUsageLightmapRGBM);
    texture.SetStoredColorSpace(kTexColorSpaceSRGB);

    TexEnv* env = sheet.SetTexture(PropertyName("_Main"), &texture);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->GetTextureID(), 7);
    EXPECT_EQ(env->GetEffectiveTextureID(), 7);
    EXPECT_EQ(env->GetTexDim(), kTexDim2D);
    // Stored texel size, then the device (not the data) size.
    ExpectVector(Vector(sheet, "_Main_TexelSize"), Vector4f(0.25f, -0.125f, 16.0f, 8.0f), "texel size");
    // No player settings: not linear, so the stored colour space is ignored.
    ExpectVector(Vector(sheet, "_Main_HDR"), Vector4f(5.0f, 1.0f, 0.0f, 0.0f), "decode values");
    ExpectVector(Vector(sheet, "_Main_ST"), kDefaultST, "_ST");

    sheet.SetTexture(PropertyName("_Main"), nullptr);
    // The environment obtained from the first bind is still the one in use, since unbinding resets
    // its id and dimension instead of replacing it.
    EXPECT_EQ(env->GetTextureID(), 0);
    EXPECT_EQ(env->GetTexDim(), kTexDimNone);
    ExpectVector(Vector(sheet, "_Main_TexelSize"), kNoTexelSize, "texel size without texture");
    ExpectVector(Vector(sheet, "_Main_HDR"), kDefaultHDR, "decode values without texture");
}

TEST_F(PropertySheetTest, ScaleAndOffsetSnapOnlyWhenBothComponentsAreWithinOneMillionth)
{
    // Snapping is decided for the pair, not for each component. In the first row both values are
    // about 5e-7 or less away from 1, so both become 1. In the second, x is just as close but y is
    // 2, so x keeps 0.9999995. Offsets follow the same rule around 0.
    const struct
    {
        float x, y;
        bool scale;
        float expectedX, expectedY;
    } cases[] = {
        { 0.9999995f, 1.0000004f, true, 1.0f, 1.0f },
        { 0.9999995f, 2.0f, true, 0.9999995f, 2.0f },
        { 3.0f, 0.5f, true, 3.0f, 0.5f },
        { 1e-7f, -1e-7f, false, 0.0f, 0.0f },
        { 0.5f, 1e-7f, false, 0.5f, 1e-7f },
        { -0.25f, 0.75f, false, -0.25f, 0.75f },
    };
    for (const auto& c : cases)
    {
        TexEnv env;
        if (c.scale)
            env.SetTextureScale(c.x, c.y);
        else
            env.SetTextureOffset(c.x, c.y);
        // Scale and offset share one array of four floats, with the scale at indices 0 and 1 and
        // the offset at 2 and 3.
        const float* stored = env.GetScaleOffset() + (c.scale ? 0 : 2);
        // Exact: a snapped value must be exactly 1 or 0.
        EXPECT_EQ(stored[0], c.expectedX) << c.x << ", " << c.y;
        EXPECT_EQ(stored[1], c.expectedY) << c.x << ", " << c.y;
    }
}

TEST_F(PropertySheetTest, ScaleOffsetVectorCombinesTilingWithTheTextureUVScale)
{
    PropertySheet sheet;
    const FastPropertyName name = PropertyName("_Main");
    TestTexture texture(3, kTexDim2D);
    texture.SetUVScale(2.0f, 0.5f);
    sheet.SetTexture(name, &texture);
    // The tiling is still 1, 1, so the vector shows the texture's own UV scale.
    ExpectVector(Vector(sheet, "_Main_ST"), Vector4f(2.0f, 0.5f, 0.0f, 0.0f), "UV scale alone");

    sheet.SetTextureScale(name, 3.0f, 4.0f);
    sheet.SetTextureOffset(name, 0.25f, 0.75f);
    // The scale is multiplied by the UV scale, 3 * 2 = 6 and 4 * 0.5 = 2, while the offset is
    // passed through unchanged.
    ExpectVector(Vector(sheet, "_Main_ST"), Vector4f(6.0f, 2.0f, 0.25f, 0.75f), "scale and offset");

    // Indices 0 and 1 are scaled on their way into the vector, 5 * 2 = 10 and 6 * 0.5 = 3, and
    // indices 2 and 3 are not. The environment keeps the unscaled input in all four cases, so the
    // UV scale is not applied twice.
    const float values[4] = { 5.0f, 6.0f, 0.125f, -1.0f };
    const float expected[4] = { 10.0f, 3.0f, 0.125f, -1.0f };
    for (int i = 0; i < 4; ++i)
    {
        sheet.SetTextureScaleAndOffsetIndexed(name, i, values[i]);
        EXPECT_FLOAT_EQ(Vector(sheet, "_Main_ST")[i], expected[i]) << i;
        EXPECT_FLOAT_EQ(sheet.GetTexEnvsMap().find(name)->second.texEnv->GetScaleOffset()[i], values[i]) << i;
    }

    // The setter writes the vector from the values as given, the environment snaps.
    sheet.SetTextureScale(name, 0.9999995f, 1.0000004f);
    const TexEnv& env = *sheet.GetTexEnvsMap().find(name)->second.texEnv;
    EXPECT_EQ(env.GetScaleOffset()[0], 1.0f);
    EXPECT_EQ(env.GetScaleOffset()[1], 1.0f);
    EXPECT_FLOAT_EQ(Vector(sheet, "_Main_ST").x, 0.9999995f * 2.0f);

    // Placement comes before the "_ST" value is written.
    TestTexture other(4, kTexDim2D, 32, 16);
    other.SetUVScale(0.5f, 4.0f);
    // The vector is built from the stored placement: 2 * 0.5 = 1 and 3 * 4 = 12. The offsets of
    // 1e-7 have already snapped, which is why exact zeros appear in the vector here, unlike with
    // the scale setter above.
    sheet.SetTextureWithPlacement(name, &other, Vector2f(2.0f, 3.0f), Vector2f(1e-7f, 1e-7f));
    ExpectVector(Vector(sheet, "_Main_ST"), Vector4f(1.0f, 12.0f, 0.0f, 0.0f), "placement");
    ExpectVector(Vector(sheet, "_Main_TexelSize"), Vector4f(1.0f / 32, 1.0f / 16, 32.0f, 16.0f), "placement texel");
    EXPECT_EQ(env.GetTexture(), &other);
}

TEST_F(PropertySheetTest, RectTextureIDBindsADeviceTextureWithoutATextureObject)
{
    PropertySheet sheet;
    const FastPropertyName name = PropertyName("_Grab");
    // A tiling of 2 is set first, so that the checks can tell the property's own scale from the UV
    // scale passed with the id.
    sheet.SetTextureScale(name, 2.0f, 2.0f);
    sheet.SetRectTextureID(name, 42, 128, 64, 1.0f / 128, -1.0f / 64, 0.5f, 0.25f);
    const TexEnv& env = *sheet.GetTexEnvsMap().find(name)->second.texEnv;
    EXPECT_EQ(env.GetTextureID(), 42);
    EXPECT_EQ(env.GetEffectiveTextureID(), 42);
    EXPECT_EQ(env.GetTexDim(), kTexDim2D);
    EXPECT_EQ(env.GetTexture(), nullptr);
    // Tiling 2 times the passed UV scale gives 2 * 0.5 = 1 and 2 * 0.25 = 0.5.
    ExpectVector(Vector(sheet, "_Grab_ST"), Vector4f(1.0f, 0.5f, 0.0f, 0.0f), "_ST");
    ExpectVector(Vector(sheet, "_Grab_TexelSize"), Vector4f(1.0f / 128, -1.0f / 64, 128.0f, 64.0f), "texel size");
    ExpectVector(Vector(sheet, "_Grab_HDR"), kDefaultHDR, "_HDR");

    // Id 0 means no texture, so the size and UV scale arguments that come with it have no effect.
    // The tiling vector falls back to the property's own 2, 2 and the texel size to its default.
    sheet.SetRectTextureID(name, 0, 128, 64, 1.0f / 128, -1.0f / 64, 0.5f, 0.25f);
    EXPECT_EQ(env.GetTextureID(), 0);
    EXPECT_EQ(env.GetTexDim(), kTexDimNone);
    ExpectVector(Vector(sheet, "_Grab_ST"), Vector4f(2.0f, 2.0f, 0.0f, 0.0f), "_ST without UV scale");
    ExpectVector(Vector(sheet, "_Grab_TexelSize"), kNoTexelSize, "texel size");
}

TEST_F(PropertySheetTest, MismatchedDimensionLogsBothMessagesAndBindsAnyway)
{
    PropertySheet sheet;
    Declare(sheet, "_Flat", kTexDim2D, "white");
    TestTexture cube(9, kTexDimCUBE);
    {
        // Each block has its own recorder, so its counts cover just the binds made inside that
        // block.
        ModeLogRecorder log;
        TexEnv* env = sheet.SetTexture(PropertyName("_Flat"), &cube);
        EXPECT_EQ(log.Count("Error assigning cubemap texture to 2D texture property: Dimensions must match", kError),
                  1u);
        EXPECT_EQ(log.Count("Error assigning cubemap texture to 2D texture property '_Flat': Dimensions must match",
                            kError),
                  1u);
        // The total is checked as well as the two texts, so an additional message would fail the
        // test.
        EXPECT_EQ(log.Entries().size(), 2u);
        // The mismatch is reported but does not stop the bind: the environment takes the cubemap's
        // id and dimension, not the declared ones.
        EXPECT_EQ(env->GetTextureID(), 9);
        EXPECT_EQ(env->GetTexDim(), kTexDimCUBE);
        EXPECT_EQ(env->GetTexture(), &cube);
    }
    {
        ModeLogRecorder log;
        // Binding with a placement goes through the same check and reports the same number of
        // messages.
        sheet.SetTextureWithPlacement(PropertyName("_Flat"), &cube, Vector2f(1.0f, 1.0f), Vector2f());
        EXPECT_EQ(log.Entries().size(), 2u);
    }
    {
        ModeLogRecorder log;
        // A property created on demand accepts any dimension, so a cubemap causes no message. The
        // volume texture below matches its declaration and is silent too.
        sheet.SetTexture(PropertyName("_Anything"), &cube);
        Declare(sheet, "_Volume", kTexDim3D, "");
        TestTexture volume(10, kTexDim3D);
        sheet.SetTexture(PropertyName("_Volume"), &volume);
        EXPECT_TRUE(log.Entries().empty());
    }
    EXPECT_STREQ(Vireshold::GetTextureDimensionName(kTexDimUnknown), "");
    EXPECT_STREQ(Vireshold::GetTextureDimensionName(kTexDimAny), "any");
    EXPECT_STREQ(Vireshold::GetTextureDimensionName(kTexDim1D), "1D");
    EXPECT_STREQ(Vireshold::GetTextureDimensionName(kTexDimNone), "NONE");
}

TEST_F(PropertySheetTest, BindingMovesTheRegistrationAndCopiesRegisterAgain)
{
    TestTexture a(1, kTexDim2D);
    TestTexture b(2, kTexDim2D);
    PropertySheet sheet;
    const FastPropertyName name = PropertyName("_Main");
    TexEnv* env = sheet.SetTexture(name, &a);
    ASSERT_EQ(a.GetTexEnvUserCount(), 1u);
    EXPECT_EQ(a.GetTexEnvUser(0), env);
    EXPECT_EQ(env->GetTexture(), &a);

    // Binding the same texture again must not register the environment a second time.
    sheet.SetTexture(name, &a);
    EXPECT_EQ(a.GetTexEnvUserCount(), 1u);

    // Binding another texture removes the environment from the old texture's user list before it
    // counts as a user of the new one.
    sheet.SetTexture(name, &b);
    EXPECT_EQ(a.GetTexEnvUserCount(), 0u);
    ASSERT_EQ(b.GetTexEnvUserCount(), 1u);
    EXPECT_EQ(env->GetTexture(), &b);
    EXPECT_EQ(env->GetTextureUserIndex(), 0u);

    // Unbinding leaves the registration in place.
    sheet.SetTexture(name, nullptr);
    // The environment's id is 0 by now, yet it still points at the texture. A maintainer should
    // therefore not use the texture pointer to decide whether something is bound.
    EXPECT_EQ(env->GetTexture(), &b);
    EXPECT_EQ(b.GetTexEnvUserCount(), 1u);
    sheet.SetTexture(name, &b);

    // Each copied sheet has its own environment, which registers with the texture at the end of
    // the user list. The original holds slot 0, so the copies take slots 1 and 2.
    auto first = std::make_unique<PropertySheet>(sheet);
    auto second = std::make_unique<PropertySheet>(sheet);
    const TexEnv* firstEnv = first->GetTexEnvsMap().find(name)->second.texEnv;
    const TexEnv* secondEnv = second->GetTexEnvsMap().find(name)->second.texEnv;
    ASSERT_EQ(b.GetTexEnvUserCount(), 3u);
    EXPECT_EQ(firstEnv->GetTextureUserIndex(), 1u);
    EXPECT_EQ(secondEnv->GetTextureUserIndex(), 2u);

    // Removing the middle user moves the last one into its slot.
    first.reset();
    ASSERT_EQ(b.GetTexEnvUserCount(), 2u);
    EXPECT_EQ(b.GetTexEnvUser(1), secondEnv);
    // The moved environment must be told its new slot, since a stale index of 2 would point past
    // the end of the list, which now has two users.
    EXPECT_EQ(secondEnv->GetTextureUserIndex(), 1u);
    EXPECT_EQ(b.GetTexEnvUser(0), env);

    // Cleanup detaches the environment from its texture while the sheet itself stays alive.
    second->MainThreadCleanup();
    EXPECT_EQ(secondEnv->GetTexture(), nullptr);
    ASSERT_EQ(b.GetTexEnvUserCount(), 1u);

    // Overriding cuts the link to the texture object and replaces the effective id and UV scale.
    // The plain id stays at 2, so the two ids can differ.
    env->OverrideTextureInfo(77, 0.5f, 2.0f);
    EXPECT_EQ(b.GetTexEnvUserCount(), 0u);
    EXPECT_EQ(env->GetTexture(), nullptr);
    EXPECT_EQ(env->GetEffectiveTextureID(), 77);
    EXPECT_EQ(env->GetTextureID(), 2);
    EXPECT_EQ(env->GetScaleOffsetTarget(), nullptr);
    EXPECT_FLOAT_EQ(env->GetUVScaleX(), 0.5f);
    EXPECT_FLOAT_EQ(env->GetUVScaleY(), 2.0f);
}

TEST_F(PropertySheetTest, DestroyedSheetsAndTexturesLeaveNoStaleUsers)
{
    auto texture = std::make_unique<TestTexture>(1, kTexDim2D);
    TexEnv* survivor = nullptr;
    PropertySheet kept;
    survivor = kept.SetTexture(PropertyName("_Main"), texture.get());
    {
        // The inner sheet goes out of scope while the texture is alive, and its environment must
        // leave the user list on destruction. The outer sheet's environment then remains as the
        // single user.
        PropertySheet gone;
        gone.SetTexture(PropertyName("_Main"), texture.get());
        EXPECT_EQ(texture->GetTexEnvUserCount(), 2u);
    }
    ASSERT_EQ(texture->GetTexEnvUserCount(), 1u);
    EXPECT_EQ(texture->GetTexEnvUser(0), survivor);

    // Here the order is reversed and the texture goes first. It has to clear the pointer and slot
    // index in the environments still using it, because the sheet outlives it.
    texture.reset();
    EXPECT_EQ(survivor->GetTexture(), nullptr);
    EXPECT_EQ(survivor->GetTextureUserIndex(), 0u);
}

TEST_F(PropertySheetTest, TextureChangesReachTheEnvironmentAndInvalidateTheOwnerMaterial)
{
    auto material = std::make_unique<Korva::Material>(kMemShader, kCreateObjectDefault);
    PropertySheet sheet;
    sheet.SetOwnerMaterial(material.get());
    TestTexture texture(6, kTexDim2D);
    const FastPropertyName name = PropertyName("_Main");
    TexEnv* env = sheet.SetTexture(name, &texture);
    sheet.SetTextureScale(name, 3.0f, 2.0f);
    sheet.SetTextureOffset(name, 0.5f, 0.25f);
    // Binding and changing the tiling through the sheet leave the cached passes valid, so the flag
    // seen later must come from the texture's own change.
    EXPECT_FALSE(material->GetCachedPassesInvalid());

    // The texture reaches the sheet through its registered environment. The tiling vector is
    // recomputed from the stored scale, 3 * 2 = 6 and 2 * 0.5 = 1, and the offset is kept.
    texture.SetUVScale(2.0f, 0.5f);
    ExpectVector(Vector(sheet, "_Main_ST"), Vector4f(6.0f, 1.0f, 0.5f, 0.25f), "after UV scale change");
    EXPECT_TRUE(material->GetCachedPassesInvalid());

    // The first material is already invalidated, so a fresh one is needed to show the next
    // notification. It also shows that a change of owner applies to an environment bound earlier.
    auto second = std::make_unique<Korva::Material>(kMemShader, kCreateObjectDefault);
    sheet.SetOwnerMaterial(second.get());
    texture.SetMipMapBias(-0.5f);
    EXPECT_FLOAT_EQ(env->GetMipBias(), -0.5f);
    EXPECT_TRUE(second->GetCachedPassesInvalid());

    // Binding takes the texture's current UV scale and bias.
    PropertySheet other;
    // No notification is involved here: the bias and UV scale were set before this sheet bound the
    // texture, so they must be read during the bind.
    TexEnv* fresh = other.SetTexture(name, &texture);
    EXPECT_FLOAT_EQ(fresh->GetMipBias(), -0.5f);
    ExpectVector(Vector(other, "_Main_ST"), Vector4f(2.0f, 0.5f, 0.0f, 0.0f), "new binding");
}

TEST_F(PropertySheetTest, CopyHasNoOwnerAndItsOwnEnvironmentsAndCompanions)
{
    Korva::Material material(kMemShader, kCreateObjectDefault);
    PropertySheet source;
    source.SetOwnerMaterial(&material);
    source.SetFloat(PropertyName("_Gloss"), 0.5f);
    source.SetMatrix(PropertyName("_Warp"), Matrix4x4f::identity);
    source.SetComputeBuffer(PropertyName("_Data"), 3);
    source.SetGammaTag(PropertyName("_Color"));
    source.SetVector(PropertyName("_Color"), Vector4f(0.1f, 0.2f, 0.3f, 1.0f));
    TestTexture texture(8, kTexDim2D, 8, 2);
    source.SetTexture(PropertyName("_Main"), &texture);
    source.SetTextureOffset(PropertyName("_Main"), 0.5f, 0.5f);
    // Adds a property whose texel size companion lives in the device, to be compared with the
    // sheet-owned ones after copying.
    source.GetOrCreateTextureProperty(PropertyName("_LightTextureB0"));

    // Values are carried over, but the owner material is not, and the reference count starts at 1
    // instead of following the source.
    PropertySheet copy(source);
    EXPECT_EQ(copy.GetOwnerMaterial(), nullptr);
    EXPECT_EQ(copy.GetRefCount(), 1);
    EXPECT_EQ(copy.GetFloatsMap().size(), 1u);
    EXPECT_EQ(copy.GetMatricesMap().size(), 1u);
    EXPECT_EQ(copy.GetComputeBuffersMap().size(), 1u);
    EXPECT_TRUE(copy.GetGammaTag(PropertyName("_Color")));
    ExpectVector(Vector(copy, "_Color"), Vector4f(0.1f, 0.2f, 0.3f, 1.0f), "colour");

    const PropertySheet::TextureProperty& from = source.GetTexEnvsMap().find(PropertyName("_Main"))->second;
    const PropertySheet::TextureProperty& to = copy.GetTexEnvsMap().find(PropertyName("_Main"))->second;
    EXPECT_NE(to.texEnv, from.texEnv);
    EXPECT_EQ(to.texEnv->GetOwnerSheet(), &copy);
    // The copied environment has no tiling target of its own yet, although the property's
    // companion pointers are already set.
    EXPECT_EQ(to.texEnv->GetScaleOffsetTarget(), nullptr);
    EXPECT_EQ(to.texEnv->GetTextureID(), 8);
    EXPECT_FLOAT_EQ(to.texEnv->GetScaleOffset()[2], 0.5f);
    // The companion pointers must refer to the copy's vectors. Pointers taken over from the source
    // would make the two sheets write to each other and would dangle once the source is gone.
    EXPECT_EQ(to.scaleOffsetValue, &Vector(copy, "_Main_ST"));
    EXPECT_EQ(to.texelSizeValue, &Vector(copy, "_Main_TexelSize"));
    ExpectVector(*to.scaleOffsetValue, Vector4f(1.0f, 1.0f, 0.5f, 0.5f), "copied _ST");
    ExpectVector(*to.texelSizeValue, Vector4f(0.125f, 0.5f, 8.0f, 2.0f), "copied texel size");
    // A built-in companion stays shared, since the copy points at the same device vector as the
    // source.
    EXPECT_EQ(copy.GetTexEnvsMap().find(PropertyName("_LightTextureB0"))->second.texelSizeValue, &Builtin(120));

    *from.scaleOffsetValue = Vector4f(9.0f, 9.0f, 9.0f, 9.0f);
    // The source vector has just been overwritten with 9s, and the copy must still hold its
    // earlier values.
    ExpectVector(*to.scaleOffsetValue, Vector4f(1.0f, 1.0f, 0.5f, 0.5f), "independent _ST");
}

TEST_F(PropertySheetTest, VectorsPropertiesGammaTagsAndMemoryUsage)
{
    PropertySheet sheet;
    // Writing one component of a vector that does not exist creates it with the others at zero.
    // The second write then changes its own component and leaves the 7 in place.
    sheet.SetVectorIndexed(PropertyName("_Fresh"), 2, 7.0f);
    ExpectVector(Vector(sheet, "_Fresh"), Vector4f(0.0f, 0.0f, 7.0f, 0.0f), "created");
    sheet.SetVectorIndexed(PropertyName("_Fresh"), 0, 1.5f);
    ExpectVector(Vector(sheet, "_Fresh"), Vector4f(1.5f, 0.0f, 7.0f, 0.0f), "changed");

    const FastPropertyName tagged = PropertyName("_TaggedOnly");
    // A gamma tag is kept apart from the values, so tagging a name does not make it count as a
    // property.
    sheet.SetGammaTag(tagged);
    EXPECT_TRUE(sheet.GetGammaTag(tagged));
    EXPECT_FALSE(sheet.HasProperty(tagged));
    EXPECT_FALSE(sheet.GetGammaTag(PropertyName("_Fresh")));

    sheet.SetFloat(PropertyName("_F"), 1.0f);
    sheet.SetMatrix(PropertyName("_M"), Matrix4x4f::identity);
    sheet.SetComputeBuffer(PropertyName("_B"), 0);
    sheet.GetOrCreateTextureProperty(PropertyName("_T"));
    // "_T_ST" was never set directly. It is found because creating the texture property also
    // created its companion vectors.
    for (const char* name : { "_Fresh", "_F", "_M", "_B", "_T", "_T_ST" })
        EXPECT_TRUE(sheet.HasProperty(PropertyName(name))) << name;
    EXPECT_FALSE(sheet.HasProperty(PropertyName("_Absent")));

    PropertySheet empty;
    EXPECT_EQ(empty.GetMemoryUsage(), (int)sizeof(PropertySheet));
    // 1 float, 1 gamma tag, 1 buffer: 8 each; 4 vectors (_Fresh and the three companions) and 1 texture: 20 each;
    // 1 matrix: 68.
    EXPECT_EQ(sheet.GetMemoryUsage(), (int)sizeof(PropertySheet) + 3 * 8 + 5 * 20 + 68);
}

TEST_F(PropertySheetTest, MapsAreOrderedBySignedId)
{
    PropertySheet sheet;
    // Inserted in an order different from the expected one, so the result cannot come from
    // insertion order.
    const char* names[] = { "_Time", "_Ordinary", "white", "korva_MatrixV" };
    for (const char* name : names)
        sheet.SetFloat(PropertyName(name), 1.0f);
    std::vector<std::string> order;
    for (const auto& entry : sheet.GetFloatsMap())
        order.push_back(entry.first.GetName());
    // Matrix ids (top bits 10) < texture ids (11) < ordinary ids < vector ids (01).
    EXPECT_EQ(order, (std::vector<std::string>{ "korva_MatrixV", "white", "_Ordinary", "_Time" }));
}

TEST_F(PropertySheetTest, DefaultTextureNameGivesTheEffectiveIdWhileNothingIsBound)
{
    TestTexture white(11, kTexDim2D);
    m_Device->GetBuiltinParamValues().GetWritableTexEnvParam(0).InitFromTexture(&white, nullptr, -1, nullptr, -1);
    // This sheet is shared by the whole process. A default name that is not a built-in texture is
    // looked up among its textures.
    PropertySheet& globals = Vireshold::g_SharedPassContext->m_Properties;
    TestTexture fallback(31, kTexDim2D);
    globals.SetTexture(PropertyName("_DefaultResolutionFallback"), &fallback);

    PropertySheet sheet;
    // The rows cover a built-in default, one found in the shared sheet, a name found in neither
    // and no name at all. The last two must give 0 rather than fail.
    const struct
    {
        const char* property;
        const char* defaultName;
        TextureID expected;
    } cases[] = {
        { "_WhiteDefault", "white", 11 },
        { "_GlobalDefault", "_DefaultResolutionFallback", 31 },
        { "_MissingDefault", "_DefaultResolutionNowhere", 0 },
        { "_NoDefault", nullptr, 0 },
    };
    for (const auto& c : cases)
    {
        Declare(sheet, c.property, kTexDim2D, c.defaultName);
        TexEnv* env = sheet.SetTexture(PropertyName(c.property), nullptr);
        // The plain id stays 0 in every row, so code can still tell a default texture from a bound
        // one.
        EXPECT_EQ(env->GetTextureID(), 0) << c.property;
        EXPECT_EQ(env->GetEffectiveTextureID(), c.expected) << c.property;
    }
    // The shared sheet outlives this test, so the id it was given is taken back.
    globals.SetTexture(PropertyName("_DefaultResolutionFallback"), nullptr);
}

TEST_F(PropertySheetTest, PrepareDataSubstitutesTheDefaultTextureOfTheDeclaredDimension)
{
    // Each dimension gets a different id, so the id in the prepared data shows which default was
    // chosen.
    builtintex::SetDefaultTexture(kTexDim2D, 50);
    builtintex::SetDefaultTexture(kTexDimCUBE, 54);
    builtintex::SetDefaultTexture(kTexDimAny, 55);

    PropertySheet sheet;
    TexEnv* any = sheet.GetOrCreateTextureProperty(PropertyName("_AnyUnbound")).texEnv;
    TexEnv* cube = Declare(sheet, "_CubeUnbound", kTexDimCUBE, nullptr).texEnv;
    TexEnv* flat = Declare(sheet, "_FlatUnbound", kTexDim2D, nullptr).texEnv;
    TestTexture texture(12, kTexDimCUBE);
    texture.SetMipMapBias(1.5f);
    TexEnv* bound = sheet.SetTexture(PropertyName("_Bound"), &texture);

    // Only the low four bits of the dimension byte may change. They are replaced, not merged: 0x5F
    // becomes 0x52, where an OR with 2 would have left 0x5F. The bound row uses its texture's own
    // id and bias instead of a default.
    const struct
    {
        TexEnv* env;
        uint8_t before;
        TextureID id;
        float bias;
        uint8_t after;
    } cases[] = {
        { any, 0x00, 55, 0.0f, 0x02 },   // dimension 0 becomes 2
        { cube, 0xA0, 54, 0.0f, 0xA4 },  // high nibble kept
        { flat, 0x5F, 50, 0.0f, 0x52 },
        { bound, 0xF0, 12, 1.5f, 0xF4 },
    };
    for (const auto& c : cases)
    {
        TexEnvData data;
        data.texDim = c.before;
        c.env->PrepareData(&data);
        EXPECT_EQ(data.textureID, c.id);
        EXPECT_FLOAT_EQ(data.mipBias, c.bias);
        EXPECT_EQ(data.texDim, c.after);
    }
    // The defaults are global, so every dimension is reset to keep these ids out of later tests.
    for (int d = kTexDimNone; d <= kTexDimAny; ++d)
        builtintex::SetDefaultTexture((TextureDimension)d, 0);
}

TEST_F(PropertySheetTest, InitFromTextureFillsTheBuiltinEnvironmentAndItsVectors)
{
    TexEnv& gray = m_Device->GetBuiltinParamValues().GetWritableTexEnvParam(3);
    TestTexture texture(13, kTexDim2D, 4, 8);
    texture.SetUsageMode(kTexUsageNormalmapPlain);
    Vector4f texelOut, hdrOut;
    // One call fills both the caller's vectors and the device vectors at the given indices, and
    // the checks below expect the same values in both places.
    gray.InitFromTexture(&texture, &texelOut, 109, &hdrOut, 130);
    EXPECT_EQ(gray.GetTextureID(), 13);
    EXPECT_EQ(gray.GetTexture(), &texture);
    EXPECT_EQ(gray.GetScaleOffsetTarget(), nullptr);
    const Vector4f texel(0.25f, 0.125f, 4.0f, 8.0f);
    const Vector4f hdr(2.0f, 0.01f, -1.0f, 0.0f);
    ExpectVector(texelOut, texel, "texel output");
    ExpectVector(hdrOut, hdr, "decode output");
    ExpectVector(Builtin(109), texel, "gray_TexelSize");
    ExpectVector(Builtin(130), hdr, "gray_HDR");

    // Without a texel-size index neither built-in vector is written.
    TexEnv& grey = m_Device->GetBuiltinParamValues().GetWritableTexEnvParam(4);
    gray.InitFromTexture(nullptr, nullptr, -1, nullptr, -1);
    // The decode index is valid but the texel size index is -1, and that alone keeps the decode
    // vector from being written to the device.
    grey.InitFromTexture(&texture, nullptr, -1, &hdrOut, 131);
    ExpectVector(Builtin(110), Vector4f(), "grey_TexelSize untouched");
    ExpectVector(Builtin(131), Vector4f(), "grey_HDR untouched");
    EXPECT_EQ(gray.GetTextureID(), 0);
    EXPECT_EQ(gray.GetTexDim(), kTexDimNone);
    // Unbinding keeps the registration, as for any environment.
    EXPECT_EQ(texture.GetTexEnvUserCount(), 2u);
    // Cleanup is what finally removes the two registrations. Setting the texture to null earlier
    // did not.
    gray.MainThreadCleanup();
    grey.MainThreadCleanup();
    EXPECT_EQ(texture.GetTexEnvUserCount(), 0u);
}

TEST_F(PropertySheetTest, TexEnvSupportDependsOnlyOnThreeDimensionalTextures)
{
    // The capability flag is global, so its value is saved here and put back at the end for the
    // tests that follow.
    const bool saved = gGraphicsCaps.has3DTextures;
    gGraphicsCaps.has3DTextures = false;
    EXPECT_FALSE(Vireshold::IsTexEnvSupported(PropertyName("_Volume"), kTexDim3D));
    for (int d : { kTexDimNone, kTexDim2D, kTexDimCUBE, kTexDimAny })
        EXPECT_TRUE(Vireshold::IsTexEnvSupported(PropertyName("_Volume"), d)) << d;
    gGraphicsCaps.has3DTextures = true;
    EXPECT_TRUE(Vireshold::IsTexEnvSupported(PropertyName("_Volume"), kTexDim3D));
    gGraphicsCaps.has3DTextures = saved;
}
}
