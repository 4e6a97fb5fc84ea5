// Shadow switches, shadow keywords and the per-camera shadow map cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RenderSetupSupport.h"
#include "LightTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
// Checks when shadows are switched on, which shader keywords a light turns on, and how the shadow
// map cache takes and gives back pooled textures. ShadowsTest fixes the device capabilities and
// creates the texture pool for each test, and undoes both afterwards. Keyword tests read the
// result back as a string through SetKeywords, while ShadowMapCacheTest adds textures and marked
// camera data for the store, find, clear and destroy calls. The tests change global state
// (gGraphicsCaps, the quality settings in the manager context, the pool), so they count on SetUp
// and TearDown running around each one. The names below must stay in keyword order, because index
// i stands for kShadowsOffKeyword + i.
const char* const kShadowKeywordNames[] = {"SHADOWS_OFF",  "SHADOWS_DEPTH",         "SHADOWS_SCREEN",
                                           "SHADOWS_CUBE", "SHADOWS_SOFT",          "SHADOWS_SPLIT_SPHERES",
                                           "SHADOWS_NATIVE", "SHADOWS_SINGLE_CASCADE"};

class ShadowsTest : public LightTest
{
protected:
    void SetUp() override
    {
        // The base fixture runs first and the capabilities are saved after it, so TearDown hands
        // the base exactly the state it left behind.
        LightTest::SetUp();
        m_SavedCaps = gGraphicsCaps;
        // These four capabilities together make CheckPlatformSupportsShadows return true. Tests
        // start from this state and take away what they need.
        gGraphicsCaps.hasRenderToTexture = true;
        gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth] = true;
        gGraphicsCaps.hasNativeShadowMap = true;
        gGraphicsCaps.npotRenderTextures = 2;
        RenderBufferManager::InitRenderBufferManager();
    }
    void TearDown() override
    {
        // The context entry is cleared before the object is destroyed, so that nothing can look up
        // a dead quality manager.
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        if (m_Quality != nullptr)
            DestroySingleObject(m_Quality);
        // The pool is emptied while its manager still exists, since it is reached through
        // GetRenderBufferManager.
        GetRenderBufferManager().Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        gGraphicsCaps = m_SavedCaps;
        LightTest::TearDown();
    }

    // Installs a single quality level on first use and returns it for writing; GetCurrent gives a
    // const reference, hence the cast. A test that never calls this runs without quality settings
    // from this fixture.
    QualitySettings::QualitySetting& Quality()
    {
        if (m_Quality == nullptr)
        {
            m_Quality = rendersetup::InstallOneQualityLevel();
        }
        return const_cast<QualitySettings::QualitySetting&>(m_Quality->GetCurrent());
    }

    // The set shadow keywords by name, in keyword order.
    static std::string SetKeywords(const Vireshold::ShaderPassContext& context)
    {
        // Names are joined by single spaces with none in front, so a result can be compared with a
        // literal such as "SHADOWS_DEPTH SHADOWS_SOFT". Keywords outside the eight shadow ones
        // never show up here.
        std::string names;
        for (int i = 0; i < 8; ++i)
            if (context.m_Keywords.IsEnabled(kShadowsOffKeyword + i))
                names += (names.empty() ? "" : " ") + std::string(kShadowKeywordNames[i]);
        return names;
    }

    GraphicsCaps m_SavedCaps;
    // Null as long as this fixture has no settings installed. The fixture owns the object: whoever
    // destroys it early must also reset this pointer, or TearDown destroys it a second time.
    QualitySettings* m_Quality = nullptr;
};

TEST_F(ShadowsTest, ShadowKeywordsAreTheBuiltinOnesFiveToTwelve)
{
    // SetKeywords and the setup loops count up from kShadowsOffKeyword, which only works while the
    // eight numbers are consecutive and in table order.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(kShadowsOffKeyword + i, keywords::Create(kShadowKeywordNames[i])) << kShadowKeywordNames[i];
}

