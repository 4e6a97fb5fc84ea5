/*
 * Runs a 256 x 256 player with an event system and an overlay canvas, so that tests can touch UI
 * controls and check the calls and colours that follow. SetUp registers the assemblies, starts the
 * backend and the player, then the finger input, and builds the scene objects last. A touch goes
 * through Fingers into the engine's input, and the player loop run after it lets the UI act on it.
 * Script listeners backed by static thunks write into one shared list, which SetUp empties.
 */
#pragma once

// Whole players drawing on Mesa with an overlay canvas, an event system and a touch input module: touches fed
// through the touch layer, time scale 0 and the virtual clock moving a fixed step a read, listeners recording what
// they heard.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "KorvaEngine.UI/Button.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/GraphicRaycaster.h"
#include "KorvaEngine.UI/Image.h"
#include "KorvaEngine.UI/Toggle.h"
#include "KorvaEngine.UI/ToggleGroup.h"
#include "KorvaEngine.UI/TouchInputModule.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/Time.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/UI/Canvas.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/PlayerFrameSupport.h"
#include "UITouchPlayer.h"
#include "fakes/ShellInputDouble.h"

namespace KE = KorvaEngine;
namespace KUI = KorvaEngine::UI;
namespace ES = KorvaEngine::EventSystems;

