/*
 * Builds a small constant controller by hand, derives its runtime records from it and checks their
 * sizes, their starting values and their clean release. The fixture is the shared input: the
 * animation set is created from its controller first, and clip memories, controller memory and
 * workspace are then created from that set. Constant data lives in a chained allocator and runtime
 * records in a guard allocator, so the live block count shows whether the destroy functions return
 * everything the create functions took. The last test covers the structure check of a controller,
 * spoiled in one respect at a time, and the old member names its class registers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "TalvineClipBuilder.h"
#include "TalvineHumanoid.h"
#include "TalvineStateMachineBuilder.h"

namespace
{
namespace animation = talvine::animation;
namespace statemachine = talvine::statemachine;

// A controller of two machines: machine 0 with two motion sets (a 1D tree of two leaves, and a leaf in the second
// set), machine 1 with one leaf state. Layers: base on machine 0, a synchronized layer on its second motion set, a
// layer on machine 1 and a layer without machine.
struct ControllerFixture
{
    // Parameters, states, machines and layers are built before the controller that points to them.
    // Without layers, the machines and parameters are still there, so only the parts that depend
    // on layers should shrink.
    ControllerFixture(talvine::memory::Allocator& alloc, bool withLayers = true)
    {
        using talvine_test::MakeTestLeaf;
        using talvine_test::MakeTestTree;
        // Three parameters, created as floats and then retyped: a float with ID 1, a trigger with
        // ID 2 and a bool with ID 3. m_Index is the slot among the values of the parameter's
        // storage type, not its position in this array. Trigger and bool take slots 0 and 1 of the
        // bool values, while the float takes slot 0 of the floats.
        parameters = talvine::CreateValueArrayConstant(talvine::kFloatType, 3, alloc);
        parameters->m_ValueArray[0].m_ID = 1;
        parameters->m_ValueArray[1].m_ID = 2;
        parameters->m_ValueArray[1].m_Type = talvine::kTriggerType;
        parameters->m_ValueArray[1].m_Index = 0;
        parameters->m_ValueArray[2].m_ID = 3;
        parameters->m_ValueArray[2].m_Type = talvine::kBoolType;
        parameters->m_ValueArray[2].m_Index = 1;
        parameters->m_ValueArray[0].m_Index = 0;
        // The defaults are created from the parameter description, so types and indices must be
        // final before this call. The two values set next are deliberately not zero: the
        // controller memory must show 0.75 and true, which a zeroed array would not.
        defaults = talvine::CreateValueArray(parameters, alloc);
        defaults->m_FloatValues[0] = 0.75f;
        defaults->m_BoolValues[1] = true;

        // State a has one tree for each of machine 0's two motion sets. The first tree has a 1D
        // node with children 1 and 2 at thresholds 0 and 1, and these are the leaves 50 and 51;
        // the second tree is the single leaf 52.
        talvine_test::TestStateDescription a;
        a.fullPathID = 10;
        a.trees = {MakeTestTree(alloc, {talvine_test::MakeTest1d(alloc, 1, {1, 2}, {0, 1}), MakeTestLeaf(alloc, 50),
                       MakeTestLeaf(alloc, 51)}),
            MakeTestTree(alloc, {MakeTestLeaf(alloc, 52)})};
        a.treeIndices = {0, 1};
        a.leafIDs = {{50, 51}, {52}};
        // Offsets give the first clip of each tree. The first tree covers clips 0 and 1, the
        // second starts at 2, and state b below starts at 3. Together they use clips 0 to 3, which
        // is why the tests pass a clip count of 4.
        a.indexOffsets = {0, 2};
        talvine_test::TestStateDescription b;
        b.fullPathID = 20;
        b.trees = {MakeTestTree(alloc, {MakeTestLeaf(alloc, 53)})};
        b.treeIndices = {0};
        b.leafIDs = {{53}};
        b.indexOffsets = {3};
        // The last argument is the number of motion sets. It has to agree with the trees above: 2
        // for the machine of state a and 1 for the machine of state b.
        machines = {talvine_test::MakeTestStateMachine(alloc, {talvine_test::MakeTestState(alloc, a)}, {}, {}, 0, 2),
            talvine_test::MakeTestStateMachine(alloc, {talvine_test::MakeTestState(alloc, b)}, {}, {}, 0, 1)};
        if (withLayers)
        {
            // Column by column, these are the four layers. Layers 0 and 1 share machine 0 and
            // differ only in motion set; 0xFFFFFFFF in the last column means the layer has no
            // machine.
            const uint32_t machineOf[4] = {0, 0, 1, 0xFFFFFFFFu};
            const uint32_t motionSetOf[4] = {0, 1, 0, 0};
            for (int l = 0; l < 4; ++l)
            {
                animation::LayerConstant* layer = alloc.Construct<animation::LayerConstant>();
                layer->m_StateMachineIndex = machineOf[l];
                layer->m_StateMachineMotionSetIndex = motionSetOf[l];
                // Gives the weights 1, 0.25, 0.5 and 0.75. They all differ, so a layer weight
                // stored in the wrong slot would be noticed.
                layer->m_DefaultWeight = l == 0 ? 1.0f : 0.25f * float(l);
                layers.push_back(layer);
            }
        }
        controller = alloc.Construct<animation::ControllerConstant>();
        // The tests later edit layers and machines through the fixture's own vectors. The
        // controller sees these edits because it refers to the same records.
        talvine_test::SetTestPointerArray(alloc, controller->m_LayerCount, controller->m_LayerArray, layers);
        talvine_test::SetTestPointerArray(alloc, controller->m_StateMachineCount, controller->m_StateMachineArray, machines);
        controller->m_Values = parameters;
        controller->m_DefaultValues = defaults;
        // Five animated floats, a number that differs from the three parameters. The blending
        // buffers checked later must therefore be sized from this description and not from the
        // parameters.
        animated = talvine::CreateValueArrayConstant(talvine::kFloatType, 5, alloc);
    }

    talvine::ValueArrayConstant* parameters;
    talvine::ValueArray* defaults;
    std::vector<animation::LayerConstant*> layers;
    std::vector<statemachine::StateMachineConstant*> machines;
    animation::ControllerConstant* controller;
    talvine::ValueArrayConstant* animated;
};

TEST(ControllerRecords, AnimationSetAndMemory)
{
    talvine::memory::ChainedAllocator constants(4096);
    ControllerFixture f(constants);
    talvine_test::TalvineGuardAllocator alloc;
    animation::AnimationSet* set = animation::CreateAnimationSet(f.controller, 4, alloc);
    EXPECT_EQ(set->m_MaxBlendCount, 4u); // twice the 1D tree's 2
    EXPECT_EQ(set->m_LayerCount, 4u);
    EXPECT_EQ(set->m_ClipCount, 4u);
    // One index for each of the three parameters. A new set is unbound, so indices and strides are
    // -1, clip constants and layer masks are null and the flags are 0.
    EXPECT_EQ(set->m_ValueIndexCount, 3u);
    EXPECT_EQ(set->m_ValueIndexArray[2], -1);
    EXPECT_EQ(set->m_LayerMaskArray[3], nullptr);
    EXPECT_EQ(set->m_GravityWeightIndex, -1);
    EXPECT_EQ(set->m_IntegerStride, -1);
    EXPECT_EQ(set->m_Flags, 0u);
    EXPECT_EQ(set->m_ClipArray[3].m_ClipIndex, -1);
    EXPECT_EQ(set->m_ClipArray[3].m_ClipConstant, nullptr);
    EXPECT_EQ(set->m_DynamicValuesConstant, nullptr);

    // Trees of one leaf still give 2: one leaf for each state of a transition.
    f.layers[0]->m_StateMachineIndex = 1;
    f.layers[1]->m_StateMachineIndex = 1;
    // Machine 1 has only motion set 0, so the synchronized layer's index of 1 has to change
    // together with its machine. Now no layer uses the 1D tree, and the blend count falls from 2 *
    // 2 = 4 to 2 * 1 = 2.
    f.layers[1]->m_StateMachineMotionSetIndex = 0;
    animation::AnimationSet* single = animation::CreateAnimationSet(f.controller, 4, alloc);
    EXPECT_EQ(single->m_MaxBlendCount, 2u);
    f.layers[0]->m_StateMachineIndex = 0;
    f.layers[1]->m_StateMachineIndex = 0;
    f.layers[1]->m_StateMachineMotionSetIndex = 1;

    // Clip memories: a dense clip of 3 curves and 2 constants whose bindings use 1 curve. With the used-curves-only
    // flag the memory still holds the 3 sampled curves, and the output the largest request.
    talvine_test::ClipBuilderDescription d;
    d.denseFrameCount = 2;
    d.denseCurveCount = 3;
    d.sampleRate = 1.0f;
    d.denseSamples = {1, 2, 3, 4, 5, 6};
    d.constants = {7, 8};
    animation::ClipMuscleConstant* muscle = constants.Construct<animation::ClipMuscleConstant>(16);
    muscle->m_Clip = talvine_test::BuildTestClip(d, constants);
    // The clip is attached by hand and belongs to the other allocator. The live block count at the
    // end therefore covers only what the set and its memories took from the guard allocator.
    set->m_ClipArray[1].m_ClipConstant = muscle;
    set->m_ClipArray[1].m_TotalUsedCurveCount = 1;
    for (bool usedOnly : {false, true})
    {
        animation::AnimationSetMemory* memory = animation::CreateAnimationSetMemory(set, usedOnly, alloc);
        // A clip entry without a constant gets no memory; readers of this array must expect null
        // entries.
        EXPECT_EQ(memory->m_ClipMemoryArray[0], nullptr);
        ASSERT_NE(memory->m_ClipMemoryArray[1], nullptr);
        // Without the flag the count is 3 sampled curves + 2 constants = 5. With it the constants
        // drop out, but the one used curve does not reduce the 3 sampled ones.
        EXPECT_EQ(memory->m_ClipMemoryArray[1]->m_ValueCount, usedOnly ? 3 : 5);
        animation::ClipInput input;
        input.m_Time = 0.5f;
        animation::EvaluateClip(*muscle->m_Clip, input, *memory->m_ClipMemoryArray[1], *memory->m_ClipOutput);
        // Curve 2 is 3 in the first frame and 6 in the second. At one frame a second, time 0.5
        // lies halfway: 3 + 0.5 * (6 - 3) = 4.5.
        EXPECT_EQ(memory->m_ClipOutput->m_Values[2], 4.5f);
        // Checked after the evaluation and before the destroy call, while the blocks it wrote to
        // still exist. This is what would catch an output or a memory sized too small for the
        // sampled curves.
        EXPECT_TRUE(alloc.GuardsIntact()) << usedOnly;
        animation::DestroyAnimationSetMemory(memory, alloc);
    }
    animation::DestroyAnimationSet(set, alloc);
    animation::DestroyAnimationSet(single, alloc);
    // Destroying null is allowed and must not disturb the allocator's count.
    animation::DestroyAnimationSet(nullptr, alloc);
    animation::DestroyAnimationSetMemory(nullptr, alloc);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST(ControllerRecords, ControllerMemoryAndWorkspace)
{
    talvine::memory::ChainedAllocator constants(4096);
    talvine_test::TestHumanoidOptions humanoidOptions;
    animation::AvatarConstant humanAvatar;
    humanAvatar.m_Human = talvine_test::CreateTestHumanoid(humanoidOptions, constants);
    // Its m_Human is left unset, which is the only difference from the avatar above and makes it a
    // generic one.
    animation::AvatarConstant genericAvatar;
    struct Case
    {
        const char* name;
        const animation::AvatarConstant* avatar;
        bool needsMotion;
        bool withLayers;
    };
    // Motion and humanoid buffers depend on separate inputs: the flag and the avatar. The generic
    // avatar with motion tells the two apart, and the last case also passes a null avatar, which
    // counts as not human.
    const Case cases[] = {{"generic", &genericAvatar, false, true}, {"generic with motion", &genericAvatar, true, true},
        {"humanoid", &humanAvatar, true, true}, {"no layers", nullptr, false, false}};
    for (const Case& c : cases)
    {
        ControllerFixture f(constants, c.withLayers);
        // A new allocator for each case, so a leaked block is reported under the name of the case
        // that leaked it.
        talvine_test::TalvineGuardAllocator alloc;
        animation::AnimationSet* set = animation::CreateAnimationSet(f.controller, 4, alloc);
        const bool humanoid = animation::IsHumanAvatar(c.avatar);
        animation::ControllerMemory* memory =
            animation::CreateControllerMemory(f.controller, c.avatar, set, f.animated, c.needsMotion, alloc);
        EXPECT_EQ(memory->m_StateMachineCount, 2u) << c.name;
        EXPECT_EQ(memory->m_LayerCount, c.withLayers ? 4u : 0u) << c.name;
        EXPECT_EQ(memory->m_FirstEval, 0u);
        EXPECT_EQ(memory->m_Values->m_FloatValues[0], 0.75f) << c.name;
        EXPECT_TRUE(memory->m_Values->m_BoolValues[1]) << c.name;
        // Machine memory is kept once for each machine, not for each layer. Machine 0 serves two
        // layers, yet there is one memory with room for its 2 motion sets.
        EXPECT_EQ(memory->m_StateMachineMemory[0]->m_MotionSetCount, 2u);
        if (c.withLayers)
        {
            for (uint32_t l = 0; l < 4; ++l)
            {
                EXPECT_EQ(memory->m_LayerWeights[l], l == 0 ? 1.0f : 0.25f * float(l));
                // Each layer has two blending states, one in each array, and both must be
                // allocated alike. The motion and human pose parts exist only when the case asks
                // for them.
                for (const animation::BlendingState<false>* state :
                    {&memory->m_BlendingStateArray[l], &memory->m_InteruptedTransitionsBlendingStateArray[l]})
                {
                    // The layer without machine (3) has them too.
                    EXPECT_EQ(state->m_DynamicValuesBlending->m_FloatCount, 5u) << c.name << " layer " << l;
                    EXPECT_EQ(state->m_DynamicValuesBlendingMask->m_FloatCount, 5u);
                    EXPECT_EQ(state->m_MotionBlending.IsNull(), !c.needsMotion) << c.name;
                    EXPECT_EQ(state->m_HumanPoseBlending.IsNull(), !humanoid) << c.name;
                    if (!state->m_MotionBlending.IsNull())
                    {
                        EXPECT_EQ(reinterpret_cast<uintptr_t>(state->m_MotionBlending.Get()) % 16, 0u);
                    }
                }
            }
        }
        else
        {
            // With no layers the arrays are null instead of pointing to empty blocks.
            EXPECT_TRUE(memory->m_BlendingStateArray.IsNull() && memory->m_LayerWeights.IsNull());
        }

        animation::ControllerWorkspace* workspace =
            animation::CreateControllerWorkspace(f.controller, c.avatar, set, f.animated, c.needsMotion, alloc);
        EXPECT_EQ(workspace->m_StateMachineCount, 2u);
        // Sized for the machine with the most motion sets: the larger of 2 and 1, not their sum of
        // 3.
        EXPECT_EQ(workspace->m_MotionSetCount, 2u);
        EXPECT_EQ(workspace->m_MotionSetTimingWeights[1], 0.0f);
        EXPECT_EQ(workspace->m_StateMachineOutputArray[0]->m_CurrentState.m_Leaves[1].m_WeightArray != nullptr, true);
        EXPECT_EQ(workspace->m_StateMachineWorkspaceArray[0]->m_StateWorkspace->m_BlendTreeOutputArray[0]->m_MaxBlendCount,
            set->m_MaxBlendCount);
        const animation::BlendingState<true>& clips = *workspace->m_BlendingClipState;
        EXPECT_EQ(clips.m_Size, set->m_MaxBlendCount);
        EXPECT_EQ(clips.m_MotionBlendingArray != nullptr, c.needsMotion) << c.name;
        EXPECT_EQ(clips.m_HumanPoseBlendingArray != nullptr, humanoid) << c.name;
        EXPECT_NE(clips.m_DynamicValuesBlendingArray[3], nullptr);
        EXPECT_EQ(workspace->m_LayerBlendingState.m_DynamicValuesBlendingMask.IsNull(), true);
        EXPECT_EQ(workspace->m_LayerBlendingState.m_MotionBlending.IsNull(), !c.needsMotion);
        // Every layer can fill a whole blend: 4 layers * 4 clips = 16 entries, or 0 without
        // layers. The guard below is needed because the index of the last entry would wrap around
        // at capacity 0.
        EXPECT_EQ(workspace->m_BlendingClipCapacity, (c.withLayers ? 4u : 0u) * set->m_MaxBlendCount);
        if (workspace->m_BlendingClipCapacity > 0)
        {
            // Looks at the last entry, so the starting values must have been written through to
            // the end of the array. Indices start at -1 and the time scale at 1; the other numbers
            // start at 0.
            const animation::BlendingClip& clip = workspace->m_BlendingClipArray[workspace->m_BlendingClipCapacity - 1];
            EXPECT_EQ(clip.m_ClipIndex, -1);
            EXPECT_EQ(clip.m_LayerIndex, -1);
            EXPECT_EQ(clip.m_Weight + clip.m_PreviousClipTime + clip.m_ClipTime, 0.0f);
            EXPECT_EQ(clip.m_TimeScale, 1.0f);
            EXPECT_EQ(clip.m_StateFullPathID, 0u);
            EXPECT_FALSE(clip.m_FirstEvaluation);
        }
        // Two flags although only one parameter is a trigger: the flags follow the bool slots,
        // which trigger and bool share.
        EXPECT_EQ(workspace->m_TriggerResetFlagCount, 2u);
        EXPECT_NE(workspace->m_UnwrittenValueMask, nullptr);

        animation::DestroyControllerWorkspace(workspace, alloc);
        animation::DestroyControllerMemory(memory, alloc);
        animation::DestroyAnimationSet(set, alloc);
        animation::DestroyControllerWorkspace(nullptr, alloc);
        animation::DestroyControllerMemory(nullptr, alloc);
        animation::DestroyBlendingState(nullptr, alloc);
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << c.name;
        EXPECT_TRUE(alloc.GuardsIntact()) << c.name;
    }
}

TEST(ControllerRecords, StructureCheckAndNameConversion)
{
    struct Case
    {
        const char* name;
        // Changes one thing in a new fixture, so a rejected case has one known cause. The lambdas
        // capture nothing, which lets them convert to a plain function pointer.
        void (*spoil)(ControllerFixture&);
        // The clip count given to the check. The fixture needs 4, because state b's single leaf
        // uses clip 3.
        uint32_t clips;
        bool valid;
    };
    // Most bad values lie just past the end. The machines are 0 and 1, so index 2 fails, while the
    // unspoiled fixture passes even though its last layer has no machine. An offset of 3 places
    // the first tree's two leaves at clips 3 and 4, one too many for 4 clips. Machine 1 has one
    // state, so a default state of 1 does not exist.
    const Case cases[] = {
        {"fixture", [](ControllerFixture&) {}, 4, true},
        {"machine index past the machines", [](ControllerFixture& f) { f.layers[2]->m_StateMachineIndex = 2; }, 4, false},
        {"motion set past the machine's", [](ControllerFixture& f) { f.layers[1]->m_StateMachineMotionSetIndex = 2; }, 4,
            false},
        {"leaves past the clips", [](ControllerFixture&) {}, 3, false},
        {"leaf offset past the clips",
            [](ControllerFixture& f) { f.machines[0]->m_StateConstantArray[0]->m_LeafInfoArray[0].m_IndexOffset = 3; }, 4,
            false},
        {"no parameters", [](ControllerFixture& f) { f.controller->m_Values.Reset(); }, 4, false},
        {"no defaults", [](ControllerFixture& f) { f.controller->m_DefaultValues.Reset(); }, 4, false},
        {"malformed machine", [](ControllerFixture& f) { f.machines[1]->m_DefaultState = 1; }, 4, false},
        {"more motion sets than layers", [](ControllerFixture& f) { f.machines[0]->m_MotionSetCount = 0x40000001u; },
            4, false},
    };
    for (const Case& c : cases)
    {
        talvine::memory::ChainedAllocator constants(4096);
        ControllerFixture f(constants);
        c.spoil(f);
        EXPECT_EQ(animation::IsValidControllerConstant(*f.controller, c.clips), c.valid) << c.name;
    }

    // The initializations run before the class registers its names, and the cleanup comes after
    // the last lookup, because the pointers read in between come from the global table.
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    animation::ControllerConstant::InitializeClass();
    // The lookup goes from the current member name to the set of older names accepted for it. Data
    // stored under m_HumanLayerArray is thus still read into m_LayerArray.
    const AllowNameConversions::OldNames* layers =
        GetAllowNameConversions(GetGlobalAllowNameConversions(), "ControllerConstant", "m_LayerArray");
    // ASSERT ends the test here, so the next line never goes through a null pointer.
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->count("m_HumanLayerArray"), 1u);
    const AllowNameConversions::OldNames* count =
        GetAllowNameConversions(GetGlobalAllowNameConversions(), "ControllerConstant", "m_LayerCount");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->count("m_HumanLayerCount"), 1u);
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
}
} // namespace
