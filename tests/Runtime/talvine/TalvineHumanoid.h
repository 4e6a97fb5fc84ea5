#pragma once

#include <cstdint>

#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/memory.h"

// A synthetic humanoid for the human pose, retargeting, muscle clip and IK tests: node 0 the body root, the hips its
// child, the 24 bones in a T-pose (up +y, facing +z, the right side at +x), the index finger of each hand with its
// three phalanges, limb axes of types 1, 2, 3 and 0 with limits, foot axes with their lengths, default masses.
namespace talvine_test
{
struct TestHumanoidOptions
{
    bool neck = true;
    bool chest = true;
    bool leftShoulder = true;
    bool rightShoulder = true;
    // The hand flags; the finger nodes and hand descriptions exist either way.
    bool leftHand = true;
    bool rightHand = true;
    float scale = 1.0f;
};

const float kTestHumanoidLeftFootLength = 0.12f;
const float kTestHumanoidRightFootLength = 0.14f;

// The human, its skeleton, reference pose and hands all come from `alloc`; m_RootX is the reference pose's body root.
talvine::human::Human* CreateTestHumanoid(const TestHumanoidOptions& options, talvine::memory::Allocator& alloc);
// Returns every block to `alloc`; accepts null.
void DestroyTestHumanoid(talvine::human::Human* human, talvine::memory::Allocator& alloc);

// The skeleton node of a phalange (0 proximal, 1 intermediate, 2 distal) of a hand's index finger.
int32_t TestHumanoidFingerNode(const talvine::human::Human* human, bool left, int32_t phalange);

// A pose with every muscle and finger value set (within -0.6 .. 0.6), a turned root and four turned goals; `seed`
// varies the values.
void FillTestHumanPose(talvine::human::HumanPose* pose, float seed);
} // namespace talvine_test
