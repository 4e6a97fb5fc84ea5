/*
 * Exercises the 2D physics settings object from its defaults to its stored bytes: clamping, reset,
 * the layer matrix, and the loading of current and older data. Tests write the public fields
 * directly and then call the method under test, because an assignment alone reaches neither the
 * tuning record nor the world. UpdateBox2DProperties carries values into the record and
 * UpdateBox2DGravity carries gravity into the world. Objects come from the fixture, which destroys
 * them after each test, while the world lives on from test to test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Physics2DTestSupport.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Reads stored data into a settings object through the safe reader.
struct Settings2DHolder
{
    // Borrowed pointer: the object stays in the fixture's list and is destroyed by its TearDown,
    // so a holder must not be used beyond the test.
    Physics2DSettings* settings;
    // The same type name as StoredOldSettings2D returns, so the stored and the reading side agree
    // on the root type.
    static const char* GetTypeString() { return "Physics2DSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Forwards to the object without naming a field of its own, so the settings' fields sit
        // directly below the root, as they do in the stored data.
        settings->Transfer(transfer);
    }
};

// Older settings: the last switch under its former name, and a matrix of five layers.
struct StoredOldSettings2D
{
    // True is the opposite of the current default, so finding true after a load proves that the
    // value came from the data.
    bool deleteStopsCallbacks = true;
    // Mask i holds only bit i, so each of the five layers collides with itself alone: layer 3 has
    // 0x8, which is 1 << 3.
    std::vector<uint32_t> matrix{0x1u, 0x2u, 0x4u, 0x8u, 0x10u};

    static const char* GetTypeString() { return "Physics2DSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Vector2f gravity(0.0f, -2.5f);
        transfer.Transfer(gravity, "m_Gravity");
        // Again the opposite of the default, which is true, so a field the reader skipped would be
        // noticed.
        bool hitTriggers = false;
        transfer.Transfer(hitTriggers, "m_RaycastsHitTriggers");
        transfer.Transfer(deleteStopsCallbacks, "m_DeleteStopsCallbacks");
        // Gravity takes 8 bytes and the two switches 2, so the padding moves the matrix from
        // offset 10 to 12, a multiple of four.
        transfer.Align();
        transfer.Transfer(matrix, "m_LayerCollisionMatrix");
    }
};

bool NearRelative(float expected, float actual)
{
    return std::fabs(expected - actual) <= 1e-6f * std::fabs(expected);
}

// Counts entries, not occurrences: an entry that holds the text twice adds one. The match is a
// plain substring search, so a caller has to pass enough text to tell one field and value from
// another.
int CountLogLines(const LogRecorder& log, const char* text)
{
    int count = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        if (entry.text.find(text) != std::string::npos)
            ++count;
    return count;
}

// Adds nothing to the fixture. Its own name makes these tests a separate suite, around which the
// fixture's static set-up and tear-down run.
class Physics2DSettingsTest : public Physics2DFixture
{
};
}

TEST_F(Physics2DSettingsTest, FreshSettingsHaveTheirDefaults)
{
    const Physics2DSettings& s = *m_Settings;
    EXPECT_EQ(Vector2f(0.0f, -9.81f), s.m_Gravity);
    EXPECT_EQ(0, s.m_DefaultMaterial.GetInstanceID());
    EXPECT_EQ(8, s.m_VelocityIterations);
    EXPECT_EQ(3, s.m_PositionIterations);
    // The two arrays are paired by position, so a new field has to go to the same index in both.
    // The failure message prints that index: field 3, for example, is m_MaxTranslationSpeed with
    // 100.
    const float expected[] = {1.0f, 0.2f, 8.0f, 100.0f, 360.0f, 0.01f, 0.2f, 0.75f, 0.5f, 0.01f, 2.0f};
    const float actual[] = {s.m_VelocityThreshold, s.m_MaxLinearCorrection, s.m_MaxAngularCorrection,
                            s.m_MaxTranslationSpeed, s.m_MaxRotationSpeed, s.m_MinPenetrationForPenalty,
                            s.m_BaumgarteScale, s.m_BaumgarteTimeOfImpactScale, s.m_TimeToSleep,
                            s.m_LinearSleepTolerance, s.m_AngularSleepTolerance};
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(expected[i], actual[i]) << "field " << i;
    EXPECT_TRUE(s.m_RaycastsHitTriggers);
    EXPECT_TRUE(s.m_RaycastsStartInColliders);
    EXPECT_FALSE(s.m_ChangeStopsCallbacks);
    // One mask per layer with all bits set, which means that each layer collides with all 32.
    EXPECT_EQ(std::vector<uint32_t>(32, 0xFFFFFFFFu), s.m_LayerCollisionMatrix);
}

TEST_F(Physics2DSettingsTest, CheckConsistencyClampsEachValue)
{
    struct Case
    {
        const char* name;
        // A pointer to member lets a single loop write and read back a different field for each
        // row.
        float Physics2DSettings::*field;
        float stored;
        float expected;
    };
    // Ten of these fields are held to 0.0001 through 1e6. The penetration has a tighter upper end
    // of 1, so 5 becomes 1. Zero and negative values rise to the lower end too: -3 becomes 0.0001.
    const Case cases[] = {
        {"velocity threshold low", &Physics2DSettings::m_VelocityThreshold, 0.00005f, 0.0001f},
        {"velocity threshold high", &Physics2DSettings::m_VelocityThreshold, 2e6f, 1e6f},
        {"linear correction low", &Physics2DSettings::m_MaxLinearCorrection, 0.00005f, 0.0001f},
        {"linear correction high", &Physics2DSettings::m_MaxLinearCorrection, 2e6f, 1e6f},
        {"angular correction low", &Physics2DSettings::m_MaxAngularCorrection, -3.0f, 0.0001f},
        {"angular correction high", &Physics2DSettings::m_MaxAngularCorrection, 2e6f, 1e6f},
        {"translation low", &Physics2DSettings::m_MaxTranslationSpeed, 0.00005f, 0.0001f},
        {"translation high", &Physics2DSettings::m_MaxTranslationSpeed, 2e6f, 1e6f},
        {"rotation low", &Physics2DSettings::m_MaxRotationSpeed, 0.00005f, 0.0001f},
        {"rotation high", &Physics2DSettings::m_MaxRotationSpeed, 2e6f, 1e6f},
        {"penetration 5", &Physics2DSettings::m_MinPenetrationForPenalty, 5.0f, 1.0f},
        {"penetration 0", &Physics2DSettings::m_MinPenetrationForPenalty, 0.0f, 0.0001f},
        {"baumgarte low", &Physics2DSettings::m_BaumgarteScale, 0.00005f, 0.0001f},
        {"baumgarte high", &Physics2DSettings::m_BaumgarteScale, 2e6f, 1e6f},
        {"toi baumgarte low", &Physics2DSettings::m_BaumgarteTimeOfImpactScale, 0.00005f, 0.0001f},
        {"toi baumgarte high", &Physics2DSettings::m_BaumgarteTimeOfImpactScale, 2e6f, 1e6f},
        {"time to sleep low", &Physics2DSettings::m_TimeToSleep, 0.00005f, 0.0001f},
        {"time to sleep high", &Physics2DSettings::m_TimeToSleep, 2e6f, 1e6f},
        {"linear sleep low", &Physics2DSettings::m_LinearSleepTolerance, 0.00005f, 0.0001f},
        {"linear sleep high", &Physics2DSettings::m_LinearSleepTolerance, 2e6f, 1e6f},
        {"angular sleep low", &Physics2DSettings::m_AngularSleepTolerance, 0.00005f, 0.0001f},
        {"angular sleep high", &Physics2DSettings::m_AngularSleepTolerance, 2e6f, 1e6f},
        {"in range", &Physics2DSettings::m_TimeToSleep, 3.5f, 3.5f},
    };
    for (const Case& c : cases)
    {
        // A new object per row keeps the other fields at their defaults, so only the field under
        // test is out of range.
        Physics2DSettings& settings = *NewSettings();
        // Member access binds tighter than the pointer-to-member operator, so c.field is taken
        // first and then applied to settings.
        settings.*c.field = c.stored;
        settings.CheckConsistency();
        // Exact equality is intended: a clamped field holds the limit itself, and 3.5 has to come
        // back unchanged.
        EXPECT_EQ(c.expected, settings.*c.field) << c.name;
    }

    struct IterationCase
    {
        int stored;
        int expected;
    };
    // The iteration counts are integers with a floor of 1: 0 and -3 both become 1, while 7 stays.
    // One stored value goes into both fields, so each row checks the two together.
    for (const IterationCase& c : {IterationCase{0, 1}, IterationCase{-3, 1}, IterationCase{7, 7}})
    {
        Physics2DSettings& settings = *NewSettings();
        settings.m_VelocityIterations = c.stored;
        settings.m_PositionIterations = c.stored;
        settings.CheckConsistency();
        EXPECT_EQ(c.expected, settings.m_VelocityIterations) << c.stored;
        EXPECT_EQ(c.expected, settings.m_PositionIterations) << c.stored;
    }

    // Gravity, the material, the switches and the matrix are left as they are.
    Physics2DSettings& settings = *NewSettings();
    // Far outside the 1e6 limit of the float fields, so a clamp applied to gravity by mistake
    // would show.
    settings.m_Gravity = Vector2f(1e9f, -1e9f);
    settings.m_DefaultMaterial.SetInstanceID(4242);
    settings.m_RaycastsHitTriggers = false;
    settings.m_ChangeStopsCallbacks = true;
    // Three zero masks show two things at once: the check neither fills the matrix up to 32
    // entries nor changes those present.
    settings.m_LayerCollisionMatrix.assign(3, 0u);
    settings.CheckConsistency();
    EXPECT_EQ(Vector2f(1e9f, -1e9f), settings.m_Gravity);
    EXPECT_EQ(4242, settings.m_DefaultMaterial.GetInstanceID());
    EXPECT_FALSE(settings.m_RaycastsHitTriggers);
    EXPECT_TRUE(settings.m_ChangeStopsCallbacks);
    EXPECT_EQ(std::vector<uint32_t>(3, 0u), settings.m_LayerCollisionMatrix);
}

TEST_F(Physics2DSettingsTest, ResetRestoresTheDefaultsButKeepsTheMaterialAndTheMatrixEntries)
{
    // Each value set here differs from its default, so the checks after Reset can tell a restored
    // field from a kept one.
    m_Settings->m_DefaultMaterial.SetInstanceID(77);
    m_Settings->m_Gravity = Vector2f(3.0f, 4.0f);
    m_Settings->m_PositionIterations = 30;
    m_Settings->m_TimeToSleep = 9.0f;
    m_Settings->m_ChangeStopsCallbacks = true;
    // Shorter than 32 on purpose: Reset has to extend the matrix without overwriting the four
    // masks it finds.
    m_Settings->m_LayerCollisionMatrix.assign(4, 0x5u);
    m_Settings->Reset();
    EXPECT_EQ(77, m_Settings->m_DefaultMaterial.GetInstanceID());
    EXPECT_EQ(Vector2f(0.0f, -9.81f), m_Settings->m_Gravity);
    EXPECT_EQ(3, m_Settings->m_PositionIterations);
    EXPECT_EQ(0.5f, m_Settings->m_TimeToSleep);
    EXPECT_FALSE(m_Settings->m_ChangeStopsCallbacks);
    // An assertion rather than an expectation, since the next lines index the matrix. Entry 3 is
    // the last one kept and entry 4 the first one added.
    ASSERT_EQ(32u, m_Settings->m_LayerCollisionMatrix.size());
    EXPECT_EQ(0x5u, m_Settings->m_LayerCollisionMatrix[3]);
    EXPECT_EQ(0xFFFFFFFFu, m_Settings->m_LayerCollisionMatrix[4]);
}

TEST_F(Physics2DSettingsTest, TuningRecordFollowsTheSettings)
{
    Physics2DSettings& s = *m_Settings;
    // No two fields get the same value, so two of them copied into each other's place would fail
    // the table below.
    s.m_MinPenetrationForPenalty = 0.05f;
    s.m_VelocityThreshold = 3.0f;
    s.m_MaxLinearCorrection = 0.3f;
    s.m_MaxAngularCorrection = 8.0f;
    s.m_MaxTranslationSpeed = 5.0f;
    s.m_MaxRotationSpeed = 360.0f;
    s.m_BaumgarteScale = 0.25f;
    s.m_BaumgarteTimeOfImpactScale = 0.5f;
    s.m_TimeToSleep = 1.5f;
    s.m_LinearSleepTolerance = 0.02f;
    s.m_AngularSleepTolerance = 4.0f;
    s.UpdateBox2DProperties();
    const Physics2DTuning& t = GetPhysics2DTuning();
    struct Row
    {
        const char* name;
        float actual;
        float expected;
    };
    // The rows copy the record's numbers when the table is built, so the update has to come first.
    // Angles are stored in degrees and kept in radians: 8 degrees become 0.13962634 and 360 become
    // 6.2831855. The squares are derived from the converted limits, as 5 gives 25.
    const Row rows[] = {
        {"polygon radius", t.polygonRadius, 0.05f},
        {"velocity threshold", t.velocityThreshold, 3.0f},
        {"max linear correction", t.maxLinearCorrection, 0.3f},
        {"max angular correction", t.maxAngularCorrection, 0.13962634f},
        {"max translation", t.maxTranslation, 5.0f},
        {"max translation squared", t.maxTranslationSquared, 25.0f},
        {"max rotation", t.maxRotation, 6.2831855f},
        {"max rotation squared", t.maxRotationSquared, 6.2831855f * 6.2831855f},
        {"baumgarte", t.baumgarte, 0.25f},
        {"time-of-impact baumgarte", t.toiBaumgarte, 0.5f},
        {"time to sleep", t.timeToSleep, 1.5f},
        {"linear sleep tolerance", t.linearSleepTolerance, 0.02f},
        {"angular sleep tolerance", t.angularSleepTolerance, 4.0f * 0.017453292f},
    };
    // The comparison allows a few units in the last place, because the conversion to radians and
    // the squaring may round differently from the literals.
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ(row.expected, row.actual) << row.name;
}

// Only the values this library keeps fixed and that differ from its own are named, each once per process; the
// defaults' differences (translation 100 against 2 per step, rotation 360 against 90 degrees) only once a step
// simulates a body they limit.
TEST_F(Physics2DSettingsTest, FixedTuningDifferencesAreLoggedOncePerField)
{
    {
        // The recorder lives only in this block, so its entries do not mix with the ones the
        // second block counts.
        LogRecorder log;
        // Which fields have been named is remembered across objects, so it is cleared before the
        // entries are counted.
        ResetPhysics2DTuningMessages();
        Physics2DSettings& settings = *NewSettings();
        settings.UpdateBox2DProperties();
        // Neither an explicit update nor a load may name the defaults' differences.
        NewSettings()->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_TRUE(log.Entries().empty()) << "defaults are named only when a step meets them";

        const float step = 0.02f;
        b2Body* body = AddBox(b2_dynamicBody, b2Vec2(0.0f, 5.0f), 0.5f, 0.5f);
        body->SetLinearVelocity(b2Vec2(10.0f, 0.0f));
        LogPhysics2DFixedTuningOfStep(*GetPhysicsWorld2D(), step);
        EXPECT_TRUE(log.Entries().empty()) << "0.2 m and no turn per step are inside the library's limits";

        // 150 units per second over 0.02 seconds is 3 per step, beyond the library's 2. The body
        // moves downwards, so it is the size of the velocity that counts, not its sign.
        body->SetLinearVelocity(b2Vec2(0.0f, -150.0f));
        LogPhysics2DFixedTuningOfStep(*GetPhysicsWorld2D(), step);
        EXPECT_EQ(1, CountLogLines(log, "m_MaxTranslationSpeed is 100 in the settings, but the physics library "
                                        "always uses 2"));
        EXPECT_EQ(1u, log.Entries().size());
        // 100 radians per second over 0.02 seconds is 2 radians, about 115 degrees and so beyond
        // the library's 90. The body is still too fast in translation as well, but that field has
        // already been named, so the total rises to two only.
        body->SetAngularVelocity(-100.0f);
        LogPhysics2DFixedTuningOfStep(*GetPhysicsWorld2D(), step);
        LogPhysics2DFixedTuningOfStep(*GetPhysicsWorld2D(), step);
        // Applying the same settings again must not clear the memory of what was logged, so the
        // step after it stays silent.
        settings.UpdateBox2DProperties();
        LogPhysics2DFixedTuningOfStep(*GetPhysicsWorld2D(), step);
        EXPECT_EQ(1, CountLogLines(log, "m_MaxRotationSpeed is 360 "));
        EXPECT_EQ(2u, log.Entries().size());
        // The messages are plain information, neither warnings nor errors.
        for (const LogRecorder::Entry& entry : log.Entries())
            EXPECT_EQ(kLog, entry.mode) << entry.text;
    }
    {
        // Values equal to the library's, within its own rounding, never log; a new difference logs its field.
        LogRecorder log;
        ResetPhysics2DTuningMessages();
        Physics2DSettings& settings = *m_Settings;
        // From here to the angular sleep tolerance the values are the library's own limits in the
        // settings' units, with angles in degrees.
        settings.m_MaxTranslationSpeed = 2.0f;
        settings.m_MaxRotationSpeed = 90.0f;
        settings.m_MaxAngularCorrection = 8.0f;
        settings.m_AngularSleepTolerance = 2.0f;
        // About 0.5000025, a relative difference of 5e-6 from the library's 0.5, which still has
        // to count as equal.
        settings.m_TimeToSleep = 0.5f * (1.0f + 5e-6f);
        settings.UpdateBox2DProperties();
        EXPECT_TRUE(log.Entries().empty());
        // This difference is reported by the update itself, without a step, unlike the translation
        // and rotation limits left at their defaults.
        settings.m_TimeToSleep = 0.75f;
        settings.UpdateBox2DProperties();
        EXPECT_EQ(1, CountLogLines(log, "m_TimeToSleep is 0.75"));
        EXPECT_EQ(1u, log.Entries().size());
    }
}

TEST_F(Physics2DSettingsTest, GravityWakesOnlySleepingDynamicBodiesThatFeelIt)
{
    struct Case
    {
        const char* name;
        b2BodyType type;
        float gravityScale;
        Vector2f gravity;
        bool awakeAfter;
    };
    // A body is woken only if it is dynamic and both the gravity and its own scale are not zero.
    // The sign of the scale does not matter: -0.5 still wakes it. Box2D does not apply gravity to
    // kinematic bodies, so the last row stays asleep.
    const Case cases[] = {
        {"dynamic, no gravity", b2_dynamicBody, 1.0f, Vector2f(0.0f, 0.0f), false},
        {"dynamic", b2_dynamicBody, 1.0f, Vector2f(0.0f, -20.0f), true},
        {"dynamic, negative scale", b2_dynamicBody, -0.5f, Vector2f(0.0f, -20.0f), true},
        {"dynamic, scale 0", b2_dynamicBody, 0.0f, Vector2f(0.0f, -20.0f), false},
        {"kinematic", b2_kinematicBody, 1.0f, Vector2f(0.0f, -20.0f), false},
    };
    for (const Case& c : cases)
    {
        b2Body* body = AddBox(c.type, b2Vec2(0.0f, 5.0f), 0.5f, 0.5f);
        body->SetGravityScale(c.gravityScale);
        // A new body starts awake, so without this the rows that expect true would prove nothing.
        // Box2D also clears the velocity here, on which the check below relies.
        body->SetAwake(false);
        m_Settings->m_Gravity = c.gravity;
        m_Settings->UpdateBox2DGravity();
        EXPECT_EQ(c.awakeAfter, body->IsAwake()) << c.name;
        // The world takes the new gravity in each row, whether or not a body is woken by it.
        EXPECT_EQ(b2Vec2(c.gravity.x, c.gravity.y), GetPhysicsWorld2D()->GetGravity()) << c.name;
        // Waking must not move the body by itself: no step has run, so its speed is still zero.
        if (c.awakeAfter)
            EXPECT_EQ(0.0f, body->GetLinearVelocity().y) << c.name;
        // Removed at once, so the next row again works with a single box.
        GetPhysicsWorld2D()->DestroyBody(body);
    }

    // Without a world nothing is set and nothing breaks.
    CleanupPhysicsManager2D();
    m_Settings->m_Gravity = Vector2f(0.0f, -20.0f);
    // Both updates and the load below run while there is no world, and have to return without
    // touching one.
    m_Settings->UpdateBox2DGravity();
    m_Settings->UpdateBox2DProperties();
    Physics2DSettings* early = NewSettings();
    early->AwakeFromLoad(kDefaultAwakeFromLoad);
    // Needed beyond this check: the fixture's SetUp asserts that a world and a manager exist, so
    // later tests depend on this restart.
    InitializePhysicsManager2D();
    ASSERT_NE(nullptr, GetPhysicsWorld2D());
    // The -20 passed to the update while no world existed was not kept for later: the new world
    // starts at -9.81.
    EXPECT_EQ(b2Vec2(0.0f, -9.81f), GetPhysicsWorld2D()->GetGravity());
}

// The threshold is each fixture's and contact's here: a change acts on contacts that already exist.
TEST_F(Physics2DSettingsTest, VelocityThresholdDecidesWhetherAContactBounces)
{
    struct Case
    {
        const char* name;
        // In force when the fixtures are created, since AddBox copies it from the tuning record
        // into each fixture.
        float threshold;
        // Applied after the contact has been made but before the boxes touch, so it can work only
        // if existing contacts are updated too.
        float thresholdOnceTheContactExists;
        bool bounces;
    };
    // The box approaches at 5 units per second, above a threshold of 1 and below one of 10. The
    // last two rows start with the opposite threshold, so their outcome depends on the later
    // change alone.
    const Case cases[] = {
        {"threshold 1", 1.0f, 1.0f, true},
        {"threshold 10", 10.0f, 10.0f, false},
        {"10 set while the contact exists", 1.0f, 10.0f, false},
        {"1 set while the contact exists", 10.0f, 1.0f, true},
    };
    b2World& world = *GetPhysicsWorld2D();
    // Without gravity the only motion is the velocity set below, and the speed after a bounce
    // stays as it is.
    world.SetGravity(b2Vec2(0.0f, 0.0f));
    for (const Case& c : cases)
    {
        m_Settings->m_VelocityThreshold = c.threshold;
        // Has to precede AddBox, which reads the threshold from the record and not from the
        // settings.
        m_Settings->UpdateBox2DProperties();
        // The ground's top is at 0.5 and the box's underside at 1.1 - 0.5 = 0.6, a gap of 0.1.
        // Both have restitution 1, so a bounce returns nearly the full speed.
        b2Body* ground = AddBox(b2_staticBody, b2Vec2(0.0f, 0.0f), 5.0f, 0.5f, 1.0f);
        // Within the broad phase's margin of the ground: the contact exists before the box touches.
        b2Body* box = AddBox(b2_dynamicBody, b2Vec2(0.0f, 1.1f), 0.5f, 0.5f, 1.0f);
        // Box2D creates contacts while stepping, so one step is needed. The box is at rest and
        // keeps its gap.
        world.Step(0.02f, 8, 3);
        // These two conditions are what the row is about: with no contact, or one already
        // touching, the later change would test something else.
        ASSERT_EQ(1, world.GetContactCount()) << c.name;
        ASSERT_FALSE(world.GetContactList()->IsTouching()) << c.name;
        m_Settings->m_VelocityThreshold = c.thresholdOnceTheContactExists;
        m_Settings->UpdateBox2DProperties();
        box->SetLinearVelocity(b2Vec2(0.0f, -5.0f));
        // At 5 units per second the box covers 0.1 per step and closes the gap almost at once,
        // which leaves most of the ten steps for the result to settle.
        for (int i = 0; i < 10; ++i)
            world.Step(0.02f, 8, 3);
        if (c.bounces)
            EXPECT_GT(box->GetLinearVelocity().y, 4.0f) << c.name;
        else
            EXPECT_NEAR(0.0f, box->GetLinearVelocity().y, 0.5f) << c.name;
        // Both bodies go, so that the next row again finds exactly one contact.
        world.DestroyBody(box);
        world.DestroyBody(ground);
    }
}

TEST_F(Physics2DSettingsTest, IgnoreLayerCollisionReadsTheFirstLayersEntry)
{
    // Clears bit 9 in layer 4's mask only. Layer 9 keeps its bit 4, which makes the matrix uneven
    // on purpose.
    m_Settings->m_LayerCollisionMatrix[4] &= ~(1u << 9);
    struct Case
    {
        int a;
        int b;
        bool ignored;
        bool error;
    };
    // The rows cover both ends of the range: 31 is the last valid layer, while 32 and -1 log the
    // error and count as not ignored. Only the first layer's mask is read, so 4 with 9 is ignored
    // but 9 with 4 is not.
    const Case cases[] = {
        {3, 32, false, true},  {-1, 0, false, true}, {32, 0, false, true}, {0, -1, false, true},
        {4, 9, true, false},   {9, 4, false, false}, {4, 8, false, false}, {31, 31, false, false},
        {0, 0, false, false},
    };
    for (const Case& c : cases)
    {
        // A recorder per row keeps an error of an earlier row from being found again.
        LogRecorder log;
        EXPECT_EQ(c.ignored, m_Settings->GetIgnoreLayerCollision(c.a, c.b)) << c.a << ", " << c.b;
        EXPECT_EQ(c.error,
                  log.Contains("Failed GetIgnoreLayerCollision : layer numbers must be between 0 and 31", kError))
            << c.a << ", " << c.b;
    }
}

TEST_F(Physics2DSettingsTest, StoredFieldsComeInOrderWithTheMatrixAligned)
{
    TypeTree tree;
    // The proxy records the fields into the tree as the settings' own transfer visits them, so the
    // tree shows the real order.
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, m_Settings, (int)sizeof(Physics2DSettings));
    m_Settings->VirtualRedirectTransfer(proxy);
    std::vector<std::string> names;
    for (size_t i = 0; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        // Depth 0 is the object itself and depth 1 its direct fields; deeper nodes are parts of
        // those fields.
        if (it.GetNode().m_Depth == 1)
            names.push_back(it.Name());
        if (it.GetNode().m_Depth == 0)
            EXPECT_EQ(1, it.GetNode().m_Version);
    }
    // The list is the order in which fields are stored, so a field that is moved, renamed or added
    // has to be changed here too.
    const std::vector<std::string> expected = {
        "m_Gravity", "m_DefaultMaterial", "m_VelocityIterations", "m_PositionIterations", "m_VelocityThreshold",
        "m_MaxLinearCorrection", "m_MaxAngularCorrection", "m_MaxTranslationSpeed", "m_MaxRotationSpeed",
        "m_MinPenetrationForPenalty", "m_BaumgarteScale", "m_BaumgarteTimeOfImpactScale", "m_TimeToSleep",
        "m_LinearSleepTolerance", "m_AngularSleepTolerance", "m_RaycastsHitTriggers", "m_RaycastsStartInColliders",
        "m_ChangeStopsCallbacks", "m_LayerCollisionMatrix"};
    EXPECT_EQ(expected, names);
    bool sawArray = false;
    for (size_t i = 0; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        // The matrix is the field with an array below it. The element node stands two places after
        // the array node, with one node between them.
        if (it.GetNode().m_Depth == 2 && std::strcmp(it.Name(), "Array") == 0)
        {
            sawArray = true;
            EXPECT_STREQ("data", TypeTreeIterator(&tree, i + 2).Name());
        }
    }
    // Without this the loop could find no array and pass with nothing checked.
    EXPECT_TRUE(sawArray);

    // Three switches (1, 1, 0), one byte of padding, then 32 masks of all bits.
    m_Settings->m_ChangeStopsCallbacks = false;
    const std::vector<uint8_t> bytes = WriteObjectBytes(*m_Settings);
    // 136 is 4 bytes of switches and padding, 4 of count and 32 masks of 4. A shorter result would
    // make the offsets below run before the start of the buffer.
    ASSERT_GE(bytes.size(), 136u);
    // The matrix comes last, so it is located from the end: 4 bytes of count and 128 of masks make
    // 132.
    const size_t matrix = bytes.size() - 132;
    EXPECT_EQ(0u, matrix % 4);
    int32_t count = 0;
    std::memcpy(&count, &bytes[matrix], 4);
    EXPECT_EQ(32, count);
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 0, 0}), std::vector<uint8_t>(&bytes[matrix - 4], &bytes[matrix]));
    EXPECT_EQ(std::vector<uint8_t>(128, 0xFF), std::vector<uint8_t>(bytes.end() - 128, bytes.end()));
}

TEST_F(Physics2DSettingsTest, EveryFieldRoundTripsAndRewritesIdentically)
{
    // Apart from the material, each field gets a value other than its default, so one that is not
    // read back cannot pass unnoticed. All of them lie within the ranges CheckConsistency allows,
    // so clamping would not alter them.
    Physics2DSettings& s = *m_Settings;
    s.m_Gravity = Vector2f(1.5f, -3.0f);
    s.m_DefaultMaterial.SetInstanceID(0);
    s.m_VelocityIterations = 11;
    s.m_PositionIterations = 7;
    s.m_VelocityThreshold = 2.0f;
    s.m_MaxLinearCorrection = 0.3f;
    s.m_MaxAngularCorrection = 9.0f;
    s.m_MaxTranslationSpeed = 50.0f;
    s.m_MaxRotationSpeed = 180.0f;
    s.m_MinPenetrationForPenalty = 0.02f;
    s.m_BaumgarteScale = 0.4f;
    s.m_BaumgarteTimeOfImpactScale = 0.6f;
    s.m_TimeToSleep = 1.0f;
    s.m_LinearSleepTolerance = 0.03f;
    s.m_AngularSleepTolerance = 3.0f;
    s.m_RaycastsHitTriggers = false;
    s.m_RaycastsStartInColliders = false;
    s.m_ChangeStopsCallbacks = true;
    // The mask lacks bits 4 to 7 of each byte, so layer 6 ignores layer 4, which is checked after
    // reading.
    s.m_LayerCollisionMatrix[6] = 0x0F0F0F0Fu;
    const std::vector<uint8_t> bytes = WriteObjectBytes(s);

    Physics2DSettings& other = *NewSettings();
    ASSERT_TRUE(ReadObjectBytes(other, bytes));
    EXPECT_EQ(Vector2f(1.5f, -3.0f), other.m_Gravity);
    EXPECT_EQ(11, other.m_VelocityIterations);
    EXPECT_EQ(7, other.m_PositionIterations);
    EXPECT_EQ(0.3f, other.m_MaxLinearCorrection);
    EXPECT_EQ(180.0f, other.m_MaxRotationSpeed);
    EXPECT_EQ(0.03f, other.m_LinearSleepTolerance);
    EXPECT_FALSE(other.m_RaycastsStartInColliders);
    EXPECT_TRUE(other.m_ChangeStopsCallbacks);
    EXPECT_TRUE(other.GetIgnoreLayerCollision(6, 4));
    // Comparing the rewritten bytes also covers the fields that have no check of their own above.
    EXPECT_EQ(bytes, WriteObjectBytes(other));
}

// Older data: the former name of the last switch, and fewer layers than 32, whose missing masks collide with all.
TEST_F(Physics2DSettingsTest, OlderDataLoadsThroughTheSafeReader)
{
    StoredOldSettings2D stored;
    Physics2DSettings& target = *NewSettings();
    Settings2DHolder holder{&target};
    const SafeReadResult result = StoreAndSafeRead(stored, holder, false);
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(Vector2f(0.0f, -2.5f), target.m_Gravity);
    EXPECT_FALSE(target.m_RaycastsHitTriggers);
    // Stored under the former name only, so true here shows that the old name was mapped to the
    // present field.
    EXPECT_TRUE(target.m_ChangeStopsCallbacks);
    ASSERT_EQ(32u, target.m_LayerCollisionMatrix.size());
    // The five stored masks have to survive the extension to 32 unchanged.
    for (uint32_t layer = 0; layer < 5; ++layer)
        EXPECT_EQ(1u << layer, target.m_LayerCollisionMatrix[layer]);
    EXPECT_EQ(0xFFFFFFFFu, target.m_LayerCollisionMatrix[5]);
    // The order of the arguments matters: layer 10's mask was added with all bits, so it collides
    // with 3, while layer 3's stored mask 0x8 has no bit 10 and ignores it. Bit 3 itself is set,
    // so layer 3 still meets its own kind.
    EXPECT_FALSE(target.GetIgnoreLayerCollision(10, 3));
    EXPECT_TRUE(target.GetIgnoreLayerCollision(3, 10));
    EXPECT_FALSE(target.GetIgnoreLayerCollision(3, 3));

    // The streamed reader fills a short matrix the same way.
    StoredOldSettings2D shortMatrix;
    Physics2DSettings& source = *NewSettings();
    // Cut to five masks just before writing, so these bytes carry the present field names and only
    // the matrix is short.
    source.m_LayerCollisionMatrix = shortMatrix.matrix;
    const std::vector<uint8_t> bytes = WriteObjectBytes(source);
    Physics2DSettings& streamed = *NewSettings();
    ASSERT_TRUE(ReadObjectBytes(streamed, bytes));
    ASSERT_EQ(32u, streamed.m_LayerCollisionMatrix.size());
    // The fifth and last stored mask, 1 << 4, right before the added ones.
    EXPECT_EQ(0x10u, streamed.m_LayerCollisionMatrix[4]);
    EXPECT_FALSE(streamed.GetIgnoreLayerCollision(10, 3));
}
