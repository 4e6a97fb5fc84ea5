// Animation-set bindings of a two-clip fixture: merged slots, per-clip curve tables, constants, layer masks, the
// parameter table and the gravity slot, and every block returned on destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationSetBinding.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorGenericBinding.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Animation/LegacyStateTestSupport.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"
#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/animation/controllerbinding.h"
#include "Runtime/talvine/generic/valuearray.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/generic/stringtable.h"
#include "Runtime/talvine/TalvineClipBuilder.h"

namespace
{
using KorvaEngine::Animation::AnimationSetBindings;
using KorvaEngine::Animation::GenericBinding;

// Paths and attribute names reach the bindings as hashes, so expected values are hashed by this
// same function and compared as numbers.
uint32_t SetTestCRC(const char* text)
{
    return talvine::crc32::calculate(text);
}

// Transform bindings carry class 4 and put a small channel number in the attribute where other
// bindings put a hash. In these tests channel 1 is position, 2 rotation and 3 scale, claiming 3, 4
// and 3 curves.
GenericBinding SetTestTransform(const char* path, uint32_t channel)
{
    GenericBinding binding;
    binding.classID = 4;
    // The animated root is path 0, written directly instead of through the hash, because the
    // expected tables look for 0.
    binding.path = path[0] == '\0' ? 0 : SetTestCRC(path);
    binding.attribute = channel;
    return binding;
}

// Leaves the path as the binding's constructor sets it, so a float meant for a child needs its
// path assigned afterwards, as the generic-binding tests do.
GenericBinding SetTestFloat(int classID, const char* attribute, uint8_t customType = 0)
{
    GenericBinding binding;
    // The field is 16 bits wide; the class IDs passed here, such as 95, 114 and 298, fit without
    // loss.
    binding.classID = (uint16_t)classID;
    binding.attribute = SetTestCRC(attribute);
    binding.customType = customType;
    return binding;
}

// Owns what the animation-set tests share: the script asset, the clips made by NewClip, a chained
// allocator for controller and avatar data, and the allocator whose live blocks are counted.
// Override controllers and game objects are left to the test that makes them.
class AnimationSetBindingTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the per-test SetUp can already look up the
    // probe class for its script.
    static void SetUpTestSuite() { InitializeLegacyStateTests(); }
    void SetUp() override
    {
        // The script has to exist before any clip, since NewClip and Icon both store a reference
        // to it.
        m_ScriptAsset = CreateObjectFromCode<BrannocScript>();
        m_ScriptAsset->Rebuild(LegacyProbeClass());
    }
    void TearDown() override
    {
        // Destroys whatever is still listed, so a test that destroys a clip itself must also take
        // it out of m_Clips or it would be destroyed twice.
        for (AnimationClip* clip : m_Clips)
            DestroySingleObject(clip);
        DestroySingleObject(m_ScriptAsset);
    }

    // A clip whose muscle clip has `dense` animated curves and the given constants, bound by `bindings`.
    AnimationClip* NewClip(const std::vector<GenericBinding>& bindings, uint32_t dense, std::vector<float> constants,
                           std::vector<std::pair<int, int> > muscleIndices = {})
    {
        AnimationClip* clip = CreateObjectFromCode<AnimationClip>();
        // Listed at once, so TearDown still destroys the clip when a later assertion ends the test
        // early.
        m_Clips.push_back(clip);
        talvine_test::ClipBuilderDescription description;
        // Curves are numbered with the dense ones first and the constants after them: with 14
        // dense curves and 3 constants, the constants are curves 14 to 16.
        description.denseCurveCount = dense;
        description.denseFrameCount = 2;
        description.sampleRate = 1.0f;
        // Two frames for each dense curve, all zero. The tests check which curve feeds which slot,
        // not sampled values, so the samples need no variety.
        description.denseSamples.assign(dense * 2, 0.0f);
        description.constants = constants;
        // The curves and the muscle constant are built from the clip's own blob allocator, so the
        // fixture keeps no separate record of them.
        talvine::memory::Allocator& blob = clip->GetBlobAllocator();
        talvine::animation::Clip* curves = talvine_test::BuildTestClip(description, blob);
        talvine::animation::ClipMuscleConstant* muscle = blob.Construct<talvine::animation::ClipMuscleConstant>();
        muscle->m_Clip = curves;
        // Pairs are (entry in the muscle index array, curve index): {10, 4} makes entry 10 read
        // curve 4. Curve indices are not checked here, which lets a test pass one beyond the
        // clip's end.
        for (const auto& entry : muscleIndices)
            muscle->m_IndexArray[entry.first] = entry.second;
        clip->SetMuscleClip(muscle, 1);
        // Order matters: bindings claim curves in list order. A position followed by a rotation
        // takes curves 0 to 2 and then 3 to 6, so reordering a test's list changes its expected
        // tables.
        for (const GenericBinding& binding : bindings)
            clip->GetBindingConstant().genericBindings.push_back(binding);
        // The clip gets one object reference whether or not it has an object curve, so clips
        // without an icon binding carry one too.
        clip->GetBindingConstant().pptrCurveMapping.push_back(PPtr<Object>(m_ScriptAsset));
        return clip;
    }

    // Layers: an empty skeleton mask, the arm at weight 1, the arm at weight 0. Parameters "Other" and "Speed".
    talvine::animation::ControllerConstant* NewController()
    {
        using namespace talvine;
        // Comes from m_Chain, so callers pass the result on without keeping or freeing it; it must
        // not be used after the fixture is gone.
        animation::ControllerConstant* controller = m_Chain.Construct<animation::ControllerConstant>();
        const uint32_t layers = 3;
        OffsetPtr<animation::LayerConstant>* array = m_Chain.ConstructArray<OffsetPtr<animation::LayerConstant> >(layers);
        for (uint32_t l = 0; l < layers; ++l)
        {
            animation::LayerConstant* layer = m_Chain.Construct<animation::LayerConstant>();
            skeleton::SkeletonMask* mask = m_Chain.Construct<skeleton::SkeletonMask>();
            // Layer 0 skips this block and keeps a mask with no elements, which the tests expect
            // to let every value through.
            if (l > 0)
            {
                skeleton::SkeletonMaskElement* element = m_Chain.ConstructArray<skeleton::SkeletonMaskElement>(1);
                element->m_PathHash = SetTestCRC("Arm");
                // Layers 1 and 2 name the same path and differ in weight alone, so a difference
                // between their masks comes from the weight.
                element->m_Weight = l == 1 ? 1.0f : 0.0f;
                mask->m_Data = element;
                mask->m_Count = 1;
            }
            layer->m_SkeletonMask = mask;
            array[l] = layer;
        }
        controller->m_LayerArray = array;
        controller->m_LayerCount = layers;
        ValueArrayConstant* parameters = CreateValueArrayConstant(kFloatType, 2, m_Chain);
        // No clip here binds "Other", so it shows the unmatched case, while "Speed" in second
        // place shows that a parameter's index and its value slot are independent.
        parameters->m_ValueArray[0].m_ID = SetTestCRC("Other");
        parameters->m_ValueArray[1].m_ID = SetTestCRC("Speed");
        controller->m_Values = parameters;
        return controller;
    }

    // An object-reference curve on the fixture's script. The reference flag sends it to the
    // separate object list and to the integer tables instead of the floats.
    GenericBinding Icon()
    {
        GenericBinding binding = SetTestFloat(114, "icon");
        binding.isPPtrCurve = 1;
        binding.script = PPtr<Object>(m_ScriptAsset);
        return binding;
    }

