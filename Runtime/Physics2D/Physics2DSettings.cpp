/*
 * Keeps the 2D physics settings within range and carries them into the running Box2D world.
 * UpdateBox2DProperties converts the fields to the library's units in one shared tuning record,
 * then applies the restitution threshold to existing fixtures and contacts. Values the library
 * cannot take are compared with its own, and differences are logged at once or marked pending for
 * LogPhysics2DFixedTuningOfStep. Gravity takes a separate path through UpdateBox2DGravity.
 * Changing a field alone has no effect on the world: AwakeFromLoad or one of the update methods
 * must run afterwards.
 */
#include "Runtime/Physics2D/Physics2DSettings.h"

#include <algorithm>
#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_common.h>
#include <box2d/b2_contact.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_world.h>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(Physics2DSettings, &Physics2DSettings::InitializeClass, nullptr,
                               &Physics2DSettings::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Physics2DSettings)

namespace
{
const float kPhysics2DDegToRad = 0.017453292f;
const float kPhysics2DRadToDeg = 57.29578f;
const int kPhysics2DMaxLayerIndex = 31;
// A set bit means the two layers collide, so this mask collides with every layer.
const uint32_t kPhysics2DAllLayers = 0xFFFFFFFFu;
const float kPhysics2DMinSetting = 0.0001f;
const float kPhysics2DMaxSetting = 1000000.0f;
const float kPhysics2DMaxPenetration = 1.0f;
// Relative, so that rounding in the conversion between degrees and radians does not count as a
// difference.
const float kPhysics2DTuningTolerance = 1e-5f;

// Filled by position, so the entries must keep the field order of Physics2DTuning. Angles are in
// radians.
const Physics2DTuning kPhysics2DLibraryTuning = {
    b2_polygonRadius,
    1.0f, // the library's default restitution threshold of a fixture
    b2_maxLinearCorrection,
    b2_maxAngularCorrection,
    b2_maxTranslation,
    b2_maxTranslationSquared,
    b2_maxRotation,
    b2_maxRotationSquared,
    b2_baumgarte,
    b2_toiBaumgarte,
    b2_timeToSleep,
    b2_linearSleepTolerance,
    b2_angularSleepTolerance,
};

// Shared by all of this code and overwritten whenever a settings object pushes its values.
Physics2DTuning gPhysics2DTuning = kPhysics2DLibraryTuning;

// The values the library keeps fixed, each with the settings field it comes from, that field's default (as
// InitializeDefaults sets it, in the settings' units) and whether it limits a body's motion per step; angles are
// shown in degrees.
enum Physics2DFixedTuningLimit
{
    kPhysics2DLimitsNoMotion,
    kPhysics2DLimitsTranslation,
    kPhysics2DLimitsRotation
};
struct Physics2DFixedTuningField
{
    const char* settingsName;
    // A pointer to member lets the same loop read one field from both the wanted and the library's
    // record.
    float Physics2DTuning::*field;
    bool angle;
    float settingsDefault;
    Physics2DFixedTuningLimit limit;
};
// A default changed in InitializeDefaults must change here too, or an untouched setting is taken
// for an edited one and logged at once. The squared limits are left out because they only follow
// from the plain ones.
const Physics2DFixedTuningField kPhysics2DFixedTuningFields[] = {
    {"m_MaxLinearCorrection", &Physics2DTuning::maxLinearCorrection, false, 0.2f, kPhysics2DLimitsNoMotion},
    {"m_MaxAngularCorrection", &Physics2DTuning::maxAngularCorrection, true, 8.0f, kPhysics2DLimitsNoMotion},
    {"m_MaxTranslationSpeed", &Physics2DTuning::maxTranslation, false, 100.0f, kPhysics2DLimitsTranslation},
    {"m_MaxRotationSpeed", &Physics2DTuning::maxRotation, true, 360.0f, kPhysics2DLimitsRotation},
    {"m_BaumgarteScale", &Physics2DTuning::baumgarte, false, 0.2f, kPhysics2DLimitsNoMotion},
    {"m_BaumgarteTimeOfImpactScale", &Physics2DTuning::toiBaumgarte, false, 0.75f, kPhysics2DLimitsNoMotion},
    {"m_TimeToSleep", &Physics2DTuning::timeToSleep, false, 0.5f, kPhysics2DLimitsNoMotion},
    {"m_LinearSleepTolerance", &Physics2DTuning::linearSleepTolerance, false, 0.01f, kPhysics2DLimitsNoMotion},
    {"m_AngularSleepTolerance", &Physics2DTuning::angularSleepTolerance, true, 2.0f, kPhysics2DLimitsNoMotion},
};
const int kPhysics2DFixedTuningFieldCount =
    (int)(sizeof(kPhysics2DFixedTuningFields) / sizeof(kPhysics2DFixedTuningFields[0]));
// Set when a field has been named and cleared only by ResetPhysics2DTuningMessages, so later
// pushes do not repeat a message.
bool gPhysics2DTuningLogged[kPhysics2DFixedTuningFieldCount] = {};
// Differences the settings' defaults have from the library: named only once a step meets them.
bool gPhysics2DTuningPending[kPhysics2DFixedTuningFieldCount] = {};
// True while any pending flag is set, so a step with nothing to report returns without scanning
// bodies.
bool gPhysics2DAnyTuningPending = false;

// The tolerance scales with b: for b = 0.2 a gap above 0.000002 counts. When b is 0, any gap
// counts.
bool Physics2DTuningDiffers(float a, float b)
{
    return std::fabs(a - b) > kPhysics2DTuningTolerance * std::fabs(b);
}

void LogPhysics2DFixedTuningField(int i, float wanted)
{
    const Physics2DFixedTuningField& entry = kPhysics2DFixedTuningFields[i];
    gPhysics2DTuningLogged[i] = true;
    gPhysics2DTuningPending[i] = false;
    // The records hold radians while the settings use degrees, so 0.139626 is shown as 8.
    const float scale = entry.angle ? kPhysics2DRadToDeg : 1.0f;
    const KorvaStr message =
        Format("2D physics: %s is %g in the settings, but the physics library always uses %g", entry.settingsName,
               (double)(wanted * scale), (double)((kPhysics2DLibraryTuning.*entry.field) * scale));
    DebugStringToFile(message.c_str(), 0, __FILE__, __LINE__, kLog);
}

// Each fixed value that differs from the library's is named once per process: at once when the settings changed
// it from its default, else when a step first meets it (see LogPhysics2DFixedTuningOfStep).
void LogPhysics2DFixedTuning(const Physics2DTuning& tuning)
{
    gPhysics2DAnyTuningPending = false;
    for (int i = 0; i < kPhysics2DFixedTuningFieldCount; ++i)
    {
        const Physics2DFixedTuningField& entry = kPhysics2DFixedTuningFields[i];
        const float wanted = tuning.*entry.field;
        // Pending flags are rebuilt on each push, so a difference that has since been removed from
        // the settings is no longer announced.
        gPhysics2DTuningPending[i] = false;
        if (gPhysics2DTuningLogged[i] || !Physics2DTuningDiffers(wanted, kPhysics2DLibraryTuning.*entry.field))
            continue;
        const float scale = entry.angle ? kPhysics2DRadToDeg : 1.0f;
        // Tells an edited value from an untouched one, in the settings' units. If the library's
        // rotation limit differs, a setting of 360 degrees only becomes pending, while 720 is
        // logged here.
        if (Physics2DTuningDiffers(wanted * scale, entry.settingsDefault))
            LogPhysics2DFixedTuningField(i, wanted);
        else
            gPhysics2DAnyTuningPending = gPhysics2DTuningPending[i] = true;
    }
}

// Limits a value to the range from 0.0001 to the given maximum: 0 becomes 0.0001, and 5 with a
// maximum of 1 becomes 1.
float ClampPhysics2DSetting(float value, float maximum)
{
    if (value < kPhysics2DMinSetting)
        return kPhysics2DMinSetting;
    return value > maximum ? maximum : value;
}

// Replaces the world whenever a scene is unloaded. InitializeClass and CleanupClass register and
// unregister this same function.
void Physics2DDidUnloadScene()
{
    RecreatePhysicsWorld2D();
}
}

