/*
 * Forwards an on-screen keyboard object to the shell's C functions. The constructor shows the
 * keyboard at once and keeps the options, so setActive can show it again later. State and text are
 * not cached here: each query asks the shell, so the answers describe the shell's keyboard rather
 * than this object.
 */
#include "Runtime/Input/OnScreenKeyboard.h"

#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSObject.h"
#include "Runtime/Utilities/TestProbe.h"

// The shell's keyboard. Weak: a program without the shell links, and its keyboard never shows (never active, done
// or cancelled, no text).
extern "C" {
// A weak function that is not linked has a null address, so each use below tests the address
// before calling.
void KorvaKeyboard_Show(const char* text, int keyboardType, int autocorrection, int multiline, int secure, int alert,
                        const char* placeholder) __attribute__((weak));
void KorvaKeyboard_Hide() __attribute__((weak));
int KorvaKeyboard_IsActive() __attribute__((weak));
int KorvaKeyboard_IsDone() __attribute__((weak));
int KorvaKeyboard_WasCanceled() __attribute__((weak));
void KorvaKeyboard_SetInputHidden(int hidden) __attribute__((weak));
void* KorvaKeyboard_GetText() __attribute__((weak));
void KorvaKeyboard_SetText(const char* text) __attribute__((weak));
}

KeyboardOnScreen::KeyboardOnScreen(const KorvaStr& text, uint32_t keyboardType, bool autocorrection, bool multiline,
                                   bool secure, bool alert, const KorvaStr& placeholder)
    : m_KeyboardType(keyboardType),
      m_Placeholder(placeholder),
      m_Autocorrection(autocorrection),
      m_Multiline(multiline),
      m_Secure(secure),
      m_Alert(alert)
{
    // The initial text is only passed on, not stored; getText reads it back from the shell.
    if (KorvaKeyboard_Show != nullptr)
        KorvaKeyboard_Show(text.c_str(), (int)m_KeyboardType, m_Autocorrection, m_Multiline, m_Secure, m_Alert,
                           m_Placeholder.c_str());
}

// Sends no hide call, so destroying the object does not itself close the keyboard.
KeyboardOnScreen::~KeyboardOnScreen()
{
}

bool KeyboardOnScreen::isActive() const
{
    // The left test must come first: it stops the call when the function is absent.
    return KorvaKeyboard_IsActive != nullptr && KorvaKeyboard_IsActive() != 0;
}

bool KeyboardOnScreen::isDone() const
{
    return KorvaKeyboard_IsDone != nullptr && KorvaKeyboard_IsDone() != 0;
}

bool KeyboardOnScreen::wasCanceled() const
{
    return KorvaKeyboard_WasCanceled != nullptr && KorvaKeyboard_WasCanceled() != 0;
}

void KeyboardOnScreen::setActive(bool active)
{
    // Both functions are required even though one call uses just one of them, so a partly linked
    // shell does nothing here.
    if (KorvaKeyboard_Show == nullptr || KorvaKeyboard_Hide == nullptr)
        return;
    // Showing again passes a null text with the options saved by the constructor, since the
    // original text was not kept.
    if (active)
        KorvaKeyboard_Show(nullptr, (int)m_KeyboardType, m_Autocorrection, m_Multiline, m_Secure, m_Alert,
                           m_Placeholder.c_str());
    else
        KorvaKeyboard_Hide();
}

void KeyboardOnScreen::setInputHidden(bool hidden)
{
    if (KorvaKeyboard_SetInputHidden != nullptr)
        KorvaKeyboard_SetInputHidden(hidden);
}

KorvaStr KeyboardOnScreen::getText() const
{
    if (KorvaKeyboard_GetText == nullptr)
        return KorvaStr();
    // The shell returns an untyped pointer, so the cast is right only if it really points to an
    // NSString. Null becomes an empty string.
    const NSString* text = static_cast<const NSString*>(KorvaKeyboard_GetText());
    return text != nullptr ? KorvaStr(text->string().c_str(), text->string().size()) : KorvaStr();
}

void KeyboardOnScreen::setText(const KorvaStr& text)
{
    if (KorvaKeyboard_SetText != nullptr)
        KorvaKeyboard_SetText(text.c_str());
}

void KeyboardOnScreen::Hide()
{
    // A stage of level loading in the player's stage-order trace.
    testprobe::Trace("KeyboardOnScreen::Hide");
    if (KorvaKeyboard_Hide != nullptr)
        KorvaKeyboard_Hide();
}
