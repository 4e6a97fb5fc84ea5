/*
 * Checks which behaviours the update, fixed and late managers call, and in what order, through the
 * strings that the fixture behaviours log. Tests change membership by enabling, activating,
 * creating or destroying, run the passes by hand and then take the log. Taking it also empties it,
 * so a comparison covers only the calls since the last take. Managers and log are shared by the
 * whole process, so a behaviour left alive would show up in a later test; the world member
 * destroys them when a test ends.
 */
#include <gtest/gtest.h>

#include "BehaviourTestSupport.h"
#include "Runtime/Serialize/StreamTestHelpers.h"

namespace
{
typedef std::vector<std::string> Log;

class BehaviourTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeBehaviourTestClasses(); }

    // One frame's script passes in the player loop's order.
    static void Frame(int fixedSteps = 1)
    {
        for (int i = 0; i < fixedSteps; ++i)
            GetFixedBehaviourManager().Update();
        GetBehaviourManager().Update();
        GetUpdateManager().Update();
        GetLateBehaviourManager().Update();
    }

    static Log TakeLog()
    {
        Log log = CallLog();
        CallLog().clear();
        return log;
    }

    BehaviourWorld world;
};

TEST_F(BehaviourTest, ClassIsAbstractBehaviourUnderComponent)
{
    const Object::RTTI* rtti = Object::ClassIDToRTTI(ClassID(Behaviour));
    ASSERT_NE(nullptr, rtti);
    EXPECT_TRUE(rtti->isAbstract);
    EXPECT_EQ(ClassID(Component), Object::GetSuperClassID(ClassID(Behaviour)));
    EXPECT_STREQ("Behaviour", Object::ClassIDToString(ClassID(Behaviour)));
    // Producing an abstract class gives null rather than an object.
    EXPECT_EQ(nullptr, Object::Produce(ClassID(Behaviour), 0, kMemBaseObject, kCreateObjectDefault));
}

// A second class start-up (a second engine start in the same run) keeps the four managers and their members.
TEST_F(BehaviourTest, InitializingTheClassAgainKeepsTheManagers)
{
    // The addresses are taken before the second start-up and compared after it.
    BaseBehaviourManager* managers[] = {&GetBehaviourManager(), &GetFixedBehaviourManager(),
                                        &GetLateBehaviourManager()};
    UpdateManager* update = &GetUpdateManager();
    Behaviour::InitializeClass();
    EXPECT_EQ(managers[0], &GetBehaviourManager());
    EXPECT_EQ(managers[1], &GetFixedBehaviourManager());
    EXPECT_EQ(managers[2], &GetLateBehaviourManager());
    EXPECT_EQ(update, &GetUpdateManager());
}

