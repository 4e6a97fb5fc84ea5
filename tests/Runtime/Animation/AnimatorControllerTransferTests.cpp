// The controller's stored form: round trips through every reader, the stored bytes, older data and malformed
// streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimatorControllerTransfer.h"
#include "Runtime/Animation/LegacyStateTestSupport.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/talvine/TalvineStateMachineBuilder.h"

namespace
{
namespace animation = talvine::animation;
namespace statemachine = talvine::statemachine;
using talvine::memory::Allocator;

// Leaf IDs are kLeafBase + state * 16 + motion set * 4 + leaf. A state has at most three leaves
// and two motion sets here, so no two leaves share an ID. Leaf 2 of state 2 in set 1 gets 32 + 4 +
// 2 = 38, which is 0xC0DE0026.
const uint32_t kLeafBase = 0xC0DE0000u;
// The state's number is added to this for its full path ID. The behaviour ranges use the same
// values as keys, which is how the malformed-stream test finds a range in the bytes.
const uint32_t kStatePathBase = 0xABC00000u;

// Lets the stream helpers, which take any object with GetTypeString and a Transfer template, run
// the controller's own Transfer as the root record. The same holder serves for writing, reading
// and building a type tree.
struct ControllerTransferHolder
{
    // Borrowed, and must be set before a transfer. The test fixture destroys the controllers.
    AnimatorController* controller;
    static const char* GetTypeString() { return "AnimatorController"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        controller->Transfer(transfer);
    }
};

// Reads the bytes as words in the host's byte order, so it suits streams written unswapped. One to
// three bytes left over at the end are dropped: 65 bytes give 16 words.
std::vector<uint32_t> ControllerTransferWords(const std::vector<uint8_t>& bytes)
{
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The byte offset of the first 4-byte-aligned place where pattern starts.
size_t ControllerTransferFind(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& pattern)
{
    const std::vector<uint32_t> words = ControllerTransferWords(bytes);
    // The sum stands on the left so that a pattern longer than the stream simply ends the loop.
    // Subtracting the sizes instead would wrap around, as both are unsigned.
    for (size_t i = 0; i + pattern.size() <= words.size(); ++i)
        if (std::equal(pattern.begin(), pattern.end(), words.begin() + (long)i))
            return i * 4;
    // Callers must check for npos before they use the result as an offset to patch.
    return std::string::npos;
}

// Depth first, the first node of that name (and type, when given).
TypeTreeIterator ControllerTransferNode(const TypeTreeIterator& parent, const char* name, const char* type = nullptr)
{
    // A child is tested before its own subtree, and its subtree before the next sibling. A deep
    // match under an early sibling therefore wins over a shallow one further on. The parent itself
    // is not tested, and no match gives a null iterator.
    for (TypeTreeIterator child = parent.Children(); !child.IsNull(); child = child.Next())
    {
        if (std::strcmp(child.Name(), name) == 0 && (type == nullptr || std::strcmp(child.Type(), type) == 0))
            return child;
        TypeTreeIterator found = ControllerTransferNode(child, name, type);
        if (!found.IsNull())
            return found;
    }
    return TypeTreeIterator();
}

// Overwrites four bytes in the host's byte order without changing the stream's length. There is no
// bounds check, so offset + 4 must not exceed the size.
void ControllerTransferPut(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

// The parameters get the IDs 0x100 to 0x105 in the order of the types. The fixture's conditions
// and blend trees refer to these: 0x103 is the first float and drives the 1D tree, 0x104 and 0x105
// drive the 2D one.
talvine::ValueArrayConstant* ControllerTransferParameters(Allocator& alloc)
{
    // bool, trigger, int and three floats.
    const uint32_t types[] = {talvine::kBoolType, talvine::kTriggerType, talvine::kInt32Type,
                              talvine::kFloatType, talvine::kFloatType, talvine::kFloatType};
    // An index counts within the values of one kind, not over the whole list. The trigger follows
    // the bool with index 1, while the int and the floats start again at 0, so parameter 0x105 is
    // float value 2.
    const uint32_t indices[] = {0, 1, 0, 0, 1, 2};
    talvine::ValueArrayConstant* values = alloc.Construct<talvine::ValueArrayConstant>();
    talvine::ValueConstant* entries = alloc.ConstructArray<talvine::ValueConstant>(6);
    for (uint32_t i = 0; i < 6; ++i)
    {
        entries[i].m_ID = 0x100 + i;
        entries[i].m_TypeID = types[i];
        entries[i].m_Type = types[i];
        entries[i].m_Index = indices[i];
    }
    values->m_ValueArray = entries;
    values->m_Count = 6;
    return values;
}

// Base layer: a machine of three states (a clip, a 1D tree of two clips, a 2D freeform tree of three), state and
// any-state transitions with conditions, entry and exit selectors; layer 1 plays motion set 1 of the same machine,
// additive, with a skeleton mask. Leaf IDs and state paths are distinctive so the bytes can be searched.
void BuildFixtureController(AnimatorController& controller, uint32_t clipCount = 6)
{
    using namespace talvine_test;
    // All records below come from the controller's own allocator, so none of them needs to be
    // freed one by one.
    Allocator& alloc = controller.GetAllocator();
    // The length of this name matters: a 4-byte count and seven characters padded to eight take 12
    // bytes, and the malformed-stream test places its fixed offsets after them. That test also
    // looks for the name in the logged error.
    controller.SetName("Fixture");
    controller.SetControllerSize(4096);

    // Leaves name clip slots 0 to 5 across the three trees, while the child lists such as {1, 2}
    // are positions in the tree's own node list, where the root is node 0.
    animation::BlendTreeConstant* clipTree = MakeTestTree(alloc, {MakeTestLeaf(alloc, 0)});
    animation::BlendTreeConstant* tree1d = MakeTestTree(
        alloc, {MakeTest1d(alloc, 0x103, {1, 2}, {0.0f, 1.0f}), MakeTestLeaf(alloc, 1), MakeTestLeaf(alloc, 2, 2.0f)});
    animation::BlendTreeConstant* tree2d = MakeTestTree(
        alloc, {MakeTest2d(alloc, animation::kFreeformCartesian2D, 0x104, 0x105, {1, 2, 3},
                           {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1)}, true),
                MakeTestLeaf(alloc, 3), MakeTestLeaf(alloc, 4), MakeTestLeaf(alloc, 5, 1.0f, 0.25f, true)});
    animation::BlendTreeConstant* trees[3] = {clipTree, tree1d, tree2d};
    const uint32_t leafCounts[3] = {1, 2, 3};
    // Running sums of leafCounts: 0, then 1, then 1 + 2 = 3. The three states together cover the
    // six default clip slots.
    const uint32_t offsets[3] = {0, 1, 3};

    std::vector<statemachine::StateConstant*> states;
    for (uint32_t k = 0; k < 3; ++k)
    {
        TestStateDescription d;
        d.nameID = 0x200 + k;
        d.pathID = 0x300 + k;
        d.fullPathID = kStatePathBase + k;
        d.trees = {trees[k]};
        // Both motion sets point to the one tree of the state, so they differ in their leaf IDs
        // and not in the tree they use.
        d.treeIndices = {0, 0};
        // One pass for each motion set, matching the two tree indices above. The malformed-stream
        // test breaks exactly this agreement between the number of indices and of leaf lists.
        for (uint32_t m = 0; m < 2; ++m)
        {
            std::vector<uint32_t> ids;
            for (uint32_t j = 0; j < leafCounts[k]; ++j)
                ids.push_back(kLeafBase + k * 16 + m * 4 + j);
            d.leafIDs.push_back(ids);
            // A first slot outside the clip array falls back to 0. With six clips the offsets stay
            // 0, 1 and 3; with a clipCount of 2 the third state's 3 becomes 0.
            d.indexOffsets.push_back(offsets[k] < clipCount ? offsets[k] : 0);
        }
        d.speed = 1.0f + 0.5f * (float)k;
        if (k == 0)
            d.transitions = {MakeTestTransition(alloc, 1, {MakeTestCondition(alloc, 1, 0x100, 0.0f)})};
        if (k == 1)
            d.transitions = {MakeTestTransition(alloc, 0, {MakeTestCondition(alloc, 3, 0x103, 0.5f),
                                                           MakeTestCondition(alloc, 6, 0x102, 2.0f)}, 0.1f)};
        statemachine::StateConstant* state = MakeTestState(alloc, d);
        // The values 0, 0.125 and 0.25 are exact in binary, so the tests can compare them with
        // EXPECT_EQ.
        state->m_CycleOffset = 0.125f * (float)k;
        state->m_Loop = k != 0;
        state->m_TagID = 0x400 + k;
        states.push_back(state);
    }
    statemachine::TransitionConstant* any = MakeTestTransition(alloc, 2, {MakeTestCondition(alloc, 1, 0x101, 0.0f)});
    // The round-trip test looks at the interruption source by name. The other fields set here are
    // covered by its comparison of the rewritten bytes.
    any->m_ExitTime = 0.75f;
    any->m_HasExitTime = true;
    any->m_InterruptionSource = 2;
    any->m_OrderedInterruption = true;
    any->m_CanTransitionToSelf = true;
    any->m_UserID = 77;
    statemachine::SelectorStateConstant* entry =
        MakeTestSelector(alloc, true, 0x500, {0, 1}, {{MakeTestCondition(alloc, 1, 0x100, 0.0f)}, {}});
    statemachine::SelectorStateConstant* exit = MakeTestSelector(alloc, false, 0x501, {0}, {{}});
    statemachine::StateMachineConstant* machine = MakeTestStateMachine(alloc, states, {any}, {entry, exit}, 0, 2);

    animation::LayerConstant* base = alloc.Construct<animation::LayerConstant>();
    base->m_StateMachineIndex = 0;
    base->m_StateMachineMotionSetIndex = 0;
    // The two words hold 32 and 27 set bits. The second is not all ones, so a reader that merely
    // filled the mask would be noticed.
    base->m_BodyMask.set_word(0, 0xFFFFFFFFu);
    base->m_BodyMask.set_word(1, 0x07FFFFFFu);
    base->m_DefaultWeight = 1.0f;
    base->m_IKPass = true;
    animation::LayerConstant* synced = alloc.Construct<animation::LayerConstant>();
    // The controller has a single machine, so 0 is the only index in range for either layer.
    synced->m_StateMachineIndex = 0;
    synced->m_StateMachineMotionSetIndex = 1;
    synced->m_LayerBlendingMode = animation::kLayerBlendingModeAdditive;
    synced->m_DefaultWeight = 0.5f;
    synced->m_SyncedLayerAffectsTiming = true;
    synced->m_Binding = 1;
    talvine::skeleton::SkeletonMask* mask = alloc.Construct<talvine::skeleton::SkeletonMask>();
    // The two empty elements only set the length; their hashes and weights are filled in below.
    SetTestArray<talvine::skeleton::SkeletonMaskElement>(alloc, mask->m_Count, mask->m_Data, {{}, {}});
    mask->m_Data[0].m_PathHash = 0x600;
    mask->m_Data[0].m_Weight = 1.0f;
    mask->m_Data[1].m_PathHash = 0x601;
    mask->m_Data[1].m_Weight = 0.25f;
    synced->m_SkeletonMask = mask;

    animation::ControllerConstant* constant = alloc.Construct<animation::ControllerConstant>();
    SetTestPointerArray(alloc, constant->m_LayerCount, constant->m_LayerArray, std::vector<animation::LayerConstant*>{base, synced});
    SetTestPointerArray(alloc, constant->m_StateMachineCount, constant->m_StateMachineArray,
                        std::vector<statemachine::StateMachineConstant*>{machine});
    talvine::ValueArrayConstant* values = ControllerTransferParameters(alloc);
    constant->m_Values = values;
    // The value arrays are sized from the parameter list, so the list must be complete before this
    // call.
    talvine::ValueArray* defaults = talvine::CreateValueArray(values, alloc);
    constant->m_DefaultValues = defaults;
    // Each default is written only if its array is long enough. Float value 2 needs a count of at
    // least 3, hence the test against 2 further down.
    if (defaults->m_BoolCount > 0)
        defaults->m_BoolValues[0] = true;
    if (defaults->m_IntCount > 0)
        defaults->m_IntValues[0] = -3;
    if (defaults->m_FloatCount > 2)
        defaults->m_FloatValues[2] = 0.75f;
    controller.SetController(constant);

    controller.GetTOS()[0x200] = "Idle";
    controller.GetTOS()[0x201] = "Walk";
    controller.GetTOS()[0x103] = "Speed";
    StateMachineBehaviourVectorDescription& description = controller.GetDescription();
    // A range is a first position and a count in the index list below, and that list in turn
    // points into the behaviours. State 0 has {0, 1}, which reads index entry 0, holds 1 and so
    // means behaviour 5678. State 1 has {1, 1}, which leads through entry 1 to behaviour 1234.
    description.m_StateMachineBehaviourRanges = {{StateKey{kStatePathBase, 0}, StateRange{0, 1}},
                                                 {StateKey{kStatePathBase + 1, -1}, StateRange{1, 1}}};
    description.m_StateMachineBehaviourIndices.push_back(1);
    description.m_StateMachineBehaviourIndices.push_back(0);
    for (int id : {1234, 5678})
    {
        PPtr<DizeVevozidez> behaviour;
        // Only the instance ID is stored and compared; no behaviour objects with these IDs are
        // created here.
        behaviour.SetInstanceID(id);
        controller.GetBehavioursArray().push_back(behaviour);
    }
    // False, because a controller read from data without this field ends up with true. A reader
    // that skipped the field would then fail the round trip.
    controller.SetMultiThreadedStateMachine(false);
    // Clip slots for the leaves; the clips themselves are missing.
    controller.GetAnimationClipsArray().resize_initialized(clipCount, PPtr<AnimationClip>());
}

// Keeps a list of the controllers a test creates and destroys them afterwards, also when a failed
// ASSERT leaves the test early. Tests therefore hold plain pointers and must not destroy the
// controllers themselves.
class AnimatorControllerTransferTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeLegacyStateTests(); }
    void TearDown() override
    {
        for (AnimatorController* controller : m_Controllers)
            DestroySingleObject(controller);
    }

