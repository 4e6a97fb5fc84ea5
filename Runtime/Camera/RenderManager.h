#pragma once

// Stand-in for the render manager until the cameras and render loops are built: only the window rectangle that
// the device layer sets. Replace this file and RenderManager.cpp, do not extend them.
#include "Runtime/Math/Rect.h"

class RenderManager
{
public:
    // The window rectangle and its integer copy.
    void SetWindowRect(const Rectf& rect);
    const Rectf& GetWindowRect() const { return m_WindowRect; }
    const RectInt& GetWindowRectInt() const { return m_WindowRectInt; }

    static void InitializeClass();
    static void CleanupClass();

private:
    Rectf m_WindowRect;
    RectInt m_WindowRectInt;
};

// Null before InitializeClass and after CleanupClass.
RenderManager* GetRenderManagerPtr();
RenderManager& GetRenderManager();