const Physics2DTuning& GetPhysics2DTuning()
{
    return gPhysics2DTuning;
}

const Physics2DTuning& GetPhysics2DLibraryTuning()
{
    return kPhysics2DLibraryTuning;
}

// Also drops pending differences, so nothing is logged again until the next UpdateBox2DProperties
// compares the values anew.
void ResetPhysics2DTuningMessages()
{
    std::fill(gPhysics2DTuningLogged, gPhysics2DTuningLogged + kPhysics2DFixedTuningFieldCount, false);
    std::fill(gPhysics2DTuningPending, gPhysics2DTuningPending + kPhysics2DFixedTuningFieldCount, false);
    gPhysics2DAnyTuningPending = false;
}

// Checks each pending field against the bodies and stops at the first body that meets its limit.
// Fields met are logged and the rest stay pending for a later step, so the cost ends once all have
// been named.
void LogPhysics2DFixedTuningOfStep(b2World& world, float stepSeconds)
{
    if (!gPhysics2DAnyTuningPending)
        return;
    bool anyPending = false;
    for (int i = 0; i < kPhysics2DFixedTuningFieldCount; ++i)
    {
        if (!gPhysics2DTuningPending[i])
            continue;
        const Physics2DFixedTuningField& entry = kPhysics2DFixedTuningFields[i];
        const float used = kPhysics2DLibraryTuning.*entry.field;
        bool met = false;
        for (b2Body* body = world.GetBodyList(); body != nullptr && !met; body = body->GetNext())
        {
            // Static, sleeping and disabled bodies are not moved by the step, so no limit affects
            // them.
            if (body->GetType() == b2_staticBody || !body->IsAwake() || !body->IsEnabled())
                continue;
            // Velocities are per second and the library's limits per step: 150 units per second
            // over 0.02 seconds is 3 units, which meets a limit of 2. Angular velocity and its
            // limit are both in radians.
            if (entry.limit == kPhysics2DLimitsTranslation)
                met = body->GetLinearVelocity().Length() * stepSeconds > used;
            else if (entry.limit == kPhysics2DLimitsRotation)
                met = std::fabs(body->GetAngularVelocity()) * stepSeconds > used;
            else
                met = true;
        }
        if (met)
            LogPhysics2DFixedTuningField(i, gPhysics2DTuning.*entry.field);
        else
            anyPending = true;
    }
    gPhysics2DAnyTuningPending = anyPending;
}