    // Counts live blocks under the label m_Allocator also uses. Taking the count before a build
    // and again after the destruction shows whether every block came back.
    static size_t AnimationAllocations()
    {
        return GetMemoryManager().GetAllocator(kMemAnimation)->GetNumberOfAllocations();
    }

    // Made in SetUp and destroyed after the clips, because their object mappings refer to it.
    BrannocScript* m_ScriptAsset = nullptr;
    std::vector<AnimationClip*> m_Clips;
    // Backs the controllers and the avatar data. It is a member, so what it holds outlives the
    // test body and TearDown.
    talvine::memory::ChainedAllocator m_Chain{4096};
    // Bindings must be destroyed through the same allocator that built them; the tests pass this
    // one to both calls.
    talvine::memory::TalvineAllocator m_Allocator{kMemAnimation};
};

// Copies a raw table so that it can be compared and printed as a vector. A null table becomes an
// empty vector and fails the comparison instead of being read. The caller must pass a count no
// larger than the table.
std::vector<int16_t> SetTestTable(const int16_t* table, int count)
{
    return table == nullptr ? std::vector<int16_t>() : std::vector<int16_t>(table, table + count);
}
} // namespace

// Ten bindings from two clips merge into four transform slots, two float slots and one object
// slot. The checks then follow the result outwards: slots, each clip's curve tables, the value
// list, layer masks and parameters.
TEST_F(AnimationSetBindingTest, TheTwoClipFixture)
{
    // Places in the muscle index array, used as keys for the pairs given to clip B; they are not
    // curve numbers.
    const int kSpine = 10;
    const int kHead = 20;
    // A: root position and rotation, arm rotation, a component float, an animator float named like a parameter,
    // a script sprite reference, then the arm's constant scale. B: arm rotation, a muscle, the same constant scale.
    AnimationClip* a = NewClip({SetTestTransform("", 1), SetTestTransform("", 2), SetTestTransform("Arm", 2),
                                SetTestFloat(298, "m_Speed"), SetTestFloat(95, "Speed"), Icon(),
                                SetTestTransform("Arm", 3)},
                               14, {1.0f, 1.0f, 1.0f});
    // The arm's rotation takes curves 0 to 3, the muscle curve 4 and the constant scale 5 to 7,
    // eight curves in all. Muscle entries point at curves 4, 6 and 20, the last beyond the clip.
    AnimationClip* b = NewClip({SetTestTransform("Arm", 2), SetTestFloat(95, "Spine", 8), SetTestTransform("Arm", 3)},
                               5, {1.0f, 1.0f, 1.0f}, {{kSpine, 4}, {kHead, 6}, {kHead + 1, 20}});
    talvine::animation::ControllerConstant* controller = NewController();
    dynamic_array<PPtr<AnimationClip> > clips;
    clips.push_back(PPtr<AnimationClip>(a));
    clips.push_back(PPtr<AnimationClip>(b));

    // Taken after the clips and the controller are made, so the comparison at the end covers the
    // bindings alone.
    const size_t before = AnimationAllocations();
    AnimationSetBindings* bindings = KorvaEngine::Animation::CreateAnimationSetBindings(controller, clips, m_Allocator);
    ASSERT_NE(bindings, nullptr);

    // A has four transform bindings and B two, but B's arm rotation and arm scale match A's and
    // share their slots.
    ASSERT_EQ(bindings->transformBindingsSize, 4u);
    const uint32_t arm = SetTestCRC("Arm");
    // Each row is path and channel. Sorting goes by channel first and path second, so both
    // rotations stay together and the root's path 0 precedes the arm.
    const uint32_t expectedTransforms[4][2] = {{0, 1}, {0, 2}, {arm, 2}, {arm, 3}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(bindings->transformBindings[i].path, expectedTransforms[i][0]) << i;
        EXPECT_EQ(bindings->transformBindings[i].bindType, expectedTransforms[i][1]) << i;
    }
    // The arm's scale is constant and equal in both clips. It therefore sits behind the three
    // animated slots, and its three components are stored once in constantCurveValues.
    EXPECT_EQ(bindings->transformBindingsNonConstantSize, 3u);
    ASSERT_EQ(bindings->constantCurveValueCount, 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bindings->constantCurveValues[i], 1.0f);
    // B's "Spine" binding has custom type 8 and gets no slot here; a muscle is reached through the
    // muscle index array.
    ASSERT_EQ(bindings->genericBindingsSize, 2u);
    EXPECT_EQ(bindings->genericBindings[0].attribute, SetTestCRC("Speed")) << "class 95 before 298";
    EXPECT_EQ(bindings->genericBindings[1].attribute, SetTestCRC("m_Speed"));
    // The icon is kept out of the float list although it shares their binding type, so the two
    // counts are checked apart.
    ASSERT_EQ(bindings->genericPPtrBindingsSize, 1u);
    EXPECT_EQ(bindings->genericPPtrBindings[0].attribute, SetTestCRC("icon"));

    const talvine::animation::AnimationSet& set = *bindings->animationSet;
    EXPECT_EQ(set.m_IntegerStride, 4);
    ASSERT_EQ(set.m_ClipCount, 2u);
    // Entry i of a table is the first curve this clip supplies for slot i of that kind, or -1 for
    // none. In A the curves run: root position 0, root rotation 3, arm rotation 7, m_Speed 11,
    // Speed 12, icon 13, scale 14.
    const talvine::animation::ClipBindings& tablesA = set.m_ClipArray[0].m_Bindings;
    EXPECT_EQ(SetTestTable(tablesA.m_PositionIndex, 1), (std::vector<int16_t>{0}));
    EXPECT_EQ(SetTestTable(tablesA.m_QuaternionIndex, 2), (std::vector<int16_t>{3, 7}));
    EXPECT_EQ(SetTestTable(tablesA.m_ScaleIndex, 1), (std::vector<int16_t>{14}));
    // Slots follow the sorted bindings while curves follow the clip's own order, so slot 0 (Speed)
    // reads curve 12 and slot 1 (m_Speed) reads curve 11.
    EXPECT_EQ(SetTestTable(tablesA.m_FloatIndex, 2), (std::vector<int16_t>{12, 11}));
    EXPECT_EQ(SetTestTable(tablesA.m_IntIndex, 1), (std::vector<int16_t>{13}));
    // One past the highest curve in use: the icon's curve 13 gives 14. The constant scale at 14 to
    // 16 is not counted, as its values come from the shared constants.
    EXPECT_EQ(set.m_ClipArray[0].m_TotalUsedCurveCount, 14u);
    EXPECT_EQ(set.m_ClipArray[0].m_ClipIndex, 0);
    EXPECT_EQ(set.m_ClipArray[0].m_ClipConstant, a->GetRuntimeAsset());
    EXPECT_EQ(set.m_ClipArray[0].m_Bindings.m_IntegerRemapSize, 4u);
    const talvine::animation::ClipBindings& tablesB = set.m_ClipArray[1].m_Bindings;
    // B has no root curves, so the position entry and the first rotation entry are -1. The tables
    // keep the set's full length, so one slot number works for both clips.
    EXPECT_EQ(SetTestTable(tablesB.m_PositionIndex, 1), (std::vector<int16_t>{-1}));
    EXPECT_EQ(SetTestTable(tablesB.m_QuaternionIndex, 2), (std::vector<int16_t>{-1, 0}));
    // Curve 4 belongs to the muscle, so the scale begins at 5 although it directly follows the
    // rotation among the bound slots.
    EXPECT_EQ(SetTestTable(tablesB.m_ScaleIndex, 1), (std::vector<int16_t>{5}));
    EXPECT_EQ(SetTestTable(tablesB.m_FloatIndex, 2), (std::vector<int16_t>{-1, -1}));
    EXPECT_EQ(SetTestTable(tablesB.m_IntIndex, 1), (std::vector<int16_t>{-1}));
    // Index 6 gives a count of 7. The constant scale ends at curve 7 and would have made it 8, and
    // index 20 is ignored because the clip has eight curves.
    EXPECT_EQ(set.m_ClipArray[1].m_TotalUsedCurveCount, 7u) << "muscle index 6 counts, 20 lies outside the clip";
    EXPECT_EQ(set.m_ClipArray[1].m_ClipIndex, 1);

    // Values: floats, objects, transforms.
    const talvine::ValueArrayConstant& values = *set.m_DynamicValuesConstant;
    // Two floats, one object and four transforms.
    ASSERT_EQ(values.m_Count, 7u);
    // Columns are ID, value type and index within that type. The index restarts for each type: the
    // arm's rotation is the sixth value but the second rotation, hence {arm, 7, 1}.
    const uint32_t expectedValues[7][3] = {{SetTestCRC("Speed"), 1, 0}, {SetTestCRC("m_Speed"), 1, 1},
                                           {SetTestCRC("icon"), 3, 0},  {0, 6, 0},
                                           {0, 7, 0},                   {arm, 7, 1},
                                           {arm, 8, 0}};
    for (uint32_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(values.m_ValueArray[i].m_ID, expectedValues[i][0]) << i;
        EXPECT_EQ(values.m_ValueArray[i].m_Type, expectedValues[i][1]) << i;
        EXPECT_EQ(values.m_ValueArray[i].m_Index, expectedValues[i][2]) << i;
    }

    // Masks: everything; the arm's layer (ID 0 matches a positive weight, the reference is out); weight 0 keeps
    // the floats only.
    ASSERT_EQ(set.m_LayerCount, 3u);
    // Columns follow the order of expectedValues, so column 2 is the icon and columns 3 to 6 are
    // root position, root rotation, arm rotation and arm scale.
    const bool expectedMasks[3][7] = {{true, true, true, true, true, true, true},
                                      {true, true, false, true, true, true, true},
                                      {true, true, false, false, false, false, false}};
    for (uint32_t l = 0; l < 3; ++l)
    {
        const talvine::ValueArrayMask& mask = *set.m_LayerMaskArray[l];
        // A mask holds one array for each value type, so its entries are gathered into value order
        // before the comparison.
        const bool actual[7] = {mask.m_FloatValues[0], mask.m_FloatValues[1],      mask.m_IntValues[0],
                                mask.m_PositionValues[0], mask.m_QuaternionValues[0], mask.m_QuaternionValues[1],
                                mask.m_ScaleValues[0]};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(actual[i], expectedMasks[l][i]) << "layer " << l << " value " << i;
    }

    // One entry for each controller parameter, giving the float slot with the same ID or -1.
    // "Other" matches nothing; "Speed" matches the class 95 float and not m_Speed.
    ASSERT_EQ(set.m_ValueIndexCount, 2u);
    EXPECT_EQ(set.m_ValueIndexArray[0], -1);
    EXPECT_EQ(set.m_ValueIndexArray[1], 0) << "parameter Speed is float slot 0";
    // Neither clip binds the gravity weight, so there is no slot to name.
    EXPECT_EQ(set.m_GravityWeightIndex, -1);

    // Frees through the allocator used for the build, after which set and the tables taken from it
    // must not be read.
    KorvaEngine::Animation::DestroyAnimationSetBindings(bindings, m_Allocator);
    EXPECT_EQ(AnimationAllocations(), before);
}

