#pragma once

#include <cstdint>

#include "Runtime/Math/Vector2.h"

// One event of the immediate-mode GUI, queued by value. Copies own their own command string.
struct InputEvent
{
    enum Type
    {
        kMouseDown = 0,
        kMouseUp = 1,
        kMouseMove = 2,
        kMouseDrag = 3,
        kKeyDown = 4,
        kKeyUp = 5,
        kScrollWheel = 6,
        kRepaint = 7,
        kLayout = 8,
        kDragUpdated = 9,
        kDragPerform = 10,
        kIgnore = 11,
        kUsed = 12,
        kValidateCommand = 13,
        kExecuteCommand = 14,
        kDragExited = 15,
        kContextClick = 16
    };

    // Modifier bits.
    enum Modifiers
    {
        kShift = 1
    };

    enum MouseButton
    {
        kLeftButton = 0,
        kRightButton = 1,
        kMiddleButton = 2
    };

    int32_t type;
    Vector2f mousePosition; // GUI coordinates: y from the top of the screen
    Vector2f delta;
    int32_t button;
    int32_t modifiers;
    float pressure;
    int32_t clickCount;
    uint16_t character;
    uint16_t keycode;
    char* commandString; // owned; null when the event has none

    InputEvent() : commandString(nullptr) { Init(); }
    InputEvent(const InputEvent& other);
    InputEvent& operator=(const InputEvent& other);
    ~InputEvent();

    // Type kIgnore, everything else zero. Drops the command string pointer without freeing it: for fresh events.
    void Init();

    // Replaces the command string with a copy of text (null clears it).
    void SetCommandString(const char* text);
};

// Destroys and frees an event record that a script event owned.
void CleanupInputEvent(void* event);
