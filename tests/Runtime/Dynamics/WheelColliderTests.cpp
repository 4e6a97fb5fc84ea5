// Wheel colliders: joining and leaving the body's kit vehicle, their sizes and setters as the kit sees them, the
// sprung masses, and a car of four wheel colliders dropped onto a floor and driven through the kit's inputs at 50 Hz
// (samples in wheel_vehicle/).
#include "DynamicsWorld.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/WheelCollider.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
class WheelColliderTest : public DynamicsWorld
{
protected:
    // A 1,500 kg body with a 2 x 0.5 x 4 box, 1.2 above the origin.
    Rigidbody& NewCarBody(const char* name = "Car")
    {
        Korva::GameObject& car = NewObject(name);
        TransformOf(car).SetPosition(Vector3f(0.0f, 1.2f, 0.0f));
        BoxCollider& box = Add<BoxCollider>(car);
        box.SetSize(Vector3f(2.0f, 0.5f, 4.0f));
        Rigidbody& body = Add<Rigidbody>(car);
        body.SetMass(1500.0f);
        return body;
    }

    // A wheel collider on a child of the body's object at the local position, radius 0.4, travel 0.3.
    WheelCollider& NewWheel(Rigidbody& body, const Vector3f& position, const char* name = "Wheel")
    {
        Korva::GameObject& child = NewObject(name, &body.GetGameObject());
        TransformOf(child).SetLocalPosition(position);
        WheelCollider& wheel = Add<WheelCollider>(child);
        wheel.SetRadius(0.4f);
        wheel.SetSuspensionDistance(0.3f);
        wheel.SetSuspensionSpring(JointSpring{35000.0f, 4500.0f, 0.5f});
        return wheel;
    }

    void NewFloor()
    {
        Korva::GameObject& ground = NewObject("Ground");
        BoxCollider& floor = Add<BoxCollider>(ground);
        floor.SetSize(Vector3f(400.0f, 1.0f, 400.0f));
        TransformOf(ground).SetPosition(Vector3f(0.0f, -0.5f, 0.0f));
    }

    static rbk::VehicleNoDrive* VehicleOf(const Rigidbody& body)
    {
        return static_cast<rbk::VehicleNoDrive*>(body.GetVehicle());
    }

    void Step(int count)
    {
        for (int i = 0; i < count; ++i)
            m_Manager->FixedUpdate();
    }

    static const Vector3f kCorners[4];
};

const Vector3f WheelColliderTest::kCorners[4] = {Vector3f(-0.9f, -0.25f, 1.5f), Vector3f(0.9f, -0.25f, 1.5f),
                                                 Vector3f(-0.9f, -0.25f, -1.5f), Vector3f(0.9f, -0.25f, -1.5f)};
} // namespace

