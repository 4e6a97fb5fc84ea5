// The controller asset in data files written by the data builder, loaded through the persistent manager: its clips
// and behaviour come along, the clips are linked and the bindings built once at awake, and a change of a clip
// reaches each user once; the order a remap visits the references.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationSetBinding.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/PersistentManager/PersistentTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/talvine/TalvineClipBuilder.h"
#include "Runtime/talvine/TalvineStateMachineBuilder.h"
#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/generic/valuearray.h"
#include "Tools/DataBuilder/BuiltDataTestSupport.h"
#include "Tools/DataBuilder/DataBuilder.h"

// The tests build a controller with two clips and a behaviour in memory, write them to a data
// file, destroy the originals and load the stored copies by path and local ID. What is loaded is
// then checked for its references, clip links, bindings and messages. The probe component stands
// in for a user of the controller and counts the messages that reach it. The order in which the
// objects are produced for the file fixes the local IDs by which they are loaded. A separate test
// runs a remap over a controller made in memory and needs no file.
enum
{
    kControllerUserProbeClassID = 284 // Component -> counts kDidModifyAnimatorController
};

// A minimal user of the controller: its node is added to the controller's user list, and the
// registered handler raises the counter for each change message delivered to it.
class ControllerUserProbe : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(ControllerUserProbe, Korva::Component, kControllerUserProbeClassID)
public:
    ControllerUserProbe(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode), m_Node(this) {}
    static void InitializeClass();

    UserListNode m_Node;
    int m_Messages = 0;
};

IMPLEMENT_CLASS_FULL(ControllerUserProbe, ControllerUserProbe, false, &ControllerUserProbe::InitializeClass, nullptr,
                     nullptr)

namespace
{
// The receiver is taken as an Object* before the cast down to the probe. A void* has to go back to
// the pointer type it was made from; a direct cast to the derived type would skip any address
// adjustment between the two.
void ControllerUserProbeMessage(void* receiver, int, MessageData&)
{
    ++static_cast<ControllerUserProbe*>(static_cast<Object*>(receiver))->m_Messages;
}
} // namespace

// Ties the handler to the probe's class ID. Without this registration the counter would stay at 0
// even with the node in the user list.
void ControllerUserProbe::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(kControllerUserProbeClassID, kDidModifyAnimatorController,
                                              ControllerUserProbeMessage, 0);
}