    AnimatorController* NewController()
    {
        AnimatorController* controller = CreateObjectFromCode<AnimatorController>();
        m_Controllers.push_back(controller);
        return controller;
    }

    // Takes a non-const controller because writing may change it: a controller without a constant
    // gets its missing records created.
    static std::vector<uint8_t> Write(AnimatorController& controller)
    {
        ControllerTransferHolder holder{&controller};
        return WriteToBytes(holder);
    }

    // 0 native, 1 byte-swapped, 2 safe reader, 3 safe reader over swapped bytes.
    AnimatorController* ReadBack(AnimatorController& source, int kind)
    {
        ControllerTransferHolder from{&source};
        AnimatorController* copy = NewController();
        ControllerTransferHolder to{copy};
        // The first two readers follow the stream field by field, so they must stop exactly at its
        // end. The safe readers go by the stored type tree, and for them only the bounds are
        // checked.
        if (kind < 2)
        {
            const std::vector<uint8_t> bytes = WriteInByteOrder(from, kind == 1);
            const ReadResult result = kind == 1 ? ReadFromBytes<true>(bytes, to) : ReadFromBytes<false>(bytes, to);
            // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and do not
            // compile in a function that returns one.
            EXPECT_EQ(bytes.size(), result.end) << kind;
            EXPECT_FALSE(result.outOfBounds) << kind;
        }
        else
        {
            const SafeReadResult result = StoreAndSafeRead(from, to, kind == 3);
            EXPECT_FALSE(result.outOfBounds) << kind;
        }
        return copy;
    }