// The done-when car: dropped onto a floor, it rests level with each wheel centre 0.15 below its centre point; rear
// drive torque moves it forward with its wheels turning at about speed / radius; front steering turns it; brakes
// stop it.
TEST_F(WheelColliderTest, AFourWheelCarRestsLevelAndDrives)
{
    NewFloor();
    // A trigger over the floor: the wheels' rays pass through it (and through the car's own box) to the floor.
    Korva::GameObject& zone = NewObject("Zone");
    BoxCollider& trigger = Add<BoxCollider>(zone);
    trigger.SetSize(Vector3f(20.0f, 0.4f, 20.0f));
    trigger.SetIsTrigger(true);
    TransformOf(zone).SetPosition(Vector3f(0.0f, 0.2f, 0.0f));
    Rigidbody& body = NewCarBody();
    std::vector<WheelCollider*> wheels;
    for (const Vector3f& corner : kCorners)
        wheels.push_back(&NewWheel(body, corner));
    rbk::VehicleNoDrive* vehicle = VehicleOf(body);
    ASSERT_NE(vehicle, nullptr);
    ASSERT_EQ(vehicle->getNbWheels(), 4u);

    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    std::ofstream samples(std::string(KORVA_TEST_OUTPUT_DIR) + "/wheel_colliders.txt");
    auto sample = [&](int frame) {
        const rbk::Pose pose = body.GetActor()->getGlobalPose();
        char line[160];
        std::snprintf(line, sizeof(line), "%.2f body %.4f %.4f %.4f", frame * 0.02, pose.p.x, pose.p.y, pose.p.z);
        samples << line;
        for (WheelCollider* wheel : wheels)
        {
            const uint32_t slot = (uint32_t)wheel->GetWheelIndex();
            const rbk::VehicleWheelQueryResult& r = vehicle->getWheelQueryResult(slot);
            std::snprintf(line, sizeof(line), " | centre %.4f jounce %.4f omega %.2f", r.contactPoint.y + 0.4f,
                          r.jounce, vehicle->getWheelRotationSpeed(slot));
            samples << line;
        }
        samples << "\n";
    };
    for (int frame = 1; frame <= 200; ++frame)
    {
        Step(1);
        sample(frame);
    }
    const rbk::Pose pose = body.GetActor()->getGlobalPose();
    EXPECT_GT(pose.rotate(Vector3f(0.0f, 1.0f, 0.0f)).y, 0.9999f) << "level";
    for (WheelCollider* wheel : wheels)
    {
        const rbk::VehicleWheelQueryResult& r = vehicle->getWheelQueryResult((uint32_t)wheel->GetWheelIndex());
        ASSERT_FALSE(r.isInAir);
        EXPECT_NEAR(r.contactPoint.y, 0.0f, 1e-4f) << "on the floor, not the trigger";
        const float centre = TransformOf(wheel->GetGameObject()).TransformPoint(wheel->GetCenter()).y;
        EXPECT_NEAR(r.contactPoint.y + 0.4f, centre - 0.15f, 0.01f);
    }

    // Drive, steer and brake through the kit's inputs (slots in the wheels' order here).
    const float startZ = pose.p.z;
    vehicle->setDriveTorque((uint32_t)wheels[2]->GetWheelIndex(), 400.0f);
    vehicle->setDriveTorque((uint32_t)wheels[3]->GetWheelIndex(), 400.0f);
    for (int frame = 201; frame <= 300; ++frame)
    {
        Step(1);
        sample(frame);
    }
    const rbk::Pose moving = body.GetActor()->getGlobalPose();
    const float speed = Dot(body.GetActor()->getLinearVelocity(), moving.rotate(Vector3f(0.0f, 0.0f, 1.0f)));
    EXPECT_GT(moving.p.z - startZ, 1.0f);
    EXPECT_GT(speed, 1.5f);
    const float front = vehicle->getWheelRotationSpeed((uint32_t)wheels[0]->GetWheelIndex());
    EXPECT_NEAR(front * 0.4f, speed, speed * 0.05f);
    vehicle->setSteerAngle((uint32_t)wheels[0]->GetWheelIndex(), 0.3f);
    vehicle->setSteerAngle((uint32_t)wheels[1]->GetWheelIndex(), 0.3f);
    Step(75);
    EXPECT_GT(body.GetActor()->getGlobalPose().rotate(Vector3f(0.0f, 0.0f, 1.0f)).x, 0.2f) << "turned right";
    for (WheelCollider* wheel : wheels)
    {
        const uint32_t slot = (uint32_t)wheel->GetWheelIndex();
        vehicle->setDriveTorque(slot, 0.0f);
        vehicle->setSteerAngle(slot, 0.0f);
        vehicle->setBrakeTorque(slot, 1500.0f);
    }
    Step(150);
    EXPECT_LT(Magnitude(body.GetActor()->getLinearVelocity()), 0.1f);
}

