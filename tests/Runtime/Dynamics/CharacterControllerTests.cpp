/*
 * Builds small levels from static boxes, puts capsule controllers in them and checks how they are
 * created, stored, moved, filtered and reported on. A test places objects through the fixture's
 * helpers, calls Move directly or through Walk, and then compares the returned flags, the
 * transform and the kit's own controller with worked-out values. In the flags, 1 stands for a
 * contact at the sides and 4 for one below. Hits arrive through TestReceiver, whose log is shared
 * between receivers, so tests clear it before the move they look at. The root motion tests reach
 * the controller by sending the object a message instead of calling Move.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DynamicsWorld.h"
#include "Runtime/Animation/RootMotionData.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/CharacterController.h"
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Turns Walk's velocities into a motion per move: 2 units a second becomes 0.04. It has to agree
// with the manager's fixed step for a walk to cover the expected distance in simulated time.
const float kControllerTestDt = 0.02f;
// Equal to the reset skin width. Start heights and resting heights are both built on it, so a
// standing capsule has its bottom at 0.08 and not at 0.
const float kControllerTestSkin = 0.08f;
const float kControllerTestPi = 3.14159265358979f;

// The helpers that place and measure a capsule assume the reset shape: height 2, centre 0 and
// scale 1. A test that changes one of these has to work out its own heights.
class CharacterControllerTest : public DynamicsWorld
{
protected:
    // The position is the box's centre and the size its full extent, so a face lies at position
    // plus or minus half the size. No Rigidbody is added, which keeps the box static. The returned
    // collider can be compared with the one in a hit.
    BoxCollider& NewStaticBox(const char* name, const Vector3f& position, const Vector3f& size,
                              float rollDegrees = 0.0f)
    {
        Korva::GameObject& object = NewObject(name);
        TransformOf(object).SetPosition(position);
        if (rollDegrees != 0.0f)
            TransformOf(object).SetLocalEulerAngles(Vector3f(0.0f, 0.0f, rollDegrees));
        BoxCollider& box = Add<BoxCollider>(object);
        box.SetSize(size);
        return box;
    }
    // The floor's top at y 0.
    void NewFloor() { NewStaticBox("Floor", Vector3f(0.0f, -0.5f, 0.0f), Vector3f(60.0f, 1.0f, 60.0f)); }
    // A ramp rising along +x from (x0, 0) at the angle, across z in [z0 - 2, z0 + 2].
    void NewRamp(const char* name, float x0, float z0, float degrees)
    {
        // Starts at the low edge of the top surface, goes half the length up the slope, then half
        // the thickness down against the normal to find the box's centre. At 30 degrees that is x0
        // + 3.464 + 0.125 along x and 2 - 0.217 = 1.783 in y, so the walkable face, not the box's
        // middle, begins at (x0, 0).
        const float a = degrees * kControllerTestPi / 180.0f;
        const float halfLength = 4.0f;
        const float halfThickness = 0.25f;
        const Vector3f along(std::cos(a), std::sin(a), 0.0f);
        const Vector3f normal(-std::sin(a), std::cos(a), 0.0f);
        const Vector3f centre = Vector3f(x0, 0.0f, z0) + along * halfLength - normal * halfThickness;
        NewStaticBox(name, centre, Vector3f(halfLength * 2.0f, halfThickness * 2.0f, 4.0f), degrees);
    }
    // A controller with Reset values standing (bottom at the skin) at (x, 0, z).
    CharacterController& NewController(const char* name, float x, float z, Korva::GameObject** out = nullptr)
    {
        Korva::GameObject& object = NewObject(name);
        // Half the reset height of 2 plus the skin gives 1.08, so the capsule starts at its
        // resting height above a floor at 0 and needs no settling first.
        TransformOf(object).SetPosition(Vector3f(x, 1.0f + kControllerTestSkin, z));
        CharacterController& controller = Add<CharacterController>(object);
        if (out != nullptr)
            *out = &object;
        return controller;
    }
    // Advances the simulation time, which Move records as its last move time, and then delivers
    // the reports gathered during the update.
    void Step()
    {
        m_Manager->FixedUpdate();
        m_Manager->ProcessRecordedReports();
    }
    // Bottom of the capsule (centre 0) in world space.
    static float Bottom(CharacterController& controller)
    {
        // Half of the reset height is taken off the transform's y. With another height, centre or
        // scale the result is no longer the capsule's bottom.
        return TransformOf(controller.GetGameObject()).GetPosition().y - 1.0f;
    }
    static Vector3f Position(CharacterController& controller)
    {
        return TransformOf(controller.GetGameObject()).GetPosition();
    }
    // Walks at the velocity (with a falling motion) for the steps; writes the path; returns the flags of each move.
    std::vector<int> Walk(CharacterController& controller, const Vector3f& velocity, int steps, const char* file)
    {
        // Opening the file replaces the path of an earlier run. Each move writes one line: index,
        // position and flags.
        std::ofstream path(OutputFile(file));
        std::vector<int> flags;
        for (int i = 0; i < steps; ++i)
        {
            Step();
            // The downward part is a fixed 0.04 per move and does not build up, which presses the
            // capsule to the ground so that the flag below keeps coming back. The y of the
            // velocity passed in is not used.
            const Vector3f motion(velocity.x * kControllerTestDt, -2.0f * kControllerTestDt,
                                  velocity.z * kControllerTestDt);
            flags.push_back(controller.Move(motion));
            const Vector3f p = Position(controller);
            path << i << " " << p.x << " " << p.y << " " << p.z << " " << flags.back() << "\n";
        }
        return flags;
    }
    static std::string OutputFile(const char* name)
    {
        const std::string folder = KORVA_TEST_OUTPUT_DIR;
        // An ofstream does not create missing folders, so the folder has to exist before the
        // caller opens the path. An existing folder is left as it is.
        std::filesystem::create_directories(folder);
        return folder + "/" + name;
    }
    // The cast is unchecked and a null controller stays null, so a caller has to know that the
    // controller exists before it uses the result.
    static rbk::CapsuleController* Kit(CharacterController& controller)
    {
        return static_cast<rbk::CapsuleController*>(controller.GetController());
    }
    void KeepLayersApart(int a, int b)
    {
        // One row per layer with one bit for each other layer, edited in place through the
        // manager's reference. Both rows are changed to keep the matrix symmetric: for 8 and 9,
        // row 8 loses bit 9 and row 9 loses bit 8.
        std::vector<uint32_t>& matrix = m_Manager->GetLayerCollisionMatrix();
        matrix[(size_t)a] &= ~(1u << b);
        matrix[(size_t)b] &= ~(1u << a);
    }
};

// --- Creation ---

TEST_F(CharacterControllerTest, CreationValuesReachTheKit)
{
    struct Case
    {
        const char* label;
        Vector3f scale;
        float height;
        float stepOffset;
        float slopeLimit;
        // When this is false, the three expected values after it are not looked at, since there is
        // no kit controller to read them from.
        bool created;
        float radius;
        float cylinder;
        float slopeValue;
    };
    // The kit holds the slope limit as a cosine: 45 degrees arrives as about 0.707 and 90 degrees
    // as 0.
    const float cos45 = std::cos(45.0f * kControllerTestPi / 180.0f);
    // The radius grows by the larger of the x and z scales, the height by the y scale, and the
    // cylinder is the height less two radii. For "scale" that is 0.3 * 3 = 0.9 and 2 - 1.8 = 0.2.
    // For "scale flat" 1 - 1.8 is negative, as is 1e-6 - 0.6 for "tiny height", and both end at
    // the floor value of 1e-5.
    const Case cases[] = {
        {"reset", Vector3f(1, 1, 1), 2.0f, 0.3f, 45.0f, true, 0.3f, 1.4f, cos45},
        {"step 1.9", Vector3f(1, 1, 1), 2.0f, 1.9f, 45.0f, true, 0.3f, 1.4f, cos45},
        {"step 2.5", Vector3f(1, 1, 1), 2.0f, 2.5f, 45.0f, false, 0, 0, 0},
        {"scale", Vector3f(2, 1, 3), 2.0f, 0.3f, 45.0f, true, 0.9f, 0.2f, cos45},
        {"scale flat", Vector3f(2, 0.5f, 3), 2.0f, 0.3f, 45.0f, true, 0.9f, 1e-5f, cos45},
        {"tiny height", Vector3f(1, 1, 1), 1e-6f, 0.0f, 45.0f, true, 0.3f, 1e-5f, cos45},
        {"slope 90", Vector3f(1, 1, 1), 2.0f, 0.3f, 90.0f, true, 0.3f, 1.4f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The object starts inactive, so the controller is created from the complete set of values
        // at Activate and not from a half-filled one.
        Korva::GameObject& object = NewObject(c.label, nullptr, false);
        TransformOf(object).SetLocalScale(c.scale);
        CharacterController& controller = Add<CharacterController>(object);
        controller.SetHeight(c.height);
        controller.SetStepOffset(c.stepOffset);
        controller.SetSlopeLimit(c.slopeLimit);
        // Recording begins after the setters, which ties the error, or its absence, to the
        // activation.
        LogRecorder log;
        object.Activate();
        EXPECT_EQ(!c.created, log.Contains("CharacterController settings are invalid.", kError));
        // Refused settings leave the component without a kit controller and without a shape, and
        // Move then returns no flags instead of failing.
        if (!c.created)
        {
            EXPECT_EQ(nullptr, controller.GetController());
            EXPECT_EQ(nullptr, controller.GetShape());
            EXPECT_EQ(0, controller.Move(Vector3f(1, 0, 0)));
            continue;
        }
        ASSERT_NE(nullptr, controller.GetController());
        EXPECT_NEAR(c.radius, Kit(controller)->getRadius(), 1e-5f);
        EXPECT_NEAR(c.cylinder, Kit(controller)->getHeight(), 1e-5f);
        EXPECT_NEAR(c.slopeValue, Kit(controller)->getSlopeLimit(), 1e-6f);
        // The step offset and the skin width reach the kit unscaled, even in the rows whose
        // transform is scaled by 2 or 3.
        EXPECT_FLOAT_EQ(c.stepOffset, Kit(controller)->getStepOffset());
        EXPECT_FLOAT_EQ(0.08f, Kit(controller)->getContactOffset());
        EXPECT_EQ(rbk::CapsuleClimbingMode::eCONSTRAINED, Kit(controller)->getClimbingMode());
        EXPECT_EQ(&controller, Kit(controller)->getUserData());
        // The shape is the collider's, with the layer and the controller's address in its words.
        ASSERT_NE(nullptr, controller.GetShape());
        EXPECT_EQ(&controller, controller.GetShape()->userData);
        uint32_t word1, word3;
        // The controller's address is split over two words of the query filter data, so a query
        // can find its way back from the shape to the component.
        controller.SelfPointerToWords(word1, word3);
        EXPECT_EQ(word1, controller.GetShape()->getQueryFilterData().word1);
        EXPECT_EQ(word3, controller.GetShape()->getQueryFilterData().word3);
        // Deactivating releases the kit controller, so the capsules of earlier rows, which all
        // stand at the origin, are gone before the next row is created.
        object.SetSelfActive(false);
        EXPECT_EQ(nullptr, controller.GetController());
    }
}

TEST_F(CharacterControllerTest, ResetValuesExtentsBoundsAndTrigger)
{
    Korva::GameObject& object = NewObject("Player");
    TransformOf(object).SetPosition(Vector3f(1.0f, 2.0f, 3.0f));
    CharacterController& controller = Add<CharacterController>(object);
    EXPECT_FLOAT_EQ(0.001f, controller.GetMinMoveDistance());
    EXPECT_FLOAT_EQ(0.08f, controller.GetSkinWidth());
    EXPECT_FLOAT_EQ(45.0f, controller.GetSlopeLimit());
    EXPECT_FLOAT_EQ(0.3f, controller.GetStepOffset());
    EXPECT_FLOAT_EQ(2.0f, controller.GetHeight());
    EXPECT_FLOAT_EQ(0.3f, controller.GetRadius());
    EXPECT_EQ(Vector3f::zero, controller.GetCenter());

    // The bounds cover the bare capsule: radius 0.3 and half the height, 1. The skin of 0.08 is
    // not part of them.
    const AABB bounds = controller.GetBounds();
    EXPECT_NEAR(1.0f, bounds.GetCenter().x, 1e-5f);
    EXPECT_NEAR(2.0f, bounds.GetCenter().y, 1e-5f);
    EXPECT_NEAR(0.3f, bounds.GetExtent().x, 1e-5f);
    EXPECT_NEAR(1.0f, bounds.GetExtent().y, 1e-5f);
    EXPECT_NEAR(0.3f, bounds.GetExtent().z, 1e-5f);

    // SmartReset without renderer bounds.
    controller.SmartReset();
    EXPECT_FLOAT_EQ(0.5f, controller.GetRadius());
    EXPECT_FLOAT_EQ(2.0f, controller.GetHeight());
    // The live kit controller follows the new values without being activated again: the cylinder
    // is 2 - 2 * 0.5 = 1.
    EXPECT_NEAR(0.5f, Kit(controller)->getRadius(), 1e-6f);
    EXPECT_NEAR(1.0f, Kit(controller)->getHeight(), 1e-6f);

    {
        LogRecorder log;
        controller.SetIsTrigger(true);
        EXPECT_TRUE(log.Contains("A Character Controller cannot be a trigger.", kError));
        EXPECT_FALSE(controller.GetIsTrigger());
        // The shape has to agree with the component, so the refused setter must leave the kit's
        // trigger flag clear as well.
        EXPECT_EQ(0u, controller.GetShape()->getFlags() & rbk::eTRIGGER_SHAPE);
    }
    {
        // A stored trigger flag is cleared on load, with the error.
        ColliderTestAccess::SetTriggerField(controller, true);
        LogRecorder log;
        controller.AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_TRUE(log.Contains("A Character Controller cannot be a trigger.", kError));
        EXPECT_FALSE(controller.GetIsTrigger());
        ASSERT_NE(nullptr, controller.GetController());
    }
}

// --- Stored form ---

struct StoredControllerSlope
{
    // Chosen by each case, so the same struct can stand for old data as well as current data.
    int version;
    float slope;
    // The component's own type name, so that what is written passes for a stored
    // CharacterController.
    static const char* GetTypeString() { return "CharacterController"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(slope, "m_SlopeLimit");
    }
};

// Lets the stored data be read into a controller that already exists. Transfer is passed on to it,
// and the pointer is borrowed: the game object keeps the component.
struct StoredControllerHolder
{
    CharacterController* controller;
    static const char* GetTypeString() { return "CharacterController"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { controller->Transfer(transfer); }
};

TEST_F(CharacterControllerTest, StoredLayoutAndVersionOneSlope)
{
    Korva::GameObject& object = NewObject("layout", nullptr, false);
    CharacterController& controller = Add<CharacterController>(object);
    TypeTree tree;
    // The proxy walks the controller's Transfer to describe its fields in the tree. The names,
    // flags and version below are read from that description.
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &controller, 0);
    controller.VirtualRedirectTransfer(proxy);
    std::vector<std::string> names;
    std::vector<uint32_t> flags;
    // Node 0 is the type itself. Its direct fields have depth 1; deeper nodes, such as the parts
    // of a vector, are skipped.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
        if (tree.GetNodes()[i].m_Depth == 1)
        {
            TypeTreeIterator it(&tree, i);
            names.push_back(it.Name());
            // The other flag bits are masked off, so the comparison below depends on this one bit
            // alone.
            flags.push_back(tree.GetNodes()[i].m_MetaFlag & 0x800u);
        }
    EXPECT_EQ((std::vector<std::string>{"m_GameObject", "m_Material", "m_IsTrigger", "m_Enabled", "m_Height",
                                        "m_Radius", "m_SlopeLimit", "m_StepOffset", "m_SkinWidth",
                                        "m_MinMoveDistance", "m_Center"}),
              names);
    // The bit is set for the five fields from m_Height to m_SkinWidth and clear for those before
    // and after them.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0, 0x800, 0x800, 0x800, 0x800, 0x800, 0, 0}), flags);
    EXPECT_EQ(2, tree.GetNodes()[0].m_Version);

    struct Case
    {
        int version;
        float stored;
        float loaded;
    };
    // Slopes stored with version 1 are capped at 45 degrees while loading: 60 becomes 45 and 30
    // stays 30. With version 2 the value is taken as stored, so 60 stays 60.
    const Case cases[] = {{1, 60.0f, 45.0f}, {1, 30.0f, 30.0f}, {2, 60.0f, 60.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        StoredControllerSlope stored{c.version, c.stored};
        StoredControllerHolder holder{&controller};
        StoreAndSafeRead(stored, holder, false);
        EXPECT_EQ(c.loaded, controller.GetSlopeLimit());
    }
}

// --- Moves in a level ---

TEST_F(CharacterControllerTest, StandsOnTheFloorWithFlagBelow)
{
    NewFloor();
    CharacterController& controller = NewController("Player", 0.0f, 0.0f);
    // The 20 moves ask for 0.8 downwards in all, yet the bottom has to stay a skin's width above
    // the floor.
    std::vector<int> flags = Walk(controller, Vector3f::zero, 20, "floor.txt");
    EXPECT_EQ(4, flags.back());
    EXPECT_NEAR(kControllerTestSkin, Bottom(controller), 0.01f);
}

TEST_F(CharacterControllerTest, SlidesAlongAWallWithoutEnteringIt)
{
    NewFloor();
    // Face at x 1.5.
    NewStaticBox("Wall", Vector3f(2.0f, 1.5f, 0.0f), Vector3f(1.0f, 3.0f, 40.0f));
    CharacterController& controller = NewController("Player", 0.0f, 0.0f);
    // Each move asks for 0.06 along both x and z, 6 units over the walk. The wall stops the x part
    // when the axis is near 1.5 - 0.3 - 0.08 = 1.12, while the z part goes on.
    const std::vector<int> flags = Walk(controller, Vector3f(3.0f, 0.0f, 3.0f), 100, "wall.txt");
    const Vector3f p = Position(controller);
    // Adding the radius gives the capsule's side facing the wall. It may not pass the face at 1.5,
    // and it may not stop short of it by more than the skin and a small margin.
    EXPECT_LE(p.x + 0.3f, 1.5f + 1e-3f);
    EXPECT_GE(p.x + 0.3f, 1.5f - kControllerTestSkin - 0.02f);
    EXPECT_GT(p.z, 4.0f); // slid along it
    EXPECT_EQ(1 | 4, flags.back());
    EXPECT_NEAR(kControllerTestSkin, Bottom(controller), 0.02f);

    // Resting against it, it moves away freely.
    const float before = Position(controller).x;
    for (int i = 0; i < 10; ++i)
        controller.Move(Vector3f(-0.05f, -0.01f, 0.0f));
    // Ten moves of 0.05 must give the full 0.5, so neither the contact nor the skin holds the
    // capsule back.
    EXPECT_NEAR(before - 0.5f, Position(controller).x, 1e-3f);
}

TEST_F(CharacterControllerTest, ClimbsAStepWithinTheOffsetAndStopsAtAHigherOne)
{
    NewFloor();
    // Both boxes sit on the floor with their near face at x 2. Their tops, 0.28 and 0.35, lie on
    // either side of the reset step offset of 0.3. The lanes are 6 apart in z, so the two walkers
    // don't meet.
    NewStaticBox("Step28", Vector3f(3.0f, 0.14f, 0.0f), Vector3f(2.0f, 0.28f, 3.0f));
    NewStaticBox("Step35", Vector3f(3.0f, 0.175f, 6.0f), Vector3f(2.0f, 0.35f, 3.0f));
    CharacterController& low = NewController("Low", 0.0f, 0.0f);
    CharacterController& high = NewController("High", 0.0f, 6.0f);
    // 70 moves of 0.04 make 2.8, enough to end on top of the low step, which reaches from x 2 to
    // 4.
    Walk(low, Vector3f(2.0f, 0.0f, 0.0f), 70, "step028.txt");
    const std::vector<int> flags = Walk(high, Vector3f(2.0f, 0.0f, 0.0f), 70, "step035.txt");
    EXPECT_GT(Position(low).x, 2.5f);
    EXPECT_NEAR(0.28f + kControllerTestSkin, Bottom(low), 0.02f);
    EXPECT_LT(Position(high).x + 0.3f, 2.0f + 1e-3f);
    EXPECT_NEAR(kControllerTestSkin, Bottom(high), 0.02f);
    EXPECT_NE(0, flags.back() & 1);
}

TEST_F(CharacterControllerTest, WalksUpAGentleRampButNotASteepOne)
{
    NewFloor();
    // The two angles lie on either side of the reset slope limit of 45 degrees. Each ramp is 4
    // wide in z, so lanes at 0 and 6 keep them clear of each other.
    NewRamp("Ramp30", 2.0f, 0.0f, 30.0f);
    NewRamp("Ramp60", 2.0f, 6.0f, 60.0f);
    CharacterController& gentle = NewController("Gentle", 0.0f, 0.0f);
    CharacterController& steep = NewController("Steep", 0.0f, 6.0f);
    Walk(gentle, Vector3f(2.0f, 0.0f, 0.0f), 100, "ramp30.txt");
    Walk(steep, Vector3f(2.0f, 0.0f, 0.0f), 100, "ramp60.txt");
    const float x = Position(gentle).x;
    // The walk asks for 100 * 0.04 = 4 units along x, so passing 3.9 means that the climb costs
    // hardly any horizontal progress.
    EXPECT_GT(x, 3.9f);
    // Resting on the slope: the surface under the axis is at (x - 2) tan 30, the capsule's bottom above it by
    // r (1 / cos 30 - 1) plus the skin along the normal.
    const float a = 30.0f * kControllerTestPi / 180.0f;
    // At x 4 this gives 1.155 for the surface, 0.046 for the round bottom and 0.092 for the skin,
    // about 1.293 in all.
    const float expected = (x - 2.0f) * std::tan(a) + 0.3f * (1.0f / std::cos(a) - 1.0f) + kControllerTestSkin / std::cos(a);
    EXPECT_NEAR(expected, Bottom(gentle), 0.02f);
    EXPECT_LT(Bottom(steep), 0.3f + kControllerTestSkin);
    EXPECT_LT(Position(steep).x, 2.3f);
}

// --- Filters ---

TEST_F(CharacterControllerTest, FiltersLetChildrenIgnoredAndLayeredCollidersThrough)
{
    struct Case
    {
        const char* label;
        int wallLayer;
        bool child;
        bool ignore;
        bool blocks;
    };
    // Each row after the first differs from the plain wall in one respect, so a wall that lets the
    // player through can be put down to that one filter.
    const Case cases[] = {
        {"plain wall", 0, false, false, true},
        {"child", 0, true, false, false},
        {"layers apart", 9, false, false, false},
        {"ignoring each other", 0, false, true, false},
    };
    // Layer 8 is the player's. The walls on layer 0 still collide with it, so the child and
    // ignoring rows don't pass because of their layer.
    KeepLayersApart(8, 9);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Korva::GameObject* player = nullptr;
        CharacterController& controller = NewController(c.label, 0.0f, 0.0f, &player);
        player->SetLayer(8);
        // The layer is changed after the controller was added, so this has to come before the move
        // for the filter to use layer 8.
        controller.SetupLayer();
        Korva::GameObject& wall = NewObject("Wall", c.child ? player : nullptr);
        // A world position, so the wall stands in the same place with or without a parent. Its
        // near face is at 1 - 0.1 = 0.9, in the path of the move of 2.
        TransformOf(wall).SetPosition(Vector3f(1.0f, 1.0f, 0.0f));
        wall.SetLayer(c.wallLayer);
        BoxCollider& box = Add<BoxCollider>(wall);
        box.SetSize(Vector3f(0.2f, 3.0f, 3.0f));
        if (c.ignore)
        {
            // Each collider keeps its own set, so the pair is entered on both sides.
            ColliderTestAccess::IgnoreSet(box) = {&controller};
            ColliderTestAccess::IgnoreSet(controller) = {&box};
        }
        // There is no floor and no downward motion here, so the wall is the one thing that can
        // stop the player.
        const int flags = controller.Move(Vector3f(2.0f, 0.0f, 0.0f));
        EXPECT_EQ(c.blocks ? 1 : 0, flags & 1);
        EXPECT_EQ(c.blocks, Position(controller).x < 1.0f);
        if (c.ignore)
        {
            // The sets hold the addresses of each other's colliders, so both are emptied before
            // the objects are destroyed.
            ColliderTestAccess::IgnoreSet(box).clear();
            ColliderTestAccess::IgnoreSet(controller).clear();
        }
        // A child wall goes together with its player. Destroying it again would use an object that
        // is already gone, so just the parentless walls are destroyed separately.
        DestroyObjectHighLevel(player);
        if (!c.child)
            DestroyObjectHighLevel(&wall);
    }
}

TEST_F(CharacterControllerTest, ControllersBlockEachOtherOnlyOnLayersThatCollide)
{
    KeepLayersApart(8, 9);
    // Layer 8 meets itself, which still collides, and then layer 9, which was taken out of its
    // row.
    for (int otherLayer : {8, 9})
    {
        SCOPED_TRACE(otherLayer);
        Korva::GameObject* a = nullptr;
        Korva::GameObject* b = nullptr;
        CharacterController& mover = NewController("Mover", 0.0f, 0.0f, &a);
        CharacterController& standing = NewController("Standing", 1.0f, 0.0f, &b);
        a->SetLayer(8);
        b->SetLayer(otherLayer);
        mover.SetupLayer();
        standing.SetupLayer();
        // Without a receiver on the moving object no hits are recorded, so the log check below
        // depends on this component.
        TestReceiver& receiver = Add<TestReceiver>(*a);
        (void)receiver;
        TestReceiver::Log().clear();
        const int flags = mover.Move(Vector3f(2.0f, 0.0f, 0.0f));
        if (otherLayer == 8)
        {
            EXPECT_EQ(1, flags & 1);
            // Two radii of 0.3 touch when the axes are 0.6 apart, which puts the mover at 0.4 at
            // most; 0.45 leaves a small margin.
            EXPECT_LT(Position(mover).x, 0.45f);
            ASSERT_EQ(1u, TestReceiver::Log().size());
            // The collider reported is the other controller itself, since a CharacterController is
            // also a collider.
            EXPECT_EQ(&standing, TestReceiver::Log()[0].other);
        }
        else
        {
            EXPECT_EQ(0, flags & 1);
            EXPECT_NEAR(2.0f, Position(mover).x, 1e-4f);
            EXPECT_TRUE(TestReceiver::Log().empty());
        }
        DestroyObjectHighLevel(a);
        DestroyObjectHighLevel(b);
    }
}

// --- Hits ---

TEST_F(CharacterControllerTest, HitsReachTheHandlerOncePerColliderWithTheirValues)
{
    NewFloor();
    BoxCollider& wall = NewStaticBox("Wall", Vector3f(1.5f, 1.5f, 0.0f), Vector3f(1.0f, 3.0f, 4.0f));
    Korva::GameObject* player = nullptr;
    CharacterController& controller = NewController("Player", 0.0f, 0.0f, &player);

    // Without a handler nothing is recorded.
    controller.Move(Vector3f(0.0f, -0.1f, 0.0f));
    // The hit report is reached through the class and not through one controller, so it has to be
    // looked at before another move can fill it.
    EXPECT_TRUE(CharacterController::GetHitReport().m_Hits.empty());

    Add<TestReceiver>(*player);
    TestReceiver::Log().clear();
    // Forward and down together, so one move meets the wall's face at x 1 and the floor, and both
    // hits come from the same call.
    const Vector3f motion(1.0f, -0.1f, 0.0f);
    controller.Move(motion);
    std::vector<ReceivedMessage> log = TestReceiver::Log();
    ASSERT_EQ(2u, log.size());
    // The order of delivery is left open. Sorting by the normal's y puts the wall, with about 0,
    // before the floor, with about 1.
    std::sort(log.begin(), log.end(),
              [](const ReceivedMessage& a, const ReceivedMessage& b) { return a.normals[0].y < b.normals[0].y; });
    // The log entry's general fields carry the controller's values here: otherBody is the
    // controller, value the length of the requested motion, about 1.005, and relativeVelocity its
    // direction with length 1.
    for (const ReceivedMessage& m : log)
    {
        EXPECT_EQ("OnControllerColliderHit", m.message);
        EXPECT_EQ(&controller, m.otherBody);
        EXPECT_NEAR(Magnitude(motion), m.value, 1e-5f);
        EXPECT_NEAR(0.0f, Magnitude(m.relativeVelocity - Normalize(motion)), 1e-5f);
        EXPECT_EQ(0, m.side); // push
    }
    EXPECT_EQ(&wall, log[0].other);
    EXPECT_NEAR(-1.0f, log[0].normals[0].x, 1e-3f);
    EXPECT_NEAR(1.0f, log[0].point.x, 1e-3f);
    // NewFloor returns nothing to compare with, so the floor is recognised by its object's name.
    EXPECT_EQ("Floor", std::string(static_cast<Collider*>(log[1].other)->GetGameObject().GetName()));
    EXPECT_NEAR(1.0f, log[1].normals[0].y, 1e-3f);
    EXPECT_NEAR(0.0f, log[1].point.y, 1e-3f);
}

TEST_F(CharacterControllerTest, HandlerThatDisablesOrDestroysIsSafe)
{
    NewFloor();
    BoxCollider& wall = NewStaticBox("Wall", Vector3f(1.5f, 1.5f, 0.0f), Vector3f(1.0f, 3.0f, 4.0f));
    Korva::GameObject* player = nullptr;
    CharacterController& controller = NewController("Player", 0.0f, 0.0f, &player);
    TestReceiver& receiver = Add<TestReceiver>(*player);

    // Disabling in the first hit stops the delivery; the flags still come back.
    receiver.m_OnMessage = [&](const ReceivedMessage&) { controller.SetEnabled(false); };
    TestReceiver::Log().clear();
    // The move touches both wall and floor, yet one message arrives. The flags still name both
    // contacts, so they don't depend on how far the delivery got.
    const int flags = controller.Move(Vector3f(1.0f, -0.1f, 0.0f));
    EXPECT_EQ(1u, TestReceiver::Log().size());
    EXPECT_EQ(1 | 4, flags);
    EXPECT_EQ(nullptr, controller.GetController());
    controller.SetEnabled(true);
    // Enabling builds a new kit controller, so a pointer taken before the component was disabled
    // must not be kept.
    ASSERT_NE(nullptr, controller.GetController());

    // Destruction is held off while the hits are delivered: the hit collider survives its handler.
    const int wallID = wall.GetInstanceID();
    // Captured by reference in the handler below, which must therefore be replaced before this
    // local goes out of scope.
    bool heldOff = false;
    // Runs for each hit, notes whether immediate destruction is held off and tries to destroy the
    // wall from inside the delivery.
    receiver.m_OnMessage = [&](const ReceivedMessage& m) {
        heldOff = GetDisableImmediateDestruction();
        if (m.other != nullptr && m.other->GetInstanceID() == wallID)
            DestroyObjectHighLevel(m.other);
    };
    TestReceiver::Log().clear();
    {
        LogRecorder log;
        controller.Move(Vector3f(1.0f, -0.1f, 0.0f));
    }
    EXPECT_TRUE(heldOff);
    // The hold ends with the move, so ordinary destruction works again once Move has returned.
    EXPECT_FALSE(GetDisableImmediateDestruction());
    EXPECT_EQ(2u, TestReceiver::Log().size());
    // Looked up by ID and not through the reference, so the check itself doesn't touch a wall that
    // might be gone.
    ASSERT_NE(nullptr, Object::IDToPointer(wallID));
    receiver.m_OnMessage = nullptr;
    DestroyObjectHighLevel(&wall);
    TestReceiver::Log().clear();
    // With the wall destroyed the same motion meets just the floor: flag 4 and a single hit.
    EXPECT_EQ(4, controller.Move(Vector3f(1.0f, -0.1f, 0.0f)));
    EXPECT_EQ(1u, TestReceiver::Log().size());
    receiver.m_OnMessage = nullptr;
}

// --- Bookkeeping ---

TEST_F(CharacterControllerTest, MoveBookkeepingTimesSpeedsAndTransform)
{
    NewFloor();
    Korva::GameObject* player = nullptr;
    CharacterController& controller = NewController("Player", 0.0f, 0.0f, &player);
    // With the centre raised by 0.5 the capsule's bottom is 0.5 below the transform, so y 0.58
    // puts it a skin's width above the floor.
    controller.SetCenter(Vector3f(0.0f, 0.5f, 0.0f));
    TransformOf(*player).SetPosition(Vector3f(0.0f, 0.5f + kControllerTestSkin, 0.0f));
    EXPECT_EQ(0.0, controller.GetLastMoveTime());
    Step();
    controller.Move(Vector3f(0.0f, -0.01f, 0.0f));
    const double first = controller.GetLastMoveTime();
    EXPECT_DOUBLE_EQ(m_Manager->GetTotalSimulationTime(), first);
    Step();
    Step();
    // The time stamp is taken at the move and does not run on with the simulation: two steps of
    // 0.02 later the gap is 0.04.
    EXPECT_NEAR(0.04, m_Manager->GetTotalSimulationTime() - first, 1e-9);

    // Landing zeroes a falling speed, keeps a rising one.
    controller.SetVerticalSpeed(-3.0f);
    EXPECT_EQ(4, controller.Move(Vector3f(0.0f, -0.01f, 0.0f)));
    EXPECT_EQ(0.0f, controller.GetVerticalSpeed());
    controller.SetVerticalSpeed(2.0f);
    EXPECT_EQ(4, controller.Move(Vector3f(0.0f, -0.01f, 0.0f)));
    EXPECT_EQ(2.0f, controller.GetVerticalSpeed());

    // Velocity from the displacement; the transform follows with the centre at the controller's position.
    const float inverseDelta = GetTimeManager().GetInvDeltaTime();
    controller.Move(Vector3f(0.1f, 0.0f, 0.0f));
    EXPECT_NEAR(0.1f * inverseDelta, controller.GetVelocity().x, 1e-3f);
    // The kit's position is the capsule's centre, so the transform lies 0.5 below it because of
    // the centre set above.
    const rbk::ExtendedVec3 kit = controller.GetController()->getPosition();
    EXPECT_NEAR((float)kit.x, Position(controller).x, 1e-6f);
    EXPECT_NEAR((float)kit.y - 0.5f, Position(controller).y, 1e-6f);

    // A move from outside teleports and clears the vertical speed; a rotation changes nothing.
    controller.SetVerticalSpeed(-1.0f);
    TransformOf(*player).SetPosition(Vector3f(5.0f, 3.0f, 0.0f));
    EXPECT_NEAR(5.0, controller.GetController()->getPosition().x, 1e-6);
    // The transform's 3 plus the centre's 0.5.
    EXPECT_NEAR(3.5, controller.GetController()->getPosition().y, 1e-6);
    EXPECT_EQ(0.0f, controller.GetVerticalSpeed());
    TransformOf(*player).SetRotation(EulerToQuaternion(Vector3f(0.0f, 0.0f, 1.0f)));
    EXPECT_NEAR(5.0, controller.GetController()->getPosition().x, 1e-6);
    EXPECT_NEAR(3.5, controller.GetController()->getPosition().y, 1e-6);
    rbk::CapsuleGeometry capsule;
    ASSERT_TRUE(controller.GetShape()->getCapsuleGeometry(capsule));
    // Half of the cylinder, without the caps: (2 - 2 * 0.3) / 2 = 0.7. The rotation must not
    // change it.
    EXPECT_NEAR(0.7f, capsule.halfHeight, 1e-6f);

    // A scale change re-sizes the capsule.
    TransformOf(*player).SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
    // Scale 2 doubles the radius to 0.6 and the height to 4, which leaves a cylinder of 4 - 1.2 =
    // 2.8.
    EXPECT_NEAR(0.6f, Kit(controller)->getRadius(), 1e-6f);
    EXPECT_NEAR(2.8f, Kit(controller)->getHeight(), 1e-5f);

    // A non-finite move is refused.
    const rbk::ExtendedVec3 before = controller.GetController()->getPosition();
    EXPECT_EQ(0, controller.Move(Vector3f(std::nanf(""), 0.0f, 0.0f)));
    // Compared exactly, because a refused move must leave the position untouched and not merely
    // close.
    EXPECT_EQ(before.x, controller.GetController()->getPosition().x);
}

TEST_F(CharacterControllerTest, RootMotionMixesGravityByWeight)
{
    struct Case
    {
        float weight;
        float clamped;
    };
    // A weight below 0 counts as 0, so the first two rows must move alike.
    const Case cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}};
    const float dt = GetTimeManager().GetDeltaTime();
    const float g = m_Manager->GetGravity().y;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.weight);
        Korva::GameObject* player = nullptr;
        CharacterController& controller = NewController("Player", 0.0f, 0.0f, &player);
        // High above any geometry, so no contact alters the motion. The teleport also clears the
        // vertical speed, which lets each row begin its fall from rest.
        TransformOf(*player).SetPosition(Vector3f(0.0f, 10.0f, 0.0f));
        RootMotionData data;
        // The upward part competes with gravity according to the weight, while the z part is
        // applied in full in each row.
        data.deltaPosition = Vector3f(0.0f, 0.02f, 0.01f);
        data.targetRotation = EulerToQuaternion(Vector3f(0.0f, 0.5f, 0.0f));
        data.gravityWeight = c.weight;
        MessageData message;
        // The message carries the address of the local data, and the receiver writes didApply back
        // into it, so the data has to outlive the send.
        message.SetPointer(&data, kMessageAnimatorRootMotion);
        player->SendMessageAny(kAnimatorMoveBuiltin, message);
        EXPECT_TRUE(data.didApply);
        // The vertical speed gains a full step of gravity in each row. The weight affects how much
        // of it goes into the motion, not the speed that is kept.
        EXPECT_FLOAT_EQ(dt * g, controller.GetVerticalSpeed());
        // With dt 0.02, g -9.81 and weight 0.5, gravity adds -0.00196 and the animation 0.01, so
        // the object rises by about 0.008.
        const float expectedY = dt * dt * g * c.clamped + 0.02f * (1.0f - c.clamped);
        EXPECT_NEAR(10.0f + expectedY, Position(controller).y, 1e-4f);
        EXPECT_NEAR(0.01f, Position(controller).z, 1e-5f);
        // A quaternion and its negative are the same rotation, so the sign of the dot product is
        // dropped before it is compared with 1.
        EXPECT_NEAR(0.0f, 1.0f - std::fabs(Dot(data.targetRotation, TransformOf(*player).GetRotation())), 1e-5f);

        // A disabled controller ignores it.
        controller.SetEnabled(false);
        RootMotionData ignored;
        ignored.deltaPosition = Vector3f(1.0f, 0.0f, 0.0f);
        message.SetPointer(&ignored, kMessageAnimatorRootMotion);
        player->SendMessageAny(kAnimatorMoveBuiltin, message);
        EXPECT_FALSE(ignored.didApply);
        DestroyObjectHighLevel(player);
    }
}

TEST_F(CharacterControllerTest, RootMotionOffALedgeFallsAndLands)
{
    NewStaticBox("Ledge", Vector3f(0.0f, 1.5f, 0.0f), Vector3f(2.0f, 1.0f, 2.0f)); // top at 2
    NewFloor();
    Korva::GameObject* player = nullptr;
    CharacterController& controller = NewController("Player", 0.0f, 0.0f, &player);
    // The ledge's top at 2, half the height and the skin give 3.08. The helper created the player
    // at floor height, so this move lifts it onto the ledge.
    TransformOf(*player).SetPosition(Vector3f(0.0f, 3.0f + kControllerTestSkin, 0.0f));
    std::ofstream path(OutputFile("ledge.txt"));
    float lowest = 10.0f;
    float fastest = 0.0f;
    // 150 moves of 0.04 ask for 6 units along x. The axis passes the ledge's edge at x 1 after
    // about 25 of them, which leaves ample time to fall and land.
    for (int i = 0; i < 150; ++i)
    {
        Step();
        RootMotionData data;
        data.deltaPosition = Vector3f(0.04f, 0.0f, 0.0f);
        data.targetRotation = Quaternionf::identity();
        // Full weight hands the vertical motion to gravity, so the fall comes from the
        // controller's own speed and not from the animation.
        data.gravityWeight = 1.0f;
        MessageData message;
        message.SetPointer(&data, kMessageAnimatorRootMotion);
        player->SendMessageAny(kAnimatorMoveBuiltin, message);
        const Vector3f p = Position(controller);
        lowest = std::min(lowest, p.y);
        // Downward is negative, so the smallest value is the fastest fall.
        fastest = std::min(fastest, controller.GetVelocity().y);
        path << i << " " << p.x << " " << p.y << " " << controller.GetVerticalSpeed() << " "
             << controller.GetCollisionFlags() << "\n";
    }
    EXPECT_GT(Position(controller).x, 2.0f);
    EXPECT_NEAR(kControllerTestSkin, Bottom(controller), 0.02f);
    // A free fall over the 2 units to the floor reaches about 6 units a second, well past this
    // limit.
    EXPECT_LT(fastest, -3.0f); // it fell, not stepped down
    EXPECT_EQ(0.0f, controller.GetVerticalSpeed());
    EXPECT_EQ(4, controller.GetCollisionFlags());
}
} // namespace
