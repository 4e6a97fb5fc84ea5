// Stored animation data that could hang, recurse for ever or read and write out of bounds, and clip events whose
// script changes the clip's event list: each is refused with its message or handled without touching freed memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/AnimationSetBinding.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Animation/LegacyStateTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/talvine/TalvineClipBuilder.h"
#include "Runtime/talvine/TalvineStateMachineBuilder.h"
#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/generic/valuearray.h"

namespace
{
namespace animation = talvine::animation;
using KorvaEngine::Animation::GenericBinding;

class AnimationStoredFaultTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeLegacyStateTests();
        if (KorvaEngine::Animation::GetGenericAnimationBindingCache() == nullptr)
            KorvaEngine::Animation::InitializeGenericAnimationBindingCache();
    }
    void TearDown() override
    {
        gLegacyProbeHook = nullptr;
        for (Object* object : m_Objects)
            DestroySingleObject(object);
    }

    template<class T>
    T* New()
    {
        T* object = CreateObjectFromCode<T>();
        m_Objects.insert(m_Objects.begin(), object);
        return object;
    }

    static bool Logged(const LogRecorder& log, const std::string& text)
    {
        for (const LogRecorder::Entry& entry : log.Entries())
            if (entry.text == text)
                return true;
        return false;
    }

    std::vector<Object*> m_Objects;
};

// One layer, one state whose one blend tree is `tree`, over one clip slot.
void GiveControllerWithTree(AnimatorController& controller, animation::BlendTreeConstant* tree)
{
    talvine::memory::Allocator& alloc = controller.GetAllocator();
    talvine_test::TestStateDescription state;
    state.trees = {tree};
    state.treeIndices = {0};
    state.leafIDs = {{0}};
    state.indexOffsets = {0};
    talvine::statemachine::StateMachineConstant* machine =
        talvine_test::MakeTestStateMachine(alloc, {talvine_test::MakeTestState(alloc, state)}, {}, {}, 0, 1);
    animation::LayerConstant* layer = alloc.Construct<animation::LayerConstant>();
    layer->m_StateMachineIndex = 0;
    layer->m_StateMachineMotionSetIndex = 0;
    animation::ControllerConstant* constant = alloc.Construct<animation::ControllerConstant>();
    talvine_test::SetTestPointerArray(alloc, constant->m_LayerCount, constant->m_LayerArray,
                                      std::vector<animation::LayerConstant*>{layer});
    talvine_test::SetTestPointerArray(alloc, constant->m_StateMachineCount, constant->m_StateMachineArray,
                                      std::vector<talvine::statemachine::StateMachineConstant*>{machine});
    talvine::ValueArrayConstant* values = talvine::CreateValueArrayConstant(talvine::kFloatType, 1, alloc);
    values->m_ValueArray[0].m_ID = 101;
    constant->m_Values = values;
    constant->m_DefaultValues = talvine::CreateValueArray(values, alloc);
    controller.SetController(constant);
    controller.GetAnimationClipsArray().push_back(PPtr<AnimationClip>());
}

// Direct nodes, node i over nodes i + 1 and i + 2, ending in one leaf: the leaf is reached by about 1.6^n paths.
animation::BlendTreeConstant* SharedChildren(talvine::memory::Allocator& alloc, uint32_t n)
{
    std::vector<animation::BlendTreeNodeConstant*> nodes;
    for (uint32_t i = 0; i + 1 < n; ++i)
    {
        std::vector<uint32_t> children = {i + 1};
        if (i + 2 < n)
            children.push_back(i + 2);
        nodes.push_back(talvine_test::MakeTestDirect(alloc, children, std::vector<uint32_t>(children.size(), 101), false));
    }
    nodes.push_back(talvine_test::MakeTestLeaf(alloc, 0));
    return talvine_test::MakeTestTree(alloc, nodes);
}
} // namespace

