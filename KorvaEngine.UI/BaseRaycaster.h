#pragma once

// KorvaEngine.EventSystems.BaseRaycaster, the abstract source of raycast hits, registered with RaycasterManager
// while it is enabled.
#include <cstdint>

#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct PointerEventData;

struct BaseRaycaster : UIBehaviour
{
    static BrannocClass* s_Class;
    // The note of the obsolete mark on priority.
    static constexpr const char* kPriorityObsoleteNote = "Please use sortOrderPriority and renderOrderPriority";
    // Raycast(PointerEventData, List<RaycastResult>), eventCamera, priority, sortOrderPriority, renderOrderPriority.
    static BrannocMethod* s_Raycast;
    static BrannocMethod* s_get_eventCamera;
    static BrannocMethod* s_get_priority;
    static BrannocMethod* s_get_sortOrderPriority;
    static BrannocMethod* s_get_renderOrderPriority;

    // Calls through the raycaster's class.
    void Raycast(PointerEventData* eventData, ScriptList* resultAppendList);
    Ref<Camera> eventCamera();
    int32_t priority();
    int32_t sortOrderPriority();
    int32_t renderOrderPriority();

    void OnEnable();
    void OnDisable();
};

struct RaycasterManager
{
    static BrannocClass* s_Class;
    // List<BaseRaycaster>, made on first use.
    static ScriptList* s_Raycasters;

    static void AddRaycaster(BaseRaycaster* baseRaycaster);
    static void RemoveRaycasters(BaseRaycaster* baseRaycaster);
    // The list itself, in registration order.
    static ScriptList* GetRaycasters();
};
}
}
