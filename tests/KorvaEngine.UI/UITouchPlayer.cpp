/*
 * Builds the scene a whole test player starts over and plays one finger into the engine's touch
 * layer. Start has to run before Send, because a touch is made against the view that Start
 * creates, and Stop releases that view last, after the input and the touches that were given it.
 * Send and Hold both report to the touch layer first and then run the engine's input once.
 */
#include "UITouchPlayer.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/NSCollections.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/ShellInputDouble.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace uitouch
{
void BuildCameraScene(DataBuilder& builder, BuiltFile& scene, const char* assembly)
{
    // A failed ASSERT returns only from this function, so the caller has to check for a fatal
    // failure itself.
    ASSERT_TRUE(BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName)));
    builttest::ListScriptAssembly(scene, assembly);
    Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f(0, 0, -8));
    Camera& camera = *scene.Produce<Camera>();
    camera.SetClearFlags(Camera::kSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
    Korva::GameObject::AddComponentInternal(cameraObject, camera);
}

void Fingers::Start()
{
    // 128 x 128 points over 256 x 256 pixels: a point is two pixels, y up.
    m_View = std::make_shared<UIView>(CGRectMake(0, 0, 128, 128));
    shellinput::Reset();
    shellinput::SetGLView(m_View.get());
    InputInit();
}

void Fingers::Stop()
{
    InputShutdown();
    m_Fingers.clear();
    shellinput::Reset();
    m_View.reset();
}

void Fingers::Send(UITouchPhase phase, float x, float y)
{
    std::shared_ptr<UITouch>& touch = m_Fingers[0];
    if (touch == nullptr)
        touch = std::make_shared<UITouch>(nullptr, m_View.get());
    // Pixels become points with y flipped: pixel (128, 192) is point (64, 32). The time grows by
    // 0.025 an event and Start does not set it back.
    touch->update(phase, CGPointMake(x / 2.0, (256.0 - y) / 2.0), 1, m_TouchTime += 0.025);
    auto changed = std::make_shared<NSSet>();
    changed->addObject(touch);
    auto all = std::make_shared<NSSet>();
    // A finger that ended or was cancelled is in the changed set but no longer among those down.
    if (phase != UITouchPhaseEnded && phase != UITouchPhaseCancelled)
        all->addObject(touch);
    iphone::OnProcessTouchEvents(changed.get(), all.get());
    InputProcess();
    if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled)
        m_Fingers.erase(0);
}

void Fingers::Hold()
{
    auto all = std::make_shared<NSSet>();
    for (const auto& entry : m_Fingers)
        all->addObject(entry.second);
    iphone::OnProcessTouchEvents(nullptr, all.get());
    InputProcess();
}
}
