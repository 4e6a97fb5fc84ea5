/*
 * Builds small transform hierarchies and checks their world matrices, change messages, parenting,
 * path lookup, repair of bad data and streamed form. Make creates the objects, optionally with a
 * script that logs the messages it gets, and Received turns that log into short texts, so a test
 * can compare contents and order at once. The event log is global, and Make empties it after each
 * object. Some tests edit the links between transforms directly through TransformTestAccess; these
 * undo their edits at the end, because TearDown destroys each hierarchy starting from the roots in
 * m_Roots.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Math/Matrix4x4Simd.h"

namespace
{
const float kTolerance = 1e-4f;

// The axis must have unit length. Half the angle goes into the sine and cosine: a quarter turn
// about y gives (0, 0.7071, 0, 0.7071).
Quaternionf AxisAngle(const Vector3f& axis, float radians)
{
    const float s = std::sin(radians * 0.5f);
    return Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(radians * 0.5f));
}

void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance = kTolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// q and -q are the same rotation, so the absolute value of the dot product is compared. It changes
// slowly near 1: a tolerance of 1e-4 still accepts about 0.028 radians, or 1.6 degrees.
void ExpectSameRotation(const Quaternionf& actual, const Quaternionf& expected)
{
    EXPECT_NEAR(std::fabs(Dot(actual, expected)), 1.0f, kTolerance);
}

class TransformHierarchyTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override { TestEvents().clear(); }
    void TearDown() override
    {
        // Only transforms made without a parent are listed; their children are destroyed along
        // with them.
        for (Korva::GameObject* gameObject : m_Roots)
            DestroyHierarchy(gameObject);
    }

    // A reset transform under parent; with record, a script component receives its messages.
    Transform* Make(const char* name, Transform* parent = nullptr, bool record = false)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform(name);
        if (record)
        {
            TestScript* script = AddTestComponent<TestScript>(*gameObject);
            // Events carry only an instance id, so this map is what lets Received print a name and
            // leave out objects that don't record.
            m_Names[script->GetInstanceID()] = name;
        }
        Transform* transform = gameObject->QueryComponentTransform();
        if (parent != nullptr)
            transform->SetParentInternal(parent);
        else
            m_Roots.push_back(gameObject);
        // Flush what construction left pending.
        transform->SendTransformChangedToModifiedTransforms();
        // This empties the log for every object, not just the new one. A test that calls Make
        // halfway through has to check earlier messages first.
        TestEvents().clear();
        return transform;
    }

    static void SetTRS(Transform& t, const Vector3f& p, const Quaternionf& r, const Vector3f& s)
    {
        TransformTestAccess::SetValues(t, p, r, s);
        // SetValues goes around the setters, so the cached world matrix would stay stale without
        // this. No message is sent either.
        t.SetCacheDirty();
    }

    // "Name: message[ mask]" for each message that reached a recording script.
    std::vector<std::string> Received() const
    {
        std::vector<std::string> result;
        for (const TestEvent& event : TestEvents())
        {
            std::map<int, std::string>::const_iterator name = m_Names.find(event.instanceID);
            // Skips events from objects that were made without record.
            if (name == m_Names.end())
                continue;
            if (event.what == "script transform changed")
            {
                // The mask is written as two hex digits, such as " 0x0B", which fits the buffer
                // with room to spare.
                char mask[16];
                std::snprintf(mask, sizeof(mask), " 0x%02X", (unsigned)event.payload);
                result.push_back(name->second + ": changed" + mask);
            }
            else if (event.what == "script catch-all")
            {
                // The script catches every message, and one that is not expected comes out as
                // "other", so it makes a comparison fail instead of passing unseen.
                std::string message = event.value == kBeforeTransformParentChanged.messageID ? "before parent"
                                      : event.value == kTransformParentChanged.messageID   ? "parent changed"
                                      : event.value == kTransformChildrenChanged.messageID ? "children changed"
                                                                                           : "other";
                result.push_back(name->second + ": " + message);
            }
        }
        return result;
    }
    typedef std::vector<std::string> Texts;

    std::vector<Korva::GameObject*> m_Roots;
    std::map<int, std::string> m_Names;
};

TEST_F(TransformHierarchyTest, NestedTransformsMatchHandComputation)
{
    Transform* root = Make("Root");
    Transform* child = Make("Child", root);
    const Quaternionf quarterY = AxisAngle(Vector3f::yAxis, 1.5707963f);
    SetTRS(*root, Vector3f(1, 2, 3), quarterY, Vector3f(2, 2, 2));
    SetTRS(*child, Vector3f(1, 0, 0), quarterY, Vector3f::one);

    // A quarter turn about y takes x to -z; the parent's scale doubles the offset.
    ExpectNear(child->GetPosition(), Vector3f(1, 2, 1));
    ExpectSameRotation(child->GetRotation(), quarterY * quarterY);
    const Matrix4x4f world = child->GetLocalToWorldMatrix();
    ExpectNear(world.GetPosition(), Vector3f(1, 2, 1));
    // Two quarter turns about y make a half turn, so x points to -x, and the root's scale makes it
    // (-2, 0, 0). The point (0, 0, 1) on the next line likewise becomes (0, 0, -2), which added to
    // (1, 2, 1) gives (1, 2, -1).
    ExpectNear(world.MultiplyVector3(Vector3f::xAxis), Vector3f(-2, 0, 0));
    ExpectNear(child->TransformPoint(Vector3f(0, 0, 1)), Vector3f(1, 2, -1));

    // Moving the root moves the child and refreshes its cache.
    root->SetLocalPosition(Vector3f(0, 0, 0));
    // Only the root moved. With its position at zero, what remains is the child's offset turned
    // and doubled: (0, 0, -2).
    ExpectNear(child->GetLocalToWorldMatrix().GetPosition(), Vector3f(0, 0, -2));
    Vector3f position;
    Quaternionf rotation;
    child->GetPositionAndRotation(position, rotation);
    ExpectNear(position, Vector3f(0, 0, -2));
    ExpectSameRotation(rotation, child->GetRotation());

    Matrix4x4f product = child->GetLocalToWorldMatrix();
    product *= child->GetWorldToLocalMatrix();
    EXPECT_TRUE(product.IsIdentity(kTolerance));
    ExpectNear(child->GetLocalToWorldMatrixNoScale().GetPosition(), Vector3f(0, 0, -2));
}

// The type is a set of bits: 1 for uniform scale, 2 for non-uniform scale, 4 for an odd number of
// mirrored transforms. One mirror gives 2 + 4 = 6; a second one further down cancels the 4 and
// leaves 2. Non-uniform wins over uniform along the chain. A scale of (-2, -2, -2) flips three
// axes, which is a mirror, and is treated as non-uniform, hence 6.
TEST_F(TransformHierarchyTest, WorldTypeCountsMirroredTransformsAlongTheChain)
{
    struct Case
    {
        const char* what;
        Vector3f parentScale;
        Vector3f childScale;
        int parentType;
        int childType;
    };
    const Case cases[] = {
        {"mirrored root, plain child", Vector3f(-1, 1, 1), Vector3f::one, 6, 6},
        {"mirrored child of mirrored parent", Vector3f(-1, 1, 1), Vector3f(1, -1, 1), 6, 2},
        {"uniform child of non-uniform parent", Vector3f(1, 2, 3), Vector3f(2, 2, 2), 2, 2},
        {"uniform under uniform", Vector3f(2, 2, 2), Vector3f(3, 3, 3), 1, 1},
        {"unscaled", Vector3f::one, Vector3f::one, 0, 0},
        {"negative uniform child of plain parent", Vector3f::one, Vector3f(-2, -2, -2), 0, 6},
    };
    for (const Case& c : cases)
    {
        Transform* parent = Make("Parent");
        Transform* child = Make("Child", parent);
        SetTRS(*parent, Vector3f::zero, Quaternionf::identity(), c.parentScale);
        SetTRS(*child, Vector3f::zero, Quaternionf::identity(), c.childScale);
        Matrix4x4f matrix;
        EXPECT_EQ(child->CalculateTransformMatrix(matrix), c.childType) << c.what;
        EXPECT_EQ(parent->CalculateTransformMatrix(matrix), c.parentType) << c.what;
        // The iterative form agrees.
        child->SetCacheDirty();
        // The calls above left a cached matrix behind. Marking it dirty first makes this call walk
        // the chain instead of returning the cached result.
        EXPECT_EQ(child->CalculateTransformMatrixIterative(matrix), c.childType) << c.what;
    }
}

// A scale of 1.00005 is close enough to 1 to be typed as no scale, so the matrix holds exactly 1.
// GetPosition still applies the stored scale: 1000 * 1.00005 = 1000.05, against 1000 from the
// matrix. The long offset makes the gap fifty times the tolerance.
TEST_F(TransformHierarchyTest, NearUnitScaleIsLeftOutOfTheMatrixButNotOutOfPositions)
{
    Transform* parent = Make("Parent");
    Transform* child = Make("Child", parent);
    SetTRS(*parent, Vector3f::zero, Quaternionf::identity(), Vector3f(1.00005f, 1.00005f, 1.00005f));
    SetTRS(*child, Vector3f(1000, 0, 0), Quaternionf::identity(), Vector3f::one);
    EXPECT_EQ(parent->GetLocalTransformType(), kNoScaleTransform);
    Matrix4x4f local;
    parent->CalculateLocalTransformMatrix(local);
    EXPECT_EQ(local[0], 1.0f);
    EXPECT_NEAR(child->GetPosition().x, 1000.05f, 1e-3f);
    EXPECT_NEAR(child->GetLocalToWorldMatrix().GetPosition().x, 1000.0f, 1e-3f);
}

TEST_F(TransformHierarchyTest, SettersSendOnlyRealChanges)
{
    Transform* t = Make("T", nullptr, true);
    Make("C", t, true); // a child, so changes also travel down
    // A precondition: without the notify flag the expected 'changed' texts for T would not be
    // sent.
    ASSERT_TRUE(t->GetNotifyChanges());

    // Setting the values a transform already has must send nothing.
    t->SetLocalPosition(Vector3f::zero);
    t->SetLocalRotation(Quaternionf::identity());
    t->SetLocalScale(Vector3f::one);
    EXPECT_TRUE(Received().empty());

    // Far below any sensible tolerance, yet it counts as a change: these setters compare exactly,
    // unlike the OnCompare ones in the next test.
    t->SetLocalPosition(Vector3f(0, 0, 0.0000001f));
    t->SetLocalRotation(AxisAngle(Vector3f::zAxis, 0.5f));
    t->SetLocalScale(Vector3f(2, 2, 2));
    t->SetPositionAndRotationSafe(Vector3f(1, 1, 1), Quaternionf::identity());
    // Bit 0x01 is position, 0x02 rotation and 0x08 scale. Turning T also moves its children, so C
    // gets 0x03 where T gets 0x02. SetLocalScale reports all three bits, 0x0B, to both.
    EXPECT_EQ(Received(), (Texts{"T: changed 0x01", "C: changed 0x01", "T: changed 0x02", "C: changed 0x03",
                                 "T: changed 0x0B", "C: changed 0x0B", "T: changed 0x03", "C: changed 0x03"}));

    // Degenerate input: an all-zero rotation becomes the identity.
    t->SetLocalRotationSafe(Quaternionf(0, 0, 0, 0));
    EXPECT_EQ(t->GetLocalRotation(), Quaternionf::identity());
    t->SetLocalEulerAngles(Vector3f(0, 90, 0));
    // The looser tolerance is in degrees and covers the trip from Euler angles to a quaternion and
    // back.
    ExpectNear(t->GetLocalEulerAngles(), Vector3f(0, 90, 0), 1e-3f);
}

// These setters only note what changed. A later call on the root walks the tree and sends each
// affected transform one message with its collected bits.
TEST_F(TransformHierarchyTest, OnCompareSettersRecordAndSendOncePerSubtree)
{
    Transform* root = Make("Root", nullptr, true);
    Transform* a = Make("A", root, true);
    Transform* aChild = Make("AChild", a, true);
    Transform* b = Make("B", root, true);
    Transform* bChild = Make("BChild", b, true);
    (void)aChild;

    // Within epsilon, and the same rotation written as -q, record nothing.
    a->SetLocalPositionOnCompareWithoutNotification(Vector3f(0.000001f, 0, 0));
    // -q turns exactly as q does, so a plain comparison of components would record a change that
    // isn't there.
    a->SetLocalRotationOnCompareWithoutNotification(Quaternionf(0, 0, 0, -1));
    a->SetLocalScaleOnCompareWithoutNotification(Vector3f(1.000001f, 1, 1));
    EXPECT_EQ(a->GetPendingChanges(), 0);

    a->SetLocalPositionOnCompareWithoutNotification(Vector3f(1, 0, 0));
    a->SetLocalScaleOnCompareWithoutNotification(Vector3f(1, 1, 3));
    bChild->SetLocalRotationOnCompareWithoutNotification(AxisAngle(Vector3f::xAxis, 0.25f));
    // Position 0x01 plus scale 0x08. Unlike SetLocalScale, this setter records the scale bit
    // alone.
    EXPECT_EQ(a->GetPendingChanges(), 0x09);
    // The scale type is updated at once, although the message still waits.
    EXPECT_EQ(a->GetLocalTransformType(), kNonUniformScaleTransform);
    EXPECT_EQ(bChild->GetPendingChanges(), 0x02);
    EXPECT_TRUE(Received().empty());

    root->SendTransformChangedToModifiedTransforms();
    // AChild changed nothing itself but inherits the 0x09 of its parent. Root and B have nothing
    // pending and nothing above them that moved, so they stay silent, while BChild below is still
    // reached.
    EXPECT_EQ(Received(), (Texts{"A: changed 0x09", "AChild: changed 0x09", "BChild: changed 0x02"}));
    EXPECT_EQ(a->GetPendingChanges(), 0);
    TestEvents().clear();
    // The first pass cleared the pending bits, so a second one finds nothing to send.
    root->SendTransformChangedToModifiedTransforms();
    EXPECT_TRUE(Received().empty());
}

// Asking for the matrix of the deepest link in a chain of 100 fills the cache of only the 32 links
// nearest to it, and a later change clears it from the changed link downwards.
TEST_F(TransformHierarchyTest, DeepChainCachesTheWalkedPartOnly)
{
    const int kDepth = 100;
    std::vector<Transform*> chain;
    for (int i = 0; i < kDepth; ++i)
    {
        // chain.back() is read before the new link is added, so it is the previous link and
        // becomes the parent.
        chain.push_back(Make("Link", i == 0 ? nullptr : chain.back()));
        // Every tenth link is mirrored in z, ten in all, so the mirror bit is toggled ten times on
        // the way down.
        SetTRS(*chain.back(), Vector3f(1, 0, 0), AxisAngle(Vector3f::zAxis, 0.05f),
               i % 10 == 0 ? Vector3f(1, 1, -1) : Vector3f::one);
    }
    // The reference result is built from local matrices alone, from the root to the last link,
    // without using the cache under test.
    Matrix4x4f expected = Matrix4x4f::identity;
    for (Transform* link : chain)
    {
        Matrix4x4f local;
        link->CalculateLocalTransformMatrix(local);
        MultiplyMatrices4x4(&expected, &local, &expected);
    }
    // Nothing may be cached yet, or the check on which links the query fills would prove nothing.
    for (Transform* link : chain)
        ASSERT_FALSE(link->IsWorldMatrixCached());

    Matrix4x4f world;
    const TransformType type = chain.back()->CalculateTransformMatrix(world);
    EXPECT_TRUE(CompareApproximately(world, expected, 1e-3f));
    // Ten mirrored links: an even count.
    EXPECT_EQ(type, kNonUniformScaleTransform);
    for (int i = 0; i < kDepth; ++i)
        EXPECT_EQ(chain[i]->IsWorldMatrixCached(), i >= kDepth - 32) << i;

    // A change in the middle invalidates its subtree only.
    chain[80]->SetLocalPosition(Vector3f(2, 0, 0));
    // Links 80 to 99 lose their cache with the change, while 68 to 79 lie above it and keep
    // theirs.
    for (int i = kDepth - 32; i < kDepth; ++i)
        EXPECT_EQ(chain[i]->IsWorldMatrixCached(), i < 80) << i;
    Matrix4x4f moved;
    chain.back()->CalculateTransformMatrix(moved);
    EXPECT_FALSE(CompareApproximately(moved, expected, 1e-3f));
}

TEST_F(TransformHierarchyTest, WorldConversionsAndDegenerateInput)
{
    Transform* parent = Make("Parent");
    Transform* child = Make("Child", parent);
    SetTRS(*parent, Vector3f(5, 0, 0), AxisAngle(Vector3f::yAxis, 1.5707963f), Vector3f(2, 2, 2));
    SetTRS(*child, Vector3f(0, 1, 0), AxisAngle(Vector3f::xAxis, 0.3f), Vector3f(1, 3, 1));

    const Vector3f point(0.5f, -2, 7);
    // Each conversion is followed by its inverse, so the point has to come back unchanged whatever
    // the combined rotation and scale are.
    ExpectNear(child->InverseTransformPoint(child->TransformPoint(point)), point);
    ExpectNear(child->InverseTransformDirection(child->TransformDirection(point)), point);
    // The parent's 2 times the child's (1, 3, 1) gives (2, 6, 2).
    ExpectNear(child->GetWorldScaleLossy(), Vector3f(2, 6, 2));
    ExpectNear(child->GetWorldToLocalMatrix().MultiplyPoint3(child->TransformPoint(point)), point, 1e-3f);
    ExpectNear(child->GetWorldToLocalMatrixNoScale().MultiplyPoint3(child->GetPosition()), Vector3f::zero);
    Matrix4x4f delta;
    // This matrix holds the scale that is left once the world rotation is taken out: (2, 6, 2) on
    // the diagonal and no translation.
    EXPECT_EQ(child->CalculateTransformMatrixScaleDelta(delta), kNonUniformScaleTransform);
    ExpectNear(Vector3f(delta[0], delta[5], delta[10]), Vector3f(2, 6, 2));
    EXPECT_EQ(delta.GetPosition(), Vector3f::zero);

    // The world rotation and scale of diag(4, 6, 8) under a parent scaled by 2 is a local scale of (2, 3, 4).
    Matrix3x3f target;
    target.SetScale(Vector3f(4, 6, 8));
    Matrix3x3f rotation;
    QuaternionToMatrix(parent->GetRotation(), rotation);
    rotation *= target;
    // The target carries the parent's own rotation, and the child starts without one, so the
    // difference to the parent is a pure scale.
    child->SetLocalRotation(Quaternionf::identity());
    child->SetWorldRotationAndScaleWithoutNotification(rotation);
    ExpectNear(child->GetLocalScale(), Vector3f(2, 3, 4));
    EXPECT_EQ(child->GetLocalTransformType(), kNonUniformScaleTransform);

    // A zero scale gives an inverse factor of 0, not infinity.
    SetTRS(*parent, Vector3f::zero, Quaternionf::identity(), Vector3f(0, 1, 1));
    SetTRS(*child, Vector3f::zero, Quaternionf::identity(), Vector3f::one);
    ExpectNear(child->InverseTransformPoint(Vector3f(3, 4, 5)), Vector3f(0, 4, 5));

    // A near-zero axis leaves the rotation alone; a real one turns.
    const Quaternionf before = parent->GetLocalRotation();
    parent->RotateAroundSafe(Vector3f(0.0001f, 0, 0), 1.0f);
    // Exact equality: the call must return without touching the rotation, not turn it by a tiny
    // amount.
    EXPECT_EQ(parent->GetLocalRotation(), before);
    parent->RotateAroundSafe(Vector3f::yAxis, 1.5707963f);
    ExpectSameRotation(parent->GetRotation(), AxisAngle(Vector3f::yAxis, 1.5707963f));

    // The parent's x scale is still 0 from the case above. The world setters below convert into
    // the parent's space, and a factor of 0 can't be undone.
    parent->SetLocalScale(Vector3f(2, 2, 2));
    child->SetPosition(Vector3f(0, 7, 9));
    ExpectNear(child->GetPosition(), Vector3f(0, 7, 9));
    child->SetRotationSafe(AxisAngle(Vector3f::zAxis, 0.4f));
    ExpectSameRotation(child->GetRotation(), AxisAngle(Vector3f::zAxis, 0.4f));
    child->SetPositionWithLocalOffset(Vector3f(1, 1, 1), Vector3f(0, 0, 1));
    // The child is placed so that the given local offset, not its origin, lands on the target.
    ExpectNear(child->TransformPoint(Vector3f(0, 0, 1)), Vector3f(1, 1, 1));
}

// Goes through the moves SetParent refuses. Self, descendant and dying objects are turned down
// without a log entry; only a parent in the middle of activation logs an error.
TEST_F(TransformHierarchyTest, SetParentRefusals)
{
    Transform* parent = Make("Parent", nullptr, true);
    Transform* child = Make("Child", parent, true);
    Transform* grandchild = Make("Grand", child, true);
    Transform* other = Make("Other", nullptr, true);

    LogRecorder log;
    // Setting the current parent again succeeds but does nothing, so no messages are expected.
    EXPECT_TRUE(child->SetParent(parent));
    EXPECT_FALSE(child->SetParent(child));
    // Accepting a descendant as parent would close a loop in the hierarchy.
    EXPECT_FALSE(child->SetParent(grandchild));
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(log.Entries().empty());

    // An object marked for destruction can neither take a child nor get a new parent.
    other->GetGameObject().WillDestroyGameObject();
    EXPECT_FALSE(child->SetParent(other));
    EXPECT_FALSE(other->SetParent(parent));
    EXPECT_TRUE(log.Entries().empty());

    GameObjectTestAccess::SetActivating(parent->GetGameObject(), true);
    Transform* free = Make("Free", nullptr, true);
    // Refused because of the parent the child would leave. On the next line it is the new parent
    // that is activating.
    EXPECT_FALSE(child->SetParent(free));
    EXPECT_FALSE(free->SetParent(parent));
    // Cleared again, so that the teardown finds the object in its normal state.
    GameObjectTestAccess::SetActivating(parent->GetGameObject(), false);
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries()[0].text, "Cannot change GameObject hierarchy while activating or deactivating the parent.");
    // The error names the transform that was to be moved, not the parent that is busy.
    EXPECT_EQ(log.Entries()[0].instanceID, child->GetInstanceID());
    EXPECT_EQ(log.Entries()[1].instanceID, free->GetInstanceID());
    EXPECT_EQ(child->GetParent(), parent);
    EXPECT_EQ(free->GetParent(), nullptr);
    EXPECT_TRUE(Received().empty());
}

// The whole subtree first hears that the parent will change. Then each transform, from the top
// down, gets its change mask and the parent message, and last come the old and the new parent.
// With the world pose kept, Child reports only 0x20 for parenting; with the local pose kept its
// world pose moves too, so 0x20 + 0x0B = 0x2B. The silent option sends nothing and, even combined
// with keeping the world pose, leaves the local values as they were.
TEST_F(TransformHierarchyTest, SetParentNotifiesInOrderAndKeepsThePoseAsAsked)
{
    struct Case
    {
        Transform::SetParentOption option;
        Texts expected;
        bool keepsWorld;
    };
    const Case cases[] = {
        {Transform::kParentKeepWorldPose,
         {"Child: before parent", "Grand: before parent", "Child: changed 0x20", "Child: parent changed",
          "Grand: changed 0x21", "Grand: parent changed", "Old: children changed", "New: children changed"},
         true},
        {Transform::kParentKeepLocalPose,
         {"Child: before parent", "Grand: before parent", "Child: changed 0x2B", "Child: parent changed",
          "Grand: changed 0x2B", "Grand: parent changed", "Old: children changed", "New: children changed"},
         false},
        {(Transform::SetParentOption)(Transform::kParentSilent | Transform::kParentKeepWorldPose), {}, false},
    };
    for (const Case& c : cases)
    {
        Transform* oldParent = Make("Old", nullptr, true);
        Transform* newParent = Make("New", nullptr, true);
        Transform* child = Make("Child", oldParent, true);
        Make("Grand", child, true);
        // The parents differ in position, rotation and scale, so keeping the world pose and
        // keeping the local pose give clearly different results.
        SetTRS(*oldParent, Vector3f(1, 2, 3), AxisAngle(Vector3f::yAxis, 0.7f), Vector3f(2, 2, 2));
        SetTRS(*newParent, Vector3f(-4, 0, 1), AxisAngle(Vector3f::xAxis, 1.1f), Vector3f(1, 1, 1));
        SetTRS(*child, Vector3f(0, 1, 0), AxisAngle(Vector3f::zAxis, 0.2f), Vector3f::one);
        const Vector3f worldPosition = child->GetPosition();
        const Quaternionf worldRotation = child->GetRotation();
        const Vector3f localPosition = child->GetLocalPosition();
        // Fills the cache, so the later check that it is empty shows that SetParent cleared it,
        // even in the silent case.
        child->GetLocalToWorldMatrix();
        TestEvents().clear();

        EXPECT_TRUE(child->SetParent(newParent, c.option));
        EXPECT_EQ(Received(), c.expected) << c.option;
        EXPECT_EQ(child->GetParent(), newParent);
        EXPECT_EQ(oldParent->GetChildrenCount(), 0u);
        EXPECT_FALSE(child->IsWorldMatrixCached());
        if (c.keepsWorld)
        {
            ExpectNear(child->GetPosition(), worldPosition);
            ExpectSameRotation(child->GetRotation(), worldRotation);
            // Under the old parent the world scale was 2 * 1. The new parent has scale 1, so the
            // child itself must now carry the 2.
            ExpectNear(child->GetLocalScale(), Vector3f(2, 2, 2));
            ExpectNear(child->GetLocalToWorldMatrix().GetPosition(), worldPosition);
        }
        else
            EXPECT_EQ(child->GetLocalPosition(), localPosition);
    }
}

TEST_F(TransformHierarchyTest, NotificationMasksAndFlags)
{
    Transform* t = Make("T", nullptr, true);
    Make("C", t, true);

    // Without the notify flag only a parent change is reported.
    TransformTestAccess::SetNotifyChanges(*t, false);
    // Masks gain the position bit on the way down: 0x20 reaches C as 0x21, and 0x80 as 0x81. For
    // the sibling change and the move, T itself gets nothing while its flag is off; C still has
    // its own flag and hears both.
    t->SendTransformChanged(Transform::kParentingChanged);
    t->SendTransformChanged(Transform::kSiblingOrderChanged);
    t->SendTransformChanged(Transform::kPositionChanged);
    EXPECT_EQ(Received(), (Texts{"T: parent changed", "C: changed 0x21", "C: parent changed", "C: changed 0x81",
                                 "C: parent changed", "C: changed 0x01"}));
    TransformTestAccess::SetNotifyChanges(*t, true);

    TestEvents().clear();
    t->Reset();
    t->AwakeFromLoad((AwakeFromLoadMode)0);
    t->AwakeFromLoad(kDidLoadFromDisk);
    // Three calls but only two rounds of messages, so one of them stays silent.
    EXPECT_EQ(Received(), (Texts{"T: changed 0x0B", "C: changed 0x0B", "T: changed 0x4B", "C: changed 0x4B"}));
    EXPECT_TRUE(t->GetChangedFlag());
}

// The cases build on each other: each starts from the order the one before left. A negative index
// or one past the end means last place. Moving b to 1 in c, a, b gives c, b, a. An index that
// changes nothing sends nothing.
TEST_F(TransformHierarchyTest, SiblingIndex)
{
    Transform* parent = Make("P");
    Transform* a = Make("A", parent, true);
    Transform* b = Make("B", parent, true);
    Transform* c = Make("C", parent, true);
    struct Case
    {
        Transform* moved;
        int index;
        std::vector<Transform*> order;
        bool sends;
    };
    const Case cases[] = {
        {a, 0, {a, b, c}, false}, {a, -1, {b, c, a}, true}, {b, 7, {c, a, b}, true}, {b, 1, {c, b, a}, true},
        {c, 0, {c, b, a}, false},
    };
    for (const Case& k : cases)
    {
        TestEvents().clear();
        k.moved->SetSiblingIndexInternal(k.index, true);
        std::vector<Transform*> order;
        for (size_t i = 0; i < parent->GetChildrenCount(); ++i)
            order.push_back(parent->GetChildPtr(i));
        EXPECT_EQ(order, k.order) << k.index;
        // A move sends two messages, a mask and a parent change, both to the moved transform. The
        // siblings that shift to make room get none.
        EXPECT_EQ(Received().size(), k.sends ? 2u : 0u) << k.index;
    }
    TestEvents().clear();
    a->SetSiblingIndexInternal(0, true);
    EXPECT_EQ(Received(), (Texts{"A: changed 0x80", "A: parent changed"}));
}

// Two children share the name Dup. "Dup" alone gives the first, but "Dup/X" exists only under the
// second, so the search has to go on to the next match when the rest of the path fails. Names must
// match in full and in case, and ".." above the root gives null.
TEST_F(TransformHierarchyTest, RelativePaths)
{
    Transform* root = Make("Root");
    Transform* child = Make("Child", root);
    Transform* grand = Make("Grand", child);
    Transform* sibling = Make("Sibling", root);
    Transform* firstDup = Make("Dup", root);
    Transform* secondDup = Make("Dup", root);
    Transform* deep = Make("X", secondDup);
    (void)firstDup;

    struct Case
    {
        Transform* from;
        const char* path;
        Transform* expected;
    };
    const Case cases[] = {
        {child, "../Sibling", sibling}, {root, "Child/Grand", grand}, {root, "Dup/X", deep},
        {root, "Dup", firstDup},        {grand, "..", child},         {grand, "", grand},
        {root, "..", nullptr},          {root, "../Child", nullptr},  {root, "Child/Nothing", nullptr},
        {root, "child", nullptr},       {root, "Chil", nullptr},      {grand, "../../Sibling", sibling},
    };
    // The last argument false lets inactive objects match too; none of these were activated.
    for (const Case& c : cases)
        EXPECT_EQ(FindRelativeTransformWithPath(*c.from, c.path, false), c.expected) << c.path;

    EXPECT_EQ(CalculateTransformPath(*grand, nullptr), "Root/Child/Grand");
    // The given root is left out of the path, so root to itself gives an empty string. With a null
    // root the path starts at the topmost name.
    EXPECT_EQ(CalculateTransformPath(*grand, root), "Child/Grand");
    EXPECT_EQ(CalculateTransformPath(*root, root), "");
    EXPECT_EQ(CalculateTransformPath(*root, nullptr), "Root");
    // Counts the steps up to the root, so a root itself has depth 0.
    EXPECT_EQ(GetTransformDepth(*grand), 2);
    EXPECT_TRUE(IsChildOrSameTransform(*grand, *root));
    EXPECT_FALSE(IsChildOrSameTransform(*root, *grand));
}

TEST_F(TransformHierarchyTest, ActivePathsSearchActiveGameObjects)
{
    Transform* root = Make("Root");
    Transform* child = Make("Child", root);
    Transform* grand = Make("Grand", child);
    Transform* hidden = Make("Hidden", root);
    Transform* under = Make("Under", hidden);
    // "AB/C" must not resolve under "A" through "B".
    Transform* a = Make("A");
    Transform* ab = Make("AB");
    Transform* abC = Make("C", ab);
    Transform* aB = Make("B", a);
    Transform* aBC = Make("C", aB);
    // A root with an empty name, which the lookup of "/" below must not return.
    Make("");
    // Hidden is left out on purpose. Under is activated itself but sits below an inactive parent,
    // so the active search must not find it.
    for (Transform* t : {a, root, child, grand, ab, abC, aB, aBC, under})
        t->GetGameObject().Activate();
    for (size_t i = 0; i < m_Roots.size(); ++i)
        if (m_Roots[i]->GetName()[0] == '\0')
            m_Roots[i]->Activate();

    EXPECT_EQ(FindActiveTransformWithPath("/Root/Child"), child);
    EXPECT_EQ(FindActiveTransformWithPath("Root/Child/Grand"), grand);
    EXPECT_EQ(FindActiveTransformWithPath("Child/Grand"), grand);
    // A leading slash ties the first name to a root. Without it, as in the line above, the path
    // may start at any active transform.
    EXPECT_EQ(FindActiveTransformWithPath("/Child/Grand"), nullptr);
    EXPECT_EQ(FindActiveTransformWithPath("/"), nullptr);
    EXPECT_EQ(FindActiveTransformWithPath("Root/Hidden/Under"), nullptr);
    EXPECT_EQ(FindRelativeTransformWithPath(*root, "Hidden/Under", false), under);
    EXPECT_EQ(FindRelativeTransformWithPath(*root, "Hidden", true), nullptr);
    EXPECT_EQ(FindActiveTransformWithPath("AB/C"), abC);
    EXPECT_EQ(FindActiveTransformWithPath("A/B/C"), aBC);
    EXPECT_EQ(FindActiveTransformWithPath("Nowhere"), nullptr);
    // The name AB matches the start of "ABC", but what follows is neither the end nor a slash, so
    // it must not count as a match.
    EXPECT_EQ(FindActiveTransformWithPathImpl("ABC", ab->GetGameObject(), false), nullptr);
}

TEST_F(TransformHierarchyTest, PathLookupStopsBeyondTheRecursionLimit)
{
    Transform* root = Make("N");
    Transform* link = root;
    std::vector<Transform*> chain;
    // 2001 links below the root, one more than the limit, so the second lookup fails because of
    // the limit and not because the chain ends.
    for (int i = 0; i < 2001; ++i)
    {
        link = Make("N", link);
        chain.push_back(link);
    }
    std::string path = "N";
    for (int i = 1; i < 2000; ++i)
        path += "/N";
    // The path has 2000 names, the longest that still resolves, and ends at index 1999. One more
    // name gives null although chain[2000] exists.
    EXPECT_EQ(FindRelativeTransformWithPath(*root, path.c_str(), false), chain[1999]);
    path += "/N";
    EXPECT_EQ(FindRelativeTransformWithPath(*root, path.c_str(), false), nullptr);
    // The counter is back to zero afterwards.
    EXPECT_EQ(FindRelativeTransformWithPath(*root, "N/N", false), chain[1]);
}

// Plants each kind of damage a loaded transform may carry and checks that one call repairs it:
// non-finite values, a zero rotation, a father that doesn't list the child, and null, foreign and
// repeated children.
TEST_F(TransformHierarchyTest, CheckConsistencyRepairsLoadedGarbage)
{
    Transform* father = Make("Father");
    Transform* t = Make("T");
    Transform* other = Make("Other");
    Transform* stranger = Make("Stranger", other);
    Transform* twice = Make("Twice", t);
    // Sets one direction only: father does not yet list t, and the check has to add it.
    TransformTestAccess::SetFather(*t, father);
    Transform::TransformComList& children = TransformTestAccess::Children(*t);
    children.clear();
    children.push_back(ImmediatePtr<Transform>(nullptr));
    children.push_back(ImmediatePtr<Transform>(stranger));
    children.push_back(ImmediatePtr<Transform>(twice));
    children.push_back(ImmediatePtr<Transform>(twice));

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Only the broken components are replaced, with 0; the good 1 and 2 beside them stay. The zero
    // quaternion, which can't be normalized, becomes the identity.
    TransformTestAccess::SetValues(*t, Vector3f(inf, 1, nan), Quaternionf(0, 0, 0, 0), Vector3f(2, -inf, 2));

    LogRecorder log;
    t->CheckConsistency();
    EXPECT_EQ(t->GetLocalPosition(), Vector3f(0, 1, 0));
    EXPECT_EQ(t->GetLocalScale(), Vector3f(2, 0, 2));
    EXPECT_EQ(t->GetLocalRotation(), Quaternionf::identity());
    EXPECT_EQ(father->Find(t) != father->end(), true);
    ASSERT_EQ(t->GetChildrenCount(), 1u);
    EXPECT_EQ(t->GetChildPtr(0), twice);

    std::vector<std::pair<std::string, int> > logged;
    for (const LogRecorder::Entry& entry : log.Entries())
        logged.push_back({entry.text, entry.instanceID});
    // The entries follow the order of the child list. A null child has no id of its own, so the
    // first message is logged against the parent.
    const std::vector<std::pair<std::string, int> > expected = {
        {"CheckConsistency: Transform child can't be loaded", t->GetInstanceID()},
        {"CheckConsistency: Transform child has another parent", stranger->GetInstanceID()},
        {"CheckConsistency: Transform child is linked multiple times to parent; removed extraneous links from parent",
         twice->GetInstanceID()},
    };
    EXPECT_EQ(logged, expected);
    // t and father were both made as roots, so the link the check completed has to go, or the
    // teardown would reach t twice.
    TransformTestAccess::SetFather(*t, nullptr);
    father->ClearChild(t);
}

// Each is the other's father and child. The one checked first loses its father; the second keeps
// its own but must drop the first from its children. Swapping the two calls would swap the
// outcome.
TEST_F(TransformHierarchyTest, CheckConsistencyBreaksAParentCycle)
{
    Transform* a = Make("A", nullptr, true);
    Transform* b = Make("B", nullptr, true);
    TransformTestAccess::SetFather(*a, b);
    TransformTestAccess::SetFather(*b, a);
    TransformTestAccess::Children(*a).push_back(ImmediatePtr<Transform>(b));
    TransformTestAccess::Children(*b).push_back(ImmediatePtr<Transform>(a));

    LogRecorder log;
    a->CheckConsistency();
    b->CheckConsistency();
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(b->GetParent(), a);
    EXPECT_EQ(b->GetChildrenCount(), 0u);
    EXPECT_EQ(log.Entries().size(), 1u);

    Matrix4x4f matrix;
    // Both this walk up and the send down the tree would go round without end if the loop were
    // still there.
    b->CalculateTransformMatrix(matrix);
    a->SendTransformChanged(Transform::kPositionChanged);
    EXPECT_EQ(Received(), (Texts{"A: changed 0x01", "B: changed 0x01"}));
    // b is tracked through a now.
    TransformTestAccess::SetFather(*b, nullptr);
    // Both were made as roots; with the link gone, the teardown destroys each of them once.
    TransformTestAccess::Children(*a).clear();
}

TEST_F(TransformHierarchyTest, StreamedFormRoundTrip)
{
    Transform* father = Make("Father");
    Transform* t = Make("T", father);
    Transform* first = Make("First", t);
    Transform* second = Make("Second", t);
    SetTRS(*t, Vector3f(1, 2, 3), AxisAngle(Vector3f::yAxis, 0.5f), Vector3f(-1, 1, 1));

    const std::vector<uint8_t> full = WriteObject(*t);
    EXPECT_EQ(full.size(), 92u);
    // The copy form has just the rotation, position and scale: 16 + 12 + 12 = 40 bytes. The other
    // 52 bytes of the full form hold the links to the game object, the children and the parent.
    EXPECT_EQ(WriteObject(*t, kSerializeCopy).size(), 40u);

    Transform* copy = static_cast<Transform*>(
        Object::Produce(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(ReadObject(*copy, full));
    EXPECT_EQ(copy->GetLocalPosition(), Vector3f(1, 2, 3));
    EXPECT_EQ(copy->GetLocalRotation(), t->GetLocalRotation());
    // Reading has to derive the type from the scale again: x is mirrored, so 2 + 4 = 6.
    EXPECT_EQ(copy->GetLocalTransformType(), 6);
    EXPECT_EQ(copy->GetParent(), father);
    ASSERT_EQ(copy->GetChildrenCount(), 2u);
    EXPECT_EQ(copy->GetChildPtr(0), first);
    EXPECT_EQ(copy->GetChildPtr(1), second);
    EXPECT_EQ(&copy->GetGameObject(), &t->GetGameObject());

    Transform* partial = static_cast<Transform*>(
        Object::Produce(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(ReadObject(*partial, WriteObject(*t, kSerializeCopy), kSerializeCopy));
    EXPECT_EQ(partial->GetLocalScale(), Vector3f(-1, 1, 1));
    EXPECT_EQ(partial->GetLocalTransformType(), 6);
    // The copy form carries no links, so the parent stays null.
    EXPECT_EQ(partial->GetParent(), nullptr);

    // The copy points at the children, father and game object of t. These links are cut first, so
    // that destroying the copy does not reach into the real hierarchy.
    TransformTestAccess::Children(*copy).clear();
    TransformTestAccess::SetFather(*copy, nullptr);
    GameObjectTestAccess::SetOwner(*copy, nullptr);
    DestroySingleObject(copy);
    DestroySingleObject(partial);
}
}

namespace
{
// The call takes the child out of the parent's list but leaves the child's own parent pointer as
// it was; the caller has to deal with that. With notify, the child gets its three messages first
// and the parent hears last.
TEST_F(TransformHierarchyTest, RemoveFromParentKeepsTheFatherLink)
{
    for (bool notify : {false, true})
    {
        Transform* parent = Make("P", nullptr, true);
        Transform* first = Make("First", parent, true);
        Transform* last = Make("Last", parent, true);
        first->RemoveFromParent(notify);
        last->RemoveFromParent(notify);
        EXPECT_EQ(parent->GetChildrenCount(), 0u);
        EXPECT_EQ(first->GetParent(), parent);
        if (notify)
            EXPECT_EQ(Received(), (Texts{"First: before parent", "First: changed 0x20", "First: parent changed",
                                         "P: children changed", "Last: before parent", "Last: changed 0x20",
                                         "Last: parent changed", "P: children changed"}));
        else
            EXPECT_TRUE(Received().empty());
        // Cleared by hand, since the pointer would otherwise outlive the parent that the teardown
        // destroys.
        TransformTestAccess::SetFather(*first, nullptr);
        TransformTestAccess::SetFather(*last, nullptr);
        // No parent lists them now, so they need their own entries in m_Roots to be destroyed.
        m_Roots.push_back(&first->GetGameObject());
        m_Roots.push_back(&last->GetGameObject());
    }
}
}
