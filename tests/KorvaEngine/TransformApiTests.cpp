// Transforms and rect transforms through the script API, on engine objects built in code.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "KorvaEngine/RectTransform.h"
#include "KorvaEngine/Transform.h"
#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Scripting.h"

namespace KE = KorvaEngine;
using KE::Ref;

namespace Game
{
// A script component that re-parents its own transform to the root when it is disabled.
struct Reparenter : KE::DizeVevozidez
{
    // Stays null until RegisterTransformTestClasses stores the class it defines, so the type can
    // be used only after the registration hook has run.
    static BrannocClass* s_Class;
};
BrannocClass* Reparenter::s_Class = nullptr;
}

namespace
{
const float kTolerance = 1e-4f;
// The sine and cosine of 45 degrees, which are the non-zero components of a unit quaternion for a
// 90 degree turn.
const float kHalfRoot = 0.70710678f;

// Thunk behind the script method OnDisable. It takes no arguments, so the array is ignored, and it
// returns null because there is no result. In ParentingWhileDeactivatingLogsTheEngineError it runs
// in the middle of SetActive(false).
BrannocObject* ReparentOnDisable(BrannocObject* self, void**)
{
    static_cast<Game::Reparenter*>(self)->transform()->set_parent(nullptr);
    return nullptr;
}

// Handlers of the driven-properties event: each notes its name and the driven transform's name.
std::vector<std::string>& Reapplied()
{
    // One list for both handlers, created on first use and kept until the program ends. A test
    // that reads it has to clear it first, or it sees the calls of an earlier send.
    static std::vector<std::string> calls;
    return calls;
}
BrannocObject* FirstHandler(BrannocObject*, void** args)
{
    // The argument is the object pointer itself, so it is cast and not unboxed. The cast relies on
    // the single RectTransform parameter declared when the method is registered.
    Reapplied().push_back("first " + static_cast<KE::RectTransform*>(args[0])->name());
    return nullptr;
}
BrannocObject* SecondHandler(BrannocObject*, void** args)
{
    Reapplied().push_back("second " + static_cast<KE::RectTransform*>(args[0])->name());
    return nullptr;
}
// Filled by RegisterTransformTestClasses and read when the delegates are built. The pointers are
// null before that.
BrannocMethod* gFirstHandler = nullptr;
BrannocMethod* gSecondHandler = nullptr;

// Runs through gRegisterMoreGameClasses. It reads the class pointers of RectTransform and
// DizeVevozidez, so those must be set before the hook is called.
void RegisterTransformTestClasses(BrannocImage* image)
{
    BrannocClass* listener = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "LayoutListener"});
    BrannocType* rectType = brannoc_class_get_type(KE::RectTransform::s_Class);
    // Registered as static because the handlers ignore their first argument and no LayoutListener
    // object is ever created here. The delegates in the last test need only the method.
    gFirstHandler = brannoc::AddMethod(
        listener, {.name = "First", .thunk = &FirstHandler, .parameters = {rectType}, .flags = brannoc::kMethodStatic});
    gSecondHandler = brannoc::AddMethod(
        listener, {.name = "Second", .thunk = &SecondHandler, .parameters = {rectType}, .flags = brannoc::kMethodStatic});
    Game::Reparenter::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "Reparenter", .parent = KE::DizeVevozidez::s_Class});
    // No static flag here, unlike the two handlers: the thunk needs the component as its receiver
    // to reach the transform.
    brannoc::AddMethod(Game::Reparenter::s_Class, {.name = "OnDisable", .thunk = &ReparentOnDisable});
}

// The initialiser is used for its side effect: it puts the registration function into the hook
// while static objects are being set up, before a test body needs the classes. The constant only
// gives the lambda something to initialise.
const bool gRegistered = [] {
    gRegisterMoreGameClasses = &RegisterTransformTestClasses;
    return true;
}();

// A rotation of deg degrees about a unit axis, written out.
Quaternionf Turn(float x, float y, float z, float deg)
{
    // A quaternion stores the sine and cosine of half the angle, hence the 0.5. For 90 degrees
    // about y, h is about 0.7854 and the result is (0, 0.7071, 0, 0.7071). The axis must have unit
    // length, or the result does not.
    const float h = deg * 0.5f * 3.14159265f / 180.0f;
    const float s = std::sin(h);
    return Quaternionf(x * s, y * s, z * s, std::cos(h));
}

void ExpectVector(const Vector3f& actual, float x, float y, float z)
{
    EXPECT_NEAR(actual.x, x, kTolerance);
    EXPECT_NEAR(actual.y, y, kTolerance);
    EXPECT_NEAR(actual.z, z, kTolerance);
}

// Converts to the engine's vector and forwards, so script and engine values are held to the same
// tolerance.
void ExpectVector(const KE::Vector3& actual, float x, float y, float z)
{
    ExpectVector(Vector3f(actual.x, actual.y, actual.z), x, y, z);
}

// The same rotation, q or -q.
void ExpectRotation(const Quaternionf& actual, const Quaternionf& expected)
{
    // The dot product of two unit quaternions is the cosine of half the angle between them, and
    // its sign flips between q and -q, so the absolute value is compared. There is only a lower
    // bound, so the length of a quaternion has to be checked separately.
    const float dot = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w;
    EXPECT_GT(std::fabs(dot), 1.0f - kTolerance)
        << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w << ") vs (" << expected.x
        << ", " << expected.y << ", " << expected.z << ", " << expected.w << ")";
}