// A stored controller whose blend tree shares its children is refused at load with the controller's message.
TEST_F(AnimationStoredFaultTest, ABlendTreeSharingItsChildrenIsRefusedAtLoad)
{
    AnimatorController* controller = New<AnimatorController>();
    controller->SetName("Hostile");
    GiveControllerWithTree(*controller, SharedChildren(controller->GetAllocator(), 40));
    LogRecorder log;
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_TRUE(log.Contains("The animator controller 'Hostile' holds corrupted data and is not used.", kError));
    EXPECT_EQ(controller->GetAsset(), nullptr);
    EXPECT_EQ(controller->GetAnimationSetBindings(), nullptr);

    // The same controller shaped as a tree loads.
    AnimatorController* sound = New<AnimatorController>();
    talvine::memory::Allocator& alloc = sound->GetAllocator();
    GiveControllerWithTree(*sound, talvine_test::MakeTestTree(alloc, {talvine_test::MakeTestDirect(alloc, {1}, {101}, false),
                                                                      talvine_test::MakeTestLeaf(alloc, 0)}));
    sound->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_NE(sound->GetAnimationSetBindings(), nullptr);
}

// Override controllers stored as their own base, directly or around a cycle: the loop is cut at load with a message
// and every question then has an answer; the setter refuses to close a loop.
TEST_F(AnimationStoredFaultTest, OverrideControllerCyclesAreCutAtLoadAndRefusedBySetter)
{
    const char kCut[] = "The override controller 'Looping' holds a base that plays it back and is not used.";
    for (int length : {1, 2, 3})
    {
        std::vector<AnimatorOverrideController*> ring;
        for (int i = 0; i < length; ++i)
            ring.push_back(New<AnimatorOverrideController>());
        ring[0]->SetName("Looping");
        // Each takes the next as its base; the last one's base would close the ring, so it arrives as stored data.
        for (int i = 0; i + 1 < length; ++i)
            ring[i]->SetController(PPtr<RuntimeAnimatorController>(ring[i + 1]));
        AnimatorOverrideController* carrier = New<AnimatorOverrideController>();
        carrier->SetController(PPtr<RuntimeAnimatorController>(ring[0]));
        dynamic_array<uint8_t> bytes;
        WriteObjectToVector(*carrier, &bytes);
        ReadObjectFromVector(ring[length - 1], bytes);
        ring[length - 1]->SetName(length == 1 ? "Looping" : "Last");
        ASSERT_EQ(ring[length - 1]->GetController().GetInstanceID(), ring[0]->GetInstanceID()) << length;

        LogRecorder log;
        ring[length - 1]->AwakeFromLoad(kDefaultAwakeFromLoad);
        const std::string cut = length == 1 ? kCut
                                            : "The override controller 'Last' holds a base that plays it back and is "
                                              "not used.";
        EXPECT_TRUE(Logged(log, cut)) << length;
        EXPECT_EQ(ring[length - 1]->GetController().GetInstanceID(), 0) << length;
        for (AnimatorOverrideController* controller : ring)
        {
            controller->AwakeFromLoad(kDefaultAwakeFromLoad);
            EXPECT_EQ(controller->GetAsset(), nullptr) << length;
            EXPECT_TRUE(controller->GetAnimationClips().empty()) << length;
            EXPECT_EQ(controller->GetAnimationSetBindings(), nullptr) << length;
            controller->NotifyObjectUsers(kDidModifyAnimatorController);
        }

        // Closing the ring by the setter is refused and keeps the old base.
        LogRecorder refused;
        ring[length - 1]->SetController(PPtr<RuntimeAnimatorController>(ring[0]));
        EXPECT_TRUE(Logged(refused, length == 1 ? "The override controller 'Looping' cannot use a controller that "
                                                  "plays it as its base."
                                                : "The override controller 'Last' cannot use a controller that "
                                                  "plays it as its base."))
            << length;
        EXPECT_EQ(ring[length - 1]->GetController().GetInstanceID(), 0) << length;
    }
}

