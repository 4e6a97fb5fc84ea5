// The 2D physics script API over the real 2D module, its world stepped by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <box2d/box2d.h>

#include "ObjectModelTestSupport.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Physics2D.h"
#include "KorvaEngine/Transform.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/ColliderShapes2D.h"
#include "Runtime/Physics2D/IPhysics2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DMaterial.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Physics2D/Physics2DModuleSupport.h"

namespace KE = KorvaEngine;
using KE::Ref;

namespace
{
// Every logged line with its mode and instance ID, kept off the console.
class Physics2DApiLog
{
public:
    struct Line
    {
        std::string text;
        int mode;
        int instanceID;
    };

    // The hooks are plain static functions with no object argument, so s_Active is how Hook finds
    // its log. It is set before the hooks go in, which lets the first line already land here. One
    // log may exist at a time, since a second one would take over s_Active.
    Physics2DApiLog()
    {
        s_Active = this;
        SetLogFullEntryHook(&Hook);
        SetLogEntryHandler(&Quiet);
    }
    // Both hooks are removed before s_Active is cleared. They are set to null and not to earlier
    // values, so a test that needs another handler has to install it again after this scope ends.
    ~Physics2DApiLog()
    {
        SetLogFullEntryHook(nullptr);
        SetLogEntryHandler(nullptr);
        s_Active = nullptr;
    }
    const std::vector<Line>& Lines() const { return m_Lines; }

private:
    static void Hook(const char* text, int, const char*, int, int mode, int instanceID, int,
                     DebugStringToFileEntryCallback)
    {
        if (s_Active == nullptr)
            return;
        // Copies the text and drops one trailing newline, so tests can compare whole messages
        // exactly. The empty check comes first because back() on an empty string is undefined.
        std::string line = text;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        s_Active->m_Lines.push_back({line, mode, instanceID});
    }
    static bool Quiet(LogType, const char*, va_list) { return false; }

    std::vector<Line> m_Lines;
    static inline Physics2DApiLog* s_Active = nullptr;
};

// Goes from a script wrapper to its engine object through the instance ID. The wrapper must belong
// to a live object of type TNative: the result of the cast is dereferenced at once, and the cast
// gives null for another type.
template<class TNative, class TScript>
TNative& Physics2DNative(const Ref<TScript>& wrapper)
{
    return *dynamic_cast<TNative*>(Object::IDToPointer(wrapper.Get()->GetInstanceID()));
}

// Builds a script array of Vector2 values. The elements are stored inline, so the address steps by
// the size of the struct and not of a pointer. An empty list gives an array of length 0, which is
// different from the null array the edge test passes.
BrannocArray* Physics2DPoints(const std::vector<KE::Vector2>& points)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), KE::Vector2::s_Class, points.size());
    for (size_t i = 0; i < points.size(); ++i)
        *reinterpret_cast<KE::Vector2*>(ScriptArrayElementAddress(array, sizeof(KE::Vector2), i)) = points[i];
    return array;
}

// Copies the elements out, so a test can keep the points after the collider has been given new
// ones. The caller passes an array that is not null.
std::vector<KE::Vector2> Physics2DPointsOf(BrannocArray* array)
{
    std::vector<KE::Vector2> points;
    for (size_t i = 0; i < brannoc_array_length(array); ++i)
        points.push_back(*reinterpret_cast<KE::Vector2*>(ScriptArrayElementAddress(array, sizeof(KE::Vector2), i)));
    return points;
}

// Rays from the origin along +x have a hit distance equal to the x of the hit point, which is why
// the tests can check either one.
const KE::Vector2 kPhysics2DOrigin(0.0f, 0.0f);
const KE::Vector2 kPhysics2DRight(1.0f, 0.0f);

