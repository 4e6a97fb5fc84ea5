#pragma once

// KorvaEngine.EventSystems.BaseInputModule: the abstract base of input modules, which turn raw input into UI events
// for the event system on their game object.
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "KorvaEngine.UI/MoveDirection.h"
#include "KorvaEngine.UI/RaycastResult.h"
#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct AxisEventData;
struct BaseEventData;
struct EventSystem;
struct PointerEventData;

struct BaseInputModule : UIBehaviour
{
    ScriptList* m_RaycastResultCache; // List<RaycastResult>
    BrannocObject* m_AxisEventData; // AxisEventData, made on first use
    EventSystem* m_EventSystem;
    BaseEventData* m_BaseEventData;

    static BrannocClass* s_Class;
    enum Slot
    {
        kProcess,
        kGetAxisEventData,
        kGetBaseEventData,
        kIsPointerOverGameObject,
        kShouldActivateModule,
        kDeactivateModule,
        kActivateModule,
        kUpdateModule,
        kIsModuleSupported,
        kSlotCount
    };
    static BrannocMethod* s_Slots[kSlotCount];
    // Adds a module class's own versions of slots, each overriding the base's method.
    static void AddSlotOverrides(BrannocClass* klass,
                                 std::initializer_list<std::pair<Slot, brannoc::MethodThunk>> overrides);

    Ref<EventSystem> eventSystem() const;
    void Construct();

    // Calls through the module's class.
    void Process();
    BaseEventData* GetBaseEventData();
    bool IsPointerOverGameObject(int32_t pointerId);
    bool ShouldActivateModule();
    void DeactivateModule();
    void ActivateModule();
    void UpdateModule();
    bool IsModuleSupported();

    AxisEventData* GetAxisEventData(float x, float y, float moveDeadZone);

    // BaseInputModule's own versions.
    AxisEventData* GetAxisEventDataBase(float x, float y, float moveDeadZone);
    BaseEventData* GetBaseEventDataBase();
    bool ShouldActivateModuleBase();
    void OnEnable();
    void OnDisable();

    static constexpr float kDefaultMoveDeadZone = 0.6f;
    // The first result with a game object; an empty result when there is none.
    static RaycastResult FindFirstRaycast(ScriptList* candidates);
    static MoveDirection DetermineMoveDirection(float x, float y);
    static MoveDirection DetermineMoveDirection(float x, float y, float deadZone);
    // The nearest object on both parent chains (each starting at the object itself), or null.
    static Ref<GameObject> FindCommonRoot(GameObject* g1, GameObject* g2);
    // Exit up the old chain and enter up the new one, each stopping at the common root; then the new target.
    void HandlePointerExitAndEnter(PointerEventData* currentPointerData, GameObject* newEnterTarget);
};
}
}