// A clip with more curves than the 16-bit curve tables hold: the curves past them stay unbound instead of wrapping
// to negative indices that would be read before the sampled values.
TEST_F(AnimationStoredFaultTest, CurvesPastTheSixteenBitTablesStayUnbound)
{
    const uint32_t kCurves = 32770;
    AnimationClip* clip = New<AnimationClip>();
    clip->SetName("Huge");
    talvine_test::ClipBuilderDescription description;
    description.denseCurveCount = kCurves;
    description.denseFrameCount = 2;
    description.sampleRate = 1.0f;
    description.denseSamples.assign(kCurves * 2, 0.0f);
    talvine::memory::Allocator& blob = clip->GetBlobAllocator();
    animation::ClipMuscleConstant* muscle = blob.Construct<animation::ClipMuscleConstant>();
    muscle->m_Clip = talvine_test::BuildTestClip(description, blob);
    clip->SetMuscleClip(muscle, 1);
    for (uint32_t i = 0; i < kCurves; ++i)
    {
        GenericBinding binding;
        binding.classID = 298;
        binding.attribute = talvine::crc32::calculate(("f" + std::to_string(i)).c_str());
        clip->GetBindingConstant().genericBindings.push_back(binding);
    }

    talvine::memory::ChainedAllocator chain(4096);
    animation::ControllerConstant* controller = chain.Construct<animation::ControllerConstant>();
    controller->m_Values = talvine::CreateValueArrayConstant(talvine::kFloatType, 0, chain);
    dynamic_array<PPtr<AnimationClip> > clips;
    clips.push_back(PPtr<AnimationClip>(clip));
    talvine::memory::TalvineAllocator allocator(kMemAnimation);
    LogRecorder log;
    KorvaEngine::Animation::AnimationSetBindings* bindings =
        KorvaEngine::Animation::CreateAnimationSetBindings(controller, clips, allocator);
    ASSERT_NE(bindings, nullptr);
    EXPECT_TRUE(log.Contains("The animation clip 'Huge' has more than 32768 curves; the curves past them are not played.",
                             kError));
    const animation::ClipBindings& tables = bindings->animationSet->m_ClipArray[0].m_Bindings;
    ASSERT_EQ(bindings->genericBindingsSize, kCurves);
    int unbound = 0;
    for (uint32_t i = 0; i < kCurves; ++i)
    {
        ASSERT_GE(tables.m_FloatIndex[i], -1) << i;
        unbound += tables.m_FloatIndex[i] == -1 ? 1 : 0;
    }
    EXPECT_EQ(unbound, 2) << "curves 32768 and 32769";
    KorvaEngine::Animation::DestroyAnimationSetBindings(bindings, allocator);
}

