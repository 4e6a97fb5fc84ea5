/*
 * Assembles a complete small animation controller in memory, with values, parameters, state
 * machines, layers, avatar and clip set, and steps it frame by frame. A test sets the option
 * members, calls Build once, then calls Frame repeatedly and reads results through Out and
 * Parameters. The records are created from one chained allocator and refer to each other by
 * pointer, so Build goes from the constants to the memories and workspaces that are sized from
 * them. Clip curves are simple functions of time, which lets expected blends be worked out by
 * hand.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/animation/controllerbinding.h"
#include "Runtime/talvine/animation/layerevaluation.h"
#include "Runtime/talvine/statemachine/statemachine.h"
#include "TalvineMuscleClipBuilder.h"
#include "TalvineStateMachineBuilder.h"

// The generic controller fixture of the layer and avatar evaluation tests (header only).
namespace talvine_test
{
namespace layerfixture_names
{
namespace animation = talvine::animation;
namespace statemachine = talvine::statemachine;
namespace human = talvine::human;
namespace skeleton = talvine::skeleton;
} // namespace layerfixture_names
using namespace layerfixture_names;

// Animated values of the generic fixture: one position, one rotation and four floats (F0, F1, F2 that no clip binds,
// and P that drives a controller parameter).
enum LayerBlendValue
{
    // The order matters: it is the index into the value array. The floats start at 2, so a value's
    // place among the floats is its number minus kLBF0, for example 5 - 2 = 3 for P.
    kLBPos = 0,
    kLBRot,
    kLBF0,
    kLBF1,
    kLBF2,
    kLBParam,
    kLBValueCount
};

// Parameters: the blend of the base tree, the parameter P animates, a trigger.
const uint32_t kLBBlendID = 1;
// Second in the parameter array, which is the position that the clip set's value index table uses
// to link it to kLBParam.
const uint32_t kLBAnimatedID = 2;
const uint32_t kLBTriggerID = 3;

// Clip curves, in order: position x y z, rotation x y z w, F0, F1, P.
struct LayerBlendClipShape
{
    // Functions of clip time in seconds. All six must be set, because each one becomes a curve.
    std::function<float(float)> f0, f1, p, px, py, pz;
};

// A generic clip of ten dense curves over 0..1 s (no muscle values).
// With `motion`, seven more curves move the motion transform along +x at 1 per clip second.
inline animation::ClipMuscleConstant* MakeLayerBlendClip(const LayerBlendClipShape& s, bool motion,
    talvine::memory::Allocator& alloc)
{
    talvine_test::MuscleClipBuilderDescription d;
    auto zero = [](float) { return 0.0f; };
    auto one = [](float) { return 1.0f; };
    // This order fixes the curve numbers that the bindings in Build rely on: position 0 to 2,
    // rotation 3 to 6, F0 7, F1 8, P 9. The rotation is constant at (0, 0, 0, 1), the identity.
    const std::vector<std::function<float(float)>> curves = {s.px, s.py, s.pz, zero, zero, zero, one, s.f0, s.f1, s.p};
    for (const auto& c : curves)
        d.curves.push_back({0, c});
    // Added after the ten value curves, so the motion curves get numbers 10 to 16 and the bindings
    // stay valid.
    if (motion)
        talvine_test::AddTransformCurves(d, animation::kMotionTDoF,
            [](float t) { return math::xform(math::float4(t, 0.0f, 0.0f, 0.0f), math::quatIdentity(),
                              math::float4(1.0f, 1.0f, 1.0f, 1.0f)); });
    animation::ClipMuscleConstant* clip = talvine_test::BuildTestMuscleClip(d, alloc);
    // Clears the links from muscle values to curves; otherwise the generic curves could be read as
    // muscle values.
    for (int32_t& index : clip->m_IndexArray)
        index = -1;
    // Links the seven motion lanes back to their curves, lane 0 to curve 10 and lane 6 to curve
    // 16. Without motion the loop does not run and the whole index array stays at -1.
    for (int32_t lane = 0; motion && lane < 7; ++lane)
        clip->m_IndexArray[animation::kMotionTDoF + lane] = 10 + lane;
    clip->m_StartX = math::xform();
    return clip;
}

// Copies the values into allocator memory, so the result outlives the vector passed in, which is
// often a temporary.
template<class T>
inline T* LayerBlendArray(talvine::memory::Allocator& alloc, const std::vector<T>& values)
{
    T* data = alloc.ConstructArray<T>(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        data[i] = values[i];
    return data;
}

// A generic controller of three layers over four clips:
//   layer 0 (machine 0): a 1D tree of clips A and B on the blend parameter (thresholds 0 and 1);
//   layer 1 (machine 1): clip C, override, weight 0.5, its layer mask without F1;
//   layer 2 (machine 2): clip D, additive, weight 1.
// A: F0 = t, F1 = 10 + t, P = 2t, pos (t, 0, 0). B: F0 = 100 + t, F1 = 20 + t, P = 4t, pos (t, 1, 0).
// C: F0 = 1000, F1 = 2000, P = 0, pos (0, 0, 10). D binds F0 only: F0 = 5 + 3t.
struct TalvineLayerFixture
{
    TalvineLayerFixture() : alloc(1 << 16) {}

    // Option members must be set before this call, since they are read here and not in Frame. Call
    // it once per fixture: machines and layers are appended to, so a second call would add to the
    // first. Use 1 to 3 layers, because layer l refers to machine l and three machines are made.
    void Build(const human::Human* humanoid = nullptr, int32_t layerCount = 3)
    {
        // Animated values.
        animated = talvine::CreateValueArrayConstant(talvine::kFloatType, kLBValueCount, alloc);
        const uint32_t types[kLBValueCount] = {talvine::kPositionType, talvine::kQuaternionType, talvine::kFloatType,
            talvine::kFloatType, talvine::kFloatType, talvine::kFloatType};
        // The index counts within a type: position and rotation are both number 0 of their kind,
        // and the four floats are 0 to 3.
        const uint32_t indices[kLBValueCount] = {0, 0, 0, 1, 2, 3};
        for (uint32_t i = 0; i < kLBValueCount; ++i)
        {
            animated->m_ValueArray[i].m_ID = 500 + i;
            animated->m_ValueArray[i].m_Type = types[i];
            animated->m_ValueArray[i].m_Index = indices[i];
        }
        defaults = talvine::CreateValueArray(animated, alloc);
        // Defaults differ from each other and from what the clips produce for the same value, so a
        // test can tell an unwritten value from an animated one. F2 is bound by no clip, and 42
        // marks it.
        defaults->m_PositionValues[0] = math::float4(7.0f, 8.0f, 9.0f, 0.0f);
        defaults->m_FloatValues[0] = -1.0f;
        defaults->m_FloatValues[1] = -2.0f;
        defaults->m_FloatValues[2] = 42.0f;
        defaults->m_FloatValues[3] = -4.0f;

        // Parameters.
        parameters = talvine::CreateValueArrayConstant(talvine::kFloatType, 3, alloc);
        parameters->m_ValueArray[0].m_ID = kLBBlendID;
        parameters->m_ValueArray[0].m_Index = 0;
        parameters->m_ValueArray[1].m_ID = kLBAnimatedID;
        parameters->m_ValueArray[1].m_Index = 1;
        parameters->m_ValueArray[2].m_ID = kLBTriggerID;
        // The array was created with float entries, so the trigger needs its type changed. Its
        // index is 0 again because it is the first of its own type.
        parameters->m_ValueArray[2].m_Type = talvine::kTriggerType;
        parameters->m_ValueArray[2].m_Index = 0;
        parameterDefaults = talvine::CreateValueArray(parameters, alloc);
        // Halfway between the thresholds 0 and 1 of the base tree, so neither A nor B is selected
        // alone.
        parameterDefaults->m_FloatValues[0] = 0.5f;

        // Machines: one state each (full path IDs 10, 20, 30).
        using talvine_test::MakeTestLeaf;
        using talvine_test::MakeTestTree;
        talvine_test::TestStateDescription base;
        base.fullPathID = 10;
        // Node 0 blends nodes 1 and 2, which are the leaves for clips A and B. The leaf IDs are
        // repeated in leafIDs in the same order.
        base.trees = {MakeTestTree(alloc, {talvine_test::MakeTest1d(alloc, kLBBlendID, {1, 2}, {0.0f, 1.0f}),
            MakeTestLeaf(alloc, 50), MakeTestLeaf(alloc, 51)})};
        base.treeIndices = {0};
        base.leafIDs = {{50, 51}};
        base.indexOffsets = {0};
        baseState = talvine_test::MakeTestState(alloc, base);
        std::vector<statemachine::StateConstant*> baseStates = {baseState};
        // Adds a state without a blend tree (tree index -1, no leaves) and a trigger transition to
        // it. The target 1 is its position in baseStates, so it has to be the second state pushed.
        if (withEmptyState)
        {
            talvine_test::TestStateDescription empty;
            empty.fullPathID = 11;
            empty.treeIndices = {-1};
            empty.leafIDs = {{}};
            emptyState = talvine_test::MakeTestState(alloc, empty);
            baseStates.push_back(emptyState);
            baseState->m_TransitionConstantCount = 0;
            talvine_test::SetTestPointerArray<statemachine::TransitionConstant>(alloc,
                baseState->m_TransitionConstantCount, baseState->m_TransitionConstantArray,
                {talvine_test::MakeTestTransition(alloc, 1,
                    {talvine_test::MakeTestCondition(alloc, statemachine::kConditionModeIf, kLBTriggerID, 0.0f)},
                    0.5f)});
        }
        machines.push_back(talvine_test::MakeTestStateMachine(alloc, baseStates, {}, {}, 0, 1));
        // Machines 1 and 2 are made even when fewer layers are asked for.
        for (uint32_t m = 1; m < 3; ++m)
        {
            talvine_test::TestStateDescription d;
            d.fullPathID = 10 * (m + 1);
            d.trees = {MakeTestTree(alloc, {MakeTestLeaf(alloc, 50 + m + 1)})};
            d.treeIndices = {0};
            d.leafIDs = {{50 + m + 1}};
            // Offsets continue after the base tree's two leaves, which take clips 0 and 1: machine
            // 1 starts at 2 (clip C) and machine 2 at 3 (clip D).
            d.indexOffsets = {m + 1};
            std::vector<statemachine::TransitionConstant*> transitions;
            // Both machines wait for the same trigger parameter, which lets a test see how one
            // trigger is shared between layers.
            if (sharedTrigger)
            {
                transitions.push_back(talvine_test::MakeTestTransition(alloc, 0,
                    {talvine_test::MakeTestCondition(alloc, statemachine::kConditionModeIf, kLBTriggerID, 0.0f)},
                    0.25f));
                // The target 0 is the machine's one state, so the transition leads back to itself
                // and needs this permission.
                transitions.back()->m_CanTransitionToSelf = true;
                transitions.back()->m_InterruptionSource = statemachine::kInterruptionSourceState;
            }
            // Has to be set before MakeTestState below reads the description.
            d.transitions = transitions;
            machines.push_back(talvine_test::MakeTestStateMachine(alloc, {talvine_test::MakeTestState(alloc, d)},
                {}, {}, 0, 1));
        }
        for (int32_t l = 0; l < layerCount; ++l)
        {
            animation::LayerConstant* layer = alloc.Construct<animation::LayerConstant>();
            layer->m_StateMachineIndex = uint32_t(l);
            layer->m_DefaultWeight = l == 1 ? 0.5f : 1.0f;
            layer->m_LayerBlendingMode = l == 2 ? animation::kLayerBlendingModeAdditive
                                                : animation::kLayerBlendingModeOverride;
            layer->m_BodyMask = human::HumanPoseMask();
            // Turns on all body parts bit by bit, so the body mask holds nothing back from any
            // layer.
            for (uint32_t b = 0; b < human::kLastMaskIndex; ++b)
                layer->m_BodyMask.set(b);
            layers.push_back(layer);
        }
        controller = alloc.Construct<animation::ControllerConstant>();
        talvine_test::SetTestPointerArray(alloc, controller->m_LayerCount, controller->m_LayerArray, layers);
        talvine_test::SetTestPointerArray(alloc, controller->m_StateMachineCount, controller->m_StateMachineArray,
            machines);
        controller->m_Values = parameters;
        controller->m_DefaultValues = parameterDefaults;

        // Avatar: a three-node skeleton, or the given humanoid.
        skeleton::Skeleton* avatarSkeleton = skeleton::CreateSkeleton(3, 0, alloc);
        for (int32_t n = 0; n < 3; ++n)
        {
            // A simple chain: node 0 has parent -1, node 1 hangs from 0, and node 2 from 1.
            avatarSkeleton->m_Node[n].m_ParentId = n - 1;
            avatarSkeleton->m_ID[n] = 900 + uint32_t(n);
        }
        skeleton::SkeletonPose* rest = skeleton::CreateSkeletonPose(avatarSkeleton, alloc);
        if (humanoid != nullptr)
        {
            // The humanoid's bone table holds node indices, so the avatar has to use the skeleton
            // those indices were made for. The three-node skeleton then stays unused in the
            // allocator.
            avatarSkeleton = const_cast<skeleton::Skeleton*>(humanoid->m_Skeleton.Get());
            rest = const_cast<skeleton::SkeletonPose*>(humanoid->m_SkeletonPose.Get());
        }
        avatar = animation::CreateAvatarConstant(avatarSkeleton, rest, rest, const_cast<human::Human*>(humanoid),
            nullptr, -1, math::xform(), alloc);

        // Animation set.
        set = animation::CreateAnimationSet(controller, 4, alloc);
        // The functions stand in the order of LayerBlendClipShape: F0, F1, P, then position x, y,
        // z.
        const LayerBlendClipShape shapes[4] = {
            {[](float t) { return t; }, [](float t) { return 10.0f + t; }, [](float t) { return 2.0f * t; },
                [](float t) { return t; }, [](float) { return 0.0f; }, [](float) { return 0.0f; }},
            {[](float t) { return 100.0f + t; }, [](float t) { return 20.0f + t; }, [](float t) { return 4.0f * t; },
                [](float t) { return t; }, [](float) { return 1.0f; }, [](float) { return 0.0f; }},
            {[](float) { return 1000.0f; }, [](float) { return 2000.0f; }, [](float) { return 0.0f; },
                [](float) { return 0.0f; }, [](float) { return 0.0f; }, [](float) { return 10.0f; }},
            {[](float t) { return 5.0f + 3.0f * t; }, [](float) { return 0.0f; }, [](float) { return 0.0f; },
                [](float) { return 0.0f; }, [](float) { return 0.0f; }, [](float) { return 0.0f; }},
        };
        for (uint32_t c = 0; c < 4; ++c)
        {
            // Motion curves go to A and B alone, the two clips of the base layer.
            clips[c] = MakeLayerBlendClip(shapes[c], withMotion && c < 2, alloc);
            // A clip given by the test replaces the generated one but keeps the bindings below, so
            // its value curves must follow the same numbering.
            if (c == 2 && humanClip != nullptr)
                clips[c] = humanClip;
            if (c < 2 && baseClip != nullptr)
                clips[c] = baseClip;
            animation::AnimationSet::Clip& slot = set->m_ClipArray[c];
            slot.m_ClipConstant = clips[c];
            slot.m_ClipIndex = int32_t(c) + 100;
            // Counts the value curves 0 to 9; the seven motion curves are not included.
            slot.m_TotalUsedCurveCount = 10;
            const bool onlyF0 = c == 3;
            // One entry per value of a type, holding its first curve or -1 for unbound: position
            // 0, rotation 3, floats 7, 8, -1, 9. Clip D binds F0 alone, so its other curves exist
            // but lead nowhere.
            slot.m_Bindings.m_PositionIndex = LayerBlendArray<int16_t>(alloc, {int16_t(onlyF0 ? -1 : 0)});
            slot.m_Bindings.m_QuaternionIndex = LayerBlendArray<int16_t>(alloc, {int16_t(onlyF0 ? -1 : 3)});
            slot.m_Bindings.m_FloatIndex = onlyF0 ? LayerBlendArray<int16_t>(alloc, {7, -1, -1, -1})
                                                  : LayerBlendArray<int16_t>(alloc, {7, 8, -1, 9});
        }
        set->m_DynamicValuesConstant = animated;
        // Bit 0 is read again below to decide whether motion memory is needed.
        if (withMotion)
            set->m_Flags = 1;
        set->m_IntegerStride = 4;
        // Entry 1 stands for the second parameter, kLBAnimatedID, and names the animated value
        // that drives it.
        set->m_ValueIndexArray[1] = kLBParam;
        for (uint32_t l = 0; l < set->m_LayerCount; ++l)
        {
            set->m_LayerMaskArray[l] = talvine::CreateValueArrayMask(animated, alloc);
            // Masks start fully open, and one entry is then closed for layer 1. The index 1 there
            // is a float index, meaning F1, and the check is needed because a one-layer fixture
            // has no second mask.
            talvine::SetValueMask(set->m_LayerMaskArray[l], true);
        }
        if (set->m_LayerCount > 1)
            set->m_LayerMaskArray[1]->m_FloatValues[1] = false; // layer 1 leaves F1 alone
        setMemory = animation::CreateAnimationSetMemory(set, false, alloc);

        const bool humanoidAvatar = animation::IsHumanAvatar(avatar);
        // Memory, workspace and the motion output below must agree on this answer, so it is worked
        // out once. A human avatar needs motion even when withMotion is off.
        const bool needsMotion = humanoidAvatar || (set->m_Flags & 1u) != 0;
        controllerMemory =
            animation::CreateControllerMemory(controller, avatar, set, animated, needsMotion, alloc);
        controllerWorkspace =
            animation::CreateControllerWorkspace(controller, avatar, set, animated, needsMotion, alloc);

        binding.m_DynamicValuesConstant = animated;
        binding.m_DynamicValuesDefault = defaults;
        binding.m_Avatar = avatar;
        binding.m_Controller = controller;
        binding.m_AnimationSet = set;
        rootMotionLayers[0] = rootMotionLayers[1] = rootMotionLayers[2] = true;
        // Points into the fixture itself, so a fixture must not be copied or moved after Build, or
        // the binding would refer to the old object.
        binding.m_RootMotionLayerMask = rootMotionLayers;

        input = animation::CreateAvatarInput(avatar, alloc);
        // Room for one request per layer, up to the three layers the fixture supports.
        input->m_GotoStateRequests = alloc.ConstructArray<statemachine::GotoStateRequest>(3);
        // An eighth of a second is exact in binary, so frame times add up without rounding, and
        // eight frames make one second.
        input->m_DeltaTime = 0.125f;
        memory = animation::CreateAvatarMemory(avatar, alloc);
        memory->m_ControllerMemory = controllerMemory;
        workspace = animation::CreateAvatarWorkspace(avatar, alloc);
        workspace->m_ControllerWorkspace = controllerWorkspace;
        output = animation::CreateAvatarOutput(avatar, false, alloc);
        // CreateAvatarOutput does not know the fixture's animated values, so their output array is
        // made here from the same description. Out reads from it.
        output->m_DynamicValuesOutput = talvine::CreateValueArray(animated, alloc);
        if (needsMotion)
            output->m_MotionOutput = alloc.Construct<animation::MotionOutput>(16);
    }

    // Advances one time step and needs Build to have run. The state machines go first, because the
    // layer pass works on the states they leave in the shared memory and workspace.
    void Frame()
    {
        // The first frame is marked 1 and later ones 2. The avatar memory has a separate flag of
        // the same name, which is cleared after the layers have been evaluated.
        controllerMemory->m_FirstEval = frame == 0 ? 1u : 2u;
        animation::EvaluateAvatarSM(avatar, input, output, memory, workspace, controller, set);
        animation::EvaluateAvatarLayers(&binding, input, output, memory, workspace, setMemory);
        memory->m_FirstEval = false;
        ++frame;
    }

    // Takes a float index and not a LayerBlendValue: 0 is F0, 1 is F1, 2 is F2 and 3 is P.
    float Out(uint32_t floatIndex) const { return output->m_DynamicValuesOutput->m_FloatValues[floatIndex]; }
    // The live parameters that the controller works with; parameterDefaults is a separate array.
    talvine::ValueArray* Parameters() const { return controllerMemory->m_Values.Get(); }

    // Owns the records made in Build. The fixture has no destructor of its own and frees none of
    // them singly.
    talvine::memory::ChainedAllocator alloc;
    // This and the next two flags, like the two clip overrides below, have no effect once Build
    // has run.
    bool withEmptyState = false;
    bool sharedTrigger = false;
    bool withMotion = false;
    animation::ClipMuscleConstant* humanClip = nullptr; // played by layer 1 when set
    animation::ClipMuscleConstant* baseClip = nullptr;  // both leaves of the base tree when set
    talvine::ValueArrayConstant* animated = nullptr;
    talvine::ValueArray* defaults = nullptr;
    talvine::ValueArrayConstant* parameters = nullptr;
    talvine::ValueArray* parameterDefaults = nullptr;
    statemachine::StateConstant* baseState = nullptr;
    statemachine::StateConstant* emptyState = nullptr;
    std::vector<statemachine::StateMachineConstant*> machines;
    std::vector<animation::LayerConstant*> layers;
    animation::ControllerConstant* controller = nullptr;
    animation::AvatarConstant* avatar = nullptr;
    // The clips in use after any replacement, in the order A, B, C, D.
    animation::ClipMuscleConstant* clips[4] = {};
    animation::AnimationSet* set = nullptr;
    animation::AnimationSetMemory* setMemory = nullptr;
    animation::ControllerMemory* controllerMemory = nullptr;
    animation::ControllerWorkspace* controllerWorkspace = nullptr;
    animation::ControllerBindingConstant binding;
    bool rootMotionLayers[3] = {};
    animation::AvatarInput* input = nullptr;
    animation::AvatarMemory* memory = nullptr;
    animation::AvatarWorkspace* workspace = nullptr;
    animation::AvatarOutput* output = nullptr;
    // Number of completed frames; with the default step, clip time has advanced by frame * 0.125
    // seconds.
    int frame = 0;
};

} // namespace talvine_test
