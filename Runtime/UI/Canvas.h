#pragma once

// The canvas as far as its renderers need it: it owns their draw items and answers its render mode and pixel
// snapping from two plain fields. Nesting, sizing and drawing are not here yet.
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/UI/CanvasData.h"

namespace UI
{
class Canvas : public Behaviour
{
    REGISTER_DERIVED_CLASS(Canvas, Behaviour)
public:
    enum RenderMode
    {
        kRenderModeScreenSpaceOverlay = 0,
        kRenderModeScreenSpaceCamera = 1,
        kRenderModeWorldSpace = 2
    };

    Canvas(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    ~Canvas() override;

    void AddToManager() override {}
    void RemoveFromManager() override {}

    int GetRenderMode() const { return m_RenderMode; }
    bool GetPixelPerfect() const { return m_PixelPerfect; }
    void SetRenderMode(int mode) { m_RenderMode = mode; }
    void SetPixelPerfect(bool pixelPerfect) { m_PixelPerfect = pixelPerfect; }

    // No nesting yet: every canvas is a root.
    Canvas* GetParentCanvas() const { return nullptr; }

    CanvasData& GetCanvasData() { return m_CanvasData; }

    static void InitializeClass();
    static void CleanupClass();

private:
    int m_RenderMode = kRenderModeWorldSpace;
    bool m_PixelPerfect = false;
    CanvasData m_CanvasData;
};
}

void RegisterClass_Canvas();