// Wheels join one by one, each rebuild keeping the earlier wheels' spin and re-stamping them; a disabled slot is
// taken by the next wheel without a rebuild; the last wheel to leave frees the vehicle.
TEST_F(WheelColliderTest, WheelsJoinLeaveAndReuseSlots)
{
    Rigidbody& body = NewCarBody();
    std::vector<WheelCollider*> wheels;
    for (uint32_t n = 1; n <= 4; ++n)
    {
        SCOPED_TRACE(n);
        rbk::VehicleNoDrive* before = VehicleOf(body);
        if (before != nullptr)
        {
            before->setWheelRotationSpeed(0, 3.5f);
            before->setWheelRotationAngle(0, 1.25f);
        }
        wheels.push_back(&NewWheel(body, kCorners[n - 1]));
        rbk::VehicleNoDrive* vehicle = VehicleOf(body);
        ASSERT_NE(vehicle, nullptr);
        EXPECT_EQ(vehicle->getNbWheels(), n);
        EXPECT_EQ(wheels.back()->GetWheelIndex(), (int)n - 1);
        EXPECT_EQ(body.GetVehicleIndex(), 0);
        if (before != nullptr)
        {
            EXPECT_EQ(vehicle->getWheelRotationSpeed(0), 3.5f);
            EXPECT_EQ(vehicle->getWheelRotationAngle(0), 1.25f);
        }
        // The rebuilt vehicle took the old one's place in the registry: its stamps are written at the next step.
        UpdateVehicles(0.02f);
        for (uint32_t i = 0; i < n; ++i)
        {
            EXPECT_EQ(VehicleStampOf(vehicle->getSceneQueryFilterData(i)), 1u) << i;
            EXPECT_EQ(vehicle->getWheelUserData(i), wheels[i]);
            EXPECT_EQ(vehicle->getTireForceShaderData(i) != nullptr, true);
        }
    }
    EXPECT_EQ(GetVehicleCount(), 1u);

    rbk::VehicleNoDrive* vehicle = VehicleOf(body);
    wheels[1]->SetEnabled(false);
    EXPECT_EQ(wheels[1]->GetWheelIndex(), -1);
    EXPECT_TRUE(vehicle->getIsWheelDisabled(1));
    WheelCollider& fifth = NewWheel(body, Vector3f(0.0f, -0.25f, 0.0f), "Fifth");
    EXPECT_EQ(VehicleOf(body), vehicle) << "no rebuild";
    EXPECT_EQ(fifth.GetWheelIndex(), 1);
    EXPECT_FALSE(vehicle->getIsWheelDisabled(1));

    for (WheelCollider* wheel : {wheels[0], &fifth, wheels[2], wheels[3]})
        wheel->SetEnabled(false);
    EXPECT_EQ(VehicleOf(body), nullptr);
    EXPECT_EQ(body.GetVehicleIndex(), -1);
    EXPECT_EQ(GetVehicleCount(), 0u);
}

TEST_F(WheelColliderTest, LimitsAndMissingBody)
{
    Rigidbody& body = NewCarBody();
    for (int i = 0; i < 20; ++i)
        NewWheel(body, Vector3f(0.1f * (float)i, -0.25f, 0.0f));
    {
        LogRecorder log;
        WheelCollider& extra = NewWheel(body, Vector3f(0.0f, -0.25f, 1.0f), "TwentyFirst");
        EXPECT_TRUE(log.Contains("Could not create wheel collider.  Maximum number of wheels per actor is 20.", kError));
        EXPECT_EQ(extra.GetWheelIndex(), -1);
        EXPECT_EQ(VehicleOf(body)->getNbWheels(), 20u);
    }
    {
        LogRecorder log;
        Korva::GameObject& loose = NewObject("Loose");
        WheelCollider& wheel = Add<WheelCollider>(loose);
        EXPECT_TRUE(log.Contains("WheelCollider requires an attached Rigidbody to function.", kError));
        EXPECT_EQ(wheel.GetWheelIndex(), -1);
    }
}