void ExpectRotation(const KE::Quaternion& actual, const Quaternionf& expected)
{
    ExpectRotation(Quaternionf(actual.x, actual.y, actual.z, actual.w), expected);
}

::Transform& Native(const Ref<KE::Transform>& transform)
{
    // The script object is a wrapper and the cached pointer leads to the engine object behind it.
    // The cast checks nothing, so the transform must be alive, and the reference must not be used
    // after the game object is destroyed.
    return *reinterpret_cast<::Transform*>(transform->GetCachedPtr());
}

UI::RectTransform& NativeRect(const Ref<KE::RectTransform>& transform)
{
    // Same route as Native, but typed for the rect members. It depends on the wrapper belonging to
    // an object made with a RectTransform, as MakeRect does.
    return *reinterpret_cast<UI::RectTransform*>(transform->GetCachedPtr());
}

// Fixture with builders for small hierarchies. Make goes through the script API, MakeRect through
// the engine, and both return the script transform, from which the game object can be reached for
// destruction.
class TransformApiTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        // A failed ASSERT returns from SetUp, so the base fixture is not started when the
        // registration hook was never installed.
        ASSERT_TRUE(gRegistered);
        ObjectScriptTest::SetUp();
    }

    // Parents with false, which keeps the local values: the child takes on the parent's pose
    // instead of having its local values recomputed to stay where it was. With no parent given,
    // the object stays at the root.
    static Ref<KE::Transform> Make(const char* name, const Ref<KE::Transform>& parent = Ref<KE::Transform>())
    {
        Ref<KE::Transform> transform = KE::GameObject::New(name)->transform();
        if (!parent.IsNull())
            transform->SetParent(parent, false);
        return transform;
    }

    // Creates the object in the engine with a RectTransform from the start, then asks for the
    // script wrapper of that transform and casts it. The parent may be a plain transform, which
    // the tests on parent size and corners use.
    static Ref<KE::RectTransform> MakeRect(const char* name, const Ref<KE::Transform>& parent = Ref<KE::Transform>())
    {
        Korva::GameObject& gameObject = CreateGameObject(name, "RectTransform", nullptr);
        Ref<KE::RectTransform> rect = KE::Cast<KE::RectTransform>(
            static_cast<BrannocObject*>(Scripting::ScriptingWrapperFor(gameObject.QueryComponentTransform())));
        if (!parent.IsNull())
            rect->SetParent(parent, false);
        return rect;
    }

    // Lists the children in sibling order, so a comparison checks both which children exist and
    // how they are ordered.
    static std::vector<std::string> Names(const Ref<KE::Transform>& parent)
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < parent->childCount(); ++i)
            names.push_back(parent->GetChild(i)->name());
        return names;
    }
};
}

// Sets values through the script and reads them back from both sides, which would show a value
// kept only in the wrapper or changed on the way.
TEST_F(TransformApiTest, ValuePropertiesReachTheEngine)
{
    Ref<KE::Transform> parent = Make("Parent");
    parent->set_position(KE::Vector3(1, 2, 3));
    parent->set_localScale(KE::Vector3(2, 2, 2));
    Ref<KE::Transform> child = Make("Child", parent);
    child->set_localPosition(KE::Vector3(1, 0, 0));
    child->set_localEulerAngles(KE::Vector3(0, 90, 0));

    // The parent's scale applies to the child's local offset: 1 + 2 * 1 = 3 on x, while y and z
    // stay at the parent's 2 and 3.
    ExpectVector(Native(child).GetPosition(), 3, 2, 3);
    ExpectVector(child->position(), 3, 2, 3);
    ExpectVector(child->localPosition(), 1, 0, 0);
    ExpectVector(child->localEulerAngles(), 0, 90, 0);
    ExpectRotation(child->localRotation(), Turn(0, 1, 0, 90));
    ExpectVector(parent->localScale(), 2, 2, 2);
    // The 90 degree turn about y carries local z onto world x, and the parent's scale doubles it
    // to (2, 0, 0). Added to the child's position (3, 2, 3) that gives (5, 2, 3).
    ExpectVector(child->TransformPoint(KE::Vector3(0, 0, 1)), 5, 2, 3);
    ExpectVector(child->InverseTransformPoint(KE::Vector3(5, 2, 3)), 0, 0, 1);
    // Directions take the rotation only. The result keeps length 1 although the parent is scaled
    // by 2, and the position plays no part.
    ExpectVector(child->TransformDirection(KE::Vector3(0, 0, 1)), 1, 0, 0);

    // The matrices are the engine's, 16 floats in the script's column-major order.
    const KE::Matrix4x4 toWorld = child->localToWorldMatrix();
    const Matrix4x4f engineToWorld = Native(child).GetLocalToWorldMatrix();
    // A byte comparison covers the element order as well as the values, with no tolerance, so both
    // sides must hold the very same floats.
    EXPECT_EQ(0, std::memcmp(&toWorld, &engineToWorld, sizeof(toWorld)));
    // Row 0, column 3 holds the x translation. The byte comparison cannot show whether the
    // script's member names fit the layout, and this value, the child's world x of 3, does.
    EXPECT_NEAR(toWorld.m03, 3.0f, kTolerance);
    const KE::Matrix4x4 toLocal = child->worldToLocalMatrix();
    const Matrix4x4f engineToLocal = Native(child).GetWorldToLocalMatrix();
    EXPECT_EQ(0, std::memcmp(&toLocal, &engineToLocal, sizeof(toLocal)));

    // A rotation that is not unit length is normalised on the way in.
    child->set_rotation(KE::Quaternion(0, 0, 0, 2));
    ExpectRotation(Native(child).GetRotation(), Quaternionf(0, 0, 0, 1));
    child->set_localRotation(KE::Quaternion(0, 3, 0, 3));
    ExpectRotation(Native(child).GetLocalRotation(), Turn(0, 1, 0, 90));
    // ExpectRotation would also accept the unscaled (0, 3, 0, 3), as its dot product is well above
    // 1. The w component settles the length: 3 / sqrt(18) is about 0.7071.
    EXPECT_NEAR(Native(child).GetLocalRotation().w, kHalfRoot, kTolerance);
}