TEST_F(BehaviourTest, KeysAscendAndEqualKeysKeepJoinOrderOverFramesOfChanges)
{
    // Joined out of key order: 100, 0, -1, 0, -5 has to come out as -5, -1, 0, 0, 100, with 0a
    // ahead of 0b because it joined first.
    TestBehaviour* k100 = world.Add("k100", 100);
    TestBehaviour* zeroA = world.Add("0a", 0);
    TestBehaviour* minus1 = world.Add("-1", -1);
    TestBehaviour* zeroB = world.Add("0b", 0);
    TestBehaviour* minus5 = world.Add("-5", -5);

    Frame();
    EXPECT_EQ((Log{"-5:F", "-1:F", "0a:F", "0b:F", "k100:F", "-5:U", "-1:U", "0a:U", "0b:U", "k100:U", "-5:L",
                   "-1:L", "0a:L", "0b:L", "k100:L"}),
              TakeLog());

    // Frame 2: in Update, -1 disables 0a and 0b destroys k100; -5 makes a new one under key 0.
    TestBehaviour* late = nullptr;
    // Actions run in all three passes, so the test for "U" holds the change back until the fixed
    // pass has logged all five names.
    minus1->m_Action = [&](TestBehaviour&, const std::string& pass) {
        if (pass == "U")
            zeroA->SetEnabled(false);
    };
    zeroB->m_Action = [&](TestBehaviour&, const std::string& pass) {
        // k100 is captured by reference and nulled once destroyed, which keeps this action from
        // destroying it again in frame 3.
        if (pass == "U" && k100 != nullptr)
        {
            BehaviourWorld::Destroy(k100);
            k100 = nullptr;
        }
    };
    minus5->m_Action = [&](TestBehaviour&, const std::string& pass) {
        // The new behaviour joins all three managers in mid-Update under a key that is still to
        // come. It misses this Update, but the late pass starts afterwards and does call it, so
        // frame 2 logs 0c:L without 0c:U.
        if (pass == "U" && late == nullptr)
            late = world.Add("0c", 0);
    };
    Frame();
    EXPECT_EQ((Log{"-5:F", "-1:F", "0a:F", "0b:F", "k100:F", "-5:U", "-1:U", "0b:U", "-5:L", "-1:L", "0b:L",
                   "0c:L"}),
              TakeLog());

    // Frame 3: 0a comes back after 0c, having joined last.
    minus1->m_Action = nullptr;
    // The disabling action had to be dropped first, or -1 would take 0a out again during this
    // frame's Update.
    zeroA->SetEnabled(true);
    Frame();
    EXPECT_EQ((Log{"-5:F", "-1:F", "0b:F", "0c:F", "0a:F", "-5:U", "-1:U", "0b:U", "0c:U", "0a:U", "-5:L", "-1:L",
                   "0b:L", "0c:L", "0a:L"}),
              TakeLog());
}