// Both clips hold the arm's position as a constant, but (1, 2, 3) against (1, 2, 4) differs in the
// last component, so one shared value cannot serve and the slot becomes animated.
TEST_F(AnimationSetBindingTest, ConstantsThatDifferAreAnimatedAndTheGravitySlot)
{
    AnimationClip* one = NewClip({SetTestFloat(95, "Lean"), SetTestTransform("Arm", 1)}, 1, {1.0f, 2.0f, 3.0f});
    GenericBinding gravity;
    gravity.classID = 95;
    // The gravity weight is recognised by this attribute key, so the binding is filled by hand
    // instead of hashing a name through SetTestFloat.
    gravity.attribute = talvine::CRCKey(talvine::eGravityWeight);
    AnimationClip* two = NewClip({gravity, SetTestTransform("Arm", 1)}, 1, {1.0f, 2.0f, 4.0f});
    dynamic_array<PPtr<AnimationClip> > clips;
    clips.push_back(PPtr<AnimationClip>(one));
    clips.push_back(PPtr<AnimationClip>(two));
    AnimationSetBindings* bindings = KorvaEngine::Animation::CreateAnimationSetBindings(NewController(), clips, m_Allocator);
    ASSERT_NE(bindings, nullptr);
    EXPECT_EQ(bindings->transformBindingsNonConstantSize, 1u);
    // The lone constant candidate was moved to the animated slots, leaving no shared values
    // behind.
    EXPECT_EQ(bindings->constantCurveValueCount, 0u);
    const talvine::animation::AnimationSet& set = *bindings->animationSet;
    // Each clip's float takes curve 0, so both positions begin at curve 1. The curves are constant
    // in the clips but are still reached through the tables.
    EXPECT_EQ(SetTestTable(set.m_ClipArray[0].m_Bindings.m_PositionIndex, 1), (std::vector<int16_t>{1}));
    EXPECT_EQ(SetTestTable(set.m_ClipArray[1].m_Bindings.m_PositionIndex, 1), (std::vector<int16_t>{1}));
    // Floats by attribute: "Lean" and the gravity key.
    ASSERT_EQ(bindings->genericBindingsSize, 2u);
    // The two floats differ in attribute alone, so their order depends on how the hashes compare.
    // The slot is looked up instead of assumed.
    const int gravitySlot = bindings->genericBindings[0].attribute == gravity.attribute ? 0 : 1;
    EXPECT_EQ(set.m_GravityWeightIndex, gravitySlot);
    // The float is curve 0 and the position curves 1 to 3, giving 4. In the two-clip fixture the
    // constant scale was left out because its slot stayed constant.
    EXPECT_EQ(set.m_ClipArray[0].m_TotalUsedCurveCount, 4u) << "the animated position's constant curves count";
    KorvaEngine::Animation::DestroyAnimationSetBindings(bindings, m_Allocator);
}