// Table test for moves and turns. Each row places a child under a rotated parent at the origin,
// runs one script call and compares the child's world pose.
TEST_F(TransformApiTest, ScriptSideMotion)
{
    struct Row
    {
        const char* name;
        Quaternionf parentRotation;
        Vector3f localPosition;
        Quaternionf localRotation;
        std::function<void(KE::Transform&)> action;
        // The expected position and rotation are in world space, while the starting values above
        // are local to the parent.
        Vector3f position;
        Quaternionf rotation;
    };
    const Quaternionf none(0, 0, 0, 1);
    const Quaternionf y90 = Turn(0, 1, 0, 90);
    const Quaternionf x90 = Turn(1, 0, 0, 90);
    const KE::Vector3 xAxis(1, 0, 0);
    // A 90 degree turn about y carries x onto -z, so a Self move by (1, 0, 0) from (2, 0, 0) ends
    // at (2, 0, -1). Self turns multiply on the right (y90 * x90) and World turns on the left (x90
    // * y90). For the pivot at (2, 0, 0), the offset (1, 0, 0) turns about z into (0, 1, 0), which
    // gives (2, 1, 0).
    const Row rows[] = {
        {"Translate Self moves along the turned x axis", none, {2, 0, 0}, y90,
         [&](KE::Transform& t) { t.Translate(xAxis, KE::Space::Self); }, {2, 0, -1}, y90},
        {"Translate without space is Self", none, {2, 0, 0}, y90, [&](KE::Transform& t) { t.Translate(xAxis); },
         {2, 0, -1}, y90},
        {"Translate World moves along world x", none, {2, 0, 0}, y90,
         [&](KE::Transform& t) { t.Translate(xAxis, KE::Space::World); }, {3, 0, 0}, y90},
        {"Rotate Euler Self turns after the local rotation", y90, {0, 0, 0}, none,
         [&](KE::Transform& t) { t.Rotate(KE::Vector3(90, 0, 0), KE::Space::Self); }, {0, 0, 0}, y90 * x90},
        {"Rotate Euler World turns before the world rotation", y90, {0, 0, 0}, none,
         [&](KE::Transform& t) { t.Rotate(KE::Vector3(90, 0, 0), KE::Space::World); }, {0, 0, 0}, x90 * y90},
        {"Rotate axis World passes the axis unchanged", y90, {0, 0, 0}, none,
         [&](KE::Transform& t) { t.Rotate(xAxis, 90.0f, KE::Space::World); }, {0, 0, 0}, x90 * y90},
        {"Rotate axis Self turns the axis into world space", y90, {0, 0, 0}, none,
         [&](KE::Transform& t) { t.Rotate(xAxis, 90.0f, KE::Space::Self); }, {0, 0, 0}, y90 * x90},
        {"Rotate axis without space is Self", y90, {0, 0, 0}, none, [&](KE::Transform& t) { t.Rotate(xAxis, 90.0f); },
         {0, 0, 0}, y90 * x90},
        {"RotateAround moves and turns", none, {1, 0, 0}, none,
         [&](KE::Transform& t) { t.RotateAround(KE::Vector3(0, 0, 0), KE::Vector3(0, 1, 0), 90.0f); }, {0, 0, -1},
         y90},
        {"RotateAround a point off the origin", none, {3, 0, 0}, none,
         [&](KE::Transform& t) { t.RotateAround(KE::Vector3(2, 0, 0), KE::Vector3(0, 0, 1), 90.0f); }, {2, 1, 0},
         Turn(0, 0, 1, 90)},
        {"eulerAngles set turns the world rotation", y90, {0, 0, 0}, none,
         [&](KE::Transform& t) { t.set_eulerAngles(KE::Vector3(90, 0, 0)); }, {0, 0, 0}, x90},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Ref<KE::Transform> parent = Make("Parent");
        // The starting pose is set on the engine objects, so the script call in the row is the
        // only script-side change under test.
        Native(parent).SetRotation(row.parentRotation);
        Ref<KE::Transform> t = Make("T", parent);
        Native(t).SetLocalPosition(row.localPosition);
        Native(t).SetLocalRotation(row.localRotation);
        row.action(*t.Get());
        ExpectVector(Native(t).GetPosition(), row.position.x, row.position.y, row.position.z);
        ExpectRotation(Native(t).GetRotation(), row.rotation);
        // Read once more through the script, since the getter could disagree with the engine even
        // when the action was right.
        ExpectRotation(t->rotation(), row.rotation);
        KE::Object::DestroyImmediate(parent->gameObject().Get());
    }
}

