// Render settings written by the data builder, loaded through the persistent manager on the recording device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Serialize/PersistentManager/PersistentTestSupport.h"
#include "Runtime/Serialize/PersistentManager/FixtureFileTest.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// An unknown name fails the calling test but doesn't stop it. The index then stays -1, and the
// zero vector is returned instead of indexing the parameter array with it.
Vector4f Builtin(const char* name)
{
    int index = -1;
    EXPECT_TRUE(IsVectorBuiltinParam(name, &index)) << name;
    return index >= 0 ? GetGfxDevice().GetBuiltinParamValues().GetVectorParam(index) : Vector4f(0, 0, 0, 0);
}

// Looks the name up in the shared pass context's property sheet. A missing name and an entry
// without a texture environment both come back as null, so compare against a texture known to be
// non-null.
Texture* GlobalTexture(const char* name)
{
    Vireshold::FastPropertyName property;
    property.Init(name);
    const Vireshold::PropertySheet::TexEnvs& envs = Vireshold::g_SharedPassContext->m_Properties.GetTexEnvsMap();
    const auto found = envs.find(property);
    return found != envs.end() && found->second.texEnv != nullptr ? found->second.texEnv->GetTexture() : nullptr;
}

// The byte vector lets two settings objects be compared as a whole, including fields that have no
// check of their own.
std::vector<uint8_t> Write(RenderSettings& settings)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& writer) { settings.VirtualRedirectTransfer(writer); });
}

// Every field off its default; the halo texture is an object of the same file.
void Configure(RenderSettings& s, Texture2D* halo)
{
    s.SetUseFog(true);
    s.SetFogColor(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f));
    s.SetFogMode(1);
    s.SetFogDensity(0.05f);
    // With an end of 60 the range is 40, which gives the -1/40 and 60/40 = 1.5 checked in the fog
    // parameters.
    s.SetLinearFogStart(20.0f);
    s.SetLinearFogEnd(60.0f);
    s.SetAmbientSkyColor(ColorRGBAf(0.8f, 0.6f, 0.4f, 1.0f));
    s.SetAmbientEquatorColor(ColorRGBAf(0.4f, 0.3f, 0.2f, 1.0f));
    s.SetAmbientGroundColor(ColorRGBAf(0.2f, 0.1f, 0.0f, 1.0f));
    s.SetAmbientIntensity(0.5f);
    s.SetAmbientMode(1);
    s.SetHaloStrength(0.75f);
    s.SetFlareStrength(0.5f);
    s.SetFlareFadeSpeed(4.0f);
    // Callers pass either the built texture or the loaded one. The reference has to name the
    // loaded object when the written bytes are compared.
    s.SetHaloTexture(PPtr<Texture2D>(halo));
    s.SetDefaultReflectionMode(1);
    s.SetDefaultReflectionResolution(64);
    s.SetReflectionBounces(2);
    s.SetReflectionIntensity(0.8f);
    // Each coefficient gets its own value, 0.01 times its index, so a shifted or swapped one shows
    // up. The last, index 26, holds 0.26.
    SphericalHarmonicsL2 probe;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        probe.sh[i] = 0.01f * (float)i;
    s.SetStoredAmbientProbe(probe);
    s.SetStoredAmbientProbeInGamma(probe);
}

class RenderSettingsFileTest : public FixtureFileTest
{
protected:
    // One device for the suite: the global sheet's texture companions keep pointing at its built-in values.
    static void SetUpTestSuite()
    {
        // These run once for the suite, while the built-in textures are made anew for each test in
        // SetUp.
        InitializePersistentTestClasses();
        recordinggfx::Install();
    }
    static void TearDownTestSuite() { recordinggfx::Uninstall(); }
    void SetUp() override { builtintex::GenerateBuiltinTextures(); }
    void TearDown() override
    {
        DestroyLoaded();
        builtintex::CleanupBuiltinTextures();
        // Waking writes the fog mode and keywords into process-wide state, which would otherwise
        // leak into the next test.
        Vireshold::g_GlobalFogMode = 0;
        Vireshold::g_SharedPassContext->m_Keywords.Reset();
    }
};

