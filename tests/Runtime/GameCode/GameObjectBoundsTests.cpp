/*
 * Checks the world-space and local-space boxes worked out for a game object from its renderer. The
 * fixture initializes the test classes once for the suite and gives each test a fresh world, where
 * a test renderer gets its local box and offset directly. Results are compared with hand-worked
 * centres and extents, and an update counter shows when the local query refreshes the renderer.
 */
#include <gtest/gtest.h>

#include "Runtime/GameCode/CloningTestSupport.h"
#include "Runtime/GameCode/GameObjectBounds.h"

namespace
{
const float kBoundsTolerance = 1e-4f;

void ExpectBox(const AABB& box, const Vector3f& center, const Vector3f& extent)
{
    EXPECT_NEAR(box.GetCenter().x, center.x, kBoundsTolerance);
    EXPECT_NEAR(box.GetCenter().y, center.y, kBoundsTolerance);
    EXPECT_NEAR(box.GetCenter().z, center.z, kBoundsTolerance);
    EXPECT_NEAR(box.GetExtent().x, extent.x, kBoundsTolerance);
    EXPECT_NEAR(box.GetExtent().y, extent.y, kBoundsTolerance);
    EXPECT_NEAR(box.GetExtent().z, extent.z, kBoundsTolerance);
}

bool IsZeroBox(const AABB& box)
{
    return box.GetCenter() == Vector3f::zero && box.GetExtent() == Vector3f::zero;
}

class GameObjectBoundsTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeCloningTestClasses(); }
    FixtureWorld m_World;
};

TEST_F(GameObjectBoundsTest, NoRendererOrEmptyBoundsGiveTheZeroBox)
{
    Korva::GameObject* bare = m_World.Make("Bare");
    Korva::GameObject* empty = m_World.Make("Empty");
    BoundsRenderer* renderer = m_World.Add<BoundsRenderer>(*empty);
    empty->QueryComponentTransform()->SetLocalPosition(Vector3f(4, 5, 6));
    // With zero extent the box counts as empty although its centre is not zero, so neither this
    // centre nor the position (4, 5, 6) may reach the result.
    renderer->SetLocalAABB(AABB(Vector3f(1, 1, 1), Vector3f::zero));

    for (Korva::GameObject* gameObject : {bare, empty})
    {
        SCOPED_TRACE(gameObject->GetName());
        // Starting from nines shows that a failed call overwrites its output with zeros and does
        // not leave it alone.
        AABB box(Vector3f(9, 9, 9), Vector3f(9, 9, 9));
        EXPECT_FALSE(CalculateWorldAABB(*gameObject, &box));
        EXPECT_TRUE(IsZeroBox(box));
        EXPECT_TRUE(IsZeroBox(CalculateWorldAABB(*gameObject)));
        box = AABB(Vector3f(9, 9, 9), Vector3f(9, 9, 9));
        EXPECT_FALSE(CalculateLocalAABB(*gameObject, &box));
        EXPECT_TRUE(IsZeroBox(box));
    }
}

TEST_F(GameObjectBoundsTest, RendererBoundsInWorldAndLocalSpace)
{
    Korva::GameObject* gameObject = m_World.Make("Shape");
    Transform& transform = *gameObject->QueryComponentTransform();
    transform.SetLocalPosition(Vector3f(1, 2, 3));
    transform.SetLocalScale(Vector3f(2, 2, 2));
    BoundsRenderer* renderer = m_World.Add<BoundsRenderer>(*gameObject);
    renderer->m_Offset = Vector3f(0, 0, 5);
    renderer->SetLocalAABB(AABB(Vector3f::zero, Vector3f(1, 1, 1)));

    AABB world;
    EXPECT_TRUE(CalculateWorldAABB(*gameObject, &world));
    // Centre z is the offset 5 scaled by 2 and moved by 3, which gives 13; the extent 1 doubles to
    // 2.
    ExpectBox(world, Vector3f(1, 2, 13), Vector3f(2, 2, 2));

    // Local: the renderer's matrix is the transform's times the offset, so the box is shifted by the offset.
    renderer->SetTransformDirty();
    // Read after the renderer is made dirty, so that the single extra update below belongs to the
    // local query.
    const int updates = renderer->m_UpdateCount;
    AABB local;
    EXPECT_TRUE(CalculateLocalAABB(*gameObject, &local));
    ExpectBox(local, Vector3f(0, 0, 5), Vector3f(1, 1, 1));
    EXPECT_EQ(updates + 1, renderer->m_UpdateCount);
    EXPECT_FALSE(renderer->IsTransformDirty());
    EXPECT_FALSE(renderer->IsBoundsDirty());

    EXPECT_TRUE(CalculateLocalAABB(*gameObject, &local));
    EXPECT_EQ(updates + 1, renderer->m_UpdateCount) << "clean: not refreshed again";
}
}