namespace
{
namespace animation = talvine::animation;
using KorvaEngine::Animation::GenericBinding;

// Local IDs in the written file, in the order the objects are made.
const int64_t kBehaviourLocalID = 1;
const int64_t kWalkLocalID = 2;
const int64_t kRunLocalID = 3;
const int64_t kControllerLocalID = 4;
// Used twice, as the state's full path ID and as the key of its behaviour range. The two uses must
// agree, or the lookup by state would find nothing.
const uint32_t kControllerDataStatePath = 0xABC00001u;

// Gives the IDs in the controller and the keys of its name table alike, so a test can look up an
// entry by hashing the same text again.
uint32_t ControllerDataCRC(const char* text)
{
    return talvine::crc32::calculate(text);
}

// A clip of `dense` curves bound to one transform channel.
void BuildControllerDataClip(AnimationClip& clip, const char* name, const char* path, uint32_t channel,
                             uint32_t dense)
{
    clip.SetName(name);
    talvine_test::ClipBuilderDescription description;
    description.denseCurveCount = dense;
    description.denseFrameCount = 2;
    description.sampleRate = 1.0f;
    // Two frames for each curve, all at the same value: 3 curves need 6 samples, 4 curves need 8.
    // The factor has to follow denseFrameCount.
    description.denseSamples.assign(dense * 2, 0.5f);
    // The muscle constant and the clip data come from the clip's own allocator, so they need no
    // separate release here.
    talvine::memory::Allocator& blob = clip.GetBlobAllocator();
    animation::ClipMuscleConstant* muscle = blob.Construct<animation::ClipMuscleConstant>();
    muscle->m_Clip = talvine_test::BuildTestClip(description, blob);
    clip.SetMuscleClip(muscle, 1024);
    GenericBinding binding;
    binding.classID = 4;
    // An empty path is stored as 0 without hashing, and the load test expects exactly that for
    // Walk.
    binding.path = path[0] == '\0' ? 0 : ControllerDataCRC(path);
    binding.attribute = channel;
    // One binding is added however many curves there are: Walk has 3 curves under channel 1, Run
    // has 4 under channel 2. Two clips therefore give two transform bindings in the load test.
    clip.GetBindingConstant().genericBindings.push_back(binding);
}

// One layer playing a machine of one state: a 1D tree over "Speed" blending clips 0 and 1.
void BuildControllerDataController(AnimatorController& controller, AnimationClip& walk, AnimationClip& run,
                                   DizeVevozidez& behaviour)
{
    using namespace talvine_test;
    // Every part of the constant is taken from the controller's allocator, so the pointers between
    // the parts stay good as long as the controller keeps it.
    talvine::memory::Allocator& alloc = controller.GetAllocator();
    controller.SetName("Locomotion");
    controller.SetControllerSize(2048);
    const uint32_t speed = ControllerDataCRC("Speed");
    // Node 0 blends its children 1 and 2, placed at 0 and 1 on "Speed". The child numbers are
    // positions in this list, while the leaves' 0 and 1 are indices into the clip list, so neither
    // list can be reordered alone.
    animation::BlendTreeConstant* tree =
        MakeTestTree(alloc, {MakeTest1d(alloc, speed, {1, 2}, {0.0f, 1.0f}), MakeTestLeaf(alloc, 0), MakeTestLeaf(alloc, 1)});
    TestStateDescription d;
    d.nameID = ControllerDataCRC("Move");
    d.pathID = ControllerDataCRC("Base.Move");
    d.fullPathID = kControllerDataStatePath;
    d.trees = {tree};
    d.treeIndices = {0};
    // One inner list for the single tree, with one ID for each of its two leaves.
    d.leafIDs = {{0xC0DE0000u, 0xC0DE0001u}};
    d.indexOffsets = {0};
    statemachine::StateMachineConstant* machine = MakeTestStateMachine(alloc, {MakeTestState(alloc, d)}, {}, {}, 0, 1);

    animation::LayerConstant* layer = alloc.Construct<animation::LayerConstant>();
    // Index 0 picks the only entry of the state machine array that is set below.
    layer->m_StateMachineIndex = 0;
    layer->m_StateMachineMotionSetIndex = 0;
    layer->m_DefaultWeight = 1.0f;
    animation::ControllerConstant* constant = alloc.Construct<animation::ControllerConstant>();
    SetTestPointerArray(alloc, constant->m_LayerCount, constant->m_LayerArray, std::vector<animation::LayerConstant*>{layer});
    SetTestPointerArray(alloc, constant->m_StateMachineCount, constant->m_StateMachineArray,
                        std::vector<statemachine::StateMachineConstant*>{machine});
    talvine::ValueArrayConstant* values = talvine::CreateValueArrayConstant(talvine::kFloatType, 1, alloc);
    // The value slot carries the same ID as the tree's blend parameter; that shared ID is what
    // connects the two.
    values->m_ValueArray[0].m_ID = speed;
    constant->m_Values = values;
    // The default values are made from the layout, so the layout has to exist first. They can't be
    // left out: awake rejects a constant without them.
    constant->m_DefaultValues = talvine::CreateValueArray(values, alloc);
    controller.SetController(constant);

    // The table turns an ID back into text for StringFromID. Only the parameter and the state name
    // are entered, not the state's paths.
    controller.GetTOS()[speed] = "Speed";
    controller.GetTOS()[d.nameID] = "Move";
    // Walk has to be pushed first, since the leaves refer to the clips by index: leaf 0 means Walk
    // and leaf 1 means Run.
    controller.GetAnimationClipsArray().push_back(PPtr<AnimationClip>(&walk));
    controller.GetAnimationClipsArray().push_back(PPtr<AnimationClip>(&run));
    controller.GetBehavioursArray().push_back(PPtr<DizeVevozidez>(&behaviour));
    // The lookup goes from key to range to index to behaviour: the state's path on layer 0 gives
    // start 0 and count 1, entry 0 of the indices holds 0, and that is the one behaviour in the
    // list.
    controller.GetDescription().m_StateMachineBehaviourRanges = {{StateKey{kControllerDataStatePath, 0}, StateRange{0, 1}}};
    controller.GetDescription().m_StateMachineBehaviourIndices.push_back(0);
}

// How far the controller's allocator has gone: its blocks and the bytes used in the last.
std::pair<size_t, size_t> ControllerDataAllocatorUse(AnimatorController& controller)
{
    talvine::memory::ChainedAllocator& alloc = controller.GetAllocator();
    size_t blocks = 0;
    for (talvine::memory::ChainedAllocator::Block* block = alloc.GetHead(); block != nullptr; block = block->next)
        ++blocks;
    // The cursor lies in the tail block, so its distance from that block's data start is the part
    // in use. An allocator with no blocks has no tail and gives the pair 0, 0.
    const size_t used = alloc.GetTail() != nullptr ? (size_t)(alloc.GetCursor() - alloc.GetTail()->dataStart) : 0;
    return std::make_pair(blocks, used);
}

// The engine's and the fixture classes with the user probe, once per process.
void InitializeControllerDataTestClasses()
{
    // The static's initializer runs once however often the function is called. Both the fixture
    // and the remap test call it, in whatever order the tests run, and the classes must not be
    // registered twice.
    static const bool initialized = [] {
        RegisterClass_ControllerUserProbe();
        InitializePersistentTestClasses();
        return true;
    }();
    (void)initialized;
}

// Keeps what a test has to destroy in two forms: pointers for objects it made itself, and instance
// IDs for objects that belong to a written file.
class AnimatorControllerDataTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeControllerDataTestClasses(); }
    void TearDown() override
    {
        // The made objects go first, while the loaded controller and clips they are tied to still
        // exist.
        for (Object* object : m_Made)
            DestroySingleObject(object);
        // Each ID is looked up anew, so one whose object was never loaded or is already gone is
        // skipped instead of leaving a stale pointer.
        for (int id : m_Loaded)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
    }

    // The controller, its two clips and its behaviour in one file; its path.
    std::string WriteControllerFile(const char* name, const SerializedFileWriteOptions& options)
    {
        DataBuilder builder;
        BuiltFile& file = builder.AddFile(name);
        // The order of these four calls sets the local IDs: behaviour 1, Walk 2, Run 3, controller
        // 4. It must match the constants at the top, or a test would load the wrong object.
        DizeVevozidez* behaviour = file.Produce<DizeVevozidez>();
        AnimationClip* walk = file.Produce<AnimationClip>();
        AnimationClip* run = file.Produce<AnimationClip>();
        AnimatorController* controller = file.Produce<AnimatorController>();
        // A fatal assertion can't be used in a function that returns a value, so a failure is
        // noted here and an empty path returned, which the caller then asserts on.
        EXPECT_TRUE(behaviour != nullptr && walk != nullptr && run != nullptr && controller != nullptr);
        if (controller == nullptr)
            return std::string();
        // Walk gets an empty path and channel 1, Run gets "Arm" and channel 2, so the two bindings
        // differ in both and can be told apart after loading.
        BuildControllerDataClip(*walk, "Walk", "", 1, 3);
        BuildControllerDataClip(*run, "Run", "Arm", 2, 4);
        BuildControllerDataController(*controller, *walk, *run, *behaviour);

        // The folder gives paths only for names inside it. A one-letter name adds a separator and
        // that letter, so cutting two characters leaves the folder itself.
        const std::string probe = m_Folder.Path("x");
        EXPECT_TRUE(builder.WriteFiles(probe.substr(0, probe.size() - 2), options));
        for (const std::unique_ptr<BuiltFile>& built : builder.GetFiles())
            m_Folder.Adopt(m_Folder.Path(built->GetName().c_str()));
        // With the originals gone, whatever the test later finds under the file's IDs has to come
        // from the written data.
        builder.DestroyObjects();
        return m_Folder.Path(name);
    }

    // Turns a path and local ID into an instance ID and notes it for the teardown. It hands out
    // only the ID; the object itself is fetched when a pointer with that ID is resolved.
    int LoadedID(const std::string& path, int64_t localID)
    {
        const int id = GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), localID);
        m_Loaded.push_back(id);
        return id;
    }

    // The return converts the PPtr to a plain pointer, and that conversion brings the object in.
    // The result is null if there is no such object, so callers assert on it.
    template<class T>
    T* Load(const std::string& path, int64_t localID)
    {
        PPtr<T> pointer;
        pointer.SetInstanceID(LoadedID(path, localID));
        return pointer;
    }

    // Creates an object in memory that belongs to no file and records it, so that it is destroyed
    // even if an assertion ends the test early.
    template<class T>
    T* Make()
    {
        T* object = MakeObject<T>();
        m_Made.push_back(object);
        return object;
    }

    FixtureFolder m_Folder;
    std::vector<int> m_Loaded;
    std::vector<Object*> m_Made;
};
} // namespace