// Covers inputs that cannot be bound in full: a null clip, bindings that outrun their curves, an
// empty clip list and a null controller.
TEST_F(AnimationSetBindingTest, MissingClipsNoClipsAndOverlongBindings)
{
    // A clip whose bindings claim more curves than it has: the walk stops at the first that does not fit.
    AnimationClip* shortClip = NewClip({SetTestFloat(298, "m_Speed"), SetTestTransform("Arm", 2), SetTestFloat(298, "m_On")}, 3, {});
    dynamic_array<PPtr<AnimationClip> > clips;
    // The null clip stays in the list, so the clip after it keeps index 1 and clip numbers still
    // match the caller's.
    clips.push_back(PPtr<AnimationClip>());
    clips.push_back(PPtr<AnimationClip>(shortClip));
    AnimationSetBindings* bindings = KorvaEngine::Animation::CreateAnimationSetBindings(NewController(), clips, m_Allocator);
    ASSERT_NE(bindings, nullptr);
    const talvine::animation::AnimationSet& set = *bindings->animationSet;
    ASSERT_EQ(set.m_ClipCount, 2u);
    EXPECT_EQ(set.m_ClipArray[0].m_ClipConstant, nullptr);
    // A missing clip has null tables, unlike a present clip that lacks a slot, whose table holds
    // -1. Readers have to check the table before the entry.
    EXPECT_EQ(set.m_ClipArray[0].m_Bindings.m_FloatIndex, nullptr);
    EXPECT_EQ(set.m_ClipArray[0].m_Bindings.m_IntegerRemap, nullptr);
    // Of three curves m_Speed takes curve 0; the rotation would need curves 1 to 4 and stops the
    // walk. m_On would fit in one curve but comes later, so it gets no slot either.
    EXPECT_EQ(bindings->genericBindingsSize, 1u);
    EXPECT_EQ(bindings->transformBindingsSize, 0u);
    EXPECT_EQ(set.m_ClipArray[1].m_TotalUsedCurveCount, 1u);
    KorvaEngine::Animation::DestroyAnimationSetBindings(bindings, m_Allocator);

    dynamic_array<PPtr<AnimationClip> > none;
    // An empty list still gives an object that must be destroyed, with zero counts and a value
    // list of length zero.
    bindings = KorvaEngine::Animation::CreateAnimationSetBindings(NewController(), none, m_Allocator);
    ASSERT_NE(bindings, nullptr);
    EXPECT_EQ(bindings->animationSet->m_ClipCount, 0u);
    EXPECT_EQ(bindings->genericBindings, nullptr);
    EXPECT_EQ(bindings->transformBindingsSize, 0u);
    EXPECT_EQ(bindings->animationSet->m_DynamicValuesConstant->m_Count, 0u);
    KorvaEngine::Animation::DestroyAnimationSetBindings(bindings, m_Allocator);
    // Without a controller the result is null, so there is nothing to destroy.
    EXPECT_EQ(KorvaEngine::Animation::CreateAnimationSetBindings(nullptr, none, m_Allocator), nullptr);
}

// Compares keys directly, with no clips or assets, so it does without the fixture. The order
// matters because the slot numbers and tables checked above follow from it.
TEST(AnimationSetBindingOrderTest, KeyOrder)
{
    // The arguments run class, attribute, path, though path is compared before attribute; read the
    // table rows with that in mind.
    auto key = [](int classID, uint32_t attribute, uint32_t path, uint8_t pptr = 0, uint8_t custom = 0) {
        GenericBinding binding;
        binding.classID = (uint16_t)classID;
        binding.attribute = attribute;
        binding.path = path;
        binding.isPPtrCurve = pptr;
        binding.customType = custom;
        return binding;
    };
    GenericBinding scriptLow = key(114, 1, 1);
    // As signed numbers -8 comes before 6. Compared as unsigned, -8 would be the larger and the
    // row would fail.
    scriptLow.script.SetInstanceID(-8);
    GenericBinding scriptHigh = key(114, 1, 1);
    scriptHigh.script.SetInstanceID(6);
    const struct
    {
        // Each row is settled by the first field that differs. Class 4 goes ahead of every other
        // class, even class 1, and transform keys that agree in channel and path count as equal,
        // so neither is less.
        GenericBinding a, b;
        bool less;
    } cases[] = {
        {key(4, 9, 9), key(1, 0, 0), true},                 // transforms first
        {key(4, 1, 9), key(4, 2, 0), true},                 // by channel
        {key(4, 1, 1), key(4, 1, 2), true},                 // then path
        {key(4, 1, 1, 1, 5), key(4, 1, 1), false},          // other fields ignored
        {key(4, 1, 1), key(4, 1, 1, 1, 5), false},
        {key(23, 0, 0), key(25, 0, 0), true},               // class
        {key(25, 0, 0, 0), key(25, 0, 0, 1), true},         // reference flag
        {key(25, 9, 9, 0, 21), key(25, 0, 0, 0, 22), true}, // custom type
        {key(25, 9, 1), key(25, 0, 2), true},               // path
        {scriptLow, scriptHigh, true},                      // script instance ID, signed
        {key(25, 1, 1), key(25, 2, 1), true},               // attribute
        {key(25, 0xF0000000u, 1), key(25, 2, 1), false},    // unsigned
    };
    // The row index is printed on failure, since the keys themselves are not readable in the
    // output.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(KorvaEngine::Animation::AnimationSetBindingLess(cases[i].a, cases[i].b), cases[i].less) << i;
}

namespace
{
// A base controller handing out a fixture constant and clip list.
class OverrideTestBaseController : public RuntimeAnimatorController
{
public:
    // Starts without a constant, clips or behaviours; a test fills in the public members it needs.
    OverrideTestBaseController() : RuntimeAnimatorController(kMemBaseObject, kCreateObjectDefault) {}

    // Assigns an instance ID so that a PPtr can refer to the object. The caller owns the result
    // and ends with DestroySingleObject.
    static OverrideTestBaseController* Make()
    {
        OverrideTestBaseController* controller = KORVA_NEW(OverrideTestBaseController, kMemBaseObject)();
        Object::AllocateAndAssignInstanceID(controller);
        return controller;
    }

    talvine::animation::ControllerConstant* GetAsset() override { return constant; }
    // Offers no bindings of its own, so bindings obtained from an override controller over it were
    // built by that controller.
    KorvaEngine::Animation::AnimationSetBindings* GetAnimationSetBindings() override { return nullptr; }
    const AnimationClipVector& GetAnimationClips() const override { return clips; }
    // One known ID gives a name and the others an empty string, so a forwarded answer can be told
    // from the neutral one.
    KorvaStr StringFromID(uint32_t id) const override { return id == 7 ? "Seven" : ""; }
    const BehaviourVector& GetBehaviours() const override { return behaviours; }
    const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const override
    {
        return &description;
    }
    // Answers true because an override controller without a base answers false; the two cases
    // cannot be confused.
    bool HasMultiThreadedStateMachine() const override { return true; }
    AnimationClipVector GetAnimationClipsToRegister() const override { return clips; }

    talvine::animation::ControllerConstant* constant = nullptr;
    AnimationClipVector clips;
    BehaviourVector behaviours;
    // Returned by address, which lets a test check that the very same object is handed through.
    StateMachineBehaviourVectorDescription description;
};

// Reduces a clip list to instance IDs, so a list can still be compared after a clip it names has
// been destroyed.
std::vector<int> OverrideTestIDs(const RuntimeAnimatorController::AnimationClipVector& clips)
{
    std::vector<int> ids;
    for (const PPtr<AnimationClip>& clip : clips)
        ids.push_back(clip.GetInstanceID());
    return ids;
}
} // namespace