// A field of a derived class bound through its base class's ID: the field list is the component's own class's, so a
// rect transform's field is never found (at its offset past the end) in a plain transform, and the reverse order
// binds as well.
TEST_F(AnimationStoredFaultTest, BindingCacheKeysFieldsByTheComponentsOwnClass)
{
    Korva::GameObject& rect = CreateGameObjectWithHideFlags("Rect", true, 0, "RectTransform", nullptr);
    Korva::GameObject& plain = CreateGameObjectWithHideFlags("Plain", true, 0, "Transform", nullptr);
    // Whole game objects, with their components.
    struct Gone
    {
        Korva::GameObject* objects[2];
        ~Gone()
        {
            for (Korva::GameObject* object : objects)
                DestroyObjectHighLevel(object, false);
        }
    } gone{{&rect, &plain}};
    Transform& rectTransform = *rect.QueryComponentTransform();
    ASSERT_NE(dynamic_cast<UI::RectTransform*>(&rectTransform), nullptr);
    Transform& plainTransform = *plain.QueryComponentTransform();

    GenericBinding anchor;
    anchor.classID = 4;
    anchor.attribute = talvine::crc32::calculate("m_AnchorMin.x");
    GenericBinding position = anchor;
    position.attribute = talvine::crc32::calculate("m_LocalPosition.x");
    KorvaEngine::Animation::GenericAnimationBindingCache& cache = *KorvaEngine::Animation::GetGenericAnimationBindingCache();
    for (int round = 0; round < 2; ++round)
    {
        KorvaEngine::Animation::BoundCurve curve;
        // Either order: the second class's list must not be the first's.
        Transform& first = round == 0 ? rectTransform : plainTransform;
        Transform& second = round == 0 ? plainTransform : rectTransform;
        const int firstResult = cache.BindGeneric(anchor, first, curve);
        const int secondResult = cache.BindGeneric(anchor, second, curve);
        const int rectResult = &first == &rectTransform ? firstResult : secondResult;
        const int plainResult = &first == &rectTransform ? secondResult : firstResult;
        EXPECT_EQ(rectResult, 100002) << round;
        EXPECT_EQ(plainResult, -1) << round;
        KorvaEngine::Animation::BoundCurve rectCurve, plainCurve;
        ASSERT_EQ(cache.BindGeneric(position, rectTransform, rectCurve), 100002) << round;
        ASSERT_EQ(cache.BindGeneric(position, plainTransform, plainCurve), 100002) << round;
        EXPECT_EQ(static_cast<char*>(rectCurve.targetPtr) - reinterpret_cast<char*>(&rectTransform),
                  static_cast<char*>(plainCurve.targetPtr) - reinterpret_cast<char*>(&plainTransform))
            << "a base field lies at one offset in both";
    }
}

// The called method clears or grows the clip's events: what is still to come is read from the list as it now is.
TEST_F(AnimationStoredFaultTest, ClipEventsChangedByTheirScriptAreReadAfresh)
{
    ScriptWorld world;
    Korva::GameObject* object = NewLegacyObject(world, "Animated");
    ASSERT_NE(world.Add(object, LegacyProbeClass()), nullptr);
    Korva::Component& source = *object->QueryComponentTransform();
    AnimationClip* clip = New<AnimationClip>();
    auto fill = [&]() {
        clip->GetEvents().clear();
        for (int i = 1; i <= 3; ++i)
        {
            AnimationEvent event;
            event.time = 0.25f * (float)i;
            event.functionName = "Hit";
            event.intParameter = i;
            clip->GetEvents().push_back(event);
        }
    };
    const struct
    {
        const char* name;
        std::function<void(int)> hook;
        float from, to;
        bool backwards;
        std::vector<std::string> expected;
    } cases[] = {
        {"cleared by the first, forward",
         [&](int) { AnimationClip::Events().swap(clip->GetEvents()); }, 0.0f, 1.0f, false, {"Hit 1"}},
        {"cleared by the first, backward",
         [&](int) { AnimationClip::Events().swap(clip->GetEvents()); }, 1.0f, 0.0f, true, {"Hit 3"}},
        {"cleared by the first, wrapped",
         [&](int) { AnimationClip::Events().swap(clip->GetEvents()); }, 0.6f, 0.3f, false, {"Hit 3"}},
        {"grown by each",
         [&](int id) {
             for (int k = 0; k < 64; ++k)
             {
                 AnimationEvent late;
                 late.time = 5.0f;
                 late.functionName = "Late";
                 clip->GetEvents().push_back(late);
             }
             (void)id;
         },
         0.0f, 1.0f, false, {"Hit 1", "Hit 2", "Hit 3"}},
    };
    for (const auto& c : cases)
    {
        fill();
        ScriptEvents().clear();
        gLegacyProbeHook = c.hook;
        clip->FireAnimationEvents(c.from, c.to, source, nullptr, nullptr, false, c.backwards);
        gLegacyProbeHook = nullptr;
        EXPECT_EQ(ScriptEvents(), c.expected) << c.name;
    }
}