// The physics module and world live for the whole suite, while the settings object, the gravity
// value and the test's objects are made again for each test. Queries work right after a collider
// is added; forces need Step before they show in the velocity.
class Physics2DApiTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        ObjectScriptTest::SetUpTestSuite();
        physics2dtest::StartModuleAndWorld();
    }

    static void TearDownTestSuite() { physics2dtest::StopModuleAndWorld(); }

    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        // The manager and world must exist before gravity is set below; a failed assert ends SetUp
        // here and avoids a null dereference.
        ASSERT_NE(nullptr, GetPhysicsManager2D());
        ASSERT_NE(nullptr, GetPhysicsWorld2D());
        m_Settings = static_cast<Physics2DSettings*>(
            Object::Produce(ClassID(Physics2DSettings), 0, kMemBaseObject, kCreateObjectDefault));
        // The context holds a bare pointer to settings that this fixture owns, so TearDown has to
        // take it out again.
        SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, m_Settings);
        // Without world gravity a body at rest keeps zero velocity, so any movement a test sees
        // comes from its own push.
        GetPhysicsWorld2D()->SetGravity(b2Vec2(0.0f, 0.0f));
    }

    // The base class cleans up first, then the assets go, then the settings. The context slot is
    // emptied before the settings are destroyed, so it is not left pointing at freed memory.
    void TearDown() override
    {
        ObjectScriptTest::TearDown();
        // Assets are looked up by ID and not by stored pointer, so one that a test has already
        // destroyed resolves to null and is skipped.
        for (int id : m_Assets)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        m_Assets.clear();
        SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, nullptr);
        DestroySingleObject(m_Settings);
    }

    // Position and layer are set before the caller adds a component, so a collider is created in
    // its final place and on its final layer.
    static Ref<KE::GameObject> NewObject(const char* name, float x, float y, int layer = 0)
    {
        Ref<KE::GameObject> gameObject = KE::GameObject::New(name);
        gameObject->transform()->set_position(KE::Vector3(x, y, 0.0f));
        gameObject->set_layer(layer);
        return gameObject;
    }

    // A 2 by 2 box centred at (x, y): at x 5 its face towards the origin lies at x 4.
    static Ref<KE::BoxCollider2D> NewBox(const char* name, float x, float y = 0.0f, int layer = 0)
    {
        Ref<KE::BoxCollider2D> box = NewObject(name, x, y, layer)->AddComponent<KE::BoxCollider2D>();
        box->set_size(KE::Vector2(2.0f, 2.0f));
        return box;
    }

    // A dynamic body without gravity holding a unit box.
    static Ref<KE::Rigidbody2D> NewBody(const char* name, float x)
    {
        Ref<KE::GameObject> gameObject = NewObject(name, x, 0.0f);
        // The body is added before the collider, so the box has a body to attach to as soon as it
        // is created.
        Ref<KE::Rigidbody2D> body = gameObject->AddComponent<KE::Rigidbody2D>();
        gameObject->AddComponent<KE::BoxCollider2D>();
        Physics2DNative<Rigidbody2D>(body).SetGravityScale(0.0f);
        return body;
    }

    // Runs the manager's fixed update directly, one call per step, with no player loop or real
    // clock involved.
    static void Step(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            GetPhysicsManager2D()->FixedUpdate();
    }

    // The classID must name T, because the static_cast does not check it. The ID is recorded so
    // that TearDown destroys the asset.
    template<class T>
    T* NewAsset(int classID)
    {
        T* asset = static_cast<T*>(Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault));
        m_Assets.push_back(asset->GetInstanceID());
        return asset;
    }

    Physics2DSettings* m_Settings = nullptr;
    std::vector<int> m_Assets;
};

// RaycastAll results are read in this file as KE::RaycastHit2D straight from array memory, so the
// script struct has to match the engine's record in size and in the place of its fields.
TEST_F(Physics2DApiTest, RaycastHit2DHasTheEngineRecordsLayout)
{
    BrannocClass* klass = KE::RaycastHit2D::s_Class;
    ASSERT_NE(nullptr, klass);
    EXPECT_EQ(reinterpret_cast<ScriptingClass*>(klass), GetCommonScriptingClasses().raycastHit2D);
    EXPECT_TRUE(brannoc_class_is_valuetype(klass));
    EXPECT_EQ((int32_t)sizeof(::RaycastHit2D), brannoc_class_value_size(klass, nullptr));
    const std::pair<const char*, size_t> fields[] = {
        {"m_Centroid", offsetof(::RaycastHit2D, centroid)}, {"m_Point", offsetof(::RaycastHit2D, point)},
        {"m_Normal", offsetof(::RaycastHit2D, normal)},     {"m_Distance", offsetof(::RaycastHit2D, distance)},
        {"m_Fraction", offsetof(::RaycastHit2D, fraction)}, {"m_Collider", offsetof(::RaycastHit2D, collider)},
    };
    // The iterator starts null and moves on by one field per call, so the table above must follow
    // the declaration order of the script struct. Swapping two rows fails the name check even if
    // the offsets are right.
    void* iterator = nullptr;
    for (const auto& field : fields)
    {
        BrannocClassField* next = brannoc_class_get_fields(klass, &iterator);
        ASSERT_NE(nullptr, next) << field.first;
        EXPECT_STREQ(field.first, brannoc_field_get_name(next));
        // The runtime's field offset is larger than the offset inside the bare struct by
        // kScriptInlineValueOffsetAdjust, so that amount is taken off before comparing with
        // offsetof.
        EXPECT_EQ(field.second, brannoc_field_get_offset(next) - kScriptInlineValueOffsetAdjust) << field.first;
    }
}