// The effective clip list is the base's list, in its order, with replacements put in place. This
// also covers a destroyed replacement and a controller without a base.
TEST_F(AnimationSetBindingTest, OverrideControllerClipLists)
{
    AnimationClip* a = NewClip({SetTestTransform("", 1)}, 3, {});
    AnimationClip* b = NewClip({SetTestTransform("Arm", 2)}, 4, {});
    AnimationClip* c = NewClip({SetTestTransform("", 1), SetTestFloat(298, "m_Speed")}, 4, {});
    AnimationClip* d = NewClip({SetTestTransform("", 1)}, 3, {});
    AnimationClip* outside = NewClip({SetTestTransform("", 1)}, 3, {});
    OverrideTestBaseController* base = OverrideTestBaseController::Make();
    base->clips.push_back(PPtr<AnimationClip>(a));
    base->clips.push_back(PPtr<AnimationClip>(b));
    AnimatorOverrideController* controller = CreateObjectFromCode<AnimatorOverrideController>();
    controller->SetController(PPtr<RuntimeAnimatorController>(base));
    auto pair = [](AnimationClip* original, AnimationClip* replacement) {
        AnimationClipOverride entry;
        entry.m_OriginalClip = PPtr<AnimationClip>(original);
        entry.m_OverrideClip = PPtr<AnimationClip>(replacement);
        return entry;
    };
    // The pairs try three cases: an original the base does not use, which has no effect, then two
    // pairs for the same original, of which the first wins. The base list {a, b} becomes {c, b}.
    controller->GetClips().push_back(pair(outside, d));
    controller->GetClips().push_back(pair(a, c));
    controller->GetClips().push_back(pair(a, d));
    EXPECT_EQ(OverrideTestIDs(controller->GetAnimationClips()),
              (std::vector<int>{c->GetInstanceID(), b->GetInstanceID()}));
    // These three answers are passed on from the base, the description as the same pointer.
    EXPECT_EQ(controller->StringFromID(7), "Seven");
    EXPECT_TRUE(controller->HasMultiThreadedStateMachine());
    EXPECT_EQ(controller->GetStateMachineBehaviourVectorDescription(), &base->description);

    // A replacement that is gone falls back to the base clip; the clips to register still name it.
    const int cID = c->GetInstanceID();
    // The ID is saved first because c cannot be read after this call, and the list entry is then
    // erased so TearDown does not destroy it again.
    DestroySingleObject(c);
    m_Clips.erase(std::find(m_Clips.begin(), m_Clips.end(), c));
    // The dead pair falls back to a itself, not to the later pair that maps a to d, although d
    // still exists.
    EXPECT_EQ(OverrideTestIDs(controller->GetAnimationClips()),
              (std::vector<int>{a->GetInstanceID(), b->GetInstanceID()}));
    // Registration works from IDs, so the destroyed clip keeps its place here while the playing
    // list has dropped it.
    EXPECT_EQ(OverrideTestIDs(controller->GetAnimationClipsToRegister()), (std::vector<int>{cID, b->GetInstanceID()}));

    // Without a base: neutral answers.
    controller->SetController(PPtr<RuntimeAnimatorController>());
    // Without a base there is no clip list to replace in, so the pairs, still present at this
    // point, add nothing.
    EXPECT_TRUE(controller->GetAnimationClips().empty());
    EXPECT_EQ(controller->GetAsset(), nullptr);
    EXPECT_EQ(controller->StringFromID(7), "");
    EXPECT_TRUE(controller->GetBehaviours().empty());
    const StateMachineBehaviourVectorDescription* description = controller->GetStateMachineBehaviourVectorDescription();
    EXPECT_NE(description, nullptr) << "an animator reads it without a check";
    // The failure above does not end the test, so the pointer is guarded here and the two
    // controllers below are still destroyed.
    if (description != nullptr)
    {
        EXPECT_TRUE(description->m_StateMachineBehaviourRanges.empty());
        EXPECT_TRUE(description->m_StateMachineBehaviourIndices.empty());
    }
    EXPECT_FALSE(controller->HasMultiThreadedStateMachine());
    // This request has to come before the next check, since it is the attempted build that empties
    // the pairs.
    EXPECT_EQ(controller->GetAnimationSetBindings(), nullptr);
    EXPECT_TRUE(controller->GetClips().empty()) << "building without a constant empties the pairs";

    // The controllers are not in the fixture's list and are destroyed here, the override before
    // the base it uses.
    DestroySingleObject(controller);
    DestroySingleObject(base);
}

// Bindings are built on request, kept, and dropped when a clip or controller they depend on
// reports a change. A chain of two override controllers shows how far each message travels.
TEST_F(AnimationSetBindingTest, OverrideControllerBindingsAndTheirRebuilds)
{
    AnimationClip* a = NewClip({SetTestTransform("", 1)}, 3, {});
    AnimationClip* b = NewClip({SetTestTransform("Arm", 2)}, 4, {});
    AnimationClip* c = NewClip({SetTestTransform("", 1), SetTestFloat(298, "m_Speed")}, 4, {});
    OverrideTestBaseController* base = OverrideTestBaseController::Make();
    // A build needs the controller constant; without one there are no bindings to keep or clear.
    base->constant = NewController();
    base->clips.push_back(PPtr<AnimationClip>(a));
    base->clips.push_back(PPtr<AnimationClip>(b));
    AnimatorOverrideController* first = CreateObjectFromCode<AnimatorOverrideController>();
    first->SetController(PPtr<RuntimeAnimatorController>(base));
    AnimationClipOverride entry;
    entry.m_OriginalClip = PPtr<AnimationClip>(a);
    entry.m_OverrideClip = PPtr<AnimationClip>(c);
    first->GetClips().push_back(entry);
    // The pair is in place before the awakening; the checks below rely on C, not A, being the clip
    // whose changes are heard.
    first->AwakeFromLoad(kDefaultAwakeFromLoad);
    // A second override controller over the first stands for an animator using it.
    AnimatorOverrideController* second = CreateObjectFromCode<AnimatorOverrideController>();
    second->SetController(PPtr<RuntimeAnimatorController>(first));
    second->AwakeFromLoad(kDefaultAwakeFromLoad);

    KorvaEngine::Animation::AnimationSetBindings* bindings = first->GetAnimationSetBindings();
    ASSERT_NE(bindings, nullptr);
    // The second request returns the same pointer, so a caller must not hold it across a change
    // that clears the bindings.
    EXPECT_EQ(first->GetAnimationSetBindings(), bindings) << "kept";
    ASSERT_EQ(bindings->animationSet->m_ClipCount, 2u);
    // C takes A's place at index 0 and B stays at index 1, so clip indices from the base remain
    // valid.
    EXPECT_EQ(bindings->animationSet->m_ClipArray[0].m_ClipConstant, c->GetRuntimeAsset());
    EXPECT_EQ(bindings->animationSet->m_ClipArray[1].m_ClipConstant, b->GetRuntimeAsset());
    EXPECT_EQ(bindings->genericBindingsSize, 1u) << "C's float";
    // Builds the second controller's bindings too, as otherwise the later check that they are
    // cleared would prove nothing.
    ASSERT_NE(second->GetAnimationSetBindings(), nullptr);

    // A registered clip changes: both clear (the second plays the first's clips); neither tells its users.
    c->NotifyObjectUsers(kDidModifyMotion);
    EXPECT_FALSE(first->HasBindings());
    EXPECT_FALSE(second->HasBindings());
    // Both were just cleared; asking again rebuilds them, so the next two messages are tested
    // against bindings that exist.
    ASSERT_NE(second->GetAnimationSetBindings(), nullptr);
    ASSERT_NE(first->GetAnimationSetBindings(), nullptr);
    // An unregistered clip (replaced by C) tells nothing.
    a->NotifyObjectUsers(kDidModifyMotion);
    // Still present because A was replaced: a change to it cannot affect what this controller
    // plays.
    EXPECT_TRUE(first->HasBindings());

    // The base changes: the first clears and forwards to its users.
    ASSERT_TRUE(second->HasBindings());
    base->NotifyObjectUsers(kDidModifyAnimatorController);
    EXPECT_FALSE(first->HasBindings());
    // The second controller does not use the base directly, so it can have heard of the change
    // through the first.
    EXPECT_FALSE(second->HasBindings());

    // Users go before what they use: the second refers to the first, and the first to the base.
    DestroySingleObject(second);
    DestroySingleObject(first);
    DestroySingleObject(base);
}

