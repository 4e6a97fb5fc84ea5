// Render textures and the temporary pool on the recording device: creation and its refusals, the surfaces asked
// for, the memory estimate, setters, loading, the active target, grabs, discards, and the pool's reuse and collection.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "fakes/RecordingGfxDevice.h"

#include "../Camera/CameraTestSupport.h"

namespace
{
using Surface = RecordingGfxDevice::Surface;

// Messages logged while in scope, with their mode and instance ID.
class RenderTextureLog
{
public:
    struct Entry
    {
        std::string text;
        int mode;
        int instanceID;
    };
    // The hook is one global function pointer, so a single log may be alive at a time: a nested
    // one would take over the messages and switch the hook off when it ends.
    RenderTextureLog()
    {
        s_Active = this;
        SetLogFullEntryHook(&Hook);
    }
    ~RenderTextureLog()
    {
        // The hook goes first, so no message can arrive while the active log is being cleared.
        SetLogFullEntryHook(nullptr);
        s_Active = nullptr;
    }
    // Returns the first entry containing the text, or null. The pointer leads into the vector, so
    // logging another message can invalidate it.
    const Entry* Find(const std::string& text) const
    {
        for (const Entry& entry : m_Entries)
            if (entry.text.find(text) != std::string::npos)
                return &entry;
        return nullptr;
    }
    bool Empty() const { return m_Entries.empty(); }

private:
    // A plain function pointer carries no object, so the entry reaches the log through s_Active.
    // Null text is stored as an empty string, since building a std::string from null is not
    // allowed.
    static void Hook(const char* text, int, const char*, int, int mode, int instanceID, int, void (*)(void*))
    {
        if (s_Active != nullptr)
            s_Active->m_Entries.push_back({text != nullptr ? text : "", mode, instanceID});
    }
    std::vector<Entry> m_Entries;
    static inline RenderTextureLog* s_Active = nullptr;
};

// Gives each test a camera fixture, generous device capabilities and an empty temporary pool. On
// the way out it checks that the device's byte counter is back where it began, so a texture that
// leaks its registered size fails the test that made it.
class RenderTextureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeCameraTestClasses(); }
    void SetUp() override
    {
        m_Fixture = std::make_unique<CameraFixture>();
        m_Device = &recordinggfx::Current();
        // The capabilities are a global that tests change freely; this copy is put back in
        // TearDown.
        m_SavedCaps = gGraphicsCaps;
        for (bool& supported : gGraphicsCaps.supportsRenderTextureFormat)
            supported = true;
        // Tests that need a weaker device lower these values themselves, so each refusal can be
        // traced to the one capability it takes away.
        gGraphicsCaps.npotRenderTextures = 2;
        gGraphicsCaps.maxRenderTextureSize = 1024;
        gGraphicsCaps.hasRenderToCubemap = true;
        gGraphicsCaps.has3DTextures = true;
        gGraphicsCaps.hasRenderTo3D = true;
        gGraphicsCaps.hasRenderTextureMipmaps = true;
        gGraphicsCaps.hasMultisampleRenderTextures = true;
        gGraphicsCaps.hasMultisampleColorSurfaceOnly = true;
        // Read before the pool or the test creates anything, as the baseline for the leak check.
        m_BytesBefore = m_Device->GetRenderTextureBytes();
        RenderBufferManager::InitRenderBufferManager();
    }
    void TearDown() override
    {
        // Nothing may be active while textures are destroyed, since releasing the active one logs
        // an error.
        m_Device->SetActiveRenderTexture(nullptr);
        // Cleanup also destroys pool textures that a test never released. It has to come before
        // the byte check, or their sizes would still be counted.
        GetRenderBufferManager().Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        for (RenderTexture* texture : m_Textures)
            DestroySingleObject(texture);
        EXPECT_EQ(m_Device->GetRenderTextureBytes(), m_BytesBefore) << "every registered size was given back";
        // Restored only now, so the textures are destroyed under the same fixture setup they were
        // created with.
        gGraphicsCaps = m_SavedCaps;
        // Goes last because the steps above still use the device.
        m_Fixture.reset();
    }

    // Makes a texture that has no surfaces yet and records it for TearDown, so tests must not
    // destroy it themselves. Format and dimension are ints so that tables can pass raw numbers;
    // they still go through the setters, which refuse unknown formats.
    RenderTexture& Make(int width, int height, int colorFormat = kRTFormatARGB32, int depthFormat = kDepthFormat24,
                        int dimension = kTexDim2D)
    {
        RenderTexture& texture = NewRenderTexture(width, height);
        texture.SetName("Target");
        texture.SetColorFormat((RenderTextureFormat)colorFormat);
        texture.SetDepthFormat((DepthBufferFormat)depthFormat);
        texture.SetDimension((TextureDimension)dimension);
        m_Textures.push_back(&texture);
        return texture;
    }

    // The cast relies on the recording device being installed, because its surfaces are what the
    // handles then point to. Call it after creation, when there is a surface to inspect.
    static const Surface* Color(const RenderTexture& texture)
    {
        return static_cast<const Surface*>(texture.GetColorSurfaceHandle().object);
    }
    static const Surface* Resolve(const RenderTexture& texture)
    {
        return static_cast<const Surface*>(texture.GetResolvedColorSurfaceHandle().object);
    }
    static const Surface* Depth(const RenderTexture& texture)
    {
        return static_cast<const Surface*>(texture.GetDepthSurfaceHandle().object);
    }

    static void ExpectError(const RenderTextureLog& log, const std::string& text, const Object* object)
    {
        const RenderTextureLog::Entry* entry = log.Find(text);
        // The assertion leaves just this helper, not the calling test; it keeps the checks below
        // from using a null entry.
        ASSERT_NE(entry, nullptr) << text;
        EXPECT_EQ(LogTypeFromMode(entry->mode), LogType_Error) << text;
        // A null object means that the message must carry no instance ID, which is recorded as 0.
        EXPECT_EQ(entry->instanceID, object != nullptr ? object->GetInstanceID() : 0) << text;
    }

    std::unique_ptr<CameraFixture> m_Fixture;
    RecordingGfxDevice* m_Device = nullptr;
    GraphicsCaps m_SavedCaps;
    int64_t m_BytesBefore = 0;
    std::vector<RenderTexture*> m_Textures;
};

