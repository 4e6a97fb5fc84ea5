/*
 * Drives small physics scenes step by step and checks the events they report, where the bodies end
 * up and how often the filter shader runs. A KitFixture builds the scene, and its Step call fills
 * two logs: the Recorder holds contact and trigger events stamped with a step number, and the
 * ShaderLog holds one entry per filter call. Tests place the bodies, step, then read the logs,
 * clearing the Recorder first when only later events matter. Two tables cover which kinds of body
 * pair up and which report bits let events through. The threaded tests write the step out by hand
 * to look between its stages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "KitTestSupport.h"

using namespace kittest;

namespace kittest
{
// The single definition behind the extern in KitTestSupport.h. It stays null unless a KitFixture
// is alive, and TestShader then skips the logging.
ShaderLog* g_ShaderLog = nullptr;
}

namespace
{
// Keeps the events that have the given bit set, whatever other bits they carry, in the order they
// were recorded. The result is a copy, so it survives a later Clear or step.
std::vector<ContactEvent> ContactsOf(const Recorder& r, uint32_t eventBit)
{
    std::vector<ContactEvent> out;
    for (const ContactEvent& e : r.m_Contacts)
        if (e.events & eventBit)
            out.push_back(e);
    return out;
}

// A sphere dropped on a static box: found, then persists, at rest, asleep; teleported away: lost.
TEST(KitScene, DroppedSphereTouchesRestsSleepsAndLosesTouchWhenTeleported)
{
    KitFixture w;
    rbk::RigidStatic* floor = w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(5, 0.5f, 5));
    // Only the ball asks for reports; the floor's word 0 is 0. TestShader ORs the two words, so
    // one asking side is enough. The centre should come to rest at 1.0, the floor's top at 0.5
    // plus the radius of 0.5.
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(0, 3, 0), rbk::SphereGeometry(0.5f), false, false, kReportAll);
    w.Steps(100); // two seconds at 50 Hz

    const auto& contacts = w.m_Recorder.m_Contacts;
    // ASSERT rather than EXPECT, because the lines below index element 0.
    ASSERT_FALSE(contacts.empty());
    EXPECT_EQ(rbk::eNOTIFY_TOUCH_FOUND, contacts[0].events);
    EXPECT_TRUE(ContactsOf(w.m_Recorder, rbk::eNOTIFY_TOUCH_PERSISTS).size() > 5);
    EXPECT_TRUE(ContactsOf(w.m_Recorder, rbk::eNOTIFY_TOUCH_LOST).empty());
    // Starts at 1: after the first event there may be no second found, which would mean that the
    // ball bounced off and touched again.
    for (size_t i = 1; i < contacts.size(); ++i)
        EXPECT_EQ(rbk::eNOTIFY_TOUCH_PERSISTS, contacts[i].events) << i;
    // The fall takes about 0.64 s.
    EXPECT_GE(contacts[0].step, 30);
    // Falling 2 m takes sqrt(2 * 2 / 9.81) = 0.64 s, or about 32 steps of 0.02 s. Step numbers
    // start at 1, and the window leaves a few steps for the solver's own timing.
    EXPECT_LE(contacts[0].step, 36);
    EXPECT_NEAR(1.0f, ball->getGlobalPose().p.y, 0.02f);
    EXPECT_TRUE(ball->isSleeping());
    EXPECT_NEAR(0.0f, Magnitude(ball->getLinearVelocity()), 1e-6f);

    w.m_Recorder.Clear();
    // Clear empties the event lists but leaves the step counter running. The new pose must wake
    // the sleeping ball, or the next step could pass it over and the lost event would not come.
    ball->setGlobalPose(rbk::Pose(Vector3f(0, 20, 0)));
    EXPECT_FALSE(ball->isSleeping());
    w.Step();
    ASSERT_EQ(1u, w.m_Recorder.m_Contacts.size());
    EXPECT_EQ(rbk::eNOTIFY_TOUCH_LOST, w.m_Recorder.m_Contacts[0].events);
    // Both flag words are zero because the shapes and actors still exist; they only moved apart.
    // The removal tests below expect set bits here instead.
    EXPECT_EQ(0u, w.m_Recorder.m_Contacts[0].pairFlags);
    EXPECT_EQ(0u, w.m_Recorder.m_Contacts[0].headerFlags);
    // The floor was created first, so it is side 0 and the ball is side 1.
    EXPECT_EQ(floor, w.m_Recorder.m_Contacts[0].actors[0]);
    EXPECT_EQ(ball, w.m_Recorder.m_Contacts[0].actors[1]);
}

// A kinematic sphere swept through a static trigger box: found and lost once each, in the steps where the
// geometry starts and stops overlapping (|x| < 1 for a sphere of 0.5 and a box of half size 0.5).
TEST(KitScene, KinematicSphereSweptThroughTriggerReportsFoundAndLostOnce)
{
    KitFixture w;
    rbk::RigidStatic* trigger = w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f), true);
    // The odd start of -3.05 keeps every sampled position 0.05 away from the limits at x = -1 and
    // x = 1, so float rounding can't decide in which step the overlap starts or ends.
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(-3.05f, 0, 0), rbk::SphereGeometry(0.5f), true);
    for (int k = 1; k <= 60; ++k)
    {
        // The target is set before the step that is to carry the ball there. After step k the ball
        // is at -3.05 + 0.1 * k: step 20 gives -1.05, still outside, and step 21 gives -0.95,
        // inside.
        ball->setKinematicTarget(rbk::Pose(Vector3f(-3.05f + 0.1f * (float)k, 0, 0)));
        w.Step();
    }
    const auto& events = w.m_Recorder.m_Triggers;
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ((uint32_t)rbk::eNOTIFY_TOUCH_FOUND, events[0].status);
    EXPECT_EQ(21, events[0].step); // x = -0.95
    EXPECT_EQ((uint32_t)rbk::eNOTIFY_TOUCH_LOST, events[1].status);
    EXPECT_EQ(41, events[1].step); // x = 1.05
    EXPECT_EQ(w.FirstShape(*trigger), events[0].trigger);
    EXPECT_EQ(w.FirstShape(*ball), events[0].other);
    EXPECT_EQ(0u, events[0].flags);
    EXPECT_NEAR(2.95f, ball->getGlobalPose().p.x, 1e-4f);
    // A pair with a trigger in it reports through onTrigger and leaves no contact event.
    EXPECT_TRUE(w.m_Recorder.m_Contacts.empty());
}

// How a side of a PairRow is built. Make turns the kind into a static actor or a dynamic one, with
// the kinematic flag where asked.
enum Kind
{
    kStatic,
    kKinematic,
    kDynamic
};

// One row of the pairing table. A is a box at the origin and B a sphere above it that already
// overlaps it, so a missing event means that no pair formed and not that the two never met.
struct PairRow
{
    const char* name;
    Kind kindA;
    bool triggerA;
    Kind kindB;
    bool triggerB;
    int shaderCalls;    // 1: a pair forms; 0: none
    bool triggerEvent;  // found reported through onTrigger
    bool contactEvent;  // found reported through onContact
    // Read only when B is dynamic; the other rows leave it false and their B has to stay exactly
    // where it was.
    bool bPushedUp;     // B (a dynamic above A) is pushed out rather than falling into A
};

class KitPairing : public testing::TestWithParam<PairRow>
{
};

// Both sides request all reports, so an absent event can't be put down to a missing request. The
// kinematic choice matters only on the dynamic path.
rbk::RigidActor* Make(KitFixture& w, Kind kind, bool trigger, const Vector3f& at, const rbk::Geometry& geometry)
{
    if (kind == kStatic)
        return w.Static(at, geometry, trigger, kReportAll);
    return w.Dynamic(at, geometry, kind == kKinematic, trigger, kReportAll);
}

TEST_P(KitPairing, PairsFormOnlyWhereTheKitPairsThem)
{
    const PairRow& row = GetParam();
    KitFixture w;
    rbk::RigidActor* a = Make(w, row.kindA, row.triggerA, Vector3f(0, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f));
    // With gravity on, A would drop away beneath B, and B's height would no longer tell whether
    // the pair pushes it out.
    if (row.kindA == kDynamic)
        static_cast<rbk::RigidDynamic*>(a)->setActorFlag(rbk::eDISABLE_GRAVITY, true);
    // The box reaches up to 0.5 and the sphere down to 0.9 - 0.5 = 0.4, so they start 0.1 deep in
    // each other.
    rbk::RigidActor* b = Make(w, row.kindB, row.triggerB, Vector3f(0, 0.9f, 0), rbk::SphereGeometry(0.5f));
    const float startY = b->getGlobalPose().p.y;
    w.Steps(5);
    // The count covers all five steps, so a value of 1 also shows that a lasting pair isn't
    // filtered again on each step.
    EXPECT_EQ(row.shaderCalls, (int)w.m_Shader.calls.size());
    bool triggerFound = false;
    for (const TriggerEvent& e : w.m_Recorder.m_Triggers)
        triggerFound = triggerFound || e.status == rbk::eNOTIFY_TOUCH_FOUND;
    // Compared with the row in both directions: an unexpected event fails the test just as a
    // missing one does.
    EXPECT_EQ(row.triggerEvent, triggerFound);
    EXPECT_EQ(row.contactEvent, !ContactsOf(w.m_Recorder, rbk::eNOTIFY_TOUCH_FOUND).empty());
    if (row.kindB == kDynamic)
    {
        const float y = b->getGlobalPose().p.y;
        // The two limits leave a gap between them. A supported B may sink by up to 0.02, while one
        // that falls freely must drop by more than 0.05.
        if (row.bPushedUp)
            EXPECT_GT(y, startY - 0.02f);
        else
            EXPECT_LT(y, startY - 0.05f); // free fall: 0.059 m in five steps of 0.02 s
    }
    else
        EXPECT_EQ(startY, b->getGlobalPose().p.y); // nothing moves a static or a kinematic without a target
}

// The rows follow three rules. Two solids pair only if at least one of them is a dynamic that
// isn't kinematic. A trigger pairs with a solid unless both actors are static. Two triggers don't
// pair at all, so B in that row falls freely. The name function gives each case its row name,
// which must be unique and made of characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Table, KitPairing,
    testing::Values(PairRow{ "StaticStatic", kStatic, false, kStatic, false, 0, false, false, false },
                    PairRow{ "StaticTriggerStatic", kStatic, true, kStatic, false, 0, false, false, false },
                    PairRow{ "KinematicInStaticTrigger", kStatic, true, kKinematic, false, 1, true, false, false },
                    PairRow{ "KinematicTriggerOnStatic", kStatic, false, kKinematic, true, 1, true, false, false },
                    PairRow{ "KinematicOnStaticSolid", kStatic, false, kKinematic, false, 0, false, false, false },
                    PairRow{ "KinematicOnKinematic", kKinematic, false, kKinematic, false, 0, false, false, false },
                    PairRow{ "TriggerOnTrigger", kKinematic, true, kDynamic, true, 0, false, false, false },
                    PairRow{ "DynamicOnStatic", kStatic, false, kDynamic, false, 1, false, true, true },
                    PairRow{ "DynamicOnKinematic", kKinematic, false, kDynamic, false, 1, false, true, true },
                    PairRow{ "DynamicOnDynamic", kDynamic, false, kDynamic, false, 1, false, true, true },
                    PairRow{ "DynamicInStaticTrigger", kStatic, true, kDynamic, false, 1, true, false, false },
                    PairRow{ "DynamicTriggerOnStatic", kStatic, false, kDynamic, true, 1, true, false, false }),
    [](const testing::TestParamInfo<PairRow>& info) { return std::string(info.param.name); });

TEST(KitScene, MovedStaticUpdatesItsBroadphaseBounds)
{
    KitFixture w;
    rbk::RigidStatic* gem = w.Static(Vector3f(10, 0, 0), rbk::BoxGeometry(0.3f, 0.3f, 0.3f), true);
    // The kinematic sphere gets no target, so it stays at the origin and the overlaps come and go
    // only through the static's moves.
    w.Dynamic(Vector3f(0, 0, 0), rbk::SphereGeometry(0.5f), true);
    w.Steps(2);
    EXPECT_TRUE(w.m_Recorder.m_Triggers.empty());
    // The box now spans x from 0.2 to 0.8 and cuts into the sphere, which reaches to 0.5. Found
    // has to come although the actor that moved is a static one.
    gem->setGlobalPose(rbk::Pose(Vector3f(0.5f, 0, 0)));
    w.Step();
    ASSERT_EQ(1u, w.m_Recorder.m_Triggers.size());
    EXPECT_EQ((uint32_t)rbk::eNOTIFY_TOUCH_FOUND, w.m_Recorder.m_Triggers[0].status);
    gem->setGlobalPose(rbk::Pose(Vector3f(-10, 0, 0)));
    w.Step();
    ASSERT_EQ(2u, w.m_Recorder.m_Triggers.size());
    EXPECT_EQ((uint32_t)rbk::eNOTIFY_TOUCH_LOST, w.m_Recorder.m_Triggers[1].status);
    // Queries see the static where it now is.
    rbk::RaycastBuffer hit;
    // The ray covers x from -20 to -5. The box's near face is at -10.3, a distance of 9.7, while
    // its two former places and the sphere all lie out of reach, so only up-to-date bounds can
    // give this hit.
    EXPECT_TRUE(w.m_Scene->raycast(Vector3f(-20, 0, 0), Vector3f(1, 0, 0), 15.0f, hit));
    EXPECT_EQ(gem, hit.block.actor);
}

TEST(KitScene, ShapesOfOneBodyNeverPair)
{
    KitFixture w;
    rbk::RigidDynamic* body = w.Dynamic(Vector3f(0, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f), false, false, kReportAll);
    // The two added spheres sit at x = 0.3 and x = -0.3, deep inside the box. One is solid and the
    // other a trigger, so both kinds of pair would have reason to form if shapes of one actor were
    // matched.
    w.AddShape(*body, rbk::SphereGeometry(0.5f), false, kReportAll, 2, rbk::Pose(Vector3f(0.3f, 0, 0)));
    w.AddShape(*body, rbk::SphereGeometry(0.5f), true, kReportAll, 2, rbk::Pose(Vector3f(-0.3f, 0, 0)));
    // Without gravity, any movement could come only from the body's own shapes pushing on each
    // other, which the last check rules out.
    body->setActorFlag(rbk::eDISABLE_GRAVITY, true);
    w.Steps(3);
    // The log stays empty, so such shapes are left out before the filter shader is asked and not
    // suppressed by it.
    EXPECT_TRUE(w.m_Shader.calls.empty());
    EXPECT_TRUE(w.m_Recorder.m_Contacts.empty());
    EXPECT_TRUE(w.m_Recorder.m_Triggers.empty());
    EXPECT_NEAR(0.0f, Magnitude(body->getGlobalPose().p), 1e-5f);
}

// The shader sees each new pair once, with both sides' words as written (a 64-bit pointer split over words 1 and
// 3 comes back whole) and their kinds.
TEST(KitScene, FilterShaderSeesEachNewPairOnceWithTheWordsAsWritten)
{
    KitFixture w;
    rbk::RigidStatic* trigger = w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f), true);
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(0.2f, 0, 0), rbk::SphereGeometry(0.5f), true);
    // Static only to have a real address to send through the words; its value isn't used.
    static int marker;
    const uint64_t pointer = (uint64_t)(uintptr_t)&marker;
    // Word 1 takes the low half of the address and word 3 the high half. Word 2 must keep the bit
    // of value 16 clear on both sides, because TestShader suppresses a pair that has it.
    const rbk::FilterData triggerWords(0x00021C05u, (uint32_t)pointer, 1u, (uint32_t)(pointer >> 32));
    const rbk::FilterData ballWords(0xFFFFFF1Fu, 0xDEADBEEFu, 0x80000002u, 0x12345678u);
    // The words are replaced after the actors joined the scene but before its first step. The
    // shader runs during the step, so it must see these and not the ones that AddShape wrote.
    w.FirstShape(*trigger)->setSimulationFilterData(triggerWords);
    w.FirstShape(*ball)->setSimulationFilterData(ballWords);
    w.Steps(10);
    // Ten steps of lasting overlap still give a single call.
    ASSERT_EQ(1u, w.m_Shader.calls.size());
    const ShaderLog::Call& call = w.m_Shader.calls[0];
    // Side 0 is the shape created first.
    EXPECT_TRUE(call.d0 == triggerWords);
    EXPECT_TRUE(call.d1 == ballWords);
    // Puts the address together again, word 3 shifted up by 32 bits and word 1 below it. The cast
    // to 64 bits must come before the shift, since a 32-bit value can't be shifted by 32.
    EXPECT_EQ(&marker, (int*)(uintptr_t)(((uint64_t)call.d0.word3 << 32) | call.d0.word1));
    EXPECT_EQ(rbk::ActorType::eRIGID_STATIC, rbk::GetFilterObjectType(call.a0));
    EXPECT_TRUE(rbk::FilterObjectIsTrigger(call.a0));
    EXPECT_FALSE(rbk::FilterObjectIsKinematic(call.a0));
    EXPECT_EQ(rbk::ActorType::eRIGID_DYNAMIC, rbk::GetFilterObjectType(call.a1));
    EXPECT_TRUE(rbk::FilterObjectIsKinematic(call.a1));
    EXPECT_FALSE(rbk::FilterObjectIsTrigger(call.a1));
}

TEST(KitScene, DefaultShaderGivesTheDefaultPairFlags)
{
    rbk::PairFlags flags = 0;
    EXPECT_EQ(rbk::eFILTER_DEFAULT, rbk::DefaultSimulationFilterShader(rbk::eFILTER_OBJECT_TRIGGER, rbk::FilterData(),
                                                                       1, rbk::FilterData(), flags, nullptr, 0));
    // 0x14 is 4 | 16, the found and lost bits that the report table below uses.
    EXPECT_EQ(0x14u, flags);
    // The flags still hold 0x14 from the first call. The exact result below shows that the shader
    // overwrites them instead of adding to them.
    rbk::DefaultSimulationFilterShader(0, rbk::FilterData(), 1 | rbk::eFILTER_OBJECT_KINEMATIC, rbk::FilterData(),
                                       flags, nullptr, 0);
    EXPECT_EQ(0x401u, flags);
    EXPECT_EQ(0x801u, (uint32_t)rbk::eRESOLVE_CONTACTS_CCD);
}

TEST(KitScene, SuppressedPairNeverTouchesNorResponds)
{
    KitFixture w;
    // Set before the first step, because the shader's answer for a pair is asked for only once.
    // TestShader logs the call before it suppresses the pair, so the count below is still 1.
    w.m_Shader.suppressAll = true;
    w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(5, 0.5f, 5), false, kReportAll);
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(0, 1.2f, 0), rbk::SphereGeometry(0.5f), false, false, kReportAll);
    w.Steps(25);
    EXPECT_EQ(1u, w.m_Shader.calls.size());
    EXPECT_TRUE(w.m_Recorder.m_Contacts.empty());
    // In 25 steps a free ball drops 9.81 * 0.02 * 0.02 * (1 + 2 + ... + 25) = 1.28 m, from 1.2 to
    // about -0.08. Had the floor held it, it would have stopped at 1.0.
    EXPECT_LT(ball->getGlobalPose().p.y, 0.0f); // fell through the floor
}

// One row of the report table: the bits asked for and what must then be recorded over a touch of
// five steps followed by a teleport. Found and lost are exact counts, while persists and points
// only say whether there was at least one.
struct ReportRow
{
    const char* name;
    uint32_t bits;      // requested pair flags
    int found;
    bool persists;
    int lost;
    bool points;
};

class KitReports : public testing::TestWithParam<ReportRow>
{
};

TEST_P(KitReports, ReportBitsGateContactEventsAndPoints)
{
    const ReportRow& row = GetParam();
    KitFixture w;
    w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(5, 0.5f, 5));
    // The ball starts in touch with the floor, whose top is at 0.5. The bits move up by 8 because
    // TestShader shifts word 0 down by 8 to get the pair flags; 4 is sent as 0x400 and comes back
    // as 4.
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(0, 1.0f, 0), rbk::SphereGeometry(0.5f), false, false, row.bits << 8);
    w.Steps(5);
    ball->setGlobalPose(rbk::Pose(Vector3f(0, 20, 0)));
    // Two steps, so that a lost event repeated in the second one would push the count to 2.
    w.Steps(2);
    int found = 0, lost = 0;
    bool persists = false, points = false;
    for (const ContactEvent& e : w.m_Recorder.m_Contacts)
    {
        found += (e.events & rbk::eNOTIFY_TOUCH_FOUND) ? 1 : 0;
        lost += (e.events & rbk::eNOTIFY_TOUCH_LOST) ? 1 : 0;
        persists = persists || (e.events & rbk::eNOTIFY_TOUCH_PERSISTS);
        // Points on a single event are enough. Rows without the 512 bit must record none, even
        // where events arrive.
        points = points || !e.points.empty();
    }
    EXPECT_EQ(row.found, found);
    EXPECT_EQ(row.persists, persists);
    EXPECT_EQ(row.lost, lost);
    EXPECT_EQ(row.points, points);
}

// The bits are found 4, persists 8, lost 16 and contact points 512. The first row requests
// nothing: the pair still gets the contact defaults from TestShader but must stay silent.
INSTANTIATE_TEST_SUITE_P(
    Table, KitReports,
    testing::Values(ReportRow{ "None", 0, 0, false, 0, false }, ReportRow{ "Found", 4, 1, false, 0, false },
                    ReportRow{ "Persists", 8, 0, true, 0, false }, ReportRow{ "Lost", 16, 0, false, 1, false },
                    ReportRow{ "FoundWithPoints", 4 | 512, 1, false, 0, true },
                    ReportRow{ "EnterExitPoints", 4 | 16 | 512, 1, false, 1, true },
                    ReportRow{ "All", 4 | 8 | 16 | 512, 1, true, 1, true }),
    [](const testing::TestParamInfo<ReportRow>& info) { return std::string(info.param.name); });

TEST(KitScene, RewritingFilterDataKeepsALivePairsFlags)
{
    KitFixture w;
    w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(5, 0.5f, 5));
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(0, 1.0f, 0), rbk::SphereGeometry(0.5f), false, false, kReportAll);
    w.Steps(3);
    // Word 0 drops to 0, which would request no reports at all if the pair were filtered again.
    w.FirstShape(*ball)->setSimulationFilterData(rbk::FilterData(0, 0, 2, 0));
    w.m_Recorder.Clear();
    w.Steps(3);
    // One persists event for each of the three steps: the pair keeps the flags it was given when
    // it formed, and the shader isn't called a second time.
    EXPECT_EQ(3u, ContactsOf(w.m_Recorder, rbk::eNOTIFY_TOUCH_PERSISTS).size());
    EXPECT_EQ(1u, w.m_Shader.calls.size());
}

// A box at rest on a box touches at its four bottom corners; a sphere on a floor at one point below its centre,
// the normal pointing from shape 1 (the sphere) towards shape 0 (the floor).
TEST(KitScene, ContactPointsOfBoxOnBoxAndSphereOnFloor)
{
    KitFixture w;
    w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(5, 0.5f, 5));
    w.Dynamic(Vector3f(0, 1.0f, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f), false, false, kReportAll);
    w.Dynamic(Vector3f(3, 1.0f, 0), rbk::SphereGeometry(0.5f), false, false, kReportAll);
    w.Steps(10); // settled, not yet asleep
    // Clearing just before a single step leaves exactly one event per touching pair.
    w.m_Recorder.Clear();
    w.Step();
    ASSERT_EQ(2u, w.m_Recorder.m_Contacts.size());
    // Events come in the order in which the pairs' bodies were created, the box before the sphere.
    // These references point into the recorder's vector, so they hold only until the next step or
    // Clear.
    const ContactEvent& box = w.m_Recorder.m_Contacts[0];
    const ContactEvent& sphere = w.m_Recorder.m_Contacts[1];
    ASSERT_EQ(4u, box.points.size());
    for (const rbk::ContactPairPoint& p : box.points)
    {
        // The corners lie at x and z of plus or minus 0.5 in the floor's top plane y = 0.5; the
        // absolute value covers all four with one check.
        EXPECT_NEAR(0.5f, std::fabs(p.position.x), 0.02f);
        EXPECT_NEAR(0.5f, std::fabs(p.position.z), 0.02f);
        EXPECT_NEAR(0.5f, p.position.y, 0.02f);
        EXPECT_NEAR(-1.0f, p.normal.y, 1e-3f);
        // Shape 0 is a plain box, and its face index comes back with all bits set.
        EXPECT_EQ(0xFFFFFFFFu, p.internalFaceIndex0);
    }
    ASSERT_EQ(1u, sphere.points.size());
    EXPECT_NEAR(3.0f, sphere.points[0].position.x, 0.01f);
    EXPECT_NEAR(0.5f, sphere.points[0].position.y, 0.01f);
    EXPECT_NEAR(-1.0f, sphere.points[0].normal.y, 1e-3f);
    EXPECT_NEAR(0.0f, sphere.points[0].separation, 0.01f);
}

TEST(KitScene, DetachedShapeReportsLostWithTheRemovedShapeFlag)
{
    KitFixture w;
    rbk::RigidStatic* floor = w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(5, 0.5f, 5));
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(0, 1.0f, 0), rbk::SphereGeometry(0.5f), false, false, kReportAll);
    // Fetched while the shape is still attached, because FirstShape can't find it afterwards. It
    // is then only compared as an address.
    rbk::Shape* shape = w.FirstShape(*ball);
    w.Steps(3);
    w.m_Recorder.Clear();
    ball->detachShape(*shape);
    w.Step();
    ASSERT_EQ(1u, w.m_Recorder.m_Contacts.size());
    const ContactEvent& e = w.m_Recorder.m_Contacts[0];
    EXPECT_EQ(rbk::eNOTIFY_TOUCH_LOST, e.events);
    // The ball is side 1, so the bit for shape 1 is set. The header flags stay 0 because the actor
    // itself is still there.
    EXPECT_EQ((uint32_t)rbk::eREMOVED_SHAPE_1, e.pairFlags);
    EXPECT_EQ(0u, e.headerFlags);
    EXPECT_EQ(shape, e.shapes[1]);
    EXPECT_EQ(w.FirstShape(*floor), e.shapes[0]);
    w.m_Recorder.Clear();
    // Two further steps show that the loss is reported once and not repeated.
    w.Steps(2);
    EXPECT_TRUE(w.m_Recorder.m_Contacts.empty());
}

TEST(KitScene, ReleasedActorReportsLostWithRemovedFlagsBeforeNewPairs)
{
    KitFixture w;
    w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(5, 0.5f, 5));
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(0, 1.0f, 0), rbk::SphereGeometry(0.5f), false, false, kReportAll);
    w.Steps(3);
    w.m_Recorder.Clear();
    // Forget must come with the release, or the fixture's destructor would release the same actor
    // a second time.
    w.Forget(ball);
    ball->release();
    // Already touching the floor when added, so its found event falls in the same step as the lost
    // event of the released ball. That makes the order of the two visible.
    w.Dynamic(Vector3f(2, 1.0f, 0), rbk::SphereGeometry(0.5f), false, false, kReportAll);
    w.Step();
    ASSERT_EQ(2u, w.m_Recorder.m_Contacts.size());
    EXPECT_EQ(rbk::eNOTIFY_TOUCH_LOST, w.m_Recorder.m_Contacts[0].events);
    EXPECT_EQ((uint32_t)rbk::eREMOVED_SHAPE_1, w.m_Recorder.m_Contacts[0].pairFlags);
    // Releasing the actor sets the header's actor bit as well as the pair's shape bit; detaching a
    // shape sets only the latter.
    EXPECT_EQ((uint32_t)rbk::eREMOVED_ACTOR_1, w.m_Recorder.m_Contacts[0].headerFlags);
    EXPECT_EQ(ball, w.m_Recorder.m_Contacts[0].actors[1]);
    EXPECT_EQ(rbk::eNOTIFY_TOUCH_FOUND, w.m_Recorder.m_Contacts[1].events);
}

TEST(KitScene, TurningATriggerSolidEndsItsPairsAndAReleasedTriggerReportsRemoved)
{
    KitFixture w;
    rbk::RigidStatic* trigger = w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f), true);
    // Kinematic, so that it pairs with the static while that is a trigger and stops pairing once
    // it is solid.
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(0.5f, 0, 0), rbk::SphereGeometry(0.5f), true);
    w.Step();
    ASSERT_EQ(1u, w.m_Recorder.m_Triggers.size());
    w.m_Recorder.Clear();
    // Trigger to solid: the pair ends (kinematic against a static solid pairs no more).
    w.FirstShape(*trigger)->setFlag(rbk::eSIMULATION_SHAPE, true);
    // Setting the simulation flag must also have cleared the trigger flag: a shape is one or the
    // other. The scene query flag is untouched.
    EXPECT_EQ((rbk::ShapeFlags)(rbk::eSIMULATION_SHAPE | rbk::eSCENE_QUERY_SHAPE), w.FirstShape(*trigger)->getFlags());
    w.Step();
    ASSERT_EQ(1u, w.m_Recorder.m_Triggers.size());
    EXPECT_EQ((uint32_t)rbk::eNOTIFY_TOUCH_LOST, w.m_Recorder.m_Triggers[0].status);
    // The shape still exists and still overlaps, yet the end of the pair is reported as a removed
    // trigger shape.
    EXPECT_EQ((uint32_t)rbk::eREMOVED_SHAPE_TRIGGER, w.m_Recorder.m_Triggers[0].flags);
    // Back to a trigger: a new pair, found again; then the trigger's actor goes.
    w.FirstShape(*trigger)->setFlag(rbk::eTRIGGER_SHAPE, true);
    // Clearing after the flag change loses nothing, because events are delivered only while a
    // step's results are fetched.
    w.m_Recorder.Clear();
    w.Step();
    ASSERT_EQ(1u, w.m_Recorder.m_Triggers.size());
    EXPECT_EQ((uint32_t)rbk::eNOTIFY_TOUCH_FOUND, w.m_Recorder.m_Triggers[0].status);
    w.m_Recorder.Clear();
    // Saved before the release, since the actor can't be asked for its shape afterwards. Only the
    // address is compared below.
    rbk::Shape* triggerShape = w.FirstShape(*trigger);
    w.Forget(trigger);
    trigger->release();
    w.Step();
    ASSERT_EQ(1u, w.m_Recorder.m_Triggers.size());
    EXPECT_EQ(triggerShape, w.m_Recorder.m_Triggers[0].trigger);
    EXPECT_EQ((uint32_t)rbk::eREMOVED_SHAPE_TRIGGER, w.m_Recorder.m_Triggers[0].flags);
    (void)ball;
}

// Equal runs give equal event sequences.
TEST(KitScene, EventOrderFollowsCreationAndRepeats)
{
    // Builds a fresh scene on each call and returns its events in a form that can be compared
    // between runs.
    auto run = []() {
        KitFixture w;
        w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(10, 0.5f, 10));
        std::vector<rbk::RigidActor*> balls;
        // Twelve balls in a grid of four by three, each 0.4 higher than the one before, so that
        // they land at different times. Ball 0 starts at (-3, 1.5, -1) and ball 11 at (1.5, 5.9,
        // 1).
        for (int i = 0; i < 12; ++i)
            balls.push_back(w.Dynamic(Vector3f((float)(i % 4) * 1.5f - 3, 1.5f + 0.4f * (float)i, (float)(i / 4) - 1),
                                      rbk::SphereGeometry(0.5f), false, false, kReportAll));
        w.Steps(60);
        std::vector<std::pair<int, int>> order;
        for (const ContactEvent& e : w.m_Recorder.m_Contacts)
        {
            // Each run allocates its own actors, so addresses can't be compared between runs; the
            // place in creation order can. It stays -1 if side 1 isn't one of the balls.
            int index = -1;
            for (size_t i = 0; i < balls.size(); ++i)
                if (balls[i] == e.actors[1])
                    index = (int)i;
            // Packs ball and event into one number: ball 3 with a found event (4) gives 304. The
            // event bits requested here, 4, 8 and 16, add up to less than 100 and so can't run
            // into the index.
            order.push_back({ e.step, index * 100 + (int)e.events });
        }
        return order;
    };
    const auto first = run();
    // Two empty lists would compare equal and prove nothing.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, run());
}

// The parameter is the number of worker threads in the job queue.
class KitThreads : public testing::TestWithParam<int>
{
};

// The step runs as one job and the completion task after it; events only inside fetchResults, on its thread.
TEST_P(KitThreads, StepRunsAsAJobAndEventsComeOnlyFromFetchResults)
{
    KitFixture w(GetParam());
    w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f), true);
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(-2, 0, 0), rbk::SphereGeometry(0.5f), true);
    w.Static(Vector3f(0, -2, 0), rbk::BoxGeometry(5, 0.5f, 5));
    // Falls from 0 to -1.2 in about half a second, 25 of the 40 steps, so contact events are
    // certain to be recorded as well. At z = 2 it stays clear of the trigger and the swept ball.
    w.Dynamic(Vector3f(0, 0, 2), rbk::SphereGeometry(0.3f), false, false, kReportAll);
    // Asks the scene, without blocking, whether the step has finished at the moment the completion
    // runs. The base run must still be called to note the thread; the waiting loop watches m_Done,
    // which the base class sets in release.
    struct OrderedCompletion : CompletionTask
    {
        rbk::Scene* scene = nullptr;
        bool stepDoneFirst = false;
        void run() override
        {
            stepDoneFirst = scene->checkResults(false);
            CompletionTask::run();
        }
    };
    for (int k = 0; k < 40; ++k)
    {
        // At k = 10 and k = 30 the ball sits right on the overlap limit, so rounding may shift the
        // events by a step. For that reason only their number is checked below.
        ball->setKinematicTarget(rbk::Pose(Vector3f(-2.0f + 0.1f * (float)k, 0, 0)));
        // Lives on the stack for one pass, so the loop must not leave this scope before m_Done is
        // set.
        OrderedCompletion completion;
        completion.scene = w.m_Scene;
        completion.setContinuation(*w.m_Scene->getTaskManager(), nullptr);
        // Read before simulate, as a worker may take up the step at once.
        const int submitted = w.m_Dispatcher.m_Submitted.load();
        ASSERT_TRUE(w.m_Scene->simulate(0.02f, &completion));
        EXPECT_FALSE(w.m_Scene->simulate(0.02f, nullptr)); // one step at a time
        // Given up only after simulate has received the completion, the same order as in
        // KitFixture::Step.
        completion.removeReference();
        while (!completion.m_Done.load())
        {
            // With zero workers this thread has to run the jobs itself or the wait would not end.
            // With workers it helps out, and yields when it found no job to run.
            if (!ExecuteOneJobQueueJob())
                sched_yield();
        }
        EXPECT_TRUE(completion.stepDoneFirst);
        EXPECT_EQ(submitted + 2, w.m_Dispatcher.m_Submitted.load()); // the step, then the completion
        // Opens the window in which Recorder::Note accepts callbacks; one that arrives outside it
        // sets m_OutsideFetch.
        w.m_Recorder.m_InFetch = true;
        EXPECT_TRUE(w.m_Scene->fetchResults(true));
        w.m_Recorder.m_InFetch = false;
        // Counted after the fetch here, so steps are numbered from 0, unlike in KitFixture::Step,
        // which counts first.
        ++w.m_Recorder.m_Step;
    }
    EXPECT_TRUE(w.m_Scene->fetchResults(true)); // nothing in flight: at once
    EXPECT_EQ(2u, w.m_Recorder.m_Triggers.size());
    EXPECT_FALSE(w.m_Recorder.m_Contacts.empty());
    // Both flags stay set once raised, so checking them at the end covers all 40 steps.
    EXPECT_FALSE(w.m_Recorder.m_WrongThread);
    EXPECT_FALSE(w.m_Recorder.m_OutsideFetch);
}

// Zero workers leaves the jobs to the waiting thread, one gives a single helper, and three lets
// several threads compete for them.
INSTANTIATE_TEST_SUITE_P(Workers, KitThreads, testing::Values(0, 1, 3),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Workers"; });
} // namespace

// More touching pairs than the scene keeps ready-made contact blocks for: every pair still collides.
TEST(KitScene, EveryPairCollidesBeyondThePooledContacts)
{
    KitFixture w;
    // Must stay above the number of pooled contacts, or the test would no longer reach the case it
    // is for.
    const int kPairs = 600;
    std::vector<rbk::RigidDynamic*> boxes;
    for (int i = 0; i < kPairs; ++i)
    {
        // A grid of 30 columns and 20 rows with a spacing of 2. The boxes are 1 wide, which leaves
        // gaps of 1, so each dynamic box touches only the static one below it. Box 599 stands at x
        // = 58, z = 38.
        const float x = 2.0f * (float)(i % 30), z = 2.0f * (float)(i / 30);
        w.Static(Vector3f(x, 0, z), rbk::BoxGeometry(0.5f, 0.5f, 0.5f));
        // Placed exactly on top: its underside is at 0.5, where the static box ends. No reports
        // are requested, so the test judges by height alone.
        boxes.push_back(w.Dynamic(Vector3f(x, 1.0f, z), rbk::BoxGeometry(0.5f, 0.5f, 0.5f)));
    }
    w.Steps(30); // unsupported, a box would have fallen 1.7 m
    int resting = 0;
    // Counts the boxes still within 0.05 of their starting height; a pair without contacts would
    // let its box fall far past that.
    for (rbk::RigidDynamic* box : boxes)
        resting += std::abs(box->getGlobalPose().p.y - 1.0f) < 0.05f ? 1 : 0;
    EXPECT_EQ(resting, kPairs);
}