TEST_F(ShadowsTest, SwitchesFollowPlatformQualityLevelAndDistance)
{
    // Level 2 at distance 15 turns everything on. At distance 0 only the check that ignores
    // distance stays true, and soft shadows go off as well. Level 1 means shadows without soft
    // ones, and level 0 none. Without platform support both ShouldUseShadows results are false,
    // yet GetSoftShadowsEnabled stays true because it doesn't look at the platform.
    const struct
    {
        bool platform;
        int shadows; // -1: no quality settings
        float distance;
        bool withDistance, withoutDistance, soft;
    } cases[] = {
        {true, 2, 15.0f, true, true, true},    {true, 2, 0.0f, false, true, false},
        {true, 1, 15.0f, true, true, false},   {true, 0, 15.0f, false, false, false},
        {false, 2, 15.0f, false, false, true}, {true, -1, 15.0f, false, false, false},
    };
    for (const auto& each : cases)
    {
        gGraphicsCaps.hasNativeShadowMap = each.platform;
        if (each.shadows >= 0)
        {
            Quality().shadows = each.shadows;
            Quality().shadowDistance = each.distance;
        }
        else if (m_Quality != nullptr)
        {
            // A case with -1 has to undo the settings left by earlier cases. Resetting the pointer
            // lets Quality() install a new level if a later case needs one.
            SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
            DestroySingleObject(m_Quality);
            m_Quality = nullptr;
        }
        const std::string label = std::to_string(each.platform) + " " + std::to_string(each.shadows) + " " +
                                  std::to_string(each.distance);
        EXPECT_EQ(each.withDistance, ShouldUseShadows(true)) << label;
        EXPECT_EQ(each.withoutDistance, ShouldUseShadows(false)) << label;
        EXPECT_EQ(each.soft, GetSoftShadowsEnabled()) << label;
    }
}

TEST_F(ShadowsTest, PlatformSupportNeedsEveryCapability)
{
    EXPECT_TRUE(CheckPlatformSupportsShadows());
    // The lambdas capture nothing, as gGraphicsCaps is global, so they convert to plain function
    // pointers.
    void (*const drops[])() = {
        [] { gGraphicsCaps.hasRenderToTexture = false; },
        [] { gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth] = false; },
        [] { gGraphicsCaps.hasNativeShadowMap = false; },
        [] { gGraphicsCaps.npotRenderTextures = 0; },
    };
    const GraphicsCaps full = gGraphicsCaps;
    for (size_t i = 0; i < std::size(drops); ++i)
    {
        // Going back to the full set before each drop means that a single missing capability
        // causes the failure, not the sum of earlier drops.
        gGraphicsCaps = full;
        drops[i]();
        EXPECT_FALSE(CheckPlatformSupportsShadows()) << i;
    }
}

TEST_F(ShadowsTest, KeywordsByLightShadowAndDevice)
{
    // Soft needs both a soft shadow type and softAllowed. Split spheres appear only for a
    // directional light that casts shadows with projection 1; the spot and point rows also use
    // projection 1 and don't get them. Point lights get the cube keyword and no native one, even
    // where the device has native shadow maps.
    const struct
    {
        int lightType, shadowType;
        bool screenSpace, softAllowed;
        int projection;
        bool nativeShadowMap;
        const char* expected;
    } cases[] = {
        {kLightSpot, kShadowHard, false, true, 1, true, "SHADOWS_DEPTH SHADOWS_NATIVE"},
        {kLightSpot, kShadowHard, false, true, 1, false, "SHADOWS_DEPTH"},
        {kLightSpot, kShadowSoft, false, true, 1, true, "SHADOWS_DEPTH SHADOWS_SOFT SHADOWS_NATIVE"},
        {kLightSpot, kShadowSoft, false, false, 1, true, "SHADOWS_DEPTH SHADOWS_NATIVE"},
        {kLightDirectional, kShadowSoft, true, true, 0, false, "SHADOWS_SCREEN SHADOWS_SOFT"},
        {kLightDirectional, kShadowSoft, true, true, 1, false, "SHADOWS_SCREEN SHADOWS_SOFT SHADOWS_SPLIT_SPHERES"},
        // Screen-space collection is a device capability here, so native never joins it.
        {kLightDirectional, kShadowHard, true, true, 0, true, "SHADOWS_SCREEN"},
        {kLightDirectional, kShadowHard, false, true, 1, true,
         "SHADOWS_DEPTH SHADOWS_SPLIT_SPHERES SHADOWS_NATIVE"},
        {kLightDirectional, kShadowNone, false, true, 1, false, "SHADOWS_DEPTH"},
        {kLightPoint, kShadowSoft, false, true, 1, true, "SHADOWS_CUBE SHADOWS_SOFT"},
        {kLightPoint, kShadowHard, false, true, 1, false, "SHADOWS_CUBE"},
    };
    for (const auto& each : cases)
    {
        gGraphicsCaps.hasNativeShadowMap = each.nativeShadowMap;
        gGraphicsCaps.hasScreenSpaceShadowCollector = true;
        Quality().shadowProjection = each.projection;
        // Each case gets its own context. The loop enables seven keywords, SHADOWS_OFF to
        // SHADOWS_NATIVE, and leaves out SHADOWS_SINGLE_CASCADE: SetShadowsKeywords doesn't touch
        // that one, so it would turn up in every result.
        Vireshold::ShaderPassContext context;
        // Every shadow keyword set before, so that what is cleared shows.
        for (int i = 0; i < 7; ++i)
            context.m_Keywords.Enable(kShadowsOffKeyword + i);
        SetShadowsKeywords(context, each.lightType, each.shadowType, each.screenSpace, each.softAllowed);
        EXPECT_EQ(each.expected, SetKeywords(context))
            << each.lightType << " " << each.shadowType << " " << each.screenSpace << " " << each.nativeShadowMap;
    }
}