TEST_F(RenderSettingsFileTest, StoredSettingsWakeIntoGlobalState)
{
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("level");
    RenderSettings* settings = file.Produce<RenderSettings>();
    Texture2D* halo = file.Produce<Texture2D>();
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(halo, nullptr);
    halo->InitTexture(4, 4, kTexFormatAlpha8, 0, 1);
    Configure(*settings, halo);
    // A dummy one-letter name is used to get at the folder: cutting the last two characters
    // removes the separator and the "x", leaving the directory that WriteFiles takes.
    const std::string probe = m_Folder.Path("x");
    ASSERT_TRUE(builder.WriteFiles(probe.substr(0, probe.size() - 2)));
    m_Folder.Adopt(m_Folder.Path("level"));
    // The built objects go before loading, so the checks below look at what came from the file.
    builder.DestroyObjects();

    const std::string path = m_Folder.Path("level");
    // The settings were produced first in the file and are loaded as object 1.
    RenderSettings* loaded = Load<RenderSettings>(path, 1);
    ASSERT_NE(loaded, nullptr);
    Texture2D* loadedHalo = loaded->GetHaloTexture();
    ASSERT_NE(loadedHalo, nullptr);
    // The halo came in through the settings' reference and not through a Load call here, so its id
    // is recorded by hand.
    m_Loaded.push_back(loadedHalo->GetInstanceID());

    // Fog: linear from 20 to 60.
    EXPECT_EQ(Vireshold::g_GlobalFogMode, 1);
    EXPECT_TRUE(Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(20));
    EXPECT_FALSE(Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(22));
    EXPECT_EQ(Builtin("korva_FogStart"), Vector4f(20, 20, 20, 20));
    EXPECT_EQ(Builtin("korva_FogEnd"), Vector4f(60, 60, 60, 60));
    const Vector4f params = Builtin("korva_FogParams");
    // The density term is filled in for linear fog too, although the mode works from start and
    // end.
    EXPECT_FLOAT_EQ(params.x, 0.05f * 1.2011224f);
    // Together z and w form a ramp over distance: -20/40 + 1.5 = 1 at the start and -60/40 + 1.5 =
    // 0 at the end.
    EXPECT_FLOAT_EQ(params.z, -1.0f / 40.0f);
    EXPECT_FLOAT_EQ(params.w, 1.5f);
    EXPECT_EQ(Builtin("korva_FogColor"), Vector4f(0.1f, 0.2f, 0.3f, 0.4f));
    // Textures.
    EXPECT_EQ(GlobalTexture("_LightTextureB0"), builtintex::GetAttenuationTexture());
    EXPECT_EQ(GlobalTexture("_HaloFalloff"), loadedHalo);
    // Trilight probe: the equator times the intensity as its constant term before the lights.
    EXPECT_GT(loaded->GetAmbientProbe().GetCoefficient(0, 0), 0.0f);
    // In red, sky minus equator is +0.4 along +y and ground minus equator is -0.2 along -y. Both
    // push the y term up, so it must be positive.
    EXPECT_GT(loaded->GetAmbientProbe().GetCoefficient(0, 1), 0.0f);
    // Fixed-function ambient: half the sky times the intensity.
    loaded->SetupAmbient();
    // The stored sky (0.8, 0.6, 0.4, 1) times the intensity 0.5; alpha is scaled as well.
    EXPECT_EQ(Builtin("korva_AmbientSky"), Vector4f(0.4f, 0.3f, 0.2f, 0.5f));
    const ColorRGBAf ff = loaded->GetFFAmbientDeviceColor();
    // 0.8 * 0.5 * 0.5 = 0.2, and for alpha 1 * 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(ff.r, 0.2f);
    EXPECT_FLOAT_EQ(ff.a, 0.25f);

    // The rest of the fields came back as written, and a streamed write gives the written bytes.
    EXPECT_EQ(loaded->GetHaloStrength(), 0.75f);
    EXPECT_EQ(loaded->GetDefaultReflectionResolution(), 64);
    EXPECT_EQ(loaded->GetReflectionBounces(), 2);
    EXPECT_EQ(loaded->GetStoredAmbientProbeInGamma().sh[26], 0.26f);

    // The same settings made in code, referring to the loaded texture, write the same bytes.
    RenderSettings* expected =
        static_cast<RenderSettings*>(Object::Produce(ClassID(RenderSettings), 0, kMemBaseObject, kCreateObjectDefault));
    expected->Reset();
    Configure(*expected, loadedHalo);
    // Configure doesn't set the spot cookie, so it is copied over; a difference there would break
    // the byte comparison.
    expected->SetSpotCookie(loaded->GetSpotCookie());
    EXPECT_EQ(Write(*loaded), Write(*expected)) << "a streamed write of the loaded settings";
    // This object was never added to m_Loaded, so the test destroys it itself.
    DestroySingleObject(expected);
}
}