    // Drops the read result on purpose, as the malformed streams are expected to read badly.
    // Callers judge the controller by its state after the read or after AwakeFromLoad.
    AnimatorController* ReadNative(const std::vector<uint8_t>& bytes)
    {
        AnimatorController* copy = NewController();
        ControllerTransferHolder to{copy};
        ReadFromBytes<false>(bytes, to);
        return copy;
    }

    std::vector<AnimatorController*> m_Controllers;
};
} // namespace

// Uses two kinds of check for each reader. Writing the copy again and comparing bytes covers the
// whole stored form, and the single fields after it catch values that would be written wrong and
// read wrong in the same way.
TEST_F(AnimatorControllerTransferTest, RoundTripsThroughEveryReader)
{
    AnimatorController* source = NewController();
    BuildFixtureController(*source);
    const std::vector<uint8_t> bytes = Write(*source);
    EXPECT_EQ(Write(*source), bytes) << "a second write gives the same bytes";
    for (int kind = 0; kind < 4; ++kind)
    {
        AnimatorController* copy = ReadBack(*source, kind);
        EXPECT_EQ(Write(*copy), bytes) << "every record and field read back, kind " << kind;
        const animation::ControllerConstant* constant = copy->GetAsset();
        // Stops the test here, because the lines below dereference the constant.
        ASSERT_NE(constant, nullptr) << kind;
        ASSERT_EQ(constant->m_LayerCount, 2u);
        const animation::LayerConstant& synced = *constant->m_LayerArray[1];
        EXPECT_EQ(synced.m_LayerBlendingMode, animation::kLayerBlendingModeAdditive);
        EXPECT_EQ(synced.m_StateMachineMotionSetIndex, 1u);
        ASSERT_FALSE(synced.m_SkeletonMask.IsNull());
        EXPECT_EQ(synced.m_SkeletonMask->m_Data[1].m_Weight, 0.25f);
        EXPECT_EQ(constant->m_LayerArray[0]->m_BodyMask.word(1), 0x07FFFFFFu);
        const statemachine::StateMachineConstant& machine = *constant->m_StateMachineArray[0];
        ASSERT_EQ(machine.m_StateConstantCount, 3u);
        const statemachine::StateConstant& state2d = *machine.m_StateConstantArray[2];
        EXPECT_EQ(state2d.m_CycleOffset, 0.25f);
        EXPECT_EQ(state2d.m_MotionSetCount, 2u);
        // State 2, motion set 1, leaf 2 in the numbering of BuildFixtureController, written out
        // the same way.
        EXPECT_EQ(state2d.m_LeafInfoArray[1].m_IDArray[2], kLeafBase + 2 * 16 + 4 + 2);
        const animation::BlendTreeNodeConstant& root2d = *state2d.m_BlendTreeConstantArray[0]->m_NodeArray[0];
        EXPECT_EQ(root2d.m_Blend2dData->m_ChildPositionArray[2].y, 1.0f);
        EXPECT_EQ(machine.m_AnyStateTransitionConstantArray[0]->m_InterruptionSource, 2);
        EXPECT_EQ(machine.m_SelectorStateConstantArray[0]->m_IsEntry, true);
        EXPECT_EQ(constant->m_DefaultValues->m_IntValues[0], -3);
        EXPECT_EQ(copy->StringFromID(0x103), "Speed");
        EXPECT_EQ(copy->GetBehaviours().size(), 2u);
        EXPECT_EQ(copy->GetBehaviours()[1].GetInstanceID(), 5678);
        EXPECT_FALSE(copy->HasMultiThreadedStateMachine());
        ASSERT_NE(copy->GetStateMachineBehaviourVectorDescription()->Find(StateKey{kStatePathBase + 1, -1}), nullptr);
        // The 6 equals the number of clip slots the fixture controller is built with.
        EXPECT_TRUE(animation::IsValidControllerConstant(*constant, 6)) << kind;
    }
}