TEST_F(ShadowsTest, NativeJoinsScreenSpaceOnlyWithoutACollector)
{
    gGraphicsCaps.hasNativeShadowMap = true;
    // The counterpart of the screen-space row with native support in the table test: the only
    // device difference is the missing collector, and now SHADOWS_NATIVE is added.
    gGraphicsCaps.hasScreenSpaceShadowCollector = false;
    Quality().shadowProjection = 0;
    Vireshold::ShaderPassContext context;
    SetShadowsKeywords(context, kLightDirectional, kShadowHard, true, false);
    EXPECT_EQ("SHADOWS_SCREEN SHADOWS_NATIVE", SetKeywords(context));
}

TEST_F(ShadowsTest, SingleCascadeIsLeftAloneAndNoShadowsKeepsOnlyOff)
{
    Quality().shadowProjection = 1;
    Vireshold::ShaderPassContext context;
    context.m_Keywords.Enable(kShadowsSingleCascadeKeyword);
    context.m_Keywords.Enable(3); // "POINT", not a shadow keyword
    SetShadowsKeywords(context, kLightDirectional, kShadowSoft, false, true);
    EXPECT_TRUE(context.m_Keywords.IsEnabled(kShadowsSingleCascadeKeyword));

    SetNoShadowsKeywords(context);
    // SetKeywords covers all eight shadow keywords, so this also proves that the single-cascade
    // one is cleared here, unlike in SetShadowsKeywords. Keyword 3 lies outside that range and
    // needs its own check.
    EXPECT_EQ("SHADOWS_OFF", SetKeywords(context));
    EXPECT_TRUE(context.m_Keywords.IsEnabled(3));
}

class ShadowMapCacheTest : public ShadowsTest
{
protected:
    // Shadow maps from the temporary pool, made on first use.
    RenderTexture* Texture(int i)
    {
        // The pointer is kept even after the cache has released the texture. Later calls therefore
        // still name the same texture for comparison and take nothing new from the pool. The index
        // must be 0 to 3.
        if (m_Textures[i] == nullptr)
            m_Textures[i] = GetRenderBufferManager().GetTempBuffer(16, 16, kDepthFormat16, kRTFormatShadowMap, 0, 0, 1);
        return m_Textures[i];
    }
    // The next shadow map the pool hands out: the oldest released one.
    RenderTexture* NextFromPool()
    {
        // The arguments must match those in Texture(), so that a released map fits the request and
        // is reused.
        return GetRenderBufferManager().GetTempBuffer(16, 16, kDepthFormat16, kRTFormatShadowMap, 0, 0, 1);
    }

    // Camera data whose split values tell which store they came from.
    ShadowCameraData Data(float mark)
    {
        // Besides returning the data, this refills m_Matrices as a side effect. A store call may
        // name both in one argument list, because the array is passed by address and is filled
        // before the callee runs. With mark 10 the distances are 10 to 14, the second sphere has x
        // 10, and element 12 of the matrices runs from 10 to 13.
        ShadowCameraData data{ShadowCullData()};
        data.splitCount = 2;
        for (int i = 0; i < 5; ++i)
            data.splitDistances[i] = mark + (float)i;
        data.splitSphereCentersAndSquaredRadii[1] = Vector4f(mark, 0.0f, 0.0f, 4.0f);
        for (int i = 0; i < 4; ++i)
            m_Matrices[i].SetIdentity().m_Data[12] = mark + (float)i;
        return data;
    }

    Matrix4x4f m_Matrices[4];
    RenderTexture* m_Textures[4] = {};
};

