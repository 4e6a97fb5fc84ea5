#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Graphics/MeshRenderer.h"

namespace
{
std::vector<std::string> TakeVisibilityLog()
{
    std::vector<std::string> events = ScriptEvents();
    ScriptEvents().clear();
    return events;
}

void RecordEvent(void*, void*, int kind)
{
    ScriptEvents().push_back("event " + std::to_string(kind));
}

// One camera's culling output naming the renderer.
void See(const Renderer& renderer)
{
    int index = renderer.GetSceneHandle();
    IndexList lists[2];
    lists[1].indices = &index;
    lists[1].size = 1;
    Korva::GetScene().SceneAfterCullingOutputReady(lists, nullptr);
}

typedef std::vector<std::string> Events;
}

// A script beside a renderer hears it become visible and invisible as culling reports it over frames, with the
// renderer's object events around the messages.
TEST(RendererVisibility, ScriptsHearBecameVisibleAndInvisibleOverFrames)
{
    InitializeScriptBehaviourTests();
    {
        ScriptWorld world;
        Korva::GameObject* gameObject = world.NewGameObject("Seen");
        world.Add(gameObject, GameClass("Visibility"));
        KorvaStr error;
        Renderer* renderer =
            static_cast<Renderer*>(AddComponent(*gameObject, ClassID(MeshRenderer), nullptr, &error));
        ASSERT_NE(renderer, nullptr) << error;
        renderer->AddEvent(&RecordEvent, nullptr);
        Renderer::UpdateAllRenderersInternal();
        ASSERT_TRUE(renderer->IsInScene());
        Korva::Scene& scene = Korva::GetScene();
        TakeVisibilityLog();

        // Frame 1: two cameras see it, one call.
        scene.NotifyInvisible();
        See(*renderer);
        See(*renderer);
        EXPECT_EQ(TakeVisibilityLog(), (Events{ "event 0", "OnBecameVisible" }));
        // Frame 2: unseen; frame 3 starts by reporting it.
        scene.NotifyInvisible();
        EXPECT_EQ(TakeVisibilityLog(), Events{});
        scene.NotifyInvisible();
        EXPECT_EQ(TakeVisibilityLog(), (Events{ "OnBecameInvisible", "event 1" }));
        scene.NotifyInvisible();
        EXPECT_EQ(TakeVisibilityLog(), Events{});

        // Disabled while visible: one message, the invisible event and the departure event; disabled while unseen:
        // the departure event only.
        See(*renderer);
        TakeVisibilityLog();
        renderer->SetEnabled(false);
        EXPECT_EQ(TakeVisibilityLog(), (Events{ "OnBecameInvisible", "event 1", "event 1" }));
        scene.NotifyInvisible();
        EXPECT_EQ(TakeVisibilityLog(), Events{});
        renderer->SetEnabled(true);
        Renderer::UpdateAllRenderersInternal();
        renderer->SetEnabled(false);
        EXPECT_EQ(TakeVisibilityLog(), (Events{ "event 1" }));
        renderer->RemoveEvent(&RecordEvent, nullptr);
    }
    Korva::Scene::CleanupClass();
}