Physics2DSettings::Physics2DSettings(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    InitializeDefaults();
}

void Physics2DSettings::InitializeClass()
{
    // Lets data stored as m_DeleteStopsCallbacks load into m_ChangeStopsCallbacks, the name
    // Transfer uses.
    RegisterAllowNameConversion("Physics2DSettings", "m_DeleteStopsCallbacks", "m_ChangeStopsCallbacks");
    GlobalCallbacks::Get().didUnloadScene.Register(&Physics2DDidUnloadScene);
    InitializePhysicsManager2D();
}

void Physics2DSettings::CleanupClass()
{
    // Unregistered before the cleanup, so a later scene unload cannot create the world again.
    GlobalCallbacks::Get().didUnloadScene.Unregister(&Physics2DDidUnloadScene);
    CleanupPhysicsManager2D();
}

// Runs from the constructor and from Reset. It ends by pushing the tuning, so merely creating a
// settings object overwrites the shared record. Gravity is only stored here and reaches the world
// through UpdateBox2DGravity.
void Physics2DSettings::InitializeDefaults()
{
    m_Gravity = Vector2f(0.0f, -9.81f);
    m_VelocityIterations = 8;
    m_PositionIterations = 3;
    m_VelocityThreshold = 1.0f;
    m_MaxLinearCorrection = 0.2f;
    m_MaxAngularCorrection = 8.0f;
    m_MaxTranslationSpeed = 100.0f;
    m_MaxRotationSpeed = 360.0f;
    m_MinPenetrationForPenalty = 0.01f;
    m_BaumgarteScale = 0.2f;
    m_BaumgarteTimeOfImpactScale = 0.75f;
    m_TimeToSleep = 0.5f;
    m_LinearSleepTolerance = 0.01f;
    m_AngularSleepTolerance = 2.0f;
    m_RaycastsHitTriggers = true;
    m_RaycastsStartInColliders = true;
    m_ChangeStopsCallbacks = false;
    UpdateBox2DProperties();
    FillLayerCollisionMatrix();
}

void Physics2DSettings::FillLayerCollisionMatrix()
{
    // Only adds missing entries: 10 existing masks keep their values and 22 full masks follow. A
    // complete matrix is left untouched, also on Reset.
    if (m_LayerCollisionMatrix.size() < (size_t)kMaxLayers)
        m_LayerCollisionMatrix.resize(kMaxLayers, kPhysics2DAllLayers);
}

void Physics2DSettings::Reset()
{
    Super::Reset();
    InitializeDefaults();
}

void Physics2DSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Loading fills only the fields, so both pushes are needed before the world follows them.
    UpdateBox2DGravity();
    UpdateBox2DProperties();
}