TEST_F(ShadowMapCacheTest, StoresAndFindsPerLight)
{
    Light& first = NewLight(kLightDirectional);
    Light& second = NewLight(kLightSpot);
    ShadowMapCache* cache = CreateShadowMapCache();
    EXPECT_EQ(nullptr, FindShadowMapInCache(cache, &first));

    StoreShadowMapInCache(cache, Data(10.0f), &first, Texture(0), m_Matrices);
    ShadowMapInfo* info = FindShadowMapInCache(cache, &first);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(Texture(0), info->shadowMap);
    EXPECT_EQ(2, info->cascadeCount);
    // Index 4 is the last of the five distances, 10 + 4. It arrives although splitCount is 2, so
    // the copy isn't cut to the cascades in use; the same goes for the fourth matrix, 10 + 3.
    EXPECT_FLOAT_EQ(14.0f, info->splitDistances[4]);
    EXPECT_FLOAT_EQ(10.0f, info->splitSpheres[1].x);
    EXPECT_FLOAT_EQ(13.0f, info->shadowMatrices[3].m_Data[12]);
    EXPECT_EQ(nullptr, FindShadowMapInCache(cache, &second));
    // A null light is a valid key but finds nothing until something is stored under it.
    EXPECT_EQ(nullptr, FindShadowMapInCache(cache, nullptr));

    // A null light is instance ID 0.
    StoreShadowMapInCache(cache, Data(20.0f), nullptr, Texture(1), m_Matrices);
    ASSERT_NE(nullptr, FindShadowMapInCache(cache, nullptr));
    EXPECT_EQ(Texture(1), FindShadowMapInCache(cache, nullptr)->shadowMap);
    EXPECT_EQ(1u, cache->count(0));

    // Destroying frees the map only: the textures are not handed back.
    DestroyShadowMapCache(cache);
    // Both textures still count as taken. To return them to the pool, ClearShadowMapCache has to
    // run before the cache is destroyed.
    EXPECT_EQ(0u, GetRenderBufferManager().GetFreeCount());
    DestroyShadowMapCache(nullptr);
}

TEST_F(ShadowMapCacheTest, ASecondMapForACachedLightIsReleasedAndTheFirstStaysUntilCleared)
{
    Light& light = NewLight(kLightDirectional);
    ShadowMapCache* cache = CreateShadowMapCache();
    StoreShadowMapInCache(cache, Data(10.0f), &light, Texture(0), m_Matrices);
    // The light already has an entry, so the cache keeps it unchanged and releases Texture(1) to
    // the pool. Whoever passes a texture in must not go on using it as if it were still taken.
    StoreShadowMapInCache(cache, Data(50.0f), &light, Texture(1), m_Matrices);

    ShadowMapInfo* info = FindShadowMapInCache(cache, &light);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(Texture(0), info->shadowMap);
    EXPECT_FLOAT_EQ(10.0f, info->splitDistances[0]);
    // One free and one taken: the rejected Texture(1) and the cached Texture(0).
    EXPECT_EQ(1u, GetRenderBufferManager().GetFreeCount());
    EXPECT_EQ(1u, GetRenderBufferManager().GetTakenCount());

    // Offering the cached texture again releases nothing (it is still in use).
    StoreShadowMapInCache(cache, Data(60.0f), &light, Texture(0), m_Matrices);
    // Releasing here would put a texture into the pool that the cache still hands out, and the
    // free count would rise to 2.
    EXPECT_EQ(1u, GetRenderBufferManager().GetFreeCount());

    ClearShadowMapCache(cache);
    EXPECT_EQ(2u, GetRenderBufferManager().GetFreeCount());
    EXPECT_EQ(0u, GetRenderBufferManager().GetTakenCount());
    // Released in that order: the second map first.
    EXPECT_EQ(Texture(1), NextFromPool());
    EXPECT_EQ(Texture(0), NextFromPool());
    EXPECT_TRUE(cache->empty());
    EXPECT_EQ(nullptr, FindShadowMapInCache(cache, &light));
    DestroyShadowMapCache(cache);
}

TEST_F(ShadowMapCacheTest, ClearingGivesEveryMapBackAndNullCachesAreHarmless)
{
    Light& a = NewLight(kLightDirectional);
    Light& b = NewLight(kLightPoint);
    ShadowMapCache* cache = CreateShadowMapCache();
    StoreShadowMapInCache(cache, Data(1.0f), &a, Texture(0), m_Matrices);
    StoreShadowMapInCache(cache, Data(2.0f), &b, Texture(1), m_Matrices);
    ClearShadowMapCache(cache);
    EXPECT_EQ(2u, GetRenderBufferManager().GetFreeCount());
    EXPECT_EQ(0u, GetRenderBufferManager().GetTakenCount());
    EXPECT_TRUE(cache->empty());
    DestroyShadowMapCache(cache);

    // Clear and find accept a null cache, find by returning null, so callers need no check of
    // their own.
    ClearShadowMapCache(nullptr);
    EXPECT_EQ(nullptr, FindShadowMapInCache(nullptr, &a));
}
}
