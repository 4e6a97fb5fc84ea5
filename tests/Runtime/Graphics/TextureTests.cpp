/*
 * Checks the texture format tables, the sampler settings, the decode constants and the behaviour
 * of the Texture base class. Two small texture classes write their uploads and unloads to a global
 * trace, while the recording device keeps its calls as text, so the tests compare strings instead
 * of GPU state. Anisotropy limits, the master texture limit and the trace are process-wide; the
 * fixture resets them around each test. Creating a texture or changing a limit can itself produce
 * device calls, so tests clear the call list just before the step they measure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TestProbe.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
enum
{
    kTestTextureClassID = 298,
    // The reload tests expect a texture registered under this id to be passed over by ReloadAll,
    // which hands such textures to the procedural materials instead.
    kProceduralTextureClassID = 186
};
}

// A texture that records its uploads and unloads into the stand-in trace.
class TracingTexture : public Texture
{
    REGISTER_DERIVED_CLASS_WITH_ID(TracingTexture, Texture, kTestTextureClassID)
public:
    TracingTexture(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode) {}
    // Fixed answers are enough here: no test looks at pixels, so a 4x4 texture with one level
    // stands in for a real one.
    TextureDimension GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference*, int) const override { return false; }
    int GetDataWidth() const override { return 4; }
    int GetDataHeight() const override { return 4; }
    int CountMipmaps() const override { return 1; }
    void UnloadFromGfxDevice(bool force) override
    {
        // The force flag becomes part of the text, so ReloadAllFlags can see whether it was passed
        // on: "unload a" against "unload a force".
        testprobe::Trace(std::string("unload ") + GetName() + (force ? " force" : ""));
    }
    void UploadToGfxDevice() override { testprobe::Trace(std::string("upload ") + GetName()); }
    // Lets a test set the mipmap flag, which appears as true or false in the recorded
    // SetTextureParams call.
    void SetMips(bool mips) { SetHasMipMap(mips); }
};

// Stands for the procedural textures, which reload with their materials.
class TracingProceduralTexture : public TracingTexture
{
    // Inherits the tracing overrides, so a reload that wrongly reached it would leave its own
    // entries in the trace.
    REGISTER_DERIVED_CLASS_WITH_ID(TracingProceduralTexture, TracingTexture, kProceduralTextureClassID)
public:
    TracingProceduralTexture(MemLabelId label, ObjectCreationMode mode) : TracingTexture(label, mode) {}
};

IMPLEMENT_CLASS_FULL(TracingTexture, TracingTexture, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TracingProceduralTexture, TracingProceduralTexture, false, nullptr, nullptr, nullptr)

namespace
{
class TextureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // GoogleTest runs this function again for each round of a repeated run, while class
        // registration lasts for the whole process.
        static bool registered = false;
        if (!registered)
        {
            registered = true;
            RegisterClass_TracingTexture();
            RegisterClass_TracingProceduralTexture();
        }
        // Called after both registrations, so the class setup can take the two test classes in;
        // keep this order.
        InitializeTestClasses();
    }
    void SetUp() override
    {
        m_Device = &recordinggfx::Install();
        testprobe::TraceLog().clear();
        // Recording starts with an empty log, so tests can compare the whole trace instead of
        // searching in it.
        testprobe::TraceEnabled() = true;
    }
    void TearDown() override
    {
        // Switched off first, so that destroying the objects adds nothing to the trace.
        testprobe::TraceEnabled() = false;
        // Textures go before the limits are reset, since SetAnisoLimit reapplies settings to every
        // live texture, and before the device they talk to is uninstalled.
        for (Object* o : m_Objects)
            DestroySingleObject(o);
        Texture::SetAnisoLimit(1);
        // Needed besides SetAnisoLimit(1), which does nothing when the mode is already 1.
        // AnisoLimitMessagesKeepTheValues stores 0 and 17 without touching the mode, and only this
        // call puts 1 and 16 back.
        TextureSettings::SetAnisoLimits(1, 16);
        Texture::SetMasterTextureLimit(0, false);
        recordinggfx::Uninstall();
    }
    template<class T>
    T* Make(const char* name)
    {
        // Built directly, without an awake step; the instance id has to be assigned by hand before
        // the object is used.
        T* t = KORVA_NEW(T, kMemTexture)(kMemTexture, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(t);
        t->SetName(name);
        m_Objects.push_back(t);
        return t;
    }
    // Picks out the sampler calls. rfind with position 0 can match only at the start of the
    // string, so this is a prefix test.
    std::vector<std::string> Params() const
    {
        std::vector<std::string> out;
        for (const std::string& call : m_Device->Calls())
            if (call.rfind("SetTextureParams", 0) == 0)
                out.push_back(call);
        return out;
    }

    RecordingGfxDevice* m_Device = nullptr;
    // Destroyed in TearDown. A test that destroys its texture itself must not create it with Make,
    // or it would be destroyed twice.
    std::vector<Object*> m_Objects;
};

TEST(TextureFormatTest, TablesAndPredicates)
{
    EXPECT_EQ(GetBytesFromTextureFormat(kTexFormatBGRA32), 4);
    EXPECT_EQ(GetBytesFromTextureFormat(kTexFormatARGBFloat), 16);
    // The byte table has an entry for 23 although the next line rejects it as a format: a non-zero
    // size does not mean a valid format.
    EXPECT_EQ(kTextureByteTable[23], 12);
    EXPECT_FALSE(IsValidTextureFormat((TextureFormat)23));
    EXPECT_TRUE(IsValidTextureFormat((TextureFormat)22));
    EXPECT_FALSE(IsValidTextureFormat((TextureFormat)0));
    EXPECT_FALSE(IsValidTextureFormat((TextureFormat)37));
    EXPECT_FALSE(IsValidTextureFormat((TextureFormat)60));
    EXPECT_TRUE(IsValidTextureFormat(kTexFormatASTC_RGBA_12x12));
    // A block-compressed format has no whole number of bytes per pixel, so the answer is 0;
    // callers must not divide by it.
    EXPECT_EQ(GetBytesForOnePixel(kTexFormatDXT1), 0);
    EXPECT_EQ(GetBytesForOnePixel(kTexFormatRGB24), 3);
    EXPECT_EQ(GetMaxBytesPerPixel(), 16);
    // Five pixels of four 16-bit channels: 5 * 8 = 40, with no row padding.
    EXPECT_EQ(GetRowBytesFromWidthAndFormat(5, kTexFormatRGBAHalf), 40);
    EXPECT_EQ(GetMinimumTextureMipSizeForFormat(kTexFormatPVRTC_RGBA2), 16);
    EXPECT_EQ(GetMinimumTextureMipSizeForFormat(kTexFormatPVRTC_RGB4), 8);
    EXPECT_EQ(GetMinimumTextureMipSizeForFormat(kTexFormatASTC_RGB_4x4), 1);
    EXPECT_EQ(GetMinimumTextureMipSizeForFormat(kTexFormatETC2_RGB), 4);
    EXPECT_EQ(GetTextureSizeAllowedMultiple(kTexFormatPVRTC_RGB4), 1);
    EXPECT_EQ(GetTextureSizeAllowedMultiple(kTexFormatEAC_RG), 4);
    // R16 counts as having alpha while RHalf does not, so the answer can't be worked out from the
    // number of channels.
    EXPECT_TRUE(HasAlphaTextureFormat(kTexFormatR16));
    EXPECT_FALSE(HasAlphaTextureFormat(kTexFormatRHalf));
    EXPECT_TRUE(HasAlphaTextureFormat(kTexFormatASTC_RGBA_5x5));
    EXPECT_FALSE(HasAlphaTextureFormat(kTexFormatETC2_RGB));
    EXPECT_TRUE(IsFloatTextureFormat(kTexFormatRGFloat));
    // Only full 32-bit floats count as float here; half formats do not.
    EXPECT_FALSE(IsFloatTextureFormat(kTexFormatRGBAHalf));

    int compressed = 0;
    // Counting over all 64 values, valid or not, catches a format that slips into or out of the
    // predicate. The sum is 29.
    for (int f = 0; f < 64; ++f)
        compressed += IsAnyCompressedTextureFormat((TextureFormat)f) ? 1 : 0;
    EXPECT_EQ(compressed, 3 + 7 + 7 + 12);
}

TEST(TextureFormatTest, RenderTextureAndDepthTables)
{
    // Indexed by the enum value, so the order matters. The first value past the table, 22, must
    // give 0 instead of reading beyond it.
    const int expected[22] = { 4, 4, 8, 4, 2, 2, 2, 4, 4, 8, 8, 16, 8, 4, 4, 2, 1, 16, 8, 4, 4, 4 };
    for (int f = 0; f < 22; ++f)
        EXPECT_EQ(GetRenderTextureFormatBytes((RenderTextureFormat)f), expected[f]) << f;
    EXPECT_EQ(GetRenderTextureFormatBytes((RenderTextureFormat)22), 0);
    for (int f = 0; f < 22; ++f)
    {
        EXPECT_EQ(IsDepthRTFormat((RenderTextureFormat)f), f == 1 || f == 3) << f;
        // Both depth formats, 1 and 3, are in this set too, so the two predicates overlap.
        EXPECT_EQ(IsHalfRTFormat((RenderTextureFormat)f), f == 1 || f == 2 || f == 3 || f == 13 || f == 15) << f;
    }
    EXPECT_EQ(GetDepthBufferFormatBytes(kDepthFormatNone), 0);
    EXPECT_EQ(GetDepthBufferFormatBytes(kDepthFormat16), 2);
    EXPECT_EQ(GetDepthBufferFormatBytes(kDepthFormat24), 4);
    LogRecorder log;
    // An unknown depth format logs an error and still returns 0, the same result as
    // kDepthFormatNone; the log is what tells them apart.
    EXPECT_EQ(GetDepthBufferFormatBytes((DepthBufferFormat)3), 0);
    EXPECT_TRUE(log.Contains("Invalid DepthBufferFormat!", kError));
}

// Plays the part of a serializer: Transfer takes any field type, ignores the value and keeps the
// name, which shows the order in which a class streams its fields.
struct NameRecorder
{
    std::vector<std::string> names;
    template<class T>
    void Transfer(T&, const char* name)
    {
        names.push_back(name);
    }
};

TEST(TextureSettingsTest, DefaultsConsistencyAndTransferOrder)
{
    TextureSettings s;
    EXPECT_EQ(s.m_FilterMode, 1);
    EXPECT_EQ(s.m_Aniso, 1);
    EXPECT_EQ(s.m_MipBias, 0.0f);
    EXPECT_EQ(s.m_WrapMode, 0);
    s.m_FilterMode = 7;
    s.m_WrapMode = -3;
    // Values outside the range go to the nearest end: filter 7 becomes 2 and wrap -3 becomes 0;
    // below, filter -1 becomes 0 and wrap 5 becomes 1.
    s.CheckConsistency();
    EXPECT_EQ(s.m_FilterMode, 2);
    EXPECT_EQ(s.m_WrapMode, 0);
    s.m_FilterMode = -1;
    s.m_WrapMode = 5;
    s.CheckConsistency();
    EXPECT_EQ(s.m_FilterMode, 0);
    EXPECT_EQ(s.m_WrapMode, 1);
    EXPECT_STREQ(TextureSettings::GetTypeString(), "GLTextureSettings");

    NameRecorder recorder;
    s.Transfer(recorder);
    // The order is part of the stored layout. StoredBytes::Settings in TextureKindsSupport.h
    // writes the same four values in this order, so changing one means changing the other.
    EXPECT_EQ(recorder.names, (std::vector<std::string>{ "m_FilterMode", "m_Aniso", "m_MipBias", "m_WrapMode" }));
}

// x is the multiplier and y the exponent. RGBM scales by 5: linear with intensity 2 gives 5 * 2 =
// 10 and exponent 1, while the sRGB row gives 5 to the power 2.2 = 34.493 and exponent 2.2. Double
// LDR doubles, so 0.5 becomes 1. Plain normal maps use 2 and -1, which maps 0..1 to -1..1, and
// ignore the intensity of 3. The last row lies on the straight part of the sRGB curve, hence the
// division by 12.92.
TEST(TextureDecodeTest, DecodeValues)
{
    struct Case
    {
        TextureUsageMode mode;
        TextureColorSpace space;
        float intensity;
        Vector4f expected;
    } cases[] = {
        { kTexUsageLightmapRGBM, kTexColorSpaceSRGB, 1.0f, Vector4f(34.493244f, 2.2f, 0, 0) },
        { kTexUsageNone, kTexColorSpaceLinear, 0.5f, Vector4f(0.5f, 0.01f, 0, 0) },
        { kTexUsageLightmapRGBM, kTexColorSpaceLinear, 2.0f, Vector4f(10.0f, 1.0f, 0, 0) },
        { kTexUsageDoubleLDR, kTexColorSpaceSRGB, 0.5f, Vector4f(1.0f, 0.01f, 0, 0) },
        { kTexUsageNormalmapPlain, kTexColorSpaceLinear, 3.0f, Vector4f(2.0f, 0.01f, -1.0f, 0) },
        { kTexUsageAlwaysPadded, kTexColorSpaceLinear, 3.0f, Vector4f(1.0f, 0.01f, 0, 0) },
        { kTexUsageNone, kTexColorSpaceSRGB, 0.04f, Vector4f(0.04f / 12.92f, 0.01f, 0, 0) },
    };
    for (const Case& c : cases)
    {
        const Vector4f v = GetTextureDecodeValues(c.mode, c.space, c.intensity);
        EXPECT_NEAR(v.x, c.expected.x, 1e-4f) << c.mode;
        EXPECT_NEAR(v.y, c.expected.y, 1e-6f) << c.mode;
        EXPECT_EQ(v.z, c.expected.z) << c.mode;
        EXPECT_EQ(v.w, 0.0f);
    }
}

// Point filtering (0) and a stored level of 0 both end at 1, even in mode 2. Otherwise the level
// is clamped to the limits of the mode: in mode 2 a level of 4 rises to 9 and 20 drops to 16, in
// mode 1 a level of 4 stays 4 and 32 drops to 16, and mode 0 forces 1.
TEST_F(TextureTest, EffectiveAnisotropyUnderTheModes)
{
    TracingTexture* t = Make<TracingTexture>("a");
    const TextureID id = t->GetTextureID();
    EXPECT_NE(id, 0u);
    struct Case
    {
        int mode, filter, aniso, expected;
    } cases[] = {
        { 1, 1, 0, 1 }, { 2, 1, 0, 1 }, { 2, 0, 8, 1 }, { 2, 1, 4, 9 }, { 1, 1, 32, 16 }, { 1, 2, 4, 4 },
        { 0, 1, 8, 1 }, { 2, 2, 20, 16 },
    };
    for (const Case& c : cases)
    {
        Texture::SetAnisoLimit(c.mode);
        t->GetSettings().m_FilterMode = c.filter;
        t->GetSettings().m_Aniso = c.aniso;
        // Comes after SetAnisoLimit, because a change of mode sends calls of its own; only the
        // ApplySettings call should be counted.
        m_Device->ClearCalls();
        t->ApplySettings();
        ASSERT_EQ(Params().size(), 1u);
        // The arguments are id, dimension, filter, wrap, anisotropy, mipmap flag and colour space.
        // The mip bias is not among them.
        EXPECT_EQ(Params()[0], "SetTextureParams(" + std::to_string(id) + ", 2, " + std::to_string(c.filter) +
                                   ", 0, " + std::to_string(c.expected) + ", false, 0)")
            << c.mode << " " << c.filter << " " << c.aniso;
    }
}

TEST_F(TextureTest, AnisoModeSetsLimitsAndReappliesEveryTexture)
{
    Make<TracingTexture>("a");
    Make<TracingProceduralTexture>("b");
    const int limits[3][2] = { { 1, 1 }, { 1, 16 }, { 9, 16 } };
    // The fixture leaves mode 1 behind, and setting the current mode again sends nothing. Starting
    // at 0 and ending at 1 makes each step a real change, so both textures, the procedural one
    // included, are sent each time.
    for (int mode : { 0, 2, 1 })
    {
        m_Device->ClearCalls();
        Texture::SetAnisoLimit(mode);
        int lo = 0, hi = 0;
        TextureSettings::GetAnisoLimits(lo, hi);
        EXPECT_EQ(lo, limits[mode][0]);
        EXPECT_EQ(hi, limits[mode][1]);
        EXPECT_EQ(Params().size(), 2u) << mode;
    }
    m_Device->ClearCalls();
    Texture::SetAnisoLimit(1);
    EXPECT_TRUE(Params().empty());
}

TEST_F(TextureTest, AnisoLimitMessagesKeepTheValues)
{
    LogRecorder log;
    // Out-of-range limits are reported but stored as given, not clamped, as the values read back
    // below show.
    TextureSettings::SetAnisoLimits(0, 17);
    EXPECT_TRUE(log.Contains("gUserMinAniso < 1", kError));
    EXPECT_TRUE(log.Contains("gUserMaxAniso > 16", kError));
    int lo = 5, hi = 5;
    TextureSettings::GetAnisoLimits(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 17);
}

// Each setter is called twice with one value, and only the first call may reach the device: five
// setters, five calls. The bias and usage changes count as well, although neither value appears in
// the recorded text.
TEST_F(TextureTest, SettersApplyOnlyOnChange)
{
    TracingTexture* t = Make<TracingTexture>("a");
    t->SetMips(true);
    m_Device->ClearCalls();
    t->SetFilterMode(2);
    t->SetFilterMode(2);
    EXPECT_EQ(Params().size(), 1u);
    t->SetWrapMode(1);
    t->SetWrapMode(1);
    t->SetMipMapBias(0.5f);
    t->SetMipMapBias(0.5f);
    t->SetUsageMode(kTexUsageLightmapRGBM);
    t->SetUsageMode(kTexUsageLightmapRGBM);
    t->SetStoredColorSpace(kTexColorSpaceSRGB);
    t->SetStoredColorSpace(kTexColorSpaceSRGB);
    ASSERT_EQ(Params().size(), 5u);
    // No player settings: gamma space, so the device never sees the stored sRGB flag.
    EXPECT_EQ(Params()[4], "SetTextureParams(" + std::to_string(t->GetTextureID()) + ", 2, 2, 1, 1, true, 0)");
    // This variant stores the value without a device call, so the count stays at five.
    t->SetStoredColorSpaceNoDirtyNoApply(kTexColorSpaceLinear);
    EXPECT_EQ(Params().size(), 5u);
    EXPECT_EQ(t->GetStoredColorSpace(), kTexColorSpaceLinear);
}

TEST_F(TextureTest, MasterTextureLimitReloadsAllButProceduralTextures)
{
    Make<TracingTexture>("a");
    Make<TracingProceduralTexture>("p");
    Make<TracingTexture>("b");
    // The limit is already 0, so nothing reloads even though a reload is asked for.
    Texture::SetMasterTextureLimit(0, true);
    EXPECT_TRUE(testprobe::TraceLog().empty());
    // A real change without the reload flag: the limit and gTextureBaseLevel both take the new
    // value, but the textures are left alone until a later reload.
    Texture::SetMasterTextureLimit(2, false);
    EXPECT_TRUE(testprobe::TraceLog().empty());
    EXPECT_EQ(Texture::GetMasterTextureLimit(), 2);
    EXPECT_EQ(gTextureBaseLevel, 2);
    Texture::SetMasterTextureLimit(1, true);
    // Each texture unloads then uploads (in instance order), then the procedural materials.
    std::vector<std::string> trace = testprobe::TraceLog();
    ASSERT_EQ(trace.size(), 5u);
    EXPECT_EQ(trace[4], "ProceduralMaterial::ReloadAll(1,1)");
    // The order among textures is not fixed here, so the entries are joined in pairs before
    // sorting. Sorting single entries would hide an upload that came before its own unload.
    std::vector<std::string> pairs = { trace[0] + "/" + trace[1], trace[2] + "/" + trace[3] };
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::string>{ "unload a/upload a", "unload b/upload b" }));
}

// The pair in the procedural entry is the unload and the load flag. Users are detached only in the
// row that unloads without loading again; in the others the TexEnv keeps its texture.
TEST_F(TextureTest, ReloadAllFlags)
{
    TracingTexture* a = Make<TracingTexture>("a");
    Make<TracingProceduralTexture>("p");
    struct Case
    {
        bool unload, load, force, keep;
        std::vector<std::string> expected;
        bool usersCleared;
    } cases[] = {
        { true, true, false, true, { "unload a", "upload a", "ProceduralMaterial::ReloadAll(1,1)" }, false },
        { true, false, true, false, { "unload a force", "ProceduralMaterial::ReloadAll(1,0)" }, true },
        { false, true, true, false, { "upload a", "ProceduralMaterial::ReloadAll(0,1)" }, false },
        { false, false, false, false, { "ProceduralMaterial::ReloadAll(0,0)" }, false },
    };
    for (const Case& c : cases)
    {
        // A new TexEnv for each case, since the one before may have been detached from the
        // texture.
        Vireshold::TexEnv env(2, "white");
        a->AddTexEnvUser(&env);
        testprobe::TraceLog().clear();
        Texture::ReloadAll(c.unload, c.load, c.force, c.keep);
        EXPECT_EQ(testprobe::TraceLog(), c.expected);
        EXPECT_EQ(a->GetTexEnvUserCount() == 0, c.usersCleared);
        EXPECT_EQ(env.GetTexture() == nullptr, c.usersCleared);
        // env ends with this loop body, so the texture must not keep a pointer to it. In the case
        // that already cleared the users, this has nothing left to do.
        a->ClearTexEnvUsers();
    }
}

// The texture lists its TexEnvs, and each TexEnv stores its texture and its own index in that
// list; both sides have to change together.
TEST_F(TextureTest, TexEnvUserListKeepsBackReferences)
{
    TracingTexture* t = Make<TracingTexture>("a");
    Vireshold::TexEnv e0(2, "white"), e1(2, "white"), e2(2, "white");
    t->AddTexEnvUser(&e0);
    // Removes the sole entry, where the removed element is also the last one and nothing moves
    // into its place.
    t->RemoveTexEnvUser(&e0, 0);
    EXPECT_EQ(t->GetTexEnvUserCount(), 0u);
    EXPECT_EQ(e0.GetTexture(), nullptr);
    EXPECT_EQ(e0.GetTextureUserIndex(), 0u);

    t->AddTexEnvUser(&e0);
    t->AddTexEnvUser(&e1);
    t->AddTexEnvUser(&e2);
    EXPECT_EQ(e2.GetTextureUserIndex(), 2u);
    // Removal fills the gap with the last entry: e0, e1, e2 becomes e2, e1. The index stored in e2
    // must therefore change from 2 to 0, or a later removal through it would hit the wrong slot.
    t->RemoveTexEnvUser(&e0, 0);
    ASSERT_EQ(t->GetTexEnvUserCount(), 2u);
    EXPECT_EQ(t->GetTexEnvUser(0), &e2);
    EXPECT_EQ(e2.GetTextureUserIndex(), 0u);
    EXPECT_EQ(e2.GetTexture(), t);
    EXPECT_EQ(t->GetTexEnvUser(1), &e1);

    t->ClearTexEnvUsers();
    EXPECT_EQ(t->GetTexEnvUserCount(), 0u);
    EXPECT_EQ(e1.GetTexture(), nullptr);
    EXPECT_EQ(e2.GetTexture(), nullptr);
}

TEST_F(TextureTest, CleanupFreesTheIdAndForgetsTheMapEntry)
{
    // Not created with Make, because this test destroys the texture itself.
    TracingTexture* t = KORVA_NEW(TracingTexture, kMemTexture)(kMemTexture, kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(t);
    const TextureID id = t->GetTextureID();
    // Entered by hand, so the test does not depend on which operation normally fills the map.
    Texture::s_TextureIDMap[id] = t;
    Vireshold::TexEnv env(2, "white");
    t->AddTexEnvUser(&env);
    DestroySingleObject(t);
    EXPECT_EQ(Texture::s_TextureIDMap.count(id), 0u);
    // The TexEnv outlives the texture here, so its pointer has to be cleared during destruction.
    EXPECT_EQ(env.GetTexture(), nullptr);
}
}