// Fixes the layout itself. A round trip alone would still pass if the writer and the readers
// changed together, and stored data would then no longer load.
TEST_F(AnimatorControllerTransferTest, StoredBytesAndTypeTree)
{
    // An empty controller: a blob without layers or machines still stores both value records.
    AnimatorController* empty = NewController();
    const std::vector<uint8_t> bytes = Write(*empty);
    ASSERT_NE(empty->GetAsset(), nullptr) << "writing creates the missing records";
    // Name (4), size (4), two empty arrays (8), "ValueArrayConstant" (4), "ValueArray" (24), four empty arrays and
    // the bool.
    EXPECT_EQ(bytes.size(), 4u + 4 + 8 + 4 + 24 + 5 * 4 + 1);

    // Three bools: the count, three bytes and one zero before the ints' count.
    AnimatorController* bools = NewController();
    Allocator& alloc = bools->GetAllocator();
    animation::ControllerConstant* constant = alloc.Construct<animation::ControllerConstant>();
    // Three bools leave the value bytes one short of a multiple of four, so the padding becomes
    // visible.
    talvine::ValueArrayConstant* values = talvine::CreateValueArrayConstant(talvine::kBoolType, 3, alloc);
    constant->m_Values = values;
    talvine::ValueArray* defaults = talvine::CreateValueArray(values, alloc);
    defaults->m_BoolValues[0] = true;
    defaults->m_BoolValues[2] = true;
    constant->m_DefaultValues = defaults;
    bools->SetController(constant);
    const std::vector<uint8_t> boolBytes = Write(*bools);
    // Skips an empty name (4), the size (4), two empty arrays (8), the parameter count (4) and
    // three parameters of four 4-byte fields each (48), which gives offset 68.
    const size_t at = 4 + 4 + 8 + 4 + 3 * 16;
    // The slice below would run past the end of a shorter stream.
    ASSERT_GE(boolBytes.size(), at + 12);
    // The count 3 in little-endian order, the bools 1, 0, 1, one padding byte, then the ints'
    // count of 0.
    const std::vector<uint8_t> expected = {3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(boolBytes.begin() + (long)at, boolBytes.begin() + (long)at + 12), expected);

    // Every node stores its three data records, whatever its type.
    AnimatorController* fixture = NewController();
    BuildFixtureController(*fixture);
    const std::vector<uint8_t> fixtureBytes = Write(*fixture);
    // A leaf of clip 3: blend type 0, two unused IDs, no children, then empty 1D, 2D (five) and direct data.
    const size_t leaf = ControllerTransferFind(
        fixtureBytes, {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3});
    // Of the nine zero words before the clip, one is the child count, one the 1D data and five the
    // 2D data, which leaves two for the direct data. A node that left out an unused record would
    // not match.
    EXPECT_NE(leaf, std::string::npos);

    TypeTree tree;
    ControllerTransferHolder holder{fixture};
    BuildTypeTree(holder, tree);
    const TypeTreeIterator root = tree.Root();
    EXPECT_EQ(root.GetNode().m_Version, 5);
    // The cast is part of the stored field name. Stored fields are matched by name, so the plain
    // spelling must not appear in its place.
    EXPECT_FALSE(ControllerTransferNode(root, "(int&)m_LayerBlendingMode").IsNull());
    EXPECT_TRUE(ControllerTransferNode(root, "m_LayerBlendingMode").IsNull());
    // Array elements share the name "data", so the type is needed to pick the right one.
    const TypeTreeIterator state = ControllerTransferNode(root, "data", "StateConstant");
    ASSERT_FALSE(state.IsNull());
    EXPECT_EQ(state.GetNode().m_Version, 2);
    const TypeTreeIterator node = ControllerTransferNode(root, "data", "BlendTreeNodeConstant");
    ASSERT_FALSE(node.IsNull());
    EXPECT_EQ(node.GetNode().m_Version, 2);
    const TypeTreeIterator boolValues = ControllerTransferNode(root, "m_BoolValues");
    ASSERT_FALSE(boolValues.IsNull());
    // The flag must be on the field and on its inner array node, so both are checked.
    EXPECT_NE(boolValues.GetNode().m_MetaFlag & kAlignBytesFlag, 0u);
    EXPECT_NE(ControllerTransferNode(boolValues, "Array").GetNode().m_MetaFlag & kAlignBytesFlag, 0u);
    // State records have an m_PathID as well, so the type selects the 8-byte one.
    EXPECT_EQ(ControllerTransferNode(root, "m_PathID", "SInt64").GetNode().m_ByteSize, 8);
    EXPECT_EQ(ControllerTransferNode(root, "m_Speed").GetNode().m_ByteSize, 4);
    // Goes over the root's direct children only, as these two fields belong to the controller
    // itself.
    for (TypeTreeIterator child = root.Children(); !child.IsNull(); child = child.Next())
    {
        if (std::strcmp(child.Name(), "m_MultiThreadedStateMachine") == 0)
        {
            EXPECT_EQ(child.GetNode().m_MetaFlag & 1u, 1u);
            EXPECT_EQ(child.GetNode().m_ByteSize, 1);
        }
        if (std::strcmp(child.Name(), "m_StateMachineBehaviours") == 0)
            EXPECT_NE(child.GetNode().m_MetaFlag & kAlignBytesFlag, 0u);
    }
}

