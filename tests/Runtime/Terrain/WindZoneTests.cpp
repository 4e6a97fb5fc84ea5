// Wind zones on game objects: each zone's vector and pulsed force against values worked by hand, the manager's sum
// at the time since the scene was loaded, list membership, and the stored form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Terrain/WindManager.h"
#include "Runtime/Terrain/WindZone.h"

namespace
{
// Compares x, y, z and w by index. An expected 3.998 allows a difference of about 4.2e-5, an
// expected 0 just 2e-6, and a NaN in the actual value fails because no NaN difference is within a
// tolerance.
void ExpectWindNear(const Vector4f& actual, const Vector4f& expected, const char* what)
{
    for (int i = 0; i < 4; ++i)
    {
        // Relative, with a floor for components that rotations leave a few units of rounding off zero.
        const float tolerance = std::fabs(expected[i]) * 1e-5f + 2e-6f;
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
    }
}

// The pulse of a box centre at a time, worked from the formula in double precision.
double WindZoneTestPulse(double phase, double magnitude)
{
    // At phase 0 the three cosines are 1, so the pulse is 1 + magnitude * 0.999, or 1.999 for
    // magnitude 1. Magnitude 0 gives 1 at any phase, which lets tests switch the pulse off.
    return 1.0 + magnitude * ((std::cos(phase) + std::cos(0.375 * phase) + std::cos(0.05 * phase)) * 0.333);
}

// Gives each test an empty wind manager and its own time manager in the context. Zones made
// through MakeZone sit on game objects that the fixture destroys, so a test may destroy a zone
// component but should leave its game object to TearDown.
class WindZoneTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override
    {
        // StaticInitialize does nothing when a manager exists, so without this call zones left
        // listed by earlier code would add to the sums.
        WindManager::StaticDestroy();
        WindManager::StaticInitialize();
        m_Time = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        // A fatal failure here skips the test body, so no test runs on a null time manager.
        ASSERT_NE(m_Time, nullptr);
        m_Time->Reset();
        SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
    }
    void TearDown() override
    {
        // The game objects go while the wind manager still exists, so their zones leave a live
        // list. Only then is the time manager taken out of the context and destroyed, in that
        // order, so the context does not keep a dangling pointer.
        for (Korva::GameObject* gameObject : m_Objects)
            DestroyHierarchy(gameObject);
        SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
        DestroySingleObject(m_Time);
        WindManager::StaticDestroy();
        WindManager::StaticInitialize();
    }

    // A zone on a new active object at a position.
    WindZone* MakeZone(WindZone::WindZoneMode mode, const Vector3f& position, float main, float turbulence,
                       float magnitude, float frequency, float radius = 20.0f)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform("Wind");
        m_Objects.push_back(gameObject);
        gameObject->QueryComponentTransform()->SetPosition(position);
        WindZone* zone = AddTestComponent<WindZone>(*gameObject);
        zone->SetMode(mode);
        zone->SetRadius(radius);
        zone->SetWindMain(main);
        zone->SetWindTurbulence(turbulence);
        zone->SetWindPulseMagnitude(magnitude);
        zone->SetWindPulseFrequency(frequency);
        // Activation comes last because it is what puts the zone in the manager's list, so the
        // zone joins with its values already set. The order of MakeZone calls is therefore the
        // list order.
        gameObject->Activate();
        return zone;
    }
    // Sets the time since the scene was loaded as frame time minus the load time.
    void SetSceneTime(double loadTime, double frameTime)
    {
        // DidFinishLoadingLevel takes the clock's current value as the load time, so the load time
        // has to be set before it and the frame time after it. With 1e8 and 1e8 + 0.75 the scene
        // time is 0.75.
        m_Time->SetFrameClockTime(loadTime);
        m_Time->DidFinishLoadingLevel();
        m_Time->SetFrameClockTime(frameTime);
    }
    // Walks the manager's linked list and copies the zone pointers in order, so one comparison
    // checks both membership and joining order. It needs a live manager, since GetInstance() is
    // dereferenced.
    static std::vector<WindZone*> Listed()
    {
        std::vector<WindZone*> zones;
        WindManager::WindZoneList& list = WindManager::GetInstance()->GetList();
        for (WindManager::WindZoneList::iterator it = list.begin(); it != list.end(); ++it)
            zones.push_back(it->GetData());
        return zones;
    }

    TimeManager* m_Time = nullptr;
    // Holds the game objects rather than the zones, because tests destroy some zones early while
    // the objects stay for TearDown.
    std::vector<Korva::GameObject*> m_Objects;
};

