/*
 * Checks the Avatar asset: its class registration, its state before any data is read, the repair
 * of its human index map, the messages it sends to its users, and the HumanTrait name lists. The
 * asset tests take their avatars from a fixture that destroys them afterwards, and shape them by
 * editing the constant that BuildHumanoidAvatar returns. User messages are observed through
 * AvatarUserProbe, whose handler counts them in two fields. InitializeAvatarTestClasses has to run
 * before any of this, from the fixture or from the test itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "AvatarTestSupport.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/talvine/animation/avatarconstant.h"

IMPLEMENT_CLASS_FULL(AvatarUserProbe, AvatarUserProbe, false, &AvatarUserProbe::InitializeClass, nullptr, nullptr)

namespace
{
// The receiver arrives as void*, so it is turned into an Object* before the downcast, which lets
// the compiler apply any base offset. The second counter rises only while the probe's node is
// still linked, so comparing both counters shows whether a message came before or after the
// unlinking.
void AvatarUserProbeMessage(void* receiver, int, MessageData&)
{
    AvatarUserProbe* probe = static_cast<AvatarUserProbe*>(static_cast<Object*>(receiver));
    ++probe->m_Messages;
    if (probe->m_Node.IsInList())
        ++probe->m_MessagesWhileLinked;
}
} // namespace

void AvatarUserProbe::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(kAvatarUserProbeClassID, kDidModifyAvatar, AvatarUserProbeMessage, 0);
}

// Can be called from several suites in one process, as registration must happen only once. The
// flag is set before the work starts, so a nested call would return at once.
void InitializeAvatarTestClasses()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    RegisterClass_AvatarUserProbe();
    InitializeGameObjectTestClasses();
    HumanTrait::InitializeClass();
}

namespace
{
using talvine::animation::AvatarConstant;

class AvatarAssetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeAvatarTestClasses(); }
    void TearDown() override
    {
        for (Avatar* avatar : m_Avatars)
            DestroySingleObject(avatar);
    }

    // Avatars made here belong to the fixture and are destroyed in TearDown; a test must not
    // destroy one itself.
    Avatar* NewAvatar()
    {
        Avatar* avatar = CreateObjectFromCode<Avatar>();
        m_Avatars.push_back(avatar);
        return avatar;
    }

    std::vector<Avatar*> m_Avatars;
};

TEST_F(AvatarAssetTest, ClassIsRegisteredAsANamedAsset)
{
    const Object::RTTI* rtti = Object::ClassIDToRTTI(90);
    ASSERT_NE(nullptr, rtti);
    EXPECT_STREQ("Avatar", rtti->className.c_str());
    EXPECT_EQ(130, rtti->base->classID);
    EXPECT_FALSE(rtti->isAbstract);
    Avatar* avatar = NewAvatar();
    EXPECT_EQ(90, avatar->GetClassID());
    EXPECT_EQ(4096u, avatar->GetAllocator().GetBlockSize());
    EXPECT_EQ(0u, avatar->GetAvatarSize());
    EXPECT_TRUE(avatar->GetTOS().empty());
}

TEST_F(AvatarAssetTest, UnreadAvatarHasNoAssetAndNothingToRepair)
{
    Avatar* avatar = NewAvatar();
    // The recorder has to exist before CheckConsistency runs, so that an empty log proves the
    // check was silent on a missing asset.
    LogRecorder log;
    avatar->CheckConsistency();
    EXPECT_EQ(nullptr, avatar->GetAsset());
    EXPECT_FALSE(avatar->IsHuman());
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(AvatarAssetTest, IsHumanNeedsAHumanWithNodes)
{
    enum Shape
    {
        kFullHuman,
        kGeneric,
        kEmptyHumanSkeleton
    };
    const struct
    {
        Shape shape;
        bool human;
    } cases[] = {{kFullHuman, true}, {kGeneric, false}, {kEmptyHumanSkeleton, false}};
    for (const auto& c : cases)
    {
        Avatar* avatar = NewAvatar();
        AvatarConstant* constant = avatar_test::BuildHumanoidAvatar(*avatar);
        if (c.shape == kGeneric)
            constant->m_Human.Reset();
        if (c.shape == kEmptyHumanSkeleton)
            constant->m_Human->m_Skeleton->m_Count = 0;
        // The array's address is the evidence: a repair installs a new array, so only the full
        // human should end up with a different pointer. The other two shapes must keep both the
        // old array and its planted wrong length without losing the asset.
        const int32_t* indexBefore = constant->m_HumanSkeletonIndexArray.Get();
        constant->m_HumanSkeletonIndexCount = 1; // a wrong length is only repaired for a human with nodes
        EXPECT_EQ(c.human, avatar->IsHuman()) << c.shape;
        avatar->CheckConsistency();
        ASSERT_EQ(constant, avatar->GetAsset()) << c.shape;
        EXPECT_EQ(c.human, constant->m_HumanSkeletonIndexArray.Get() != indexBefore) << c.shape;
    }
}

TEST_F(AvatarAssetTest, CheckConsistencyRebuildsAnIndexMapOfTheWrongLength)
{
    Avatar* avatar = NewAvatar();
    AvatarConstant* constant = avatar_test::BuildHumanoidAvatar(*avatar);
    const uint32_t humanCount = constant->m_Human->m_Skeleton->m_Count;
    const int32_t* stored = constant->m_HumanSkeletonIndexArray.Get();
    ASSERT_EQ(humanCount, constant->m_HumanSkeletonIndexCount);

    avatar->CheckConsistency();
    EXPECT_EQ(stored, constant->m_HumanSkeletonIndexArray.Get()); // right length: kept as stored

    // One length is meant to be too short and one is too long. The zero fill makes a rebuild
    // visible: entry 2 must become 2, where an old entry would still read 0. Even the longer
    // array, which has room enough, must be replaced and not reused.
    for (uint32_t wrongCount : {3u, humanCount + 5})
    {
        int32_t* scrambled = avatar->GetAllocator().ConstructArray<int32_t>(wrongCount);
        for (uint32_t i = 0; i < wrongCount; ++i)
            scrambled[i] = 0;
        constant->m_HumanSkeletonIndexArray = scrambled;
        constant->m_HumanSkeletonIndexCount = wrongCount;
        avatar->CheckConsistency();
        ASSERT_EQ(constant, avatar->GetAsset());
        ASSERT_EQ(humanCount, constant->m_HumanSkeletonIndexCount);
        EXPECT_NE(scrambled, constant->m_HumanSkeletonIndexArray.Get());
        // The human skeleton is the start of the avatar skeleton: every human node maps onto itself.
        for (uint32_t i = 0; i < humanCount; ++i)
            EXPECT_EQ(int32_t(i), constant->m_HumanSkeletonIndexArray[i]) << i;
    }
}

// Both probes sit on one game object, so a count of 1 after the awake also shows that neither was
// told twice. A destruction message sent after the links were cut would leave
// m_MessagesWhileLinked at 1 while m_Messages reached 2.
TEST_F(AvatarAssetTest, AwakeAndCleanupTellEveryUserBeforeTheDestructor)
{
    Korva::GameObject* owner = NewGameObject("Animated");
    AvatarUserProbe* first = AddTestComponent<AvatarUserProbe>(*owner);
    AvatarUserProbe* second = AddTestComponent<AvatarUserProbe>(*owner);
    // Made without NewAvatar because the test destroys it itself; the fixture would otherwise
    // destroy it a second time.
    Avatar* avatar = CreateObjectFromCode<Avatar>();
    avatar->GetUserList().AddUser(first->m_Node);
    avatar->GetUserList().AddUser(second->m_Node);

    avatar->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(1, first->m_Messages);
    EXPECT_EQ(1, second->m_Messages);

    DestroySingleObject(avatar);
    EXPECT_EQ(2, first->m_Messages);
    EXPECT_EQ(2, second->m_Messages);
    // The clean-up message came while the links still stood; the destructor then cut them.
    EXPECT_EQ(2, first->m_MessagesWhileLinked);
    EXPECT_EQ(2, second->m_MessagesWhileLinked);
    EXPECT_FALSE(first->m_Node.IsInList());
    EXPECT_FALSE(second->m_Node.IsInList());
    DestroyHierarchy(owner);
}

TEST(AvatarHumanTrait, NameListsAndFingerNames)
{
    InitializeAvatarTestClasses();
    ASSERT_NE(nullptr, HumanTrait::m_MuscleName);
    ASSERT_NE(nullptr, HumanTrait::m_BoneName);
    const std::vector<KorvaStr>& muscles = *HumanTrait::m_MuscleName;
    const std::vector<KorvaStr>& bones = *HumanTrait::m_BoneName;
    ASSERT_EQ(92u, muscles.size());
    ASSERT_EQ(54u, bones.size());
    // The samples sit on the borders between groups. Finger muscles take four places a finger, so
    // the left hand fills 52 to 71 and the right 72 to 91; finger bones take three, filling 24 to
    // 38 and 39 to 53.
    const struct
    {
        const std::vector<KorvaStr>* list;
        size_t index;
        const char* name;
    } entries[] = {
        {&muscles, 0, "Spine Front-Back"},
        {&muscles, 51, "Right Hand In-Out"},
        {&muscles, 52, "Left Thumb 1 Stretched"},
        {&muscles, 53, "Left Thumb Spread"},
        {&muscles, 56, "Left Index 1 Stretched"},
        {&muscles, 71, "Left Little 3 Stretched"},
        {&muscles, 72, "Right Thumb 1 Stretched"},
        {&muscles, 91, "Right Little 3 Stretched"},
        {&bones, 0, "Hips"},
        {&bones, 23, "Jaw"},
        {&bones, 24, "Left Thumb Proximal"},
        {&bones, 27, "Left Index Proximal"},
        {&bones, 38, "Left Little Distal"},
        {&bones, 39, "Right Thumb Proximal"},
        {&bones, 53, "Right Little Distal"},
    };
    for (const auto& e : entries)
        EXPECT_STREQ(e.name, (*e.list)[e.index].c_str()) << e.index;

    // Indices here count within one hand. Right muscle 6 is finger 6 / 4 = 1, the index finger, at
    // place 2, which follows "1 Stretched" and "Spread" and so is "2 Stretched". Valid muscles run
    // from 0 to 19 and bones from 0 to 14; outside that just the side prefix comes back.
    const struct
    {
        bool muscle;
        int32_t index;
        bool left;
        const char* name;
    } fingers[] = {
        {true, 20, true, "Left "},  {true, -1, false, "Right "}, {true, 6, false, "Right Index 2 Stretched"},
        {false, 15, true, "Left "}, {false, -1, false, "Right "}, {false, 14, false, "Right Little Distal"},
        {false, 4, true, "Left Index Intermediate"},
    };
    for (const auto& f : fingers)
    {
        const KorvaStr name = f.muscle ? HumanTrait::GetFingerMuscleName(f.index, f.left)
                                       : HumanTrait::GetFingerName(f.index, f.left);
        EXPECT_STREQ(f.name, name.c_str()) << f.index;
    }
}
} // namespace