TEST_F(TransformApiTest, EulerAnglesUpAndForward)
{
    Ref<KE::Transform> t = Make("T");
    // Three different non-zero angles, so a swapped axis or a wrong order of the turns would not
    // come back as the same triple.
    t->set_eulerAngles(KE::Vector3(10, 20, 30));
    ExpectVector(t->eulerAngles(), 10, 20, 30);

    Native(t).SetRotation(Turn(1, 0, 0, 90));
    // A 90 degree turn about x carries y onto z and z onto -y, hence up (0, 0, 1) and forward (0,
    // -1, 0).
    ExpectVector(t->up(), 0, 0, 1);
    ExpectVector(t->forward(), 0, -1, 0);
}

// Checks LookAt from (1, 1, 1) toward points along single axes, where the expected rotation can be
// written by hand, and then the overload that takes a transform.
TEST_F(TransformApiTest, LookAt)
{
    const KE::Vector3 up(0, 1, 0);
    struct Row
    {
        const char* name;
        Vector3f target;
        Quaternionf expected;
    };
    // A roll of 30 degrees about z. LookAt with a y up vector removes the roll, so a call that
    // does nothing can be told from one that ends in the identity.
    const Quaternionf start = Turn(0, 0, 1, 30);
    // The direction is the target minus (1, 1, 1): (5, 1, 1) gives (4, 0, 0), a 90 degree turn
    // about y, and (1, 1, -4) gives (0, 0, -5), a half turn.
    const Row rows[] = {
        {"its own position leaves the rotation", {1, 1, 1}, start},
        {"along +x", {5, 1, 1}, Turn(0, 1, 0, 90)},
        {"along -z", {1, 1, -4}, Turn(0, 1, 0, 180)},
        // Forward parallel to up: the rotation from (0, 0, 1) onto forward.
        {"straight up", {1, 6, 1}, Turn(1, 0, 0, -90)},
        {"straight down", {1, -6, 1}, Turn(1, 0, 0, 90)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Ref<KE::Transform> t = Make("T");
        Native(t).SetPosition(Vector3f(1, 1, 1));
        Native(t).SetRotation(start);
        t->LookAt(KE::Vector3(row.target.x, row.target.y, row.target.z), up);
        ExpectRotation(Native(t).GetRotation(), row.expected);
        KE::Object::DestroyImmediate(t->gameObject().Get());
    }

    // A target transform: its position; a null or destroyed one: nothing.
    Ref<KE::Transform> t = Make("T");
    Native(t).SetRotation(start);
    Ref<KE::Transform> target = Make("Target");
    target->set_position(KE::Vector3(3, 0, 0));
    t->LookAt(target, up);
    ExpectRotation(Native(t).GetRotation(), Turn(0, 1, 0, 90));
    // Puts the roll back, because the previous call left the 90 degree turn and an ignored target
    // would otherwise be checked against the wrong start.
    Native(t).SetRotation(start);
    t->LookAt(Ref<KE::Transform>(), up);
    ExpectRotation(Native(t).GetRotation(), start);
    // The Ref stays non-empty after the engine object is gone, so the next call covers a wrapper
    // without an object, which is a different input from an empty Ref.
    KE::Object::DestroyImmediate(target->gameObject().Get());
    t->LookAt(target, up);
    ExpectRotation(Native(t).GetRotation(), start);
}

TEST_F(TransformApiTest, Parenting)
{
    struct Row
    {
        const char* name;
        std::function<void(KE::Transform& child, const Ref<KE::Transform>& parent)> action;
        bool parented;
        // Selects which values must survive: the world pose when true, the local position and
        // rotation when false.
        bool keepsWorld;
    };
    const Row rows[] = {
        {"parent set keeps the world pose", [](KE::Transform& c, const Ref<KE::Transform>& p) { c.set_parent(p); },
         true, true},
        {"SetParent keeps the world pose", [](KE::Transform& c, const Ref<KE::Transform>& p) { c.SetParent(p); }, true,
         true},
        {"SetParent true keeps the world pose",
         [](KE::Transform& c, const Ref<KE::Transform>& p) { c.SetParent(p, true); }, true, true},
        {"SetParent false keeps the local values",
         [](KE::Transform& c, const Ref<KE::Transform>& p) { c.SetParent(p, false); }, true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Ref<KE::Transform> parent = Make("Parent");
        // Position, rotation and scale all differ from the defaults, so keeping the world pose and
        // keeping the local values give different results.
        Native(parent).SetPosition(Vector3f(1, 2, 3));
        Native(parent).SetRotation(Turn(0, 1, 0, 90));
        Native(parent).SetLocalScale(Vector3f(2, 2, 2));
        Ref<KE::Transform> child = Make("Child");
        Native(child).SetPosition(Vector3f(4, 0, 0));
        Native(child).SetRotation(Turn(1, 0, 0, 45));
        row.action(*child.Get(), parent);
        // Compared on both sides: the script must return the same parent, and the engine's own
        // parent pointer must lead to the same object.
        EXPECT_TRUE(child->parent() == parent);
        EXPECT_EQ(Native(child).GetParent(), &Native(parent));
        if (row.keepsWorld)
        {
            ExpectVector(Native(child).GetPosition(), 4, 0, 0);
            ExpectRotation(Native(child).GetRotation(), Turn(1, 0, 0, 45));
        }
        else
        {
            ExpectVector(Native(child).GetLocalPosition(), 4, 0, 0);
            ExpectRotation(Native(child).GetLocalRotation(), Turn(1, 0, 0, 45));
            // The local offset 4 is doubled by the parent's scale to 8 and turned from x onto -z,
            // so the world position is (1, 2, 3 - 8) = (1, 2, -5).
            ExpectVector(Native(child).GetPosition(), 1, 2, -5);
        }
        KE::Object::DestroyImmediate(parent->gameObject().Get());
    }
}

TEST_F(TransformApiTest, ParentingToNoneOrRefused)
{
    // Capture starts before the hierarchy is built and is read twice, so both the refused calls
    // and the detaching calls must stay silent.
    LogCapture log;
    Ref<KE::Transform> root = Make("Root");
    Native(root).SetPosition(Vector3f(1, 0, 0));
    Ref<KE::Transform> child = Make("Child", root);
    Native(child).SetLocalPosition(Vector3f(0, 5, 0));
    Ref<KE::Transform> grandchild = Make("Grandchild", child);

    // A descendant is refused without a word.
    root->set_parent(grandchild);
    // The direct child is tried as well as the grandchild, and through SetParent as well as the
    // property, so both entry points must refuse a cycle.
    root->SetParent(child, false);
    EXPECT_TRUE(root->parent() == nullptr);
    EXPECT_TRUE(log.Lines().empty());

    // A destroyed parent, then null, detach to the root keeping the world position.
    Ref<KE::Transform> gone = Make("Gone");
    KE::Object::DestroyImmediate(gone->gameObject().Get());
    // The grandchild still hangs under Child here, so an empty parent afterwards shows that the
    // destroyed target detached it and was not simply ignored.
    grandchild->SetParent(gone, false);
    EXPECT_TRUE(grandchild->parent().IsNull());
    child->set_parent(nullptr);
    EXPECT_EQ(Native(child).GetParent(), nullptr);
    // Root at x = 1 plus the local offset y = 5 gives (1, 5, 0). If the local values were kept
    // instead, the result would be (0, 5, 0).
    ExpectVector(Native(child).GetPosition(), 1, 5, 0);
    // Attaches the child again, so that the following SetParent with an empty Ref has a parent to
    // remove.
    child->SetParent(root);
    child->SetParent(Ref<KE::Transform>(), true);
    EXPECT_TRUE(child->parentInternal().IsNull());
    ExpectVector(Native(child).GetPosition(), 1, 5, 0);
    EXPECT_TRUE(log.Lines().empty());
}

// The component sits on the child, and deactivating the parent disables it. Its OnDisable then
// tries to move the child to the root while the change is still running, which the engine refuses.
TEST_F(TransformApiTest, ParentingWhileDeactivatingLogsTheEngineError)
{
    Ref<KE::GameObject> parent = KE::GameObject::New("Parent");
    Ref<KE::Transform> child = Make("Child", parent->transform());
    child->gameObject()->AddComponent<Game::Reparenter>();
    // Capture begins after the setup, so the error can only come from the SetActive call.
    LogCapture log;
    parent->SetActive(false);
    EXPECT_TRUE(log.HasError("Cannot change GameObject hierarchy while activating or deactivating the parent."));
    // The refusal has to leave the hierarchy as it was, besides logging.
    EXPECT_TRUE(child->parent() == parent->transform());
}

TEST_F(TransformApiTest, ParentPropertyOnRectTransformWarnsEveryTime)
{
    const std::string warning =
        "Parent of RectTransform is being set with parent property. Consider using the SetParent method instead, "
        "with the worldPositionStays argument set to false. This will retain local orientation and scale rather than "
        "world orientation and scale, which can prevent common UI scaling issues.";
    Ref<KE::Transform> first = Make("First");
    Native(first).SetPosition(Vector3f(10, 0, 0));
    Ref<KE::Transform> second = Make("Second");
    Native(second).SetRotation(Turn(0, 0, 1, 90));
    Ref<KE::RectTransform> rect = MakeRect("Rect");
    Native(rect).SetPosition(Vector3f(1, 2, 0));

    LogCapture log;
    rect->set_parent(first);
    rect->set_parent(second);
    // A control: a plain transform goes through the same property and must add no line, which the
    // count of exactly two below confirms.
    Ref<KE::Transform> plain = Make("Plain");
    plain->set_parent(first);

    std::vector<LogCapture::Line> lines = log.Lines();
    // ASSERT stops the test on a wrong count, and two lines for two assignments show that the
    // warning is not limited to the first one.
    ASSERT_EQ(2u, lines.size());
    for (const LogCapture::Line& line : lines)
    {
        EXPECT_EQ(LogType_Warning, line.kind);
        // Finding the text at position 0 means the line starts with the warning. Whatever the log
        // appends after it is accepted.
        EXPECT_EQ(0u, line.text.rfind(warning, 0)) << line.text;
    }
    EXPECT_TRUE(rect->parent() == second);
    // The rect passed from a parent at x = 10 to one turned by 90 degrees and still has its world
    // position, so the warning does not change what the property does.
    ExpectVector(Native(rect).GetPosition(), 1, 2, 0);
    // SetParent itself does not warn.
    rect->SetParent(first, false);
    EXPECT_EQ(2u, log.Lines().size());
}

// Builds Root with the children A and C, B under A, and a separate Leaf, then checks indexing,
// path lookup and sibling order on it.
TEST_F(TransformApiTest, ChildrenAndPaths)
{
    Ref<KE::Transform> root = Make("Root");
    Ref<KE::Transform> a = Make("A", root);
    Ref<KE::Transform> b = Make("B", a);
    Ref<KE::Transform> c = Make("C", root);
    Ref<KE::Transform> leaf = Make("Leaf");

    struct Case
    {
        Ref<KE::Transform> transform;
        int32_t index;
    };
    // Root has two children, so 2 is the first index past the end. Leaf has none, so even 0 is out
    // of range.
    for (const Case& bad : {Case{root, 2}, Case{root, -1}, Case{leaf, 0}})
        ExpectRaises([&] { bad.transform->GetChild(bad.index); }, "KorvaEngine.KorvaException",
                     "Transform child out of bounds");

    EXPECT_TRUE(root->Find("A/B") == b);
    EXPECT_TRUE(root->Find("C") == c);
    // C exists, but under Root and not under A. A path step looks only among the children of the
    // step before it.
    EXPECT_TRUE(root->Find("A/C").IsNull());
    EXPECT_TRUE(b->Find("..") == a);
    EXPECT_TRUE(root->Find(static_cast<const char*>(nullptr)) == root);
    EXPECT_TRUE(root->Find("") == root);

    EXPECT_EQ((std::vector<std::string>{"A", "C"}), Names(root));
    c->SetAsFirstSibling();
    EXPECT_EQ((std::vector<std::string>{"C", "A"}), Names(root));
    // Repeating the call on the child that is already first must leave the order alone and not
    // rotate the list.
    c->SetAsFirstSibling();
    EXPECT_EQ((std::vector<std::string>{"C", "A"}), Names(root));
    // Root has no parent and so no siblings in a parent's list. The call must return normally and
    // leave its own children in place.
    root->SetAsFirstSibling();
    EXPECT_EQ(2, root->childCount());
}

// Changes the children in the middle of an enumeration. After First at index 0, Added is appended
// and Second destroyed, so the list is First, Added. The next step reads Added at index 1, and the
// one after it stops at 2.
TEST_F(TransformApiTest, EnumerationReadsChildCountOnEveryStep)
{
    Ref<KE::Transform> root = Make("Root");
    Make("First", root);
    Ref<KE::Transform> second = Make("Second", root);
    std::vector<std::string> seen;
    KE::Transform::Enumerator enumerator = root->GetEnumerator();
    // The enumerator starts before the first child, so MoveNext has to be called before Current.
    EXPECT_EQ(-1, enumerator.currentIndex);
    while (enumerator.MoveNext())
    {
        Ref<KE::Transform> current = enumerator.Current();
        seen.push_back(current->name());
        if (seen.size() == 1)
        {
            Make("Added", root);
            KE::Object::DestroyImmediate(second->gameObject().Get());
        }
    }
    EXPECT_EQ((std::vector<std::string>{"First", "Added"}), seen);
    // The failing MoveNext has still advanced the index, which therefore ends equal to the child
    // count.
    EXPECT_EQ(2, enumerator.currentIndex);
}

// The Ref keeps the wrapper after its engine object is destroyed. Getters, setters and methods
// must then raise the script exception instead of reaching a dead object.
TEST_F(TransformApiTest, DestroyedTransformRaisesNullReference)
{
    Ref<KE::Transform> t = Make("T");
    KE::Object::DestroyImmediate(t->gameObject().Get());
    const std::function<void()> calls[] = {
        [&] { t->position(); },
        [&] { t->set_localScale(KE::Vector3(1, 1, 1)); },
        [&] { t->TransformPoint(KE::Vector3(1, 0, 0)); },
        [&] { t->RotateAroundInternal(KE::Vector3(0, 1, 0), 1.0f); },
        [&] { t->LookAt(KE::Vector3(1, 0, 0), KE::Vector3(0, 1, 0)); },
        [&] { t->childCount(); },
        [&] { t->SetParent(Ref<KE::Transform>()); },
        [&] { t->Find("A"); },
    };
    for (const auto& call : calls)
        ExpectRaises(call, "System.NullReferenceException", "");
}

// Besides the round trip of the plain values, checks the rect computed from them. The anchors span
// half of the parent's width, 0.5 * 200 = 100, and the size delta of 10 makes 110. Vertically it
// is 100 - 20 = 80.
TEST_F(TransformApiTest, RectValuesReachTheEngine)
{
    Ref<KE::RectTransform> parent = MakeRect("Parent");
    parent->set_sizeDelta(KE::Vector2(200, 100));
    Ref<KE::RectTransform> rect = MakeRect("Rect", parent);
    rect->set_anchorMin(KE::Vector2(0.25f, 0.0f));
    rect->set_anchorMax(KE::Vector2(0.75f, 1.0f));
    rect->set_pivot(KE::Vector2(0.0f, 0.0f));
    rect->set_sizeDelta(KE::Vector2(10, -20));
    rect->set_anchoredPosition(KE::Vector2(3, 4));

    UI::RectTransform& native = NativeRect(rect);
    EXPECT_EQ(Vector2f(0.25f, 0.0f), native.GetAnchorMin());
    EXPECT_EQ(Vector2f(0.75f, 1.0f), native.GetAnchorMax());
    EXPECT_EQ(Vector2f(0.0f, 0.0f), native.GetPivot());
    EXPECT_EQ(Vector2f(10, -20), native.GetSizeDelta());
    EXPECT_EQ(Vector2f(3, 4), native.GetAnchoredPosition());
    EXPECT_TRUE(rect->anchorMax() == KE::Vector2(0.75f, 1.0f));
    EXPECT_TRUE(rect->anchoredPosition() == KE::Vector2(3, 4));

    const KE::Rect r = rect->rect();
    const Rectf& engine = native.GetRect();
    // Compared exactly, because the script should hand over the engine's floats. Width and height
    // are compared with numbers worked out by hand and so get the tolerance.
    EXPECT_EQ(engine.x, r.x());
    EXPECT_EQ(engine.y, r.y());
    EXPECT_NEAR(110.0f, r.width(), kTolerance);
    EXPECT_NEAR(80.0f, r.height(), kTolerance);
}

TEST_F(TransformApiTest, InsetAndSizeFromParentEdge)
{
    struct Row
    {
        KE::RectTransform::Edge edge;
        float pivot;
        int axis;
        // Expected for both the minimum and the maximum anchor, since the call draws them together
        // on the chosen edge.
        float anchor;
        float anchored;
    };
    using Edge = KE::RectTransform::Edge;
    // With inset 10 and size 100, a Left or Bottom edge puts the pivot at 10 + 100 * pivot, so 60
    // for 0.5 and 30 for 0.2. Right and Top measure back from the far edge: -(10 + 100 * (1 -
    // pivot)), so -60 and -90.
    const Row rows[] = {
        {Edge::Left, 0.5f, 0, 0.0f, 60.0f},   {Edge::Right, 0.5f, 0, 1.0f, -60.0f},
        {Edge::Left, 0.2f, 0, 0.0f, 30.0f},   {Edge::Right, 0.2f, 0, 1.0f, -90.0f},
        {Edge::Bottom, 0.2f, 1, 0.0f, 30.0f}, {Edge::Top, 0.2f, 1, 1.0f, -90.0f},
    };
    Ref<KE::RectTransform> parent = MakeRect("Parent");
    // The parent's size is absent from the expected numbers, because anchors that coincide on one
    // edge span none of it.
    parent->set_sizeDelta(KE::Vector2(400, 300));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(int(row.edge)) + " pivot " + std::to_string(row.pivot));
        Ref<KE::RectTransform> rect = MakeRect("Rect", parent);
        // Starting values that match no expected result, so an axis that was written can be told
        // from one that was left alone.
        rect->set_anchorMin(KE::Vector2(0.3f, 0.3f));
        rect->set_anchorMax(KE::Vector2(0.6f, 0.6f));
        rect->set_sizeDelta(KE::Vector2(7, 7));
        rect->set_anchoredPosition(KE::Vector2(5, 5));
        rect->set_pivot(KE::Vector2(row.pivot, row.pivot));
        rect->SetInsetAndSizeFromParentEdge(row.edge, 10, 100);

        UI::RectTransform& native = NativeRect(rect);
        const int other = 1 - row.axis;
        EXPECT_FLOAT_EQ(row.anchor, native.GetAnchorMin()[row.axis]);
        EXPECT_FLOAT_EQ(row.anchor, native.GetAnchorMax()[row.axis]);
        EXPECT_FLOAT_EQ(100.0f, native.GetSizeDelta()[row.axis]);
        EXPECT_NEAR(row.anchored, native.GetAnchoredPosition()[row.axis], kTolerance);
        // The other axis is untouched.
        EXPECT_FLOAT_EQ(0.3f, native.GetAnchorMin()[other]);
        EXPECT_FLOAT_EQ(0.6f, native.GetAnchorMax()[other]);
        EXPECT_FLOAT_EQ(7.0f, native.GetSizeDelta()[other]);
        EXPECT_FLOAT_EQ(5.0f, native.GetAnchoredPosition()[other]);
        KE::Object::DestroyImmediate(rect->gameObject().Get());
    }
}