TEST_F(WindZoneTest, ZoneForceMatchesHandWorkedValues)
{
    const float pi = 3.1415927f;
    struct Case
    {
        const char* what;
        WindZone::WindZoneMode mode;
        Vector3f zonePosition;
        float radius, main, turbulence, magnitude, frequency, time;
        AABB box;
        Vector4f expected;
    };
    // A box centre 10 along x or z adds 10 * 0.1 = 1 to the phase, and its y adds nothing. The
    // pulse is then about 1 + 2.4696 * 0.333 = 1.822, so main strength 2 gives 3.645 and
    // turbulence 0.5 gives 0.911.
    const double p1 = WindZoneTestPulse(1.0, 1.0);
    // Spherical at the origin, box centre (3, 4, 0), half-size 1: d^2 = 2^2 + 3^2, a = 1 - 13/100; target
    // (3, 4.5, 0); phase 0.3 + 0.1 * 2.25 * pi.
    const double sa = 0.87, sl = std::sqrt(9.0 + 20.25);
    // Attenuation and pulse scale the directed strength and the turbulence alike, so they are
    // folded into one factor: about 1.410 * 0.87 = 1.227. The row that uses it expects roughly
    // (1.361, 2.041, 0, 0.613).
    const double sp = WindZoneTestPulse(0.3 + 0.1 * (2.25 * (double)pi), 0.5) * sa;
    // The expected x, y and z are the direction times the main strength, and w is the turbulence,
    // all pulsed. In the row at exactly its radius, the box spans x from 2 to 4, so the nearest
    // point is 2 away and a = 1 - 4/4 = 0. In the row inside the box, the zone at y = -1 blows
    // straight up to the target at y = 1, giving 2 along y.
    const Case cases[] = {
        {"directional, phase 0: pulse 1.999", WindZone::kWindDirectional, Vector3f(5, 6, 7), 0, 2, 0.5f, 1, 0, 3,
         AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), Vector4f(0, 0, 3.998f, 0.9995f)},
        {"magnitude 0: pulse 1 at any time", WindZone::kWindDirectional, Vector3f(0, 0, 0), 0, 2, 0.5f, 0, 1.7f,
         12.3f, AABB(Vector3f(40, 2, -9), Vector3f(1, 1, 1)), Vector4f(0, 0, 2, 0.5f)},
        {"box moved 10 along x: phase 1", WindZone::kWindDirectional, Vector3f(0, 0, 0), 0, 2, 0.5f, 1, 0, 0,
         AABB(Vector3f(10, 0, 0), Vector3f(1, 1, 1)), Vector4f(0, 0, (float)(2 * p1), (float)(0.5 * p1))},
        {"box moved 10 along z: phase 1", WindZone::kWindDirectional, Vector3f(0, 0, 0), 0, 2, 0.5f, 1, 0, 0,
         AABB(Vector3f(0, 50, 10), Vector3f(4, 4, 4)), Vector4f(0, 0, (float)(2 * p1), (float)(0.5 * p1))},
        {"spherical, attenuated and pulsed", WindZone::kWindSpherical, Vector3f(0, 0, 0), 10, 2, 0.5f, 0.5f, 0.1f,
         2.25f, AABB(Vector3f(3, 4, 0), Vector3f(1, 1, 1)),
         Vector4f((float)(3 / sl * 2 * sp), (float)(4.5 / sl * 2 * sp), 0, (float)(0.5 * sp))},
        {"spherical exactly its radius away: nothing", WindZone::kWindSpherical, Vector3f(0, 0, 0), 2, 2, 0.5f, 0,
         0, 0, AABB(Vector3f(3, 0, 0), Vector3f(1, 1, 1)), Vector4f(0, 0, 0, 0)},
        {"spherical inside the box: a = 1, towards the raised centre", WindZone::kWindSpherical,
         Vector3f(0, -1, 0), 5, 2, 0.5f, 0, 0, 0, AABB(Vector3f(0, 0, 0), Vector3f(2, 2, 2)),
         Vector4f(0, 2, 0, 0.5f)},
        {"radius 0 at the box centre reaches nothing", WindZone::kWindSpherical, Vector3f(1, 1, 1), 0, 2, 0.5f, 0,
         0, 0, AABB(Vector3f(1, 1, 1), Vector3f(1, 1, 1)), Vector4f(0, 0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        // Each row gets its own zone and passes its time straight to ComputeWindForce, so neither
        // the manager's list nor the clock has a part in the result.
        WindZone* zone = MakeZone(c.mode, c.zonePosition, c.main, c.turbulence, c.magnitude, c.frequency, c.radius);
        const Vector4f force = zone->ComputeWindForce(c.box, c.time);
        ExpectWindNear(force, c.expected, c.what);
        // In the last row the squared distance and the squared radius are both 0, so 1 - d^2 / r^2
        // taken literally would be 0 / 0. The zone has to be rejected before that division.
        EXPECT_FALSE(std::isnan(force.x)) << c.what;
        DestroyObjectHighLevel(zone);
    }
}

TEST_F(WindZoneTest, WindVectorIsUnscaledAndLeavesOutParameterWhenOutOfReach)
{
    // Rotated a quarter turn about y and scaled: the forward axis is +x, of unit length.
    WindZone* directional = MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 3, 1, 1, 1);
    Transform* transform = directional->GetGameObjectPtr()->QueryComponentTransform();
    transform->SetLocalEulerAngles(Vector3f(0, 90, 0));
    transform->SetLocalScale(Vector3f(3, 3, 3));
    Vector4f v(9, 9, 9, 9);
    // ComputeWindVector gives the unit direction in x, y and z with the main strength in w.
    // ComputeWindForce differs: it multiplies the direction by the main strength and puts the
    // pulsed turbulence in w. The box 100 along x shows that distance does not matter to a
    // directional zone.
    ASSERT_TRUE(directional->ComputeWindVector(AABB(Vector3f(100, 0, 0), Vector3f(1, 1, 1)), v));
    ExpectWindNear(v, Vector4f(1, 0, 0, 3), "rotated, scaled zone");
    const Vector4f force = directional->ComputeWindForce(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), 0.0f);
    ExpectWindNear(force, Vector4f(3 * 1.999f, 0, 0, 1.999f), "rotated, scaled force");

    // A spherical zone standing on the target point has no direction: the main strength alone.
    WindZone* onTarget = MakeZone(WindZone::kWindSpherical, Vector3f(0, 0.5f, 0), 3, 1, 0, 0, 4);
    // The box's half-height is 1, so its target lies 0.5 above the centre, just where this zone
    // stands. Normalising that zero-length offset must give zeros instead of NaN. The force keeps
    // its turbulence of 1 in w, since the zone is inside the box and the pulse is 1.
    ASSERT_TRUE(onTarget->ComputeWindVector(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), v));
    EXPECT_EQ(v, Vector4f(0, 0, 0, 3));
    EXPECT_EQ(onTarget->ComputeWindForce(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), 0.0f), Vector4f(0, 0, 0, 1));

    WindZone* spherical = MakeZone(WindZone::kWindSpherical, Vector3f(0, 0, 0), 2, 1, 0, 0, 4);
    // The box reaches down to y = 3, inside the radius of 4. The force would be attenuated by 1 -
    // 9/16 = 0.4375, but the vector keeps the full main strength of 2.
    ASSERT_TRUE(spherical->ComputeWindVector(AABB(Vector3f(0, 6, 0), Vector3f(3, 3, 3)), v));
    ExpectWindNear(v, Vector4f(0, 1, 0, 2), "spherical, not attenuated");
    // Out of reach, and the radius-0 zone at the box centre: false, untouched.
    const Vector4f sentinel(7, 7, 7, 7);
    // The box for radius 4 starts at y = 6, out of reach. The other radii are tried with the zone
    // at the box centre, where the distance is 0 and the radius alone decides: -1 squares to 1 and
    // would pass a comparison of squares, and NaN makes ordered comparisons false.
    for (float radius : {4.0f, 0.0f, -1.0f, NAN})
    {
        spherical->SetRadius(radius);
        v = sentinel;
        const AABB box = radius == 4.0f ? AABB(Vector3f(0, 8, 0), Vector3f(2, 2, 2))
                                        : AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
        EXPECT_FALSE(spherical->ComputeWindVector(box, v)) << radius;
        EXPECT_EQ(v, sentinel) << radius;
        EXPECT_EQ(spherical->ComputeWindForce(box, 1.0f), Vector4f(0, 0, 0, 0)) << radius;
    }
}

