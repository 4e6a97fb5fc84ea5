#pragma once

// KorvaEngine.EventSystems.BaseInputModule: the abstract base of input modules, which turn raw input into UI events
// for the event system on their game object.
#include <cstdint>

#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct BaseEventData;
struct EventSystem;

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

    // BaseInputModule's own versions.
    BaseEventData* GetBaseEventDataBase();
    bool ShouldActivateModuleBase();
    void OnEnable();
    void OnDisable();
};
}
}
