/*
 * Checks two parts that meet in the vehicle stamp, the high half of a filter's word 2: the
 * pre-filter that decides what a wheel's ray may hit, and the registry that numbers vehicles and
 * sizes their query block. The first fixture calls the pre-filter directly on hand-made or
 * shape-derived words, without a step. The second registers real vehicles through NewCar, and
 * UpdateVehicles must run before stamps or capacity are read, because adding and removing alone do
 * not refresh them. A stamp is the registry index plus one, which leaves 0 for shapes of no
 * vehicle.
 */
#include "DynamicsWorld.h"

#include <deque>
#include <vector>

#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"

namespace
{
class WheelPreFilter : public DynamicsWorld
{
protected:
    // The query filter data of a box's kit shape.
    static rbk::FilterData WheelPreFilterShapeData(BoxCollider& box) { return box.GetShape()->getQueryFilterData(); }
};
} // namespace

// Each case calls the pre-filter with two sets of words. Word 0 holds the layer, and word 2 holds
// the stamp above bit 16 with flag 16 in its low half. Equal stamps reject the hit only when they
// are not zero: 1 against 1 gives none, while 0 against 0 blocks.
TEST_F(WheelPreFilter, FilterWordsDecideTheHit)
{
    struct Case
    {
        const char* name;
        rbk::FilterData wheel, shape;
        rbk::QueryHitType expected;
    };
    const uint32_t stamp1 = 1u << 16, stamp2 = 2u << 16;
    // The pair is cleared in both rows, so layers 5 and 6 stay apart whichever of them the wheel
    // is on.
    m_Manager->GetLayerCollisionMatrix()[5] &= ~(1u << 6);
    m_Manager->GetLayerCollisionMatrix()[6] &= ~(1u << 5);
    const Case cases[] = {
        {"same vehicle", {0, 0, stamp1, 0}, {0, 0, stamp1, 0}, rbk::QueryHitType::eNONE},
        {"other vehicle", {0, 0, stamp1, 0}, {0, 0, stamp2, 0}, rbk::QueryHitType::eBLOCK},
        {"no vehicles", {0, 0, 0, 0}, {0, 0, 0, 0}, rbk::QueryHitType::eBLOCK},
        {"layers apart", {5, 0, stamp1, 0}, {6, 0, 0, 0}, rbk::QueryHitType::eNONE},
        {"layers apart reversed", {6, 0, stamp1, 0}, {5, 0, 0, 0}, rbk::QueryHitType::eNONE},
        {"layers colliding", {5, 0, stamp1, 0}, {5, 0, 0, 0}, rbk::QueryHitType::eBLOCK},
        {"16 on the shape", {0, 0, stamp1, 0}, {0, 0, stamp2 | 16u, 0}, rbk::QueryHitType::eNONE},
        {"16 on the wheel", {0, 0, stamp1 | 16u, 0}, {0, 0, 0, 0}, rbk::QueryHitType::eNONE},
        {"stamp low bit is not 16", {0, 0, stamp1, 0}, {0, 0, 3u << 16, 0}, rbk::QueryHitType::eBLOCK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VehicleWheelRaycastPreFilter(c.wheel, c.shape), c.expected) << c.name;
}

TEST_F(WheelPreFilter, TriggersAndIgnoredCollidersAreNotHit)
{
    Korva::GameObject& ground = NewObject("Ground");
    BoxCollider& floor = Add<BoxCollider>(ground);
    Korva::GameObject& zone = NewObject("Zone");
    BoxCollider& trigger = Add<BoxCollider>(zone);
    trigger.SetIsTrigger(true);
    Korva::GameObject& car = NewObject("Car");
    BoxCollider& body = Add<BoxCollider>(car);

    // The wheel's query words name its collider (here the car's box stands in for it).
    rbk::FilterData wheel = WheelPreFilterShapeData(body);
    // Assigning the whole word gives the wheel stamp 1 and clears its low half, so flag 16 cannot
    // be what rejects a hit below.
    wheel.word2 = 1u << 16;
    EXPECT_EQ(VehicleWheelRaycastPreFilter(wheel, WheelPreFilterShapeData(floor)), rbk::QueryHitType::eBLOCK);
    EXPECT_EQ(VehicleWheelRaycastPreFilter(wheel, WheelPreFilterShapeData(trigger)), rbk::QueryHitType::eNONE);
    // The wheel's words are the same as in the first floor query, so only these sets can turn the
    // block into none. They hold pointers to each other's collider and are emptied before the test
    // ends.
    ColliderTestAccess::IgnoreSet(floor) = {&body};
    ColliderTestAccess::IgnoreSet(body) = {&floor};
    EXPECT_EQ(VehicleWheelRaycastPreFilter(wheel, WheelPreFilterShapeData(floor)), rbk::QueryHitType::eNONE);
    ColliderTestAccess::IgnoreSet(floor).clear();
    ColliderTestAccess::IgnoreSet(body).clear();
}

namespace
{
// Bodies with a box each and a vehicle of two wheels set up on each body's actor.
class WheelRegistry : public DynamicsWorld
{
protected:
    struct WheelRegistryCar
    {
        Rigidbody* body;
        BoxCollider* box;
        rbk::VehicleNoDrive* vehicle;
    };

    // Registers a car under any wheel count: wheelsInRegistry reaches only AddVehicle, while the
    // kit vehicle has two wheels regardless. The returned index is kept on the body, where Remove
    // looks it up.
    WheelRegistryCar& NewCar(const char* name, uint32_t wheelsInRegistry = 2)
    {
        Korva::GameObject& object = NewObject(name);
        WheelRegistryCar car;
        car.box = &Add<BoxCollider>(object);
        car.body = &Add<Rigidbody>(object);
        car.vehicle = rbk::VehicleNoDrive::allocate(2);
        car.vehicle->setup(car.body->GetActor());
        car.body->SetVehicleIndex(AddVehicle(car.vehicle, wheelsInRegistry, nullptr));
        m_Cars.push_back(car);
        return m_Cars.back();
    }
    // Reads the index from the body at the time of the call, since an earlier removal may have
    // moved this car to another slot. The entry stays in m_Cars with a null vehicle, so positions
    // there do not shift and TearDown does not free it twice.
    void Remove(WheelRegistryCar& car)
    {
        RemoveVehicle(car.vehicle, (uint32_t)car.body->GetVehicleIndex());
        car.body->SetVehicleIndex(-1);
        car.vehicle->free();
        car.vehicle = nullptr;
    }
    void TearDown() override
    {
        // Unregisters from the back, so no vehicle has to move into a gap, and empties the
        // registry before any vehicle is freed.
        while (GetVehicleCount() > 0)
            RemoveVehicle(GetVehicle(GetVehicleCount() - 1), GetVehicleCount() - 1);
        for (WheelRegistryCar& car : m_Cars)
            if (car.vehicle != nullptr)
                car.vehicle->free();
        m_Cars.clear();
        DynamicsWorld::TearDown();
    }
    static uint32_t ShapeStamp(const WheelRegistryCar& car)
    {
        return VehicleStampOf(car.box->GetShape()->getQueryFilterData());
    }
    static uint32_t WheelStamp(const WheelRegistryCar& car, uint32_t wheel)
    {
        return VehicleStampOf(car.vehicle->getSceneQueryFilterData(wheel));
    }

    // A deque, because the tests hold references from NewCar while more cars are pushed, and a
    // vector could reallocate under them.
    std::deque<WheelRegistryCar> m_Cars;
};
} // namespace

TEST_F(WheelRegistry, RemovingTheFirstMovesTheLastAndRestampsItAtTheNextStep)
{
    // The stamps below are absolute numbers, so they hold only if the registry starts empty.
    ASSERT_EQ(GetVehicleCount(), 0u);
    WheelRegistryCar& first = NewCar("First");
    WheelRegistryCar& second = NewCar("Second");
    WheelRegistryCar& third = NewCar("Third");
    UpdateVehicles(0.02f);
    EXPECT_EQ(ShapeStamp(first), 1u);
    EXPECT_EQ(ShapeStamp(second), 2u);
    EXPECT_EQ(ShapeStamp(third), 3u);
    EXPECT_EQ(WheelStamp(third, 1), 3u);

    // Slots 0, 1, 2 carry stamps 1, 2, 3. Third fills slot 0 and its stamp goes from 3 to 1 at the
    // update, while Second keeps slot 1 and stamp 2.
    Remove(first);
    EXPECT_EQ(GetVehicleCount(), 2u);
    EXPECT_EQ(GetVehicle(0), third.vehicle);
    EXPECT_EQ(third.body->GetVehicleIndex(), 0);
    EXPECT_EQ(ShapeStamp(third), 3u); // written at the next step
    UpdateVehicles(0.02f);
    EXPECT_EQ(ShapeStamp(third), 1u);
    EXPECT_EQ(WheelStamp(third, 0), 1u);
    EXPECT_EQ(WheelStamp(third, 1), 1u);
    EXPECT_EQ(ShapeStamp(second), 2u);

    // The stamp keeps the low half of word 2.
    rbk::FilterData data = third.box->GetShape()->getQueryFilterData();
    data.word2 |= 16u;
    third.box->GetShape()->setQueryFilterData(data);
    // Second is last by now, so Third keeps slot 0 and Fourth takes slot 1. Third's word must come
    // out as 65536 + 16.
    Remove(second);
    NewCar("Fourth");
    UpdateVehicles(0.02f);
    EXPECT_EQ(third.box->GetShape()->getQueryFilterData().word2, (1u << 16) | 16u);
}

// Each vehicle's count is rounded up to a multiple of four before summing: 1, 1, 1 gives 4 + 4 + 4
// = 12, and 100, 29 gives 100 + 32 = 132.
TEST_F(WheelRegistry, WheelTotalAndQueryCapacity)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> wheels;
        uint32_t total, capacity;
    };
    // The query block only grows and lives with the scene, so the cases run in growing order.
    const Case cases[] = {
        {"none", {}, 0, 128},
        {"forty", {20, 8, 12}, 40, 128},
        {"rounded up per vehicle", {1, 1, 1}, 12, 128},
        {"one of 130", {130}, 132, 164},
        {"just over, block kept", {100, 29}, 132, 164},
    };
    for (const Case& c : cases)
    {
        for (uint32_t n : c.wheels)
            NewCar("Car", n);
        UpdateVehicles(0.02f);
        EXPECT_EQ(GetVehicleWheelTotal(), c.total) << c.name;
        EXPECT_EQ(GetVehicleQueryCapacity(), c.capacity) << c.name;
        // Removing every vehicle brings the total back to 0; the block keeps its size.
        for (size_t i = 0; i < c.wheels.size(); ++i)
            Remove(m_Cars[m_Cars.size() - 1 - i]);
        EXPECT_EQ(GetVehicleWheelTotal(), 0u) << c.name;
        UpdateVehicles(0.02f);
        EXPECT_EQ(GetVehicleQueryCapacity(), c.capacity) << c.name;
    }
}

// Removes from the middle, the front and the back in mixed order. The sum of real wheels rises to
// 28 and falls to 11, for the cars of 7 and 4 that TearDown cleans up.
TEST_F(WheelRegistry, AddRemoveSequencesKeepTheTotalAboveTheWheelsAndAMultipleOfFour)
{
    const uint32_t counts[] = {3, 5, 1, 7, 2, 4, 6};
    uint32_t real = 0;
    for (uint32_t n : counts)
    {
        NewCar("Car", n);
        real += n;
        EXPECT_EQ(GetVehicleWheelTotal() % 4, 0u);
        EXPECT_GE(GetVehicleWheelTotal(), real);
    }
    const size_t order[] = {1, 4, 0, 6, 2};
    for (size_t i : order)
    {
        real -= counts[i];
        // The index i picks the same car in counts and m_Cars, since Remove erases nothing.
        Remove(m_Cars[i]);
        EXPECT_EQ(GetVehicleWheelTotal() % 4, 0u);
        EXPECT_GE(GetVehicleWheelTotal(), real);
    }
}