// Limits the stored values without pushing them to the world. Iteration counts are at least 1, and
// the tuning values stay above zero.
void Physics2DSettings::CheckConsistency()
{
    Super::CheckConsistency();
    m_VelocityIterations = std::max(m_VelocityIterations, 1);
    m_PositionIterations = std::max(m_PositionIterations, 1);
    float* const fields[] = {&m_VelocityThreshold, &m_MaxLinearCorrection, &m_MaxAngularCorrection,
                             &m_MaxTranslationSpeed, &m_MaxRotationSpeed, &m_MinPenetrationForPenalty,
                             &m_BaumgarteScale, &m_BaumgarteTimeOfImpactScale, &m_TimeToSleep,
                             &m_LinearSleepTolerance, &m_AngularSleepTolerance};
    // Comparing addresses picks out the one field with the lower ceiling of 1; the others may go
    // up to 1000000.
    for (float* field : fields)
        *field = ClampPhysics2DSetting(
            *field, field == &m_MinPenetrationForPenalty ? kPhysics2DMaxPenetration : kPhysics2DMaxSetting);
}

void Physics2DSettings::UpdateBox2DGravity()
{
    b2World* world = GetPhysicsWorld2D();
    if (world == nullptr)
        return;
    world->SetGravity(b2Vec2(m_Gravity.x, m_Gravity.y));
    // Without gravity there is no new force that a resting body would have to answer, so sleeping
    // bodies are left alone.
    if (m_Gravity.x == 0.0f && m_Gravity.y == 0.0f)
        return;
    // The library applies no gravity to sleeping bodies, so they would stay at rest under the new
    // value until something touched them. Bodies that ignore gravity, static and kinematic ones or
    // those with scale 0, are not woken.
    for (b2Body* body = world->GetBodyList(); body != nullptr; body = body->GetNext())
        if (body->GetType() == b2_dynamicBody && body->GetGravityScale() != 0.0f && !body->IsAwake())
            body->SetAwake(true);
}

// Angles are converted from degrees to radians, so 8 becomes about 0.1396, and the squares are
// derived here to match their plain values. The record is filled and compared even without a
// world; only the fixture and contact updates need one.
void Physics2DSettings::UpdateBox2DProperties()
{
    Physics2DTuning& tuning = gPhysics2DTuning;
    tuning.polygonRadius = m_MinPenetrationForPenalty;
    tuning.velocityThreshold = m_VelocityThreshold;
    tuning.maxLinearCorrection = m_MaxLinearCorrection;
    tuning.maxAngularCorrection = m_MaxAngularCorrection * kPhysics2DDegToRad;
    tuning.maxTranslation = m_MaxTranslationSpeed;
    tuning.maxTranslationSquared = m_MaxTranslationSpeed * m_MaxTranslationSpeed;
    tuning.maxRotation = m_MaxRotationSpeed * kPhysics2DDegToRad;
    tuning.maxRotationSquared = tuning.maxRotation * tuning.maxRotation;
    tuning.baumgarte = m_BaumgarteScale;
    tuning.toiBaumgarte = m_BaumgarteTimeOfImpactScale;
    tuning.timeToSleep = m_TimeToSleep;
    tuning.linearSleepTolerance = m_LinearSleepTolerance;
    tuning.angularSleepTolerance = m_AngularSleepTolerance * kPhysics2DDegToRad;
    LogPhysics2DFixedTuning(tuning);

    // The velocity threshold lives on each fixture and each contact here: a change acts from the next step.
    b2World* world = GetPhysicsWorld2D();
    if (world == nullptr)
        return;
    for (b2Body* body = world->GetBodyList(); body != nullptr; body = body->GetNext())
        for (b2Fixture* fixture = body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
            fixture->SetRestitutionThreshold(tuning.velocityThreshold);
    for (b2Contact* contact = world->GetContactList(); contact != nullptr; contact = contact->GetNext())
        contact->SetRestitutionThreshold(tuning.velocityThreshold);
}

// True when the pair is set to ignore each other, which is a cleared bit: a mask of 0xFFFFFFFB for
// layer 0 ignores layer 2. Only the row of layerA is read, so swapping the arguments gives the
// same answer only if both rows agree.
bool Physics2DSettings::GetIgnoreLayerCollision(int layerA, int layerB) const
{
    if (layerA < 0 || layerA > kPhysics2DMaxLayerIndex || layerB < 0 || layerB > kPhysics2DMaxLayerIndex)
    {
        ErrorString(Format("Failed GetIgnoreLayerCollision : layer numbers must be between 0 and %d",
                           kPhysics2DMaxLayerIndex)
                        .c_str());
        return false;
    }
    // A layer without a stored mask collides with everything, so nothing is ignored.
    if ((size_t)layerA >= m_LayerCollisionMatrix.size())
        return false;
    return (m_LayerCollisionMatrix[(size_t)layerA] & (1u << layerB)) == 0;
}