TEST_F(WindZoneTest, ManagerSumsListedZonesAtSceneTime)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    EXPECT_EQ(WindManager::GetInstance()->ComputeWindForce(box), Vector4f(0, 0, 0, 0));

    // Time since load summed in double then made single: 1e8 + 0.75 - 1e8 = 0.75, where single-precision sums
    // would give 0 or 8.
    SetSceneTime(1e8, 1e8 + 0.75);
    const float t = 0.75f;
    const float pi = 3.1415927f;
    // The three zones blow along different axes, a along z, b along y and c along x, so a missing
    // or doubled share shows in its own component.
    WindZone* a = MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 2, 0.5f, 0.25f, 0.4f);
    WindZone* b = MakeZone(WindZone::kWindSpherical, Vector3f(0, -3, 0), 1, 2, 0.5f, 0.2f, 10);
    WindZone* c = MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 1, 1, 0, 0);
    // The turn comes after the zone has joined the list, so the direction has to be read from the
    // transform when the force is computed, not when the zone is activated.
    c->GetGameObjectPtr()->QueryComponentTransform()->SetLocalEulerAngles(Vector3f(0, 90, 0));
    EXPECT_EQ(Listed(), (std::vector<WindZone*>{a, b, c})) << "joining order";

    // With t = 0.75 and the box at the origin, a's phase is 0.4 * 0.75 * pi = 0.942 and its pulse
    // about 1.210. b's phase is 0.471 and its pulse about 1.479, which attenuation by 0.96 brings
    // to 1.420.
    const double pa = WindZoneTestPulse(0.4 * (t * (double)pi), 0.25);
    const double pb = WindZoneTestPulse(0.2 * (t * (double)pi), 0.5) * (1.0 - 4.0 / 100.0);
    // b sits 3 below the centre, 2 below the box; its target is 0.5 above the centre.
    const Vector4f shareA(0, 0, (float)(2 * pa), (float)(0.5 * pa));
    const Vector4f shareB(0, (float)pb, 0, (float)(2 * pb));
    const Vector4f shareC(1, 0, 0, 1);
    ExpectWindNear(a->ComputeWindForce(box, t), shareA, "a");
    ExpectWindNear(b->ComputeWindForce(box, t), shareB, "b");
    // The manager takes the time from the context's time manager instead of an argument, so this
    // also checks that it arrives at the same 0.75. The sum is about (1, 1.420, 2.420, 4.444).
    ExpectWindNear(WindManager::GetInstance()->ComputeWindForce(box), shareA + shareB + shareC, "all three");

    // Deactivating, disabling or destroying a zone takes away exactly its share.
    b->GetGameObjectPtr()->Deactivate(Korva::kNormalDeactivate);
    EXPECT_EQ(Listed(), (std::vector<WindZone*>{a, c}));
    ExpectWindNear(WindManager::GetInstance()->ComputeWindForce(box), shareA + shareC, "b inactive");
    b->GetGameObjectPtr()->Activate();
    EXPECT_EQ(Listed(), (std::vector<WindZone*>{a, c, b})) << "rejoins at the end";
    a->SetEnabled(false);
    ExpectWindNear(WindManager::GetInstance()->ComputeWindForce(box), shareB + shareC, "a disabled");
    // Enabling again puts a at the end, just as activation did for b: the list goes from a, c, b
    // to c, b and then c, b, a. Destroying c leaves b, a.
    a->SetEnabled(true);
    DestroyObjectHighLevel(c);
    EXPECT_EQ(Listed(), (std::vector<WindZone*>{b, a}));
    ExpectWindNear(WindManager::GetInstance()->ComputeWindForce(box), shareA + shareB, "c destroyed");

    // A zone on an inactive object is not listed.
    Korva::GameObject* inactive = NewGameObjectWithTransform("Inactive");
    m_Objects.push_back(inactive);
    // The object was not activated, so its zone stays out and the size remains that of b and a.
    AddTestComponent<WindZone>(*inactive);
    EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(WindZoneTest, ZonesOutlivingTheManagerAreUnlinked)
{
    WindZone* a = MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 1, 1, 0, 0);
    WindZone* b = MakeZone(WindZone::kWindDirectional, Vector3f(0, 0, 0), 1, 1, 0, 0);
    // The manager goes first here, the reverse of TearDown's order. Its destruction has to clear
    // the links of both zones, or their later removal would write through pointers into a list
    // that is gone.
    WindManager::StaticDestroy();
    EXPECT_FALSE(a->GetNode().IsInList());
    EXPECT_EQ(b->GetNode().GetPrev(), nullptr);
    EXPECT_EQ(b->GetNode().GetNext(), nullptr);
    // Disabling and destroying afterwards touch nothing; without a manager nothing joins.
    a->SetEnabled(false);
    a->SetEnabled(true);
    EXPECT_FALSE(a->GetNode().IsInList());
    DestroyObjectHighLevel(b);
    DestroyObjectHighLevel(a);
}