TEST_F(Physics2DApiTest, RaycastFillsTheRecordWithTheWrapper)
{
    Ref<KE::BoxCollider2D> box = NewBox("Box", 5.0f);
    Ref<KE::Rigidbody2D> body = box->gameObject()->AddComponent<KE::Rigidbody2D>();
    Physics2DNative<Rigidbody2D>(body).SetIsKinematic(true);

    // The box covers x 4 to 6, so a ray of length 10 meets it at x 4: distance 4, fraction 4 / 10
    // = 0.4, and a normal of -1 pointing back at the origin. No Step is needed before the query.
    KE::RaycastHit2D hit = KE::Physics2D::Raycast(kPhysics2DOrigin, kPhysics2DRight, 10.0f);
    ASSERT_TRUE(static_cast<bool>(hit));
    EXPECT_NEAR(4.0f, hit.point().x, 1e-4f);
    EXPECT_NEAR(0.0f, hit.point().y, 1e-4f);
    EXPECT_NEAR(-1.0f, hit.normal().x, 1e-4f);
    EXPECT_NEAR(0.0f, hit.normal().y, 1e-4f);
    EXPECT_NEAR(4.0f, hit.m_Distance, 1e-4f);
    EXPECT_NEAR(0.4f, hit.fraction(), 1e-4f);
    // Compares wrapper pointers, so the record must hand back the very wrapper the script already
    // has and not a second one for the same collider.
    EXPECT_EQ(box.Get(), hit.collider().Get());
    EXPECT_EQ(body.Get(), hit.rigidbody().Get());
    EXPECT_EQ(body->transform().Get(), hit.transform().Get());

    // Without a body the collider's own transform answers.
    KE::Object::DestroyImmediate(body.Get());
    hit = KE::Physics2D::Raycast(kPhysics2DOrigin, kPhysics2DRight, 10.0f);
    ASSERT_TRUE(static_cast<bool>(hit));
    EXPECT_FALSE(hit.rigidbody());
    EXPECT_EQ(box->transform().Get(), hit.transform().Get());

    // The record outlives its collider: it no longer converts to true.
    KE::Object::DestroyImmediate(box.Get());
    // Only the component was destroyed and its game object is still there. transform() is empty
    // all the same, because the record reaches it through the collider when asked and does not
    // store it.
    EXPECT_FALSE(static_cast<bool>(hit));
    EXPECT_FALSE(hit.rigidbody());
    EXPECT_FALSE(hit.transform());
}