// ---------------------------------------------------------------------------------------------------------------
// Creation

TEST_F(RenderTextureTest, CreateTable)
{
    struct Row
    {
        const char* name;
        int width, height, colorFormat, dimension;
        // Applied before the texture is made and undone after the row.
        std::function<void()> caps;
        const char* message; // null: created
        // Width expected after Create, whether it succeeded or not; 0 skips the check. With a
        // maximum of 256, the 512 x 512 request is halved to 256 and created, while 300 x 300 is
        // refused.
        int createdWidth;
    } rows[] = {
        {"width 0", 0, 128, 0, kTexDim2D, [] {}, "RenderTexture.Create failed: width & height must be larger than 0", 0},
        {"256x128 cube", 256, 128, 0, kTexDimCUBE, [] {},
         "RenderTexture.Create failed: cube maps must be power of two and width must match height", 0},
        {"300x300 over 256", 300, 300, 0, kTexDim2D, [] { gGraphicsCaps.maxRenderTextureSize = 256; },
         "RenderTexture.Create failed: requested size is too large.", 0},
        {"512x512 over 256", 512, 512, 0, kTexDim2D, [] { gGraphicsCaps.maxRenderTextureSize = 256; }, nullptr, 256},
        {"maximum 3", 8, 8, 0, kTexDim2D, [] { gGraphicsCaps.maxRenderTextureSize = 3; },
         "RenderTexture.Create failed: maxRenderTextureSize is too small", 8},
        {"unsupported format", 64, 64, 4, kTexDim2D, [] { gGraphicsCaps.supportsRenderTextureFormat[4] = false; },
         "RenderTexture.Create failed: format unsupported.", 64},
        {"NPOT without support", 100, 60, 0, kTexDim2D, [] { gGraphicsCaps.npotRenderTextures = 0; },
         "RenderTexture.Create failed: non-power-of-two sizes not supported.", 100},
        {"depth cube", 128, 128, kRTFormatDepth, kTexDimCUBE, [] {}, "RenderTexture.Create failed: cubemap not supported.",
         128},
        {"volume without support", 32, 32, 0, kTexDim3D, [] { gGraphicsCaps.hasRenderTo3D = false; },
         "RenderTexture.Create failed: volume texture not supported.", 32},
        {"plain", 100, 60, 0, kTexDim2D, [] {}, nullptr, 100},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row lowers the capabilities from the same starting point, so one row's limits do
        // not reach the next.
        const GraphicsCaps caps = gGraphicsCaps;
        row.caps();
        RenderTexture& texture = Make(row.width, row.height, row.colorFormat, kDepthFormat24, row.dimension);
        // Opened after Make, so it holds what Create logs and nothing from the setters.
        RenderTextureLog log;
        const bool created = texture.Create();
        EXPECT_EQ(created, row.message == nullptr);
        EXPECT_EQ(texture.IsCreated(), created);
        if (row.message != nullptr)
            ExpectError(log, row.message, &texture);
        else
            EXPECT_TRUE(log.Empty());
        if (row.createdWidth > 0)
            EXPECT_EQ(texture.GetWidth(), row.createdWidth);
        if (created)
            EXPECT_TRUE(texture.Create()) << "a created texture is created at once";
        // Also runs after failed rows, so releasing a texture that was never created has to be
        // harmless.
        texture.Release();
        gGraphicsCaps = caps;
    }

    // The device gives no surfaces: the failure, whatever was made destroyed, nothing registered.
    RenderTexture& refused = Make(64, 64);
    m_Device->SetSurfaceCreationFails(true);
    {
        RenderTextureLog log;
        EXPECT_FALSE(refused.Create());
        ExpectError(log, "RenderTexture.Create failed", &refused);
    }
    m_Device->SetSurfaceCreationFails(false);
    EXPECT_FALSE(refused.IsCreated());
    // A size registered in spite of the failure would never be given back and would skew the
    // device's counter.
    EXPECT_EQ(refused.GetRegisteredSize(), 0);
    // Covers the rows above as well: their surfaces must have gone with Release.
    EXPECT_TRUE(m_Device->LiveSurfaces().empty());
}

