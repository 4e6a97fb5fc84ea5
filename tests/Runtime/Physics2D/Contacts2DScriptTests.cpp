/*
 * Runs physics scenes stepped at a fixed rate and checks which 2D contact messages reach scripts,
 * in what order and with how many contact points. A probe script class is registered with native
 * thunks as its message handlers, and each thunk appends one text line to the shared list returned
 * by ScriptEvents(). The fixture sets up the modules once, then gives each test its own settings
 * object and script world and an empty list. Tests place probed objects, add shapes, step the
 * manager and compare the lines filtered per object, so both sides of a contact are checked.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <box2d/box2d.h>

#include "../Brannoc/ScriptBehaviourTestSupport.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Physics2D/ColliderShapes2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

namespace
{
// Null until RegisterContactScriptProbe2D has run; SetUp asserts that it is set before Probed
// attaches the class to objects.
BrannocClass* gContactScriptProbe2DClass = nullptr;

// Goes from the script wrapper to the native object and on to its game object's name. A null
// wrapper, an object that is not a component and a component without a game object all give
// "null", so a bad argument shows up as text in the log instead of crashing the test.
std::string ContactScriptProbe2DName(ScriptingObject* wrapper)
{
    Object* object = wrapper != nullptr ? static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper))
                                        : nullptr;
    const Korva::Component* component = dynamic_cast<const Korva::Component*>(object);
    return component != nullptr && component->GetGameObjectPtr() != nullptr ? component->GetGameObject().GetName()
                                                                            : "null";
}

// "<own object> <message> <other object>", and for collisions the number of contact points.
void ContactScriptProbe2DRecord(const char* message, BrannocObject* self, BrannocObject* argument, bool collision)
{
    std::string line = ContactScriptProbe2DName(static_cast<ScriptingObject*>(self)) + " " + message + " ";
    ScriptingObject* object = static_cast<ScriptingObject*>(argument);
    // A trigger message carries the other component itself, while a collision message carries an
    // object whose fields hold the collider and the contact array. The flag has to match the
    // handler's declared parameter type, because the argument is cast without a check.
    if (!collision)
        line += ContactScriptProbe2DName(object);
    else if (object == nullptr)
        line += "null";
    else
    {
        const ScriptCollision2D& fields = ExtractScriptingObjectData<ScriptCollision2D>(object);
        // A box landing flat on the ground gives "Box OnCollisionEnter2D Ground 2".
        line += ContactScriptProbe2DName(fields.m_Collider) + " " +
                std::to_string(scripting_array_length(fields.m_Contacts));
    }
    ScriptEvents().push_back(line);
}

// Defines one thunk per message. NAME supplies both the function suffix and, stringized, the
// message text in the log, so the two cannot drift apart.
#define CONTACT_SCRIPT_PROBE_2D(NAME, COLLISION) \
    BrannocObject* ContactScriptProbe2D_##NAME(BrannocObject* self, void** args) \
    { \
        ContactScriptProbe2DRecord(#NAME, self, static_cast<BrannocObject*>(args[0]), COLLISION); \
        return nullptr; \
    }
CONTACT_SCRIPT_PROBE_2D(OnCollisionEnter2D, true)
CONTACT_SCRIPT_PROBE_2D(OnCollisionStay2D, true)
CONTACT_SCRIPT_PROBE_2D(OnCollisionExit2D, true)
CONTACT_SCRIPT_PROBE_2D(OnTriggerEnter2D, false)
CONTACT_SCRIPT_PROBE_2D(OnTriggerStay2D, false)
CONTACT_SCRIPT_PROBE_2D(OnTriggerExit2D, false)
#undef CONTACT_SCRIPT_PROBE_2D

void RegisterContactScriptProbe2D(BrannocImage* image, BrannocClass*)
{
    BrannocClass* behaviour = brannoc_class_from_name(image, "KorvaEngine", "DizeVevozidez");
    BrannocType* collision = brannoc_class_get_type(brannoc_class_from_name(image, "KorvaEngine", "Collision2D"));
    BrannocType* component = brannoc_class_get_type(brannoc_class_from_name(image, "KorvaEngine", "Component"));
    BrannocClass* probe =
        brannoc::DefineClass(image, {.nameSpace = "Game", .name = "ContactProbe2D", .parent = behaviour});
    // The three collision handlers take Collision2D and the three trigger handlers below take
    // Component, in step with the true and false flags given to the macro.
    brannoc::AddMethod(probe, {.name = "OnCollisionEnter2D", .thunk = &ContactScriptProbe2D_OnCollisionEnter2D,
                               .parameters = {collision}});
    brannoc::AddMethod(probe, {.name = "OnCollisionStay2D", .thunk = &ContactScriptProbe2D_OnCollisionStay2D,
                               .parameters = {collision}});
    brannoc::AddMethod(probe, {.name = "OnCollisionExit2D", .thunk = &ContactScriptProbe2D_OnCollisionExit2D,
                               .parameters = {collision}});
    brannoc::AddMethod(probe, {.name = "OnTriggerEnter2D", .thunk = &ContactScriptProbe2D_OnTriggerEnter2D,
                               .parameters = {component}});
    brannoc::AddMethod(probe, {.name = "OnTriggerStay2D", .thunk = &ContactScriptProbe2D_OnTriggerStay2D,
                               .parameters = {component}});
    brannoc::AddMethod(probe, {.name = "OnTriggerExit2D", .thunk = &ContactScriptProbe2D_OnTriggerExit2D,
                               .parameters = {component}});
    gContactScriptProbe2DClass = probe;
}

// Probe scripts in a world stepped by the 2D manager at the default fixed step of 50 Hz.
class Contacts2DScriptTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Guards the setup that may run only once per process, since this function runs again when
        // the suite is repeated.
        static bool initialized = false;
        if (!initialized)
        {
            initialized = true;
            // The hook is handed over before the script test setup starts, so that the probe class
            // can be defined along with the other engine test classes.
            SetExtraEngineTestClasses(&RegisterContactScriptProbe2D);
            InitializeModule_Physics2D(nullptr);
            InitializeScriptBehaviourTests();
        }
        // TearDownTestSuite cleans up the physics module and world but leaves the flag set, so a
        // repeated run skips the block above and restores here whatever is absent.
        if (GetIPhysics2D() == nullptr)
            InitializeModule_Physics2D(nullptr);
        if (GetPhysicsWorld2D() == nullptr)
            Physics2DSettings::InitializeClass();
    }
    static void TearDownTestSuite()
    {
        Physics2DSettings::CleanupClass();
        CleanupModule_Physics2D();
    }
    void SetUp() override
    {
        ASSERT_NE(nullptr, GetPhysicsWorld2D());
        ASSERT_NE(nullptr, gContactScriptProbe2DClass);
        LogRecorder quiet;
        m_Settings = static_cast<Physics2DSettings*>(
            Object::Produce(ClassID(Physics2DSettings), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, m_Settings);
        m_Settings->UpdateBox2DGravity();
        m_World.reset(new ScriptWorld());
        ScriptEvents().clear();
    }
    void TearDown() override
    {
        // The world goes first, while the settings still exist. The context pointer is then
        // cleared before the settings are destroyed, so it never refers to a dead object.
        m_World.reset();
        SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, nullptr);
        DestroySingleObject(m_Settings);
        ScriptEvents().clear();
    }

    // Places the object before adding a Rigidbody2D and attaches the probe script last. With body
    // false there is no Rigidbody2D, as for the ground and the trigger zone.
    Korva::GameObject& Probed(const char* name, float x, float y, bool body)
    {
        Korva::GameObject& object = *m_World->NewGameObject(name);
        KorvaStr error;
        if (object.QueryComponentTransform() == nullptr)
            AddComponent(object, ClassID(Transform), nullptr, &error);
        object.QueryComponentTransform()->SetPosition(Vector3f(x, y, 0.0f));
        if (body)
            AddComponent(object, ClassID(Rigidbody2D), nullptr, &error);
        m_World->Add(&object, reinterpret_cast<ScriptingClass*>(gContactScriptProbe2DClass));
        return object;
    }
    template<class T>
    static T& AddShape(Korva::GameObject& object)
    {
        KorvaStr error;
        return *static_cast<T*>(AddComponent(object, T::GetClassIDStatic(), nullptr, &error));
    }
    static void Step(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            GetPhysicsManager2D()->FixedUpdate();
    }
    static void WriteLog(const char* file)
    {
        std::ofstream out(std::string(KORVA_TEST_OUTPUT_DIR) + "/" + file);
        for (const std::string& line : ScriptEvents())
            out << line << "\n";
    }
    // The events of the named object.
    static std::vector<std::string> EventsOf(const std::string& name)
    {
        std::vector<std::string> events;
        // The trailing space belongs to the compared prefix, so "Box" does not match lines of an
        // object called "Boxes". The name and space are then cut off, leaving "OnCollisionEnter2D
        // Ground 2".
        for (const std::string& line : ScriptEvents())
            if (line.compare(0, name.size() + 1, name + " ") == 0)
                events.push_back(line.substr(name.size() + 1));
        return events;
    }

    Physics2DSettings* m_Settings = nullptr;
    std::unique_ptr<ScriptWorld> m_World;
};

TEST_F(Contacts2DScriptTest, BoxFallsOntoGroundAndIsLifted)
{
    ASSERT_EQ(0.02f, GetTimeManager().GetFixedDeltaTime());
    Korva::GameObject& ground = Probed("Ground", 0.0f, 0.0f, false);
    AddShape<BoxCollider2D>(ground).SetSize(Vector2f(10.0f, 1.0f));
    Korva::GameObject& box = Probed("Box", 0.0f, 2.0f, true);
    AddShape<BoxCollider2D>(box);

    int steps = 0;
    // Stops right after the step that logs the first contact, so the stay count starts with the
    // next step. The limit of 200 steps, 4 seconds at 0.02, keeps a missing contact from looping
    // forever.
    while (ScriptEvents().empty() && steps < 200)
    {
        Step();
        ++steps;
    }
    ASSERT_FALSE(ScriptEvents().empty());
    Step(30);
    // Lifted away (a resting body may be asleep: wake it so its contacts are updated).
    b2Body* body = box.QueryComponent<Rigidbody2D>()->GetBody();
    // At a height of 50 the box cannot fall back to the ground within the three steps that follow,
    // so exactly one exit is expected.
    body->SetTransform(b2Vec2(0.0f, 50.0f), 0.0f);
    body->SetAwake(true);
    Step(3);
    // Written before the comparisons, so the log is there to read when they fail.
    WriteLog("script_box_on_ground.txt");

    std::vector<std::string> expected = {"OnCollisionEnter2D Ground 2"};
    // One stay for each of the 30 steps after the enter, which makes 32 lines with the enter and
    // the exit.
    expected.insert(expected.end(), 30, "OnCollisionStay2D Ground 2");
    expected.push_back("OnCollisionExit2D Ground 2");
    EXPECT_EQ(expected, EventsOf("Box"));
    // The ground must see the same sequence with the other name swapped: "OnCollisionStay2D Ground
    // 2" becomes "OnCollisionStay2D Box 2".
    for (std::string& line : expected)
        line.replace(line.find("Ground"), 6, "Box");
    EXPECT_EQ(expected, EventsOf("Ground"));
}

TEST_F(Contacts2DScriptTest, BallFallsThroughTrigger)
{
    Korva::GameObject& zone = Probed("Zone", 0.0f, 0.0f, false);
    BoxCollider2D& zoneBox = AddShape<BoxCollider2D>(zone);
    zoneBox.SetSize(Vector2f(4.0f, 1.0f));
    zoneBox.SetIsTrigger(true);
    Korva::GameObject& ball = Probed("Ball", 0.0f, 2.0f, true);
    AddShape<CircleCollider2D>(ball).SetRadius(0.25f);
    // The ball overlaps the zone while its centre is between 0.75 and -0.75, half the zone's
    // height plus the radius. 150 steps are 3 seconds, meant to cover the whole passage.
    Step(150);
    WriteLog("script_ball_through_trigger.txt");

    const std::vector<std::string> events = EventsOf("Ball");
    // At least three events guarantee a stay between enter and exit, and make front() and back()
    // valid. The number of stays depends on the fall speed, so it is not fixed here.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ("OnTriggerEnter2D Zone", events.front());
    EXPECT_EQ("OnTriggerExit2D Zone", events.back());
    for (size_t i = 1; i + 1 < events.size(); ++i)
        EXPECT_EQ("OnTriggerStay2D Zone", events[i]);
    EXPECT_EQ(events.size(), EventsOf("Zone").size());
    EXPECT_EQ("OnTriggerEnter2D Ball", EventsOf("Zone").front());
}
}
