#pragma once

// Canvas scenes built in code: a canvas on a root object, renderers below it, and a plain form of the item-list
// rebuild a canvas runs (attach in hierarchy order, then the order is clean), done by the test itself.
#include <vector>

#include "../BaseClasses/GameObjectTestSupport.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"

// Four vertices of the quad (x, y)..(x + w, y + h), bottom-left, top-left, top-right, bottom-right.
inline std::vector<UI::UIVertex> CanvasTestQuad(float x, float y, float w, float h)
{
    std::vector<UI::UIVertex> quad(4);
    const Vector3f corners[] = {Vector3f(x, y, 0), Vector3f(x, y + h, 0), Vector3f(x + w, y + h, 0),
                                Vector3f(x + w, y, 0)};
    for (int i = 0; i < 4; ++i)
    {
        quad[i] = UI::UIVertex();
        quad[i].position = corners[i];
        quad[i].normal = Vector3f(0, 0, -1);
        quad[i].color = ColorRGBA32(255, 255, 255, 255);
        quad[i].uv0 = Vector2f((float)(i / 2), (float)(i == 1 || i == 2));
        quad[i].uv1 = Vector2f(0, 0);
        quad[i].tangent = Vector4f(1, 0, 0, -1);
    }
    return quad;
}

class CanvasSceneTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void TearDown() override
    {
        for (auto it = m_Roots.rbegin(); it != m_Roots.rend(); ++it)
            DestroyHierarchy(*it);
        m_Roots.clear();
        // Nothing destroyed stays registered as dirty.
        if (UI::CanvasManager* manager = UI::GetCanvasManager())
            for (const auto& entry : manager->GetDirtyRenderers())
                EXPECT_TRUE(entry.second.empty());
    }

    UI::Canvas* MakeCanvas(const char* name = "Canvas", Korva::GameObject* parent = nullptr)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform(name, parent);
        if (parent == nullptr)
            m_Roots.push_back(gameObject);
        UI::Canvas* canvas = AddTestComponent<UI::Canvas>(*gameObject);
        gameObject->Activate();
        return canvas;
    }
    // An active object below the parent with a renderer.
    UI::CanvasRenderer* MakeRenderer(Korva::GameObject* parent, const char* name)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform(name, parent);
        if (parent == nullptr)
            m_Roots.push_back(gameObject);
        UI::CanvasRenderer* renderer = AddTestComponent<UI::CanvasRenderer>(*gameObject);
        gameObject->Activate();
        return renderer;
    }
    // What the canvas's item-list rebuild does for plain renderers.
    static void Rebuild(UI::Canvas* canvas, const std::vector<UI::CanvasRenderer*>& renderers)
    {
        UI::ClearCanvasData(canvas->GetCanvasData());
        for (UI::CanvasRenderer* renderer : renderers)
            renderer->AttachToCanvas(canvas, renderer->GetIsMask() ? UI::kMaskModeMask : UI::kMaskModeNone);
        canvas->GetCanvasData().orderDirty = false;
    }
    static void Sync(UI::Canvas* canvas) { UI::GetCanvasManager()->UpdateDirtyRenderers(canvas); }
    static bool IsDirty(UI::Canvas* canvas, UI::CanvasRenderer* renderer)
    {
        const UI::CanvasManager::DirtyRendererMap& map = UI::GetCanvasManager()->GetDirtyRenderers();
        auto it = map.find(canvas);
        return it != map.end() && it->second.count(renderer) != 0;
    }
    static bool IsDirtyAnywhere(UI::CanvasRenderer* renderer)
    {
        for (const auto& entry : UI::GetCanvasManager()->GetDirtyRenderers())
            if (entry.second.count(renderer) != 0)
                return true;
        return false;
    }
    static const UI::UIInstruction& ItemOf(const UI::CanvasHandle& handle)
    {
        return handle.data->instructions[(size_t)handle.itemIndex];
    }
    static Transform& TransformOf(Korva::Component* component)
    {
        return *component->GetGameObject().QueryComponentTransform();
    }

    std::vector<Korva::GameObject*> m_Roots;
};
