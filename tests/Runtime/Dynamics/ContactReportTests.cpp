/*
 * Checks which game objects get trigger, collision and joint break messages from the physics
 * manager, in what order and with what data. The tests place objects whose receivers append what
 * they hear to one static log, then either run fixed steps or hand the manager made-up events and
 * records. The log is then compared, mostly as text lines, with the expected messages. Since the
 * log is shared by all receivers, a comparison holds only the messages since it was last emptied.
 * Recording and delivery are separate stages: onContact and onConstraintBreak store records, and
 * ProcessRecordedReports sends them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DynamicsWorld.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// One entry is receiver, message and the other side's object name, as in "Gem OnTriggerEnter
// Ball".
typedef std::vector<std::string> Lines;

// Adds short helpers to the base fixture. Objects go through NewObject, so the base fixture's
// teardown can destroy them.
class ContactReportTest : public DynamicsWorld
{
protected:
    // A game object at the position with a box collider and a message receiver.
    Korva::GameObject& BoxObject(const char* name, const Vector3f& position, const Vector3f& size, bool trigger,
                                 Korva::GameObject* parent = nullptr)
    {
        // The position is set before the collider is added, so the collider starts out where the
        // test wants it.
        Korva::GameObject& gameObject = NewObject(name, parent);
        TransformOf(gameObject).SetPosition(position);
        BoxCollider& box = Add<BoxCollider>(gameObject);
        // Sizes are full edge lengths; BallRoad, which works with half extents, passes them
        // doubled.
        box.SetSize(size);
        box.SetIsTrigger(trigger);
        Add<TestReceiver>(gameObject);
        return gameObject;
    }

    // A kinematic body without gravity on a new game object with a receiver.
    Korva::GameObject& KinematicObject(const char* name, const Vector3f& position)
    {
        Korva::GameObject& gameObject = NewObject(name);
        TransformOf(gameObject).SetPosition(position);
        // The body comes without a collider. The caller adds one to this object or to a child,
        // which lets a test tell a body's object from its collider's object.
        Rigidbody& body = Add<Rigidbody>(gameObject);
        // Kinematic and without gravity, the body stays where the transform puts it, so the
        // overlaps in the tests follow from the given positions alone.
        body.SetIsKinematic(true);
        body.SetUseGravity(false);
        Add<TestReceiver>(gameObject);
        return gameObject;
    }

    // The object must carry a collider, since the result is dereferenced unchecked. Asking for the
    // base class finds a BoxCollider too.
    static Collider& ColliderOf(Korva::GameObject& gameObject)
    {
        return *gameObject.QueryComponent<Collider>();
    }
    static TestReceiver& ReceiverOf(Korva::GameObject& gameObject)
    {
        return *gameObject.QueryComponent<TestReceiver>();
    }

    // The lines logged since the last call.
    static Lines Take()
    {
        // The names of the other objects are looked up here, not at delivery, so objects in the
        // log must still be alive when this runs.
        Lines lines = TestReceiver::Lines();
        TestReceiver::Log().clear();
        return lines;
    }

    // Returns just this step's messages, provided the log was empty before the call.
    Lines Step()
    {
        m_Manager->FixedUpdate();
        return Take();
    }

    // Writes the transform alone; the messages caused by the move come out of the next Step.
    void Move(Korva::GameObject& gameObject, const Vector3f& position)
    {
        TransformOf(gameObject).SetPosition(position);
    }
};

// Takes a copy, so the caller's list keeps its delivery order.
Lines Sorted(Lines lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}
} // namespace

// Who receives a trigger message and with which collider.
TEST_F(ContactReportTest, TriggerMessagesGoToTheTriggerTheOtherBodyAndTriggerChildren)
{
    // The objects stand apart and no step is run. The colliders are handed straight to
    // SendTriggerEvent, so the test covers the choice of receivers and not the overlap detection.
    BoxObject("Gem", Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f), true);
    Korva::GameObject& body = KinematicObject("Body", Vector3f(10.0f, 0.0f, 0.0f));
    BoxObject("SolidChild", Vector3f(10.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f), false, &body);
    BoxObject("TriggerChild", Vector3f(10.0f, 3.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f), true, &body);
    BoxObject("Wall", Vector3f(20.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f), false);
    Korva::GameObject& ball = KinematicObject("Ball", Vector3f(30.0f, 0.0f, 0.0f));
    Add<BoxCollider>(ball);

    struct Case
    {
        const char* a;
        const char* b;
        Lines expected;
    };
    // The order of the lines is part of the check. With TriggerChild as first collider its body
    // hears last, after Wall; with Wall first the body hears before TriggerChild.
    const Case cases[] = {
        // A trigger against a body's solid child: the trigger's object and the body's, not the child's.
        {"Gem", "SolidChild", {"Gem OnTriggerEnter SolidChild", "Body OnTriggerEnter Gem"}},
        // A trigger child of a body: its own object, the other's, and its body's.
        {"TriggerChild", "Wall", {"TriggerChild OnTriggerEnter Wall", "Wall OnTriggerEnter TriggerChild",
                                  "Body OnTriggerEnter Wall"}},
        // The other side a trigger child of a body: the body's object and the child's own.
        {"Wall", "TriggerChild", {"Wall OnTriggerEnter TriggerChild", "Body OnTriggerEnter Wall",
                                  "TriggerChild OnTriggerEnter Wall"}},
        // Body and collider on one object: each object once.
        {"Gem", "Ball", {"Gem OnTriggerEnter Ball", "Ball OnTriggerEnter Gem"}},
    };
    // Scans the live game objects and keeps the last one with the name, so names must be unique
    // and present, and the object found must have a collider.
    auto find = [](const char* name) -> Collider& {
        Korva::GameObject* found = nullptr;
        std::vector<Object*> objects;
        Object::FindObjectsOfType(ClassID(GameObject), &objects, false);
        for (Object* object : objects)
            if (std::string(static_cast<Korva::GameObject*>(object)->GetName()) == name)
                found = static_cast<Korva::GameObject*>(object);
        return ColliderOf(*found);
    };
    for (const Case& c : cases)
    {
        // Drops anything logged earlier, so the comparison sees this case's messages alone.
        Take();
        PhysicsManager::SendTriggerEvent(&find(c.a), &find(c.b), kEnterTrigger);
        EXPECT_EQ(c.expected, Take()) << c.a << " / " << c.b;
    }
}

// A kinematic body carried through a static trigger: enter and stay in the step the overlap begins, stays while it
// lasts, exit and no stay when it ends.
TEST_F(ContactReportTest, EnterStayAndExitFollowTheOverlap)
{
    // Gem spans -0.5 to 0.5 in x. Ball's centre is inside that range at -0.2 and 0.2 and well
    // clear of it at -3 and 3.
    BoxObject("Gem", Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f), true);
    Korva::GameObject& ball = KinematicObject("Ball", Vector3f(-3.0f, 0.0f, 0.0f));
    Add<BoxCollider>(ball);

    EXPECT_EQ(Lines(), Step());
    Move(ball, Vector3f(-0.2f, 0.0f, 0.0f));
    EXPECT_EQ((Lines{"Gem OnTriggerEnter Ball", "Ball OnTriggerEnter Gem", "Gem OnTriggerStay Ball",
                     "Ball OnTriggerStay Gem"}),
              Step());
    // The count is of pairs, not messages: two objects hear of the stay, but it is one pair.
    EXPECT_EQ(1u, m_Manager->GetTriggerStayCount());
    Move(ball, Vector3f(0.2f, 0.0f, 0.0f));
    EXPECT_EQ((Lines{"Gem OnTriggerStay Ball", "Ball OnTriggerStay Gem"}), Step());
    // Ball has not moved since the last step; a resting overlap must go on reporting stays.
    EXPECT_EQ((Lines{"Gem OnTriggerStay Ball", "Ball OnTriggerStay Gem"}), Step());
    Move(ball, Vector3f(3.0f, 0.0f, 0.0f));
    EXPECT_EQ((Lines{"Gem OnTriggerExit Ball", "Ball OnTriggerExit Gem"}), Step());
    EXPECT_EQ(0u, m_Manager->GetTriggerStayCount());
    // The exit must be sent once and not repeated while the two remain apart.
    EXPECT_EQ(Lines(), Step());
}

// From OnTriggerEnter: a deactivated other loses its stay in that step, a delayed destroy keeps it; immediate
// destruction is refused inside delivery.
TEST_F(ContactReportTest, ChangesMadeInEnterHandlers)
{
    // Gem is 4 wide and spans -2 to 2 in x, so both bodies, at x -1 and 1, enter it in the same
    // step once they come down from y 5.
    BoxObject("Gem", Vector3f(0.0f, 0.0f, 0.0f), Vector3f(4.0f, 1.0f, 1.0f), true);
    Korva::GameObject& leaving = KinematicObject("Leaving", Vector3f(-1.0f, 5.0f, 0.0f));
    Add<BoxCollider>(leaving);
    Korva::GameObject& doomed = KinematicObject("Doomed", Vector3f(1.0f, 5.0f, 0.0f));
    Add<BoxCollider>(doomed);
    // The id is taken while the object lives; after the destruction the reference can't be used,
    // but the id can still be looked up.
    const int doomedID = doomed.GetInstanceID();
    // The receiver logs a message before it runs this callback, so the enter line is recorded even
    // though the object deactivates itself here.
    ReceiverOf(leaving).m_OnMessage = [&](const ReceivedMessage& message) {
        if (message.message == "OnTriggerEnter")
            leaving.Deactivate(Korva::kNormalDeactivate);
    };
    bool refused = false;
    ReceiverOf(doomed).m_OnMessage = [&](const ReceivedMessage& message) {
        if (message.message != "OnTriggerEnter")
            return;
        refused = GetDisableImmediateDestruction();
        // A delay of zero still queues the call; the object lives until the delayed call manager's
        // Update further down.
        DestroyObjectDelayed(&doomed, 0.0f);
    };
    EXPECT_EQ(Lines(), Step());
    Move(leaving, Vector3f(-1.0f, 0.0f, 0.0f));
    Move(doomed, Vector3f(1.0f, 0.0f, 0.0f));
    const Lines lines = Step();
    EXPECT_TRUE(refused);
    // The flag must be cleared again once delivery is over, or later immediate destructions would
    // be refused as well.
    EXPECT_FALSE(GetDisableImmediateDestruction());
    // Lines are counted instead of compared as a list, so the test does not depend on which of the
    // two pairs is reported first.
    auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    EXPECT_EQ(1, count("Leaving OnTriggerEnter Gem"));
    EXPECT_EQ(1, count("Doomed OnTriggerEnter Gem"));
    EXPECT_EQ(0, count("Leaving OnTriggerStay Gem"));
    EXPECT_EQ(0, count("Gem OnTriggerStay Leaving"));
    EXPECT_EQ(1, count("Doomed OnTriggerStay Gem"));
    EXPECT_EQ(1, count("Gem OnTriggerStay Doomed"));
    // Four enter lines, two for each pair, plus the two stay lines of Gem and Doomed make 6, so no
    // other message slipped in.
    EXPECT_EQ(6u, lines.size());
    ASSERT_NE(nullptr, Object::IDToPointer(doomedID));

    // The frame's delayed calls destroy it: no exit, no stay, and nothing reads it afterwards.
    GetDelayedCallManager().Update(DelayedCallManager::kCallInFrame | DelayedCallManager::kCallInFixedStep);
    EXPECT_EQ(nullptr, Object::IDToPointer(doomedID));
    EXPECT_EQ(Lines(), Step());
    EXPECT_EQ(0u, m_Manager->GetTriggerStayCount());
}

// Re-creating the scene forgets every stay.
TEST_F(ContactReportTest, SceneRecreationEmptiesTheStayMap)
{
    BoxObject("Gem", Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f), true);
    Korva::GameObject& ball = KinematicObject("Ball", Vector3f(0.0f, 0.0f, 0.0f));
    Add<BoxCollider>(ball);
    // Both boxes sit at the origin, so the pair overlaps from the first step without a move, and
    // the stay is on record before the scene is replaced.
    Step();
    Step();
    ASSERT_EQ(1u, m_Manager->GetTriggerStayCount());
    m_Manager->RecreateScene();
    EXPECT_EQ(0u, m_Manager->GetTriggerStayCount());
    // The boxes still share the same place, yet the step after the re-creation must send neither
    // an exit for the old stay nor a new enter.
    EXPECT_EQ(Lines(), Step());
}

// Contact messages reach the two sides only when a script on either side asks for them, each side seeing the other
// body and collider, the relative velocity and the normals from its own side.
TEST_F(ContactReportTest, CollisionMessagesFollowTheRequestedReports)
{
    struct Case
    {
        int mask;
        bool stays;
    };
    // Only Box's mask varies. With mask 0 nothing may arrive, which shows that Floor's receiver
    // asks for nothing itself; in the other cases Floor hears because Box asked. Asking for stays
    // alone must bring the enter and exit too.
    const Case cases[] = {{0, false}, {Korva::kSupportsCollisionEnterExit, false}, {Korva::kSupportsCollisionStay, true}};
    for (const Case& c : cases)
    {
        Korva::GameObject& floor = BoxObject("Floor", Vector3f(0.0f, 0.0f, 0.0f), Vector3f(10.0f, 1.0f, 10.0f), false);
        Korva::GameObject& box = NewObject("Box");
        // Floor's top is at 0.5 and the unit box's bottom at 0.7. Falling 0.2 takes about ten
        // steps of 0.02 s, so some 30 of the 40 steps below are left for stays.
        TransformOf(box).SetPosition(Vector3f(0.0f, 1.2f, 0.0f));
        Rigidbody& body = Add<Rigidbody>(box);
        Add<BoxCollider>(box);
        TestReceiver& receiver = Add<TestReceiver>(box);
        receiver.SetMask(c.mask);
        // Starts at a value the falling box does not reach, so the velocity checks fail if the
        // enter callback never ran. The velocity must be read inside the callback, because later
        // steps change it.
        Vector3f velocityAtEnter(100.0f, 100.0f, 100.0f);
        receiver.m_OnMessage = [&](const ReceivedMessage& message) {
            if (message.message == "OnCollisionEnter")
                velocityAtEnter = body.GetVelocity();
        };
        Take();

        std::vector<ReceivedMessage> log;
        for (int step = 0; step < 40; ++step)
        {
            m_Manager->FixedUpdate();
            // Whole messages are kept instead of text lines, because the checks below need
            // colliders, velocities and normals. Their pointers stay valid until the two objects
            // are destroyed at the end of the pass.
            log.insert(log.end(), TestReceiver::Log().begin(), TestReceiver::Log().end());
            TestReceiver::Log().clear();
        }
        // Lift it high above the floor: the touch ends.
        body.SetPosition(Vector3f(0.0f, 50.0f, 0.0f));
        for (int step = 0; step < 3; ++step)
        {
            m_Manager->FixedUpdate();
            log.insert(log.end(), TestReceiver::Log().begin(), TestReceiver::Log().end());
            TestReceiver::Log().clear();
        }

        // Keyed by receiver and message, as in "Box OnCollisionEnter"; a message that did not come
        // reads as 0.
        std::map<std::string, int> counts;
        for (const ReceivedMessage& message : log)
            ++counts[message.receiver + " " + message.message];
        if (c.mask == 0)
        {
            EXPECT_TRUE(log.empty());
        }
        else
        {
            EXPECT_EQ(1, counts["Box OnCollisionEnter"]) << c.mask;
            EXPECT_EQ(1, counts["Floor OnCollisionEnter"]) << c.mask;
            EXPECT_EQ(1, counts["Box OnCollisionExit"]) << c.mask;
            EXPECT_EQ(1, counts["Floor OnCollisionExit"]) << c.mask;
            // A threshold instead of an exact number, because the count of stays depends on the
            // step in which the box lands.
            EXPECT_EQ(c.stays, counts["Box OnCollisionStay"] > 10) << c.mask;
            EXPECT_EQ(counts["Box OnCollisionStay"], counts["Floor OnCollisionStay"]);

            // These point into log, which must not grow from here on, or they could dangle.
            const ReceivedMessage* boxEnter = nullptr;
            const ReceivedMessage* floorEnter = nullptr;
            for (const ReceivedMessage& message : log)
            {
                if (message.message != "OnCollisionEnter")
                    continue;
                (message.receiver == "Box" ? boxEnter : floorEnter) = &message;
            }
            ASSERT_NE(nullptr, boxEnter);
            ASSERT_NE(nullptr, floorEnter);
            // The box sees the static floor: no body; the floor sees the box's body and collider.
            EXPECT_EQ(&ColliderOf(floor), boxEnter->other);
            EXPECT_EQ(nullptr, boxEnter->otherBody);
            EXPECT_EQ(&ColliderOf(box), floorEnter->other);
            EXPECT_EQ(&body, floorEnter->otherBody);
            // Which object gets which side is left open; the two must just differ.
            EXPECT_NE(boxEnter->side, floorEnter->side);
            // The velocity after the step: the box sees the static floor moving at minus its own velocity.
            EXPECT_EQ(-velocityAtEnter, boxEnter->relativeVelocity);
            // For example, a box whose velocity is (0, -2, 0) after the step logs (0, 2, 0)
            // itself, while Floor logs (0, -2, 0).
            EXPECT_EQ(velocityAtEnter, floorEnter->relativeVelocity);
            // Without this check an empty list would let the loop below pass without comparing a
            // single normal.
            ASSERT_FALSE(boxEnter->normals.empty());
            ASSERT_EQ(boxEnter->normals.size(), floorEnter->normals.size());
            for (size_t i = 0; i < boxEnter->normals.size(); ++i)
            {
                // Box's normals point up, away from the floor it lies on. Floor gets the same
                // contacts with the sign turned, hence the exact comparison in the next check.
                EXPECT_NEAR(1.0f, boxEnter->normals[i].y, 1e-3f);
                EXPECT_EQ(boxEnter->normals[i], -floorEnter->normals[i]);
            }
        }
        // Must happen before the pass ends: the callback in Box's receiver refers to locals of
        // this pass, and the next pass builds a new pair at the same place.
        DestroyObjectHighLevel(&box);
        DestroyObjectHighLevel(&floor);
        // Runs a step without the pair and drops what it logs, so the next pass starts clean.
        m_Manager->FixedUpdate();
        Take();
    }
}

// The recording itself: at most 16 contacts a pair, removed actors and removed shapes unreported.
TEST_F(ContactReportTest, ContactRecordingLimitsAndRemovals)
{
    Korva::GameObject& floor = BoxObject("Floor", Vector3f(0.0f, 0.0f, 0.0f), Vector3f(10.0f, 1.0f, 10.0f), false);
    Korva::GameObject& box = NewObject("Box");
    TransformOf(box).SetPosition(Vector3f(0.0f, 1.0f, 0.0f));
    Rigidbody& body = Add<Rigidbody>(box);
    Add<BoxCollider>(box);
    Add<TestReceiver>(box);
    // Floor has no body and so no velocity; the record's relative velocity must therefore equal
    // this value unchanged.
    body.SetVelocity(Vector3f(1.0f, -2.0f, 0.0f));

    // Each point's x is its index, so the record shows which points were kept: x 15 at index 15,
    // with 16 entries, means the first 16 in order.
    rbk::ContactPairPoint points[20];
    for (int i = 0; i < 20; ++i)
    {
        points[i].position = Vector3f((float)i, 0.5f, 0.0f);
        points[i].normal = Vector3f(0.0f, 1.0f, 0.0f);
        points[i].separation = -0.01f;
    }
    rbk::ContactPairHeader header;
    header.actors[0] = body.GetActor();
    // Floor has a collider but no Rigidbody, so its actor is reached through the shape.
    header.actors[1] = ColliderOf(floor).GetShape()->getActor();
    header.flags = 0;
    rbk::ContactPair pairs[2];
    for (rbk::ContactPair& pair : pairs)
    {
        pair.shapes[0] = ColliderOf(box).GetShape();
        pair.shapes[1] = ColliderOf(floor).GetShape();
        pair.contactPoints = points;
        pair.contactCount = 20;
        pair.flags = 0;
        // One pair can carry both events at once; it makes a single record that later yields an
        // enter and a stay.
        pair.events = rbk::eNOTIFY_TOUCH_FOUND | rbk::eNOTIFY_TOUCH_PERSISTS;
    }
    // The second pair differs from the first just in this flag, so the single record expected
    // below shows that the flag caused the drop.
    pairs[1].flags = rbk::eREMOVED_SHAPE_1;

    m_Manager->onContact(header, pairs, 2);
    ASSERT_EQ(1u, m_Manager->GetRecordedContacts().size());
    // Refers into the manager's list, which ProcessRecordedReports empties, so the checks on the
    // record come before that call.
    const Collision& record = m_Manager->GetRecordedContacts()[0];
    EXPECT_EQ(4u | 8u, record.events);
    EXPECT_EQ(&body, record.rigidbody[0]);
    EXPECT_EQ(nullptr, record.rigidbody[1]);
    EXPECT_EQ(&ColliderOf(box), record.collider[0]);
    EXPECT_EQ(&ColliderOf(floor), record.collider[1]);
    EXPECT_EQ(Vector3f(1.0f, -2.0f, 0.0f), record.relativeVelocity);
    ASSERT_EQ(16u, record.contacts.size());
    EXPECT_EQ(Vector3f(15.0f, 0.5f, 0.0f), record.contacts[15].point);
    EXPECT_EQ(&ColliderOf(box), record.contacts[15].collider[0]);
    EXPECT_EQ(&ColliderOf(floor), record.contacts[15].collider[1]);

    // Enter, then stay, each to side 0 (the body) and side 1 (the floor's collider's object).
    m_Manager->ProcessRecordedReports();
    EXPECT_EQ((Lines{"Box OnCollisionEnter Floor", "Floor OnCollisionEnter Box", "Box OnCollisionStay Floor",
                     "Floor OnCollisionStay Box"}),
              Take());
    // Delivery must use up the records, or the next call would send them again.
    EXPECT_TRUE(m_Manager->GetRecordedContacts().empty());

    for (uint32_t flag : {(uint32_t)rbk::eREMOVED_ACTOR_0, (uint32_t)rbk::eREMOVED_ACTOR_1})
    {
        header.flags = flag;
        // Passes just the first pair, which was recorded before, so the header's flag alone must
        // keep it out.
        m_Manager->onContact(header, pairs, 1);
        EXPECT_TRUE(m_Manager->GetRecordedContacts().empty()) << flag;
    }
    header.flags = 0;
    // Valid actors with no pairs must not leave an empty record behind.
    m_Manager->onContact(header, pairs, 0);
    EXPECT_TRUE(m_Manager->GetRecordedContacts().empty());
}

// A broken joint: one OnJointBreak with the force's length on an active object, then the joint is gone; on an
// inactive object it goes without a message; one destroyed before delivery gets nothing.
TEST_F(ContactReportTest, JointBreaks)
{
    // Only the user data is read.
    struct KitJoint : rbk::Joint
    {
        // The overrides do nothing or return neutral values; they exist so that the type can be
        // instantiated.
        void release() override {}
        rbk::JointType getType() const override { return rbk::JointType::eFIXED; }
        void setActors(rbk::RigidActor*, rbk::RigidActor*) override {}
        void getActors(rbk::RigidActor*& a0, rbk::RigidActor*& a1) const override { a0 = a1 = nullptr; }
        void setLocalPose(uint32_t, const rbk::Pose&) override {}
        rbk::Pose getLocalPose(uint32_t) const override { return rbk::Pose(); }
        void setBreakForce(float, float) override {}
        void getBreakForce(float& f, float& t) const override { f = t = 0.0f; }
        void setConstraintFlag(rbk::ConstraintFlag, bool) override {}
        rbk::ConstraintFlags getConstraintFlags() const override { return 0; }
        void setMinResponseThreshold(float) override {}
        float getMinResponseThreshold() const override { return 0.0f; }
        // The force here is zero, so the 5 expected in the message can't have come from this
        // joint.
        void getForce(Vector3f& f, Vector3f& t) const override { f = t = Vector3f(0.0f, 0.0f, 0.0f); }
    };
    Korva::GameObject& active = NewObject("Active");
    Add<TestReceiver>(active);
    TestJoint& activeJoint = Add<TestJoint>(active);
    Korva::GameObject& inactive = NewObject("Inactive", nullptr, false);
    Add<TestReceiver>(inactive);
    TestJoint& inactiveJoint = Add<TestJoint>(inactive);
    Korva::GameObject& gone = NewObject("Gone");
    Add<TestReceiver>(gone);
    TestJoint& goneJoint = Add<TestJoint>(gone);
    // Read before any joint is destroyed, since the references are useless afterwards.
    const int ids[3] = {activeJoint.GetInstanceID(), inactiveJoint.GetInstanceID(), goneJoint.GetInstanceID()};

    KitJoint kitJoints[4];
    kitJoints[0].userData = &activeJoint;
    kitJoints[1].userData = &inactiveJoint;
    kitJoints[2].userData = &goneJoint;
    rbk::ConstraintInfo infos[5] = {
        {nullptr, &kitJoints[0], rbk::eCONSTRAINT_EXT_JOINT}, {nullptr, &kitJoints[1], rbk::eCONSTRAINT_EXT_JOINT},
        {nullptr, &kitJoints[2], rbk::eCONSTRAINT_EXT_JOINT}, {nullptr, &kitJoints[3], rbk::eCONSTRAINT_EXT_JOINT},
        {nullptr, &kitJoints[0], rbk::eCONSTRAINT_EXT_NONE}};
    m_Manager->onConstraintBreak(infos, 5);
    // Five breaks give three records: the fourth joint was given no user data, and the fifth entry
    // has the user data of a real joint but is not marked as a joint constraint.
    EXPECT_EQ(3u, m_Manager->GetBrokenJoints().size());
    // Destroyed between recording and delivery, so ProcessRecordedReports has to cope with a
    // recorded joint that no longer exists.
    DestroyObjectHighLevel(&goneJoint);

    m_Manager->ProcessRecordedReports();
    ASSERT_EQ(1u, TestReceiver::Log().size());
    EXPECT_EQ("Active", TestReceiver::Log()[0].receiver);
    EXPECT_EQ("OnJointBreak", TestReceiver::Log()[0].message);
    // The log is read directly because the text lines leave out the value.
    EXPECT_FLOAT_EQ(5.0f, TestReceiver::Log()[0].value);
    for (int id : ids)
        EXPECT_EQ(nullptr, Object::IDToPointer(id));
    EXPECT_TRUE(m_Manager->GetBrokenJoints().empty());
    EXPECT_FALSE(GetDisableImmediateDestruction());
}

// The game's road at 50 Hz: a kinematic ball carried by its transform along a row of static tiles past gem and
// wall triggers, and a kinematic trigger slab moving with it over the tiles. Messages follow the geometry; then,
// made dynamic with gravity, the ball falls.
TEST_F(ContactReportTest, BallRoad)
{
    const float dt = GetTimeManager().GetFixedDeltaTime();
    // The road's numbers rest on this step: 2.5 units per second times 0.02 s moves the ball 0.05
    // a step.
    ASSERT_FLOAT_EQ(0.02f, dt);
    LogRecorder log;

    struct Box
    {
        std::string name;
        Vector3f center;
        Vector3f half;
    };
    std::vector<Box> tiles, triggers;
    const int tileCount = 10;
    for (int i = 0; i < tileCount; ++i)
    {
        Box tile{"Tile" + std::to_string(i), Vector3f(0.0f, 0.0f, (float)i), Vector3f(0.5f, 0.5f, 0.5f)};
        Korva::GameObject& gameObject = NewObject(tile.name.c_str());
        TransformOf(gameObject).SetPosition(tile.center);
        // Keeps the collider's default size, which has to match the half extents of 0.5 in tile.
        // Tiles get no receiver, so they log nothing themselves.
        Add<BoxCollider>(gameObject);
        tiles.push_back(tile);
    }
    // The ball spans 0.6 to 0.8 in height, so it passes through both gems and the wall but stays
    // 0.1 above the tiles' top at 0.5.
    triggers.push_back({"Gem2", Vector3f(0.0f, 0.7f, 2.0f), Vector3f(0.15f, 0.15f, 0.15f)});
    triggers.push_back({"Gem5", Vector3f(0.0f, 0.7f, 5.0f), Vector3f(0.15f, 0.15f, 0.15f)});
    triggers.push_back({"Wall", Vector3f(0.0f, 0.7f, 10.5f), Vector3f(0.5f, 1.0f, 0.1f)});
    for (const Box& trigger : triggers)
        BoxObject(trigger.name.c_str(), trigger.center, trigger.half * 2.0f, true);

    const Vector3f ballHalf(0.1f, 0.1f, 0.1f);
    Korva::GameObject& ball = KinematicObject("Ball", Vector3f(0.0f, 0.7f, -1.03f));
    Add<BoxCollider>(ball).SetSize(ballHalf * 2.0f);
    const Vector3f slabHalf(0.5f, 0.1f, 0.25f);
    const float slabBehind = 1.5f;
    Korva::GameObject& slab = KinematicObject("Slab", Vector3f(0.0f, 0.45f, -1.03f - slabBehind));
    BoxCollider& slabBox = Add<BoxCollider>(slab);
    slabBox.SetSize(slabHalf * 2.0f);
    slabBox.SetIsTrigger(true);

    // Compares axis by axis, which is exact because nothing here is rotated; faces that merely
    // touch don't count. Ball and Gem2 overlap while their z distance is under 0.1 + 0.15 = 0.25:
    // at step 56 the ball is at 1.77 and enters, at step 66 it is at 2.27 and has left.
    auto overlaps = [](const Vector3f& c0, const Vector3f& h0, const Vector3f& c1, const Vector3f& h1) {
        for (int i = 0; i < 3; ++i)
            if (std::fabs(c0[i] - c1[i]) >= h0[i] + h1[i])
                return false;
        return true;
    };

    const float speed = 2.5f;
    std::vector<std::string> messageLog;
    std::map<std::string, bool> touching; // "a|b" for (trigger, other) pairs
    std::map<std::string, int> slabEnters;
    // From this start the positions stay at least 0.02 away from each z where an overlap begins or
    // ends, so rounding in the repeated additions can't shift a message to another step.
    Vector3f place(0.0f, 0.7f, -1.03f);
    // 260 steps of 0.05 are 13 units. The ball ends at 11.97, beyond the wall's far face at 10.6,
    // and the slab's centre at 10.47, beyond the last tile's end at 9.5.
    const int runSteps = 260; // the ball ends past the wall, the slab past the last tile
    for (int step = 1; step <= runSteps; ++step)
    {
        place.z += speed * dt;
        Move(ball, place);
        Move(slab, place + Vector3f(0.0f, -0.25f, -slabBehind));
        const Lines lines = Step();
        for (const std::string& line : lines)
            messageLog.push_back(std::to_string(step) + " " + line);

        // What the geometry says for this step.
        Lines enterExit, stays;
        auto pair = [&](const std::string& trigger, const std::string& other, bool now, bool otherHasScript) {
            // A pair seen for the first time starts as false, so its first overlap counts as an
            // enter. Being a reference, it also carries the new state to the next step.
            bool& before = touching[trigger + "|" + other];
            auto add = [&](Lines& into, const char* message) {
                into.push_back(trigger + " " + message + " " + other);
                if (otherHasScript)
                    into.push_back(other + " " + message + " " + trigger);
            };
            if (now && !before)
                add(enterExit, "OnTriggerEnter");
            if (!now && before)
                add(enterExit, "OnTriggerExit");
            // Tested apart from the enter, so the step that begins an overlap expects both an
            // enter and a stay, and the step that ends it just an exit.
            if (now)
                add(stays, "OnTriggerStay");
            before = now;
        };
        for (const Box& trigger : triggers)
            pair(trigger.name, "Ball", overlaps(trigger.center, trigger.half, place, ballHalf), true);
        // The slab is paired with tiles alone. Near the end it also reaches into Wall, which spans
        // 10.4 to 10.6, but two triggers are expected to send each other nothing.
        const Vector3f slabCenter = place + Vector3f(0.0f, -0.25f, -slabBehind);
        for (const Box& tile : tiles)
            pair("Slab", tile.name, overlaps(slabCenter, slabHalf, tile.center, tile.half), false);

        // Enters and exits in the kit's pair order come first, then the stays.
        const size_t split = enterExit.size();
        // Stops the test if too few lines came, since the iterators below would otherwise run past
        // the end.
        ASSERT_LE(split, lines.size()) << step;
        EXPECT_EQ(Sorted(enterExit), Sorted(Lines(lines.begin(), lines.begin() + split))) << step;
        EXPECT_EQ(Sorted(stays), Sorted(Lines(lines.begin() + split, lines.end()))) << step;
        // The rfind from position 0 is a prefix test, and the prefix is 20 characters long, so
        // substr(20) leaves the tile's name.
        for (const std::string& line : lines)
            if (line.rfind("Slab OnTriggerEnter ", 0) == 0)
                ++slabEnters[line.substr(20)];
    }
    // The slab went over every tile, once each.
    for (int i = 0; i < tileCount; ++i)
        EXPECT_EQ(1, slabEnters["Tile" + std::to_string(i)]) << i;
    for (const Box& trigger : triggers)
        EXPECT_FALSE(touching[trigger.name + "|Ball"]) << trigger.name;

    // Off the road: dynamic with gravity, from rest.
    Rigidbody& body = *ball.QueryComponent<Rigidbody>();
    body.SetIsKinematic(false);
    body.SetUseGravity(true);
    // The expected heights assume a start from rest; any speed left from being carried would shift
    // them all.
    body.SetVelocity(Vector3f::zero);
    const float start = TransformOf(ball).GetPosition().y;
    std::vector<float> heights;
    for (int n = 1; n <= 50; ++n)
    {
        m_Manager->FixedUpdate();
        heights.push_back(TransformOf(ball).GetPosition().y);
        // Each step adds gravity to the speed before moving, so after n steps the drop is 9.81 *
        // dt * dt * n(n + 1) / 2: about 0.0039 after one step and 5.0 after 50. The ball is past
        // the last tile, so nothing stops it.
        EXPECT_NEAR(start - 9.81f * dt * dt * (float)(n * (n + 1)) / 2.0f, heights.back(), 1e-3f) << n;
    }
    EXPECT_EQ(Lines(), Take());

    const std::filesystem::path folder = std::filesystem::current_path() / "physics_queries_output";
    std::filesystem::create_directories(folder);
    std::ofstream messages(folder / "ball_road_messages.txt");
    messages << "# step receiver message other (fixed step " << dt << " s)\n";
    for (const std::string& line : messageLog)
        messages << line << '\n';
    messages.close();
    std::ofstream out(folder / "ball_fall_heights.txt");
    out << "# step height (from rest at " << start << ")\n";
    for (size_t i = 0; i < heights.size(); ++i)
        out << (i + 1) << ' ' << heights[i] << '\n';
    out.close();
    // Checked after close, so a failure while flushing the last data is noticed too.
    EXPECT_TRUE(messages.good() && out.good());
    // The text after << is evaluated only when the check fails, so Entries()[0] is not read from
    // an empty list.
    EXPECT_TRUE(log.Entries().empty()) << log.Entries()[0].text;
}
