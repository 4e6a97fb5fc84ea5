#include "DynamicsWorld.h"

#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"

namespace
{
class WheelPreFilter : public DynamicsWorld
{
protected:
    // The query filter data of a box's kit shape.
    static rbk::FilterData WheelPreFilterShapeData(BoxCollider& box) { return box.GetShape()->getQueryFilterData(); }
};
} // namespace

TEST_F(WheelPreFilter, FilterWordsDecideTheHit)
{
    struct Case
    {
        const char* name;
        rbk::FilterData wheel, shape;
        rbk::QueryHitType expected;
    };
    const uint32_t stamp1 = 1u << 16, stamp2 = 2u << 16;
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
    wheel.word2 = 1u << 16;
    EXPECT_EQ(VehicleWheelRaycastPreFilter(wheel, WheelPreFilterShapeData(floor)), rbk::QueryHitType::eBLOCK);
    EXPECT_EQ(VehicleWheelRaycastPreFilter(wheel, WheelPreFilterShapeData(trigger)), rbk::QueryHitType::eNONE);
    ColliderTestAccess::IgnoreSet(floor) = {&body};
    ColliderTestAccess::IgnoreSet(body) = {&floor};
    EXPECT_EQ(VehicleWheelRaycastPreFilter(wheel, WheelPreFilterShapeData(floor)), rbk::QueryHitType::eNONE);
    ColliderTestAccess::IgnoreSet(floor).clear();
    ColliderTestAccess::IgnoreSet(body).clear();
}