TEST_F(Physics2DApiTest, CastsUseTheirDefaultsAndLeaveMissesUntouched)
{
    // Both boxes stand at x 5 but on different rows. The ray at y 0 can meet only the layer 2 box,
    // and the ray at y 10 only the layer 0 box, which covers y 9 to 11.
    NewBox("Ignored", 5.0f, 0.0f, 2);
    NewBox("Seen", 5.0f, 10.0f, 0);

    // The short form's mask skips layer 2; the explicit mask reaches it.
    KE::RaycastHit2D hit = KE::Physics2D::Raycast(kPhysics2DOrigin, kPhysics2DRight, 10.0f);
    // The returned record of a miss is all zeros with a null collider, so a distance of 0 alone
    // does not tell a hit from a miss; the conversion to bool does.
    EXPECT_FALSE(static_cast<bool>(hit));
    EXPECT_EQ(nullptr, hit.m_Collider.Get());
    EXPECT_EQ(0.0f, hit.point().x);
    EXPECT_EQ(0.0f, hit.m_Distance);
    EXPECT_TRUE(static_cast<bool>(KE::Physics2D::Raycast(kPhysics2DOrigin, kPhysics2DRight, 10.0f, 1 << 2)));
    EXPECT_TRUE(static_cast<bool>(KE::Physics2D::Raycast(KE::Vector2(0.0f, 10.0f), kPhysics2DRight, 10.0f)));
    // A depth range beside the boxes misses them.
    EXPECT_FALSE(static_cast<bool>(
        KE::Physics2D::Raycast(KE::Vector2(0.0f, 10.0f), kPhysics2DRight, 10.0f, -1, 1.0f, 2.0f)));

    // A miss leaves the record exactly as passed in.
    KE::RaycastHit2D passed{};
    // The values 7, 8 and 0.25 differ from the zeros of a fresh record, so a write or a reset
    // during the miss would show. The ray at y 50 passes above both boxes.
    passed.m_Point = KE::Vector2(7.0f, 8.0f);
    passed.m_Fraction = 0.25f;
    KE::Physics2D::Internal_Raycast(KE::Vector2(0.0f, 50.0f), kPhysics2DRight, 10.0f, -1,
                                    KE::kDefaultRaycast2DMinDepth, KE::kDefaultRaycast2DMaxDepth, &passed);
    EXPECT_EQ(7.0f, passed.m_Point.x);
    EXPECT_EQ(8.0f, passed.m_Point.y);
    EXPECT_EQ(0.25f, passed.m_Fraction);
    EXPECT_EQ(nullptr, passed.m_Collider.Get());
}

TEST_F(Physics2DApiTest, RaycastAllAndOverlapPointAnswerWithWrappers)
{
    // The boxes are created in the order far, near, middle, so the near-to-far result below cannot
    // come from creation order.
    Ref<KE::BoxCollider2D> far = NewBox("Far", 15.0f);
    Ref<KE::BoxCollider2D> near = NewBox("Near", 5.0f);
    Ref<KE::BoxCollider2D> middle = NewBox("Middle", 10.0f);

    BrannocArray* hits = KE::Physics2D::RaycastAll(kPhysics2DOrigin, kPhysics2DRight, 20.0f, -1);
    ASSERT_NE(nullptr, hits);
    EXPECT_EQ(KE::RaycastHit2D::s_Class, brannoc_class_get_element_class(brannoc_object_get_class(hits)));
    ASSERT_EQ(3u, brannoc_array_length(hits));
    const BrannocObject* expected[] = {near.Get(), middle.Get(), far.Get()};
    // Each near face is one unit before its centre: 5 - 1 = 4, 10 - 1 = 9 and 15 - 1 = 14.
    const float distances[] = {4.0f, 9.0f, 14.0f};
    for (size_t i = 0; i < 3; ++i)
    {
        const KE::RaycastHit2D& hit =
            *reinterpret_cast<KE::RaycastHit2D*>(ScriptArrayElementAddress(hits, sizeof(KE::RaycastHit2D), i));
        EXPECT_EQ(expected[i], hit.m_Collider.Get()) << i;
        EXPECT_NEAR(distances[i], hit.m_Distance, 1e-4f) << i;
    }

    // A cast that hits nothing returns an empty array and not null, so scripts can loop over the
    // result without a check.
    BrannocArray* none = KE::Physics2D::RaycastAll(KE::Vector2(0.0f, 50.0f), kPhysics2DRight, 20.0f, -1);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0u, brannoc_array_length(none));

    // The middle box covers x 9 to 11 and y -1 to 1, so (10.5, 0.5) lies inside it. The point at x
    // 7.5 falls in the gap between the near box, which ends at 6, and the middle one.
    EXPECT_EQ(middle.Get(), KE::Physics2D::OverlapPoint(KE::Vector2(10.5f, 0.5f), -1).Get());
    EXPECT_EQ(nullptr, KE::Physics2D::OverlapPoint(KE::Vector2(7.5f, 0.0f), -1).Get());
}

