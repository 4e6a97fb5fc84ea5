// Height fields through the physics module's slots: one kit height field holding a copy of the samples' heights,
// released by the other slot.
#include <gtest/gtest.h>

#include <vector>

#include "DynamicsWorld.h"
#include "Platform/RigidBodyKit/RigidBodyKit.h"
#include "Platform/RigidBodyKit/KitTestHooks.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsModule.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
class HeightFieldTest : public DynamicsWorld
{
protected:
    void TearDown() override
    {
        CleanupModule_Physics();
        DynamicsWorld::TearDown();
    }
};
}

TEST_F(HeightFieldTest, TheModuleMakesAndReleasesAKitHeightField)
{
    InitializeModule_Physics(nullptr);
    ASSERT_NE(GetIPhysics(), nullptr);
    IPhysics& physics = *GetIPhysics();

    // 3 rows × 2 columns; materials and the tessellation bit ride above the 16 height bits.
    const int16_t heights[6] = {0, 1, -2, 32766, -32768, 7};
    std::vector<uint32_t> samples;
    for (int16_t h : heights)
        samples.push_back(rbk::MakeHeightFieldSample(h, 0, true, 0));
    EXPECT_EQ(samples[1], 0x00800001u);
    EXPECT_EQ(samples[2], 0x0080FFFEu);
    EXPECT_EQ(rbk::MakeHeightFieldSample(5, 3, false, 9), 0x09030005u);
    rbk::HeightFieldDesc desc;
    desc.nbRows = 3;
    desc.nbColumns = 2;
    desc.samples.data = samples.data();
    desc.samples.stride = 4;
    desc.thickness = -2.0f;
    desc.convexEdgeThreshold = 4.0f;

    const int before = rbk::testing::GetLiveHeightFieldCount();
    void* made = physics.CreateNxHeightField(&desc);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(rbk::testing::GetLiveHeightFieldCount(), before + 1);
    rbk::HeightField& field = *static_cast<rbk::HeightField*>(made);
    EXPECT_EQ(field.getNbRows(), 3u);
    EXPECT_EQ(field.getNbColumns(), 2u);
    EXPECT_EQ(field.getThickness(), -2.0f);
    EXPECT_EQ(field.getConvexEdgeThreshold(), 4.0f);
    // The kit keeps its own copy: the caller's buffer may go.
    samples.assign(samples.size(), 0);
    const int16_t* kept = rbk::testing::GetHeightFieldHeights(field);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(kept[i], heights[i]) << i;

    physics.ReleaseHeightField(made);
    EXPECT_EQ(rbk::testing::GetLiveHeightFieldCount(), before);

    // An unusable description makes nothing.
    rbk::HeightFieldDesc empty;
    EXPECT_EQ(physics.CreateNxHeightField(&empty), nullptr);
    EXPECT_EQ(physics.CreateNxHeightField(nullptr), nullptr);
    EXPECT_EQ(rbk::testing::GetLiveHeightFieldCount(), before);
}
