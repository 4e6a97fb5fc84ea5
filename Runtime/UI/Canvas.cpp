#include "Runtime/UI/Canvas.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/UI/CanvasManager.h"

IMPLEMENT_CLASS_FULL(Canvas, UI::Canvas, false, &UI::Canvas::InitializeClass, nullptr, &UI::Canvas::CleanupClass)

namespace UI
{
Canvas::~Canvas()
{
    DestroyCanvasData(m_CanvasData);
    if (CanvasManager* manager = GetCanvasManager())
        manager->RemoveCanvas(this);
}

void Canvas::InitializeClass()
{
    InitializeCanvasManager();
}

void Canvas::CleanupClass()
{
    CleanupCanvasManager();
}
}
