#pragma once

#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"

// One request for the on-screen keyboard; creating it shows the keyboard. The shell keeps the keyboard's state.
// The device layer implements it (PlatformDependent/iPhonePlayer/KeyboardOnScreen.cpp).
class KeyboardOnScreen
{
public:
    KeyboardOnScreen(const KorvaStr& text, uint32_t keyboardType, bool autocorrection, bool multiline, bool secure,
                     bool alert, const KorvaStr& placeholder);
    // Frees the request; the keyboard stays as it is.
    ~KeyboardOnScreen();
    KeyboardOnScreen(const KeyboardOnScreen&) = delete;
    KeyboardOnScreen& operator=(const KeyboardOnScreen&) = delete;

    bool isActive() const;
    bool isDone() const;
    bool wasCanceled() const;
    // True shows the keyboard again with the kept settings and the shell's current text.
    void setActive(bool active);
    // Applies to every keyboard request.
    static void setInputHidden(bool hidden);
    KorvaStr getText() const;
    void setText(const KorvaStr& text);

    static void Hide();

private:
    uint32_t m_KeyboardType;
    KorvaStr m_Placeholder;
    bool m_Autocorrection;
    bool m_Multiline;
    bool m_Secure;
    bool m_Alert;
};
