#pragma once

// The scene helpers and fixtures of the UI tests in whole players: overlay canvases, rects, script components added
// through scripts, the probe assembly, and the player started over a built scene (recording device) or a frame
// fixture on Mesa.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cmath>
#include <string>
#include <vector>
#include "KorvaEngine.UI/CanvasUpdateRegistry.h"
#include "KorvaEngine.UI/Graphic.h"
#include "KorvaEngine.UI/GraphicRaycaster.h"
#include "KorvaEngine.UI/GraphicRegistry.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/RaycastResult.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Screen.h"
#include "KorvaEngine/Transform.h"
#include "KorvaEngine.UI/LayoutRebuilder.h"
#include "KorvaEngine.UI/LayoutUtility.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "LogCapture.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "Tools/DataBuilder/PlayerFrameSupport.h"
#include "UIGraphicProbes.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;
namespace KUI = KorvaEngine::UI;

namespace
{
using uigraphic::Classes;
using uigraphic::TakeEvents;

BrannocObject* GraphicTypeOf(BrannocClass* klass)
{
    return brannoc_type_get_object(brannoc_class_get_type(klass));
}

template<class T>
T* GraphicWrapper(Object* object)
{
    return reinterpret_cast<T*>(Scripting::ScriptingWrapperFor(object));
}

// The scene helpers both fixtures share.
struct GraphicScene
{
    // An overlay canvas of its own game object.
    static Korva::GameObject& MakeCanvas(const char* name, bool pixelPerfect = false)
    {
        Korva::GameObject& root = CreateGameObjectWithHideFlags(name, false, 0, "RectTransform", "Canvas", nullptr);
        UI::Canvas* canvas = root.QueryComponent<UI::Canvas>();
        canvas->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
        canvas->SetPixelPerfect(pixelPerfect);
        root.Activate();
        return root;
    }

    // A component of the script class added through scripts.
    static KE::Component* Add(Korva::GameObject& gameObject, BrannocClass* klass)
    {
        return GraphicWrapper<KE::GameObject>(&gameObject)->AddComponent(GraphicTypeOf(klass)).Get();
    }

    // A rect of the size under parent, its centre at (x, y) from the parent's.
    static Korva::GameObject& MakeRect(const char* name, Korva::GameObject* parent, float width, float height,
                                       float x = 0.0f, float y = 0.0f)
    {
        Korva::GameObject& gameObject = CreateGameObjectWithHideFlags(name, true, 0, "RectTransform", nullptr);
        UI::RectTransform* rect = gameObject.QueryComponent<UI::RectTransform>();
        if (parent != nullptr)
            rect->SetParent(parent->QueryComponent<Transform>());
        rect->SetSizeDelta(Vector2f(width, height));
        rect->SetAnchoredPosition(Vector2f(x, y));
        return gameObject;
    }

    static KUI::Graphic* MakeGraphic(const char* name, Korva::GameObject* parent, float width, float height,
                                     Korva::GameObject** made = nullptr)
    {
        Korva::GameObject& gameObject = MakeRect(name, parent, width, height);
        if (made != nullptr)
            *made = &gameObject;
        return static_cast<KUI::Graphic*>(Add(gameObject, Classes().graphic));
    }

    template<class T = uigraphic::Probe>
    static T* AddProbe(Korva::GameObject& gameObject, BrannocClass* klass)
    {
        return static_cast<T*>(Add(gameObject, klass));
    }

    // The probes' lines without those of vertex modifiers.
    static std::string TakeEventsWithoutModifiers()
    {
        std::vector<std::string> kept;
        for (const std::string& event : uigraphic::Events())
            if (event.find("ModifyVertices") == std::string::npos)
                kept.push_back(event);
        uigraphic::Events() = kept;
        return TakeEvents();
    }

    static UI::CanvasRenderer* RendererOf(KUI::Graphic* graphic)
    {
        return static_cast<UI::CanvasRenderer*>(Object::IDToPointer(graphic->canvasRenderer()->GetInstanceID()));
    }

    static KUI::CanvasUpdateRegistry* Registry() { return KUI::CanvasUpdateRegistry::instance(); }

    static BrannocDelegate* Action(BrannocMethod* method)
    {
        return brannoc::NewDelegate(KE::Events::KorvaActionClass({}), method);
    }

    static void Frame() { PlayerLoop(false, true, nullptr); }
};

void GraphicStartScripts()
{
    RegisterKorvaEngineAssembly();
    RegisterKorvaEngineUIAssembly();
    brannoc::RegisterAssembly(uigraphic::kProbeAssembly, &uigraphic::RegisterProbeAssembly);
    InitializeScriptingBackend();
}

void GraphicListProbeAssembly(BuiltFile& file)
{
    builttest::ListScriptAssembly(file, uigraphic::kProbeAssembly);
}

// The built-in resources, the probe assembly and a camera clearing to black: the scene of the frame fixtures.
void GraphicCameraScene(DataBuilder& builder, BuiltFile& scene)
{
    ASSERT_TRUE(BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName)));
    GraphicListProbeAssembly(scene);
    Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f(0, 0, -8));
    Camera& camera = *scene.Produce<Camera>();
    camera.SetClearFlags(Camera::kSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
    Korva::GameObject::AddComponentInternal(cameraObject, camera);
}

// A player over built data whose main data lists the probe assembly, a quarter second a frame; one frame has run
// and the probes' events of the start are cleared. Scene holds the test's scene helpers.
template<class Scene>
class UIScenePlayerTest : public PlayerFixture, protected Scene
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        GraphicStartScripts();
        const bool builtinResources = m_BuiltinResources;
        PrepareBuiltRuntimeWithFiles([builtinResources](DataBuilder& builder, BuiltFile& mainData) {
            if (builtinResources)
                ASSERT_TRUE(BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName)));
            GraphicListProbeAssembly(mainData);
            BuildGameObject(builder.AddFile("level0"), "Scene", nullptr);
        });
        ASSERT_TRUE(StartPlayer());
        SetTestFrameSeconds(0.25);
        Scene::Frame();
        uigraphic::Events().clear();
    }

    void TearDown() override
    {
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }

    // Set before SetUp to write the built-in resources (the default font) too.
    bool m_BuiltinResources = false;
};

// Frames of a whole player on Mesa, the scripts started; the frames go to the test's output folder.
template<class Scene>
class UISceneFrameTest : public PlayerFrameFixture, protected Scene
{
protected:
    void SetUp() override
    {
        PlayerFrameFixture::SetUp();
        GraphicStartScripts();
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    }

    // A 256 x 256 frame over a scene with the built-in resources and a camera clearing to black.
    void StartOverCameraScene()
    {
        StartPlayerOverScene(256, 256, &GraphicCameraScene);
        ASSERT_FALSE(HasFatalFailure());
        GetScreenManager().SetScreen(256, 256, 60);
    }
};

using UIGraphicTest = UIScenePlayerTest<GraphicScene>;
using UIGraphicFrameTest = UISceneFrameTest<GraphicScene>;
}