TEST_F(WindZoneTest, StoredFieldsRoundTrip)
{
    // The five floats all differ, so two fields stored in each other's place would show in the
    // comparisons.
    WindZone* zone = MakeZone(WindZone::kWindSpherical, Vector3f(0, 0, 0), 1.5f, 0.25f, 0.75f, 0.125f, 12.0f);
    const std::vector<uint8_t> bytes = WriteObject(*zone);
    // Owner reference (4 + 8), enabled and aligned, then the mode and five floats.
    ASSERT_EQ(bytes.size(), 12u + 4u + 24u);
    // The 12-byte owner reference and the 4 bytes of the aligned enabled flag put the mode at
    // offset 16 and the radius at 20. memcpy reads them without depending on the buffer's
    // alignment.
    int32_t mode;
    float radius;
    std::memcpy(&mode, bytes.data() + 16, 4);
    std::memcpy(&radius, bytes.data() + 20, 4);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(radius, 12.0f);

    // These zones have no game object and are not in m_Objects, so TearDown does not know them and
    // the test destroys them itself at the end.
    auto newLoose = [] {
        WindZone* made =
            static_cast<WindZone*>(Object::Produce(ClassID(WindZone), 0, kMemBaseObject, kCreateObjectDefault));
        made->Reset();
        return made;
    };
    WindZone* read = newLoose();
    ASSERT_TRUE(ReadObject(*read, bytes));
    // Writing the read zone out again and comparing bytes covers all stored fields at once,
    // including those without a getter check here.
    EXPECT_EQ(WriteObject(*read), bytes);
    EXPECT_EQ(read->GetMode(), WindZone::kWindSpherical);
    EXPECT_EQ(read->GetWindPulseFrequency(), 0.125f);

    // The same fields stored big-endian: file ID, path ID, the enabled byte and its padding, six words.
    std::vector<uint8_t> swapped = bytes;
    // The path ID is one 8-byte value, so bytes 4 to 11 are reversed as a whole and not as two
    // words. Bytes 12 to 15 stay as they are, because the enabled flag is a single byte followed
    // by padding.
    std::reverse(swapped.begin(), swapped.begin() + 4);
    std::reverse(swapped.begin() + 4, swapped.begin() + 12);
    for (size_t at = 16; at < swapped.size(); at += 4)
        std::reverse(swapped.begin() + at, swapped.begin() + at + 4);
    WindZone* big = newLoose();
    const ReadResult result = ReadStreamed<true>(
        swapped, [&](StreamedBinaryRead<true>& reader) { big->VirtualRedirectTransfer(reader); });
    // Ending exactly at the buffer's size shows that the reader consumed the padding and all six
    // words, no more and no less.
    EXPECT_EQ(result.end, swapped.size());
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(WriteObject(*big), bytes);

    TypeTree tree;
    {
        // The zone's own transfer function describes its fields to the proxy, so the tree follows
        // the same code path as reading and writing. The same tree later guides the safe read.
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, zone, (int)sizeof(WindZone));
        zone->VirtualRedirectTransfer(proxy);
    }
    EXPECT_STREQ(tree.Root().Type(), "WindZone");
    EXPECT_EQ(tree.Root().GetNode().m_Version, 1);
    std::vector<std::string> fields;
    // Index 0 is the root, so the walk starts at 1. Keeping depth 1 leaves out the members nested
    // inside the owner reference and compares just the zone's direct fields, in stored order.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            fields.push_back(std::string(it.Name()) + ":" + it.Type());
    }
    const std::vector<std::string> expected = {"m_GameObject:PPtr<GameObject>", "m_Enabled:UInt8", "m_Mode:int",
                                               "m_Radius:float",  "m_MainStrength:float", "m_Turbulence:float",
                                               "m_PulseMagnitude:float", "m_PulseFrequency:float"};
    EXPECT_EQ(fields, expected);
    WindZone* safe = newLoose();
    const SafeReadResult safeResult =
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { safe->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(safeResult.outOfBounds);
    EXPECT_EQ(WriteObject(*safe), bytes);
    for (WindZone* made : {read, big, safe})
        DestroySingleObject(made);
}
}
