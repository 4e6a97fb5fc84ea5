/*
 * Builds animator test data by hand: looping clips, and a controller whose single layer holds an
 * Idle and a Walk state. MakeWalkController drives the work: it gets its clips from MakeWalkClip,
 * fills a ControllerConstant with parameters, states and a layer, adds the behaviour tables and
 * wakes the controller last. The parts refer to each other by WalkHash values and by position, so
 * clip order, state order and parameter tables must change together. The clips and the controller
 * are handed back to the caller, and nothing here destroys them.
 */
#include "AnimatorWalkSupport.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/talvine/TalvineMuscleClipBuilder.h"
#include "Runtime/talvine/TalvineStateMachineBuilder.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/generic/valuearray.h"

namespace animatortest
{
namespace animation = talvine::animation;

// Position matters: MakeWalkController pairs entry i with types[i] and indices[i], so moving
// "Speed" to the front alone would turn it into a trigger.
const char* const kWalkParameters[4] = {"Go", "Flag", "Speed", "Driven"};

uint32_t WalkHash(const char* text)
{
    return talvine::crc32::calculate(text);
}

// The motion curves are added in both cases; without motion the speed is 0 and they hold the root
// at z = 0, while with motion they give z = 0.5 at t = 0.5. A gravityWeight of exactly 0 still
// adds its curve.
AnimationClip* MakeWalkClip(bool motion, float gravityWeight)
{
    AnimationClip* clip = CreateObjectFromCode<AnimationClip>();
    talvine_test::MuscleClipBuilderDescription description;
    const float speed = motion ? 1.0f : 0.0f;
    talvine_test::AddTransformCurves(description, animation::kMotionTDoF, [speed](float t) {
        return math::xform(math::float4(0.0f, 0.0f, speed * t, 0.0f), math::quatIdentity(),
                           math::float4(1.0f, 1.0f, 1.0f, 1.0f));
    });
    if (gravityWeight >= 0.0f)
        description.curves.push_back({animation::kClipMuscleCount - 1, [gravityWeight](float) { return gravityWeight; }});
    talvine::memory::Allocator& blob = clip->GetBlobAllocator();
    animation::ClipMuscleConstant* muscle = talvine_test::BuildTestMuscleClip(description, blob);
    // All slots are cleared first, then just the seven motion slots are pointed at curves 0 to 6.
    // The gravity curve was added under the last muscle slot and loses it here, so it is reached
    // through the generic binding made below.
    for (int32_t& index : muscle->m_IndexArray)
        index = -1;
    for (int32_t lane = 0; lane < 7; ++lane)
        muscle->m_IndexArray[animation::kMotionTDoF + lane] = lane;
    muscle->m_StartX = math::xform();
    muscle->m_LoopTime = true;
    clip->SetMuscleClip(muscle, 1);
    if (gravityWeight >= 0.0f)
    {
        // The motion curves come first as muscle curves; the Animator's float "GravityWeight" follows them.
        using KorvaEngine::Animation::GenericAnimationBindingCache;
        // Binding i describes curve i: lanes 0 to 6 name the muscle attributes from kMotionTDoF
        // on, and lane 7 names the gravity curve by its hash, with custom type 0.
        for (uint32_t lane = 0; lane < 8; ++lane)
        {
            KorvaEngine::Animation::GenericBinding binding;
            binding.classID = GenericAnimationBindingCache::kMuscleClassID;
            binding.customType = lane < 7 ? GenericAnimationBindingCache::kMuscleCustomType : 0;
            binding.attribute = lane < 7 ? (uint32_t)animation::kMotionTDoF + lane : WalkHash("GravityWeight");
            clip->GetBindingConstant().genericBindings.push_back(binding);
        }
    }
    return clip;
}

// The clip argument is a position in the controller's clip array and serves alike as leaf, leaf ID
// and index offset. The hashed path, such as "Base.Walk", must equal the string MakeWalkController
// hashes for the behaviour keys. A null tag leaves the tag ID as MakeTestState set it.
static talvine::statemachine::StateConstant* MakeWalkState(talvine::memory::Allocator& alloc, const std::string& layer,
                                                           const char* name, uint32_t clip, const char* tag,
                                                           const std::vector<talvine::statemachine::TransitionConstant*>& out)
{
    const std::string path = layer + "." + name;
    talvine_test::TestStateDescription state;
    state.nameID = WalkHash(name);
    state.pathID = WalkHash(path.c_str());
    state.fullPathID = WalkHash(path.c_str());
    state.transitions = out;
    state.trees = {talvine_test::MakeTestTree(alloc, {talvine_test::MakeTestLeaf(alloc, clip)})};
    state.treeIndices = {0};
    state.leafIDs = {{clip}};
    state.indexOffsets = {clip};
    talvine::statemachine::StateConstant* constant = talvine_test::MakeTestState(alloc, state);
    constant->m_Loop = true;
    if (tag != nullptr)
        constant->m_TagID = WalkHash(tag);
    return constant;
}

WalkController MakeWalkController(const WalkControllerDescription& d)
{
    WalkController made;
    // A clip supplied by the caller comes back in made.idleClip as the same pointer, so it must
    // not be destroyed once for each.
    AnimationClip* still = d.idleClip != nullptr ? d.idleClip : MakeWalkClip(false);
    AnimationClip* walking = MakeWalkClip(true, d.walkGravityWeight);
    made.idleClip = still;
    made.walkClip = walking;
    AnimationEvent event;
    event.time = 0.5f;
    event.functionName = "Step";
    event.floatParameter = 0.5f;
    walking->GetEvents().push_back(event);
    AnimatorController* controller = CreateObjectFromCode<AnimatorController>();
    made.controller = controller;
    talvine::memory::Allocator& alloc = controller->GetAllocator();
    animation::ControllerConstant* constant = alloc.Construct<animation::ControllerConstant>();
    talvine::OffsetPtr<animation::LayerConstant>* layers =
        alloc.ConstructArray<talvine::OffsetPtr<animation::LayerConstant> >(1);
    layers[0] = alloc.Construct<animation::LayerConstant>();
    constant->m_LayerArray = layers;
    constant->m_LayerCount = 1;
    controller->SetController(constant);
    // The still clip has to go in first, because the states below name their clips by position:
    // Idle 0, Walk 1.
    controller->GetAnimationClipsArray().push_back(PPtr<AnimationClip>(still));
    controller->GetAnimationClipsArray().push_back(PPtr<AnimationClip>(walking));

    talvine::ValueArrayConstant* values = talvine::CreateValueArrayConstant(talvine::kFloatType, 4, alloc);
    const uint32_t types[] = {talvine::kTriggerType, talvine::kBoolType, talvine::kFloatType, talvine::kFloatType};
    // The trigger and the bool share one run of indices, 0 and 1, while the floats start again at
    // 0, which makes "Driven" float 1.
    const uint32_t indices[] = {0, 1, 0, 1};
    for (uint32_t i = 0; i < 4; ++i)
    {
        values->m_ValueArray[i].m_ID = WalkHash(kWalkParameters[i]);
        values->m_ValueArray[i].m_Type = types[i];
        values->m_ValueArray[i].m_Index = indices[i];
    }
    constant->m_Values = values;
    // Built from values, so it has to follow the loop that sets each type and index.
    constant->m_DefaultValues = talvine::CreateValueArray(values, alloc);

    std::vector<talvine::statemachine::SelectorStateConstant*> selectors;
    if (d.entryHash != 0)
        selectors.push_back(talvine_test::MakeTestSelector(alloc, true, d.entryHash, {1}, {{}}));
    // "Go" is tested on this transition alone, as the selector's own condition list is empty.
    // Without an entry hash the destination is state 1, Walk; with one it is the selector encoding
    // with nothing added, for the first and only selector.
    talvine::statemachine::TransitionConstant* go = talvine_test::MakeTestTransition(
        alloc, d.entryHash != 0 ? talvine::statemachine::kSelectorStateEncoding : 1u,
        {talvine_test::MakeTestCondition(alloc, talvine::statemachine::kConditionModeIf, WalkHash("Go"), 0.0f)});
    const std::string layer = d.layer;
    talvine::statemachine::StateMachineConstant* machine = talvine_test::MakeTestStateMachine(
        alloc,
        {MakeWalkState(alloc, layer, "Idle", 0, nullptr, {go}), MakeWalkState(alloc, layer, "Walk", 1, d.walkTag, {})},
        {}, selectors, 0, 1);
    talvine_test::SetTestPointerArray(alloc, constant->m_StateMachineCount, constant->m_StateMachineArray,
                                      std::vector<talvine::statemachine::StateMachineConstant*>{machine});
    animation::LayerConstant* base = constant->m_LayerArray[0].Get();
    base->m_StateMachineIndex = 0;
    base->m_DefaultWeight = 1.0f;
    for (uint32_t b = 0; b < talvine::human::kLastMaskIndex; ++b)
        base->m_BodyMask.set(b);

    for (DizeVevozidez* behaviour : d.behaviours)
        controller->GetBehavioursArray().push_back(PPtr<DizeVevozidez>(behaviour));
    StateMachineBehaviourVectorDescription& description = controller->GetDescription();
    // Sorted by state ID: whichever hash is smaller comes first.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> keyed = {
        {WalkHash((layer + ".Idle").c_str()), d.idle}, {WalkHash((layer + ".Walk").c_str()), d.walk}};
    if (d.entryHash != 0)
        keyed.push_back({d.entryHash, d.entry});
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : keyed)
    {
        StateKey key;
        key.m_StateID = entry.first;
        StateRange range;
        // The start is read before this state's indices are appended. Lists {2} and then {0, 1}
        // give the flat array 2, 0, 1 with ranges (start 0, count 1) and (start 1, count 2); a
        // state without behaviours still gets a range, of count 0.
        range.m_StartIndex = (uint32_t)description.m_StateMachineBehaviourIndices.size();
        range.m_Count = (uint32_t)entry.second.size();
        for (uint32_t index : entry.second)
            description.m_StateMachineBehaviourIndices.push_back(index);
        description.m_StateMachineBehaviourRanges.push_back(std::make_pair(key, range));
    }
    controller->SetMultiThreadedStateMachine(d.multiThreaded);
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);
    return made;
}
}
