// The input field's caret, display window, keys and pointer selection.
#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/InputField.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/Text.h"
#include "KorvaEngine/DeviceServices.h"
#include "KorvaEngine/Time.h"

namespace KorvaEngine
{
namespace UI
{
using EventSystems::BaseEventData;
using EventSystems::PointerEventData;

void InputField::SetCaretVisible()
{
    if (!m_AllowInput)
        return;
    m_CaretVisible = true;
    m_BlinkStartTime = Time::unscaledTime();
    SetCaretActive();
}

void InputField::SetCaretActive()
{
    if (!m_AllowInput)
        return;
    if (m_CaretBlinkRate <= 0.0f)
        m_CaretVisible = true;
}

void InputField::AssignPositioningIfNeeded() {}

void InputField::FitShownText(Text*, std::u16string&) {}

void InputField::Rebuild(CanvasUpdate) {}

void InputField::OnUpdateSelected(BaseEventData* eventData)
{
    eventData->Use();
}

void InputField::AppendString(BrannocString*)
{
    if (TouchScreenKeyboard::isSupported())
        return;
}

void InputField::AppendChar(uint16_t)
{
    if (TouchScreenKeyboard::isSupported())
        return;
}

void InputField::OnPointerDown(PointerEventData* eventData)
{
    OnPointerDownBase(eventData);
}

void InputField::OnBeginDrag(PointerEventData*) {}

void InputField::OnDrag(PointerEventData*) {}

void InputField::OnEndDrag(PointerEventData*) {}

void InputField::MoveTextStart(bool shift)
{
    if (shift)
        set_caretSelectPos(0);
    else
    {
        set_caretPosition(0);
        set_caretSelectPos(caretPosition());
    }
    UpdateLabel();
}

void InputField::MoveTextEnd(bool shift)
{
    BrannocString* current = text();
    const int32_t length = current != nullptr ? current->length : 0;
    if (shift)
        set_caretSelectPos(length);
    else
    {
        set_caretPosition(length);
        set_caretSelectPos(caretPosition());
    }
    UpdateLabel();
}
}
}
