// Requests a script waits on are answered even where the service lacks the class the request needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GameServiceTestRuntime.h"
#include "fakes/RecordingGfxDevice.h"
#include "Platform/GameKit/GameKit.h"
#include "Platform/UIKit/UIScreen.h"
#include "PlatformDependent/iPhonePlayer/GameCenter.h"

namespace
{
using Names = std::vector<std::string>;

// The runtime and the recording device are set up once for the suite, while the fake service and
// the Game Center state are renewed around each test.
class GameCenterAnswer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        StartGameServiceTestRuntime();
        recordinggfx::Install();
    }
    static void TearDownTestSuite() { recordinggfx::Uninstall(); }

    void SetUp() override { Restart(true); }
    void TearDown() override
    {
        // Workers have to finish first, or one could queue a callback after Restart has emptied
        // the queue.
        GKFakeService::WaitForWorkers();
        Restart(false);
    }

    static void Restart(bool installed)
    {
        GKFakeService::Install(installed);
        UIDevice::currentDevice()->setSystemVersion("8.2");
        GameCenter::ResetGameCenterForTests();
        // Leftover callbacks are run, and the calls they record are then thrown away, so the next
        // test counts just its own.
        while (GameCenter::GetQueuedCallbackCount() > 0)
            GameCenter::ExecuteGameCenterCallbacks();
        TakeGcCalls();
    }

    // Every call the frames run until the queue is empty.
    static Names Frames()
    {
        // Lets the workers queue their answers before the loop looks at the count.
        GKFakeService::WaitForWorkers();
        Names names;
        while (GameCenter::GetQueuedCallbackCount() > 0)
        {
            GameCenter::ExecuteGameCenterCallbacks();
            for (const std::string& name : GcCallNames(TakeGcCalls()))
                names.push_back(name);
        }
        return names;
    }
};

TEST_F(GameCenterAnswer, LoadingUsersWithoutThePlayerClassAnswersEmpty)
{
    // The player is known to the service, so an empty answer can be blamed on the missing class
    // alone.
    GKFakeService::GetScript().players = {{"a", "Ann"}};
    GKFakeService::SetClassMissing("GKPlayer", true);
    const std::vector<std::string> ids = {"a"};
    GameCenter::GcLocalUser::GetInstance().LoadUsers(&ids);
    // Nothing may be called before a frame runs: the answer comes through the callback queue,
    // which Frames empties below.
    EXPECT_TRUE(GcCallNames(TakeGcCalls()).empty()) << "no user is handed over";
    EXPECT_EQ(Names{"TriggerUsersCallbackWrapper"}, Frames());
    EXPECT_TRUE(GKFakeService::TakeJournal().empty()) << "nothing is asked of the service";
}
}