// Runs the same checks on a little-endian file without type trees and on a big-endian one with
// them, so both ways of reading must give the same controller.
TEST_F(AnimatorControllerDataTest, LoadsWithItsClipsLinkedAndBindingsBuiltOnce)
{
    const struct
    {
        const char* name;
        bool bigEndian;
        bool typeTrees;
    } cases[] = {{"little.controller", false, false}, {"big-trees.controller", true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SerializedFileWriteOptions options;
        options.bigEndian = c.bigEndian;
        options.typeTrees = c.typeTrees;
        const std::string path = WriteControllerFile(c.name, options);
        ASSERT_FALSE(path.empty());

        // Only the controller is asked for by name; the clips and the behaviour are reached
        // through its references.
        AnimatorController* controller = Load<AnimatorController>(path, kControllerLocalID);
        ASSERT_NE(controller, nullptr);
        // Awake drops the constant when its check fails, so a pointer here means that the stored
        // data passed.
        ASSERT_NE(controller->GetAsset(), nullptr) << "accepted at awake";
        EXPECT_STREQ(controller->GetName(), "Locomotion");
        EXPECT_EQ(controller->StringFromID(ControllerDataCRC("Speed")), "Speed");
        EXPECT_EQ(controller->GetControllerSize(), 2048u);

        // The references lead to the objects of the file.
        const int walkID = LoadedID(path, kWalkLocalID);
        const int runID = LoadedID(path, kRunLocalID);
        const int behaviourID = LoadedID(path, kBehaviourLocalID);
        ASSERT_EQ(controller->GetAnimationClips().size(), 2u);
        EXPECT_EQ(controller->GetAnimationClips()[0].GetInstanceID(), walkID);
        EXPECT_EQ(controller->GetAnimationClips()[1].GetInstanceID(), runID);
        AnimationClip* walk = controller->GetAnimationClips()[0];
        AnimationClip* run = controller->GetAnimationClips()[1];
        ASSERT_NE(walk, nullptr);
        ASSERT_NE(run, nullptr);
        EXPECT_STREQ(walk->GetName(), "Walk");
        ASSERT_EQ(controller->GetBehaviours().size(), 1u);
        EXPECT_EQ(controller->GetBehaviours()[0].GetInstanceID(), behaviourID);
        DizeVevozidez* behaviour = controller->GetBehaviours()[0];
        EXPECT_NE(behaviour, nullptr);
        const StateRange* range =
            controller->GetStateMachineBehaviourVectorDescription()->Find(StateKey{kControllerDataStatePath, 0});
        // Find gives null for a key without a range, so this has to hold before the count is read.
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->m_Count, 1u);

        // Each clip's user list links the controller once.
        EXPECT_EQ(controller->GetClipLinks().size(), 2u);
        EXPECT_EQ(walk->GetUserList().size(), 1u);
        EXPECT_EQ(run->GetUserList().size(), 1u);

        // The bindings were built over the loaded clips: both clip slots hold the clips' curves, and each clip's
        // transform channel has its slot.
        KorvaEngine::Animation::AnimationSetBindings* bindings = controller->GetAnimationSetBindings();
        ASSERT_NE(bindings, nullptr);
        ASSERT_NE(bindings->animationSet, nullptr);
        ASSERT_EQ(bindings->animationSet->m_ClipCount, 2u);
        ASSERT_NE(walk->GetRuntimeAsset(), nullptr);
        // Compared by address: the slot points to the clip's own runtime data, not to a copy of
        // it.
        EXPECT_EQ(bindings->animationSet->m_ClipArray[0].m_ClipConstant, walk->GetRuntimeAsset());
        EXPECT_EQ(bindings->animationSet->m_ClipArray[1].m_ClipConstant, run->GetRuntimeAsset());
        ASSERT_EQ(bindings->transformBindingsSize, 2u);
        EXPECT_EQ(bindings->transformBindings[0].path, 0u);
        EXPECT_EQ(bindings->transformBindings[0].bindType, 1u);
        EXPECT_EQ(bindings->transformBindings[1].path, ControllerDataCRC("Arm"));

        // Built once: the loaded controller's allocator has gone exactly as far as that of the same stored
        // controller read alone with one set of bindings built over the same clips.
        std::vector<AnimatorController*> alone =
            builttest::ReadObjectsOfClass<AnimatorController>(path, ClassID(AnimatorController));
        ASSERT_EQ(alone.size(), 1u);
        // Recorded before the next assertion, so the extra controller is destroyed even if the
        // test stops there.
        m_Made.push_back(alone[0]);
        ASSERT_NE(alone[0]->GetAsset(), nullptr);
        ASSERT_NE(KorvaEngine::Animation::CreateAnimationSetBindings(alone[0]->GetAsset(), controller->GetAnimationClips(),
                                                                     alone[0]->GetAllocator()),
                  nullptr);
        // Awake had already built one set for the loaded controller, and the lone one has just
        // been given one. A second build at awake would have taken more bytes or another block,
        // and the pairs would differ.
        EXPECT_EQ(ControllerDataAllocatorUse(*controller), ControllerDataAllocatorUse(*alone[0]));

        // A change of one clip reaches each user of the controller once.
        ControllerUserProbe* users[2] = {Make<ControllerUserProbe>(), Make<ControllerUserProbe>()};
        for (ControllerUserProbe* user : users)
            controller->GetControllerUsers().AddUser(user->m_Node);
        // Renaming counts as a change. The clip tells its users, the controller among them, and
        // the controller passes it on to its own users. Each clip is linked once, so the count
        // goes to 1 here and to 2 after Run.
        walk->SetName("Stroll");
        for (ControllerUserProbe* user : users)
            EXPECT_EQ(user->m_Messages, 1);
        run->SetName("Sprint");
        for (ControllerUserProbe* user : users)
            EXPECT_EQ(user->m_Messages, 2);

        // TearDown runs only once, after both cases, so the objects of this case are destroyed
        // here, before the next file is written and loaded.
        for (Object* object : m_Made)
            DestroySingleObject(object);
        // The list holds raw pointers; left in place, they would be destroyed a second time by the
        // next pass or by TearDown.
        m_Made.clear();
        for (int id : m_Loaded)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        m_Loaded.clear();
    }
}