TEST_F(RenderTextureTest, CreatedSurfaces)
{
    // Shadow map without a depth buffer: the warning, a 16-bit buffer, no colour texture, the texture on the depth.
    gGraphicsCaps.hasNativeShadowMap = true;
    RenderTexture& shadow = Make(256, 256, kRTFormatShadowMap, kDepthFormatNone);
    {
        RenderTextureLog log;
        ASSERT_TRUE(shadow.Create());
        const RenderTextureLog::Entry* warning = log.Find(
            "RenderTexture.Create: ShadowMap RenderTexture requested without a depth buffer. Changing to a 16 bit "
            "depth buffer.");
        ASSERT_NE(warning, nullptr);
        EXPECT_EQ(LogTypeFromMode(warning->mode), LogTypeFromMode(512));
    }
    // The changed format is written back to the texture, so later queries agree with the surface
    // that was made.
    EXPECT_EQ(shadow.GetDepthFormat(), kDepthFormat16);
    // A created texture of 0 means that the surface has no texture behind it. The shadow map is
    // sampled through its depth surface, which therefore gets the main texture ID.
    EXPECT_EQ(Color(shadow)->createdTexture, 0);
    EXPECT_EQ(Color(shadow)->createFlags & RenderTexture::kColorNoTexture, (uint32_t)RenderTexture::kColorNoTexture);
    EXPECT_EQ(Depth(shadow)->createdTexture, shadow.GetTextureID());
    EXPECT_EQ(Depth(shadow)->createFlags & RenderTexture::kDepthShadowMap, (uint32_t)RenderTexture::kDepthShadowMap);

    // Anti-aliasing on a cube: one sample.
    RenderTexture& cube = Make(64, 64, 0, kDepthFormat24, kTexDimCUBE);
    cube.SetAntiAliasing(4);
    ASSERT_TRUE(cube.Create());
    // Four samples were asked for; the cube is still created, with one, instead of being refused.
    EXPECT_EQ(Color(cube)->samples, 1);

    // Anti-aliasing without automatic resolve: the multisampled surface has no texture, the resolve surface has it.
    gGraphicsCaps.hasMultisampleColorSurfaceOnly = false;
    RenderTexture& multisampled = Make(128, 128);
    multisampled.SetAntiAliasing(4);
    // Without automatic resolve a third surface is needed: drawing goes to the four-sample colour
    // surface, and shaders read the single-sample resolve surface that owns the texture ID.
    ASSERT_TRUE(multisampled.Create());
    EXPECT_EQ(Color(multisampled)->samples, 4);
    EXPECT_EQ(Color(multisampled)->createdTexture, 0);
    ASSERT_NE(Resolve(multisampled), nullptr);
    EXPECT_EQ(Resolve(multisampled)->samples, 1);
    EXPECT_EQ(Resolve(multisampled)->createdTexture, multisampled.GetTextureID());
    EXPECT_EQ(Resolve(multisampled)->createFlags,
              Color(multisampled)->createFlags | RenderTexture::kColorResolveTarget);
    // Depth has to match the sample count of the colour surface it is used with.
    EXPECT_EQ(Depth(multisampled)->samples, 4);

    // Depth sampled on its own: the secondary ID on the depth surface.
    gGraphicsCaps.hasNativeDepthTexture = true;
    RenderTexture& sampled = Make(64, 32);
    ASSERT_TRUE(sampled.Create());
    // Colour and depth can be sampled separately here, so each needs an ID of its own: the main
    // one for colour and the secondary one for depth.
    EXPECT_TRUE(sampled.GetDepthHasOwnTexture());
    EXPECT_EQ(Depth(sampled)->createdTexture, sampled.GetSecondaryTextureID());
    EXPECT_EQ(Color(sampled)->createdTexture, sampled.GetTextureID());

    // Formats 7 and 9 resolve to the device's defaults; the colour flags follow the description.
    struct Row
    {
        int format;
        bool mip, generate, sRGB, option;
        int resolved;
        // The exact flags of the colour surface. The mipmap row expects 2 | 128 = 130, so any
        // extra bit fails the comparison.
        uint32_t flags;
    } rows[] = {
        {kRTFormatDefault, false, false, false, false, m_Device->GetDefaultRTFormat(), 0},
        {kRTFormatDefaultHDR, false, false, false, false, m_Device->GetDefaultHDRRTFormat(), 0},
        {kRTFormatARGB32, true, true, false, false, kRTFormatARGB32, 2 | 128},
        {kRTFormatARGB32, false, false, false, true, kRTFormatARGB32, 16},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.format);
        RenderTexture& texture = NewRenderTexture(64, 64);
        m_Textures.push_back(&texture);
        // No depth buffer, so the depth surface must carry just the flag that says so.
        texture.SetDepthFormat(kDepthFormatNone);
        texture.SetColorFormat((RenderTextureFormat)row.format);
        // The HDR default is resolved during creation, unlike the ordinary default, which the
        // setter replaces at once.
        if (row.format == kRTFormatDefaultHDR)
            EXPECT_EQ(texture.GetColorFormat(), kRTFormatDefaultHDR) << "kept until creation";
        texture.SetMipMap(row.mip);
        texture.SetGenerateMips(row.generate);
        texture.SetColorOption(row.option);
        ASSERT_TRUE(texture.Create());
        EXPECT_EQ(Color(texture)->format, row.resolved);
        EXPECT_EQ(Color(texture)->createFlags, row.flags);
        EXPECT_EQ(Depth(texture)->createFlags, (uint32_t)RenderTexture::kDepthNone) << "no depth at all";
        // What is registered with the device must equal the estimate, so that the counter and the
        // reported memory agree.
        EXPECT_EQ(texture.GetRegisteredSize(), texture.GetRuntimeMemorySize64());
    }

    // Contents not needed: both surfaces get flag 2, keeping all but the low two bits.
    const int64_t bytes = m_Device->GetRenderTextureBytes();
    RenderTexture& discarded = Make(32, 32);
    discarded.SetContentsNotNeeded(true);
    ASSERT_TRUE(discarded.Create());
    EXPECT_EQ(Color(discarded)->surfaceFlags, 2u);
    // The depth surface must get the flag as well; marking colour alone would leave depth contents
    // being preserved.
    EXPECT_EQ(Depth(discarded)->surfaceFlags, 2u);
    EXPECT_EQ(Color(discarded)->name, "Target");
    // The counter must grow by exactly the registered size, which is the amount that releasing
    // later takes away.
    EXPECT_EQ(m_Device->GetRenderTextureBytes(), bytes + discarded.GetRegisteredSize());
}

TEST_F(RenderTextureTest, SizeEstimates)
{
    gGraphicsCaps.hasNativeDepthTexture = true;
    gGraphicsCaps.hasNativeShadowMap = true;
    // Four bytes per pixel for colour and four for the 24-bit depth buffer: 262144 + 262144 =
    // 524288.
    const int64_t plain = 256 * 256 * 4 + 256 * 256 * 4;
    EXPECT_EQ(EstimateRenderTextureSize(256, 256, 1, kRTFormatARGB32, kDepthFormat24, kTexDim2D, false), 524288);
    // Six faces of colour share one depth buffer, so just the first term is multiplied by 6.
    EXPECT_EQ(EstimateRenderTextureSize(256, 256, 1, kRTFormatARGB32, kDepthFormat24, kTexDimCUBE, false),
              256 * 256 * 4 * 6 + 256 * 256 * 4);
    // For a volume the third argument counts the slices: 16384 bytes per slice, 81920 for five.
    EXPECT_EQ(EstimateRenderTextureSize(64, 64, 5, kRTFormatARGB32, kDepthFormatNone, kTexDim3D, false),
              64 * 64 * 4 * 5);
    // Mipmaps add a third of the base size in integer division: 400 / 3 = 133.
    EXPECT_EQ(EstimateRenderTextureSize(10, 10, 1, kRTFormatARGB32, kDepthFormatNone, kTexDim2D, true), 400 + 133);
    // With native depth textures a depth format needs no colour storage, so half of the plain
    // total remains.
    EXPECT_EQ(EstimateRenderTextureSize(256, 256, 1, kRTFormatDepth, kDepthFormat24, kTexDim2D, false), plain / 2);
    // The 16-bit shadow map takes two bytes per pixel and again no colour: 131072.
    EXPECT_EQ(EstimateRenderTextureSize(256, 256, 1, kRTFormatShadowMap, kDepthFormat16, kTexDim2D, false),
              256 * 256 * 2);
    gGraphicsCaps.hasNativeDepthTexture = false;
    // Without native depth textures something beyond the depth buffer has to hold the values, so
    // the estimate must exceed the depth part alone.
    EXPECT_GT(EstimateRenderTextureSize(256, 256, 1, kRTFormatDepth, kDepthFormat24, kTexDim2D, false), plain / 2);

    RenderTexture& texture = Make(256, 256);
    texture.SetAntiAliasing(4);
    // Four samples multiply both colour and depth: 4 * 524288 = 2097152. The fixture's device
    // resolves automatically, so no resolve surface is added.
    EXPECT_EQ(texture.GetRuntimeMemorySize64(), 4 * 524288);
    // Past 2^31 bytes in 64 bits.
    RenderTexture& large = Make(8192, 8192, kRTFormatARGBFloat, kDepthFormatNone);
    large.SetAntiAliasing(8);
    // Comes to 2^33 bytes. The cast stands on the first factor so that the whole product is
    // computed in 64 bits; cast at the end, it would already have overflowed.
    EXPECT_EQ(large.GetRuntimeMemorySize64(), (int64_t)8192 * 8192 * 16 * 8);
}

