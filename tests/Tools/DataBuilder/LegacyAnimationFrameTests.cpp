// The data builder's legacy animation scene played by a whole player on Mesa's OpenGL ES: after half a clip and
// after a clip and a quarter, the cube's local rotation and its own material's red are the clip's curves at the
// state's time, and the frame shows the cube in that red. The frames stay in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationManager.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/DataBuilder/LegacyAnimationScene.h"
#include "PlayerFrameSupport.h"

namespace
{
const int kLegacyFrameWidth = 160;
const int kLegacyFrameHeight = 120;

class LegacyAnimationFrame : public PlayerFrameFixture
{
};
}

TEST_F(LegacyAnimationFrame, TheCubeFollowsItsClip)
{
    StartPlayerOverScene(kLegacyFrameWidth, kLegacyFrameHeight,
                         [](DataBuilder&, BuiltFile& scene) { ASSERT_TRUE(BuildLegacyAnimationScene(scene)); });
    ASSERT_FALSE(HasFatalFailure());
    AnimationManager* manager = GetAnimationManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_FALSE(manager->GetAnimations().empty()) << "the cube's animation plays automatically";
    Animation& animation = *manager->GetAnimations().begin()->GetData();
    ASSERT_EQ(animation.GetStates().size(), 1u);
    AnimationState& state = *animation.GetStates()[0];
    AnimationClip* clip = state.GetClip();
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(state.IsEnabled());
    Transform& cube = *animation.GetGameObject().QueryComponentTransform();
    Renderer* renderer = static_cast<Renderer*>(animation.GetGameObject().QueryComponentImplementation(25));
    ASSERT_NE(renderer, nullptr);
    Korva::Material* shared = renderer->GetMaterial(0);
    ASSERT_NE(shared, nullptr);
    Vireshold::FastPropertyName color;
    color.Init("_Color");
    const LegacyAnimationScene& scene = GetLegacyAnimationScene();

    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    double frame = 0.0;
    for (double target : {0.5, 1.25})
    {
        SCOPED_TRACE(target);
        // The frame whose update brings the state nearest to the target time is the one captured.
        for (;;)
        {
            const double before = state.GetTime();
            if (frame > 0.0 && before + frame >= target - frame / 2.0)
                break;
            PlayerLoop(false, true, nullptr);
            frame = state.GetTime() - before;
        }
        char name[64];
        std::snprintf(name, sizeof(name), "/cube-%.2f.png", target);
        playerframe::Picture picture;
        ASSERT_TRUE(RunFramesAndCapture(1, std::string(KORVA_TEST_OUTPUT_DIR) + name, picture));
        EXPECT_NEAR(state.GetTime(), target, frame / 2.0);

        const float t = state.GetWrappedTime();
        EXPECT_NEAR(t, std::fmod(target, 1.0), frame / 2.0);
        Quaternionf expected = clip->GetRotationCurves()[0].curve.EvaluateClamp(t);
        const float length = std::sqrt(Dot(expected, expected));
        expected = expected * (1.0f / length);
        const Quaternionf actual = cube.GetLocalRotation();
        const float sign = Dot(expected, actual) < 0.0f ? -1.0f : 1.0f;
        EXPECT_NEAR(sign * actual.x, expected.x, 1e-5);
        EXPECT_NEAR(sign * actual.y, expected.y, 1e-5);
        EXPECT_NEAR(sign * actual.z, expected.z, 1e-5);
        EXPECT_NEAR(sign * actual.w, expected.w, 1e-5);

        // The renderer's own copy takes the red; the shared material keeps its colour.
        Korva::Material* own = renderer->GetMaterial(0);
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, shared);
        const float red = clip->GetFloatCurves()[0].curve.EvaluateClamp(t);
        EXPECT_NEAR(own->GetColor(color).r, red, 1e-5);
        EXPECT_NEAR(own->GetColor(color).g, scene.cubeColor.g, 1e-5);
        EXPECT_NEAR(shared->GetColor(color).r, scene.cubeColor.r, 1e-5);

        // The cube's centre on screen is lit cube colour, not background.
        ASSERT_EQ(GetRenderManager().GetOnscreenCameras().size(), 1u);
        const Vector3f centre = GetRenderManager().GetOnscreenCameras().front()->WorldToScreenPoint(
            Vector3f(0.0f, 0.0f, 0.0f));
        const std::array<int, 4> pixel = picture.At((int)centre.x, (int)centre.y);
        const int backgroundRed = (int)std::lround(scene.background.r * 255.0f);
        EXPECT_GT(std::abs(pixel[0] - backgroundRed) + std::abs(pixel[2] - (int)std::lround(scene.background.b * 255.0f)),
                  20)
            << pixel[0] << " " << pixel[1] << " " << pixel[2];
    }
}
