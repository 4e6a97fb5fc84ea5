/*
 * Steps a small 2D physics world and compares the collision and trigger messages that game objects
 * receive with expected lines. A probe component registers one native handler for the six enter,
 * stay and exit messages; the handler adds an entry to a static log and then runs the probe's
 * optional callback. A global hook object installs the registration functions before the tests
 * run. The fixture clears the log around each test and has helpers to build boxes, step until a
 * line appears and find a touching library contact. Because the log is shared, a test clears it
 * before each phase whose messages it counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <box2d/box2d.h>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Rigidbody2DWorld.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/ColliderShapes2D.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// The message handlers are registered under the same ID as the class itself, so both uses must
// keep to this one constant.
enum
{
    kContactProbe2DClassID = 294
};

// What a probe saw of one message: the other side as its handler sees it.
struct ContactProbe2DEntry
{
    std::string line; // "receiver message other"
    // This and the next two fields are filled for collision messages only; a trigger message
    // carries just a collider, so they keep their defaults.
    Vector2f normal = Vector2f::zero;
    Vector2f relativeVelocity = Vector2f::zero;
    // Null as well when the other collider has no rigid body.
    Rigidbody2D* otherBody = nullptr;
    // The value of the global flag at the moment the handler ran, taken before the callback could
    // act.
    bool immediateDestructionRefused = false;
};
}

// Records the 2D collision and trigger messages its game object receives.
class ContactProbe2D : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(ContactProbe2D, Korva::Component, kContactProbe2DClassID)
public:
    ContactProbe2D(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static void InitializeClass();
    // The vector is built on first use and shared by the handler and the tests. References and
    // pointers to its entries end when the log is cleared, and may end when it grows.
    static std::vector<ContactProbe2DEntry>& Log()
    {
        static std::vector<ContactProbe2DEntry> log;
        return log;
    }
    // Returns copies, so the result can still be compared after the log has been cleared.
    static std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (const ContactProbe2DEntry& entry : Log())
            lines.push_back(entry.line);
        return lines;
    }
    // The lines with each step's two sides in name order: which side the library makes first is its own.
    static std::vector<std::string> PairLines()
    {
        std::vector<std::string> lines = Lines();
        for (size_t i = 0; i + 1 < lines.size(); i += 2)
            if (lines[i + 1] < lines[i])
                std::swap(lines[i], lines[i + 1]);
        return lines;
    }
    // The first entry received by the named game object.
    static const ContactProbe2DEntry* FirstOf(const std::string& receiver)
    {
        // The space is part of the comparison, so "Box" does not match a receiver called "Boxer".
        // The pointer leads into the log itself and must not be used after a clear or a further
        // step.
        for (const ContactProbe2DEntry& entry : Log())
            if (entry.line.compare(0, receiver.size() + 1, receiver + " ") == 0)
                return &entry;
        return nullptr;
    }
    // Runs after the entry has been logged, so a callback that sees a log size of 1 is handling
    // the first message. An empty function is skipped.
    std::function<void(const ContactProbe2DEntry&)> m_OnMessage;
};

namespace
{
// A null component, or one without a game object, gives "-", so that the line still has its third
// part.
const char* ContactProbe2DName(const Korva::Component* component)
{
    return component != nullptr && component->GetGameObjectPtr() != nullptr ? component->GetGameObject().GetName()
                                                                             : "-";
}

void ContactProbe2DRecord(void* receiver, int messageID, MessageData& data)
{
    // The void pointer is read as an Object first and then cast down, so that the compiler can
    // apply any offset between base and derived class.
    ContactProbe2D& self = *static_cast<ContactProbe2D*>(static_cast<Object*>(receiver));
    const MessageIdentifier* message = Korva::GameObject::GetMessageHandler()->MessageIDToMessageIdentifier(messageID);
    ContactProbe2DEntry entry;
    const Korva::Component* other = nullptr;
    // The type tells what the data pointer holds: a Collision2D here, a Collider2D in the other
    // branch. That matches the two data types given at registration in InitializeClass, so a
    // message of a third type would need its own branch.
    if (data.type == kMessageCollision2D)
    {
        const Collision2D& collision = *data.GetPointer<Collision2D>();
        // One record serves both receivers, and m_Flipped says which end is being told. Unflipped,
        // the other side is m_Collider and the vectors are used as stored; flipped, it is
        // m_OtherCollider and both vectors change sign, so a stored normal of (0, 1) is seen as
        // (0, -1).
        other = collision.m_Flipped ? collision.m_OtherCollider : collision.m_Collider;
        entry.otherBody = collision.m_Flipped ? collision.m_OtherRigidbody : collision.m_Rigidbody;
        entry.normal = collision.m_Flipped ? -collision.m_Normal : collision.m_Normal;
        entry.relativeVelocity = collision.m_Flipped ? -collision.m_RelativeVelocity : collision.m_RelativeVelocity;
    }
    else
        other = data.GetPointer<Collider2D>();
    entry.line = std::string(self.GetGameObject().GetName()) + " " + message->messageName + " " +
                 ContactProbe2DName(other);
    entry.immediateDestructionRefused = GetDisableImmediateDestruction();
    // Logged before the callback runs. The callback gets the local entry, not the one in the
    // vector, so it stays valid even if the log changes meanwhile.
    ContactProbe2D::Log().push_back(entry);
    if (self.m_OnMessage)
        self.m_OnMessage(entry);
}

// Declared early because the hook object below needs its address, while the body has to follow the
// class implementation.
void RegisterContactProbe2DClasses();
void RegisterContactProbe2DScriptClasses(BrannocImage* image, BrannocClass*)
{
    // A reference type: its size covers the object header and then the fields.
    brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Collision2D",
                                 .size = kScriptObjectHeaderSize + sizeof(ScriptCollision2D)});
    // A value type lies in an array without a header, so its size is that of the struct alone. The
    // conversion test walks the contact array with the same element size.
    brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "ContactPoint2D",
                                 .flags = brannoc::kClassValueType, .size = sizeof(ScriptContactPoint2D)});
}

// The constructor of the one global instance does the work during static initialisation, so both
// hooks are in place before a test sets up its world.
struct ContactProbe2DHooks
{
    ContactProbe2DHooks()
    {
        gRigidbody2DWorldExtraClasses = &RegisterContactProbe2DClasses;
        gRigidbody2DWorldExtraScriptClasses = &RegisterContactProbe2DScriptClasses;
    }
} gContactProbe2DHooks;
}

IMPLEMENT_CLASS_FULL(ContactProbe2D, ContactProbe2D, false, &ContactProbe2D::InitializeClass, nullptr, nullptr)

void ContactProbe2D::InitializeClass()
{
    // Trigger messages are registered with the collider class as their data type and collision
    // messages with kMessageCollision2D. The handler chooses its cast by this difference.
    const MessageIdentifier* triggers[] = {&kTriggerEnter2D, &kTriggerStay2D, &kTriggerExit2D};
    for (const MessageIdentifier* message : triggers)
        Korva::GameObject::RegisterMessageHandler(kContactProbe2DClassID, *message, &ContactProbe2DRecord,
                                                  ClassID(Collider2D));
    const MessageIdentifier* collisions[] = {&kCollisionEnter2D, &kCollisionStay2D, &kCollisionExit2D};
    for (const MessageIdentifier* message : collisions)
        Korva::GameObject::RegisterMessageHandler(kContactProbe2DClassID, *message, &ContactProbe2DRecord,
                                                  kMessageCollision2D);
}

namespace
{
void RegisterContactProbe2DClasses()
{
    RegisterClass_ContactProbe2D();
}

class Contacts2DTest : public Rigidbody2DWorld
{
protected:
    void SetUp() override
    {
        Rigidbody2DWorld::SetUp();
        // Cleared after the base set-up, so the test starts with an empty log whatever the set-up
        // caused.
        ContactProbe2D::Log().clear();
    }
    void TearDown() override
    {
        Rigidbody2DWorld::TearDown();
        // Cleared after the base tear-down, which drops late messages too and leaves no entry
        // pointing to a body of the finished world.
        ContactProbe2D::Log().clear();
    }

    // A box collider at (x, y) with a probe; with a dynamic rigid body when asked.
    Korva::GameObject& Box(const char* name, float x, float y, const Vector2f& size, bool body, bool trigger = false)
    {
        Korva::GameObject& object = NewObject(name);
        TransformOf(object).SetPosition(Vector3f(x, y, 0.0f));
        if (body)
            Add<Rigidbody2D>(object);
        BoxCollider2D& box = Add<BoxCollider2D>(object);
        box.SetSize(size);
        box.SetIsTrigger(trigger);
        Add<ContactProbe2D>(object);
        return object;
    }

    static CollisionListener2D& Listener() { return GetPhysics2DState().listener; }

    // Steps until the probe log holds the line (at most `limit` steps); the number of steps taken, -1 if never.
    static int StepUntil(const std::string& line, int limit = 200)
    {
        // The whole log is searched after each step, not just the new entries. An equal line from
        // an earlier phase would end the wait at step 1, so clear the log before waiting for a
        // repeat.
        for (int i = 1; i <= limit; ++i)
        {
            Step();
            for (const ContactProbe2DEntry& entry : ContactProbe2D::Log())
                if (entry.line == line)
                    return i;
        }
        return -1;
    }

    static void WriteLog(const char* file, const std::vector<std::string>& lines)
    {
        std::ofstream out(std::string(KORVA_TEST_OUTPUT_DIR) + "/" + file);
        for (const std::string& line : lines)
            out << line << "\n";
    }

    static b2Contact* TouchingContact()
    {
        // The library also lists contacts whose bounding boxes overlap while the shapes are still
        // apart, hence the touching check. With several touching pairs the first in the list is
        // returned.
        for (b2Contact* contact = GetPhysicsWorld2D()->GetContactList(); contact != nullptr;
             contact = contact->GetNext())
            if (contact->IsTouching())
                return contact;
        return nullptr;
    }
};

TEST_F(Contacts2DTest, BoxFallsRestsAndIsLiftedAway)
{
    Box("Ground", 0.0f, 0.0f, Vector2f(10.0f, 1.0f), false);
    // The box's lower edge starts at 1.2 - 0.5 = 0.7 and the ground's top is at 0.5, so there is a
    // gap of 0.2 to fall through before the enter message.
    Korva::GameObject& box = Box("Box", 0.0f, 1.2f, Vector2f(1.0f, 1.0f), true);
    ASSERT_GT(StepUntil("Box OnCollisionEnter2D Ground"), 0);
    std::vector<std::string> log = ContactProbe2D::PairLines();
    // The body and its collider share the game object: one message per side and step.
    EXPECT_EQ((std::vector<std::string>{"Box OnCollisionEnter2D Ground", "Ground OnCollisionEnter2D Box"}), log);
    // Collects the lines of all phases for the output file, since the log is cleared between them.
    std::vector<std::string> all = log;

    ContactProbe2D::Log().clear();
    Step(10);
    log = ContactProbe2D::PairLines();
    // Ten steps with two sides each give 20 lines. The assertion also guards the paired indexing
    // below.
    ASSERT_EQ(20u, log.size());
    for (size_t i = 0; i < log.size(); i += 2)
    {
        EXPECT_EQ("Box OnCollisionStay2D Ground", log[i]);
        EXPECT_EQ("Ground OnCollisionStay2D Box", log[i + 1]);
    }
    // Each side sees the normal from the other collider towards its own.
    const ContactProbe2DEntry* boxSide = ContactProbe2D::FirstOf("Box");
    const ContactProbe2DEntry* groundSide = ContactProbe2D::FirstOf("Ground");
    ASSERT_TRUE(boxSide != nullptr && groundSide != nullptr);
    EXPECT_NEAR(1.0f, boxSide->normal.y, 1e-4f);
    EXPECT_NEAR(-1.0f, groundSide->normal.y, 1e-4f);
    // The ground sees the box's body, while the box sees null because the ground was built without
    // one.
    EXPECT_EQ(box.QueryComponent<Rigidbody2D>(), groundSide->otherBody);
    EXPECT_EQ(nullptr, boxSide->otherBody);
    for (const ContactProbe2DEntry& entry : ContactProbe2D::Log())
        EXPECT_TRUE(entry.immediateDestructionRefused);
    all.insert(all.end(), log.begin(), log.end());

    ContactProbe2D::Log().clear();
    // Moves the library body directly, far above the ground, so the next step ends the contact and
    // the box cannot fall back within the steps that follow.
    box.QueryComponent<Rigidbody2D>()->GetBody()->SetTransform(b2Vec2(0.0f, 40.0f), 0.0f);
    Step();
    log = ContactProbe2D::PairLines();
    EXPECT_EQ((std::vector<std::string>{"Box OnCollisionExit2D Ground", "Ground OnCollisionExit2D Box"}), log);
    Step(3);
    // Still only the two exit lines: an exit is sent once per side, and the record is then gone.
    EXPECT_EQ(2u, ContactProbe2D::Log().size());
    EXPECT_TRUE(Listener().GetRecords().empty());
    all.push_back("# lifted");
    all.insert(all.end(), log.begin(), log.end());
    WriteLog("box_on_ground.txt", all);
}

TEST_F(Contacts2DTest, BallFallsThroughTrigger)
{
    Box("Zone", 0.0f, 0.0f, Vector2f(4.0f, 1.0f), false, true);
    Korva::GameObject& ball = NewObject("Ball");
    TransformOf(ball).SetPosition(Vector3f(0.0f, 2.0f, 0.0f));
    Add<Rigidbody2D>(ball);
    Add<CircleCollider2D>(ball).SetRadius(0.25f);
    Add<ContactProbe2D>(ball);
    // The ball's lower edge starts at 1.75 and the zone's top is at 0.5, so the run has to cover
    // the fall, the passage and the way out below.
    Step(150);
    std::vector<std::string> lines = ContactProbe2D::PairLines();
    WriteLog("ball_through_trigger.txt", lines);
    // Enter, at least one stay and exit, each for two sides, make six lines.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ("Ball OnTriggerEnter2D Zone", lines[0]);
    EXPECT_EQ("Zone OnTriggerEnter2D Ball", lines[1]);
    EXPECT_EQ("Ball OnTriggerExit2D Zone", lines[lines.size() - 2]);
    EXPECT_EQ("Zone OnTriggerExit2D Ball", lines.back());
    // Leaves out the first and last pair, which are enter and exit. With six lines only i = 2 is
    // checked.
    for (size_t i = 2; i + 2 < lines.size(); i += 2)
    {
        EXPECT_EQ("Ball OnTriggerStay2D Zone", lines[i]);
        EXPECT_EQ("Zone OnTriggerStay2D Ball", lines[i + 1]);
    }
}

TEST_F(Contacts2DTest, PiecesOfOnePolygonShareOneRecord)
{
    // Two separate squares of one polygon collider under one box: two library contacts, one record.
    Korva::GameObject& ground = NewObject("Ground");
    PolygonCollider2D& polygon = Add<PolygonCollider2D>(ground);
    polygon.GetPoly().SetPathCount(2);
    Polygon2DPath left, right;
    for (const Vector2f& p : {Vector2f(-2, -1), Vector2f(-1, -1), Vector2f(-1, 0), Vector2f(-2, 0)})
        left.push_back(p);
    for (const Vector2f& p : {Vector2f(1, -1), Vector2f(2, -1), Vector2f(2, 0), Vector2f(1, 0)})
        right.push_back(p);
    polygon.GetPoly().SetPath(0, left);
    polygon.GetPoly().SetPath(1, right);
    polygon.RefreshPoly();
    Add<ContactProbe2D>(ground);
    ASSERT_EQ(2u, polygon.GetFixtures().size());
    // The plank spans x from -2.5 to 2.5, so it covers both squares, and its lower edge at 0.05 is
    // just above their tops at 0. It therefore lands on both.
    Box("Plank", 0.0f, 0.3f, Vector2f(5.0f, 0.5f), true);
    ASSERT_GT(StepUntil("Plank OnCollisionEnter2D Ground"), 0);
    ASSERT_EQ(1u, Listener().GetRecords().size());
    // The count holds the library contacts behind the record, one for each square.
    EXPECT_EQ(2, Listener().GetRecords().begin()->second.m_ReferenceCount);
    Step(5);
    int enters = 0;
    for (const std::string& line : ContactProbe2D::PairLines())
        enters += line.find("Enter") != std::string::npos;
    // One enter per side, not per library contact, and the five extra steps add no further ones.
    EXPECT_EQ(2, enters);
}

TEST_F(Contacts2DTest, ShortTouchesSleepersOffsetsAndDisabledColliders)
{
    // Begin and end within one step: no record left, no message.
    Korva::GameObject& ground = Box("Ground", 0.0f, 0.0f, Vector2f(10.0f, 1.0f), false);
    Korva::GameObject& box = Box("Box", 0.0f, 1.2f, Vector2f(1.0f, 1.0f), true);
    // Two library steps (begin, then end) between two reports.
    b2Body* body = box.QueryComponent<Rigidbody2D>()->GetBody();
    // At y = 0.9 the lower edge is at 0.4, which overlaps the ground by 0.1. The library updates
    // contacts before it moves bodies, so the first call begins the touch and then carries the box
    // up, and the second finds it ended.
    body->SetTransform(b2Vec2(0.0f, 0.9f), 0.0f);
    body->SetLinearVelocity(b2Vec2(0.0f, 80.0f));
    // Stepping the library world directly leaves out the message report that the fixture's Step()
    // brings.
    GetPhysicsWorld2D()->Step(Dt(), 8, 3);
    EXPECT_EQ(1u, Listener().GetRecords().size());
    GetPhysicsWorld2D()->Step(Dt(), 8, 3);
    Step();
    EXPECT_TRUE(ContactProbe2D::PairLines().empty());
    EXPECT_TRUE(Listener().GetRecords().empty());

    // A sleeping body on a collider without body keeps its stay messages.
    body->SetTransform(b2Vec2(0.0f, 1.0f), 0.0f);
    // Removes the upward speed of the previous phase, which would otherwise carry the box away
    // instead of letting it settle.
    body->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
    ASSERT_GT(StepUntil("Box OnCollisionEnter2D Ground"), 0);
    // The limit makes a body that stays awake fail the assertion below instead of looping forever.
    for (int i = 0; i < 200 && body->IsAwake(); ++i)
        Step();
    ASSERT_FALSE(body->IsAwake());
    ContactProbe2D::Log().clear();
    Step(2);
    // Two steps with two sides each.
    EXPECT_EQ(4u, ContactProbe2D::PairLines().size());

    // An offset change that still touches stays; one that parts them exits.
    BoxCollider2D& boxCollider = *box.QueryComponent<BoxCollider2D>();
    ContactProbe2D::Log().clear();
    // The box now reaches from about -0.3 to 0.7 in x, still well within the ground's -5 to 5.
    boxCollider.SetOffset(Vector2f(0.2f, 0.0f));
    Step();
    EXPECT_EQ((std::vector<std::string>{"Box OnCollisionStay2D Ground", "Ground OnCollisionStay2D Box"}),
              ContactProbe2D::PairLines());
    ContactProbe2D::Log().clear();
    // Lifts the collider five units above its body, so the shapes part although the body itself is
    // not moved by hand.
    boxCollider.SetOffset(Vector2f(0.2f, 5.0f));
    Step();
    EXPECT_EQ((std::vector<std::string>{"Box OnCollisionExit2D Ground", "Ground OnCollisionExit2D Box"}),
              ContactProbe2D::PairLines());

    // A collider disabled while touching: no exit, records gone.
    boxCollider.SetOffset(Vector2f(0.0f, 0.0f));
    ASSERT_GT(StepUntil("Box OnCollisionEnter2D Ground"), 0);
    ContactProbe2D::Log().clear();
    ground.QueryComponent<BoxCollider2D>()->SetEnabled(false);
    // Right after disabling, the record may be gone or merely be marked as without contact; the
    // next steps must remove it in either case.
    EXPECT_TRUE(Listener().GetRecords().empty() ||
                Listener().GetRecords().begin()->second.m_ContactMode == Collision2D::kContactModeNone);
    Step(2);
    EXPECT_TRUE(ContactProbe2D::PairLines().empty());
    EXPECT_TRUE(Listener().GetRecords().empty());
}

TEST_F(Contacts2DTest, SleepingBodiesPairSendsNoStay)
{
    Box("Ground", 0.0f, 0.0f, Vector2f(10.0f, 1.0f), false);
    // Centres at 1.0 and 2.0 with unit height make a stack whose faces meet from the start: ground
    // top 0.5, lower box 0.5 to 1.5, upper box from 1.5.
    Korva::GameObject& lower = Box("Lower", 0.0f, 1.0f, Vector2f(1.0f, 1.0f), true);
    Korva::GameObject& upper = Box("Upper", 0.0f, 2.0f, Vector2f(1.0f, 1.0f), true);
    ASSERT_GT(StepUntil("Upper OnCollisionEnter2D Lower"), 0);
    for (int i = 0; i < 300 && (lower.QueryComponent<Rigidbody2D>()->GetBody()->IsAwake() ||
                                upper.QueryComponent<Rigidbody2D>()->GetBody()->IsAwake());
         ++i)
        Step();
    ASSERT_TRUE(upper.QueryComponent<Rigidbody2D>()->IsSleeping());
    ContactProbe2D::Log().clear();
    Step();
    // The pair of sleepers is quiet; the sleeper on the ground without body still stays.
    EXPECT_EQ((std::vector<std::string>{"Ground OnCollisionStay2D Lower", "Lower OnCollisionStay2D Ground"}),
              ContactProbe2D::PairLines());
}

TEST_F(Contacts2DTest, ChangeStopsCallbacks)
{
    for (bool stops : {true, false})
    {
        SCOPED_TRACE(stops);
        m_Settings->m_ChangeStopsCallbacks = stops;
        // Both objects are built anew in each round, because the callback leaves one collider
        // disabled.
        Korva::GameObject& box = Box("Box", 0.0f, 1.2f, Vector2f(1.0f, 1.0f), true);
        Korva::GameObject& ground = Box("Ground", 0.0f, 0.0f, Vector2f(10.0f, 1.0f), true);
        // The ground needs a body for this case; being kinematic, it does not fall.
        ground.QueryComponent<Rigidbody2D>()->SetIsKinematic(true);
        // Whichever side the library puts first gets the message on its body first, and disables its collider.
        for (Korva::GameObject* object : {&box, &ground})
        {
            BoxCollider2D* collider = object->QueryComponent<BoxCollider2D>();
            object->QueryComponent<ContactProbe2D>()->m_OnMessage = [collider](const ContactProbe2DEntry&) {
                // The entry is logged before the callback, so the size is 1 only during the first
                // message. Just one of the two colliders is disabled, whichever side comes first.
                if (ContactProbe2D::Log().size() == 1)
                    collider->SetEnabled(false);
            };
        }
        ContactProbe2D::Log().clear();
        for (int i = 0; i < 100 && ContactProbe2D::Log().empty(); ++i)
            Step();
        ASSERT_FALSE(ContactProbe2D::Log().empty());
        // With the setting on, the change made by the first handler cancels the message to the
        // second side; with it off, both sides are told.
        EXPECT_EQ(stops ? 1u : 2u, ContactProbe2D::Log().size());
        EXPECT_NE(std::string::npos, ContactProbe2D::Log()[0].line.find("OnCollisionEnter2D"));
        if (ContactProbe2D::Log().size() == 2)
            EXPECT_NE(ContactProbe2D::Log()[0].line.substr(0, 3), ContactProbe2D::Log()[1].line.substr(0, 3));
        Step();
        DestroyObjectHighLevel(&box);
        DestroyObjectHighLevel(&ground);
    }
}

TEST_F(Contacts2DTest, HandlersDestroyOnlyWithDelay)
{
    Korva::GameObject& ground = Box("Ground", 0.0f, 0.0f, Vector2f(10.0f, 1.0f), false);
    Korva::GameObject& box = Box("Box", 0.0f, 1.2f, Vector2f(1.0f, 1.0f), true);
    // The ID is kept because the reference cannot be used once the ground is destroyed, while a
    // lookup by ID then gives null.
    const int groundID = ground.GetInstanceID();
    LogRecorder log;
    box.QueryComponent<ContactProbe2D>()->m_OnMessage = [&ground](const ContactProbe2DEntry& entry) {
        if (entry.line.find("Enter") == std::string::npos)
            return;
        // Refused with an error while contact messages are being sent, so the ground is still
        // alive for the next two lines. The delayed call is only queued, even with a delay of 0.
        DestroyObjectHighLevel(&ground);
        EXPECT_TRUE(Object::IDToPointer(ground.GetInstanceID()) != nullptr);
        DestroyObjectDelayed(&ground, 0.0f);
    };
    ASSERT_GT(StepUntil("Box OnCollisionEnter2D Ground"), 0);
    EXPECT_FALSE(GetDisableImmediateDestruction());
    EXPECT_TRUE(log.Contains("Destroying GameObjects immediately is not permitted during physics trigger/contact, "
                             "animation event callbacks or OnValidate. You must use Destroy instead.",
                             kError));
    ASSERT_NE(nullptr, Object::IDToPointer(groundID));
    // Runs the queued destruction; until this call the ground is still found by its ID.
    GetDelayedCallManager().Update(DelayedCallManager::kCallInFrame | DelayedCallManager::kCallInFixedStep);
    EXPECT_EQ(nullptr, Object::IDToPointer(groundID));
    // The box falls on with no record left of the gone ground.
    ContactProbe2D::Log().clear();
    Step(5);
    EXPECT_TRUE(Listener().GetRecords().empty());
    for (const std::string& line : ContactProbe2D::Lines())
        EXPECT_EQ(std::string::npos, line.find("Ground")) << line;
}

TEST_F(Contacts2DTest, ConversionShowsEachSideTheOther)
{
    Box("Ground", 0.0f, 0.0f, Vector2f(10.0f, 1.0f), false);
    Korva::GameObject& box = Box("Box", 0.0f, 1.2f, Vector2f(1.0f, 1.0f), true);
    ASSERT_NE(nullptr, GetCommonScriptingClasses().collision2D);
    ASSERT_GT(StepUntil("Box OnCollisionEnter2D Ground"), 0);
    ASSERT_EQ(1u, Listener().GetRecords().size());
    // A copy, so the velocity, flip and contact count can be changed below without touching the
    // listener's own record.
    Collision2D record = Listener().GetRecords().begin()->second;
    // Two different non-zero parts make a missing sign change visible: flipped, the script object
    // must hold (-1, -2).
    record.m_RelativeVelocity = Vector2f(1.0f, 2.0f);
    Collider2D* boxCollider = box.QueryComponent<BoxCollider2D>();
    Rigidbody2D* boxBody = box.QueryComponent<Rigidbody2D>();
    for (bool flipped : {false, true})
    {
        SCOPED_TRACE(flipped);
        record.m_Flipped = flipped;
        ScriptingObject* object = GetIPhysics2D()->ConvertCollision2DToScripting(&record);
        ASSERT_NE(nullptr, object);
        const ScriptCollision2D& fields = ExtractScriptingObjectData<ScriptCollision2D>(object);
        Collider2D* expectedCollider = flipped ? record.m_OtherCollider : record.m_Collider;
        EXPECT_EQ(Scripting::ScriptingWrapperFor(expectedCollider), fields.m_Collider);
        // Which collider the library put first is not fixed, so the expected body is worked out
        // from the collider seen. Only the box has one.
        const bool seesBox = expectedCollider == boxCollider;
        EXPECT_EQ(seesBox ? Scripting::ScriptingWrapperFor(boxBody) : nullptr, fields.m_Rigidbody);
        EXPECT_EQ(flipped ? -record.m_RelativeVelocity : record.m_RelativeVelocity, fields.m_RelativeVelocity);
        EXPECT_TRUE(fields.m_Enabled);
        ASSERT_NE(nullptr, fields.m_Contacts);
        ASSERT_EQ((size_t)record.m_ContactCount, scripting_array_length(fields.m_Contacts));
        // A flat box on a flat top touches at two points, so the loop below really compares
        // something.
        ASSERT_EQ(2, record.m_ContactCount);
        for (int i = 0; i < record.m_ContactCount; ++i)
        {
            const ScriptContactPoint2D& point = *static_cast<ScriptContactPoint2D*>(
                scripting_array_element_ptr(fields.m_Contacts, (size_t)i, (int)sizeof(ScriptContactPoint2D)));
            // Flipping turns the normal and swaps the colliders, but the points are world
            // positions and stay the same.
            EXPECT_EQ(record.m_Points[i], point.m_Point);
            EXPECT_EQ(flipped ? -record.m_Normal : record.m_Normal, point.m_Normal);
            EXPECT_EQ(fields.m_Collider, point.m_Collider);
            EXPECT_EQ(Scripting::ScriptingWrapperFor(flipped ? record.m_Collider : record.m_OtherCollider),
                      point.m_OtherCollider);
        }
    }
    // No contact points still gives an object with an empty array, so a script can read its length
    // without a null check.
    record.m_ContactCount = 0;
    ScriptingObject* empty = GetIPhysics2D()->ConvertCollision2DToScripting(&record);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, scripting_array_length(ExtractScriptingObjectData<ScriptCollision2D>(empty).m_Contacts));
    EXPECT_EQ(nullptr, GetIPhysics2D()->ConvertCollision2DToScripting(nullptr));

    // Without the script class the handler gets null.
    CommonScriptingClasses& classes = const_cast<CommonScriptingClasses&>(GetCommonScriptingClasses());
    // The class table is shared, so the entry has to be put back. The check in between is an
    // EXPECT, which does not leave the test early and skip that.
    ScriptingClass* saved = classes.collision2D;
    classes.collision2D = nullptr;
    EXPECT_EQ(nullptr, GetIPhysics2D()->ConvertCollision2DToScripting(&record));
    classes.collision2D = saved;
}

TEST_F(Contacts2DTest, RelativeVelocityIsOwnMinusOther)
{
    Box("Ground", 0.0f, 0.0f, Vector2f(10.0f, 1.0f), false);
    Korva::GameObject& box = Box("Box", 0.0f, 1.2f, Vector2f(1.0f, 1.0f), true);
    // The ground does not move, so the box should see about -3 or faster downwards and the ground
    // the same speed with the opposite sign.
    box.QueryComponent<Rigidbody2D>()->GetBody()->SetLinearVelocity(b2Vec2(0.0f, -3.0f));
    ASSERT_GT(StepUntil("Box OnCollisionEnter2D Ground"), 0);
    ASSERT_EQ(2u, ContactProbe2D::Log().size());
    const ContactProbe2DEntry& boxSide = *ContactProbe2D::FirstOf("Box");
    const ContactProbe2DEntry& groundSide = *ContactProbe2D::FirstOf("Ground");
    // The box moves down onto the still ground.
    EXPECT_LT(boxSide.relativeVelocity.y, -1.0f);
    EXPECT_EQ(-boxSide.relativeVelocity, groundSide.relativeVelocity);
}

TEST_F(Contacts2DTest, KeepDisabledMarkLetsTheBoxSinkThrough)
{
    Box("Ground", 0.0f, 0.0f, Vector2f(10.0f, 1.0f), false);
    Korva::GameObject& box = Box("Box", 0.0f, 1.2f, Vector2f(1.0f, 1.0f), true);
    ASSERT_GT(StepUntil("Box OnCollisionEnter2D Ground"), 0);
    b2Contact* contact = TouchingContact();
    ASSERT_NE(nullptr, contact);
    // The library enables a contact again at each update, so the mark has to be applied anew in
    // every step. The loop below checks this for as long as the two touch.
    Listener().SetKeepDisabled(contact);
    b2Body* body = box.QueryComponent<Rigidbody2D>()->GetBody();
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i)
    {
        Step();
        // There is only one pair in this world, so no touching contact means this one has ended.
        // The pointer is read only while that is not the case, because the library may destroy a
        // contact once the shapes part.
        ended = TouchingContact() == nullptr;
        if (!ended)
        {
            EXPECT_FALSE(contact->IsEnabled()) << i;
        }
    }
    ASSERT_TRUE(ended);
    // The box is clear of the ground when its top, y + 0.5, is below -0.5, which means y below -1.
    EXPECT_LT(body->GetPosition().y, -1.0f);
    EXPECT_FALSE(Listener().IsKeptDisabled(contact));
    EXPECT_EQ("Ground OnCollisionExit2D Box", ContactProbe2D::PairLines().back());

    // The next touch starts enabled.
    body->SetTransform(b2Vec2(0.0f, 1.2f), 0.0f);
    body->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
    ContactProbe2D::Log().clear();
    ASSERT_GT(StepUntil("Box OnCollisionEnter2D Ground"), 0);
    ASSERT_NE(nullptr, TouchingContact());
    EXPECT_TRUE(TouchingContact()->IsEnabled());
    Step(20);
    // A box held by the ground rests near y = 1.0; one that still sank through would keep falling.
    EXPECT_GT(body->GetPosition().y, 0.5f);
}

TEST(Contacts2DWorldTest, RecreatedWorldHoldsNoMarks)
{
    // Builds its own state without the fixture, because the test has to destroy the world itself.
    Physics2DState state{};
    state.CreateWorld(Vector2f(0.0f, -10.0f));
    b2PolygonShape shape;
    shape.SetAsBox(1.0f, 1.0f);
    state.groundBody->CreateFixture(&shape, 0.0f);
    b2BodyDef definition;
    definition.type = b2_dynamicBody;
    // SetAsBox takes half sizes, so both boxes are 2 by 2. With centres 1.9 apart they overlap by
    // 0.1, and one step is enough to create the contact.
    definition.position.Set(0.0f, 1.9f);
    state.world->CreateBody(&definition)->CreateFixture(&shape, 1.0f);
    state.world->Step(0.02f, 8, 3);
    b2Contact* contact = state.world->GetContactList();
    ASSERT_NE(nullptr, contact);
    state.listener.SetKeepDisabled(contact);
    EXPECT_TRUE(state.listener.IsKeptDisabled(contact));
    state.DestroyWorld();
    // The old pointer serves only as a lookup key here. A mark left behind could match a contact
    // of a later world that happens to get the same address.
    EXPECT_FALSE(state.listener.IsKeptDisabled(contact));
}
}