TEST_F(TransformApiTest, ParentSizeAndSizeWithCurrentAnchors)
{
    Ref<KE::RectTransform> parent = MakeRect("Parent");
    parent->set_sizeDelta(KE::Vector2(200, 100));
    Ref<KE::RectTransform> rect = MakeRect("Rect", parent);
    rect->set_anchorMin(KE::Vector2(0.25f, 0.0f));
    rect->set_anchorMax(KE::Vector2(0.75f, 1.0f));
    EXPECT_TRUE(rect->GetParentSize() == KE::Vector2(200, 100));

    // The size delta is the wanted size less the part covered by the anchors: 50 - 0.5 * 200 = -50
    // across and 30 - 1 * 100 = -70 upward.
    rect->SetSizeWithCurrentAnchors(KE::RectTransform::Axis::Horizontal, 50);
    rect->SetSizeWithCurrentAnchors(KE::RectTransform::Axis::Vertical, 30);
    EXPECT_EQ(Vector2f(-50, -70), NativeRect(rect).GetSizeDelta());
    EXPECT_NEAR(50.0f, rect->rect().width(), kTolerance);
    EXPECT_NEAR(30.0f, rect->rect().height(), kTolerance);

    // No rect parent: size (0, 0), so the size delta is the size itself.
    Ref<KE::RectTransform> root = MakeRect("Root");
    Ref<KE::Transform> plain = Make("Plain");
    Ref<KE::RectTransform> underPlain = MakeRect("UnderPlain", plain);
    for (const Ref<KE::RectTransform>& orphan : {root, underPlain})
    {
        EXPECT_TRUE(orphan->GetParentSize() == KE::Vector2(0, 0));
        // Widens the anchors, so that a parent with a size would change the result. With a parent
        // size of 0 the span adds nothing and the delta stays 40.
        orphan->set_anchorMax(KE::Vector2(1, 1));
        orphan->SetSizeWithCurrentAnchors(KE::RectTransform::Axis::Horizontal, 40);
        EXPECT_FLOAT_EQ(40.0f, NativeRect(orphan).GetSizeDelta().x);
    }
}