// Reading does not have to fail on bad data; AwakeFromLoad must notice it, log one error and drop
// the constant. Each case spoils one place in a good stream, so the rejection can be traced to
// that place.
TEST_F(AnimatorControllerTransferTest, MalformedStreamsAreRejectedAtAwake)
{
    AnimatorController* source = NewController();
    BuildFixtureController(*source);
    const std::vector<uint8_t> good = Write(*source);
    // Name "Fixture" (12 bytes), the size, then the layer count and the first layer's machine index.
    const size_t layerCount = 16;
    const size_t layerMachine = 20;
    // The tree indices and leaf lists of state 0: two indices, both 0, then two lists, the first
    // with one ID. The ID kLeafBase occurs in this state only, which makes the match unique.
    const size_t stateArrays = ControllerTransferFind(good, {2, 0, 0, 2, 1, kLeafBase});
    // The four words of the second range: path, the key's -1, first position and count. Position 2
    // with count 1 ends at 3, past the two indices. Position 1 with count 0xFFFFFFFF ends at 0 in
    // 32 bits, so a check of the sum alone would accept it.
    const size_t range = ControllerTransferFind(good, {kStatePathBase + 1, 0xFFFFFFFFu, 1, 1});
    ASSERT_NE(stateArrays, std::string::npos);
    ASSERT_NE(range, std::string::npos);

    const struct
    {
        const char* name;
        // Takes the stream by value, so each case starts from the unspoiled bytes. The lambdas
        // must not capture anything, or they would not convert to this pointer type.
        std::vector<uint8_t> (*spoil)(std::vector<uint8_t>, size_t);
        size_t at;
    } cases[] = {
        {"a count beyond the stream",
         [](std::vector<uint8_t> b, size_t at) { ControllerTransferPut(b, at, 0x7FFFFFF0u); return b; }, layerCount},
        {"a negative count",
         [](std::vector<uint8_t> b, size_t at) { ControllerTransferPut(b, at, 0xFFFFFFFFu); return b; }, layerCount},
        {"a machine index past the machines",
         [](std::vector<uint8_t> b, size_t at) { ControllerTransferPut(b, at, 5); return b; }, layerMachine},
        {"three tree indices and two leaf lists",
         [](std::vector<uint8_t> b, size_t at) {
             ControllerTransferPut(b, at, 3);
             // The count and the two indices take 12 bytes, so the new zero becomes the third
             // index. The rest of the stream still lines up, and only the lengths 3 and 2
             // disagree.
             b.insert(b.begin() + (long)at + 12, 4, 0);
             return b;
         },
         stateArrays},
        {"a range past the indices",
         [](std::vector<uint8_t> b, size_t at) { ControllerTransferPut(b, at + 8, 2); return b; }, range},
        {"a range whose end wraps around",
         [](std::vector<uint8_t> b, size_t at) { ControllerTransferPut(b, at + 12, 0xFFFFFFFFu); return b; }, range},
        {"a stream cut in the blob",
         [](std::vector<uint8_t> b, size_t at) { b.resize(at); return b; }, stateArrays},
    };
    for (const auto& c : cases)
    {
        const std::vector<uint8_t> bytes = c.spoil(good, c.at);
        // Created before the read, so messages from both the read and the awake are recorded.
        LogRecorder log;
        AnimatorController* copy = ReadNative(bytes);
        copy->AwakeFromLoad(kDefaultAwakeFromLoad);
        // Counts only this message, since a spoiled stream may lead to others too. The name in it
        // survives because all cases change bytes behind the first 12.
        size_t controllerErrors = 0;
        for (const LogRecorder::Entry& entry : log.Entries())
            if (entry.text == "The animator controller 'Fixture' holds corrupted data and is not used.")
                ++controllerErrors;
        EXPECT_EQ(controllerErrors, 1u) << c.name;
        EXPECT_EQ(copy->GetAsset(), nullptr) << c.name;
        EXPECT_EQ(copy->GetAnimationSetBindings(), nullptr) << c.name;
    }

    // The good stream awakes with bindings.
    LogRecorder log;
    AnimatorController* copy = ReadNative(good);
    copy->AwakeFromLoad(kDefaultAwakeFromLoad);
    // The empty clip slots must not cause a message either.
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_NE(copy->GetAnimationSetBindings(), nullptr);
}

