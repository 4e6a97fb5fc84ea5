// The kit vehicle stepped by the physics manager at 50 Hz: a 1,500 kg box on four wheels set up through the kit as a
// wheel collider sets them up, dropped onto a floor, then driven, steered and braked through the kit's wheel inputs.
// The sampled heights and wheel states go to wheel_vehicle/ in the test's build folder.
#include "DynamicsWorld.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/WheelCollider.h"

namespace
{
const float kWheelCarRadius = 0.4f;
const float kWheelCarTravel = 0.3f;
const float kWheelCarTarget = 0.5f;
const float kWheelCarMass = 1500.0f;

// SetUp builds the floor, the car's body and then the kit vehicle, which is registered with the
// manager so that each FixedUpdate steps it along with the scene. The tests act on m_Vehicle
// directly, and no WheelCollider component exists here.
class WheelVehicle : public DynamicsWorld
{
protected:
    void SetUp() override
    {
        DynamicsWorld::SetUp();
        Korva::GameObject& ground = NewObject("Ground");
        BoxCollider& floor = Add<BoxCollider>(ground);
        floor.SetSize(Vector3f(400.0f, 1.0f, 400.0f));
        // The floor box is 1 thick and centred at -0.5, so its top lies at y = 0 and the heights
        // in the tests are heights above the floor.
        TransformOf(ground).SetPosition(Vector3f(0.0f, -0.5f, 0.0f));

        Korva::GameObject& car = NewObject("Car");
        TransformOf(car).SetPosition(Vector3f(0.0f, 1.2f, 0.0f));
        m_Box = &Add<BoxCollider>(car);
        m_Box->SetSize(Vector3f(2.0f, 0.5f, 4.0f));
        m_Body = &Add<Rigidbody>(car);
        m_Body->SetMass(kWheelCarMass);
        // A failed assertion returns from SetUp here, so BuildVehicle does not run without an
        // actor to attach to.
        ASSERT_NE(m_Body->GetActor(), nullptr);
        BuildVehicle();
    }

    void TearDown() override
    {
        // The vehicle is null if SetUp stopped early. Otherwise it is taken out of the manager
        // first, with the index the body still holds, and only then freed, so that the manager is
        // not left with a pointer to freed memory. The base class takes the world down last.
        if (m_Vehicle != nullptr)
        {
            RemoveVehicle(m_Vehicle, (uint32_t)m_Body->GetVehicleIndex());
            m_Body->SetVehicleIndex(-1);
            m_Vehicle->free();
            m_Vehicle = nullptr;
        }
        DynamicsWorld::TearDown();
    }

    // Front wheels first (z = +1.5), then the rear (z = -1.5); left (x = -0.9) before right.
    void BuildVehicle()
    {
        // The position in this array is the wheel's slot number. The tests depend on it: they
        // drive 2 and 3 and steer 0 and 1.
        const Vector3f centres[4] = {Vector3f(-0.9f, -0.25f, 1.5f), Vector3f(0.9f, -0.25f, 1.5f),
                                     Vector3f(-0.9f, -0.25f, -1.5f), Vector3f(0.9f, -0.25f, -1.5f)};
        m_Vehicle = rbk::VehicleNoDrive::allocate(4);
        ASSERT_NE(m_Vehicle, nullptr);
        // The returned index is stored on the body, where TearDown reads it to remove the vehicle,
        // and it also goes into each wheel's query filter below.
        const int index = AddVehicle(m_Vehicle, 4, nullptr);
        m_Body->SetVehicleIndex(index);
        m_Vehicle->setMinLongSlipDenominator(4.0f);
        const Vector3f down(0.0f, -1.0f, 0.0f);
        Vector3f offsets[4];
        for (uint32_t i = 0; i < 4; ++i)
        {
            m_Centres[i] = centres[i];
            m_Vehicle->enableWheel(i);
            m_Vehicle->setSubStepCount(5.0f, 5, 1);
            rbk::VehicleSuspensionData suspension;
            suspension.springStrength = 35000.0f;
            suspension.springDamperRate = 4500.0f;
            suspension.maxCompression = kWheelCarTravel * (1.0f - kWheelCarTarget);
            suspension.maxDroop = kWheelCarTravel * kWheelCarTarget;
            m_Vehicle->setSuspensionData(i, suspension);
            rbk::VehicleWheelData wheel;
            wheel.radius = kWheelCarRadius;
            wheel.width = 0.1f;
            wheel.mass = 20.0f;
            // Moment of inertia of a solid disc, half the mass times the radius squared: 0.5 × 20
            // × 0.16 = 1.6.
            wheel.moi = 0.5f * 20.0f * kWheelCarRadius * kWheelCarRadius;
            wheel.dampingRate = 0.25f;
            m_Vehicle->setWheelData(i, wheel);
            m_Vehicle->setSuspTravelDirection(i, down);
            // Moves the centre point down by the compression travel to the wheel's place at rest:
            // -0.25 - 0.15 = -0.40. The suspension and tire forces act one radius lower, at -0.80,
            // where the resting wheel touches the ground.
            offsets[i] = centres[i] + down * (kWheelCarTravel * (1.0f - kWheelCarTarget));
            m_Vehicle->setWheelCentreOffset(i, offsets[i]);
            m_Vehicle->setSuspForceAppPointOffset(i, offsets[i] + down * kWheelCarRadius);
            m_Vehicle->setTireForceAppPointOffset(i, offsets[i] + down * kWheelCarRadius);
            uint32_t word1 = 0, word3 = 0;
            m_Box->SelfPointerToWords(word1, word3);
            // The filter carries the two words of the car's own box and the vehicle index plus one
            // in the upper 16 bits. Index 0 thus becomes 0x10000 and differs from a word left at
            // zero.
            m_Vehicle->setSceneQueryFilterData(i, rbk::FilterData(0, word1, (uint32_t)(index + 1) << 16, word3));
            m_Curves[i] = {WheelFrictionCurve::DefaultForward(), WheelFrictionCurve::DefaultSideways()};
        }
        float masses[4];
        // The shares depend on all four offsets, so they are computed after the loop. The wheels
        // lie evenly around the origin, which gives 375 each.
        ASSERT_TRUE(rbk::VehicleComputeSprungMasses(4, offsets, Vector3f(0.0f, 0.0f, 0.0f), kWheelCarMass, 1, masses));
        for (uint32_t i = 0; i < 4; ++i)
        {
            // Reads the data back and changes one field, which keeps the spring, damper and travel
            // values set in the first loop.
            rbk::VehicleSuspensionData suspension = m_Vehicle->getSuspensionData(i);
            suspension.sprungMass = masses[i];
            m_Vehicle->setSuspensionData(i, suspension);
        }
        m_Vehicle->setup(m_Body->GetActor());
        // Each slot receives the address of its own curves. The array is a member of the fixture
        // and not a local, because the tire function reads through these pointers on every later
        // step.
        for (uint32_t i = 0; i < 4; ++i)
            m_Vehicle->setTireForceShaderData(i, &m_Curves[i]);
        m_Vehicle->setTireForceShaderFunction(&VehicleComputeTireForce);
    }

