// The shell's pause and resume reach script components through the engine's interface.
#include <gtest/gtest.h>

#include "Classes/Korva/KorvaInterface.h"
#include "ScriptBehaviourTestSupport.h"

namespace
{
typedef std::vector<std::string> Events;

Events Take()
{
    Events events = ScriptEvents();
    ScriptEvents().clear();
    return events;
}

TEST(ApplicationPause, ThePauseMessageReachesScriptsOnActiveGameObjects)
{
    InitializeScriptBehaviourTests();
    ScriptWorld world;
    // The fixture's "Messages" script handles "OnApplicationPause" with a bool parameter.
    DizeVevozidez* active = world.Add(world.NewGameObject("Active"), GameClass("Messages"));
    ASSERT_NE(nullptr, active);
    ASSERT_NE(nullptr, active->GetInstance());
    DizeVevozidez* disabled = world.Add(world.NewGameObject("Disabled"), GameClass("Messages"));
    disabled->SetEnabled(false);
    world.Add(world.NewGameObject("Inactive", false), GameClass("Messages"));
    Take();

    KorvaWillPause();
    // The disabled component gets it too: the message is not limited to enabled behaviours.
    EXPECT_EQ(Take(), (Events{"TakeBool true", "TakeBool true"}));
    KorvaWillResume();
    EXPECT_EQ(Take(), (Events{"TakeBool false", "TakeBool false"}));
}
}