namespace
{
const char kSelPlayerAssembly[] = "Assembly-UISelectablePlayer.dll";

// What the listeners heard, in order: "click" or the toggle value.
std::vector<std::string>& SelPlayerHeard()
{
    // A function static outlives the single test, which is why SetUp clears it.
    static std::vector<std::string> heard;
    return heard;
}

// Null until the assembly's register function has run; SelPlayerDelegate looks the listener
// methods up in it.
BrannocClass* gSelPlayerListener = nullptr;

BrannocObject* SelPlayerClickThunk(BrannocObject*, void**)
{
    SelPlayerHeard().push_back("click");
    return nullptr;
}

BrannocObject* SelPlayerFloatThunk(BrannocObject*, void** args)
{
    // std::to_string writes six decimals, so 0.5 is heard as "0.500000".
    SelPlayerHeard().push_back(std::to_string(*static_cast<float*>(args[0])));
    return nullptr;
}

BrannocObject* SelPlayerBoolThunk(BrannocObject*, void** args)
{
    // The argument points at the boolean's single byte, hence the uint8_t.
    SelPlayerHeard().push_back(*static_cast<uint8_t*>(args[0]) != 0 ? "true" : "false");
    return nullptr;
}

void RegisterSelPlayerAssembly(BrannocImage* image)
{
    gSelPlayerListener = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "SelPlayerListener"});
    brannoc::AddMethod(gSelPlayerListener,
                       {.name = "OnClick", .thunk = &SelPlayerClickThunk, .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(gSelPlayerListener, {.name = "OnFloat",
                                            .thunk = &SelPlayerFloatThunk,
                                            .parameters = {brannoc_class_get_type(brannoc::Core().Single)},
                                            .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(gSelPlayerListener, {.name = "OnBool",
                                            .thunk = &SelPlayerBoolThunk,
                                            .parameters = {brannoc_class_get_type(brannoc::Core().Boolean)},
                                            .flags = brannoc::kMethodStatic});
}

// The argument classes give both the delegate type and the parameter count of the method:
// "OnFloat" goes with a list holding Single, "OnClick" with an empty list.
BrannocDelegate* SelPlayerDelegate(const char* name, const std::vector<BrannocClass*>& arguments)
{
    return brannoc::NewDelegate(KE::Events::KorvaActionClass(arguments),
                                brannoc_class_get_method_from_name(gSelPlayerListener, name, int(arguments.size())));
}

template<class T>
T* SelPlayerAdd(Korva::GameObject& gameObject, BrannocClass* klass)
{
    // The cast is unchecked, so klass has to be T or derive from it. SetUp relies on the second
    // case when it asks for a BaseInputModule with the class of TouchInputModule.
    return static_cast<T*>(reinterpret_cast<KE::GameObject*>(Scripting::ScriptingWrapperFor(&gameObject))
                               ->AddComponent(brannoc_type_get_object(brannoc_class_get_type(klass)))
                               .Get());
}

KE::Color SelPlayerShown(KUI::Graphic* graphic)
{
    // The colour is read from the canvas renderer and not from the graphic itself, so the graphic
    // must already have a renderer.
    return graphic->canvasRenderer()->GetColor();
}

class UISelectablePlayerTest : public PlayerFrameFixture
{
protected:
    void SetUp() override
    {
        PlayerFrameFixture::SetUp();
        RegisterKorvaEngineAssembly();
        RegisterKorvaEngineUIAssembly();
        // Registered before the backend starts, and under the same name that the scene lists among
        // its script assemblies.
        brannoc::RegisterAssembly(kSelPlayerAssembly, &RegisterSelPlayerAssembly);
        InitializeScriptingBackend();
        // The result is ignored: when the directory is already there, mkdir fails and nothing is
        // lost.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
        StartPlayerOverScene(256, 256, [](DataBuilder& builder, BuiltFile& scene) {
            uitouch::BuildCameraScene(builder, scene, kSelPlayerAssembly);
        });
        // An ASSERT that fails while the scene is built ends only that function, so the failure is
        // picked up here before the rest of SetUp uses the player.
        ASSERT_FALSE(HasFatalFailure());
        GetScreenManager().SetScreen(256, 256, 60);
        m_Fingers.Start();
        // Frames step by 0.025 s, the same step as the touch timestamps. With the scale at 0
        // scaled time stands still, so a fade that still advances has to run on unscaled time.
        SetTestFrameSeconds(0.025);
        KE::Time::set_timeScale(0.0f);

        Korva::GameObject& system = CreateGameObjectWithHideFlags("EventSystem", true, 0, "Transform", nullptr);
        m_System = SelPlayerAdd<ES::EventSystem>(system, ES::EventSystem::s_Class);
        SelPlayerAdd<ES::BaseInputModule>(system, ES::TouchInputModule::s_Class);
        // Created with false and activated only once the render mode is set, so the canvas comes
        // up as an overlay from the start.
        m_Canvas = &CreateGameObjectWithHideFlags("Canvas", false, 0, "RectTransform", "Canvas", nullptr);
        m_Canvas->QueryComponent<UI::Canvas>()->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
        m_Canvas->Activate();
        SelPlayerAdd<KUI::GraphicRaycaster>(*m_Canvas, KUI::GraphicRaycaster::s_Class);
        SelPlayerHeard().clear();
    }

    void TearDown() override
    {
        // The time scale is global to the player, so it goes back to 1 here. Input stops before
        // the base fixture tears down what it runs on.
        KE::Time::set_timeScale(1.0f);
        m_Fingers.Stop();
        PlayerFrameFixture::TearDown();
    }

    // A white image of the size at the canvas position (screen pixel = 128 + position).
    KUI::Image* MakeImage(const char* name, Korva::GameObject& parent, float size, float x)
    {
        Korva::GameObject& gameObject = CreateGameObjectWithHideFlags(name, true, 0, "RectTransform", nullptr);
        UI::RectTransform* rect = gameObject.QueryComponent<UI::RectTransform>();
        // The parent comes first because the anchored position is relative to it. Under the
        // canvas, x = -50 lands on pixel 78, the value to give Touch.
        rect->SetParent(parent.QueryComponent<Transform>());
        rect->SetSizeDelta(Vector2f(size, size));
        rect->SetAnchoredPosition(Vector2f(x, 0.0f));
        return SelPlayerAdd<KUI::Image>(gameObject, KUI::Image::s_Class);
    }

    static Korva::GameObject& NativeOf(KE::Component* component)
    {
        // Goes from the script component to the native object by instance ID. The lookup is
        // dereferenced unchecked, so the object must still be alive.
        return *static_cast<Korva::GameObject*>(Object::IDToPointer(component->gameObject()->GetInstanceID()));
    }

    // The finger's platform event at a screen pixel (y up), then a frame.
    void Touch(UITouchPhase phase, float x, float y, const char* png = nullptr,
               playerframe::Picture* picture = nullptr)
    {
        m_Fingers.Send(phase, x, y);
        // With a file name, picture must be given too, since it is dereferenced; the captured
        // frame then takes the place of the plain one.
        if (png == nullptr)
            PlayerLoop(false, true, nullptr);
        else
            EXPECT_TRUE(RunFramesAndCapture(1, std::string(KORVA_TEST_OUTPUT_DIR) + "/" + png, *picture)) << png;
    }

    void Hold() { m_Fingers.Hold(); }

    // Every frame hears from the touch layer, so an ended touch is reported once.
    void Frame()
    {
        Hold();
        PlayerLoop(false, true, nullptr);
    }

    bool CaptureFrame(const std::string& name, playerframe::Picture& picture)
    {
        Hold();
        return RunFramesAndCapture(1, std::string(KORVA_TEST_OUTPUT_DIR) + "/" + name, picture);
    }

    void Tap(float x, float y)
    {
        // Press and release get a frame each, so the input module meets both phases of the touch.
        Touch(UITouchPhaseBegan, x, y);
        Touch(UITouchPhaseEnded, x, y);
    }

    uitouch::Fingers m_Fingers;
    ES::EventSystem* m_System = nullptr;
    Korva::GameObject* m_Canvas = nullptr;
};

bool SelPlayerNear(float a, float b)
{
    // The tolerance is absolute: 0.5 and 0.50005 are near, 0.5 and 0.5002 are not.
    return std::fabs(a - b) < 1e-4f;
}
}