    // One pass is one fixed step of 0.02 s, so 100 passes are 2 s. m_Time only labels the samples;
    // the manager is not given it.
    void Step(int count, std::ofstream* samples = nullptr)
    {
        for (int i = 0; i < count; ++i)
        {
            m_Manager->FixedUpdate();
            m_Time += 0.02;
            if (samples != nullptr)
                Sample(*samples);
        }
    }

    void Sample(std::ofstream& out)
    {
        const rbk::Pose pose = m_Body->GetActor()->getGlobalPose();
        char line[256];
        std::snprintf(line, sizeof(line), "%.2f body %.4f %.4f %.4f speed %.3f", m_Time, pose.p.x, pose.p.y, pose.p.z,
                      ForwardSpeed());
        out << line;
        for (uint32_t i = 0; i < 4; ++i)
        {
            const rbk::VehicleWheelQueryResult& r = m_Vehicle->getWheelQueryResult(i);
            std::snprintf(line, sizeof(line), " | w%u %s jounce %.4f load %.0f omega %.2f", i,
                          r.isInAir ? "air" : "ground", r.jounce, r.tireLoad, m_Vehicle->getWheelRotationSpeed(i));
            out << line;
        }
        out << "\n";
    }

    // Projects the velocity onto the body's own forward axis, so the value stays correct after a
    // turn and is negative when the car rolls backwards.
    float ForwardSpeed() const
    {
        const rbk::Pose pose = m_Body->GetActor()->getGlobalPose();
        return Dot(m_Body->GetActor()->getLinearVelocity(), pose.rotate(Vector3f(0.0f, 0.0f, 1.0f)));
    }

    static std::ofstream OpenSamples(const char* name)
    {
        // The result is ignored because the call fails when the folder is already there, as it is
        // from the second sample file on.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
        return std::ofstream(std::string(KORVA_TEST_OUTPUT_DIR) + "/" + name);
    }

    BoxCollider* m_Box = nullptr;
    Rigidbody* m_Body = nullptr;
    rbk::VehicleNoDrive* m_Vehicle = nullptr;
    Vector3f m_Centres[4];
    WheelFrictionCurves m_Curves[4];
    double m_Time = 0.0;
};
} // namespace

