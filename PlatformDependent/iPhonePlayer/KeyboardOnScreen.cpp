#include "Runtime/Input/OnScreenKeyboard.h"

#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSObject.h"
#include "Runtime/Utilities/StandInTrace.h"

KeyboardOnScreen::KeyboardOnScreen(const KorvaStr& text, uint32_t keyboardType, bool autocorrection, bool multiline,
                                   bool secure, bool alert, const KorvaStr& placeholder)
    : m_KeyboardType(keyboardType),
      m_Placeholder(placeholder),
      m_Autocorrection(autocorrection),
      m_Multiline(multiline),
      m_Secure(secure),
      m_Alert(alert)
{
    KorvaKeyboard_Show(text.c_str(), (int)m_KeyboardType, m_Autocorrection, m_Multiline, m_Secure, m_Alert,
                       m_Placeholder.c_str());
}

KeyboardOnScreen::~KeyboardOnScreen()
{
}

bool KeyboardOnScreen::isActive() const
{
    return KorvaKeyboard_IsActive() != 0;
}

bool KeyboardOnScreen::isDone() const
{
    return KorvaKeyboard_IsDone() != 0;
}

bool KeyboardOnScreen::wasCanceled() const
{
    return KorvaKeyboard_WasCanceled() != 0;
}

void KeyboardOnScreen::setActive(bool active)
{
    if (active)
        KorvaKeyboard_Show(nullptr, (int)m_KeyboardType, m_Autocorrection, m_Multiline, m_Secure, m_Alert,
                           m_Placeholder.c_str());
    else
        KorvaKeyboard_Hide();
}

void KeyboardOnScreen::setInputHidden(bool hidden)
{
    KorvaKeyboard_SetInputHidden(hidden);
}

KorvaStr KeyboardOnScreen::getText() const
{
    const NSString* text = static_cast<const NSString*>(KorvaKeyboard_GetText());
    return text != nullptr ? KorvaStr(text->string().c_str(), text->string().size()) : KorvaStr();
}

void KeyboardOnScreen::setText(const KorvaStr& text)
{
    KorvaKeyboard_SetText(text.c_str());
}

void KeyboardOnScreen::Hide()
{
    // A stage of level loading in the player's stage-order trace.
    standin::Trace("KeyboardOnScreen::Hide");
    KorvaKeyboard_Hide();
}
