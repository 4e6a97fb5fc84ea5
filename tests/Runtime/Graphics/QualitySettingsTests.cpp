/*
 * Checks how the quality settings are defaulted, clamped, applied and serialized, with a small
 * check of the matrix stack's reset at the end. The fixture builds a new settings object for each
 * test; most tests load it with a hand-made level list, run one operation, then read back the
 * object or the global state it pushes to. Texture limits, the LOD group manager, the screen
 * manager, the manager context and the saved preferences are shared by the whole process, so a
 * test that changes them has to restore them. The later structs write data in older layouts, which
 * is then read into the current settings through a type tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/MatrixStack.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
typedef QualitySettings::QualitySetting Level;
typedef QualitySettings::QualitySettingsList Levels;

// Counts the resolution requests the quality settings make.
class RecordingScreen : public ScreenManager
{
public:
    struct Request
    {
        int width, height, fullScreen, refreshRate;
    };
    std::vector<Request> requests;

    void RequestResolution(int width, int height, int fullScreen, int refreshRate) override
    {
        // Recorded before forwarding, so a test can count the requests while the base class still
        // handles them as it normally would.
        requests.push_back({width, height, fullScreen, refreshRate});
        ScreenManager::RequestResolution(width, height, fullScreen, refreshRate);
    }
    // The refresh rate is fixed at 60, so the expected requests don't depend on the machine's
    // display.
    Resolution GetCurrentResolution() const override { return Resolution{GetWidth(), GetHeight(), 60}; }
};

// Has the signature the platform factory pointer expects, which is how InitScreenManager comes to
// create a RecordingScreen.
ScreenManager* MakeRecordingScreen()
{
    return new RecordingScreen();
}

// gtest constructs a new fixture object for each test, so m_Quality never carries over. What does
// carry over is process-wide state, and TearDown puts that back by hand.
class QualitySettingsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Class registration is done once per process, but gtest can run the suite setup again,
        // for example with a repeat count. The flag keeps the registration from running twice.
        static bool initialized = false;
        if (!initialized)
        {
            initialized = true;
            RegisterAllClasses();
            Object::InitializeAllClasses();
            Object::CallInitializeClass();
            ManagerContextInitializeClasses();
        }
        // A writable array rather than a string literal, because mkdtemp replaces the six X
        // characters in place.
        char folder[] = "/tmp/korva-quality-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        s_Folder = folder;
        // The last argument makes setenv replace a value that is already set, so the preferences
        // of the user running the tests are not the ones pointed to.
        setenv("XDG_DATA_HOME", s_Folder.c_str(), 1);
        PlayerPrefs::Cleanup();
    }
    static void TearDownTestSuite()
    {
        PlayerPrefs::Cleanup();
        std::system(("rm -rf '" + s_Folder + "'").c_str());
        unsetenv("XDG_DATA_HOME");
    }

    void SetUp() override
    {
        PlayerPrefs::DeleteAll();
        m_Quality = static_cast<QualitySettings*>(
            Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_NE(m_Quality, nullptr);
        // Gives the six default levels with index 5 current. Tests that don't set their own list
        // start from these.
        m_Quality->Reset();
    }
    void TearDown() override
    {
        // Cleared before the object is destroyed, so the context is not left with a dangling
        // pointer. It runs for every test, including those that never registered the object.
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        DestroySingleObject(m_Quality);
        PlayerPrefs::DeleteAll();
        // ApplySettings writes these static limits, and they outlive the settings object. Without
        // the reset, the anisotropy of 2 and the texture limit of 3 from one test would still be
        // in force in the next.
        Texture::SetAnisoLimit(0);
        Texture::SetMasterTextureLimit(0, false);
    }

    // Builds levels that differ only in their names, "0", "1" and so on. A test then changes the
    // few fields it is about, and the rest keep the values of a default-constructed level.
    static Levels LevelsWithCount(int count)
    {
        Levels levels(count);
        for (int i = 0; i < count; ++i)
            levels[i].name = std::to_string(i).c_str();
        return levels;
    }

    static std::string s_Folder;
    QualitySettings* m_Quality = nullptr;
};

std::string QualitySettingsTest::s_Folder;

TEST_F(QualitySettingsTest, ResetGivesTheSixDefaultLevelsWithFantasticCurrent)
{
    const Levels& levels = m_Quality->GetQualitySettings();
    ASSERT_EQ(levels.size(), 6u);
    // The four tables run in parallel: entry i describes level i, so "Good" at index 3 has 2 pixel
    // lights, a bias of 1.0 and a raycast budget of 256.
    const char* const names[] = {"Fastest", "Fast", "Simple", "Good", "Beautiful", "Fantastic"};
    const int pixelLights[] = {0, 0, 1, 2, 3, 4};
    const float lodBias[] = {0.3F, 0.4F, 0.7F, 1.0F, 1.5F, 2.0F};
    const int budget[] = {4, 16, 64, 256, 1024, 4096};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_STREQ(levels[i].name.c_str(), names[i]);
        EXPECT_EQ(levels[i].pixelLightCount, pixelLights[i]) << names[i];
        EXPECT_EQ(levels[i].lodBias, lodBias[i]) << names[i];
        EXPECT_EQ(levels[i].particleRaycastBudget, budget[i]) << names[i];
        // Untouched by the table on every level.
        EXPECT_EQ(levels[i].shadowProjection, 1) << names[i];
        EXPECT_EQ(levels[i].maximumLODLevel, 0) << names[i];
        EXPECT_EQ(levels[i].shadowCascade2Split, 0.33333334F) << names[i];
        EXPECT_EQ(levels[i].shadowCascade4Split.x, 0.06666667F) << names[i];
        EXPECT_EQ(levels[i].shadowCascade4Split.y, 0.2F) << names[i];
        EXPECT_EQ(levels[i].shadowCascade4Split.z, 0.46666667F) << names[i];
    }
    EXPECT_EQ(levels[0].textureQuality, 1);
    EXPECT_EQ(levels[4].antiAliasing, 2);
    EXPECT_EQ(levels[5].shadowCascades, 4);
    EXPECT_EQ(m_Quality->GetCurrentIndex(), 5);
}

// Each case stores one bad value in an otherwise default level, so a wrong result points at the
// rule for that field alone.
TEST_F(QualitySettingsTest, ConsistencyClampsEveryLevel)
{
    struct Case
    {
        const char* what;
        void (*set)(Level&, int);
        int (*get)(const Level&);
        int stored, expected;
    };
// Expands to two initializers, a setter and a getter for the named field. The lambdas capture
// nothing, so they convert to the plain function pointers in Case; the cast lets fields of other
// types be compared as int.
#define FIELD(f) [](Level& l, int v) { l.f = v; }, [](const Level& l) { return (int)l.f; }
    // Two kinds of rule are covered. Fields with a sparse set of values round down to the nearest
    // allowed one: anti-aliasing allows 0, 2, 4 and 8, so 3 gives 2 and 6 gives 4, while bone
    // weights and cascades allow 1, 2 and 4, so 3 gives 2 and 0 gives 1. The other fields are
    // clamped to the end of their range, as texture quality 11 becomes 10.
    const Case cases[] = {
        {"aa 1", FIELD(antiAliasing), 1, 0},         {"aa 3", FIELD(antiAliasing), 3, 2},
        {"aa 6", FIELD(antiAliasing), 6, 4},         {"aa 16", FIELD(antiAliasing), 16, 8},
        {"aa -4", FIELD(antiAliasing), -4, 0},       {"weights 3", FIELD(blendWeights), 3, 2},
        {"weights 5", FIELD(blendWeights), 5, 4},    {"weights 0", FIELD(blendWeights), 0, 1},
        {"cascades 3", FIELD(shadowCascades), 3, 2}, {"cascades 9", FIELD(shadowCascades), 9, 4},
        {"cascades 0", FIELD(shadowCascades), 0, 1}, {"shadows 5", FIELD(shadows), 5, 2},
        {"shadows -1", FIELD(shadows), -1, 0},       {"resolution 4", FIELD(shadowResolution), 4, 3},
        {"projection 2", FIELD(shadowProjection), 2, 1}, {"texture 11", FIELD(textureQuality), 11, 10},
        {"texture -1", FIELD(textureQuality), -1, 0}, {"aniso 4", FIELD(anisotropicTextures), 4, 3},
        {"vsync 3", FIELD(vSyncCount), 3, 2},        {"vsync -1", FIELD(vSyncCount), -1, 0},
        {"lod level 8", FIELD(maximumLODLevel), 8, 7}, {"lod level -1", FIELD(maximumLODLevel), -1, 0},
        {"pixel lights -2", FIELD(pixelLightCount), -2, 0},
    };
#undef FIELD
    for (const Case& c : cases)
    {
        Levels levels(1);
        c.set(levels[0], c.stored);
        m_Quality->SetQualitySettings(levels, 0);
        m_Quality->CheckConsistency();
        EXPECT_EQ(c.get(m_Quality->GetQualitySettings()[0]), c.expected) << c.what;
    }

    // Pairs of stored and expected bias. A negative bias becomes 0, while 0 itself and small
    // positive values are kept as they are.
    const float biases[][2] = {{-1.0F, 0.0F}, {0.0F, 0.0F}, {0.25F, 0.25F}};
    for (const auto& b : biases)
    {
        Levels levels(1);
        levels[0].lodBias = b[0];
        levels[0].shadowDistance = -3.0F;
        m_Quality->SetQualitySettings(levels, 0);
        m_Quality->CheckConsistency();
        EXPECT_EQ(m_Quality->GetQualitySettings()[0].lodBias, b[1]) << b[0];
        EXPECT_EQ(m_Quality->GetQualitySettings()[0].shadowDistance, 0.0F);
    }
}

TEST_F(QualitySettingsTest, ConsistencyFillsAnEmptyListAndClampsTheIndex)
{
    // Both the list and the index are invalid here. The list has to be filled with one level
    // first, because index 4 can only be clamped to 0 once there is a level to point at.
    m_Quality->SetQualitySettings(Levels(), 4);
    m_Quality->CheckConsistency();
    ASSERT_EQ(m_Quality->GetQualitySettings().size(), 1u);
    EXPECT_STREQ(m_Quality->GetQualitySettings()[0].name.c_str(), "Good");
    EXPECT_EQ(m_Quality->GetQualitySettings()[0].pixelLightCount, 2);
    EXPECT_EQ(m_Quality->GetCurrentIndex(), 0);

    // Pairs of given and expected index. With four levels the valid range is 0 to 3, so -3 becomes
    // 0 and 7 becomes 3.
    const int indices[][2] = {{-3, 0}, {2, 2}, {7, 3}};
    for (const auto& c : indices)
    {
        m_Quality->SetQualitySettings(LevelsWithCount(4), c[0]);
        m_Quality->CheckConsistency();
        EXPECT_EQ(m_Quality->GetCurrentIndex(), c[1]) << c[0];
    }
}

TEST_F(QualitySettingsTest, AwakePicksTheSavedLevelAndAppliesItOnce)
{
    struct Case
    {
        const char* what;
        bool saved;
        int value;
        int expected;
    };
    // The four expected indices are all different, and the stored index is 2 each time. A result
    // of 2 therefore shows that the stored index was used and not the saved preference.
    const Case cases[] = {
        {"beyond the list", true, 9, 3},
        {"negative", true, -1, 0},
        {"in range", true, 1, 1},
        {"no key: the stored index", false, 0, 2},
    };
    for (const Case& c : cases)
    {
        // Removes the key left by the previous case; otherwise the last case would find the saved
        // value 1 instead of no key.
        PlayerPrefs::DeleteAll();
        if (c.saved)
            PlayerPrefs::SetInt("KorvaGraphicsQuality", c.value);
        m_Quality->SetQualitySettings(LevelsWithCount(4), 2);
        testprobe::TraceLog().clear();
        // Tracing is on only around the awake call, so nothing done while preparing the levels can
        // add to the count.
        testprobe::TraceEnabled() = true;
        m_Quality->AwakeFromLoad(kDefaultAwakeFromLoad);
        testprobe::TraceEnabled() = false;
        const std::vector<std::string> trace = testprobe::TraceLog();
        testprobe::TraceLog().clear();
        EXPECT_EQ(m_Quality->GetCurrentIndex(), c.expected) << c.what;
        // The arguments in the trace are a previous level of -1, meaning none, and expensive
        // changes not allowed. The count must be exactly 1, so applying the level twice fails as
        // well as not applying it.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "QualitySettings::ApplySettings(-1, 0)"), 1) << c.what;
    }
}

TEST_F(QualitySettingsTest, ApplyPushesTextureSettingsAndTheLodLevel)
{
    Levels levels = LevelsWithCount(2);
    // Level 0 is left at its defaults, so the values can only arrive if the current index 1 is
    // used.
    levels[1].anisotropicTextures = 2;
    levels[1].textureQuality = 3;
    m_Quality->SetQualitySettings(levels, 1);
    m_Quality->ApplySettings(-1, false);
    EXPECT_EQ(Texture::GetAnisoLimit(), 2);
    EXPECT_EQ(Texture::GetMasterTextureLimit(), 3);

    // The player is always playing: the stripped level raises the maximum.
    m_Quality->SetStrippedMaximumLODLevel(2);
    EXPECT_EQ(m_Quality->GetMaximumLODLevelForApply(), 2);
    // The larger of the two values wins: before this the stripped level 2 beat the level's own
    // maximum, and now 4 beats the stripped 2, which is still set.
    levels[1].maximumLODLevel = 4;
    m_Quality->SetQualitySettings(levels, 1);
    EXPECT_EQ(m_Quality->GetMaximumLODLevelForApply(), 4);
}

// The LOD group manager, when there is one, takes the level's bias and the maximum level (raised to the stripped
// level while playing).
TEST_F(QualitySettingsTest, ApplyGivesTheLODGroupManagerItsBiasAndMaximumLevel)
{
    Levels levels = LevelsWithCount(2);
    levels[1].lodBias = 0.7f;
    levels[1].maximumLODLevel = 1;
    m_Quality->SetQualitySettings(levels, 1);
    // Makes sure there is no manager, whatever ran before. Applying must then work without one and
    // must not create one.
    CleanupLODGroupManager();
    m_Quality->ApplySettings(-1, false);
    EXPECT_EQ(GetLODGroupManagerPtr(), nullptr);

    InitializeLODGroupManager();
    m_Quality->ApplySettings(-1, false);
    EXPECT_EQ(GetLODGroupManager().GetLODBias(), 0.7f);
    EXPECT_EQ(GetLODGroupManager().GetMaximumLODLevel(), 1);
    // Changing the stripped level does not reach the manager by itself; the next apply passes on
    // the larger of 1 and 2.
    m_Quality->SetStrippedMaximumLODLevel(2);
    m_Quality->ApplySettings(-1, false);
    EXPECT_EQ(GetLODGroupManager().GetMaximumLODLevel(), 2);
    CleanupLODGroupManager();
}

TEST_F(QualitySettingsTest, ExpensiveSettingsOnlyWhenSamplesOrSyncChange)
{
    // The factory has to be in place before InitScreenManager, because the static_cast below is
    // valid only if the manager really is a RecordingScreen.
    ScreenManagerPlatform::PlatformFactory() = &MakeRecordingScreen;
    InitScreenManager();
    RecordingScreen& screen = static_cast<RecordingScreen&>(GetScreenManager());
    screen.SetupScreenManagerEditor(320.0F, 480.0F);
    SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Quality);

    Levels levels = LevelsWithCount(4);
    // Each level departs from level 0 in one field, so every case below has a single possible
    // cause for a request.
    levels[1].antiAliasing = 4;
    levels[2].vSyncCount = 1;
    levels[3].pixelLightCount = 3;
    m_Quality->SetQualitySettings(levels, 1);

    struct Case
    {
        int current, previous;
        bool expensive;
        size_t expectedRequests;
    };
    const Case cases[] = {
        {1, 0, false, 0}, // not allowed
        {1, 0, true, 1},  // anti-aliasing differs
        {2, 0, true, 1},  // sync differs
        {3, 0, true, 0},  // only a cheap value differs
        {1, -1, true, 0}, // no previous level
    };
    for (const Case& c : cases)
    {
        // Drops the requests of the previous case, so the count covers this ApplySettings call
        // alone.
        screen.requests.clear();
        m_Quality->SetQualitySettings(levels, c.current);
        m_Quality->ApplySettings(c.previous, c.expensive);
        EXPECT_EQ(screen.requests.size(), c.expectedRequests) << c.current << " from " << c.previous;
        // Settles the request the case may have made, since the checks after the loop start from a
        // screen with nothing pending.
        screen.SetRequestedResolution();
    }

    // Current values without pending requests; pending values where they are set.
    screen.requests.clear();
    m_Quality->ApplyExpensiveSettings();
    ASSERT_EQ(screen.requests.size(), 1u);
    EXPECT_EQ(screen.requests[0].width, 320);
    EXPECT_EQ(screen.requests[0].height, 480);
    EXPECT_EQ(screen.requests[0].fullScreen, 0);
    EXPECT_EQ(screen.requests[0].refreshRate, 60);
    // The qualified call skips the recording override, so this request is not counted and the list
    // grows from one entry to two, not three. Fields given as -1 are left open: the next request
    // keeps the 200 width and full screen, and has 480 and 60 for the others.
    screen.ScreenManager::RequestResolution(200, -1, 1, -1);
    m_Quality->ApplyExpensiveSettings();
    ASSERT_EQ(screen.requests.size(), 2u);
    EXPECT_EQ(screen.requests[1].width, 200);
    EXPECT_EQ(screen.requests[1].height, 480);
    EXPECT_EQ(screen.requests[1].fullScreen, 1);
    EXPECT_EQ(screen.requests[1].refreshRate, 60);

    ReleaseScreenManager();
    // Restored so that a screen manager created later in the process is not a RecordingScreen.
    ScreenManagerPlatform::PlatformFactory() = nullptr;
}

TEST_F(QualitySettingsTest, ShadowDistanceAndSampleCount)
{
    // GetShadowDistanceForRendering is static and takes no object, so it finds the settings
    // through the manager context.
    SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Quality);
    m_Quality->SetShadowDistanceTemporarily(-5.0F);
    EXPECT_EQ(QualitySettings::GetShadowDistanceForRendering(), 0.0F);
    m_Quality->SetShadowDistanceTemporarily(33.0F);
    EXPECT_EQ(QualitySettings::GetShadowDistanceForRendering(), 33.0F);
    // The temporary distance is written into the current level itself, here index 5 after Reset,
    // and is not held in a separate override.
    EXPECT_EQ(m_Quality->GetQualitySettings()[5].shadowDistance, 33.0F);
}

TEST_F(QualitySettingsTest, LevelStreamPutsTheSyncCountAfterTheBools)
{
    Level level;
    level.name = "Fastest";
    level.antiAliasing = 4;
    level.softParticles = true;
    level.realtimeReflectionProbes = true;
    level.vSyncCount = 2;
    level.lodBias = 1.5F;
    level.particleRaycastBudget = 77;
    const std::vector<uint8_t> bytes = WriteToBytes(level);
    // name: count and seven characters, aligned to 12; 5 ints, 2 floats, 3 floats, 4 ints; 4 bools; then the rest.
    ASSERT_EQ(bytes.size(), 88u);
    // Copies the bytes out because the buffer is only a byte array; reading it through an int
    // pointer would break the aliasing rules.
    auto intAt = [&](size_t offset) {
        int32_t value;
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    };
    EXPECT_EQ(intAt(0), 7);
    // After the 12 bytes of the name, five ints end at 32, two floats at 40, three floats at 52,
    // and the three ints before this one at 64.
    EXPECT_EQ(intAt(64), 4) << "antiAliasing";
    EXPECT_EQ(bytes[68], 1);
    EXPECT_EQ(bytes[69], 0);
    EXPECT_EQ(bytes[70], 1);
    EXPECT_EQ(bytes[71], 0);
    // The four bools fill bytes 68 to 71 exactly, so this int follows at 72 with no padding.
    // Adding or removing a bool would move every later offset.
    EXPECT_EQ(intAt(72), 2) << "vSyncCount";
    EXPECT_EQ(intAt(84), 77) << "particleRaycastBudget";

    Level read;
    ASSERT_FALSE(ReadFromBytes<false>(bytes, read).outOfBounds);
    EXPECT_STREQ(read.name.c_str(), "Fastest");
    EXPECT_EQ(read.vSyncCount, 2);
    EXPECT_EQ(read.lodBias, 1.5F);
    EXPECT_TRUE(read.realtimeReflectionProbes);
    EXPECT_FALSE(read.softVegetation);

    TypeTree tree;
    BuildTypeTree(level, tree);
    EXPECT_EQ(tree.Root().GetNode().m_Version, 2);
    const char* const order[] = {"name", "pixelLightCount", "shadows", "shadowResolution", "shadowProjection",
                                 "shadowCascades", "shadowDistance", "shadowCascade2Split", "shadowCascade4Split",
                                 "blendWeights", "textureQuality", "anisotropicTextures", "antiAliasing",
                                 "softParticles", "softVegetation", "realtimeReflectionProbes",
                                 "billboardsFaceCameraPosition", "vSyncCount", "lodBias", "maximumLODLevel",
                                 "particleRaycastBudget"};
    size_t index = 0;
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next(), ++index)
    {
        // Stops the test before a tree with extra fields could index past the table. The check
        // after the loop catches the opposite case, a tree with too few fields.
        ASSERT_LT(index, std::size(order));
        EXPECT_STREQ(field.Name(), order[index]);
        // Only two flag bits are compared. 0x800 is expected on every field, and the low bit on
        // softVegetation alone.
        const uint32_t expected = std::strcmp(order[index], "softVegetation") == 0 ? 0x801u : 0x800u;
        EXPECT_EQ(field.GetNode().m_MetaFlag & 0x801u, expected) << order[index];
    }
    EXPECT_EQ(index, std::size(order));
}

TEST_F(QualitySettingsTest, ManagerRoundTripsThroughTheStream)
{
    Levels levels = LevelsWithCount(3);
    levels[2].antiAliasing = 8;
    m_Quality->SetQualitySettings(levels, 2);
    m_Quality->SetStrippedMaximumLODLevel(1);
    // Transfer is a template over the transfer type, so it is wrapped in a generic lambda that the
    // helper can call with its own stream writer.
    const std::vector<uint8_t> bytes = WriteStreamed([&](auto& t) { m_Quality->Transfer(t); });

    QualitySettings* read = static_cast<QualitySettings*>(
        Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_FALSE(ReadStreamed<false>(bytes, [&](auto& t) { read->Transfer(t); }).outOfBounds);
    EXPECT_EQ(read->GetCurrentIndex(), 2);
    ASSERT_EQ(read->GetQualitySettings().size(), 3u);
    EXPECT_EQ(read->GetQualitySettings()[2].antiAliasing, 8);
    EXPECT_EQ(read->GetStrippedMaximumLODLevel(), 1);

    TypeTree tree;
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, m_Quality, 0);
    m_Quality->VirtualRedirectTransfer(proxy);
    EXPECT_EQ(tree.Root().GetNode().m_Version, 5);
    DestroySingleObject(read);
}

// Levels and managers as older data stored them.
struct LevelV1
{
    KorvaStr name = "Old";
    int pixelLightCount = 7;
    bool syncToVBL = true;
    // Reports this name instead of the struct's own, so the old layout presents itself as a
    // quality level.
    static const char* GetTypeString() { return "QualitySetting"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(name, "name");
        transfer.Align();
        transfer.Transfer(pixelLightCount, "pixelLightCount");
        transfer.Transfer(syncToVBL, "syncToVBL");
        // Pads the single bool to four bytes, so the next level in an array starts aligned. With
        // the name "Old" one level takes 8 + 4 + 4 = 16 bytes.
        transfer.Align();
    }
};

struct ManagerV4
{
    // Differs from the four default indices below, and the mobile default of 1 differs from the
    // other three, so the index that is read shows which field it came from.
    int m_CurrentQuality = 5;
    std::vector<LevelV1> m_QualitySettings = std::vector<LevelV1>(6);
    int m_DefaultStandaloneQuality = 3, m_DefaultWebPlayerQuality = 3, m_DefaultMobileQuality = 1,
        m_EditorQuality = 3;
    static const char* GetTypeString() { return "QualitySettings"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(4);
        transfer.Transfer(m_CurrentQuality, "m_CurrentQuality");
        transfer.Transfer(m_QualitySettings, "m_QualitySettings");
        transfer.Transfer(m_DefaultStandaloneQuality, "m_DefaultStandaloneQuality");
        transfer.Transfer(m_DefaultWebPlayerQuality, "m_DefaultWebPlayerQuality");
        transfer.Transfer(m_DefaultMobileQuality, "m_DefaultMobileQuality");
        transfer.Transfer(m_EditorQuality, "m_EditorQuality");
    }
};

// Layout in which the levels are six separately named fields and not a vector. Versions 2 and 3
// share it, so the version is a template parameter and any difference in the result comes from the
// version number.
template<int kVersion>
struct ManagerSixFields
{
    LevelV1 levels[6];
    int m_DefaultMobileQuality = 4;
    static const char* GetTypeString() { return "QualitySettings"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(kVersion);
        const char* const names[] = {"Fastest", "Fast", "Simple", "Good", "Beautiful", "Fantastic"};
        for (int i = 0; i < 6; ++i)
        {
            // Assigned during the transfer, so building the tree and writing the bytes see the
            // same values: level 4 has 14 lights and sync on, level 5 has 15 and sync off.
            levels[i].pixelLightCount = 10 + i;
            levels[i].syncToVBL = i % 2 == 0;
            transfer.Transfer(levels[i], names[i]);
        }
        transfer.Transfer(m_DefaultMobileQuality, "m_DefaultMobileQuality");
    }
};

// Describes the stored struct as a type tree, writes its bytes, then lets the target read those
// bytes guided by that tree. The target is not reset first, so repeated calls read over the result
// of the previous one.
template<class Stored>
void ReadOld(Stored& stored, QualitySettings& target)
{
    TypeTree tree;
    BuildTypeTree(stored, tree);
    const std::vector<uint8_t> bytes = WriteToBytes(stored);
    const SafeReadResult result =
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { target.VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
}

TEST_F(QualitySettingsTest, OlderDataReadsThroughTheTypeTree)
{
    // Version 4: a vector of version-1 levels, the mobile default as the current level, the six default names.
    ManagerV4 v4;
    // One level with sync off shows that the old bool is converted per level: true becomes a sync
    // count of 1 and false becomes 0.
    v4.m_QualitySettings[3].syncToVBL = false;
    ReadOld(v4, *m_Quality);
    ASSERT_EQ(m_Quality->GetQualitySettings().size(), 6u);
    // The index comes from the mobile default, 1, and not from the stored current quality, 5.
    EXPECT_EQ(m_Quality->GetCurrentIndex(), 1);
    EXPECT_STREQ(m_Quality->GetQualitySettings()[0].name.c_str(), "Fastest");
    EXPECT_STREQ(m_Quality->GetQualitySettings()[5].name.c_str(), "Fantastic");
    EXPECT_EQ(m_Quality->GetQualitySettings()[0].pixelLightCount, 7);
    EXPECT_EQ(m_Quality->GetQualitySettings()[0].vSyncCount, 1);
    EXPECT_EQ(m_Quality->GetQualitySettings()[3].vSyncCount, 0);

    // Fewer than six levels keep their names.
    v4.m_QualitySettings.resize(2);
    ReadOld(v4, *m_Quality);
    ASSERT_EQ(m_Quality->GetQualitySettings().size(), 2u);
    EXPECT_STREQ(m_Quality->GetQualitySettings()[1].name.c_str(), "Old");

    // Version 3: six named fields over the default levels; projection kept.
    ManagerSixFields<3> v3;
    // The target holds two levels from the previous read, so getting six back shows that the list
    // is rebuilt from the defaults.
    ReadOld(v3, *m_Quality);
    ASSERT_EQ(m_Quality->GetQualitySettings().size(), 6u);
    EXPECT_EQ(m_Quality->GetCurrentIndex(), 4);
    EXPECT_EQ(m_Quality->GetQualitySettings()[4].pixelLightCount, 14);
    EXPECT_EQ(m_Quality->GetQualitySettings()[4].vSyncCount, 1);
    EXPECT_EQ(m_Quality->GetQualitySettings()[5].vSyncCount, 0);
    // The old layout has no raycast budget, so 1024 can only come from the default level at index
    // 4.
    EXPECT_EQ(m_Quality->GetQualitySettings()[4].particleRaycastBudget, 1024) << "default underneath";
    EXPECT_EQ(m_Quality->GetQualitySettings()[4].shadowProjection, 1);

    // Version 2: the same, with every projection 0.
    ManagerSixFields<2> v2;
    ReadOld(v2, *m_Quality);
    for (const Level& level : m_Quality->GetQualitySettings())
        EXPECT_EQ(level.shadowProjection, 0) << level.name.c_str();
}

TEST(MatrixStack, ResetLeavesTheIdentityAtDepthOne)
{
    MatrixStack stack;
    // The depth and the first matrix are filled with wrong values, so the test fails if Reset
    // leaves either one untouched.
    stack.depth = 9;
    for (float& value : stack.matrices[0].m_Data)
        value = 3.0F;
    stack.Reset();
    EXPECT_EQ(stack.depth, 1);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(stack.matrices[0].m_Data[i], (i % 5 == 0) ? 1.0F : 0.0F) << i;
}
}