namespace
{
// A controller as some other writer stored it: an older version, fields left out, the older behaviour list.
struct ControllerTransferStored
{
    // Must be set, and must already have a constant when withController is true, because its
    // records are written out directly.
    AnimatorController* source = nullptr;
    int version = 5;
    bool withController = true;
    std::vector<controller_transfer::StateMachineBehaviourInfo> olderBehaviours;
    blobtransfer::PathTable tos;

    static const char* GetTypeString() { return "AnimatorController"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        KorvaStr name = "Stored";
        transfer.Transfer(name, "m_Name");
        uint32_t size = 0;
        transfer.Transfer(size, "m_ControllerSize");
        // The records find their allocator through the user data, so it must be set before the
        // constant is transferred. It points to this local variable and is cleared again before
        // the function returns.
        controller_transfer::ControllerTransferContext context;
        context.allocator = &source->GetAllocator();
        transfer.SetUserData(&context);
        if (withController)
            transfer.Transfer(*source->GetAsset(), "m_Controller");
        transfer.Transfer(tos, "m_TOS");
        // An empty list leaves the field out altogether, which is not the same as storing an empty
        // array.
        if (!olderBehaviours.empty())
            transfer.Transfer(olderBehaviours, "m_Behaviours");
        transfer.SetUserData(nullptr);
    }
};

// A record stored as an older version, or with fields left out.
struct ControllerTransferOldTransition
{
    static const char* GetTypeString() { return "TransitionConstant"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The exit time and the ordered interruption are left out, so after reading they show the
        // record's starting values.
        std::vector<int> conditions;
        uint32_t destination = 1;
        float duration = 0.3f;
        transfer.Transfer(conditions, "m_ConditionConstantArray");
        transfer.Transfer(destination, "m_DestinationState");
        transfer.Transfer(duration, "m_TransitionDuration");
    }
};

struct ControllerTransferOldState
{
    int version = 1;
    float cycleOffset = 0.5f;
    static const char* GetTypeString() { return "StateConstant"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        // Stored as "m_ID" whatever the version, and expected to arrive in m_PathID.
        uint32_t id = 0x77;
        transfer.Transfer(id, "m_ID");
        transfer.Transfer(cycleOffset, "m_CycleOffset");
    }
};

// The thresholds sit directly in the node here, and no version is set. The reader has to move them
// into the separate 1D record.
struct ControllerTransferOldNode
{
    std::vector<float> thresholds{0.0f, 0.5f, 1.0f};
    static const char* GetTypeString() { return "BlendTreeNodeConstant"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        uint32_t type = 0;
        transfer.Transfer(type, "m_BlendType");
        bool mirror = false;
        transfer.Transfer(mirror, "m_Mirror");
        // The type and the bool take five bytes; three more bring the array's count to offset 8.
        transfer.Align();
        transfer.Transfer(thresholds, "m_ChildThresholdArray");
    }
};

// Reads stored into a fresh record of type T through the safe reader.
template<class T, class Stored>
const T& ControllerTransferSafeRecord(Stored& stored, talvine::memory::ChainedAllocator& alloc)
{
    // The tree must describe the same stored type that writes the bytes, as the safe reader finds
    // the fields through it. The returned record lives in alloc and is valid only as long as that
    // is.
    TypeTree tree;
    BuildTypeTree(stored, tree);
    const std::vector<uint8_t> bytes = WriteInByteOrder(stored, false);
    T* record = controller_transfer::NewRecord<T>(alloc);
    SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) {
        // The record may need nested records, such as the 1D data of a node, and these are taken
        // from the same allocator.
        controller_transfer::ControllerTransferContext context;
        context.allocator = &alloc;
        reader.SetUserData(&context);
        reader.Transfer(*record, "Base");
    });
    return *record;
}
} // namespace