// Writes an override controller and reads it into a fresh object, then checks which references a
// remapping pass visits and in what order.
TEST_F(AnimationSetBindingTest, OverrideControllerStoredForm)
{
    AnimationClip* a = NewClip({SetTestTransform("", 1)}, 3, {});
    AnimationClip* c = NewClip({SetTestTransform("", 1)}, 3, {});
    OverrideTestBaseController* base = OverrideTestBaseController::Make();
    AnimatorOverrideController* controller = CreateObjectFromCode<AnimatorOverrideController>();
    controller->SetController(PPtr<RuntimeAnimatorController>(base));
    AnimationClipOverride entry;
    entry.m_OriginalClip = PPtr<AnimationClip>(a);
    entry.m_OverrideClip = PPtr<AnimationClip>(c);
    controller->GetClips().push_back(entry);
    controller->SetName("Override");

    // The copy starts empty, so the name, base reference and pair checked below can have come from
    // these bytes alone.
    dynamic_array<uint8_t> bytes;
    WriteObjectToVector(*controller, &bytes);
    AnimatorOverrideController* copy = CreateObjectFromCode<AnimatorOverrideController>();
    ReadObjectFromVector(copy, bytes);
    EXPECT_EQ(std::string(copy->GetName()), "Override");
    EXPECT_EQ(copy->GetController(), controller->GetController());
    ASSERT_EQ(copy->GetClips().size(), 1u);
    EXPECT_EQ(copy->GetClips()[0].m_OriginalClip.GetInstanceID(), a->GetInstanceID());
    EXPECT_EQ(copy->GetClips()[0].m_OverrideClip.GetInstanceID(), c->GetInstanceID());

    // Records each ID it is given and returns it unchanged, so the pass lists the references
    // without altering the object.
    struct Collector : GenerateIDFunctor
    {
        std::vector<int> seen;
        int GenerateInstanceID(int id, TransferMetaFlags) override
        {
            seen.push_back(id);
            return id;
        }
    } collector;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, false);
    remap.SetGenerateIDFunctor(&collector);
    controller->VirtualRedirectTransfer(remap);
    // The base comes first, then the pair's original and its replacement. The exact comparison
    // also shows that no other reference is reported.
    EXPECT_EQ(collector.seen, (std::vector<int>{base->GetInstanceID(), a->GetInstanceID(), c->GetInstanceID()}));

    DestroySingleObject(copy);
    DestroySingleObject(controller);
    DestroySingleObject(base);
}

