// A car written by the data builder (a body with a box and four wheel colliders on children) loaded by a started
// engine: the wheels join one vehicle of four slots, and a streamed re-write of each wheel gives the builder's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/WheelCollider.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
// Produces the component in the built file and attaches it by hand. Producing it through the file
// is what puts it in the list from GetObjects(), which BuildScene walks later to find the wheels.
template<class T>
T& WheelSceneAdd(BuiltFile& file, Korva::GameObject& gameObject)
{
    T& component = *file.Produce<T>();
    Korva::GameObject::AddComponentInternal(gameObject, component);
    return component;
}

class WheelSceneTest : public PlayerFixture
{
protected:
    // Carries the builder's bytes from BuildScene over to the loaded scene. The key is the game
    // object's name, so the four wheels need different names: a repeated one would overwrite an
    // entry, and a name not stored here makes at() throw in the test.
    std::map<std::string, std::vector<uint8_t>> m_Written;

    void BuildScene(BuiltFile& scene)
    {
        BuildLevelManagers(scene, 0);
        Korva::GameObject& floor = BuildGameObject(scene, "floor", nullptr, Vector3f(0.0f, -0.5f, 0.0f));
        WheelSceneAdd<BoxCollider>(scene, floor).SetSize(Vector3f(100.0f, 1.0f, 100.0f));
        Korva::GameObject& car = BuildGameObject(scene, "car", nullptr, Vector3f(0.0f, 1.2f, 0.0f));
        WheelSceneAdd<BoxCollider>(scene, car).SetSize(Vector3f(2.0f, 0.5f, 4.0f));
        WheelSceneAdd<Rigidbody>(scene, car).SetMass(1500.0f);
        const struct
        {
            const char* name;
            Vector3f position;
        } corners[] = {{"front left", Vector3f(-0.9f, -0.25f, 1.5f)}, {"front right", Vector3f(0.9f, -0.25f, 1.5f)},
                       {"rear left", Vector3f(-0.9f, -0.25f, -1.5f)}, {"rear right", Vector3f(0.9f, -0.25f, -1.5f)}};
        // Every wheel sits on its own child under the car's transform, while the Rigidbody is on
        // the car itself. The test can therefore check that each wheel finds its body through the
        // parent.
        for (const auto& corner : corners)
        {
            Korva::GameObject& child =
                BuildGameObject(scene, corner.name, car.QueryComponentTransform(), corner.position);
            WheelCollider& wheel = WheelSceneAdd<WheelCollider>(scene, child);
            wheel.SetRadius(0.4f);
            wheel.SetSuspensionDistance(0.3f);
            wheel.SetSuspensionSpring(JointSpring{35000.0f, 4500.0f, 0.5f});
            wheel.SetWheelDampingRate(1.0f);
        }
        // Runs after the loop above because the bytes have to include every value set on the
        // wheels. The class check also makes the static_cast valid, since the list holds objects
        // of other classes too.
        for (const WrittenObject& written : scene.GetObjects())
            if (written.object->GetClassID() == ClassID(WheelCollider))
                m_Written[static_cast<WheelCollider*>(written.object)->GetGameObject().GetName()] =
                    WriteObjectBytes(*written.object);
    }
};
} // namespace

TEST_F(WheelSceneTest, BuiltCarJoinsOneVehicleOfFourSlots)
{
    PrepareBuiltRuntime([this](BuiltFile& mainData) { BuildScene(mainData); });
    ASSERT_TRUE(StartPlayer());

    std::vector<Object*> objects;
    Object::FindObjectsOfType(ClassID(WheelCollider), &objects, false);
    ASSERT_EQ(objects.size(), 4u);
    // A set drops duplicates, so with four wheels it equals {0, 1, 2, 3} only if each one has a
    // slot of its own.
    std::set<int> slots;
    Rigidbody* body = nullptr;
    for (Object* object : objects)
    {
        WheelCollider& wheel = *static_cast<WheelCollider*>(object);
        SCOPED_TRACE(wheel.GetGameObject().GetName());
        ASSERT_NE(wheel.GetRigidbody(), nullptr);
        EXPECT_STREQ(wheel.GetRigidbody()->GetGameObject().GetName(), "car");
        body = wheel.GetRigidbody();
        slots.insert(wheel.GetWheelIndex());
        EXPECT_EQ(wheel.GetRadius(), 0.4f);
        EXPECT_EQ(wheel.GetWheelDampingRate(), 1.0f);
        // The damping rate is read back from the kit's vehicle as well as from the component,
        // which shows that the loaded value reached the simulation under this wheel's slot.
        const rbk::VehicleNoDrive* vehicle = static_cast<rbk::VehicleNoDrive*>(body->GetVehicle());
        ASSERT_NE(vehicle, nullptr);
        EXPECT_EQ(vehicle->getWheelData((uint32_t)wheel.GetWheelIndex()).dampingRate, 1.0f);

        // A streamed re-write gives the builder's bytes but for the game-object reference (12 bytes).
        const std::vector<uint8_t>& written = m_Written.at(wheel.GetGameObject().GetName());
        const std::vector<uint8_t> rewritten = WriteObjectBytes(wheel);
        // The sizes must match before the bytes are compared, as std::equal takes its length from
        // the first range and would read past the end of a shorter second one. Both ranges start
        // at byte 12, after the game-object reference.
        ASSERT_EQ(written.size(), rewritten.size());
        EXPECT_TRUE(std::equal(written.begin() + 12, written.end(), rewritten.begin() + 12));
    }
    EXPECT_EQ(slots, (std::set<int>{0, 1, 2, 3}));
    // The loop leaves the last wheel's body here. The vehicle count of 1 then shows that all four
    // wheels share this body's vehicle instead of having made one each.
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(static_cast<rbk::VehicleNoDrive*>(body->GetVehicle())->getNbWheels(), 4u);
    EXPECT_EQ(GetVehicleCount(), 1u);
    EXPECT_EQ(body->GetVehicleIndex(), 0);
}
