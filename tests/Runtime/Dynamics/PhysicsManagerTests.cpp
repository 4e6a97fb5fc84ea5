/*
 * Exercises the physics manager: its settings and their stored form, the layer matrix and pair
 * filter, error reporting, the ordering of bodies by depth, fixed steps and pose interpolation.
 * Most tests change the fixture's m_Manager and read the effect back, either directly, through a
 * second manager loaded from its bytes, or through the filter shader. Tests that simulate create a
 * job queue first, step with FixedUpdate, and then remove their body from the scene before
 * destroying the queue. List nodes and setup errors live on the test's stack, so the manager links
 * to them without owning them. Many cases are tables whose rows hold input and expected result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "PhysicsTestSupport.h"
#include "Platform/RigidBodyKit/KitTestHooks.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// The stored tree of an object, with one field renamed to an older name.
void BuildTree(Object& object, int size, TypeTree& tree, const char* field, const char* storedName)
{
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &object, size);
    object.VirtualRedirectTransfer(proxy);
    // Each node with the given name is renamed. The order and types of the nodes stay, so bytes
    // written by the current code still fit the tree.
    for (size_t i = 0; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (std::strcmp(it.Name(), field) == 0)
            tree.AssignNameString(it, storedName);
    }
}

// Reads bytes by matching field names against the tree instead of assuming the current layout. The
// result says only whether the reader stayed inside the data; whether a field was found has to be
// checked on the object.
bool SafeRead(Object& object, const TypeTree& tree, const std::vector<uint8_t>& bytes)
{
    dynamic_array<uint8_t> data;
    data.assign(bytes.data(), bytes.data() + bytes.size());
    MemoryCacheReader source(data);
    SafeBinaryRead reader;
    CachedReader& cache = reader.Init(tree.Root(), 0, (int64_t)data.size(), kNoTransferInstructionFlags, kMemDefault);
    // The cache returned by Init has no data until it is given the source, so this must come
    // before the transfer.
    cache.InitRead(source, 0, data.size());
    reader.SetAllowNameConversions(GetGlobalAllowNameConversions());
    object.VirtualRedirectTransfer(reader);
    return !cache.IsOutOfBounds();
}

rbk::FilterData Shape(uint32_t layer, uint32_t reportFlags, uint32_t kind)
{
    // The layer sits in the low eight bits of the first word and the report flags start at bit 8,
    // so layer 0 with flags 0x200 gives 0x20000. The second and fourth words are where a
    // collider's pointer would go; zero leaves them without one.
    return rbk::FilterData(layer | (reportFlags << 8), 0, kind, 0);
}

class PhysicsManagerTest : public PhysicsFixture
{
};
}

TEST_F(PhysicsManagerTest, FreshSettingsHaveTheirDefaults)
{
    EXPECT_EQ(Vector3f(0.0f, -9.81f, 0.0f), m_Manager->GetGravity());
    EXPECT_EQ(2.0f, m_Manager->GetBounceThreshold());
    EXPECT_EQ(0.005f, m_Manager->GetSleepThreshold());
    EXPECT_EQ(0.01f, m_Manager->GetDefaultContactOffset());
    EXPECT_EQ(6, m_Manager->GetSolverIterationCount());
    EXPECT_TRUE(m_Manager->GetRaycastsHitTriggers());
    EXPECT_FALSE(m_Manager->GetEnableAdaptiveForce());
    // One word for each of the 32 layers with all bits set, meaning that every layer collides with
    // every other.
    EXPECT_EQ(std::vector<uint32_t>(32, 0xFFFFFFFFu), m_Manager->GetLayerCollisionMatrix());
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b)
            ASSERT_FALSE(m_Manager->GetIgnoreCollision(a, b));
    EXPECT_EQ(GetDynamicsScene(), GetDynamicsScene());
    EXPECT_NE(nullptr, GetCooking());
}

TEST_F(PhysicsManagerTest, EveryFieldRoundTripsAndRewritesIdentically)
{
    m_Manager->SetGravity(Vector3f(1.0f, 2.0f, 3.0f));
    m_Manager->SetBounceThreshold(4.5f);
    m_Manager->SetSleepThreshold(0.25f);
    m_Manager->SetDefaultContactOffset(0.125f);
    m_Manager->SetSolverIterationCount(42);
    m_Manager->SetRaycastsHitTriggers(false);
    m_Manager->SetEnableAdaptiveForce(true);
    PhysicMaterial* material = NewMaterial();
    m_Manager->SetDefaultMaterial(material);
    // Clears bits 4 to 7 of word 3, among others, while bits 0 to 3 stay set.
    m_Manager->GetLayerCollisionMatrix()[3] = 0x0F0F0F0Fu;
    const std::vector<uint8_t> bytes = WriteObjectBytes(*m_Manager);

    PhysicsManager* other =
        static_cast<PhysicsManager*>(Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(ReadObjectBytes(*other, bytes));
    EXPECT_EQ(Vector3f(1.0f, 2.0f, 3.0f), other->GetGravity());
    EXPECT_EQ(4.5f, other->GetBounceThreshold());
    EXPECT_EQ(0.25f, other->GetSleepThreshold());
    EXPECT_EQ(0.125f, other->GetDefaultContactOffset());
    EXPECT_EQ(42, other->GetSolverIterationCount());
    EXPECT_FALSE(other->GetRaycastsHitTriggers());
    EXPECT_TRUE(other->GetEnableAdaptiveForce());
    // The material is stored as a reference, so the instance behind it is compared rather than its
    // values.
    EXPECT_EQ(material->GetInstanceID(), other->GetDefaultMaterial().GetInstanceID());
    EXPECT_EQ(0x0F0F0F0Fu, other->GetLayerCollisionMatrix()[3]);
    // Bit 4 of 0x0F0F0F0F is clear, so layer 3 ignores layer 4. This shows that the loaded matrix
    // is also the one being consulted.
    EXPECT_TRUE(other->GetIgnoreCollision(3, 4));
    // A second write must reproduce the bytes, which also covers anything stored without a getter
    // check above.
    EXPECT_EQ(bytes, WriteObjectBytes(*other));
    DestroySingleObject(other);
}

TEST_F(PhysicsManagerTest, StoredValuesFollowTheReadRules)
{
    struct Case
    {
        int iterations;
        float contactOffset;
        int expectedIterations;
        float expectedOffset;
        bool refused;
    };
    // Iterations are clamped to 1 to 100 on reading, so 0 becomes 1 and 500 becomes 100. A contact
    // offset of zero or less is not clamped but refused, and the default 0.01 stays.
    const Case cases[] = {
        {0, 0.02f, 1, 0.02f, false},   {500, 0.02f, 100, 0.02f, false}, {100, 0.02f, 100, 0.02f, false},
        {1, 0.0f, 1, 0.01f, true},     {6, -1.0f, 6, 0.01f, true},
    };
    for (const Case& c : cases)
    {
        PhysicsManager* stored = static_cast<PhysicsManager*>(
            Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
        stored->SetSolverIterationCount(c.iterations);
        // The setter refuses what a stored file may hold: a marker value is written, then patched.
        stored->SetDefaultContactOffset(1.0f);
        std::vector<uint8_t> patched = WriteObjectBytes(*stored);
        const float one = 1.0f;
        // Walks the stream in four-byte steps and replaces the first word with the bits of 1.0f.
        // This relies on the offset being aligned to four bytes and on no earlier field holding
        // 1.0; the integer 1 has other bits and does not match.
        for (size_t i = 0; i + 4 <= patched.size(); i += 4)
            if (std::memcmp(&patched[i], &one, 4) == 0)
            {
                std::memcpy(&patched[i], &c.contactOffset, 4);
                break;
            }
        LogRecorder log;
        PhysicsManager* loaded = static_cast<PhysicsManager*>(
            Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_TRUE(ReadObjectBytes(*loaded, patched));
        EXPECT_EQ(c.expectedIterations, loaded->GetSolverIterationCount()) << c.iterations;
        EXPECT_EQ(c.expectedOffset, loaded->GetDefaultContactOffset()) << c.contactOffset;
        // Compares in both directions: refused rows must log the error and accepted rows must not.
        EXPECT_EQ(c.refused, log.Contains("The default contact offset must be greater than zero", kError));
        DestroySingleObject(stored);
        DestroySingleObject(loaded);
    }
}

TEST_F(PhysicsManagerTest, OldBounceThresholdNameIsRead)
{
    // Differs from the default of 2, so a field skipped for its unknown name would be noticed.
    m_Manager->SetBounceThreshold(7.0f);
    TypeTree tree;
    // The tree gets the older spelling while the bytes below come from the current object.
    BuildTree(*m_Manager, (int)sizeof(PhysicsManager), tree, "m_BounceThreshold", "m_BounceTreshold");
    const std::vector<uint8_t> bytes = WriteObjectBytes(*m_Manager);
    PhysicsManager* loaded =
        static_cast<PhysicsManager*>(Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(SafeRead(*loaded, tree, bytes));
    EXPECT_EQ(7.0f, loaded->GetBounceThreshold());
    DestroySingleObject(loaded);
}

TEST_F(PhysicsManagerTest, ResetRestoresDefaultsAndGrowsTheMatrix)
{
    m_Manager->SetGravity(Vector3f(0.0f, 1.0f, 0.0f));
    m_Manager->SetBounceThreshold(9.0f);
    m_Manager->SetSolverIterationCount(50);
    m_Manager->SetSleepThreshold(0.5f);
    // Held by reference, so the checks after Reset see the grown matrix and not a copy.
    std::vector<uint32_t>& matrix = m_Manager->GetLayerCollisionMatrix();
    // Five words stand for a matrix that is shorter than the 32 layers.
    matrix.assign({1u, 2u, 4u, 8u, 16u});
    m_Manager->GetTriggerStayStates()[{nullptr, nullptr}] = TriggerStayState();
    m_Manager->Reset();
    EXPECT_EQ(Vector3f(0.0f, -9.81f, 0.0f), m_Manager->GetGravity());
    EXPECT_EQ(2.0f, m_Manager->GetBounceThreshold());
    EXPECT_EQ(6, m_Manager->GetSolverIterationCount());
    // The sleep threshold is not among the values that Reset restores, so the 0.5 set above stays.
    EXPECT_EQ(0.5f, m_Manager->GetSleepThreshold());
    ASSERT_EQ(32u, matrix.size());
    // Existing words are kept as they are; only the missing ones, 5 to 31, are added with all bits
    // set.
    EXPECT_EQ((std::vector<uint32_t>{1u, 2u, 4u, 8u, 16u}), std::vector<uint32_t>(matrix.begin(), matrix.begin() + 5));
    for (size_t i = 5; i < 32; ++i)
        EXPECT_EQ(0xFFFFFFFFu, matrix[i]);
    EXPECT_EQ(0u, m_Manager->GetTriggerStayCount());
}

TEST_F(PhysicsManagerTest, LayerPairsReadOneWordOnly)
{
    std::vector<uint32_t>& matrix = m_Manager->GetLayerCollisionMatrix();
    matrix[2] &= ~(1u << 7); // word 2 bit 7 clear, word 7 bit 2 still set
    // The first layer picks the word and the second the bit. With only word 2 changed, the pair
    // (2, 7) is ignored but (7, 2) is not, so the order of the arguments matters.
    EXPECT_TRUE(m_Manager->GetIgnoreCollision(2, 7));
    EXPECT_FALSE(m_Manager->GetIgnoreCollision(7, 2));
    EXPECT_FALSE(m_Manager->GetIgnoreCollision(2, 6));

    // The nearest values outside 0 to 31, each tried in both positions.
    const int bad[][2] = {{-1, 0}, {0, -1}, {32, 0}, {0, 32}};
    for (const auto& pair : bad)
    {
        // A fresh recorder for each pair, so an error from an earlier pair cannot satisfy the
        // check.
        LogRecorder log;
        // An invalid layer counts as not ignored, besides being reported.
        EXPECT_FALSE(m_Manager->GetIgnoreCollision(pair[0], pair[1]));
        EXPECT_TRUE(log.Contains("layer numbers must be between 0 and 31", kError)) << pair[0] << "," << pair[1];
    }
}

TEST_F(PhysicsManagerTest, FilterDataFormDecodesBothColliders)
{
    Collider* colliders[2];
    // The loop variable is a reference to the array slot, so the new object is stored in the
    // array.
    for (Collider*& collider : colliders)
        collider = static_cast<Collider*>(
            Object::Produce(ClassID(BoxCollider), 0, kMemBaseObject, kCreateObjectDefault));
    rbk::FilterData a, b;
    // The collider's address is split over word1 and word3, leaving the other two words free for
    // layer and kind. WordsToPointer must be given them in the same order.
    colliders[0]->SelfPointerToWords(a.word1, a.word3);
    colliders[1]->SelfPointerToWords(b.word1, b.word3);
    EXPECT_EQ(colliders[0], Collider::WordsToPointer(a.word1, a.word3));
    EXPECT_EQ(colliders[1], Collider::WordsToPointer(b.word1, b.word3));
    EXPECT_FALSE(m_Manager->GetIgnoreCollision(&a, &b));
    // A missing side, or data without a collider as below, gives false instead of a lookup in the
    // matrix.
    EXPECT_FALSE(m_Manager->GetIgnoreCollision(nullptr, &b));
    EXPECT_FALSE(m_Manager->GetIgnoreCollision(&a, nullptr));
    const rbk::FilterData empty;
    EXPECT_FALSE(m_Manager->GetIgnoreCollision(&a, &empty));
    for (Collider* collider : colliders)
        DestroySingleObject(collider);
}

TEST_F(PhysicsManagerTest, FilterShaderFlagsPairs)
{
    const uint32_t kStatic = kShapeKindStatic, kDynamic = kShapeKindDynamic, kContinuous = kShapeKindContinuous,
                   kContinuousDynamic = kShapeKindContinuousDynamic, kDisabled = kShapeKindCollisionsDisabled;
    const rbk::FilterObjectAttributes kDyn = (rbk::FilterObjectAttributes)rbk::ActorType::eRIGID_DYNAMIC;
    const rbk::FilterObjectAttributes kSta = (rbk::FilterObjectAttributes)rbk::ActorType::eRIGID_STATIC;
    const rbk::FilterObjectAttributes kTrig = kDyn | rbk::eFILTER_OBJECT_TRIGGER;
    const rbk::FilterObjectAttributes kKin = kDyn | rbk::eFILTER_OBJECT_KINEMATIC;
    // Layer 4 stops colliding with layer 5, which the third row needs. Only word 4 is changed, so
    // that row puts layer 4 first.
    m_Manager->GetLayerCollisionMatrix()[4] &= ~(1u << 5);
    struct Case
    {
        rbk::FilterObjectAttributes attributes0;
        rbk::FilterData data0;
        rbk::FilterObjectAttributes attributes1;
        rbk::FilterData data1;
        rbk::FilterFlags result;
        rbk::PairFlags flags;
    };
    // The first three rows are dropped, two for a disabled shape on either side and one for the
    // layers. Otherwise the report flags of both shapes are joined with 0x401, or with 0x14 if
    // either side is a trigger; 0x4 and 0x8 thus give 0x40D. A continuous shape adds 0x801 against
    // a static one in either order, but not against a plain dynamic one, where only the continuous
    // dynamic kind adds it.
    const Case cases[] = {
        {kDyn, Shape(0, 0, kDisabled), kSta, Shape(0, 0, kStatic), rbk::eSUPPRESS, 0},
        {kDyn, Shape(0, 0, kDynamic), kSta, Shape(0, 0, kDisabled), rbk::eSUPPRESS, 0},
        {kDyn, Shape(4, 0, kDynamic), kSta, Shape(5, 0, kStatic), rbk::eSUPPRESS, 0},
        {kDyn, Shape(0, 0x4, kDynamic), kSta, Shape(0, 0x8, kStatic), 0, 0x4 | 0x8 | 0x401},
        {kTrig, Shape(0, 0, kDynamic), kSta, Shape(0, 0, kStatic), 0, 0x14},
        {kDyn, Shape(0, 0, kDynamic), kTrig, Shape(0, 0x200, kDynamic), 0, 0x200 | 0x14},
        {kDyn, Shape(0, 0, kDynamic | kContinuous), kSta, Shape(0, 0, kStatic), 0, 0x401 | 0x801},
        {kSta, Shape(0, 0, kStatic), kDyn, Shape(0, 0, kDynamic | kContinuous), 0, 0x401 | 0x801},
        {kDyn, Shape(0, 0, kDynamic | kContinuousDynamic), kDyn, Shape(0, 0, kDynamic), 0, 0x401 | 0x801},
        {kDyn, Shape(0, 0, kDynamic), kDyn, Shape(0, 0, kDynamic | kContinuousDynamic), 0, 0x401 | 0x801},
        {kDyn, Shape(0, 0, kDynamic | kContinuous), kDyn, Shape(0, 0, kDynamic), 0, 0x401},
        {kKin, Shape(0, 0, kDynamic), kKin, Shape(0, 0, kDynamic), 0, 0x401},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        rbk::PairFlags flags = 0;
        // No constant block is passed, so the layer mask changed above must reach the shader
        // through the manager's state.
        EXPECT_EQ(c.result, SimulationFilterShader(c.attributes0, c.data0, c.attributes1, c.data1, flags, nullptr, 0))
            << index;
        // The flags are compared only for pairs that are kept; for suppressed rows their value is
        // left open.
        if (c.result == 0)
        {
            EXPECT_EQ(c.flags, flags) << index;
        }
        ++index;
    }
}

TEST_F(PhysicsManagerTest, ErrorStreamFollowsTheCodes)
{
    struct Case
    {
        rbk::ErrorCode code;
        bool plainLog;
        bool error;
    };
    // Both warnings are dropped, debug information is logged twice, once plainly and once as an
    // error, and the other codes are logged as errors only.
    const Case cases[] = {
        {rbk::ePERF_WARNING, false, false},
        {rbk::eDEBUG_WARNING, false, false},
        {rbk::eDEBUG_INFO, true, true},
        {rbk::eINVALID_PARAMETER, false, true},
        {rbk::eINTERNAL_ERROR, false, true},
    };
    ErrorStream stream;
    for (const Case& c : cases)
    {
        LogRecorder log;
        stream.reportError(c.code, "kit says", "kit.cpp", 12);
        EXPECT_EQ(c.plainLog, log.Contains("kit says", kLog)) << c.code;
        EXPECT_EQ(c.error, log.Contains("kit says", kError)) << c.code;
        // The total guards against extra messages of another type: two entries for eDEBUG_INFO,
        // one for an error, none for a dropped warning.
        EXPECT_EQ((size_t)(c.plainLog ? 2 : c.error ? 1 : 0), log.Entries().size()) << c.code;
    }
}

TEST_F(PhysicsManagerTest, SetupErrorTextJoinsItsParts)
{
    NamedObject* mesh = NewMaterial(); // any named asset stands for the mesh
    mesh->SetName("tile");
    NamedObject* unnamed = NewMaterial();
    struct Case
    {
        const char* error;
        const char* path;
        bool meshCollider;
        const Object* mesh;
        const char* expected;
    };
    // Empty parts take their separators with them. Error and path are joined by a space, and the
    // mesh part follows a path after a comma, but follows the error after a space when the path is
    // empty. A mesh collider without a mesh adds nothing, while an unnamed mesh still adds its
    // part with empty quotes.
    const Case cases[] = {
        {"Bad setup.", "Root/Ball", false, nullptr, "Bad setup. Root/Ball"},
        {"Bad setup.", "Root/Tile", true, mesh, "Bad setup. Root/Tile, Mesh asset path \"\" Mesh name \"tile\""},
        {"Bad setup.", "Root/Tile", true, nullptr, "Bad setup. Root/Tile"},
        {"Bad setup.", "", true, mesh, "Bad setup. Mesh asset path \"\" Mesh name \"tile\""},
        {"Bad setup.", "", false, nullptr, "Bad setup."},
        {"", "Root/Ball", false, nullptr, "Root/Ball"},
        {"Bad setup.", "Root/Tile", true, unnamed, "Bad setup. Root/Tile, Mesh asset path \"\" Mesh name \"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(c.expected),
                  std::string(BuildSetupErrorText(c.error, c.path, c.meshCollider, c.mesh).c_str()));
    EXPECT_EQ("", std::string(GetMeshAssetPathDescriptive(nullptr).c_str()));
}

TEST_F(PhysicsManagerTest, FixedStepFlushesSetupErrors)
{
    SetupError first, second;
    first.error = "First problem.";
    second.error = "Second problem.";
    m_Manager->PostSetupError(first);
    m_Manager->PostSetupError(second);
    {
        // A collider going away before the flush takes its error with it.
        SetupError gone;
        gone.error = "Never read.";
        m_Manager->PostSetupError(gone);
        // The node unlinks itself, without a call to the manager, which is why the manager needs
        // no notice when a collider goes away.
        gone.RemoveFromList();
    }
    // Starts after the posting, so the entries checked below were logged during the step.
    LogRecorder log;
    m_Manager->FixedUpdate();
    EXPECT_FALSE(m_Manager->HasSetupErrors());
    // Fatal, because the next lines index the first two entries. More are allowed, as the step may
    // log other things.
    ASSERT_GE(log.Entries().size(), 2u);
    // The errors come out in the order they were posted and ahead of anything else the step logs.
    EXPECT_EQ("First problem.", log.Entries()[0].text);
    EXPECT_EQ("Second problem.", log.Entries()[1].text);
    EXPECT_FALSE(log.Contains("Never read.", kError));
}

TEST_F(PhysicsManagerTest, DeepBodiesGoToTheLastDepthList)
{
    ListNode<Rigidbody> shallow, deep, deepest;
    m_Manager->AddBody(0, shallow);
    m_Manager->AddBody(62, deep);
    // Starts just before the third body, so the error is tied to depth 80.
    LogRecorder log;
    m_Manager->AddBody(80, deepest);
    EXPECT_TRUE(log.Contains("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange",
                             kError));
    EXPECT_EQ(1u, m_Manager->GetBodyList(0).size_slow());
    EXPECT_EQ(1u, m_Manager->GetBodyList(62).size_slow());
    // Lists run up to 63, so depth 80 lands there instead of past the end, and depth 62 keeps a
    // list of its own.
    EXPECT_EQ(1u, m_Manager->GetBodyList(63).size_slow());
    // Added again: moved, not duplicated.
    m_Manager->AddBody(5, shallow);
    EXPECT_TRUE(m_Manager->GetBodyList(0).empty());
    EXPECT_EQ(1u, m_Manager->GetBodyList(5).size_slow());
    m_Manager->MainThreadCleanup(); // unlinks the nodes, which live on this stack
    EXPECT_TRUE(m_Manager->GetBodyList(5).empty());
    // Registers the manager again after its cleanup, so that code run after this test body finds
    // it in the context.
    SetManagerPtrInContext(ManagerContext::kPhysicsManager, m_Manager);
}

// The kit step runs as an engine job while the main thread runs jobs; one step per fixed step.
class PhysicsSteppingTest : public PhysicsFixture, public ::testing::WithParamInterface<int>
{
};

TEST_P(PhysicsSteppingTest, EachFixedStepSimulatesOnce)
{
    CreateJobQueue(GetParam());
    rbk::RigidDynamic* body = GetDynamicsSDK()->createRigidDynamic(rbk::Pose(Vector3f(0.0f, 10.0f, 0.0f)));
    // This form takes an array of materials with its length, so the address of a single pointer
    // serves as an array of one.
    rbk::Material* material = GetDefaultPxMaterial();
    body->createShape(rbk::SphereGeometry(0.5f), &material, 1);
    GetDynamicsScene()->addActor(*body);

    // The total is taken as a starting point, so the test does not depend on the time being zero.
    const double before = m_Manager->GetTotalSimulationTime();
    for (int step = 1; step <= 3; ++step)
    {
        m_Manager->FixedUpdate();
        // The step is a float widened to double, which is slightly less than 0.02. Writing the
        // double 0.02 here would miss by more than the comparison allows.
        EXPECT_DOUBLE_EQ(before + step * (double)0.02f, m_Manager->GetTotalSimulationTime());
    }
    // Under the default gravity the body must have dropped below its start and be moving down,
    // which shows that the kit really stepped and not just the clock.
    EXPECT_LT(body->getGlobalPose().p.y, 10.0f);
    EXPECT_LT(body->getLinearVelocity().y, 0.0f);

    GetDynamicsScene()->removeActor(*body);
    body->release();
    DestroyJobQueue();
}

// With 0 workers the main thread has to run the kit's job itself; with 2 the job may run on
// another thread. The results must agree.
INSTANTIATE_TEST_SUITE_P(Workers, PhysicsSteppingTest, ::testing::Values(0, 2));

TEST(PhysicsInterpolation, AlphaIsTheFractionOfTheFixedStepWithinZeroToOne)
{
    struct Case
    {
        double frameTime;
        double fixedTime;
        float expectedT;
        float expectedAlpha;
    };
    // T is the frame time minus the fixed time and is not clamped; alpha is t divided by 0.02 and
    // held to 0 to 1. So 1.05 gives t 0.05 and 2.5 steps, cut to 1, and 0.99 gives -0.5, raised to
    // 0.
    const Case cases[] = {
        {1.01, 1.0, 0.01f, 0.5f},   // half a step past the latest fixed step
        {1.0, 1.0, 0.0f, 0.0f},     // on the step: the previous pose
        {0.99, 1.0, -0.01f, 0.0f},  // a frame time before the latest fixed step
        {1.05, 1.0, 0.05f, 1.0f},   // more than a step behind: the current pose
    };
    for (const Case& c : cases)
    {
        // No row expects -1, so an output that is never written fails the check.
        float t = -1.0f, alpha = -1.0f;
        CalculateInterpolationTime(c.frameTime, c.fixedTime, 0.02f, t, alpha);
        EXPECT_NEAR(c.expectedT, t, 1e-5f) << c.frameTime;
        // Wider than the tolerance for t, because dividing by 0.02 makes any error in t fifty
        // times larger.
        EXPECT_NEAR(c.expectedAlpha, alpha, 1e-3f) << c.frameTime;
    }
}

TEST(PhysicsInterpolation, PosesBetweenAndBeyondTheLastStep)
{
    Vector3f position;
    Quaternionf rotation;
    // The angles are in radians, so this is 90 degrees about y.
    const Quaternionf quarterTurn = EulerToQuaternion(Vector3f(0.0f, 1.5707964f, 0.0f));
    // Halfway between the poses: the position is the midpoint (1, 2, 0) and the rotation half of
    // the quarter turn.
    InterpolatePose(Vector3f(0.0f, 0.0f, 0.0f), Quaternionf::identity(), Vector3f(2.0f, 4.0f, 0.0f), quarterTurn, 0.5f,
                    position, rotation);
    EXPECT_TRUE(CompareApproximately(Vector3f(1.0f, 2.0f, 0.0f), position));
    EXPECT_TRUE(CompareApproximately(Slerp(Quaternionf::identity(), quarterTurn, 0.5f), rotation));

    // Extrapolation: a still body keeps its rotation; a spinning one turns by |w| t about w.
    EXPECT_TRUE(CompareApproximately(quarterTurn, ExtrapolateRotation(quarterTurn, Vector3f(0.0f, 0.0f, 0.0f), 0.5f)));
    // This spin would turn the body by only 2.5e-6 radians in half a second, so the rotation must
    // come back the same within the tolerance.
    EXPECT_TRUE(CompareApproximately(quarterTurn, ExtrapolateRotation(quarterTurn, Vector3f(0.0f, 5e-6f, 0.0f), 0.5f)));
    // Pi radians per second for 0.5 seconds is the quarter turn from above, here started from
    // identity.
    const Quaternionf turned = ExtrapolateRotation(Quaternionf::identity(), Vector3f(0.0f, 3.1415927f, 0.0f), 0.5f);
    EXPECT_TRUE(CompareApproximately(quarterTurn, turned, 1e-4f));
}

TEST_F(PhysicsManagerTest, TheColliderClassesAreGatheredAtConstruction)
{
    const std::vector<int>& classes = m_Manager->GetColliderClasses();
    // Looks for membership only, so neither the order of the list nor further classes matter; 54
    // must be absent.
    for (int classID : {56, 64, 65})
        EXPECT_NE(classes.end(), std::find(classes.begin(), classes.end(), classID)) << classID;
    EXPECT_EQ(classes.end(), std::find(classes.begin(), classes.end(), 54));
    EXPECT_TRUE(m_Manager->IsTransformMessageEnabled());
    m_Manager->FixedUpdate();
    // Whatever a step does with transform messages while it runs, they must be enabled again when
    // it returns.
    EXPECT_TRUE(m_Manager->IsTransformMessageEnabled());
}

// A step allocates through the kit's allocator only: whatever the engine's allocators gain or lose across a few
// steps is the kit's (kMemPhysics shares its allocator with other labels, so the kit's own count is compared).
// Without workers, so that the job queue's record pools are not grown by threads racing for them.
TEST_F(PhysicsManagerTest, SteppingAllocatesUnderThePhysicsLabelOnly)
{
    CreateJobQueue(0);
    rbk::RigidDynamic* body = GetDynamicsSDK()->createRigidDynamic(rbk::Pose(Vector3f(0.0f, 10.0f, 0.0f)));
    body->createShape(rbk::SphereGeometry(0.5f), *GetDefaultPxMaterial());
    GetDynamicsScene()->addActor(*body);
    // Steps before measuring let buffers that are created on first use appear before the baseline
    // is taken.
    for (int i = 0; i < 3; ++i)
        m_Manager->FixedUpdate();

    MemoryManager& memory = GetMemoryManager();
    auto engineBytes = [&]() {
        // Signed, since the total may shrink between two readings and the difference would then be
        // negative.
        long long total = 0;
        for (int i = 0; i < memory.GetAllocatorCount(); ++i)
            total += (long long)memory.GetAllocatorAtIndex(i)->GetAllocatedMemorySize();
        return total;
    };
    const long long engineBefore = engineBytes();
    const long long kitBefore = rbk::testing::GetKitAllocatedBytes();
    for (int i = 0; i < 5; ++i)
        m_Manager->FixedUpdate();
    // Both sides are changes over the same five steps. If a step took 100 bytes from an engine
    // allocator outside the kit and kept them, the right side would be 100 larger.
    EXPECT_EQ(rbk::testing::GetKitAllocatedBytes() - kitBefore, engineBytes() - engineBefore);

    GetDynamicsScene()->removeActor(*body);
    body->release();
    DestroyJobQueue();
}