TEST_F(Physics2DApiTest, ClassInitialiserMakesTheListOnce)
{
    // The field is a pointer to the static slot, and the slot holds the list. The slot is read
    // only after a Physics2D call, which makes sure the class initialiser has run.
    ASSERT_NE(nullptr, KE::Physics2D::m_LastDisabledRigidbody2D);
    KE::Physics2D::OverlapPoint(kPhysics2DOrigin, -1);
    KE::Events::CallList* list = *KE::Physics2D::m_LastDisabledRigidbody2D;
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(brannoc::GenericListClass(KE::Rigidbody2D::s_Class), brannoc_object_get_class(list));
    EXPECT_EQ(0, list->Count());
    KE::Physics2D::Raycast(kPhysics2DOrigin, kPhysics2DRight, 1.0f);
    // The same pointer after a second call shows that the initialiser did not run again; a new
    // list would lose whatever the first one held.
    EXPECT_EQ(list, *KE::Physics2D::m_LastDisabledRigidbody2D);
}

// Each row pushes a fresh body and checks its velocity twice, before and after one step. A force
// or torque shows only after the step, an impulse at once, and a kinematic body ignores both kinds
// of push tried here.
TEST_F(Physics2DApiTest, ForcesAndTorquesMoveDynamicBodies)
{
    struct Case
    {
        const char* name;
        std::function<void(KE::Rigidbody2D&)> push;
        bool kinematic;
        bool asleep;
        bool changesAtOnce;
        bool changesAfterStep;
        bool angular;
    };
    // The five flags of a row are, in order: kinematic, asleep, changes at once, changes after the
    // step, and whether to look at angular velocity in place of velocity along x.
    const Case cases[] = {
        {"force", [](KE::Rigidbody2D& b) { b.AddForce(KE::Vector2(10.0f, 0.0f)); }, false, false, false, true, false},
        {"sleeping force",
         [](KE::Rigidbody2D& b) { b.AddForce(KE::Vector2(10.0f, 0.0f)); }, false, true, false, true, false},
        {"torque", [](KE::Rigidbody2D& b) { b.AddTorque(10.0f); }, false, false, false, true, true},
        {"torque impulse",
         [](KE::Rigidbody2D& b) { b.AddTorque(10.0f, KE::ForceMode2D::Impulse); }, false, false, true, true, true},
        {"kinematic torque", [](KE::Rigidbody2D& b) { b.AddTorque(10.0f); }, true, false, false, false, true},
        {"kinematic force",
         [](KE::Rigidbody2D& b) { b.AddForce(KE::Vector2(10.0f, 0.0f)); }, true, false, false, false, false},
    };
    float x = 0.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // x grows by 10 for each case, so the unit boxes stand at 10, 20 and on to 60. They never
        // touch, and no contact can add to the velocity being checked.
        Ref<KE::Rigidbody2D> body = NewBody(c.name, x += 10.0f);
        Rigidbody2D& native = Physics2DNative<Rigidbody2D>(body);
        native.SetIsKinematic(c.kinematic);
        if (c.asleep)
        {
            // Sleep is forced on the Box2D body itself, and the assert makes sure it took effect;
            // otherwise the wake check after the push would prove nothing.
            native.GetBody()->SetAwake(false);
            ASSERT_TRUE(native.IsSleeping());
        }
        c.push(*body.Get());
        // The push itself must wake the body, before a step has run, since a force on a sleeping
        // body would otherwise be lost.
        if (c.asleep)
            EXPECT_FALSE(native.IsSleeping());
        // Comparing with exactly 0 works because the bodies start at rest without gravity, so an
        // ignored push leaves the value untouched.
        auto moved = [&] {
            return c.angular ? native.GetAngularVelocity() != 0.0f : native.GetVelocity().x != 0.0f;
        };
        EXPECT_EQ(c.changesAtOnce, moved());
        Step();
        EXPECT_EQ(c.changesAfterStep, moved());
    }

    // AddTorque(t) is AddTorque(t, Force); an impulse along x changes the velocity by impulse / mass at once.
    Ref<KE::Rigidbody2D> a = NewBody("A", 100.0f);
    Ref<KE::Rigidbody2D> b = NewBody("B", 110.0f);
    a->AddTorque(3.0f);
    b->AddTorque(3.0f, KE::ForceMode2D::Force);
    // Both bodies have the same shape and are stepped together once, so equal angular velocity
    // means that the two forms applied the same torque in the same mode.
    Step();
    EXPECT_FLOAT_EQ(Physics2DNative<Rigidbody2D>(a).GetAngularVelocity(),
                    Physics2DNative<Rigidbody2D>(b).GetAngularVelocity());
    Ref<KE::Rigidbody2D> c = NewBody("C", 120.0f);
    Rigidbody2D& nativeC = Physics2DNative<Rigidbody2D>(c);
    Vector2f impulse(2.0f, 0.0f);
    KE::Vector2 scriptImpulse(2.0f, 0.0f);
    // Calls the internal entry directly, which takes the vector by address. No Step follows, so
    // the velocity checked next is the immediate effect of the impulse.
    KE::Rigidbody2D::INTERNAL_CALL_AddForce(c.Get(), &scriptImpulse, KE::ForceMode2D::Impulse);
    EXPECT_NEAR(impulse.x / nativeC.GetBody()->GetMass(), nativeC.GetVelocity().x, 1e-4f);
}