TEST_F(TransformApiTest, Corners)
{
    Ref<KE::Transform> mover = Make("Mover");
    Native(mover).SetPosition(Vector3f(100, 50, 7));
    Native(mover).SetLocalScale(Vector3f(2, 2, 2));
    Ref<KE::RectTransform> rect = MakeRect("Rect", mover);
    rect->set_sizeDelta(KE::Vector2(40, 20));
    rect->set_pivot(KE::Vector2(0, 0));

    // One element more than the four corners. The fifth holds a marker value that shows whether
    // either call writes past the fourth.
    BrannocArray* corners = brannoc_array_new(brannoc_domain_get(), KE::Vector3::s_Class, 5);
    auto at = [&](size_t i) -> KE::Vector3& {
        return *reinterpret_cast<KE::Vector3*>(ScriptArrayElementAddress(corners, sizeof(KE::Vector3), i));
    };
    at(4) = KE::Vector3(9, 9, 9);
    rect->GetLocalCorners(corners);
    // The pivot (0, 0) puts the rect's lower left corner on its origin. From there the order is
    // upper left, upper right, lower right.
    const float local[4][2] = {{0, 0}, {0, 20}, {40, 20}, {40, 0}};
    for (size_t i = 0; i < 4; ++i)
        ExpectVector(at(i), local[i][0], local[i][1], 0);
    ExpectVector(at(4), 9, 9, 9);

    // Mover's scale of 2 and its position apply to each local corner, so (40, 20) becomes (100 +
    // 80, 50 + 40, 7) = (180, 90, 7).
    rect->GetWorldCorners(corners);
    for (size_t i = 0; i < 4; ++i)
        ExpectVector(at(i), 100 + 2 * local[i][0], 50 + 2 * local[i][1], 7);
    ExpectVector(at(4), 9, 9, 9);
}

