#pragma once

// KorvaEngine.Event: the script view of one GUI input event, owning the engine's record through m_Ptr. The master
// event is the one the engine dispatches through; other events are filled from the GUI event queue.
#include <cstdint>
#include <string>

#include "KorvaEngine/MathTypes.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct Event : BrannocObject
{
    void* m_Ptr; // first field: the engine and the script-field serializer read it there

    static BrannocClass* s_Class;
    // Collector-scanned slots of the shared values; null until the engine first makes the master event current.
    static BrannocObject** s_Current;
    static BrannocObject** s_MasterEvent;

    // A new event: type 11, every other field 0.
    static Event* New();
    void Init();
    void Cleanup();
    static void Finalize(BrannocObject* self);

    static Event* current();
    static void Internal_MakeMasterEventCurrent();
    static void Internal_SetNativeEvent(void* ptr);
    static bool PopEvent(Event* outEvent);

    int32_t rawType();
    int32_t type();
    Vector2 mousePosition();
    int32_t modifiers();
    uint16_t character();
    BrannocString* commandName();
    int32_t keyCode();
    bool isKey();
    bool isMouse();

    int32_t GetHashCode();
    bool Equals(BrannocObject* other);
    BrannocString* ToString();

    // Member names of the script enums EventType and EventModifiers (flags joined by ", "), else the number.
    static std::string TypeName(int32_t type);
    static std::string ModifiersName(int32_t modifiers);
};

void RegisterEvent(BrannocImage* image);
}