TEST_F(Physics2DApiTest, ColliderSettersReachTheShapes)
{
    Ref<KE::BoxCollider2D> box = NewBox("Box", 5.0f);
    BoxCollider2D& nativeBox = Physics2DNative<BoxCollider2D>(box);

    // A change of squared length 1e-10 is ignored; one of 0.1 moves the face the ray meets.
    box->set_offset(KE::Vector2(1e-5f, 0.0f));
    EXPECT_EQ(0.0f, nativeBox.GetOffset().x);
    box->set_offset(KE::Vector2(0.1f, 0.0f));
    EXPECT_FLOAT_EQ(0.1f, nativeBox.GetOffset().x);
    EXPECT_NEAR(4.1f, KE::Physics2D::Raycast(kPhysics2DOrigin, kPhysics2DRight, 10.0f).point().x, 1e-4f);

    // Each axis is raised to a minimum of 0.0001 on its own: 0 and 0.00005 both end up there,
    // which keeps the box from becoming a degenerate shape.
    box->set_size(KE::Vector2(0.0f, 0.00005f));
    EXPECT_FLOAT_EQ(0.0001f, nativeBox.GetSize().x);
    EXPECT_FLOAT_EQ(0.0001f, nativeBox.GetSize().y);
    // The 0.1 offset set earlier still holds, so the centre is at x 5.1 and a width of 4 puts the
    // face at 5.1 - 2 = 3.1.
    box->set_size(KE::Vector2(4.0f, 2.0f));
    EXPECT_NEAR(3.1f, KE::Physics2D::Raycast(kPhysics2DOrigin, kPhysics2DRight, 10.0f).point().x, 1e-4f);

    // The material by instance ID; null clears it.
    PhysicsMaterial2D* material = NewAsset<PhysicsMaterial2D>(ClassID(PhysicsMaterial2D));
    Ref<KE::PhysicsMaterial2D> wrapper(
        reinterpret_cast<KE::PhysicsMaterial2D*>(Scripting::ScriptingWrapperFor(material)));
    box->set_sharedMaterial(wrapper);
    // The collider refers to its material by instance ID, and an ID of 0 means that it has none.
    EXPECT_EQ(material->GetInstanceID(), nativeBox.GetMaterial().GetInstanceID());
    box->set_sharedMaterial(Ref<KE::PhysicsMaterial2D>());
    EXPECT_EQ(0, nativeBox.GetMaterial().GetInstanceID());

    EXPECT_FALSE(box->attachedRigidbody());
    // The body arrives after the collider, so attachedRigidbody must follow the change and not
    // keep the empty answer given just before.
    Ref<KE::Rigidbody2D> body = box->gameObject()->AddComponent<KE::Rigidbody2D>();
    EXPECT_EQ(body.Get(), box->attachedRigidbody().Get());
}

