// The input field's in-place editing: key events of the GUI event queue, the clipboard, caret moves, and pointer
// and drag selection.
#include <algorithm>
#include <string>

#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/InputField.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/Text.h"
#include "KorvaEngine/Application.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/DeviceServices.h"
#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/Input.h"
#include "KorvaEngine/RectTransform.h"
#include "KorvaEngine/TextEditor.h"
#include "KorvaEngine/TextGenerator.h"
#include "KorvaEngine/Transform.h"
#include "KorvaEngine/YieldInstructions.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

namespace KorvaEngine
{
namespace UI
{
using EventSystems::BaseEventData;
using EventSystems::EventSystem;
using EventSystems::PointerEventData;

namespace
{
// Key codes and event modifier bits the field handles.
enum EditingKey : int32_t
{
    kKeyBackspace = 8,
    kKeyReturn = 13,
    kKeyEscape = 27,
    kKeyA = 97,
    kKeyC = 99,
    kKeyV = 118,
    kKeyX = 120,
    kKeyDelete = 127,
    kKeyKeypadEnter = 271,
    kKeyUpArrow = 273,
    kKeyDownArrow = 274,
    kKeyRightArrow = 275,
    kKeyLeftArrow = 276,
    kKeyHome = 278,
    kKeyEnd = 279
};
constexpr int32_t kModifierShift = 1;
constexpr int32_t kModifierControl = 2;
constexpr int32_t kModifierCommand = 8;
constexpr int32_t kRawTypeKeyDown = 4;

// Only these three characters end a word, so word moves run on across tabs and line breaks.
bool EditingIsSeparator(char16_t ch)
{
    return ch == u' ' || ch == u'.' || ch == u',';
}

// The modifier bit of shortcuts and word moves: command where the platform has one, control elsewhere.
int32_t EditingActionModifier()
{
    switch (int32_t(Application::platform()))
    {
    case 0:
    case 1:
    case 3:
        return kModifierCommand;
    default:
        return kModifierControl;
    }
}

// Drag events follow pointer movement, so this coroutine keeps extending the selection while the
// pointer is held still outside the text. It takes one step per pass and reads the position from
// eventData each time, so that object must stay valid while the loop runs.
brannoc::ScriptIterator InputFieldMouseDragOutsideRect(InputField* self, PointerEventData* eventData)
{
    while (self->m_UpdateDrag && self->m_DragPositionOutOfBounds)
    {
        Ref<Text> component = self->textComponent();
        if (!component)
            break;
        Ref<RectTransform> rect = component->rectTransform();
        Vector2 local;
        RectTransformUtility::ScreenPointToLocalPointInRectangle(rect.Get(), eventData->position,
                                                                 eventData->pressEventCamera().Get(), local);
        const Rect r = rect->rect();
        if (self->multiLine())
        {
            // Multi-line text scrolls by lines and looks only at the vertical position;
            // single-line text scrolls by characters and looks only at the horizontal one. Passing
            // true for shift moves just the selection's moving end.
            if (local.y > r.yMax())
                self->MoveUp(true, true);
            else if (local.y < r.yMin())
                self->MoveDown(true, true);
        }
        else
        {
            if (local.x < r.xMin())
                self->MoveLeft(true, false);
            else if (local.x > r.xMax())
                self->MoveRight(true, false);
        }
        // The move changes only the caret end; this refresh brings the text on show in step with
        // it.
        self->UpdateLabel();
        co_yield WaitForSeconds::New(self->multiLine() ? InputField::kVScrollSpeed : InputField::kHScrollSpeed);
    }
    // OnDrag starts a new loop only while this is null.
    self->m_DragCoroutine = nullptr;
}
}

// Reads the shared copy buffer through a temporary TextEditor. When Paste leaves no content the
// result is an empty string, so callers need no null test for that case.
BrannocString* InputField::clipboard()
{
    TextEditor* editor = TextEditor::New();
    editor->Paste();
    return editor->content != nullptr ? editor->content->text() : brannoc::NewString("");
}

void InputField::set_clipboard(BrannocString* value)
{
    TextEditor* editor = TextEditor::New();
    editor->content = GUIContent::New(value);
    editor->OnFocus();
    editor->Copy();
}

// Empties the GUI event queue into KeyPressed while the field has focus. Events other than key
// presses are taken off the queue too, but have no effect.
void InputField::OnUpdateSelected(BaseEventData* eventData)
{
    if (!isFocused())
        return;
    bool consumedEvent = false;
    while (Event::PopEvent(m_ProcessingEvent))
    {
        if (m_ProcessingEvent->rawType() != kRawTypeKeyDown)
            continue;
        consumedEvent = true;
        // Events behind the one that ended the edit stay in the queue.
        if (KeyPressed(m_ProcessingEvent) == EditState::Finish)
        {
            DeactivateInputField();
            break;
        }
    }
    // One refresh covers the whole batch of keys, which is why Insert does not refresh the label
    // itself.
    if (consumedEvent)
        UpdateLabel();
    eventData->Use();
}

// Handles a key in two stages. Editing keys and shortcuts act and return; cases that break, such
// as A without the action modifier, go on to the character stage below and are typed as text.
InputField::EditState InputField::KeyPressed(Event* evt)
{
    const int32_t modifiers = evt->modifiers();
    const bool action = (modifiers & EditingActionModifier()) != 0;
    const bool shift = (modifiers & kModifierShift) != 0;
    switch (evt->keyCode())
    {
    case kKeyBackspace:
        Backspace();
        return EditState::Continue;
    case kKeyDelete:
        ForwardSpace();
        return EditState::Continue;
    case kKeyHome:
        MoveTextStart(shift);
        return EditState::Continue;
    case kKeyEnd:
        MoveTextEnd(shift);
        return EditState::Continue;
    case kKeyA:
        if (action)
        {
            SelectAll();
            return EditState::Continue;
        }
        break;
    case kKeyC:
        if (action)
        {
            // A password never leaves the field through the shared copy buffer.
            if (inputType() != InputType::Password)
                set_clipboard(GetSelectedString());
            return EditState::Continue;
        }
        break;
    case kKeyV:
        if (action)
        {
            // Takes the string overload of CallAppend, while typed keys take the one for a single
            // character.
            CallAppend(clipboard());
            return EditState::Continue;
        }
        break;
    case kKeyX:
        if (action)
        {
            if (inputType() != InputType::Password)
            {
                // The selection must be read before Delete, which removes and collapses it.
                set_clipboard(GetSelectedString());
                Delete();
                SendOnValueChanged();
                UpdateLabel();
            }
            return EditState::Continue;
        }
        break;
    case kKeyLeftArrow:
        // The action modifier turns a single step into a word step, and shift extends the
        // selection. The two can be combined.
        MoveLeft(shift, action);
        return EditState::Continue;
    case kKeyRightArrow:
        MoveRight(shift, action);
        return EditState::Continue;
    case kKeyUpArrow:
        MoveUp(shift);
        return EditState::Continue;
    case kKeyDownArrow:
        MoveDown(shift);
        return EditState::Continue;
    case kKeyReturn:
    case kKeyKeypadEnter:
        // With MultiLineNewline the key goes on to the character stage, where its newline is
        // inserted.
        if (lineType() != LineType::MultiLineNewline)
            return EditState::Finish;
        break;
    case kKeyEscape:
        // Set before Finish is returned, so it is already in place when OnUpdateSelected calls
        // DeactivateInputField.
        m_WasCanceled = true;
        return EditState::Finish;
    default:
        break;
    }
    uint16_t c = evt->character();
    // A single-line field swallows the tab, which IsValidChar would accept; multi-line fields
    // insert it.
    if (lineType() == LineType::SingleLine && c == u'\t')
        return EditState::Continue;
    // Converted before the validity test, because IsValidChar accepts a newline outright but would
    // look up these codes in the font.
    if (c == u'\r' || c == 3)
        c = u'\n';
    if (IsValidChar(c))
        CallAppend(c);
    // While an input method is composing, keys may bring no character. The text is unchanged then,
    // but the label is refreshed for the new composition string.
    if (c == 0 && Input::compositionString() != nullptr && Input::compositionString()->length > 0)
        UpdateLabel();
    return EditState::Continue;
}

// Accepts tab and newline without asking the font, which need not have glyphs for them. Other
// characters need a glyph in the text's font, so a field without a text component or font rejects
// them.
bool InputField::IsValidChar(uint16_t c)
{
    if (c == 127)
        return false;
    if (c == u'\t' || c == u'\n')
        return true;
    Ref<Text> component = textComponent();
    if (!component)
        return false;
    Ref<Font> font = component->font();
    return font && font->HasCharacter(c);
}

// Feeds the string in one code unit at a time, so validation, the length limit and the change
// event apply to each one as if typed. Codes below the space are dropped: "a", tab, "b", newline,
// "c" arrives as "abc". With a touch keyboard, text does not enter this way.
void InputField::AppendString(BrannocString* input)
{
    if (TouchScreenKeyboard::isSupported())
        return;
    const std::u16string chars = CharsOf(input);
    for (char16_t c : chars)
        if (c >= u' ')
            CallAppend(uint16_t(c));
}

void InputField::AppendChar(uint16_t input)
{
    if (TouchScreenKeyboard::isSupported())
        return;
    // The delegate takes precedence over the built-in rules. Either may replace the character, or
    // return 0 to reject it.
    if (m_OnValidateInput != nullptr)
        input = CallValidateInput(text(), caretPosition(), input);
    else if (m_CharacterValidation != int32_t(CharacterValidation::None))
        input = Validate(text(), caretPosition(), input);
    if (input == 0)
        return;
    Insert(input);
}

void InputField::Insert(uint16_t c)
{
    // Comes before the limit test because it may free room: with a limit of 5 and two characters
    // of "hello" selected, three remain and the new one fits.
    Delete();
    std::u16string current = CharsOf(text());
    if (m_CharacterLimit > 0 && int32_t(current.size()) >= m_CharacterLimit)
        return;
    // The caret is limited to the text's length, since insert throws on a position past the end.
    current.insert(size_t(std::clamp(m_CaretPosition, 0, int32_t(current.size()))), 1, char16_t(c));
    m_Text = StringOf(current);
    const int32_t next = caretPosition() + 1;
    set_caretPosition(next);
    // Setting both ends to the same position leaves a plain caret behind the new character.
    set_caretSelectPos(next);
    // Sent last, so listeners find the text and both caret ends already updated. A character
    // refused by the limit returns earlier and sends nothing.
    SendOnValueChanged();
}

// Works with the ends in either order and limits both to the text, so a stale position shortens
// the result instead of making substr throw.
BrannocString* InputField::GetSelectedString()
{
    if (!hasSelection())
        return brannoc::NewString("");
    const std::u16string current = CharsOf(text());
    const int32_t length = int32_t(current.size());
    const int32_t start = std::clamp(std::min(caretPosition(), caretSelectPos()), 0, length);
    const int32_t end = std::clamp(std::max(caretPosition(), caretSelectPos()), start, length);
    return StringOf(current.substr(size_t(start), size_t(end - start)));
}

// Removes the selected range and sets both ends to its lower position. In "abcdef" with the anchor
// at 4 and the moving end at 1, "aef" remains with the caret at 1. It sends no change event; the
// callers do that.
void InputField::Delete()
{
    if (!hasSelection())
        return;
    const std::u16string current = CharsOf(text());
    const int32_t length = int32_t(current.size());
    const int32_t from = std::clamp(std::min(caretPosition(), caretSelectPos()), 0, length);
    const int32_t to = std::clamp(std::max(caretPosition(), caretSelectPos()), from, length);
    const bool anchorFirst = caretPosition() < caretSelectPos();
    m_Text = StringOf(current.substr(0, size_t(from)) + current.substr(size_t(to)));
    if (anchorFirst)
        set_caretSelectPos(caretPosition());
    else
        set_caretPosition(caretSelectPos());
}

// Deletes the selection if there is one, otherwise the code unit before the caret. At the start of
// the text it returns early, without a change event or refresh.
void InputField::Backspace()
{
    if (hasSelection())
        Delete();
    else
    {
        const int32_t pos = caretPosition();
        std::u16string current = CharsOf(text());
        if (pos <= 0 || pos > int32_t(current.size()))
            return;
        current.erase(size_t(pos - 1), 1);
        m_Text = StringOf(current);
        set_caretSelectPos(pos - 1);
        set_caretPosition(pos - 1);
    }
    SendOnValueChanged();
    UpdateLabel();
}

// Deletes the selection or the code unit after the caret. In the second case the caret ends need
// no update, because the text closes up from the right.
void InputField::ForwardSpace()
{
    if (hasSelection())
        Delete();
    else
    {
        const int32_t pos = caretPosition();
        std::u16string current = CharsOf(text());
        if (pos < 0 || pos >= int32_t(current.size()))
            return;
        current.erase(size_t(pos), 1);
        m_Text = StringOf(current);
    }
    SendOnValueChanged();
    UpdateLabel();
}

void InputField::MoveLeft(bool shift, bool wordwise)
{
    // Without shift, a selection collapses to its left end and the key moves no further: ends at 2
    // and 6 give a caret at 2.
    if (hasSelection() && !shift)
    {
        const int32_t start = std::min(caretPosition(), caretSelectPos());
        set_caretPosition(start);
        set_caretSelectPos(start);
        return;
    }
    // Counted from the moving end, so repeated shift moves go on from where the last one stopped.
    const int32_t target = wordwise ? FindtPrevWordBegin() : caretSelectPos() - 1;
    if (!shift)
        set_caretPosition(target);
    set_caretSelectPos(target);
}

void InputField::MoveRight(bool shift, bool wordwise)
{
    // Mirror of MoveLeft: the selection collapses to its right end, and this uses up the key
    // press.
    if (hasSelection() && !shift)
    {
        const int32_t end = std::max(caretPosition(), caretSelectPos());
        set_caretPosition(end);
        set_caretSelectPos(end);
        return;
    }
    const int32_t target = wordwise ? FindtNextWordBegin() : caretSelectPos() + 1;
    if (!shift)
        set_caretPosition(target);
    set_caretSelectPos(target);
}

// Returns the position after the next separator, searching from one past the caret. In "one two"
// from 0 it finds the space at 3 and returns 4; with no separator left it returns the text's
// length.
int32_t InputField::FindtNextWordBegin()
{
    const std::u16string current = CharsOf(text());
    const int32_t length = int32_t(current.size());
    if (caretSelectPos() + 1 >= length)
        return length;
    for (int32_t i = std::max(caretSelectPos() + 1, 0); i < length; ++i)
        if (EditingIsSeparator(current[size_t(i)]))
            return i + 1;
    return length;
}

// Starts two before the caret, so a separator directly in front of it is skipped. In "one two" a
// caret at 7 goes to 4, and from 4 the search begins at 2, finds none and returns 0.
int32_t InputField::FindtPrevWordBegin()
{
    const std::u16string current = CharsOf(text());
    if (caretSelectPos() - 2 < 0)
        return 0;
    for (int32_t i = std::min(caretSelectPos() - 2, int32_t(current.size()) - 1); i >= 0; --i)
        if (EditingIsSeparator(current[size_t(i)]))
            return i + 1;
    return 0;
}

// Unlike MoveLeft, a selection dropped without shift is only the starting point, and the move up
// still follows. Single-line text has no line above, so the caret goes to 0.
void InputField::MoveUp(bool shift, bool goToFirstChar)
{
    if (hasSelection() && !shift)
    {
        const int32_t start = std::min(caretPosition(), caretSelectPos());
        set_caretPosition(start);
        set_caretSelectPos(start);
    }
    const int32_t target = multiLine() ? LineUpCharacterPosition(caretSelectPos(), goToFirstChar) : 0;
    if (!shift)
        set_caretPosition(target);
    set_caretSelectPos(target);
}

// Starts from the selection's right end when shift is not held. In single-line text the target is
// the end of the text.
void InputField::MoveDown(bool shift, bool goToLastChar)
{
    if (hasSelection() && !shift)
    {
        const int32_t end = std::max(caretPosition(), caretSelectPos());
        set_caretPosition(end);
        set_caretSelectPos(end);
    }
    const int32_t target = multiLine() ? LineDownCharacterPosition(caretSelectPos(), goToLastChar)
                                       : int32_t(CharsOf(text()).size());
    set_caretSelectPos(target);
    if (!shift)
        set_caretPosition(target);
}

int32_t InputField::DetermineCharacterLine(int32_t charPos, TextGenerator* generator)
{
    if (!multiLine())
        return 0;
    UILineInfoList* lines = generator->lines();
    const int32_t count = lines->Count();
    for (int32_t i = 0; i < count - 1; ++i)
        if (lines->At(i + 1).startCharIdx > charPos)
            return i;
    return std::max(count - 1, 0);
}

int32_t InputField::GetLineStartPosition(TextGenerator* gen, int32_t line)
{
    UILineInfoList* lines = gen->lines();
    // Must come before the clamp, whose upper bound would be -1 for an empty list.
    if (lines->Count() == 0)
        return 0;
    return lines->At(std::clamp(line, 0, lines->Count() - 1)).startCharIdx;
}

int32_t InputField::GetLineEndPosition(TextGenerator* gen, int32_t line)
{
    line = std::max(line, 0);
    UILineInfoList* lines = gen->lines();
    if (line + 1 < lines->Count())
        return lines->At(line + 1).startCharIdx;
    return gen->characterCountVisible();
}

// Keeps the caret's column by comparing horizontal positions: it returns the first character of
// the line above that lies at or right of x. Both values come from the same generator, so they
// need no scaling.
int32_t InputField::LineUpCharacterPosition(int32_t originalPos, bool goToFirstChar)
{
    TextGenerator* gen = cachedInputTextGenerator();
    UICharInfoList* characters = gen->characters();
    if (originalPos >= gen->characterCountVisible() || originalPos >= characters->Count() || originalPos < 0)
        return 0;
    const float x = characters->At(originalPos).cursorPos.x;
    const int32_t originLine = DetermineCharacterLine(originalPos, gen);
    if (originLine <= 0)
        return goToFirstChar ? 0 : originalPos;
    UILineInfoList* lines = gen->lines();
    // Last character of the line above. It is the answer when that line is shorter than the
    // column, which keeps the caret on that line instead of at the start of the next.
    const int32_t endCharIdx = lines->At(originLine).startCharIdx - 1;
    for (int32_t i = lines->At(originLine - 1).startCharIdx; i < endCharIdx && i < characters->Count(); ++i)
        if (characters->At(i).cursorPos.x >= x)
            return i;
    return endCharIdx;
}

int32_t InputField::LineDownCharacterPosition(int32_t originalPos, bool goToLastChar)
{
    TextGenerator* gen = cachedInputTextGenerator();
    UICharInfoList* characters = gen->characters();
    const int32_t length = int32_t(CharsOf(text()).size());
    if (originalPos >= gen->characterCountVisible() || originalPos >= characters->Count() || originalPos < 0)
        return length;
    const float x = characters->At(originalPos).cursorPos.x;
    const int32_t originLine = DetermineCharacterLine(originalPos, gen);
    UILineInfoList* lines = gen->lines();
    // There is no line below: the caret either goes to the end of the text or stays where it is,
    // as the caller asks.
    if (originLine + 1 >= lines->Count())
        return goToLastChar ? length : originalPos;
    const int32_t endCharIdx = GetLineEndPosition(gen, originLine + 1);
    for (int32_t i = lines->At(originLine + 1).startCharIdx; i < endCharIdx && i < characters->Count(); ++i)
        if (characters->At(i).cursorPos.x >= x)
            return i;
    return endCharIdx;
}

void InputField::MoveTextStart(bool shift)
{
    if (shift)
        set_caretSelectPos(0);
    else
    {
        set_caretPosition(0);
        // Reads the value back through the getter, so both ends match whatever the setter stored.
        set_caretSelectPos(caretPosition());
    }
    UpdateLabel();
}

void InputField::MoveTextEnd(bool shift)
{
    const int32_t length = int32_t(CharsOf(text()).size());
    if (shift)
        set_caretSelectPos(length);
    else
    {
        set_caretPosition(length);
        set_caretSelectPos(caretPosition());
    }
    UpdateLabel();
}

// Gate for the pointer methods. They use the text component without a further null test after it
// passes, so that condition has to stay. A non-null m_Keyboard blocks pointer selection in all
// fields, since the keyboard is shared.
bool InputField::MayDrag(PointerEventData* eventData)
{
    return IsActive() && IsInteractable() && eventData->button == int32_t(PointerEventData::InputButton::Left) &&
           textComponent() && m_Keyboard == nullptr;
}

void InputField::OnPointerDown(PointerEventData* eventData)
{
    if (!MayDrag(eventData))
        return;
    if (Ref<EventSystem> system = EventSystem::current())
        system->SetSelectedGameObject(gameObject().Get(), eventData);
    // Remembered from before the base handler runs: a press that brings focus leaves the caret
    // alone, and only a press on a field already in focus places it.
    const bool hadFocus = m_AllowInput;
    OnPointerDownBase(eventData);
    if (TouchScreenKeyboard::isSupported() && (m_Keyboard == nullptr || !m_Keyboard->active()))
    {
        void* args[] = {eventData};
        // Called through the method slot, so an override of OnSelect is respected. The return
        // skips placing the caret.
        brannoc::CallMethod(Selectable::s_Slots[Selectable::kOnSelect], this, args);
        return;
    }
    if (hadFocus)
    {
        // The hit test counts within the shown window, so its start is added: index 2 in a window
        // starting at 6 is position 8. Both ends are set, which also makes this the anchor of a
        // following drag.
        const int32_t index = GetCharacterIndexFromPosition(ScreenToLocal(eventData->position)) + m_DrawStart;
        set_caretSelectPos(index);
        set_caretPosition(index);
    }
    UpdateLabel();
    eventData->Use();
}

void InputField::OnBeginDrag(PointerEventData* eventData)
{
    if (MayDrag(eventData))
        m_UpdateDrag = true;
}

void InputField::OnDrag(PointerEventData* eventData)
{
    if (!MayDrag(eventData))
        return;
    Ref<RectTransform> rect = textComponent()->rectTransform();
    Ref<Camera> camera = eventData->pressEventCamera();
    Vector2 local;
    RectTransformUtility::ScreenPointToLocalPointInRectangle(rect.Get(), eventData->position, camera.Get(), local);
    // Only the moving end follows the pointer; the anchor stays where the press put it.
    set_caretSelectPos(GetCharacterIndexFromPosition(local) + m_DrawStart);
    MarkGeometryAsDirty();
    m_DragPositionOutOfBounds =
        !RectTransformUtility::RectangleContainsScreenPoint(rect.Get(), eventData->position, camera.Get());
    // Later drag events find the coroutine running and just update the flag, so a single loop
    // scrolls at a time. The loop needs m_UpdateDrag from OnBeginDrag, or it ends at once.
    if (m_DragPositionOutOfBounds && m_DragCoroutine == nullptr)
        m_DragCoroutine = StartCoroutine(InputFieldMouseDragOutsideRect(this, eventData).GetEnumerator());
    eventData->Use();
}

void InputField::OnEndDrag(PointerEventData* eventData)
{
    if (MayDrag(eventData))
        m_UpdateDrag = false;
}

// Converts a screen point to the text's local space. On an overlay canvas the screen point serves
// directly as a world point; with a camera, the point is where the ray through it meets the plane
// of the text. Without a canvas the input comes back unchanged, and without a camera the result is
// (0, 0).
Vector2 InputField::ScreenToLocal(const Vector2& screen)
{
    Ref<Text> component = textComponent();
    Ref<Canvas> canvas = component ? component->canvas() : Ref<Canvas>();
    if (!canvas)
        return screen;
    Ref<Transform> textTransform = component->transform();
    Vector3 pos(0.0f, 0.0f, 0.0f);
    if (canvas->renderMode() == Canvas::RenderMode::ScreenSpaceOverlay)
        pos = textTransform->InverseTransformPoint(Vector3(screen.x, screen.y, 0.0f));
    else if (Ref<Camera> camera = canvas->worldCamera())
    {
        const Ray ray = camera->ScreenPointToRay(Vector3(screen.x, screen.y, 0.0f));
        const Plane plane(textTransform->forward(), textTransform->position());
        float distance = 0.0f;
        // Writes the distance along the ray, which the next statement turns into the world point
        // of the hit.
        plane.Raycast(ray, distance);
        const Vector3 hit(ray.m_Origin.x + ray.m_Direction.x * distance, ray.m_Origin.y + ray.m_Direction.y * distance,
                          ray.m_Origin.z + ray.m_Direction.z * distance);
        pos = textTransform->InverseTransformPoint(hit);
    }
    return Vector2(pos.x, pos.y);
}

int32_t InputField::GetUnclampedCharacterLineFromPosition(const Vector2& pos, TextGenerator* generator)
{
    if (!multiLine())
        return 0;
    Ref<Text> component = textComponent();
    const float ppu = component->pixelsPerUnit();
    float top = component->rectTransform()->rect().yMax();
    if (pos.y > top)
        return -1;
    UILineInfoList* lines = generator->lines();
    for (int32_t i = 0; i < lines->Count(); ++i)
    {
        const float lineHeight = float(lines->At(i).height) / ppu;
        if (pos.y <= top && pos.y > top - lineHeight)
            return i;
        top -= lineHeight;
    }
    return lines->Count();
}

// Returns the caret position nearest to a local point, counted within the shown window; callers
// add m_DrawStart. Points above the text give 0 and points below it the visible count.
int32_t InputField::GetCharacterIndexFromPosition(const Vector2& pos)
{
    Ref<Text> component = textComponent();
    TextGenerator* gen = component->cachedTextGenerator();
    if (gen->lineCount() == 0)
        return 0;
    const int32_t line = GetUnclampedCharacterLineFromPosition(pos, gen);
    if (line < 0)
        return 0;
    if (line >= gen->lineCount())
        return gen->characterCountVisible();
    const float ppu = component->pixelsPerUnit();
    UICharInfoList* characters = gen->characters();
    const int32_t start = gen->lines()->At(line).startCharIdx;
    const int32_t end = GetLineEndPosition(gen, line);
    const int32_t visible = std::min(gen->characterCountVisible(), characters->Count());
    for (int32_t i = start; i < end && i < visible; ++i)
    {
        const UICharInfo& info = characters->At(i);
        const float x0 = info.cursorPos.x / ppu;
        const float width = info.charWidth / ppu;
        // Compares the distances to the character's two edges. For one starting at 10 and 8 wide,
        // x = 13 is nearer the left edge and gives this index, while x = 15 goes on to the next
        // character.
        if (pos.x - x0 < x0 + width - pos.x)
            return i;
    }
    // The point lies right of the last character's middle, so the caret goes to the line's end.
    return end;
}
}
}
