/*
 * Checks what cloning copies, renames, redirects and awakes. A test builds its sources in a
 * fixture world, clones or instantiates them, and compares the result with the source by
 * structure, instance ID and bytes, while the events recorded by the probes tell which objects
 * were awoken. The world does not know the clones, so tests pass them to Track to have them
 * destroyed with the rest. Component indices follow the order of adding, with the transform at
 * index 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "CloningTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/GameCode/CloneObject.h"
#include "Runtime/Graphics/RectTransform.h"

namespace
{
const float kTolerance = 1e-4f;

void ExpectNear(const Vector3f& actual, const Vector3f& expected)
{
    EXPECT_NEAR(actual.x, expected.x, kTolerance);
    EXPECT_NEAR(actual.y, expected.y, kTolerance);
    EXPECT_NEAR(actual.z, expected.z, kTolerance);
}

// Byte i is i * 7 + seed cut to eight bits, so seed 3 starts 3, 10, 17. The values repeat only
// after 256 bytes, so a block copied to a slightly wrong offset does not compare equal.
dynamic_array<uint8_t> Pattern(size_t size, uint8_t seed)
{
    dynamic_array<uint8_t> bytes;
    for (size_t i = 0; i < size; ++i)
        bytes.push_back((uint8_t)(i * 7 + seed));
    return bytes;
}

bool SameBytes(const dynamic_array<uint8_t>& a, const dynamic_array<uint8_t>& b)
{
    // The sizes are compared first, because std::equal takes its length from a alone and would
    // read past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

Transform& TransformOf(Korva::GameObject& gameObject)
{
    return *gameObject.QueryComponentTransform();
}

Korva::GameObject& ChildOf(Korva::GameObject& gameObject, size_t index)
{
    return TransformOf(gameObject).GetChildPtr(index)->GetGameObject();
}

int ObjectCount()
{
    // No output array is passed, since only the returned count is wanted. Tests compare it before
    // and after a call to see how many objects that call left behind.
    return Object::FindAllDerivedObjects(ClassID(Object), nullptr, false);
}

class CloneObjectTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeCloningTestClasses(); }

    // Root -> A -> B, each with a probe; A also carries a box collider after its probe.
    void BuildHierarchy()
    {
        m_Root = m_World.Make("Root");
        m_A = m_World.Make("A", m_Root);
        m_B = m_World.Make("B", m_A);
        // The scale of 2 on A reaches B: its local z of 3 becomes 6, which puts B at (1, 2, 6) in
        // the world.
        TransformOf(*m_Root).SetLocalPosition(Vector3f(1, 0, 0));
        TransformOf(*m_A).SetLocalPosition(Vector3f(0, 2, 0));
        TransformOf(*m_A).SetLocalScale(Vector3f(2, 2, 2));
        TransformOf(*m_B).SetLocalPosition(Vector3f(0, 0, 3));
        m_Asset = m_World.NewAsset<CloneAsset>();
        m_Asset->SetName("Asset");

        m_RootProbe = m_World.Add<CloneProbe>(*m_Root);
        m_AProbe = m_World.Add<CloneProbe>(*m_A);
        m_World.Add<BoxCollider>(*m_A);
        m_BProbe = m_World.Add<CloneProbe>(*m_B);
        m_RootProbe->m_Target = PPtr<Object>(m_B);           // inside the island
        m_RootProbe->m_Data = Pattern(1024, 3);
        m_RootProbe->m_Value = 7;
        m_AProbe->m_Target = PPtr<Object>(m_Asset);          // outside
        m_AProbe->m_Data = Pattern(10000, 9);
        m_BProbe->m_Target = PPtr<Object>(m_AProbe);         // a component inside
        // Drops the events recorded while building, so a test counts only what its own clone call
        // causes.
        FixtureEvents().clear();
    }

    FixtureWorld m_World;
    Korva::GameObject* m_Root = nullptr;
    Korva::GameObject* m_A = nullptr;
    Korva::GameObject* m_B = nullptr;
    CloneAsset* m_Asset = nullptr;
    CloneProbe* m_RootProbe = nullptr;
    CloneProbe* m_AProbe = nullptr;
    CloneProbe* m_BProbe = nullptr;
};

TEST_F(CloneObjectTest, HierarchyIsCopiedWithInsideReferencesRedirected)
{
    BuildHierarchy();
    // Set on the source so that the check for 0 on the clone's probe shows the flags are not
    // carried over.
    m_RootProbe->SetHideFlags(1);

    Korva::GameObject* clone = ObjectCast<Korva::GameObject>(CloneObject(*m_Root));
    ASSERT_NE(nullptr, clone);
    // Tracked before the further assertions, so the clone is still destroyed if one of them ends
    // the test early.
    m_World.Track(clone);
    ASSERT_NE(m_Root, clone);

    // Structure: only the returned clone is renamed; the clone is a root at the source's local values.
    EXPECT_STREQ("Root(Clone)", clone->GetName());
    EXPECT_EQ(nullptr, TransformOf(*clone).GetParent());
    ExpectNear(TransformOf(*clone).GetLocalPosition(), Vector3f(1, 0, 0));
    ASSERT_EQ(1u, TransformOf(*clone).GetChildrenCount());
    Korva::GameObject& a = ChildOf(*clone, 0);
    ASSERT_EQ(1u, TransformOf(a).GetChildrenCount());
    Korva::GameObject& b = ChildOf(a, 0);
    EXPECT_STREQ("A", a.GetName());
    EXPECT_STREQ("B", b.GetName());
    EXPECT_NE(m_A, &a);
    EXPECT_NE(m_B, &b);
    // The root has no parent, so its local values are also its world values, and the cloned B must
    // stand exactly where the source B does.
    ExpectNear(TransformOf(b).GetPosition(), TransformOf(*m_B).GetPosition());

    // Component order kept.
    ASSERT_EQ(3, a.GetComponentCount());
    EXPECT_EQ(ClassID(Transform), a.GetComponentClassIDAtIndex(0));
    EXPECT_EQ(kCloneProbeClassID, a.GetComponentClassIDAtIndex(1));
    EXPECT_EQ(ClassID(BoxCollider), a.GetComponentClassIDAtIndex(2));
    // Every component, the transform included, must point back at the cloned game object and not
    // at the source.
    for (int i = 0; i < a.GetComponentCount(); ++i)
        EXPECT_EQ(&a, a.GetComponentPtrAtIndex(i)->GetGameObjectPtr());

    // Data and references.
    CloneProbe* rootProbe = static_cast<CloneProbe*>(clone->GetComponentPtrAtIndex(1));
    CloneProbe* aProbe = static_cast<CloneProbe*>(a.GetComponentPtrAtIndex(1));
    CloneProbe* bProbe = static_cast<CloneProbe*>(b.GetComponentPtrAtIndex(1));
    EXPECT_EQ(b.GetInstanceID(), rootProbe->m_Target.GetInstanceID()) << "inside reference goes to the clone";
    EXPECT_EQ(m_Asset->GetInstanceID(), aProbe->m_Target.GetInstanceID()) << "outside reference stays";
    EXPECT_EQ(aProbe->GetInstanceID(), bProbe->m_Target.GetInstanceID());
    EXPECT_EQ(7, rootProbe->m_Value);
    EXPECT_TRUE(SameBytes(m_RootProbe->m_Data, rootProbe->m_Data));
    EXPECT_TRUE(SameBytes(m_AProbe->m_Data, aProbe->m_Data)) << "10,000 bytes through the reused stream";
    EXPECT_EQ(0, rootProbe->GetHideFlags());

    // The sources are untouched.
    EXPECT_EQ(m_B->GetInstanceID(), m_RootProbe->m_Target.GetInstanceID());
    EXPECT_EQ(m_AProbe->GetInstanceID(), m_BProbe->m_Target.GetInstanceID());

    // Each clone awoken once, as an instantiated object; no source awoken.
    const std::vector<FixtureEvent> awakes = FixtureEventsOf("awake");
    // Three probes give three events. The asset records its awakes in the same list, so a fourth
    // event would mean that the outside reference had been cloned or awoken.
    ASSERT_EQ(3u, awakes.size());
    for (const FixtureEvent& awake : awakes)
    {
        EXPECT_EQ((int)kInstantiateOrCreateFromCodeAwakeFromLoad, awake.value);
        EXPECT_TRUE(awake.instanceID == rootProbe->GetInstanceID() || awake.instanceID == aProbe->GetInstanceID() ||
                    awake.instanceID == bProbe->GetInstanceID());
    }
}

TEST_F(CloneObjectTest, WhatIsClonedAndHowItIsNamed)
{
    BuildHierarchy();

    // A child: a root clone at the child's local values.
    Korva::GameObject* childClone = ObjectCast<Korva::GameObject>(CloneObject(*m_A));
    ASSERT_NE(nullptr, childClone);
    m_World.Track(childClone);
    EXPECT_EQ(nullptr, TransformOf(*childClone).GetParent());
    // The source A stands at (1, 2, 0) in the world. Its clone has no parent, so the root's x of 1
    // drops out and the local (0, 2, 0) is also the world position.
    ExpectNear(TransformOf(*childClone).GetPosition(), Vector3f(0, 2, 0));
    ExpectNear(TransformOf(*childClone).GetLocalScale(), Vector3f(2, 2, 2));
    EXPECT_EQ(1u, TransformOf(*childClone).GetChildrenCount());

    // A component: its clone, on a renamed game object.
    CloneProbe* probeClone = ObjectCast<CloneProbe>(CloneObject(*m_AProbe));
    ASSERT_NE(nullptr, probeClone);
    ASSERT_NE(m_AProbe, probeClone);
    // Cloning a component brings its game object along, and that is what has to be tracked for
    // destruction.
    m_World.Track(probeClone->GetGameObjectPtr());
    EXPECT_STREQ("A(Clone)", probeClone->GetGameObject().GetName());
    EXPECT_EQ(m_Asset->GetInstanceID(), probeClone->m_Target.GetInstanceID());

    // A clone of a clone.
    Korva::GameObject* second = ObjectCast<Korva::GameObject>(CloneObject(*childClone));
    ASSERT_NE(nullptr, second);
    m_World.Track(second);
    EXPECT_STREQ("A(Clone)(Clone)", second->GetName());

    // A lone asset: one object, awoken once.
    m_Asset->m_Value = 42;
    m_Asset->m_Bytes = Pattern(10000, 1);
    FixtureEvents().clear();
    const int before = ObjectCount();
    CloneAsset* assetClone = ObjectCast<CloneAsset>(CloneObject(*m_Asset));
    ASSERT_NE(nullptr, assetClone);
    m_World.Track(assetClone);
    // Exactly one object more: a lone asset brings no game object or other helper that outlives
    // the call.
    EXPECT_EQ(before + 1, ObjectCount());
    EXPECT_STREQ("Asset(Clone)", assetClone->GetName());
    EXPECT_EQ(42, assetClone->m_Value);
    EXPECT_TRUE(SameBytes(m_Asset->m_Bytes, assetClone->m_Bytes));
    // The awake count is not part of the asset's transfer, so the 1 is the clone's own awake and
    // not a copied value.
    EXPECT_EQ(1, assetClone->m_AwakeCount);
    EXPECT_EQ(0, m_Asset->m_AwakeCount);
}

TEST_F(CloneObjectTest, RectTransformChildKeepsTheStructuralLinks)
{
    Korva::GameObject* root = m_World.Make("Canvas", nullptr, true);
    Korva::GameObject* child = m_World.Make("Panel", root, true);
    UI::RectTransform& rect = static_cast<UI::RectTransform&>(TransformOf(*child));
    rect.SetAnchoredPosition(Vector2f(3, 4));
    rect.SetSizeDelta(Vector2f(10, 20));

    Korva::GameObject* clone = ObjectCast<Korva::GameObject>(CloneObject(*root));
    ASSERT_NE(nullptr, clone);
    m_World.Track(clone);
    Transform& rootClone = TransformOf(*clone);
    ASSERT_EQ(ClassID(RectTransform), rootClone.GetClassID());
    ASSERT_EQ(1u, rootClone.GetChildrenCount());
    // This cast is unchecked, so the class ID asserted next has to hold before any rect member is
    // read.
    UI::RectTransform* rectClone = static_cast<UI::RectTransform*>(rootClone.GetChildPtr(0));
    ASSERT_EQ(ClassID(RectTransform), rectClone->GetClassID());
    EXPECT_NE(&rect, rectClone);
    // The parent link must lead to the cloned root. The check after it looks at the other side,
    // that the source root has not lost or gained a child.
    EXPECT_EQ(&rootClone, rectClone->GetParent());
    EXPECT_EQ(1u, TransformOf(*root).GetChildrenCount()) << "the source keeps its own child";
    EXPECT_EQ(Vector2f(3, 4), rectClone->GetAnchoredPosition());
    EXPECT_EQ(Vector2f(10, 20), rectClone->GetSizeDelta());
    EXPECT_EQ(rect.GetRect(), rectClone->GetRect());
    ExpectNear(rectClone->GetLocalPosition(), rect.GetLocalPosition());
}

TEST_F(CloneObjectTest, InstantiatePlacesTheCloneBeforeAnyAwake)
{
    BuildHierarchy();
    const Vector3f position(10, -5, 2);
    const Quaternionf rotation(0, 0.70710678f, 0, 0.70710678f);

    // The source is a component, yet the position and rotation go to the transform of the cloned
    // game object; the matching component of the clone is what comes back.
    CloneProbe* probe = ObjectCast<CloneProbe>(InstantiateObject(*m_RootProbe, position, rotation));
    ASSERT_NE(nullptr, probe);
    m_World.Track(probe->GetGameObjectPtr());
    EXPECT_STREQ("Root(Clone)", probe->GetGameObject().GetName());
    // The probe stores the pose it sees inside its own awake. Comparing that stored pose, and not
    // the current one, shows that the clone was placed before it was awoken.
    ASSERT_TRUE(probe->m_AwakeSawTransform);
    ExpectNear(probe->m_AwakePosition, position);
    // A quaternion and its negative are the same rotation and have a dot product of -1, so the
    // absolute value is compared with 1.
    EXPECT_NEAR(std::fabs(Dot(probe->m_AwakeRotation, rotation)), 1.0f, kTolerance);
    // Children move with it.
    Korva::GameObject& b = ChildOf(ChildOf(probe->GetGameObject(), 0), 0);
    CloneProbe* bProbe = static_cast<CloneProbe*>(b.GetComponentPtrAtIndex(1));
    // B's pose at its awake equals its pose now, so the parent had already been moved when the
    // child was awoken.
    ExpectNear(bProbe->m_AwakePosition, TransformOf(b).GetPosition());
}

TEST_F(CloneObjectTest, InstantiatedRectTransformIsAwokenBeforeItIsPlaced)
{
    Korva::GameObject* source = m_World.Make("Button", nullptr, true);
    // Clears the calls caused by making the source.
    ReapplyCalls().clear();
    const Vector3f position(40, 30, 0);

    Korva::GameObject* clone =
        ObjectCast<Korva::GameObject>(InstantiateObject(*source, position, Quaternionf::identity()));
    ASSERT_NE(nullptr, clone);
    m_World.Track(clone);
    UI::RectTransform& rect = static_cast<UI::RectTransform&>(TransformOf(*clone));
    ExpectNear(rect.GetPosition(), position);
    EXPECT_EQ(Vector2f(40, 30), rect.GetAnchoredPosition()) << "the move went into the layout";

    std::vector<ReapplyCall> calls;
    // The call list is shared by all rect transforms, so only the entries with the clone's
    // instance ID are kept, in the order they came.
    for (const ReapplyCall& call : ReapplyCalls())
        if (call.instanceID == rect.GetInstanceID())
            calls.push_back(call);
    ASSERT_EQ(2u, calls.size()) << "awake 0 before placing, awake 4 with the others";
    // The position was recorded during each call: still zero in the first, before placing, and the
    // requested one in the second.
    ExpectNear(calls[0].position, Vector3f(0, 0, 0));
    ExpectNear(calls[1].position, position);
}

TEST_F(CloneObjectTest, ScriptComponentsKeepTheirScriptClass)
{
    Korva::GameObject* player = m_World.Make("Player");
    KorvaStr error;
    DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(
        AddComponent(*player, ClassID(DizeVevozidez), GetCloningScriptClasses().derived, &error));
    ASSERT_NE(nullptr, behaviour) << error;

    Korva::GameObject* clone = ObjectCast<Korva::GameObject>(CloneObject(*player));
    ASSERT_NE(nullptr, clone);
    m_World.Track(clone);
    // The transform and the script component; the latter is read at index 1 below.
    ASSERT_EQ(2, clone->GetComponentCount());
    DizeVevozidez* behaviourClone = ObjectCast<DizeVevozidez>(clone->GetComponentPtrAtIndex(1));
    ASSERT_NE(nullptr, behaviourClone);
    EXPECT_NE(behaviour, behaviourClone);
    EXPECT_EQ(GetCloningScriptClasses().derived, behaviourClone->GetClass());
    EXPECT_NE(nullptr, behaviourClone->GetInstance());
    // The script class is shared, but each behaviour needs a script instance of its own, or
    // changing the clone's fields would change the source's.
    EXPECT_NE(behaviour->GetInstance(), behaviourClone->GetInstance());
}

TEST_F(CloneObjectTest, NoSourceNoClone)
{
    TempRemapTable remap;
    const int before = ObjectCount();
    // The inner function is called directly because it takes a pointer, while CloneObject is given
    // a reference. A null source must return null, leave the remap table empty and create nothing.
    EXPECT_EQ(nullptr, CloneObjectImpl(nullptr, remap));
    EXPECT_TRUE(remap.empty());
    EXPECT_EQ(before, ObjectCount());
}
}