// Settings without a cookie of their own wake pointing at the built-in "Soft.psd" of the built-in resources file: a
// clamped round spot, lit in the middle and dark at the rim.
TEST_F(RenderSettingsFileTest, MissingSpotCookieWakesAsTheBuiltinSoftSpot)
{
    DataBuilder builder;
    BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName));
    const std::string file = m_Folder.Path(kBuiltinResourcesFileName);
    ASSERT_TRUE(builder.WriteFiles(file.substr(0, file.size() - std::strlen(kBuiltinResourcesFileName) - 1)));
    m_Folder.Adopt(file);
    builder.DestroyObjects();
    // The remap is set before the resources are initialised, so that their library path leads to
    // the file just built.
    GetPersistentManager().SetPathRemap("library/korva default resources", file.c_str());
    InitializeAllBuiltinResources();

    RenderSettings* settings =
        static_cast<RenderSettings*>(Object::Produce(ClassID(RenderSettings), 0, kMemBaseObject, kCreateObjectDefault));
    m_Loaded.push_back(settings->GetInstanceID());
    // Empties the reference so that waking has to supply the cookie.
    settings->SetSpotCookie(PPtr<Texture2D>());
    settings->AwakeFromLoad(kDidLoadFromDisk);
    Texture2D* cookie = settings->GetSpotCookie();
    ASSERT_NE(cookie, nullptr);
    m_Loaded.push_back(cookie->GetInstanceID());
    EXPECT_STREQ(cookie->GetName(), "Soft.psd");
    EXPECT_EQ(cookie->GetInstanceID(),
              GetPersistentManager().GetInstanceIDFromPathAndFileID("Library/korva default resources", 10001));

    ASSERT_EQ(cookie->GetDataWidth(), 64);
    ASSERT_EQ(cookie->GetDataHeight(), 64);
    ASSERT_EQ(cookie->GetTextureFormat(), kTexFormatAlpha8);
    EXPECT_EQ(cookie->GetSettings().m_WrapMode, kTexWrapClamp);
    const uint8_t* pixels = cookie->GetRawImageData();
    ASSERT_NE(pixels, nullptr);
    // Alpha8 holds one byte per pixel, so a row is 64 bytes and no channel offset is needed.
    auto at = [&](int x, int y) { return (int)pixels[y * 64 + x]; };
    // With an even width there is no single centre pixel; the middle lies between 31 and 32.
    EXPECT_EQ(at(31, 31), 255);
    EXPECT_EQ(at(32, 32), 255);
    for (int edge = 0; edge < 64; ++edge)
    {
        // Nothing shines past the rim of the spot.
        EXPECT_EQ(at(edge, 0), 0) << edge;
        EXPECT_EQ(at(0, edge), 0) << edge;
    }
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            // Round and symmetric, falling off from the middle.
            ASSERT_EQ(at(x, y), at(63 - x, y)) << x << " " << y;
            // Together with the left-right mirror this also implies the top-bottom one. It extends
            // the two edges checked above to the other two.
            ASSERT_EQ(at(x, y), at(y, x)) << x << " " << y;
            // The left half is enough, as the mirror check covers the right. Equal neighbours are
            // allowed, so flat stretches pass.
            if (x > 0 && x <= 31)
            {
                ASSERT_GE(at(x, y), at(x - 1, y)) << x << " " << y;
            }
        }
    // Halfway between rim and middle the value must be partial, which rules out a hard-edged disc.
    EXPECT_GT(at(16, 31), 0);
    EXPECT_LT(at(16, 31), 255);

    // The fixture's TearDown doesn't deal with the resource manager or its stream, so the test
    // closes both.
    CleanupBuiltinResourceManager();
    GetPersistentManager().UnloadStream("Library/korva default resources", false);
}
