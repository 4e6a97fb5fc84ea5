#pragma once

// KorvaEngine.EventSystems.PhysicsRaycaster: hits of 3D colliders under a pointer, through the camera on its object
// (or the main camera).
#include <cstdint>

#include "KorvaEngine.UI/BaseRaycaster.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct PhysicsRaycaster : BaseRaycaster
{
    Camera* m_EventCamera;
    int32_t m_EventMask;

    static BrannocClass* s_Class;
    // The depth slot after BaseRaycaster's.
    static BrannocMethod* s_get_depth;
    static constexpr int32_t kNoEventMaskSet = -1;
    static constexpr int32_t kNoCameraDepth = 16777215;

    void Construct() { m_EventMask = kNoEventMaskSet; }
    // Calls through the raycaster's class.
    int32_t depth();

    Ref<Camera> eventCameraBase();
    int32_t depthBase();
    int32_t finalEventMask();
    int32_t eventMask() const { return m_EventMask; }
    void set_eventMask(int32_t value) { m_EventMask = value; }
    void RaycastBase(PointerEventData* eventData, ScriptList* resultAppendList);
};
}
}
