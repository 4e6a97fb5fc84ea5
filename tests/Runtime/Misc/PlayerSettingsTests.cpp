/*
 * Checks that player settings keep their values when stored and loaded, and that loading repairs
 * out-of-date or out-of-range values. Writing, positional reading, tree building and reading by
 * name run through the same VirtualRedirectTransfer call; the transfer object passed in decides
 * what happens. The stream tests set fields on one object, turn it into bytes and read those into
 * a freshly produced second object, so a value can only arrive through the stream. The last two
 * tests cover rotation and color space queries and the default cursor, which depend on
 * process-wide state: graphics caps, manager context, graphics device and cursor manager.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/Cursor.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "fakes/RecordingGfxDevice.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "SettingsTestSupport.h"

namespace
{
// Uses the same <false> variant as ReadSettings, so bytes written here can be read back there. The
// settings are taken by non-const reference because the transfer call serves reading as well as
// writing.
std::vector<uint8_t> WriteSettings(PlayerSettings& settings)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { settings.VirtualRedirectTransfer(transfer); });
}

// Succeeds only if the read stays inside the buffer and also ends exactly at its end. With the
// 240-byte default stream, a read that stopped at 236 would fail even though every access was in
// bounds.
bool ReadSettings(PlayerSettings& settings, const std::vector<uint8_t>& bytes)
{
    ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& transfer) { settings.VirtualRedirectTransfer(transfer); });
    return !result.outOfBounds && result.end == bytes.size();
}

// Records the field layout instead of values: the proxy is handed the object's address and size,
// and the transfer call then describes each field to the tree. Resetting first lets a caller pass
// a tree that was used before.
void BuildSettingsTree(PlayerSettings& settings, TypeTree& tree)
{
    tree.Reset();
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &settings, (int)sizeof(PlayerSettings));
    settings.VirtualRedirectTransfer(proxy);
}

// Reads the bytes by field name, guided by the tree they were stored with.
bool SafeReadSettings(PlayerSettings& settings, const TypeTree& tree, const std::vector<uint8_t>& bytes)
{
    dynamic_array<uint8_t> data;
    data.assign(bytes.data(), bytes.data() + bytes.size());
    MemoryCacheReader source(data);
    // The order matters: Init ties the reader to the stored tree and hands back its cache, the
    // cache is then pointed at the byte range, and only after that may the transfer run.
    SafeBinaryRead reader;
    CachedReader& cache =
        reader.Init(tree.Root(), 0, (int64_t)data.size(), kNoTransferInstructionFlags, kMemDefault);
    cache.InitRead(source, 0, data.size());
    settings.VirtualRedirectTransfer(reader);
    // Fields are found by position in the tree: the trailing padding is never read.
    return !cache.IsOutOfBounds() && cache.End() <= data.size();
}

// Copies the bytes because a stream offset gives no alignment guarantee for an int32_t. Nothing is
// bounds-checked: the caller must make sure that offset + 4 does not exceed the size, as the
// layout test does by asserting the size first.
int32_t IntAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    int32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Gives every test its own settings object, produced in SetUp and destroyed in TearDown. Tests
// must not destroy m_Settings themselves, but must destroy any further settings object they
// produce.
class PlayerSettingsTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeSettingsTestClasses(); }
    void SetUp() override
    {
        m_Settings = static_cast<PlayerSettings*>(ProduceSettingsManager(ClassID(PlayerSettings)));
        ASSERT_NE(m_Settings, nullptr);
    }
    void TearDown() override { DestroySingleObject(m_Settings); }

    PlayerSettings* m_Settings = nullptr;
};
}

TEST_F(PlayerSettingsTest, DefaultStreamLayout)
{
    const std::vector<uint8_t> bytes = WriteSettings(*m_Settings);
    // Fatal on purpose, since the checks below index straight into the buffer.
    ASSERT_EQ(bytes.size(), 240u);
    EXPECT_EQ(IntAt(bytes, 4), 4);     // defaultScreenOrientation after the first field's align
    EXPECT_EQ(IntAt(bytes, 12), -1);   // targetGlesGraphics
    EXPECT_EQ(IntAt(bytes, 24), 60);   // accelerometerFrequency
    EXPECT_EQ(IntAt(bytes, 40), 0);    // defaultCursor file ID, then a 64-bit path ID
    EXPECT_EQ(bytes[60], 0);           // reserved byte, then align
    EXPECT_EQ(IntAt(bytes, 64), 1024); // defaultScreenWidth
    EXPECT_EQ(IntAt(bytes, 88), 0);    // m_ActiveColorSpace
    EXPECT_EQ(bytes[131], 0);          // reserved byte
    EXPECT_EQ(bytes[126], 1);          // submitAnalytics
    EXPECT_EQ(IntAt(bytes, 140), 2);   // macFullscreenMode
    // Five one-byte flags fill 188 to 192. Padding then runs from 193 to the next multiple of
    // four, which is why the following length sits at 196.
    for (size_t i = 188; i < 193; ++i) // aspect ratios, then align
        EXPECT_EQ(bytes[i], 1) << i;
    EXPECT_EQ(bytes[193], 0);
    // Strings are stored as a length, the characters and padding to four bytes: 196 + 4 + 23 =
    // 223, rounded up to 224 for the next string. There 224 + 4 + 3 = 231, rounded up to 232 for
    // the asset count.
    EXPECT_EQ(IntAt(bytes, 196), 23);  // bundleIdentifier length
    EXPECT_EQ(IntAt(bytes, 224), 3);   // bundleVersion length
    EXPECT_EQ(IntAt(bytes, 232), 0);   // no preloaded assets

    PlayerSettings* read = static_cast<PlayerSettings*>(ProduceSettingsManager(ClassID(PlayerSettings)));
    ASSERT_TRUE(ReadSettings(*read, bytes));
    // Comparing a second write with the first covers the whole stream, including the offsets not
    // checked one by one above.
    EXPECT_EQ(WriteSettings(*read), bytes);
    DestroySingleObject(read);
}

// Covers two kinds of repair. Graphics and resolution values are remapped by the transfer alone,
// while rendering path and color space are clamped only after CheckConsistency has run.
TEST_F(PlayerSettingsTest, ReadFixUpsAndClamps)
{
    struct Case
    {
        int stored;
        int expected;
    };
    // The value 9000 becomes 4, while 3 and -1 pass through, so the remapping must leave ordinary
    // values and the negative one untouched.
    const Case iosGraphics[] = {{9000, 4}, {3, 3}, {-1, -1}};
    // Stored 2 becomes 0 and stored 1 becomes 6; 5 and 0 stay as they are.
    const Case resolution[] = {{2, 0}, {1, 6}, {5, 5}, {0, 0}};
    const Case gles[] = {{0, -1}, {2, 2}};
    // Clamped to the range 0 to 3: 7 drops to 3, -1 rises to 0 and 2 is kept. The color space
    // below is clamped to 0 to 1 in the same way.
    const Case renderingPath[] = {{7, 3}, {-1, 0}, {2, 2}};
    const Case colorSpace[] = {{-1, 0}, {2, 1}, {1, 1}};
    // Takes a setter and a getter so that one round trip serves every field. It must return void
    // because ASSERT_TRUE returns from the enclosing function; a failed assertion therefore ends
    // only this case and the loops carry on.
    auto readBack = [&](auto set, auto get, const Case& c, bool check) {
        PlayerSettings* source = static_cast<PlayerSettings*>(ProduceSettingsManager(ClassID(PlayerSettings)));
        set(*source, c.stored);
        PlayerSettings* read = static_cast<PlayerSettings*>(ProduceSettingsManager(ClassID(PlayerSettings)));
        ASSERT_TRUE(ReadSettings(*read, WriteSettings(*source)));
        if (check)
            read->CheckConsistency();
        EXPECT_EQ(get(*read), c.expected) << c.stored;
        DestroySingleObject(source);
        DestroySingleObject(read);
    };
    for (const Case& c : iosGraphics)
        readBack([](PlayerSettings& s, int v) { s.targetIOSGraphics = v; },
                 [](PlayerSettings& s) { return s.targetIOSGraphics; }, c, false);
    for (const Case& c : resolution)
        readBack([](PlayerSettings& s, int v) { s.targetResolution = v; },
                 [](PlayerSettings& s) { return s.targetResolution; }, c, false);
    for (const Case& c : gles)
        readBack([](PlayerSettings& s, int v) { s.targetGlesGraphics = v; },
                 [](PlayerSettings& s) { return s.targetGlesGraphics; }, c, false);
    for (const Case& c : renderingPath)
        readBack([](PlayerSettings& s, int v) { s.m_RenderingPath = v; },
                 [](PlayerSettings& s) { return s.m_RenderingPath; }, c, true);
    for (const Case& c : colorSpace)
        readBack([](PlayerSettings& s, int v) { s.m_ActiveColorSpace = v; },
                 [](PlayerSettings& s) { return s.m_ActiveColorSpace; }, c, true);
}

TEST_F(PlayerSettingsTest, ReadByNameWithTheStoredTree)
{
    // These three values need a remap (9000 to 4, 1 to 6, 0 to -1), proving that reading by name
    // applies the same repairs as the positional read. The remaining fields mix strings, integers
    // and flags.
    m_Settings->targetIOSGraphics = 9000;
    m_Settings->targetResolution = 1;
    m_Settings->targetGlesGraphics = 0;
    m_Settings->companyName = "Tile Works";
    m_Settings->defaultScreenWidth = 800;
    m_Settings->allowedAutorotateToLandscapeLeft = false;
    m_Settings->macFullscreenMode = 1;
    m_Settings->bundleVersion = "2.4";
    m_Settings->xboxOneDisableKinectGpuReservation = true;
    TypeTree tree;
    BuildSettingsTree(*m_Settings, tree);
    // Tree and bytes must come from the same layout, because the reader uses the tree to find
    // where each field lies in the bytes.
    const std::vector<uint8_t> bytes = WriteSettings(*m_Settings);

    PlayerSettings* read = static_cast<PlayerSettings*>(ProduceSettingsManager(ClassID(PlayerSettings)));
    ASSERT_TRUE(SafeReadSettings(*read, tree, bytes));
    EXPECT_EQ(read->targetIOSGraphics, 4);
    EXPECT_EQ(read->targetResolution, 6);
    EXPECT_EQ(read->targetGlesGraphics, -1);
    EXPECT_STREQ(read->companyName.c_str(), "Tile Works");
    EXPECT_EQ(read->defaultScreenWidth, 800);
    EXPECT_FALSE(read->allowedAutorotateToLandscapeLeft);
    EXPECT_EQ(read->macFullscreenMode, 1);
    EXPECT_STREQ(read->bundleVersion.c_str(), "2.4");
    EXPECT_TRUE(read->xboxOneDisableKinectGpuReservation);
    DestroySingleObject(read);
}

// Only the names in the tree are changed, never the bytes, so the reader meets data that looks as
// if it had been stored under the old names and has to match them to the current fields.
TEST_F(PlayerSettingsTest, OldFieldNamesAreReadIntoTheirNewFields)
{
    m_Settings->defaultScreenWidthWeb = 1280;
    m_Settings->defaultScreenHeightWeb = 720;
    m_Settings->bundleIdentifier = "com.tiles.roll";
    m_Settings->bundleVersion = "3.1";
    m_Settings->submitAnalytics = false;
    const std::vector<uint8_t> bytes = WriteSettings(*m_Settings);

    // The same layout stored under the old names.
    const struct
    {
        const char* oldName;
        const char* newName;
    } renames[] = {{"defaultWebScreenWidth", "defaultScreenWidthWeb"},
                   {"defaultWebScreenHeight", "defaultScreenHeightWeb"},
                   {"iPhoneBundleIdentifier", "bundleIdentifier"},
                   {"iPhoneBundleVersion", "bundleVersion"},
                   {"enableHWStatistics", "submitAnalytics"}};
    TypeTree tree;
    BuildSettingsTree(*m_Settings, tree);
    int renamed = 0;
    // Walks only the direct children of the root, where all five fields are expected.
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next())
        for (const auto& rename : renames)
            if (std::strcmp(field.Name(), rename.newName) == 0)
            {
                tree.AssignNameString(field, rename.oldName);
                ++renamed;
                break;
            }
    // Guards against a hollow pass: if a current name stopped matching, its field would keep the
    // new name and the old one would go untested. The number must follow the size of the renames
    // table.
    ASSERT_EQ(renamed, 5);

    PlayerSettings* read = static_cast<PlayerSettings*>(ProduceSettingsManager(ClassID(PlayerSettings)));
    ASSERT_TRUE(SafeReadSettings(*read, tree, bytes));
    EXPECT_EQ(read->defaultScreenWidthWeb, 1280);
    EXPECT_EQ(read->defaultScreenHeightWeb, 720);
    EXPECT_STREQ(read->bundleIdentifier.c_str(), "com.tiles.roll");
    EXPECT_STREQ(read->bundleVersion.c_str(), "3.1");
    EXPECT_FALSE(read->submitAnalytics);
    DestroySingleObject(read);
}

TEST_F(PlayerSettingsTest, AutoRotationAndColorSpace)
{
    m_Settings->allowedAutorotateToPortraitUpsideDown = false;
    m_Settings->allowedAutorotateToLandscapeLeft = false;
    // Indices 1 and 3 are the two orientations switched off above; 0 and 2 keep their default of
    // allowed.
    const bool expected[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m_Settings->GetAutoRotationAllowed(i), expected[i]) << i;
    // The nearest invalid values on either side of 0 to 3. Each gets a fresh recorder, so the
    // message from one cannot satisfy the check for the other.
    for (int index : {4, -1})
    {
        LogRecorder log;
        EXPECT_FALSE(m_Settings->GetAutoRotationAllowed(index));
        EXPECT_TRUE(log.Contains("orientation out of range", kError)) << index;
    }

    // Color space 1 holds only while the graphics caps report sRGB read and write; without that it
    // falls back to 0.
    m_Settings->m_ActiveColorSpace = 1;
    gGraphicsCaps.hasSRGBReadWrite = false;
    EXPECT_EQ(m_Settings->GetValidatedColorSpace(), 0);
    gGraphicsCaps.hasSRGBReadWrite = true;
    EXPECT_EQ(m_Settings->GetValidatedColorSpace(), 1);
    gGraphicsCaps.hasSRGBReadWrite = false;
    // The free function gives -1 under the same caps for which the object itself validated to 0,
    // so the two results are not interchangeable.
    EXPECT_EQ(GetActiveColorSpace(), -1);
}

TEST_F(PlayerSettingsTest, CursorSetUp)
{
    Texture2D* texture = KORVA_NEW(Texture2D, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(texture);
    m_Settings->defaultCursor = texture;
    m_Settings->cursorHotspot = Vector2f(5.0f, 6.0f);
    // The manager may not exist after a cleanup, so the null test has to come first. The texture
    // is checked on the default cursor and the hotspot on the current one, which shows that the
    // default was also put in use.
    auto defaultCursorIsTheSettings = [&] {
        Cursors::PlayerCursorManager* manager = Cursors::GetCursorManagerIfExists();
        return manager != nullptr && manager->m_DefaultCursorSet &&
               manager->m_DefaultCursor.textureInstanceID == texture->GetInstanceID() &&
               manager->m_CurrentCursor.hotspot == Vector2f(5.0f, 6.0f);
    };

    // Class post-initialisation: only once the settings are in the context.
    for (bool inContext : {false, true})
    {
        // Drops the cursor left by the previous round; otherwise an earlier success could make a
        // later case look set up.
        Cursors::CleanupCursors();
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, inContext ? m_Settings : nullptr);
        PlayerSettings::PostInitializeClass();
        EXPECT_EQ(defaultCursorIsTheSettings(), inContext) << inContext;
    }
    // The awake cases below run without the settings in the context, so there the cursor must come
    // from the object being awakened.
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);

    // Awake: after a load from disk or a threaded load, and only with a graphics device.
    const struct
    {
        int mode;
        bool device;
        bool expected;
    } cases[] = {{kDidLoadFromDisk, true, true},
                 {kDidLoadThreaded, true, true},
                 {kDidLoadFromDisk, false, false},
                 {kDidLoadThreaded, false, false},
                 {kDefaultAwakeFromLoad, true, false},
                 {kInstantiateOrCreateFromCodeAwakeFromLoad, true, false}};
    RecordingGfxDevice device;
    for (const auto& c : cases)
    {
        Cursors::CleanupCursors();
        SetGfxDevice(c.device ? &device : nullptr);
        m_Settings->AwakeFromLoad((AwakeFromLoadMode)c.mode);
        EXPECT_EQ(defaultCursorIsTheSettings(), c.expected) << c.mode << " " << c.device;
    }
    // The device is a local object, so the global pointer has to be cleared before it goes out of
    // scope. The cursors are cleaned up before the texture they refer to is destroyed.
    SetGfxDevice(nullptr);
    Cursors::CleanupCursors();
    DestroySingleObject(texture);
}