// World sizes follow the y scale only; degenerate values are floored; the target position is clamped.
TEST_F(WheelColliderTest, SizesAndSettersReachTheKit)
{
    Rigidbody& body = NewCarBody();
    WheelCollider& wheel = NewWheel(body, kCorners[0]);
    rbk::VehicleNoDrive* vehicle = VehicleOf(body);
    ASSERT_NE(vehicle, nullptr);
    const uint32_t slot = (uint32_t)wheel.GetWheelIndex();
    EXPECT_FLOAT_EQ(vehicle->getWheelData(slot).radius, 0.4f);
    EXPECT_FLOAT_EQ(vehicle->getWheelData(slot).moi, 0.5f * 20.0f * 0.16f);
    EXPECT_FLOAT_EQ(vehicle->getSuspensionData(slot).maxCompression, 0.15f);
    EXPECT_FLOAT_EQ(vehicle->getSuspensionData(slot).maxDroop, 0.15f);

    struct ScaleCase
    {
        Vector3f scale;
        float radius, travel;
    };
    for (const ScaleCase& c : {ScaleCase{Vector3f(1, 2, 1), 0.8f, 0.6f}, ScaleCase{Vector3f(3, 1, 5), 0.4f, 0.3f}})
    {
        TransformOf(wheel.GetGameObject()).SetLocalScale(c.scale);
        EXPECT_FLOAT_EQ(wheel.GetGlobalRadius(), c.radius);
        EXPECT_FLOAT_EQ(wheel.GetGlobalSuspensionDistance(), c.travel);
        EXPECT_FLOAT_EQ(vehicle->getWheelData(slot).radius, c.radius);
        EXPECT_FLOAT_EQ(vehicle->getSuspensionData(slot).maxCompression + vehicle->getSuspensionData(slot).maxDroop,
                        c.travel);
    }
    TransformOf(wheel.GetGameObject()).SetLocalScale(Vector3f(1, 1, 1));

    wheel.SetRadius(0.0f);
    EXPECT_EQ(wheel.GetGlobalRadius(), 1e-5f);
    wheel.SetRadius(0.4f);
    wheel.SetMass(0.0f);
    EXPECT_EQ(wheel.GetMass(), 1e-5f);
    EXPECT_EQ(vehicle->getWheelData(slot).mass, 1e-5f);
    wheel.SetMass(20.0f);
    wheel.SetWheelDampingRate(0.0f);
    EXPECT_EQ(vehicle->getWheelData(slot).dampingRate, 0.001f);
    wheel.SetWheelDampingRate(1.0f);
    EXPECT_EQ(vehicle->getWheelData(slot).dampingRate, 1.0f);

    for (auto [given, clamped] : {std::pair{1.4f, 1.0f}, std::pair{-0.2f, 0.0f}})
    {
        JointSpring spring = wheel.GetSuspensionSpring();
        spring.targetPosition = given;
        wheel.SetSuspensionSpring(spring);
        wheel.CheckConsistency();
        EXPECT_EQ(wheel.GetSuspensionSpring().targetPosition, clamped);
        wheel.SetSuspensionSpring(wheel.GetSuspensionSpring());
        EXPECT_FLOAT_EQ(vehicle->getSuspensionData(slot).maxCompression, 0.3f * (1.0f - clamped));
        EXPECT_FLOAT_EQ(vehicle->getSuspensionData(slot).maxDroop, 0.3f * clamped);
    }
}

// Sprung masses: symmetric wheels share the mass; a centre-of-mass change moves the shares.
TEST_F(WheelColliderTest, SprungMassesFollowTheCentreOfMass)
{
    Rigidbody& body = NewCarBody();
    std::vector<WheelCollider*> wheels;
    for (const Vector3f& corner : kCorners)
        wheels.push_back(&NewWheel(body, corner));
    rbk::VehicleNoDrive* vehicle = VehicleOf(body);
    for (WheelCollider* wheel : wheels)
        EXPECT_NEAR(vehicle->getSuspensionData((uint32_t)wheel->GetWheelIndex()).sprungMass, 375.0f, 0.5f);
    body.SetCenterOfMass(Vector3f(0.0f, 0.0f, 0.75f));
    const float front = vehicle->getSuspensionData((uint32_t)wheels[0]->GetWheelIndex()).sprungMass;
    const float rear = vehicle->getSuspensionData((uint32_t)wheels[2]->GetWheelIndex()).sprungMass;
    EXPECT_GT(front, rear);
    EXPECT_NEAR(2.0f * (front + rear), 1500.0f, 1.0f);
    body.SetMass(3000.0f);
    EXPECT_NEAR(2.0f * (vehicle->getSuspensionData(0).sprungMass + vehicle->getSuspensionData(2).sprungMass),
                3000.0f, 2.0f);
}