TEST_F(RenderTextureTest, SettersAfterCreation)
{
    RenderTexture& texture = Make(64, 64);
    // Mipmaps are on before creation, so the rows that switch them or their generation off ask for
    // a real change.
    texture.SetMipMap(true);
    ASSERT_TRUE(texture.Create());
    struct Row
    {
        const char* message;
        // The setter call under test, and below it the check that the old value survived. Both
        // capture the one texture the rows share, which works because no row may change it.
        std::function<void()> set;
        std::function<bool()> unchanged;
    } rows[] = {
        {"Can't resize already created RenderTexture", [&] { texture.SetWidth(32); },
         [&] { return texture.GetWidth() == 64; }},
        {"Can't resize already created RenderTexture", [&] { texture.SetHeight(32); },
         [&] { return texture.GetHeight() == 64; }},
        {"Can't change depth format of already created RenderTexture", [&] { texture.SetDepthFormat(kDepthFormat16); },
         [&] { return texture.GetDepthFormat() == kDepthFormat24; }},
        {"Can't change color format of already created RenderTexture",
         [&] { texture.SetColorFormat(kRTFormatARGBHalf); }, [&] { return texture.GetColorFormat() == kRTFormatARGB32; }},
        {"Setting dimension of already created render texture is not supported!",
         [&] { texture.SetDimension(kTexDimCUBE); }, [&] { return texture.GetDimension() == kTexDim2D; }},
        {"Setting anti-aliasing of already created render texture is not supported!",
         [&] { texture.SetAntiAliasing(2); }, [&] { return texture.GetAntiAliasing() == 1; }},
        {"Setting mipmap mode of already render texture is not supported!", [&] { texture.SetMipMap(false); },
         [&] { return texture.GetMipMap(); }},
        {"Can't change mipmap generation of already created RenderTexture", [&] { texture.SetGenerateMips(false); },
         [&] { return texture.GetGenerateMips(); }},
        {"Can't change sRGB mode of already created RenderTexture", [&] { texture.SetSRGBReadWrite(true); },
         [&] { return !texture.GetSRGBReadWrite(); }},
        {"Invalid antiAliasing value (must be 1, 2, 4 or 8)", [&] { texture.SetAntiAliasing(3); },
         [&] { return texture.GetAntiAliasing() == 1; }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.message);
        // One log per row, so a message from an earlier setter cannot satisfy a later row.
        RenderTextureLog log;
        row.set();
        // For a sample count of 3 the invalid value is what gets reported, even though the texture
        // is already created.
        ExpectError(log, row.message, &texture);
        EXPECT_TRUE(row.unchanged());
    }
    texture.Release();

    // The two format errors carry no object.
    RenderTexture& fresh = Make(64, 64);
    {
        RenderTextureLog log;
        fresh.SetColorFormat((RenderTextureFormat)22);
        // Null is passed because these errors name no texture, so the recorded instance ID must be
        // 0.
        ExpectError(log, "Invalid RenderTextureFormat!", nullptr);
        fresh.SetDepthFormat((DepthBufferFormat)3);
        ExpectError(log, "Invalid DepthBufferFormat!", nullptr);
    }
    // The refused values must leave the earlier formats in place.
    EXPECT_EQ(fresh.GetColorFormat(), kRTFormatARGB32);
    EXPECT_EQ(fresh.GetDepthFormat(), kDepthFormat24);
    fresh.SetColorFormat(kRTFormatDefault);
    // The ordinary default is replaced by the device's format right in the setter, before any
    // creation.
    EXPECT_EQ(fresh.GetColorFormat(), m_Device->GetDefaultRTFormat());
    // Written straight into the settings so that there is something to lose: switching to a depth
    // format must set it back to 0.
    fresh.GetSettings().m_Aniso = 4;
    fresh.SetColorFormat(kRTFormatDepth);
    EXPECT_EQ(fresh.GetAnisoLevel(), 0) << "depth formats sample without anisotropy";

    // Manual mip generation cannot have a depth buffer: warned, generation stays on.
    RenderTexture& mipped = Make(64, 64);
    // The texture has the 24-bit depth buffer that Make gives by default, which is what conflicts
    // with manual generation below.
    mipped.SetMipMap(true);
    {
        RenderTextureLog log;
        mipped.SetGenerateMips(false);
        ASSERT_NE(log.Find("Mipmapped RenderTextures with manual mip generation can't have depth buffer"), nullptr);
    }
    EXPECT_TRUE(mipped.GetGenerateMips());

    // sRGB only while rendering in linear space.
    mipped.SetSRGBReadWrite(true);
    EXPECT_FALSE(mipped.GetSRGBReadWrite()) << "gamma space";
}