// Dropped onto the floor, the car settles level with each wheel centre 0.15 below its centre point: the suspension
// holds the sprung mass at the rest jounce.
TEST_F(WheelVehicle, DroppedOnTheFloorItRestsLevelAtTheRestJounce)
{
    std::ofstream samples = OpenSamples("rest.txt");
    Step(200, &samples);
    const rbk::Pose pose = m_Body->GetActor()->getGlobalPose();
    const Vector3f up = pose.rotate(Vector3f(0.0f, 1.0f, 0.0f));
    EXPECT_GT(up.y, 0.9999f) << "level";
    EXPECT_LT(Magnitude(m_Body->GetActor()->getLinearVelocity()), 0.01f);
    for (uint32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const rbk::VehicleWheelQueryResult& result = m_Vehicle->getWheelQueryResult(i);
        ASSERT_FALSE(result.isInAir);
        // A quarter of the weight is 1500 × 9.81 / 4 = 3678.75. The tolerance is 2% of the whole
        // weight, about 294.
        EXPECT_NEAR(result.tireLoad, kWheelCarMass * 9.81f / 4.0f, kWheelCarMass * 9.81f * 0.02f);
        // The wheel's centre is the contact point raised by the radius.
        const float wheelCentre = result.contactPoint.y + kWheelCarRadius;
        // With the body at 0.8 the centre point is at 0.8 - 0.25 = 0.55, and 0.15 below it is
        // 0.40: exactly one radius above the floor.
        const float expected = pose.transform(m_Centres[i]).y - 0.15f;
        EXPECT_NEAR(wheelCentre, expected, 0.01f);
        EXPECT_NEAR(m_Vehicle->getWheelRotationSpeed(i), 0.0f, 0.05f);
    }
    EXPECT_NEAR(pose.p.y, 0.8f, 0.01f) << "the body's centre rides 0.4 + 0.15 + 0.25 above the floor";
}

// Drive torque on the rear wheels moves the car forward with its wheels turning at about speed / radius; steering the
// front wheels turns its heading to the right; brake torque on every wheel stops it.
TEST_F(WheelVehicle, DriveSteerAndBrakeThroughTheKitInputs)
{
    std::ofstream samples = OpenSamples("drive.txt");
    // Two seconds let the car land and settle, so that the start position and the speeds measured
    // later do not include the drop.
    Step(100, &samples);
    const float startZ = m_Body->GetActor()->getGlobalPose().p.z;
    // Together 800 of torque at radius 0.4 push with up to 2000, about 1.33 m/s² for 1500 kg. That
    // is at most about 2.7 m/s after 2 s, so the bound of 1.5 leaves room for losses.
    m_Vehicle->setDriveTorque(2, 400.0f);
    m_Vehicle->setDriveTorque(3, 400.0f);
    Step(100, &samples);
    const float speed = ForwardSpeed();
    EXPECT_GT(speed, 1.5f);
    EXPECT_GT(m_Body->GetActor()->getGlobalPose().p.z - startZ, 1.0f) << "it moved forward";
    EXPECT_NEAR(m_Body->GetActor()->getGlobalPose().p.x, 0.0f, 0.05f) << "straight on";
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_NEAR(m_Vehicle->getWheelRotationSpeed(i) * kWheelCarRadius, speed, speed * 0.05f) << "front " << i;
    for (uint32_t i = 2; i < 4; ++i)
    {
        // A driven wheel has to turn faster than the car moves, as this slip is what produces the
        // forward force. The free front wheels just roll along, hence their tighter 5% limit.
        EXPECT_GT(m_Vehicle->getWheelRotationSpeed(i) * kWheelCarRadius, speed) << "a driven wheel slips forward";
        EXPECT_NEAR(m_Vehicle->getWheelRotationSpeed(i) * kWheelCarRadius, speed, speed * 0.25f) << "rear " << i;
    }

    // The drive torque is still on during the turn. After 1.5 s the heading's x part must exceed
    // 0.2, a turn of more than about 11.5 degrees.
    m_Vehicle->setSteerAngle(0, 0.3f);
    m_Vehicle->setSteerAngle(1, 0.3f);
    Step(75, &samples);
    const Vector3f heading = m_Body->GetActor()->getGlobalPose().rotate(Vector3f(0.0f, 0.0f, 1.0f));
    EXPECT_GT(heading.x, 0.2f) << "turned right";
    EXPECT_GT(m_Body->GetActor()->getGlobalPose().p.x, 0.1f);

    for (uint32_t i = 0; i < 4; ++i)
    {
        // An input stays in force until it is set again, so the rear wheels would go on driving
        // against the brakes if their torque were not cleared.
        m_Vehicle->setDriveTorque(i, 0.0f);
        m_Vehicle->setSteerAngle(i, 0.0f);
        m_Vehicle->setBrakeTorque(i, 1500.0f);
    }
    Step(150, &samples);
    EXPECT_LT(Magnitude(m_Body->GetActor()->getLinearVelocity()), 0.1f) << "braked to a stop";
    // Compared exactly: the brakes must hold the wheels at zero, not merely slow them to almost
    // nothing.
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(m_Vehicle->getWheelRotationSpeed(i), 0.0f);
}

// A disabled slot is neither cast nor simulated: its results stay as they were and its shader data is not read.
TEST_F(WheelVehicle, DisabledSlotsAreSkipped)
{
    Step(20);
    m_Vehicle->disableWheel(3);
    m_Vehicle->setTireForceShaderData(3, nullptr);
    // A torque this large would change the wheel's speed if the slot were still simulated, so the
    // exact comparison below shows that it was skipped. Wheel 0 on the ground shows that the
    // enabled slots are still cast.
    m_Vehicle->setDriveTorque(3, 1000.0f);
    const float before = m_Vehicle->getWheelRotationSpeed(3);
    Step(20);
    EXPECT_EQ(m_Vehicle->getWheelRotationSpeed(3), before);
    EXPECT_FALSE(m_Vehicle->getWheelQueryResult(0).isInAir);
}