TEST_F(Physics2DApiTest, EdgePointsAreCheckedAndCollide)
{
    Ref<KE::EdgeCollider2D> edge = NewObject("Edge", 0.0f, 0.0f)->AddComponent<KE::EdgeCollider2D>();
    EdgeCollider2D& native = Physics2DNative<EdgeCollider2D>(edge);
    // A vertical edge at x 4 from y -5 to 5, which the ray along y 0 crosses in the middle.
    edge->set_points(Physics2DPoints({KE::Vector2(4.0f, -5.0f), KE::Vector2(4.0f, 5.0f)}));
    ASSERT_EQ(2u, native.GetPoints().size());
    EXPECT_NEAR(4.0f, KE::Physics2D::Raycast(kPhysics2DOrigin, kPhysics2DRight, 10.0f).point().x, 1e-4f);

    const std::pair<const char*, BrannocArray*> refused[] = {
        {"one point", Physics2DPoints({KE::Vector2(1.0f, 1.0f)})},
        {"null", nullptr},
    };
    for (const auto& entry : refused)
    {
        SCOPED_TRACE(entry.first);
        // The log lives inside the loop body, so each refused input starts from an empty list and
        // must produce exactly one line.
        Physics2DApiLog log;
        edge->set_points(entry.second);
        ASSERT_EQ(1u, log.Lines().size());
        EXPECT_EQ("Invalid points assigned to 2D edge collider.", log.Lines()[0].text);
        EXPECT_EQ(1, log.Lines()[0].mode);
        EXPECT_EQ(0, log.Lines()[0].instanceID);
        // A refused assignment leaves the earlier two points in place; the second one is still (4,
        // 5).
        ASSERT_EQ(2u, native.GetPoints().size());
        EXPECT_EQ(4.0f, native.GetPoints()[1].x);
        EXPECT_EQ(5.0f, native.GetPoints()[1].y);
    }
}

TEST_F(Physics2DApiTest, PolygonPointsReadTheFirstPathAndReplaceAll)
{
    Ref<KE::PolygonCollider2D> polygon = NewObject("Polygon", 5.0f, 0.0f)->AddComponent<KE::PolygonCollider2D>();
    PolygonCollider2D& native = Physics2DNative<PolygonCollider2D>(polygon);
    Polygon2DPath square;
    for (const Vector2f& p : {Vector2f(-1, -1), Vector2f(-1, 1), Vector2f(1, 1), Vector2f(1, -1)})
        square.push_back(p);
    Polygon2DPath triangle;
    for (const Vector2f& p : {Vector2f(3, 0), Vector2f(4, 1), Vector2f(4, 0)})
        triangle.push_back(p);
    // The path count is set first so that indices 0 and 1 exist. The paths are edited behind the
    // collider's back, so RefreshPoly has to rebuild its shapes afterwards.
    native.GetPoly().SetPathCount(2);
    native.GetPoly().SetPath(0, square);
    native.GetPoly().SetPath(1, triangle);
    native.RefreshPoly();

    std::vector<KE::Vector2> points = Physics2DPointsOf(polygon->points());
    // The getter returns just the square's 4 points, with the third still (1, 1), while the total
    // counts both paths: 4 + 3 = 7.
    ASSERT_EQ(4u, points.size());
    EXPECT_EQ(1.0f, points[2].x);
    EXPECT_EQ(7, polygon->GetTotalPointCount());

    // The new outline has its leftmost corner at (-2, 0). With the object at x 5 the ray meets
    // that corner at 5 - 2 = 3. Assigning points also drops the triangle, so one path with 5
    // points remains.
    polygon->set_points(Physics2DPoints({KE::Vector2(-1, -1), KE::Vector2(-2, 0), KE::Vector2(-1, 1),
                                         KE::Vector2(1, 1), KE::Vector2(1, -1)}));
    EXPECT_EQ(5u, Physics2DPointsOf(polygon->points()).size());
    EXPECT_EQ(5, polygon->GetTotalPointCount());
    EXPECT_EQ(1u, native.GetPoly().GetPathCount());
    EXPECT_NEAR(3.0f, KE::Physics2D::Raycast(kPhysics2DOrigin, kPhysics2DRight, 10.0f).point().x, 1e-4f);

    // An empty array is accepted here, unlike for the edge collider. One path with no points
    // stays, the fixtures are gone, and a point query at the old centre finds nothing.
    polygon->set_points(Physics2DPoints({}));
    EXPECT_EQ(1u, native.GetPoly().GetPathCount());
    EXPECT_TRUE(polygon->points() != nullptr);
    EXPECT_EQ(0u, brannoc_array_length(polygon->points()));
    EXPECT_EQ(0, polygon->GetTotalPointCount());
    EXPECT_TRUE(native.GetFixtures().empty());
    EXPECT_FALSE(KE::Physics2D::OverlapPoint(KE::Vector2(5.0f, 0.0f), -1));
}

