#pragma once

// The controller asset an animator plays: the compiled controller, the clips its motions refer to, the table of
// strings of its name hashes and the state behaviours, with the bindings built when it is awakened.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/talvine/memory.h"

struct StateKey
{
    uint32_t m_StateID = 0;
    int32_t m_LayerIndex = 0;

    // State IDs compare unsigned, layers signed.
    bool operator<(const StateKey& other) const
    {
        return m_StateID != other.m_StateID ? m_StateID < other.m_StateID : m_LayerIndex < other.m_LayerIndex;
    }
    bool operator==(const StateKey& other) const
    {
        return m_StateID == other.m_StateID && m_LayerIndex == other.m_LayerIndex;
    }

    static const char* GetTypeString() { return "StateKey"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StateID, "m_StateID");
        transfer.Transfer(m_LayerIndex, "m_LayerIndex");
    }
};

struct StateRange
{
    uint32_t m_StartIndex = 0;
    uint32_t m_Count = 0;

    static const char* GetTypeString() { return "StateRange"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StartIndex, "m_StartIndex");
        transfer.Transfer(m_Count, "m_Count");
    }
};

// Which behaviours (indices into the controller's behaviour list) belong to which state, in firing order.
class StateMachineBehaviourVectorDescription
{
public:
    // Kept in stored order; lookups search it as sorted.
    typedef std::vector<std::pair<StateKey, StateRange> > RangeMap;

    // A range as stored: a "pair" of the key and the range.
    struct RangeEntry
    {
        StateKey first;
        StateRange second;
        static const char* GetTypeString() { return "pair"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(first, "first");
            transfer.Transfer(second, "second");
        }
    };
    // The stored ranges, a "map" in stored order.
    struct RangeTable
    {
        std::vector<RangeEntry> entries;
    };

    static const char* GetTypeString() { return "StateMachineBehaviourVectorDescription"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    RangeMap m_StateMachineBehaviourRanges;
    dynamic_array<uint32_t> m_StateMachineBehaviourIndices;

    // The range of a key, or null when the key has no behaviours.
    const StateRange* Find(const StateKey& key) const;
    // Every range lies inside the index array.
    bool RangesInsideIndices() const;
    void Clear();
};

class AnimatorController : public RuntimeAnimatorController
{
    REGISTER_DERIVED_CLASS(AnimatorController, RuntimeAnimatorController)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::map<uint32_t, KorvaStr> TOSMap;

    AnimatorController(MemLabelId label, ObjectCreationMode mode);
    ~AnimatorController() override;

    static void InitializeClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override {}
    // Tells the users, then empties the asset, then unlinks the clips and the users.
    void MainThreadCleanup() override;

    talvine::animation::ControllerConstant* GetAsset() override { return m_Controller; }
    KorvaEngine::Animation::AnimationSetBindings* GetAnimationSetBindings() override { return m_AnimationSetBindings; }
    const AnimationClipVector& GetAnimationClips() const override;
    KorvaStr StringFromID(uint32_t id) const override;
    const BehaviourVector& GetBehaviours() const override { return m_StateMachineBehaviours; }
    const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const override
    {
        return &m_StateMachineBehaviourVectorDescription;
    }
    bool HasMultiThreadedStateMachine() const override { return m_MultiThreadedStateMachine; }
    AnimationClipVector GetAnimationClipsToRegister() const override { return GetAnimationClips(); }

    // Back to the empty asset; the size to reserve and the user links stay.
    void ClearAsset();

    // Set-up from code and loading.
    void SetController(talvine::animation::ControllerConstant* controller) { m_Controller = controller; }
    talvine::memory::ChainedAllocator& GetAllocator() { return m_Allocator; }
    AnimationClipVector& GetAnimationClipsArray() { return m_AnimationClips; }
    TOSMap& GetTOS() { return m_TOS; }
    BehaviourVector& GetBehavioursArray() { return m_StateMachineBehaviours; }
    StateMachineBehaviourVectorDescription& GetDescription() { return m_StateMachineBehaviourVectorDescription; }
    uint32_t GetControllerSize() const { return m_ControllerSize; }
    void SetControllerSize(uint32_t size) { m_ControllerSize = size; }
    void SetMultiThreadedStateMachine(bool value) { m_MultiThreadedStateMachine = value; }

private:
    AnimationClipVector m_AnimationClips;
    talvine::memory::ChainedAllocator m_Allocator;
    talvine::animation::ControllerConstant* m_Controller;
    uint32_t m_ControllerSize;
    KorvaEngine::Animation::AnimationSetBindings* m_AnimationSetBindings;
    TOSMap m_TOS;
    bool m_MultiThreadedStateMachine;
    StateMachineBehaviourVectorDescription m_StateMachineBehaviourVectorDescription;
    BehaviourVector m_StateMachineBehaviours;
    // The last read met counts or lengths the blob cannot hold: the controller is rejected at awake.
    bool m_StoredDataCorrupted;
};

template<>
struct SerializeTraits<StateMachineBehaviourVectorDescription::RangeTable>
{
    typedef StateMachineBehaviourVectorDescription::RangeEntry value_type;
    static const char* GetTypeString() { return "map"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kIsContinuousMemory = false;
    static constexpr size_t kMinimumStoredSize = 16;

    template<class TransferFunction>
    static void Transfer(StateMachineBehaviourVectorDescription::RangeTable& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data.entries);
    }
};

void RegisterClass_AnimatorController();