TEST_F(RenderTextureTest, AwakeFromLoadClampsAndLists)
{
    struct Row
    {
        const char* name;
        int width, height, antiAliasing, colorFormat, dimension, wrap, filter;
        bool halfFiltering;
        // Zero sizes become 1, and a 64 x 32 cube becomes 64 x 64 by taking its width. Repeat
        // turns into clamp for a size that is not a power of two or a depth format. The half-float
        // row keeps repeat but drops to filter mode 0, as the device cannot filter that format.
        int expectedWidth, expectedHeight, expectedAA, expectedWrap, expectedFilter;
    } rows[] = {
        {"zero sizes", 0, 0, 1, 0, kTexDim2D, kTexWrapClamp, 1, true, 1, 1, 1, kTexWrapClamp, 1},
        {"cube", 64, 32, 1, 0, kTexDimCUBE, kTexWrapClamp, 1, true, 64, 64, 1, kTexWrapClamp, 1},
        {"NPOT repeat", 100, 64, 1, 0, kTexDim2D, kTexWrapRepeat, 1, true, 100, 64, 1, kTexWrapClamp, 1},
        {"depth", 64, 64, 1, kRTFormatDepth, kTexDim2D, kTexWrapRepeat, 1, true, 64, 64, 1, kTexWrapClamp, 1},
        {"half without filtering", 64, 64, 1, kRTFormatARGBHalf, kTexDim2D, kTexWrapRepeat, 1, false, 64, 64, 1,
         kTexWrapRepeat, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Set anew for each row, so the value from the row before does not matter.
        gGraphicsCaps.gles.hasHalfFloatLinearFilter = row.halfFiltering;
        RenderTexture& texture = Make(row.width, row.height, row.colorFormat, kDepthFormat24, row.dimension);
        texture.GetSettings().m_WrapMode = row.wrap;
        texture.GetSettings().m_FilterMode = row.filter;
        // Counted relative to the current length because textures from earlier rows are still
        // listed.
        const size_t listed = gRenderTextures.size();
        texture.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(gRenderTextures.size(), listed + 1);
        // Loading may wake a texture twice; a second list entry would leave one behind after the
        // texture is removed.
        texture.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(gRenderTextures.size(), listed + 1) << "listed once";
        EXPECT_EQ(texture.GetWidth(), row.expectedWidth);
        EXPECT_EQ(texture.GetHeight(), row.expectedHeight);
        EXPECT_EQ(texture.GetWrapMode(), row.expectedWrap);
        EXPECT_EQ(texture.GetFilterMode(), row.expectedFilter);
    }
}

// Stored colour and depth formats outside the known ones: an error naming the texture, then the defaults.
TEST_F(RenderTextureTest, AwakeFromLoadReplacesUnknownStoredFormats)
{
    struct Row
    {
        const char* name;
        // These values go straight into the serialized bytes, because the setters would refuse
        // them.
        int storedDepth, storedColor;
        int expectedDepth, expectedColor;
        const char* message;
    } rows[] = {
        {"known formats", kDepthFormat16, kRTFormatARGBHalf, kDepthFormat16, kRTFormatARGBHalf, nullptr},
        {"colour far past the formats", kDepthFormat16, 65536, kDepthFormat16, kRTFormatARGB32,
         "Invalid RenderTextureFormat!"},
        {"negative colour", kDepthFormatNone, -1, kDepthFormatNone, kRTFormatARGB32, "Invalid RenderTextureFormat!"},
        {"depth past the formats", 3, kRTFormatDepth, kDepthFormat24, kRTFormatDepth, "Invalid DepthBufferFormat!"},
        {"negative depth", INT_MIN, kRTFormatR8, kDepthFormat24, kRTFormatR8, "Invalid DepthBufferFormat!"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The stored ints follow each other: width, height, anti-aliasing, depth format, colour format.
        RenderTexture& written = Make(300, 200, kRTFormatARGBHalf, kDepthFormat16);
        dynamic_array<uint8_t> bytes;
        WriteObjectToVector(written, &bytes);
        // Known values of the five consecutive ints, used as a 20-byte pattern to find them
        // without relying on a fixed offset.
        const int32_t fields[] = {300, 200, 1, kDepthFormat16, kRTFormatARGBHalf};
        size_t at = 0;
        // Steps by the size of an int and stops at the match or once the pattern no longer fits in
        // the rest.
        while (at + sizeof(fields) <= bytes.size() && memcmp(bytes.data() + at, fields, sizeof(fields)) != 0)
            at += 4;
        // Fails if the pattern was not found, before the copy below could write past the end of
        // the bytes.
        ASSERT_LE(at + sizeof(fields), bytes.size());
        const int32_t stored[] = {row.storedDepth, row.storedColor};
        // Skips width, height and anti-aliasing, 12 bytes, and overwrites the 8 bytes of depth and
        // colour format.
        memcpy(bytes.data() + at + 3 * sizeof(int32_t), stored, sizeof(stored));

        // Made with 64 x 64, so the width of 300 checked below shows that the bytes were really
        // read.
        RenderTexture& loaded = Make(64, 64);
        // Opened before the read, so the error counts whether reading or waking the texture
        // reports it.
        RenderTextureLog log;
        ReadObjectFromVector(&loaded, bytes);
        loaded.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(loaded.GetDepthFormat(), row.expectedDepth);
        EXPECT_EQ(loaded.GetColorFormat(), row.expectedColor);
        // The neighbouring fields must survive when a format is replaced.
        EXPECT_EQ(loaded.GetWidth(), 300);
        if (row.message == nullptr)
        {
            // Known formats have to load without any message, or good files would raise errors.
            EXPECT_TRUE(log.Empty());
            continue;
        }
        const RenderTextureLog::Entry* entry = log.Find(row.message);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->instanceID, loaded.GetInstanceID());
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The active target

TEST_F(RenderTextureTest, SetActiveTargets)
{
    RenderTexture& texture = Make(128, 64);
    // Needed for the mip level checks further down; it has to be set while the texture has no
    // surfaces.
    texture.SetMipMap(true);
    // Flags: keep the viewport, and the load actions and target flags of each bit.
    struct Row
    {
        uint32_t flags;
        uint32_t targetFlags;
        int colorLoad, depthLoad;
        bool viewportSet;
    } rows[] = {
        {0, 0, 0, 0, true},
        {RenderTexture::kFlagDontSetViewport, 0, 0, 0, false},
        {RenderTexture::kFlagForceResolve, 8, 0, 0, true},
        {RenderTexture::kFlagDontRestoreColor, 1, 2, 0, true},
        {RenderTexture::kFlagDontRestoreDepth, 2, 0, 2, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.flags);
        // A viewport that no row expects, so one left untouched can be told from one that was set.
        m_Device->SetViewport(RectInt(1, 2, 3, 4));
        // The texture was never created explicitly; making it active creates its surfaces, which
        // is why its handle is read only afterwards.
        ASSERT_TRUE(RenderTexture::SetActive(&texture, 0, -1, row.flags));
        const GfxRenderTargetSetup& setup = m_Device->LastRenderTargets();
        EXPECT_EQ(setup.flags, row.targetFlags);
        EXPECT_EQ(setup.colorLoadAction[0], row.colorLoad);
        EXPECT_EQ(setup.depthLoadAction, row.depthLoad);
        EXPECT_EQ(setup.color[0], texture.GetColorSurfaceHandle().object);
        EXPECT_EQ(m_Device->GetViewport() == RectInt(0, 0, 128, 64), row.viewportSet);
        // The flags may change how the target is set up, but the texture becomes active in each
        // case.
        EXPECT_EQ(RenderTexture::GetActive(), &texture);
    }

    // Pending actions are used once, then reset.
    texture.GetColorSurfaceHandle().object->loadAction = 2;
    // Written directly on the surface, as a request waiting for the next time it becomes a target.
    texture.GetColorSurfaceHandle().object->storeAction = 1;
    RenderTexture::SetActive(&texture);
    EXPECT_EQ(m_Device->LastRenderTargets().colorLoadAction[0], 2);
    EXPECT_EQ(m_Device->LastRenderTargets().colorStoreAction[0], 1);
    RenderTexture::SetActive(&texture);
    // The second activation must see zeros; a request that stayed would affect each later use of
    // the texture.
    EXPECT_EQ(m_Device->LastRenderTargets().colorLoadAction[0], 0);
    EXPECT_EQ(m_Device->LastRenderTargets().colorStoreAction[0], 0);

    // Mip levels clamp to the last level; the viewport is the level's size.
    RenderTexture::SetActive(&texture, 3);
    EXPECT_EQ(m_Device->LastRenderTargets().mipLevel, 3);
    // Each level halves the size: 128 / 8 = 16 and 64 / 8 = 8.
    EXPECT_EQ(m_Device->GetViewport(), RectInt(0, 0, 16, 8));
    RenderTexture::SetActive(&texture, 99);
    // An index far past the end has to select an existing level, not be handed to the device as it
    // is.
    EXPECT_EQ(m_Device->LastRenderTargets().mipLevel, texture.CountMipmaps() - 1);

    // The back buffer: the window, no inverted projection, no active texture.
    RenderTexture::SetActive(nullptr);
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    // The test window's full size.
    EXPECT_EQ(m_Device->GetViewport(), RectInt(0, 0, 1000, 800));
    EXPECT_FALSE(m_Device->GetInvertProjectionMatrix());

    // While a camera renders, the back buffer's viewport is the camera's.
    Camera& camera = NewCamera("Right half");
    // The right half of the 1000 x 800 window: x = 0.5 * 1000 = 500, width 500 and full height.
    camera.SetNormalizedViewportRect(Rectf(0.5f, 0.0f, 0.5f, 1.0f));
    GetRenderManager().SetCurrentCamera(&camera);
    RenderTexture::SetActive(nullptr);
    // Cleared before the camera is destroyed below, so the manager does not keep a pointer to it.
    GetRenderManager().SetCurrentCamera(nullptr);
    EXPECT_EQ(m_Device->GetViewport(), RectInt(500, 0, 500, 800));
    DestroyCamera(camera);
}

TEST_F(RenderTextureTest, ProjectionResolveReleaseAndSRGB)
{
    // OpenGL convention: never inverted. The other convention: inverted for textures that ask.
    RenderTexture& texture = Make(64, 64);
    // States the starting condition, since the next check means something only under this
    // convention.
    ASSERT_TRUE(m_Device->UsesOpenGLTextureCoords());
    RenderTexture::SetActive(&texture);
    EXPECT_FALSE(m_Device->GetInvertProjectionMatrix());
    m_Device->SetUsesOpenGLTextureCoords(false);
    // The inversion is worked out when a target is set, so the texture is made active again after
    // each change.
    RenderTexture::SetActive(&texture);
    EXPECT_TRUE(m_Device->GetInvertProjectionMatrix());
    texture.SetInvertProjection(false);
    RenderTexture::SetActive(&texture);
    EXPECT_FALSE(m_Device->GetInvertProjectionMatrix());
    RenderTexture::SetActive(nullptr);
    // The back buffer is not inverted even under the convention that inverts textures.
    EXPECT_FALSE(m_Device->GetInvertProjectionMatrix());
    m_Device->SetUsesOpenGLTextureCoords(true);

    // A multisampled target is resolved when another becomes active.
    gGraphicsCaps.hasMultisampleColorSurfaceOnly = false;
    RenderTexture& multisampled = Make(64, 64);
    multisampled.SetAntiAliasing(2);
    RenderTexture::SetActive(&multisampled);
    // Being drawn to does not resolve it. The single resolve expected below is caused by the
    // switch to another target.
    ASSERT_TRUE(m_Device->Resolves().empty());
    RenderTexture::SetActive(&texture);
    ASSERT_EQ(m_Device->Resolves().size(), 1u);
    // The pair is source and destination: from the multisampled surface to the one that has the
    // texture.
    EXPECT_EQ(m_Device->Resolves()[0].first, Color(multisampled)->number);
    EXPECT_EQ(m_Device->Resolves()[0].second, Resolve(multisampled)->number);

    // Releasing the active texture: the message, no active texture.
    {
        RenderTextureLog log;
        // The texture is still active from the switch above. The error is logged, yet the release
        // goes through and clears the active target.
        texture.Release();
        ExpectError(log, "Releasing render texture that is set to be RenderTexture.active!", &texture);
    }
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    EXPECT_FALSE(texture.IsCreated());

    // ReleaseAll: the back buffer active, every texture released, the counter back where it was.
    multisampled.AwakeFromLoad(kDidLoadFromDisk);
    // Waking puts both textures on gRenderTextures, where textures from Make are not listed by
    // themselves, so that ReleaseAll covers them.
    texture.AwakeFromLoad(kDidLoadFromDisk);
    // Makes one of them active again, so ReleaseAll has to switch to the back buffer before
    // releasing it.
    RenderTexture::SetActive(&texture);
    RenderTexture::ReleaseAll();
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    EXPECT_FALSE(texture.IsCreated());
    EXPECT_FALSE(multisampled.IsCreated());
    EXPECT_EQ(m_Device->GetRenderTextureBytes(), m_BytesBefore);

    // sRGB writes: on only in linear space, for the back buffer or an sRGB texture.
    PlayerSettings* settings =
        static_cast<PlayerSettings*>(Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
    settings->Reset();
    // Installs settings owned by this test, so the colour space can be chosen per row.
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, settings);
    gGraphicsCaps.hasSRGBReadWrite = true;
    struct Row
    {
        int space;
        bool texture, sRGB, expected;
    } rows[] = {
        {0, false, false, false}, {1, false, false, true}, {1, true, false, false}, {1, true, true, true},
        {0, true, true, false},
    };
    RenderTexture& srgb = Make(16, 16);
    for (const Row& row : rows)
    {
        // Set before the sRGB setter, which accepts true only in linear space.
        settings->m_ActiveColorSpace = row.space;
        // The texture has no surfaces yet; once created, it would refuse the change.
        srgb.SetSRGBReadWrite(row.sRGB);
        RenderTexture::FindAndSetSRGBWrite(row.texture ? &srgb : nullptr);
        EXPECT_EQ(m_Device->GetSRGBWrite(), row.expected) << row.space << row.texture << row.sRGB;
    }
    // Taken out of the context before being destroyed, so no later code finds a dangling settings
    // pointer.
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
    DestroySingleObject(settings);
}

TEST_F(RenderTextureTest, GrabsAndDiscards)
{
    RenderTexture& texture = Make(64, 32);
    // Discarding before creation does nothing.
    texture.DiscardContents();
    // Discarding must not create surfaces just to throw their contents away.
    EXPECT_TRUE(m_Device->LiveSurfaces().empty());

    const int grabs = m_Device->GetGrabCount();
    // The grab creates the missing surfaces itself, so the colour and depth numbers below exist.
    ASSERT_TRUE(texture.GrabPixels(-10, 5, 100, 100));
    EXPECT_EQ(m_Device->GetGrabCount(), grabs + 1);
    ASSERT_EQ(m_Device->Grabs().size(), 1u);
    // Position and size are clamped separately: x goes from -10 to 0, the width from 100 to 64 and
    // the height from 100 to 32. The y offset of 5 does not shorten the height.
    EXPECT_EQ(m_Device->Grabs()[0],
              (std::vector<int>{Color(texture)->number, Depth(texture)->number, 0, 5, 64, 32}));

    gGraphicsCaps.hasMultisampleColorSurfaceOnly = false;
    RenderTexture& multisampled = Make(64, 64);
    multisampled.SetAntiAliasing(4);
    ASSERT_TRUE(multisampled.GrabPixels(0, 0, 8, 8));
    // Pixels are copied into the surface that shaders sample, since the multisampled one has no
    // texture.
    EXPECT_EQ(m_Device->Grabs().back()[0], Resolve(multisampled)->number) << "the resolve surface takes the grab";

    // The arguments choose colour and depth. Colour covers the resolve surface too, and depth must
    // stay untouched until the call without arguments below.
    multisampled.DiscardContents(true, false);
    EXPECT_EQ(Color(multisampled)->discards, 1);
    EXPECT_EQ(Resolve(multisampled)->discards, 1);
    EXPECT_EQ(Depth(multisampled)->discards, 0);
    multisampled.DiscardContents();
    EXPECT_EQ(Depth(multisampled)->discards, 1);
}

// ---------------------------------------------------------------------------------------------------------------
// The temporary pool

TEST_F(RenderTextureTest, PoolRequests)
{
    RenderBufferManager& pool = GetRenderBufferManager();
    RenderTexture* first = pool.GetTempBuffer(256, 256, kDepthFormat24, kRTFormatARGB32, 0, 0, 1);
    // The first buffer has not been released, so the same request must produce a second texture.
    RenderTexture* second = pool.GetTempBuffer(256, 256, kDepthFormat24, kRTFormatARGB32, 0, 0, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The numbers start at 1 because SetUp makes a new pool for each test.
    EXPECT_STREQ(first->GetName(), "TempBuffer 1 256x256");
    EXPECT_STREQ(second->GetName(), "TempBuffer 2 256x256");
    EXPECT_EQ(first->GetHideFlags(), 61);
    EXPECT_FALSE(first->IsCreated()) << "surfaces come with first use";

    // Released and asked for again: the same texture, its settings reset.
    ASSERT_TRUE(first->Create());
    // The wrap mode and anisotropy are changed here so the next user can be shown to get the
    // defaults back.
    first->SetWrapMode(kTexWrapRepeat);
    first->GetSettings().m_Aniso = 5;
    pool.ReleaseTempBuffer(first);
    // Ages the free texture by one frame, well inside the limit of 15, so it must survive.
    pool.GarbageCollect(15);
    RenderTexture* again = pool.GetTempBuffer(256, 256, kDepthFormat24, kRTFormatARGB32, 0, 0, 1);
    EXPECT_EQ(again, first);
    // Keeping the surfaces is the gain of the pool: reuse costs no new creation.
    EXPECT_TRUE(again->IsCreated()) << "with its surfaces";
    EXPECT_EQ(again->GetWrapMode(), kTexWrapClamp);
    EXPECT_EQ(again->GetAnisoLevel(), 0);

    // Anti-aliasing 2 is another description.
    pool.ReleaseTempBuffer(again);
    // A free 256 x 256 texture that differs only in its sample count is waiting; handing it out
    // would give the wrong number of samples.
    RenderTexture* antiAliased = pool.GetTempBuffer(256, 256, kDepthFormat24, kRTFormatARGB32, 0, 0, 2);
    EXPECT_NE(antiAliased, first);
    EXPECT_EQ(antiAliased->GetAntiAliasing(), 2);

    // Requests that give nothing.
    EXPECT_EQ(pool.GetTempBuffer(128, 64, kDepthFormat24, kRTFormatARGB32, kRTRequestCubemap, 0, 1), nullptr);
    // Sample counts follow the same rule as the texture's setter, 1, 2, 4 or 8, so 3 gives null.
    // The request above fails because a cube needs equal sides.
    EXPECT_EQ(pool.GetTempBuffer(64, 64, kDepthFormat24, kRTFormatARGB32, 0, 0, 3), nullptr);
    RenderTexture* cube = pool.GetTempBuffer(64, 64, kDepthFormat24, kRTFormatARGB32, kRTRequestCubemap, 0, 1);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetDimension(), kTexDimCUBE);

    // Screen-relative sizes need a camera.
    EXPECT_EQ(pool.GetTempBuffer(-2, -2, kDepthFormat24, kRTFormatARGB32, 0, 0, 1), nullptr);
    Camera& camera = NewCamera("Screen");
    // Sizes of 0 and below are taken from the camera's area: -2 divides it by two, giving 1024 / 2
    // = 512 and 768 / 2 = 384, and 0 takes it whole.
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 1024.0f, 768.0f));
    GetRenderManager().SetCurrentCamera(&camera);
    RenderTexture* half = pool.GetTempBuffer(-2, -2, kDepthFormat24, kRTFormatARGB32, 0, 0, 1);
    RenderTexture* full = pool.GetTempBuffer(0, 0, kDepthFormat24, kRTFormatARGB32, 0, 0, 1);
    // Cleared before the camera is destroyed; the pool textures do not depend on it afterwards.
    GetRenderManager().SetCurrentCamera(nullptr);
    DestroyCamera(camera);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->GetWidth(), 512);
    EXPECT_EQ(half->GetHeight(), 384);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->GetWidth(), 1024);

    // A foreign texture: the message, nothing changes.
    RenderTexture& foreign = Make(16, 16);
    // Compared after the refused release, because a foreign texture on the free list could be
    // handed out while its owner still uses it.
    const size_t free = pool.GetFreeCount();
    {
        RenderTextureLog log;
        pool.ReleaseTempBuffer(&foreign);
        ExpectError(log, "Attempting to release RenderTexture that were not gotten as a temp buffer", &foreign);
    }
    EXPECT_EQ(pool.GetFreeCount(), free);
}

