/*
 * Writes a PhysicsManager into a serialized file in a temporary folder, loads it back from disk
 * and compares the fields. One test takes the manager from the complete game data, one changes its
 * settings through a builder, and one patches a field name in the written bytes to imitate an
 * older layout. The loaded managers are separate objects that each test destroys itself, next to
 * the ones it wrote. The fixture starts the runtime and the asynchronous reader before each test
 * and removes the folder afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataWriter/SerializedFileWriter.h"

#include "BuiltDataTestSupport.h"

namespace
{
class PhysicsManagerData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeDataBuilderRuntime();
        InitializeAsyncReadManager();
        // mkdtemp replaces the X characters in place, so the name has to be a writable array. It
        // returns a pointer into that array, which is why the path is copied into the member.
        char name[] = "/tmp/korva_physics_data_XXXXXX";
        const char* made = mkdtemp(name);
        ASSERT_NE(made, nullptr);
        m_Folder = made;
    }
    void TearDown() override { builttest::RemoveFolder(m_Folder); }

    std::string m_Folder;
};
}

TEST_F(PhysicsManagerData, MainDataHoldsTheDefaults)
{
    ASSERT_NE(nullptr, GetDynamicsSDK());
    DataBuilder builder;
    BuildGameData(builder);
    ASSERT_TRUE(builder.WriteFiles(m_Folder));
    std::vector<PhysicsManager*> managers =
        builttest::ReadObjectsOfClass<PhysicsManager>(m_Folder + "/mainData", ClassID(PhysicsManager));
    ASSERT_EQ(1u, managers.size());
    EXPECT_EQ(Vector3f(0.0f, -9.81f, 0.0f), managers[0]->GetGravity());
    EXPECT_EQ(6, managers[0]->GetSolverIterationCount());
    // One 32-bit row per layer with every bit set: all pairs of layers collide.
    EXPECT_EQ(std::vector<uint32_t>(32, 0xFFFFFFFFu), managers[0]->GetLayerCollisionMatrix());
    DestroySingleObject(managers[0]);
    builder.DestroyObjects();
}

TEST_F(PhysicsManagerData, EveryFieldOffItsDefaultLoads)
{
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("physicsData");
    PhysicsManager* written = static_cast<PhysicsManager*>(file.Produce(ClassID(PhysicsManager)));
    ASSERT_NE(nullptr, written);
    written->SetGravity(Vector3f(0.5f, -3.0f, 1.0f));
    written->SetBounceThreshold(3.5f);
    written->SetSleepThreshold(0.02f);
    written->SetDefaultContactOffset(0.04f);
    written->SetSolverIterationCount(12);
    written->SetRaycastsHitTriggers(false);
    written->SetEnableAdaptiveForce(true);
    // Clears bit 0 of row 0, so layer 0 ignores itself. The pair (0, 0) is its own mirror, so no
    // other row has to change with it.
    written->GetLayerCollisionMatrix()[0] = 0xFFFFFFFEu;
    ASSERT_TRUE(builder.WriteFiles(m_Folder));
    // Taken while the builder still owns the written object. Comparing these bytes with those of
    // the loaded object also covers serialized fields that have no expectation of their own.
    const std::vector<uint8_t> bytes = WriteObjectBytes(*written);

    std::vector<PhysicsManager*> managers =
        builttest::ReadObjectsOfClass<PhysicsManager>(m_Folder + "/physicsData", ClassID(PhysicsManager));
    ASSERT_EQ(1u, managers.size());
    PhysicsManager& loaded = *managers[0];
    EXPECT_EQ(Vector3f(0.5f, -3.0f, 1.0f), loaded.GetGravity());
    // Exact comparison is right here, because a float stored in binary comes back with the same
    // bits.
    EXPECT_EQ(3.5f, loaded.GetBounceThreshold());
    EXPECT_EQ(0.02f, loaded.GetSleepThreshold());
    EXPECT_EQ(0.04f, loaded.GetDefaultContactOffset());
    EXPECT_EQ(12, loaded.GetSolverIterationCount());
    EXPECT_FALSE(loaded.GetRaycastsHitTriggers());
    EXPECT_TRUE(loaded.GetEnableAdaptiveForce());
    EXPECT_TRUE(loaded.GetIgnoreCollision(0, 0));
    EXPECT_EQ(bytes, WriteObjectBytes(loaded));
    DestroySingleObject(managers[0]);
    builder.DestroyObjects();
}

// A file whose stored layout still names the bounce threshold "m_BounceTreshold" loads it into the field.
TEST_F(PhysicsManagerData, TheOldBounceThresholdNameLoads)
{
    // Made outside any builder, so the test destroys it itself at the end.
    PhysicsManager* written =
        static_cast<PhysicsManager*>(Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
    written->SetBounceThreshold(6.5f);
    written->SetSolverIterationCount(9);
    SerializedFileContents contents;
    WrittenObject object;
    object.localID = 1;
    object.object = written;
    contents.objects.push_back(object);
    SerializedFileWriteOptions options;
    // The type trees put the field names into the file; without them there would be no name to
    // patch.
    options.typeTrees = true;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(WriteSerializedFile(contents, options, bytes));

    // Same length, so that no string offset moves: the old name ends one byte early.
    const char current[] = "m_BounceThreshold";
    // The array has the 18 bytes of the current name; the 16 characters of the old one are
    // followed by two zeros.
    const char old[sizeof(current)] = "m_BounceTreshold";
    // The search includes the terminating zero, so a longer name that merely starts the same does
    // not match.
    auto found = std::search(bytes.begin(), bytes.end(), current, current + sizeof(current));
    ASSERT_NE(bytes.end(), found);
    std::copy(old, old + sizeof(old), found);
    const std::string path = m_Folder + "/oldPhysics";
    {
        // The inner block closes the stream, so that all bytes are in the file before it is read.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    }

    std::vector<PhysicsManager*> managers =
        builttest::ReadObjectsOfClass<PhysicsManager>(path, ClassID(PhysicsManager));
    ASSERT_EQ(1u, managers.size());
    EXPECT_EQ(6.5f, managers[0]->GetBounceThreshold());
    // A field under its unchanged name must still load beside the renamed one.
    EXPECT_EQ(9, managers[0]->GetSolverIterationCount());
    DestroySingleObject(managers[0]);
    DestroySingleObject(written);
}