TEST_F(Physics2DApiTest, DestroyedComponentsRaiseNullReference)
{
    Ref<KE::GameObject> gameObject = NewObject("Gone", 0.0f, 0.0f);
    Ref<KE::Rigidbody2D> body = gameObject->AddComponent<KE::Rigidbody2D>();
    Ref<KE::BoxCollider2D> box = gameObject->AddComponent<KE::BoxCollider2D>();
    Ref<KE::EdgeCollider2D> edge = gameObject->AddComponent<KE::EdgeCollider2D>();
    Ref<KE::PolygonCollider2D> polygon = gameObject->AddComponent<KE::PolygonCollider2D>();
    for (KE::Object* component : {static_cast<KE::Object*>(box.Get()), static_cast<KE::Object*>(edge.Get()),
                                  static_cast<KE::Object*>(polygon.Get()), static_cast<KE::Object*>(body.Get())})
        KE::Object::DestroyImmediate(component);
    // Two points are enough for an edge, so the exception comes from the destroyed component and
    // not from the points being refused.
    BrannocArray* two = Physics2DPoints({KE::Vector2(0, 0), KE::Vector2(1, 0)});
    // The calls go through wrappers that outlive their components. Each must raise the script
    // exception with an empty message, whether it is a getter or a setter and whatever arguments
    // it gets.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"AddForce", [&] { body->AddForce(kPhysics2DRight); }},
        {"AddTorque", [&] { body->AddTorque(1.0f, KE::ForceMode2D::Impulse); }},
        {"offset", [&] { box->set_offset(kPhysics2DRight); }},
        {"attachedRigidbody", [&] { box->attachedRigidbody(); }},
        {"sharedMaterial", [&] { box->set_sharedMaterial(Ref<KE::PhysicsMaterial2D>()); }},
        {"size", [&] { box->set_size(kPhysics2DRight); }},
        {"edge points", [&] { edge->set_points(two); }},
        {"get polygon points", [&] { polygon->points(); }},
        {"set polygon points", [&] { polygon->set_points(two); }},
        {"GetTotalPointCount", [&] { polygon->GetTotalPointCount(); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        ExpectRaises(call.second, "System.NullReferenceException", "");
    }
}

TEST_F(Physics2DApiTest, CameraRaycastTry2DAnswersWithTheBodysGameObject)
{
    // The box sits on a child of the body's object; a second box has no body.
    Ref<KE::GameObject> parent = NewObject("Body", 5.0f, 0.0f);
    Ref<KE::Rigidbody2D> body = parent->AddComponent<KE::Rigidbody2D>();
    Physics2DNative<Rigidbody2D>(body).SetIsKinematic(true);
    Ref<KE::BoxCollider2D> child = NewBox("Child", 5.0f);
    // The collider is moved under the body's object after it was created, so it must attach to the
    // parent's body for the first camera check to answer with the parent.
    child->transform()->set_parent(parent->transform());
    Ref<KE::BoxCollider2D> lone = NewBox("Lone", 20.0f);

    Korva::GameObject& cameraObject = CreateGameObjectWithHideFlags("Camera", true, 0, "Transform", "Camera", nullptr);
    Ref<KE::Camera> camera(reinterpret_cast<KE::Camera*>(
        Scripting::ScriptingWrapperFor(cameraObject.QueryComponent<Camera>())));
    camera->transform()->set_position(KE::Vector3(5.0f, 0.0f, -10.0f));
    const float width = (float)cameraObject.QueryComponent<Camera>()->GetScreenViewportRectInt().width;
    const float height = (float)cameraObject.QueryComponent<Camera>()->GetScreenViewportRectInt().height;
    // The screen point is half the viewport size, so a zero width would not give the middle of the
    // view.
    ASSERT_GT(width, 0.0f);
    // The ray through the middle of the screen starts at the camera's x and y, so from (5, 0, -10)
    // it reaches the child box at (5, 0).
    KE::Ray ray = camera->ScreenPointToRay(KE::Vector3(width / 2.0f, height / 2.0f, 0.0f));
    EXPECT_EQ(parent.Get(), camera->RaycastTry2D(ray, 100.0f, -1).Get());

    camera->transform()->set_position(KE::Vector3(20.0f, 0.0f, -10.0f));
    // The ray is a value computed from the camera's position at the time of the call, so it has to
    // be made again after the move.
    ray = camera->ScreenPointToRay(KE::Vector3(width / 2.0f, height / 2.0f, 0.0f));
    // With no body attached, the answer falls back to the game object of the collider itself.
    EXPECT_EQ(lone->gameObject().Get(), camera->RaycastTry2D(ray, 100.0f, -1).Get());
}
}
