/*
 * Gives each input event its own heap copy of its command string, so events can be copied through
 * queues and destroyed independently. Copying and SetCommandString both obtain the text from
 * DuplicateString, while replacement and destruction release it through FreeString, under the same
 * memory label.
 */
#include "Runtime/Input/InputEvent.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
// Returns null for null text and also when the allocation fails, so an event can end up without
// its string.
char* DuplicateString(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t length = std::strlen(text);
    // The extra byte holds the terminator: "Copy" takes 5 bytes.
    char* copy = static_cast<char*>(KORVA_MALLOC(kMemInput, length + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, length + 1);
    return copy;
}

void FreeString(char* text)
{
    if (text != nullptr)
        KORVA_FREE(kMemInput, text);
}
}

void InputEvent::Init()
{
    type = kIgnore;
    mousePosition = Vector2f(0.0f, 0.0f);
    delta = Vector2f(0.0f, 0.0f);
    button = 0;
    modifiers = 0;
    pressure = 0.0f;
    clickCount = 0;
    character = 0;
    keycode = 0;
    commandString = nullptr;
}

InputEvent::InputEvent(const InputEvent& other)
    : type(other.type),
      mousePosition(other.mousePosition),
      delta(other.delta),
      button(other.button),
      modifiers(other.modifiers),
      pressure(other.pressure),
      clickCount(other.clickCount),
      character(other.character),
      keycode(other.keycode),
      commandString(DuplicateString(other.commandString))
{
}

InputEvent& InputEvent::operator=(const InputEvent& other)
{
    if (this == &other)
        return *this;
    // Copy first: other's string may be owned by an event this one is part of.
    char* copy = DuplicateString(other.commandString);
    FreeString(commandString);
    type = other.type;
    mousePosition = other.mousePosition;
    delta = other.delta;
    button = other.button;
    modifiers = other.modifiers;
    pressure = other.pressure;
    clickCount = other.clickCount;
    character = other.character;
    keycode = other.keycode;
    commandString = copy;
    return *this;
}

InputEvent::~InputEvent()
{
    FreeString(commandString);
}

void InputEvent::SetCommandString(const char* text)
{
    // Duplicated before the old string is freed, so text may be this event's own commandString.
    char* copy = DuplicateString(text);
    FreeString(commandString);
    commandString = copy;
}
