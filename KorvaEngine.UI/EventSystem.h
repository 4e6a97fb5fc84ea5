#pragma once

// KorvaEngine.EventSystems.EventSystem: ticks the input modules on its game object, lets the active one process
// input, owns the selection and raycasts over every registered raycaster.
#include <cstdint>

#include "KorvaEngine.UI/RaycastResult.h"
#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct BaseEventData;
struct BaseInputModule;
struct PointerEventData;

struct EventSystem : UIBehaviour
{
    ScriptList* m_SystemInputModules; // List<BaseInputModule>
    BaseInputModule* m_CurrentInputModule;
    GameObject* m_FirstSelected;
    bool m_sendNavigationEvents;
    int32_t m_DragThreshold;
    GameObject* m_CurrentSelected;
    GameObject* m_LastSelected;
    bool m_SelectionGuard;
    BaseEventData* m_DummyData;

    static BrannocClass* s_Class;
    static EventSystem* s_Current;
    static BrannocDelegate* s_RaycastComparer; // Comparison<RaycastResult>

    static Ref<EventSystem> current() { return Ref<EventSystem>(s_Current); }
    static void set_current(EventSystem* value) { s_Current = value; }
    bool sendNavigationEvents() const { return m_sendNavigationEvents; }
    void set_sendNavigationEvents(bool value) { m_sendNavigationEvents = value; }
    int32_t pixelDragThreshold() const { return m_DragThreshold; }
    void set_pixelDragThreshold(int32_t value) { m_DragThreshold = value; }
    Ref<BaseInputModule> currentInputModule() const;
    Ref<GameObject> firstSelectedGameObject() const { return Ref<GameObject>(m_FirstSelected); }
    void set_firstSelectedGameObject(GameObject* value) { m_FirstSelected = value; }
    Ref<GameObject> currentSelectedGameObject() const { return Ref<GameObject>(m_CurrentSelected); }
    Ref<GameObject> lastSelectedGameObject() const { return Ref<GameObject>(m_LastSelected); }
    bool alreadySelecting() const { return m_SelectionGuard; }
    BaseEventData* baseEventDataCache();

    // The constructor's defaults.
    void Construct();
    void UpdateModules();
    void SetSelectedGameObject(GameObject* selected, BaseEventData* pointer);
    void SetSelectedGameObject(GameObject* selected) { SetSelectedGameObject(selected, baseEventDataCache()); }
    // Fills the list of RaycastResult with every active raycaster's hits, sorted by RaycastComparer.
    void RaycastAll(PointerEventData* eventData, ScriptList* raycastResults);
    bool IsPointerOverGameObject() { return IsPointerOverGameObject(-1); }
    bool IsPointerOverGameObject(int32_t pointerId);
    void ChangeEventModule(BaseInputModule* module);
    BrannocString* ToString();

    void OnEnable();
    void OnDisable();
    void Update();

    static int32_t RaycastComparer(const RaycastResult& lhs, const RaycastResult& rhs);
};

// Defines the event system's classes before any of them gets members: they refer to each other.
void DeclareEventSystemClasses(BrannocImage* image);
}
}