// Binds a set to a live hierarchy and writes values through it: root, arm and hand, plus a path
// that does not exist. It covers constant optimisation, defaults, the writers, change
// notifications and a target destroyed midway.
TEST_F(AnimationSetBindingTest, AnimatorGenericBindingsAndWriters)
{
    using namespace KorvaEngine::Animation;
    ScriptWorld world;
    Korva::GameObject* root = NewLegacyObject(world, "Animated");
    Korva::GameObject* arm = NewLegacyObject(world, "Arm");
    Korva::GameObject* hand = NewLegacyObject(world, "Hand");
    Transform& rootT = *root->QueryComponent<Transform>();
    Transform& armT = *arm->QueryComponent<Transform>();
    Transform& handT = *hand->QueryComponent<Transform>();
    armT.SetParent(&rootT);
    handT.SetParent(&armT);
    KorvaStr error;
    LegacyBinderFields* fields = static_cast<LegacyBinderFields*>(AddComponent(*hand, "LegacyBinderFields", &error));
    ASSERT_NE(fields, nullptr) << error;
    // These two values are set before the build so that they can be recognised later as the
    // defaults, 0.5 and 1.5.
    rootT.SetLocalPosition(Vector3f(0.5f, 0.0f, 0.0f));
    fields->m_Speed = 1.5f;

    std::vector<BoundTransform> map;
    GenerateTransformBindingMapRecursive(rootT, nullptr, map, nullptr);
    ASSERT_EQ(map.size(), 3u);
    // Parents come before children and paths are relative to the root, so the root is 0 and the
    // hand is "Arm/Hand"; the name "Animated" appears in none of them.
    EXPECT_EQ(map[0].pathHash, 0u);
    EXPECT_EQ(map[1].pathHash, SetTestCRC("Arm"));
    EXPECT_EQ(map[2].pathHash, SetTestCRC("Arm/Hand"));
    EXPECT_EQ(map[2].transform, &handT);
    EXPECT_EQ(map[2].nodeIndex, -1);

    GenericBinding speed = SetTestFloat(298, "m_Speed");
    // SetTestFloat leaves the path alone, so it is set here to reach the component on the hand.
    speed.path = SetTestCRC("Arm/Hand");
    // Eleven dense curves cover root position 0 to 2, arm rotation 3 to 6, missing position 7 to 9
    // and the float at 10. The hand's scale takes the constants at 11 to 13.
    AnimationClip* clip = NewClip({SetTestTransform("", 1), SetTestTransform("Arm", 2), SetTestTransform("Missing", 1),
                                   speed, SetTestTransform("Arm/Hand", 3)},
                                  11, {1.0f, 1.0f, 1.0f});
    dynamic_array<PPtr<AnimationClip> > clips;
    clips.push_back(PPtr<AnimationClip>(clip));
    AnimationSetBindings* set = CreateAnimationSetBindings(NewController(), clips, m_Allocator);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->transformBindingsSize, 4u);
    ASSERT_EQ(set->transformBindingsNonConstantSize, 3u);
    // The cache is shared beyond this test and may already exist, so it is created only when
    // absent.
    if (!KorvaEngine::Animation::GetGenericAnimationBindingCache())
        KorvaEngine::Animation::InitializeGenericAnimationBindingCache();

    // Constant optimisation: the hand's scale equals the constant (1, 1, 1) and is left out; a differing one binds.
    const struct
    {
        // The comparison allows a small tolerance: a scale off by 0.000005 still counts as equal,
        // while one off by 0.0001 does not.
        Vector3f handScale;
        uint32_t bound;
        bool allOptimized;
    } optimisation[] = {{Vector3f(1, 1, 1), 3, true},
                        {Vector3f(1.000005f, 1, 1), 3, true},
                        {Vector3f(1.0001f, 1, 1), 4, false},
                        {Vector3f(2, 2, 2), 4, false}};
    for (const auto& c : optimisation)
    {
        // Has to be set before the build, which compares the transform's current scale with the
        // clip's constant.
        handT.SetLocalScale(c.handScale);
        AnimatorGenericBindingConstant* constant =
            CreateAnimatorGenericBindings(*set, rootT, nullptr, NewController(), true, m_Allocator);
        ASSERT_NE(constant, nullptr);
        EXPECT_EQ(constant->transformBindingsCount, c.bound) << c.handScale.x;
        EXPECT_EQ(constant->allBindingsConstantOptimized, c.allOptimized) << c.handScale.x;
        DestroyAnimatorGenericBindings(constant, m_Allocator);
    }
    // Back to 1, because the next build reads the current scale as a default.
    handT.SetLocalScale(Vector3f(1, 1, 1));

    // Counted after the set is built, so the closing comparison covers the binding constant and
    // the value array but not the set.
    const size_t before = AnimationAllocations();
    AnimatorGenericBindingConstant* constant =
        CreateAnimatorGenericBindings(*set, rootT, nullptr, NewController(), false, m_Allocator);
    ASSERT_NE(constant, nullptr);
    ASSERT_EQ(constant->transformBindingsCount, 4u);
    // Order: root position, the missing path's position (slot kept), the arm's rotation, the hand's scale.
    EXPECT_EQ(constant->transformBindings[0].targetObject, &rootT);
    // The unresolved path keeps its place with a null target and its channel, so the indices of
    // the bindings after it still match the value slots.
    EXPECT_EQ(constant->transformBindings[1].targetObject, nullptr);
    EXPECT_EQ(constant->transformBindings[1].targetType, 1);
    EXPECT_EQ(constant->transformBindings[2].targetObject, &armT);
    EXPECT_EQ(constant->transformBindings[3].targetObject, &handT);
    // 1 for position, 2 for rotation and 8 for scale, the same bits the pending changes show after
    // the writes.
    EXPECT_EQ(constant->transformChangedMask, 11);
    EXPECT_FALSE(constant->hasRectTransform);
    EXPECT_FALSE(constant->allBindingsConstantOptimized);
    // Index of the binding that drives the root's own position. No clip here rotates or scales the
    // root, so the other two are -1.
    EXPECT_EQ(constant->rootPositionIndex, 0);
    EXPECT_EQ(constant->rootRotationIndex, -1);
    EXPECT_EQ(constant->rootScaleIndex, -1);
    ASSERT_EQ(constant->genericBindingsCount, 1u);
    EXPECT_EQ(constant->genericBindings[0].targetObject, fields);
    const talvine::animation::ControllerBindingConstant& binding = *constant->controllerBindingConstant;
    // The set has one float and four transforms, five values; with four transforms bound, 4 + 5 -
    // 4 gives 5 again.
    EXPECT_EQ(binding.m_DynamicValuesConstant->m_Count, 5u) << "T + set values - transform bindings";
    ASSERT_EQ(binding.m_RootMotionLayerMask[0], true) << "an empty mask";
    EXPECT_FALSE(binding.m_RootMotionLayerMask[1]) << "no root-motion node in a non-empty mask";
    // Defaults from the current values.
    const talvine::ValueArray& defaults = *binding.m_DynamicValuesDefault;
    EXPECT_EQ(defaults.m_PositionValues[0].x, 0.5f);
    EXPECT_EQ(defaults.m_QuaternionValues[0].w, 1.0f);
    EXPECT_EQ(defaults.m_ScaleValues[0].x, 1.0f);
    EXPECT_EQ(defaults.m_FloatValues[0], 1.5f);

    // Writers.
    talvine::ValueArray* values = talvine::CreateValueArray(binding.m_DynamicValuesConstant, m_Allocator);
    // Values are addressed by slot within their type. Position slot 1 belongs to the missing path,
    // so its 9s must land nowhere.
    values->m_PositionValues[0] = math::float4(1, 2, 3, 0);
    values->m_PositionValues[1] = math::float4(9, 9, 9, 0);
    values->m_QuaternionValues[0] = math::float4(0, 0, 0, 0);
    values->m_ScaleValues[0] = math::float4(2, 2, 2, 0);
    values->m_FloatValues[0] = 4.5f;
    // The flag says that root motion is applied apart. With it the root's position is left out,
    // and this root has no other property to write.
    EXPECT_TRUE(HasGenericRootTransformPropertyValues(*constant, false));
    EXPECT_FALSE(HasGenericRootTransformPropertyValues(*constant, true));

    // Recorders of transform-changed notifications on the root and the arm (the hand has its fields).
    LegacyBinderFields* recorders[3] = {
        static_cast<LegacyBinderFields*>(AddComponent(*root, "LegacyBinderFields", &error)),
        static_cast<LegacyBinderFields*>(AddComponent(*arm, "LegacyBinderFields", &error)), fields};
    ASSERT_NE(recorders[0], nullptr) << error;
    ASSERT_NE(recorders[1], nullptr) << error;
    // Building the hierarchy and changing scales left changes pending. They are sent now and the
    // counters zeroed, so later counts come from the writers alone.
    rootT.SendTransformChangedToModifiedTransforms();
    for (LegacyBinderFields* recorder : recorders)
        recorder->m_TransformChanges = 0;

    // The first call skips the root, which keeps 0.5 while the others are written. The second call
    // passes no exception and writes the root as well.
    SetGenericTransformPropertyValues(*constant, *values, &rootT);
    EXPECT_EQ(rootT.GetLocalPosition().x, 0.5f) << "the skipped transform";
    SetGenericTransformPropertyValues(*constant, *values, nullptr);
    EXPECT_EQ(rootT.GetLocalPosition(), Vector3f(1, 2, 3));
    EXPECT_EQ(armT.GetLocalRotation(), Quaternionf(0, 0, 0, 1)) << "a zero quaternion writes the identity";
    EXPECT_EQ(handT.GetLocalScale(), Vector3f(2, 2, 2)) << "the writes after it go on";
    // The writers leave a bit on each transform they change: 1, 2 and 8 together make the mask of
    // 11 checked above.
    EXPECT_EQ(rootT.GetPendingChanges() & 1, 1);
    EXPECT_EQ(armT.GetPendingChanges() & 2, 2);
    EXPECT_EQ(handT.GetPendingChanges() & 8, 8);
    for (LegacyBinderFields* recorder : recorders)
        EXPECT_EQ(recorder->m_TransformChanges, 0) << "the writes do not notify";
    // The separate second step: it sends the notifications for the whole hierarchy and clears the
    // pending bits. Writers alone leave listeners uninformed.
    SetTransformPropertyApplyMainThread(rootT);
    EXPECT_EQ(rootT.GetPendingChanges(), 0);
    EXPECT_EQ(handT.GetPendingChanges(), 0);
    for (LegacyBinderFields* recorder : recorders)
        EXPECT_EQ(recorder->m_TransformChanges, 1) << "one notification per moved transform";
    // Nothing is pending any more, so the count stays at 1.
    SetTransformPropertyApplyMainThread(rootT);
    EXPECT_EQ(fields->m_TransformChanges, 1);

    // Zeroed because adding the component or earlier steps may have counted; the check is for
    // exactly one awakening.
    fields->m_ValueAwakes = 0;
    SetGenericFloatPropertyValues(*constant, *values);
    EXPECT_EQ(fields->m_Speed, 4.5f);
    EXPECT_EQ(fields->m_ValueAwakes, 1);
    SetGenericFloatPropertyValues(*constant, *values);
    EXPECT_EQ(fields->m_ValueAwakes, 1) << "no change, no awakening";

    // Root motion applied apart: the root's position stays.
    values->m_PositionValues[0] = math::float4(7, 7, 7, 0);
    // With root motion applied apart the stored 7s are not written and (1, 2, 3) remains; the call
    // after it clears the flag and writes them.
    SetGenericRootTransformPropertyValues(*constant, *values, rootT, true);
    EXPECT_EQ(rootT.GetLocalPosition(), Vector3f(1, 2, 3));
    SetGenericRootTransformPropertyValues(*constant, *values, rootT, false);
    EXPECT_EQ(rootT.GetLocalPosition(), Vector3f(7, 7, 7));

    // A destroyed child: its records are cleared and later writes pass over them.
    DestroyObjectHighLevel(hand);
    // The transform record loses its target but keeps channel 3, while the float record's target
    // type becomes 0. Both records stay, so the counts and indices do not shift.
    EXPECT_EQ(constant->transformBindings[3].targetObject, nullptr);
    EXPECT_EQ(constant->transformBindings[3].targetType, 3);
    EXPECT_EQ(constant->genericBindings[0].targetType, 0);
    // From here handT and fields refer to destroyed objects, so the test checks just that both
    // writers get past the cleared records.
    SetGenericTransformPropertyValues(*constant, *values, nullptr);
    SetGenericFloatPropertyValues(*constant, *values);

    talvine::DestroyValueArray(values, m_Allocator);
    DestroyAnimatorGenericBindings(constant, m_Allocator);
    EXPECT_EQ(AnimationAllocations(), before);
    // The set was built before the count was taken, so it is destroyed after the comparison.
    DestroyAnimationSetBindings(set, m_Allocator);
}