// A remap visits the clips, then the behaviours, each in stored order; the blob holds no references.
TEST(AnimatorControllerRemap, ClipsThenBehaviours)
{
    // This test has no fixture to set up the classes, and it may be the first or the only one to
    // run.
    InitializeControllerDataTestClasses();
    AnimatorController* controller = MakeObject<AnimatorController>();
    // The IDs stand for no real objects and are in falling order, so a remap that sorted them
    // would fail the check.
    for (int id : {30, 10})
    {
        PPtr<AnimationClip> clip;
        clip.SetInstanceID(id);
        controller->GetAnimationClipsArray().push_back(clip);
    }
    for (int id : {8, 2})
    {
        PPtr<DizeVevozidez> behaviour;
        behaviour.SetInstanceID(id);
        controller->GetBehavioursArray().push_back(behaviour);
    }
    struct Collector : GenerateIDFunctor
    {
        std::vector<int> seen;
        int GenerateInstanceID(int id, TransferMetaFlags) override
        {
            seen.push_back(id);
            // Answering with a different ID shows whether the result is stored: 10 must become 11
            // and 8 must become 9.
            return id + 1;
        }
    } collector;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, true);
    remap.SetGenerateIDFunctor(&collector);
    controller->VirtualRedirectTransfer(remap);
    // Exactly four visits: an ID reported from the blob would appear here as an extra entry.
    EXPECT_EQ(collector.seen, (std::vector<int>{30, 10, 8, 2}));
    EXPECT_EQ(controller->GetAnimationClips()[1].GetInstanceID(), 11) << "read back";
    EXPECT_EQ(controller->GetBehaviours()[0].GetInstanceID(), 9);
    DestroySingleObject(controller);
}
