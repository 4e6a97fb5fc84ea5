/*
 * Checks which script behaviours the render manager calls back to draw, and in what order, by
 * reading the log the scripts write. One test walks a single world through its states: no scripts,
 * scripts added, one disabled, both enabled again, both disabled. Each step invokes the callbacks,
 * then drains the log and compares it, so the steps depend on the ones before them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"
#include "Runtime/Camera/RenderManager.h"

namespace
{
// Empties the shared log as it is read, so the next expectation sees just the events logged since
// this call.
std::vector<std::string> Take()
{
    std::vector<std::string> events = ScriptEvents();
    ScriptEvents().clear();
    return events;
}
}

// Scripts with OnRenderObject join the render manager's receivers while enabled on an active game object.
TEST(OnRenderObjectReceivers, EnabledScriptsReceiveTheCallbackInJoiningOrder)
{
    InitializeScriptBehaviourTests();
    ScriptEvents().clear();
    ScriptWorld world;
    RenderManager& manager = GetRenderManager();
    manager.InvokeOnRenderObjectCallbacks();
    EXPECT_TRUE(Take().empty());

    DizeVevozidez* first = world.Add(world.NewGameObject("First"), GameClass("Rendering"));
    DizeVevozidez* second = world.Add(world.NewGameObject("Second"), GameClass("Rendering"));
    world.Add(world.NewGameObject("Other"), GameClass("StartOnly"));
    // Drops anything logged while adding, so the "Start" entries expected below must come from the
    // invocation itself, each right before its script's first callback.
    Take();
    manager.InvokeOnRenderObjectCallbacks();
    EXPECT_EQ(Take(), (std::vector<std::string>{ "Start", "OnRenderObject", "Start", "OnRenderObject" }));

    first->SetEnabled(false);
    manager.InvokeOnRenderObjectCallbacks();
    EXPECT_EQ(Take(), (std::vector<std::string>{ "OnRenderObject" }));

    // Enabled again, each is a receiver once more, and only once.
    first->SetEnabled(true);
    // Second was still enabled, so this round trip would show a duplicate registration as a third
    // entry.
    second->SetEnabled(false);
    second->SetEnabled(true);
    manager.InvokeOnRenderObjectCallbacks();
    EXPECT_EQ(Take(), (std::vector<std::string>{ "OnRenderObject", "OnRenderObject" }));
    second->SetEnabled(false);
    first->SetEnabled(false);
    manager.InvokeOnRenderObjectCallbacks();
    EXPECT_TRUE(Take().empty());
}