// The same kind of build against an avatar's skeleton instead of a full transform hierarchy:
// transform values go to skeleton nodes, and the remaining object serves the float binding.
TEST_F(AnimationSetBindingTest, AnimatorGenericBindingsOptimisedForm)
{
    using namespace KorvaEngine::Animation;
    ScriptWorld world;
    Korva::GameObject* root = NewLegacyObject(world, "Animated");
    Korva::GameObject* head = NewLegacyObject(world, "Head");
    // The head hangs directly under the root although the skeleton has the hips between them, so
    // its path in the scene differs from its path in the clip.
    head->QueryComponent<Transform>()->SetParent(root->QueryComponent<Transform>());
    KorvaStr error;
    LegacyBinderFields* fields = static_cast<LegacyBinderFields*>(AddComponent(*head, "LegacyBinderFields", &error));
    ASSERT_NE(fields, nullptr) << error;
    fields->m_Speed = 2.5f;

    // Skeleton "", "Hips", "Hips/Head"; the exposed "Head" stands for the last node.
    using namespace talvine;
    animation::AvatarConstant* avatar = m_Chain.Construct<animation::AvatarConstant>();
    skeleton::Skeleton* skeleton = skeleton::CreateSkeleton(3, 0, m_Chain);
    const char* paths[] = {"", "Hips", "Hips/Head"};
    for (int i = 0; i < 3; ++i)
    {
        // A single chain: the root gets parent -1, the hips 0 and the head 1.
        skeleton->m_Node[i].m_ParentId = i - 1;
        skeleton->m_ID[i] = i == 0 ? 0 : SetTestCRC(paths[i]);
    }
    avatar->m_AvatarSkeleton = skeleton;
    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose(skeleton, m_Chain);
    // A height no game object has, so finding 0.9 among the defaults shows that it came from the
    // pose.
    pose->m_X[1].t = math::float4(0, 0.9f, 0, 0);
    avatar->m_DefaultPose = pose;
    uint32_t* names = m_Chain.ConstructArray<uint32_t>(3);
    // These are hashes of the bare names, where m_ID holds hashes of full paths. The object "Head"
    // is matched here at index 2, whose path "Hips/Head" is the one the float binding uses.
    names[0] = 0, names[1] = SetTestCRC("Hips"), names[2] = SetTestCRC("Head");
    avatar->m_SkeletonNameIDArray = names;
    avatar->m_SkeletonNameIDCount = 3;

    GenericBinding speed = SetTestFloat(298, "m_Speed");
    speed.path = SetTestCRC("Hips/Head");
    // Four dense curves: the hips' position at 0 to 2 and the float at 3. The head's scale takes
    // the constants, so one transform slot is animated and one constant.
    AnimationClip* clip =
        NewClip({SetTestTransform("Hips", 1), speed, SetTestTransform("Hips/Head", 3)}, 4, {1.0f, 1.0f, 1.0f});
    dynamic_array<PPtr<AnimationClip> > clips;
    clips.push_back(PPtr<AnimationClip>(clip));
    AnimationSetBindings* set = CreateAnimationSetBindings(NewController(), clips, m_Allocator);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->transformBindingsSize, 2u);
    ASSERT_EQ(set->transformBindingsNonConstantSize, 1u);
    if (!KorvaEngine::Animation::GetGenericAnimationBindingCache())
        KorvaEngine::Animation::InitializeGenericAnimationBindingCache();

    // Against the default pose the head's (1, 1, 1) scale is left out; with another default scale it binds.
    const struct
    {
        // Leaving the scale out takes both the permission and an equal default: the first case has
        // both, the second fails on the value 2 and the third on the permission.
        bool allow;
        float defaultScale;
        uint32_t valueCountLessSetValues; // T - transform bindings
        int32_t headScaleIndex;
    } cases[] = {{true, 1.0f, 1, -1}, {true, 2.0f, 2, 0}, {false, 1.0f, 2, 0}};
    const size_t before = AnimationAllocations();
    for (const auto& c : cases)
    {
        // The build compares with the default pose, so the pose is changed before each one.
        pose->m_X[2].s = math::float4(c.defaultScale, c.defaultScale, c.defaultScale, 1);
        AnimatorGenericBindingConstant* constant =
            CreateAnimatorGenericBindingsOpt(*set, *root->QueryComponent<Transform>(), avatar, NewController(), c.allow,
                                             m_Allocator);
        ASSERT_NE(constant, nullptr);
        SCOPED_TRACE(c.defaultScale);
        EXPECT_EQ(constant->transformBindingsCount, 0u) << "values reach the skeleton";
        EXPECT_EQ(constant->allBindingsConstantOptimized, c.allow && c.headScaleIndex == -1);
        ASSERT_EQ(constant->genericBindingsCount, 1u);
        EXPECT_EQ(constant->genericBindings[0].targetObject, fields) << "bound through the exposed head";
        const animation::ControllerBindingConstant& binding = *constant->controllerBindingConstant;
        const uint32_t setValues = set->animationSet->m_DynamicValuesConstant->m_Count;
        // The set holds one float and two transforms, three values. Taking out both transforms and
        // adding those kept gives 2 in the first case and 3 in the others.
        EXPECT_EQ(binding.m_DynamicValuesConstant->m_Count, setValues - 2 + c.valueCountLessSetValues);
        ASSERT_NE(binding.m_SkeletonTQSMap, nullptr);
        // The map is indexed by skeleton node: node 1, the hips, reads position slot 0, and node
        // 2, the head, reads scale slot 0 or has -1 when its scale was left out.
        EXPECT_EQ(binding.m_SkeletonTQSMap[1].m_TIndex, 0);
        EXPECT_EQ(binding.m_SkeletonTQSMap[2].m_SIndex, c.headScaleIndex);
        // Defaults: the hips' position from the default pose, the float from its target.
        EXPECT_EQ(binding.m_DynamicValuesDefault->m_PositionValues[0].y, 0.9f);
        EXPECT_EQ(binding.m_DynamicValuesDefault->m_FloatValues[0], 2.5f);
        DestroyAnimatorGenericBindings(constant, m_Allocator);
    }
    // Each pass destroys its own constant, so the count has to be back at its start after all
    // three builds.
    EXPECT_EQ(AnimationAllocations(), before);
    DestroyAnimationSetBindings(set, m_Allocator);
}