TEST_F(TransformApiTest, CornersOfShortOrNullArraysAreLogged)
{
    Ref<KE::RectTransform> rect = MakeRect("Rect");
    rect->set_sizeDelta(KE::Vector2(40, 20));
    // Three elements is the longest length that must still be refused.
    BrannocArray* shortArray = brannoc_array_new(brannoc_domain_get(), KE::Vector3::s_Class, 3);
    auto at = [&](size_t i) -> KE::Vector3& {
        return *reinterpret_cast<KE::Vector3*>(ScriptArrayElementAddress(shortArray, sizeof(KE::Vector3), i));
    };
    // The marker value lets the loop at the end prove that a refused call fills nothing, not even
    // the elements that would fit.
    for (size_t i = 0; i < 3; ++i)
        at(i) = KE::Vector3(5, 5, 5);
    struct Row
    {
        const char* method;
        std::function<void(BrannocArray*)> call;
    };
    const Row rows[] = {
        {"GetLocalCorners", [&](BrannocArray* a) { rect->GetLocalCorners(a); }},
        {"GetWorldCorners", [&](BrannocArray* a) { rect->GetWorldCorners(a); }},
    };
    for (const Row& row : rows)
        for (BrannocArray* array : {shortArray, static_cast<BrannocArray*>(nullptr)})
        {
            SCOPED_TRACE(row.method);
            // A new capture for each pair of method and array, so the expected count of one line
            // belongs to a single call.
            LogCapture log;
            row.call(array);
            const std::vector<LogCapture::Line> lines = log.Lines();
            // Stops here on an empty list, because the next checks read the first line.
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ(LogType_Error, lines[0].kind);
            const std::string error =
                std::string("Calling ") + row.method + " with an array that is null or has less than 4 elements.";
            EXPECT_EQ(0u, lines[0].text.rfind(error, 0)) << lines[0].text;
            for (size_t i = 0; i < 3; ++i)
                ExpectVector(at(i), 5, 5, 5);
        }
}

