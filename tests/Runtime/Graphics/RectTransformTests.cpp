/*
 * Checks the rect transform's layout arithmetic, change handling, messages, stored form, merging,
 * reparenting and sprite fitting. Each test builds small hierarchies in a FixtureWorld, changes
 * layout values or the local position, then compares the local position, the pivot-relative
 * rectangle and the anchored position with hand-computed numbers. Messages and reapply calls land
 * in logs that live outside the world, so tests clear them after building their objects and before
 * the step under test. Rect() casts without checking, so it may be used just on objects that were
 * made with a rect transform.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/GameCode/CloningTestSupport.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
// Absolute margin for values that pass through float arithmetic; tests of exactly stored values
// use EXPECT_EQ instead.
const float kTolerance = 1e-3f;

void ExpectNear(const Vector3f& actual, const Vector3f& expected)
{
    EXPECT_NEAR(actual.x, expected.x, kTolerance);
    EXPECT_NEAR(actual.y, expected.y, kTolerance);
    EXPECT_NEAR(actual.z, expected.z, kTolerance);
}

void ExpectRect(const Rectf& actual, float x, float y, float width, float height)
{
    EXPECT_NEAR(actual.x, x, kTolerance);
    EXPECT_NEAR(actual.y, y, kTolerance);
    EXPECT_NEAR(actual.width, width, kTolerance);
    EXPECT_NEAR(actual.height, height, kTolerance);
}

// The stored layout of an old rect transform, whose anchored position was named "m_Position".
struct OldRectLayout
{
    Vector2f anchorMin{0, 0};
    Vector2f anchorMax{1, 1};
    // This position and the size below differ from the (3, 4) and (30, 40) already held by the
    // transform that reads them, so the final checks can pass only if the old bytes were really
    // applied.
    Vector2f position{12, -7};
    Vector2f sizeDelta{5, 6};
    Vector2f pivot{0, 1};
    // Gives the real class's type name, so the tree built from this struct stands in for a stored
    // rect transform.
    static const char* GetTypeString() { return "RectTransform"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(anchorMin, "m_AnchorMin");
        transfer.Transfer(anchorMax, "m_AnchorMax");
        transfer.Transfer(position, "m_Position");
        transfer.Transfer(sizeDelta, "m_SizeDelta");
        transfer.Transfer(pivot, "m_Pivot");
    }
};

class RectTransformTest : public testing::Test
{
protected:
    // The classes must be registered before any test makes game objects or asks for the class's
    // RTTI.
    static void SetUpTestSuite() { InitializeCloningTestClasses(); }

    // Unchecked downcast of the object's transform. It holds for objects made with Make's third
    // argument true; the plain transform of any other object would be misread as a rect transform.
    UI::RectTransform& Rect(Korva::GameObject& gameObject)
    {
        return static_cast<UI::RectTransform&>(*gameObject.QueryComponentTransform());
    }

    // A root rect transform whose rectangle is (-100, -50, 200, 100).
    Korva::GameObject* MakeParent(const char* name = "Parent")
    {
        Korva::GameObject* parent = m_World.Make(name, nullptr, true);
        // With the default centre pivot the rectangle starts at -0.5 times the size: -0.5 * 200 =
        // -100 and -0.5 * 100 = -50.
        Rect(*parent).SetSizeDelta(Vector2f(200, 100));
        return parent;
    }

    // Returns the receivers' names in the order the events were recorded, so a comparison checks
    // both who was told and in which order.
    std::vector<std::string> DimensionMessages()
    {
        std::vector<std::string> names;
        for (const FixtureEvent& event : FixtureEventsOf("dimensions"))
            names.push_back(event.name);
        return names;
    }

    FixtureWorld m_World;
};

TEST_F(RectTransformTest, RegisteredInPlaceOfThePlaceholder)
{
    const Object::RTTI* rtti = Object::ClassIDToRTTI(ClassID(RectTransform));
    ASSERT_NE(nullptr, rtti);
    EXPECT_EQ("RectTransform", rtti->className);
    EXPECT_EQ(ClassID(Transform), Object::GetSuperClassID(ClassID(RectTransform)));
    ASSERT_NE(nullptr, rtti->factory);
    Korva::GameObject* gameObject = m_World.Make("UI", nullptr, true);
    UI::RectTransform& rect = Rect(*gameObject);
    EXPECT_EQ(Vector2f(0.5f, 0.5f), rect.GetAnchorMin());
    EXPECT_EQ(Vector2f(0.5f, 0.5f), rect.GetAnchorMax());
    EXPECT_EQ(Vector2f(0, 0), rect.GetAnchoredPosition());
    EXPECT_EQ(Vector2f(100, 100), rect.GetSizeDelta());
    EXPECT_EQ(Vector2f(0.5f, 0.5f), rect.GetPivot());
    EXPECT_TRUE(rect.GetNotifyChanges());
    // An empty message mask must not switch the notifications off.
    rect.SupportedMessagesDidChange(0);
    EXPECT_TRUE(rect.GetNotifyChanges());
    EXPECT_EQ(nullptr, rect.GetDrivenByObject());
}

TEST_F(RectTransformTest, RectangleInTheParentsRectangle)
{
    Korva::GameObject* parent = MakeParent();
    ExpectRect(Rect(*parent).GetRect(), -100, -50, 200, 100);
    Korva::GameObject* child = m_World.Make("Child", parent, true);
    UI::RectTransform& rect = Rect(*child);
    rect.DirtyRect();
    ExpectNear(rect.GetLocalPosition(), Vector3f(0, 0, 0));
    // Both anchors sit at the middle of the parent's rectangle, which is (0, 0). The anchors span
    // nothing, so the size is the default delta of 100 x 100, and the centre pivot puts the corner
    // at (-50, -50).
    ExpectRect(rect.GetRect(), -50, -50, 100, 100);

    rect.SetAnchorMin(Vector2f(0, 0));
    rect.SetAnchorMax(Vector2f(1, 1));
    // With anchors at opposite corners the size is the anchor span plus the delta: 200 + 0 by 100
    // + 0, which is the parent's own rectangle.
    rect.SetSizeDelta(Vector2f(0, 0));
    ExpectNear(rect.GetLocalPosition(), Vector3f(0, 0, 0));
    ExpectRect(rect.GetRect(), -100, -50, 200, 100);

    // Anchored to the lower-left corner with the pivot there: the local position is the corner.
    rect.SetAnchorMax(Vector2f(0, 0));
    rect.SetPivot(Vector2f(0, 0));
    rect.SetSizeDelta(Vector2f(10, 10));
    ExpectNear(rect.GetLocalPosition(), Vector3f(-100, -50, 0));
    // The rectangle is measured from the pivot, so a pivot of (0, 0) makes it start at (0, 0)
    // wherever the corner lies in the parent.
    ExpectRect(rect.GetRect(), 0, 0, 10, 10);
}

TEST_F(RectTransformTest, MovingTheLocalPositionMovesTheAnchoredPosition)
{
    Korva::GameObject* parent = MakeParent();
    Korva::GameObject* child = m_World.Make("Child", parent, true);
    UI::RectTransform& rect = Rect(*child);
    rect.DirtyRect();
    const Rectf before = rect.GetRect();

    // The anchors' reference point is (0, 0) here, so x and y go unchanged into the anchored
    // position. It has no third component, so z stays in the local position.
    rect.SetLocalPosition(Vector3f(10, 20, 3));
    EXPECT_NEAR(10.0f, rect.GetAnchoredPosition().x, kTolerance);
    EXPECT_NEAR(20.0f, rect.GetAnchoredPosition().y, kTolerance);
    ExpectNear(rect.GetLocalPosition(), Vector3f(10, 20, 3));
    // Compared exactly: a move changes neither size nor pivot, so the rectangle has to keep its
    // very values.
    EXPECT_EQ(before, rect.GetRect());
}

TEST_F(RectTransformTest, ChangeMasksThatMoveTheLayout)
{
    struct Case
    {
        int mask;
        bool absorbed;        // the anchored position takes the move
        bool layoutRestored;  // the local position goes back to the layout's
    };
    // Mask 0x01 alone lets the anchored position absorb the move. Adding 0x40 or 0x80 stops that
    // and leaves both positions as they are, while adding 0x20 puts the layout's position back.
    // Mask 0x02 without 0x01 changes nothing.
    const Case cases[] = {
        {0x01, true, false},
        {0x41, false, false},
        {0x81, false, false},
        {0x02, false, false},
        {0x21, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mask);
        // A new object for each mask, so an absorbed move cannot leak into the next case.
        Korva::GameObject* gameObject = m_World.Make("Moved", nullptr, true);
        UI::RectTransform& rect = Rect(*gameObject);
        rect.DirtyRect();
        // Moves the transform without notifying it, so the layout still says (0, 0) and the
        // explicit OnTransformChanged below is what settles the difference.
        rect.SetLocalPositionOnCompareWithoutNotification(Vector3f(5, 6, 0));
        rect.OnTransformChanged(c.mask);
        EXPECT_EQ(c.absorbed ? Vector2f(5, 6) : Vector2f(0, 0), rect.GetAnchoredPosition());
        ExpectNear(rect.GetLocalPosition(), c.layoutRestored ? Vector3f(0, 0, 0) : Vector3f(5, 6, 0));
    }
}

TEST_F(RectTransformTest, ChildrenAreToldOfNewDimensionsBeforeTheirParent)
{
    Korva::GameObject* parent = MakeParent("P");
    Korva::GameObject* stretched = m_World.Make("C1", parent, true);
    Korva::GameObject* fixed = m_World.Make("C2", parent, true);
    Korva::GameObject* grandchild = m_World.Make("G", stretched, true);
    for (Korva::GameObject* gameObject : {parent, stretched, fixed, grandchild})
        m_World.Add<RectListener>(*gameObject);
    // Stretching C1 and G makes their sizes depend on their parents; C2 keeps point anchors, so
    // its size does not follow P.
    for (Korva::GameObject* gameObject : {stretched, grandchild})
    {
        Rect(*gameObject).SetAnchorMin(Vector2f(0, 0));
        Rect(*gameObject).SetAnchorMax(Vector2f(1, 1));
    }
    Rect(*fixed).DirtyRect();
    // Building the hierarchy may already have sent messages; from here just the resize is
    // recorded.
    FixtureEvents().clear();

    Rect(*parent).SetSizeDelta(Vector2f(300, 100));
    // G comes before C1 and C1 before P. C2 is missing because its 100 x 100 size did not change.
    EXPECT_EQ((std::vector<std::string>{"G", "C1", "P"}), DimensionMessages());
    // C1 is 300 + 100 by 100 + 100, so 400 x 200. G adds another 100 to each side, giving 500 x
    // 300, and the centre pivot puts its corner at (-250, -150).
    ExpectRect(Rect(*grandchild).GetRect(), -250, -150, 500, 300); // each stretched level adds its size delta

    FixtureEvents().clear();
    // The sum is a different float from 300, since floats near 300 lie about 3e-5 apart. The
    // silence therefore comes from the tolerance and not from rounding.
    Rect(*parent).SetSizeDelta(Vector2f(300 + 5e-5f, 100));
    EXPECT_TRUE(DimensionMessages().empty()) << "within the setter's tolerance";
}

TEST_F(RectTransformTest, SetterTolerance)
{
    Korva::GameObject* gameObject = m_World.Make("UI", nullptr, true);
    UI::RectTransform& rect = Rect(*gameObject);
    struct Case
    {
        Vector2f from;
        Vector2f to;
        bool stored;
    };
    // The tolerance grows with the value: 0.5 is ignored at 1e6, though a change of 0.001 at 100
    // is stored. Near zero it is small enough that -1e-4 counts as a change.
    const Case cases[] = {
        {Vector2f(100, 100), Vector2f(100 + 7e-5f, 100), false},
        {Vector2f(100, 100), Vector2f(100.001f, 100), true},
        {Vector2f(1e6f, 0), Vector2f(1e6f + 0.5f, 0), false},
        {Vector2f(1e6f, 0), Vector2f(1e6f + 2.0f, 0), true},
        {Vector2f(0, 0), Vector2f(0, -1e-4f), true},
    };
    for (const Case& c : cases)
    {
        rect.SetSizeDelta(c.from);
        // Makes sure the starting value was itself stored; otherwise the second call would be
        // measured against a value left by the previous row.
        ASSERT_EQ(c.from, rect.GetSizeDelta());
        rect.SetSizeDelta(c.to);
        EXPECT_EQ(c.stored ? c.to : c.from, rect.GetSizeDelta()) << c.to.x << ", " << c.to.y;
    }
}

TEST_F(RectTransformTest, RemovalTellsTheSubtreeAndReappliesOnce)
{
    Korva::GameObject* root = MakeParent("Root");
    Korva::GameObject* child = m_World.Make("Child", root, true);
    // The leaf gets a plain transform, so this also checks that the removal message reaches
    // objects without a rect transform. Rect() must not be called on it.
    Korva::GameObject* leaf = m_World.Make("Leaf", child, false);
    for (Korva::GameObject* gameObject : {root, child, leaf})
        m_World.Add<RectListener>(*gameObject);
    UI::RectTransform& rect = Rect(*child);
    FixtureEvents().clear();
    ReapplyCalls().clear();

    rect.Deactivate(Korva::kWillDestroySingleComponentDeactivate);
    std::vector<std::string> removed;
    for (const FixtureEvent& event : FixtureEventsOf("removed"))
        removed.push_back(event.name);
    // The removed object comes first, then its descendant; the parent, Root, is not told.
    EXPECT_EQ((std::vector<std::string>{"Child", "Leaf"}), removed);
    EXPECT_EQ(1, CountReapplyCalls(rect.GetInstanceID()));
    // The total is one as well, so the reapply happened for Child alone and not once per object in
    // the subtree.
    EXPECT_EQ(1u, ReapplyCalls().size());

    FixtureEvents().clear();
    rect.Deactivate(Korva::kNormalDeactivate);
    EXPECT_TRUE(FixtureEventsOf("removed").empty());
    // The reapply log was not cleared, so this is the earlier call plus one. An ordinary
    // deactivation reapplies but does not announce a removal.
    EXPECT_EQ(2, CountReapplyCalls(rect.GetInstanceID()));
}

TEST_F(RectTransformTest, StoredFormAndTheOldFieldName)
{
    Korva::GameObject* gameObject = m_World.Make("Stored", nullptr, true);
    UI::RectTransform& rect = Rect(*gameObject);
    rect.SetAnchorMin(Vector2f(0.1f, 0.2f));
    rect.SetAnchorMax(Vector2f(0.9f, 0.8f));
    rect.SetAnchoredPosition(Vector2f(3, 4));
    rect.SetSizeDelta(Vector2f(30, 40));
    rect.SetPivot(Vector2f(0, 1));

    dynamic_array<uint8_t> bytes;
    WriteObjectToVector(rect, &bytes);
    Korva::GameObject* other = m_World.Make("Read", nullptr, true);
    UI::RectTransform& read = Rect(*other);
    ReadObjectFromVector(&read, bytes);
    EXPECT_EQ(Vector2f(0.1f, 0.2f), read.GetAnchorMin());
    EXPECT_EQ(Vector2f(0.9f, 0.8f), read.GetAnchorMax());
    EXPECT_EQ(Vector2f(3, 4), read.GetAnchoredPosition());
    EXPECT_EQ(Vector2f(30, 40), read.GetSizeDelta());
    EXPECT_EQ(Vector2f(0, 1), read.GetPivot());

    // The five layout fields follow the transform's, each a compact Vector2f node; the cached rectangle is not
    // stored.
    TypeTree tree;
    GenerateTypeTree(rect, &tree);
    std::vector<std::string> names;
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next())
    {
        names.push_back(field.Name());
        if (std::string(field.Type()) == "Vector2f")
        {
            EXPECT_NE(0u, field.GetNode().m_MetaFlag & 0x200000u) << field.Name();
        }
    }
    // Guards the end() - 5 below, which would step before the beginning of a shorter list.
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ((std::vector<std::string>{"m_AnchorMin", "m_AnchorMax", "m_AnchoredPosition", "m_SizeDelta", "m_Pivot"}),
              std::vector<std::string>(names.end() - 5, names.end()));

    OldRectLayout old;
    TypeTree oldTree;
    BuildTypeTree(old, oldTree);
    const std::vector<uint8_t> oldBytes = WriteInByteOrder(old, false);
    // Reads the old bytes through their own type tree into the transform filled above, so
    // "m_Position" has to find its way to the anchored position.
    const SafeReadResult result =
        SafeReadWith(oldTree, oldBytes, false, [&](SafeBinaryRead& reader) { read.VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(Vector2f(12, -7), read.GetAnchoredPosition());
    EXPECT_EQ(Vector2f(5, 6), read.GetSizeDelta());
}

TEST_F(RectTransformTest, MergedIntoAGameObjectTheRectTakesTheAnchoredPosition)
{
    Korva::GameObject* plain = m_World.Make("Plain");
    Korva::GameObject* ui = m_World.Make("UI", nullptr, true);
    plain->QueryComponentTransform()->SetLocalPosition(Vector3f(5, 6, 7));
    UI::RectTransform& rect = Rect(*ui);
    // Both objects are roots, so the anchors' reference point is the origin: x and y of (5, 6, 7)
    // become the anchored position and z survives in the local position.
    MergeTransformComponents(*plain->QueryComponentTransform(), rect, true);
    EXPECT_EQ(Vector2f(5, 6), rect.GetAnchoredPosition());
    EXPECT_EQ(Vector3f(5, 6, 7), rect.GetLocalPosition());
}

TEST_F(RectTransformTest, ReparentingWithTheWorldPoseKeptStaysInPlace)
{
    // Under a parent turned 90 degrees about z and scaled 2, then taken to the root.
    Korva::GameObject* parent = m_World.Make("Turned", nullptr, true);
    Transform& parentTransform = *parent->QueryComponentTransform();
    // The sine and cosine of 45 degrees, half the turn, in the z and w components.
    parentTransform.SetLocalRotation(Quaternionf(0, 0, 0.70710678f, 0.70710678f));
    parentTransform.SetLocalScale(Vector3f(2, 2, 2));
    parentTransform.SetLocalPosition(Vector3f(7, 0, 0));
    Korva::GameObject* child = m_World.Make("Panel", parent, true);
    UI::RectTransform& rect = Rect(*child);
    rect.SetAnchoredPosition(Vector2f(10, 5));
    // Worked through, (10, 5) scaled by 2 is (20, 10), turned by 90 degrees is (-10, 20), and
    // moved by (7, 0) is (-3, 20).
    const Vector3f world = rect.GetPosition();
    const Rectf before = rect.GetRect();

    ASSERT_TRUE(rect.SetParent(nullptr, Transform::kParentKeepWorldPose));
    EXPECT_EQ(nullptr, rect.GetParent());
    ExpectNear(rect.GetPosition(), world);
    EXPECT_NEAR(before.width, rect.GetRect().width, kTolerance);
    EXPECT_NEAR(before.height, rect.GetRect().height, kTolerance);

    // And back under another parent.
    Korva::GameObject* other = MakeParent("Other");
    // This parent is neither turned nor scaled, so keeping (-3, 20) in the world calls for a local
    // position of (0, 16).
    other->QueryComponentTransform()->SetLocalPosition(Vector3f(-3, 4, 0));
    ASSERT_TRUE(rect.SetParent(other->QueryComponentTransform(), Transform::kParentKeepWorldPose));
    ExpectNear(rect.GetPosition(), world);
}

TEST_F(RectTransformTest, SmartResetFitsTheSprite)
{
    Korva::GameObject* none = m_World.Make("No sprite renderer", nullptr, true);
    Rect(*none).SmartReset();
    EXPECT_EQ(Vector2f(100, 100), Rect(*none).GetSizeDelta());

    Korva::GameObject* empty = m_World.Make("Empty", nullptr, true);
    m_World.Add<TestSpriteRenderer>(*empty);
    Rect(*empty).SmartReset();
    // A renderer without a sprite gives a unit size, unlike the missing renderer above, which
    // leaves 100 x 100.
    EXPECT_EQ(Vector2f(1, 1), Rect(*empty).GetSizeDelta());

    Korva::GameObject* sprite = m_World.Make("Sprite", nullptr, true);
    TestSpriteRenderer* renderer = m_World.Add<TestSpriteRenderer>(*sprite);
    renderer->m_HasSprite = true;
    // The size is the sprite's pixel size over its pixels per unit: 64 / 32 = 2 and 32 / 32 = 1.
    renderer->m_Sprite.rectSize = Vector2f(64, 32);
    renderer->m_Sprite.pixelsPerUnit = 32;
    // Centre and extents, so the bounds begin at (-0.5, -0.25) and are 2 x 1 large. The origin
    // lies 0.5 / 2 and 0.25 / 1 of the way in, which gives the pivot (0.25, 0.25).
    renderer->m_Sprite.bounds = AABB(Vector3f(0.5f, 0.25f, 0), Vector3f(1, 0.5f, 0));
    Rect(*sprite).SmartReset();
    EXPECT_EQ(Vector2f(2, 1), Rect(*sprite).GetSizeDelta());
    EXPECT_EQ(Vector2f(0.25f, 0.25f), Rect(*sprite).GetPivot());
}
}
