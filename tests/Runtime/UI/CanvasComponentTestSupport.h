/*
 * Builds the scene that canvas tests run in. Set-up installs the recording device and gives window
 * and screen the same size. The rect object builders return inactive objects, so a test can set
 * modes, masks and cameras first and then bring the whole tree up with ActivateTree. Objects
 * without a parent are kept in m_Roots, and children are reached through them.
 */
#pragma once

// Canvases on rect transforms with cameras, a 640 × 480 screen and window, over the recording device.
#include <vector>

#include "CanvasTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "fakes/RecordingGfxDevice.h"

class CanvasComponentTest : public CanvasSceneTest
{
protected:
    void SetUp() override
    {
        recordinggfx::Install();
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 640.0f, 480.0f));
        InitScreenManager();
        GetScreenManager().SetScreen(640, 480, 60);
    }
    void TearDown() override
    {
        // The base class tears down while the recording device is still installed. The window rect
        // is shared state, so the next test must not inherit 640 × 480.
        CanvasSceneTest::TearDown();
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 128.0f, 128.0f));
        recordinggfx::Uninstall();
    }

    // An inactive object with a rect transform below the parent (a root when none).
    Korva::GameObject* NewRectObject(const char* name, Korva::GameObject* parent = nullptr)
    {
        Korva::GameObject* gameObject = NewGameObject(name);
        UI::RectTransform* rect = AddTestComponent<UI::RectTransform>(*gameObject);
        // A child stays out of m_Roots, because destroying its root's hierarchy destroys it too.
        if (parent != nullptr)
            rect->SetParentInternal(parent->QueryComponentTransform());
        else
            m_Roots.push_back(gameObject);
        return gameObject;
    }
    UI::Canvas* NewCanvasObject(const char* name, Korva::GameObject* parent = nullptr)
    {
        return AddTestComponent<UI::Canvas>(*NewRectObject(name, parent));
    }
    UI::CanvasRenderer* NewRendererObject(const char* name, Korva::GameObject* parent)
    {
        return AddTestComponent<UI::CanvasRenderer>(*NewRectObject(name, parent));
    }
    // Activates the object and, below it, every object, parents first.
    static void ActivateTree(Korva::GameObject* gameObject)
    {
        // The parent has to be active before its children, so a nested canvas finds the canvases
        // above it already up.
        gameObject->Activate();
        Transform* transform = gameObject->QueryComponentTransform();
        for (size_t i = 0; transform != nullptr && i < transform->GetChildrenCount(); ++i)
            ActivateTree(transform->GetChildPtr(i)->GetGameObjectPtr());
    }
    // An active camera on a root object.
    Camera* NewCanvasCamera(const char* name)
    {
        Korva::GameObject& gameObject = CreateGameObjectWithHideFlags(name, true, 0, "Transform", "Camera", nullptr);
        m_Roots.push_back(&gameObject);
        return gameObject.QueryComponent<Camera>();
    }
    // The component's object must carry a rect transform, as those from NewRectObject do.
    static UI::RectTransform& RectOf(Korva::Component* component)
    {
        return *component->GetGameObject().QueryComponent<UI::RectTransform>();
    }
    static bool IsListed(UI::Canvas* canvas)
    {
        // Compares pointers and does not look through them, so a destroyed canvas may be passed.
        const UI::CanvasManager::CanvasList& list = UI::GetCanvasManager()->GetCanvasList();
        return std::find(list.begin(), list.end(), canvas) != list.end();
    }
};