// A wheel moved under another body is re-created on that body's vehicle.
TEST_F(WheelColliderTest, ReparentingMovesTheWheelToTheNewBody)
{
    Rigidbody& first = NewCarBody("First");
    Rigidbody& second = NewCarBody("Second");
    WheelCollider& wheel = NewWheel(first, kCorners[0]);
    ASSERT_NE(VehicleOf(first), nullptr);
    TransformOf(wheel.GetGameObject()).SetParent(&TransformOf(second.GetGameObject()));
    EXPECT_EQ(wheel.GetRigidbody(), &second);
    EXPECT_EQ(VehicleOf(first), nullptr);
    ASSERT_NE(VehicleOf(second), nullptr);
    EXPECT_EQ(VehicleOf(second)->getWheelUserData((uint32_t)wheel.GetWheelIndex()), &wheel);
}

// Two wheels on one side of the centre of mass share it equally; wheels whose solve gives a negative share get
// equal shares of the mass instead.
TEST_F(WheelColliderTest, SprungMassesOfOneSidedAndNegativeLayouts)
{
    Rigidbody& pair = NewCarBody("Pair");
    WheelCollider& left = NewWheel(pair, Vector3f(-0.9f, -0.25f, 1.5f));
    WheelCollider& right = NewWheel(pair, Vector3f(0.9f, -0.25f, 1.5f));
    rbk::VehicleNoDrive* vehicle = VehicleOf(pair);
    EXPECT_NEAR(vehicle->getSuspensionData((uint32_t)left.GetWheelIndex()).sprungMass, 750.0f, 0.5f);
    EXPECT_NEAR(vehicle->getSuspensionData((uint32_t)right.GetWheelIndex()).sprungMass, 750.0f, 0.5f);

    // Three wheels in a line ahead of the centre of mass: the balance along the line needs a negative share.
    Rigidbody& line = NewCarBody("Line");
    std::vector<WheelCollider*> wheels;
    for (float z : {0.5f, 1.0f, 1.5f})
        wheels.push_back(&NewWheel(line, Vector3f(0.0f, -0.25f, z)));
    rbk::VehicleNoDrive* lineVehicle = VehicleOf(line);
    for (WheelCollider* wheel : wheels)
        EXPECT_NEAR(lineVehicle->getSuspensionData((uint32_t)wheel->GetWheelIndex()).sprungMass, 500.0f, 0.5f);
}

// A live wheel whose stored fields change (read from patched bytes) hands them to the kit at its AwakeFromLoad.
TEST_F(WheelColliderTest, AwakeFromLoadReappliesTheStoredFields)
{
    Rigidbody& body = NewCarBody();
    WheelCollider& wheel = NewWheel(body, kCorners[0]);
    rbk::VehicleNoDrive* vehicle = VehicleOf(body);
    const uint32_t slot = (uint32_t)wheel.GetWheelIndex();
    std::vector<uint8_t> bytes =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { wheel.VirtualRedirectTransfer(transfer); });
    // After the game-object reference (12 bytes): centre (12), radius, spring (12), distance, force point, mass,
    // damping rate.
    const float radius = 0.7f, damping = 2.0f;
    std::memcpy(&bytes[24], &radius, sizeof(radius));
    std::memcpy(&bytes[52], &damping, sizeof(damping));
    ReadStreamed<false>(bytes, [&](StreamedBinaryRead<false>& transfer) { wheel.VirtualRedirectTransfer(transfer); });
    EXPECT_EQ(wheel.GetRadius(), 0.7f);
    EXPECT_FLOAT_EQ(vehicle->getWheelData(slot).radius, 0.4f) << "not yet in the kit";
    wheel.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(VehicleOf(body), vehicle);
    EXPECT_FLOAT_EQ(vehicle->getWheelData(slot).radius, 0.7f);
    EXPECT_FLOAT_EQ(vehicle->getWheelData(slot).moi, 0.5f * 20.0f * 0.49f);
    EXPECT_EQ(vehicle->getWheelData(slot).dampingRate, 2.0f);
}
