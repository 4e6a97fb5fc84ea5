#pragma once

// Screen-space GUI elements and the camera's GUI layer. Elements place themselves in the camera's viewport; every
// enabled element sits in one process-wide registry, and a camera whose game object has an enabled GUILayer draws
// the registry's elements back to front by depth (their transform's local z) after its image.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/delayed_set.h"

class GUIElement : public Behaviour
{
    REGISTER_DERIVED_CLASS(GUIElement, Behaviour)
public:
    GUIElement(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}

    // Queue this element's entry into or exit from the registry; the change takes effect at the next
    // GUILayer::RenderGUILayer of any camera.
    void AddToManager() override;
    void RemoveFromManager() override;

    // Draws for a camera whose pixel rectangle is given.
    virtual void RenderGUIElement(const Rectf& cameraRect) = 0;
    // Pixels relative to the camera rectangle's origin, x right and y up.
    virtual Rectf GetScreenRect(const Rectf& cameraRect) = 0;

    void ThreadedCleanup() {}

    // Left and bottom edges inside, right and top edges outside.
    bool HitTest(const Vector2f& point, const Rectf& cameraRect);

    // The transform's local z; 0 without a transform.
    float GetDepth() const;
};

// Greater depth draws later, on top.
bool SortGUIByDepth(GUIElement* a, GUIElement* b);

class GUILayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(GUILayer, Behaviour)
public:
    typedef delayed_set<PPtr<GUIElement> > GUIElements;

    GUILayer(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}

    // A camera finds its layer through its game object.
    void AddToManager() override {}
    void RemoveFromManager() override {}

    // Applies the registry's queued changes, then draws every element on a layer in the camera's culling mask,
    // back to front.
    void RenderGUILayer();
    // The front-most element under a screen point, or null. Queued registry changes are not applied.
    GUIElement* HitTest(const Vector2f& screenPoint);

    static void InitializeClass();
    static void CleanupClass();
    // Null outside the class's lifetime.
    static GUIElements* GetGUIElements() { return ms_GUIElements; }

private:
    static GUIElements* ms_GUIElements;
};

void RegisterClass_GUIElement();
void RegisterClass_GUILayer();