TEST_F(RenderTextureTest, PoolFlagsAndCollection)
{
    RenderBufferManager& pool = GetRenderBufferManager();
    // Contents not needed: marked, and discarded when handed out again.
    RenderTexture* texture = pool.GetTempBuffer(32, 32, kDepthFormat24, kRTFormatARGB32, 0, 0, 1);
    // Surfaces must exist before the release, as the discards are counted on them.
    ASSERT_TRUE(texture->Create());
    pool.ReleaseTempBuffer(texture);
    // Getting the same texture back shows that this flag is not part of the match; it is applied
    // to a texture that already fits.
    EXPECT_EQ(pool.GetTempBuffer(32, 32, kDepthFormat24, kRTFormatARGB32, kRTRequestContentsNotNeeded, 0, 1), texture);
    EXPECT_TRUE(texture->GetContentsNotNeeded());
    EXPECT_EQ(Color(*texture)->discards, 1);
    EXPECT_EQ(Depth(*texture)->discards, 1);

    // The depth option matches only textures made with it.
    pool.ReleaseTempBuffer(texture);
    // The texture released just above fits in everything except the depth option, so getting
    // another one shows that the option is compared.
    RenderTexture* option = pool.GetTempBuffer(32, 32, kDepthFormat24, kRTFormatARGB32, kRTRequestDepthOption, 0, 1);
    EXPECT_NE(option, texture);
    EXPECT_TRUE(option->GetDepthOption());
    pool.ReleaseTempBuffer(option);
    // This leaves the option texture taken for the rest of the test, out of reach of collection.
    EXPECT_EQ(pool.GetTempBuffer(32, 32, kDepthFormat24, kRTFormatARGB32, kRTRequestDepthOption, 0, 1), option);

    // Released at frame f: alive after the collection that brings the frame to f + 15, gone at f + 16.
    const int id = texture->GetInstanceID();
    // The texture went back to the pool a few lines earlier and no collection has run since, so
    // the current frame is its release frame.
    const int released = pool.GetCurrentFrame();
    // Each collection advances the frame by one. An age of 15 is not over the limit of 15; the
    // next call makes it 16, and the texture goes.
    for (int i = 0; i < 15; ++i)
        pool.GarbageCollect(15);
    EXPECT_EQ(pool.GetCurrentFrame(), released + 15);
    // Looked up by ID because the pointer itself would be dangling once the texture is destroyed.
    EXPECT_NE(Object::IDToPointer(id), nullptr);
    pool.GarbageCollect(15);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
    EXPECT_EQ(pool.GetFreeCount(), 0u);

    // GarbageCollect(0) destroys every free texture; Cleanup the taken ones too.
    RenderTexture* a = pool.GetTempBuffer(8, 8, kDepthFormat24, kRTFormatARGB32, 0, 0, 1);
    RenderTexture* b = pool.GetTempBuffer(8, 8, kDepthFormat24, kRTFormatARGB32, 0, 0, 1);
    // The IDs are read while all three textures are alive, since the pointers may not be used
    // after the collection or Cleanup.
    const int aID = a->GetInstanceID(), bID = b->GetInstanceID(), optionID = option->GetInstanceID();
    pool.ReleaseTempBuffer(a);
    pool.GarbageCollect(0);
    EXPECT_EQ(Object::IDToPointer(aID), nullptr);
    // Still taken, so even a limit of 0 must not destroy it.
    EXPECT_NE(Object::IDToPointer(bID), nullptr);
    // TearDown calls Cleanup again, so it also has to work on a pool that is already empty.
    pool.Cleanup();
    EXPECT_EQ(Object::IDToPointer(bID), nullptr);
    EXPECT_EQ(Object::IDToPointer(optionID), nullptr);
    EXPECT_EQ(pool.GetTakenCount(), 0u);
}
}
