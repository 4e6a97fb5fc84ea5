/*
 * Checks how a transform sorts its scale into a type, which values it holds between construction
 * and Reset, and how reparenting keeps a child's parent and the parent's child list in step.
 * Objects made through the fixture's helper are remembered and handed to DestroyHierarchy after
 * the test. The construction test produces a bare transform instead and destroys it itself.
 */
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"

namespace
{
class TransformTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void TearDown() override
    {
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyHierarchy(gameObject);
    }

    Transform* NewTransform(const char* name)
    {
        m_GameObjects.push_back(NewGameObjectWithTransform(name));
        return m_GameObjects.back()->QueryComponentTransform();
    }

    std::vector<Korva::GameObject*> m_GameObjects;
};

TEST_F(TransformTest, LocalTypeFollowsTheScale)
{
    struct Case
    {
        Vector3f scale;
        int type;
    };
    // Small float differences are tolerated: 1.00005 counts as 1, and 2.00005 as equal to 2. An
    // odd number of negative axes expects 6, while two negatives, as in (-1, -1, 1), give 2 like
    // any unequal scale. Zero on all axes is still uniform.
    const Case cases[] = {
        {Vector3f(1.0f, 1.0f, 1.0f), 0},
        {Vector3f(1.00005f, 1.00005f, 1.00005f), 0},
        {Vector3f(2.0f, 2.0f, 2.0f), 1},
        {Vector3f(2.0f, 2.00005f, 2.0f), 1},
        {Vector3f(-2.0f, -2.0f, -2.0f), 6},
        {Vector3f(1.0f, 2.0f, 3.0f), 2},
        {Vector3f(-1.0f, 1.0f, 1.0f), 6},
        {Vector3f(-1.0f, -1.0f, 1.0f), 2},
        {Vector3f(0.0f, 0.0f, 0.0f), 1},
    };
    Transform* transform = NewTransform("Scaled");
    for (const Case& c : cases)
    {
        TransformTestAccess::SetValues(*transform, Vector3f::zero, Quaternionf::identity(), c.scale);
        EXPECT_EQ(transform->GetLocalTransformType(), c.type) << c.scale.x << " " << c.scale.y << " " << c.scale.z;
    }
}

TEST_F(TransformTest, ConstructionAndReset)
{
    Transform* fresh = static_cast<Transform*>(
        Object::Produce(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
    EXPECT_EQ(fresh->GetLocalPosition(), Vector3f::zero);
    // Producing the object leaves the scale at zero; only Reset makes it one.
    EXPECT_EQ(fresh->GetLocalScale(), Vector3f::zero);
    EXPECT_EQ(TransformTestAccess::PendingChanges(*fresh), 0x0B);
    EXPECT_FALSE(fresh->GetNotifyChanges());
    EXPECT_EQ(fresh->GetParent(), nullptr);
    fresh->Reset();
    EXPECT_EQ(fresh->GetLocalRotation(), Quaternionf::identity());
    EXPECT_EQ(fresh->GetLocalScale(), Vector3f::one);
    EXPECT_EQ(fresh->GetLocalTransformType(), kNoScaleTransform);
    DestroySingleObject(fresh);
}

TEST_F(TransformTest, SetParentInternalMovesTheChildEntry)
{
    Transform* a = NewTransform("A");
    Transform* b = NewTransform("B");
    Transform* first = NewTransform("First");
    Transform* second = NewTransform("Second");
    first->SetParentInternal(a);
    second->SetParentInternal(a);
    EXPECT_EQ(a->GetChildrenCount(), 2u);
    EXPECT_EQ(a->GetChildPtr(1), second);

    first->SetParentInternal(b);
    EXPECT_EQ(first->GetParent(), b);
    EXPECT_EQ(a->GetChildrenCount(), 1u);
    // Removing the entry closes the gap, so second moves from index 1 to 0.
    EXPECT_EQ(a->GetChildPtr(0), second);
    EXPECT_EQ(b->GetChildPtr(0), first);
    EXPECT_EQ(a->GetChildPtr(5), nullptr);

    // The same parent again changes nothing; null detaches.
    first->SetParentInternal(b);
    EXPECT_EQ(b->GetChildrenCount(), 1u);
    first->SetParentInternal(nullptr);
    EXPECT_EQ(first->GetParent(), nullptr);
    EXPECT_EQ(b->GetChildrenCount(), 0u);
    EXPECT_EQ(b->Find(first), b->end());

    // first is no longer a child of a, so the count stays at 1.
    a->ClearChild(first);
    EXPECT_EQ(a->GetChildrenCount(), 1u);
    a->ClearChild(second);
    EXPECT_EQ(a->GetChildrenCount(), 0u);
    // The list of a has already lost second, so this detaches a child whose entry is gone.
    second->SetParentInternal(nullptr);
}
}