TEST_F(TransformApiTest, ReapplyDrivenPropertiesCallsHandlersInAddOrder)
{
    Ref<KE::RectTransform> rect = MakeRect("Driven");
    // Each delegate is kept in a variable, because the same object is passed to the add and later
    // to the remove call.
    BrannocDelegate* first = brannoc::NewDelegate(KE::RectTransform::s_ReapplyDrivenPropertiesClass, gFirstHandler);
    BrannocDelegate* second = brannoc::NewDelegate(KE::RectTransform::s_ReapplyDrivenPropertiesClass, gSecondHandler);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    struct Row
    {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> calls;
    };
    // The rows build on each other: the event is static, and each change acts on the handlers left
    // by the row before. Their order must stay as it is. The second handler is added first, so the
    // call order cannot be mistaken for an order by name.
    const Row rows[] = {
        {"none", [] {}, {}},
        {"two in add order",
         [&] {
             KE::RectTransform::add_reapplyDrivenProperties(second);
             KE::RectTransform::add_reapplyDrivenProperties(first);
         },
         {"second Driven", "first Driven"}},
        {"one removed", [&] { KE::RectTransform::remove_reapplyDrivenProperties(second); }, {"first Driven"}},
        {"all removed", [&] { KE::RectTransform::remove_reapplyDrivenProperties(first); }, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.change();
        // Cleared after the change and before the send, so the list holds only the calls of this
        // row.
        Reapplied().clear();
        // The engine's rect transform invokes the script method by name.
        LogCapture log;
        NativeRect(rect).SendReapplyDrivenProperties();
        EXPECT_EQ(row.calls, Reapplied());
        EXPECT_TRUE(log.Lines().empty());
    }
    // Removing the last handler must leave the static field null again, and no handler stays
    // behind for later tests.
    EXPECT_EQ(nullptr, KE::RectTransform::s_ReapplyDrivenProperties);
}