// Each block stores a form that the present writer would not produce and checks what the reader
// puts in place of missing, renamed or moved fields.
TEST_F(AnimatorControllerTransferTest, OlderAndIncompleteData)
{
    AnimatorController* fixture = NewController();
    BuildFixtureController(*fixture);

    // Version 4: the behaviours come from "m_Behaviours" in stored order; duplicate name keys keep the first.
    {
        ControllerTransferStored stored;
        stored.source = fixture;
        stored.version = 4;
        for (int id : {11, 12, 13})
        {
            controller_transfer::StateMachineBehaviourInfo info;
            info.m_Behaviour.SetInstanceID(id);
            stored.olderBehaviours.push_back(info);
        }
        // Both entries get the key 5 with different names, so the lookup shows which of them was
        // kept.
        stored.tos.entries.resize(2);
        stored.tos.entries[0].first = 5;
        stored.tos.entries[0].second.value = "First";
        stored.tos.entries[1].first = 5;
        stored.tos.entries[1].second.value = "Second";
        AnimatorController* copy = NewController();
        ControllerTransferHolder to{copy};
        StoreAndSafeRead(stored, to, false);
        ASSERT_EQ(copy->GetBehaviours().size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(copy->GetBehaviours()[i].GetInstanceID(), 11 + i);
        EXPECT_EQ(copy->StringFromID(5), "First");
        EXPECT_TRUE(copy->HasMultiThreadedStateMachine()) << "lacking the field";
        ASSERT_NE(copy->GetAsset(), nullptr);
        EXPECT_EQ(copy->GetAsset()->m_LayerCount, 2u);
    }
    // No "m_Controller": an empty constant with both value records, which awakes.
    {
        ControllerTransferStored stored;
        stored.source = fixture;
        stored.withController = false;
        AnimatorController* copy = NewController();
        ControllerTransferHolder to{copy};
        StoreAndSafeRead(stored, to, false);
        ASSERT_NE(copy->GetAsset(), nullptr);
        EXPECT_EQ(copy->GetAsset()->m_LayerCount, 0u);
        EXPECT_FALSE(copy->GetAsset()->m_Values.IsNull());
        EXPECT_FALSE(copy->GetAsset()->m_DefaultValues.IsNull());
        // The substitute constant must pass the same check at awake that rejects malformed
        // streams.
        copy->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_NE(copy->GetAnimationSetBindings(), nullptr);
    }

    talvine::memory::ChainedAllocator alloc(4096);
    {
        ControllerTransferOldTransition stored;
        const statemachine::TransitionConstant& t = ControllerTransferSafeRecord<statemachine::TransitionConstant>(stored, alloc);
        // Compares the bits, so the starting value must be exactly the single-precision float
        // nearest to 0.9, with no tolerance.
        uint32_t exitBits;
        std::memcpy(&exitBits, &t.m_ExitTime, 4);
        EXPECT_EQ(exitBits, 0x3F666666u);
        EXPECT_TRUE(t.m_OrderedInterruption);
        EXPECT_EQ(t.m_DestinationState, 1u);
    }
    // Both versions store a cycle offset of 0.5. Version 1 data must give 0 all the same, and from
    // version 2 on the stored value counts.
    const struct
    {
        int version;
        float cycleOffset;
    } stateCases[] = {{1, 0.0f}, {2, 0.5f}};
    for (const auto& c : stateCases)
    {
        ControllerTransferOldState stored;
        stored.version = c.version;
        const statemachine::StateConstant& s = ControllerTransferSafeRecord<statemachine::StateConstant>(stored, alloc);
        EXPECT_EQ(s.m_CycleOffset, c.cycleOffset) << c.version;
        EXPECT_EQ(s.m_PathID, 0x77u) << "the older name of the path ID";
        EXPECT_EQ(s.m_Speed, 1.0f);
        EXPECT_TRUE(s.m_IKOnFeet);
        EXPECT_TRUE(s.m_WriteDefaultValues);
    }
    {
        ControllerTransferOldNode stored;
        const animation::BlendTreeNodeConstant& n = ControllerTransferSafeRecord<animation::BlendTreeNodeConstant>(stored, alloc);
        ASSERT_FALSE(n.m_Blend1dData.IsNull());
        ASSERT_EQ(n.m_Blend1dData->m_ChildThresholdCount, 3u);
        EXPECT_EQ(n.m_Blend1dData->m_ChildThresholdArray[1], 0.5f);
        // No clip ID was stored, and 0 would name the first clip slot.
        EXPECT_EQ(n.m_ClipID, 0xFFFFFFFFu);
        EXPECT_FALSE(n.m_Blend2dData.IsNull()) << "missing records are created";
    }
    // Starting values, the decided ones included.
    const animation::LayerConstant layer = controller_transfer::StartingRecord<animation::LayerConstant>();
    // Starting at 0 would silently tie a layer without a stored index to the first machine.
    EXPECT_EQ(layer.m_StateMachineIndex, 0xFFFFFFFFu);
    EXPECT_EQ(layer.m_DefaultWeight, 1.0f);
    EXPECT_EQ(layer.m_StateMachineMotionSetIndex, 0u);
    EXPECT_EQ(layer.m_Binding, 0u);
    EXPECT_TRUE(layer.m_IKPass);
    EXPECT_EQ(controller_transfer::StartingRecord<statemachine::ConditionConstant>().m_ConditionMode, 1u);
    const statemachine::SelectorStateConstant selector =
        controller_transfer::StartingRecord<statemachine::SelectorStateConstant>();
    EXPECT_EQ(selector.m_FullPathID, 0u);
    EXPECT_FALSE(selector.m_IsEntry);
}

// The stored controller size is only a hint for reserving memory. Whatever it says, the controller
// must read back the same, and a huge value must not lead to a huge allocation.
TEST_F(AnimatorControllerTransferTest, ReservationIsCappedByTheStream)
{
    // Nothing, far less than the fixture needs, and nearly 4 GiB.
    const uint32_t sizes[] = {0, 64, 0xFFFFFFF0u};
    for (uint32_t size : sizes)
    {
        AnimatorController* source = NewController();
        BuildFixtureController(*source);
        source->SetControllerSize(size);
        const std::vector<uint8_t> bytes = Write(*source);
        AnimatorController* copy = ReadNative(bytes);
        // The cap applies to the memory reserved, not to the field, which keeps its stored value.
        EXPECT_EQ(copy->GetControllerSize(), size);
        ASSERT_NE(copy->GetAsset(), nullptr) << size;
        EXPECT_EQ(Write(*copy), bytes) << size;
        // No block much larger than four times the stream.
        size_t largest = 0;
        // Looks at every block in the chain, because a controller may need more than one.
        for (auto* block = copy->GetAllocator().GetHead(); block != nullptr; block = block->next)
            largest = std::max(largest, block->capacity);
        // For streams below 1024 bytes the floor of 4096 decides, above that four times the
        // length. The 64 bytes allow for a little rounding or overhead.
        EXPECT_LE(largest, std::max<size_t>(4 * bytes.size(), 4096) + 64) << size;
    }
}