// Re-entrancy within one Update pass: each case acts from inside "a" (key 0) on the behaviours around it.
TEST_F(BehaviourTest, ChangesMadeDuringAPassFollowThePendingRules)
{
    struct Case
    {
        const char* what;
        std::function<void(BehaviourWorld&, TestBehaviour& a, TestBehaviour& b)> act; // run once, in a's Update
        Log firstPass;
        Log secondPass;
    };
    // The two logs are the pass in which a acts and the one after it. What joins during a pass
    // waits for the next: b switched off and on again is missing from the first log and back in
    // the second, and the new behaviour under key 7 waits too, although 7 comes after the running
    // key 0.
    const Case cases[] = {
        {"disabling the next one of the key", [](BehaviourWorld&, TestBehaviour&, TestBehaviour& b) { b.SetEnabled(false); },
         {"a:U"}, {"a:U"}},
        {"disabling then re-enabling it",
         [](BehaviourWorld&, TestBehaviour&, TestBehaviour& b) {
             b.SetEnabled(false);
             b.SetEnabled(true);
         },
         {"a:U"}, {"a:U", "b:U"}},
        {"enabling one with a lower key",
         [](BehaviourWorld& world, TestBehaviour&, TestBehaviour&) { world.Add("low", -3); }, {"a:U", "b:U"},
         {"low:U", "a:U", "b:U"}},
        {"disabling and re-enabling itself",
         [](BehaviourWorld&, TestBehaviour& a, TestBehaviour&) {
             // a has already been called, so this pass loses nothing; rejoining puts it behind b,
             // which turns the order a, b into b, a.
             a.SetEnabled(false);
             a.SetEnabled(true);
         },
         {"a:U", "b:U"}, {"b:U", "a:U"}},
        {"destroying itself", [](BehaviourWorld&, TestBehaviour& a, TestBehaviour&) { BehaviourWorld::Destroy(&a); },
         {"a:U", "b:U"}, {"b:U"}},
        {"joining under a key made during the pass",
         [](BehaviourWorld& world, TestBehaviour&, TestBehaviour&) { world.Add("new", 7); }, {"a:U", "b:U"},
         {"a:U", "b:U", "new:U"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // One world per case: its destructor removes the case's behaviours and clears the log
        // before the next case starts.
        BehaviourWorld local;
        TestBehaviour* a = local.Add("a", 0);
        TestBehaviour* b = local.Add("b", 0);
        bool done = false;
        a->m_Action = [&, b](TestBehaviour& self, const std::string&) {
            // The change is made once only. The second pass calls a again, and its log has to show
            // the settled membership, not a further change.
            if (done)
                return;
            done = true;
            c.act(local, self, *b);
        };
        GetBehaviourManager().Update();
        EXPECT_EQ(c.firstPass, TakeLog());
        GetBehaviourManager().Update();
        EXPECT_EQ(c.secondPass, TakeLog());
    }
}

TEST_F(BehaviourTest, MembershipFollowsEnabledAndActive)
{
    TestBehaviour* b = world.Add("b", 0, true, true);
    EXPECT_TRUE(b->IsAddedToManagers());
    GetBehaviourManager().Update();
    EXPECT_EQ((Log{"b:U"}), TakeLog());

    // Enabling an enabled behaviour does nothing: it is not re-queued behind others.
    TestBehaviour* c = world.Add("c", 0);
    // This pass is run and its log dropped, so that c has settled in behind b before b is enabled
    // again.
    GetBehaviourManager().Update();
    TakeLog();
    b->SetEnabled(true);
    GetBehaviourManager().Update();
    EXPECT_EQ((Log{"b:U", "c:U"}), TakeLog());

    // On an inactive game object only the flag is stored.
    TestBehaviour* off = world.Add("off", 0, false, false);
    off->SetEnabled(true);
    EXPECT_TRUE(off->GetEnabled());
    EXPECT_FALSE(off->IsAddedToManagers());

    // Deactivating and activating the game object leaves and rejoins.
    b->GetGameObject().Deactivate(Korva::kNormalDeactivate);
    EXPECT_FALSE(b->IsAddedToManagers());
    GetBehaviourManager().Update();
    EXPECT_EQ((Log{"c:U"}), TakeLog());
    // c never left, so it now comes first; b rejoins behind it, and off joins last.
    b->GetGameObject().Activate();
    off->GetGameObject().Activate();
    EXPECT_TRUE(b->IsAddedToManagers());
    GetBehaviourManager().Update();
    EXPECT_EQ((Log{"c:U", "b:U", "off:U"}), TakeLog());

    // A second awake of an enabled, active behaviour does not add it twice.
    c->AwakeFromLoad(kDefaultAwakeFromLoad);
    GetBehaviourManager().Update();
    // c is still in front: had the second awake queued it again, it would appear twice or at the
    // end.
    EXPECT_EQ((Log{"c:U", "b:U", "off:U"}), TakeLog());

    // Disabled behaviours stay out however they are awoken.
    c->SetEnabled(false);
    c->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_FALSE(c->IsAddedToManagers());
}

std::vector<uint8_t> WriteBehaviour(Object& object)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& writer) { object.VirtualRedirectTransfer(writer); });
}

TEST_F(BehaviourTest, StreamedFormEndsInTheEnabledByteAlignedToFour)
{
    TestBehaviour* b = world.Add("b", 0);
    const std::vector<uint8_t> enabled = WriteBehaviour(*b);
    b->SetEnabled(false);
    const std::vector<uint8_t> disabled = WriteBehaviour(*b);
    ASSERT_EQ(enabled.size(), disabled.size());
    ASSERT_GE(enabled.size(), 4u);
    EXPECT_EQ(0u, enabled.size() % 4);
    // The last four bytes are the flag and its three bytes of padding. The size was asserted to be
    // at least 4, so the subtraction cannot wrap.
    const size_t flag = enabled.size() - 4;
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), std::vector<uint8_t>(enabled.begin() + flag, enabled.end()));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), std::vector<uint8_t>(disabled.begin() + flag, disabled.end()));

    // b is disabled at this point, so the enabled state found below can only have come from the
    // stream.
    ReadResult result = ReadStreamed<false>(
        enabled, [&](StreamedBinaryRead<false>& reader) { b->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
    // The read has to consume the padding as well, not stop right after the flag.
    EXPECT_EQ(enabled.size(), result.end);
    EXPECT_TRUE(b->GetEnabled());
}
}
