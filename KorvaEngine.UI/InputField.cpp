/*
 * Implements an editable text field. Selection, click and submit events raise a request,
 * LateUpdate turns it into an edit session, and deselecting or disabling the field ends it. Where
 * a touch keyboard is supported, LateUpdate also pulls the keyboard's text, filters it character
 * by character into m_Text, sends the change event and refreshes the label. The keyboard is a
 * static object shared by the fields, with s_KeyboardOwner naming its holder. The content type is
 * a preset for input type, keyboard and validation; setting one of those by itself turns the
 * preset into Custom.
 */
#include "KorvaEngine.UI/InputField.h"

#include <algorithm>

#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/CanvasUpdateRegistry.h"
#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/Graphic.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/SetPropertyUtility.h"
#include "KorvaEngine.UI/Text.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Application.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/DeviceServices.h"
#include "KorvaEngine/Event.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/Input.h"
#include "KorvaEngine/TextGenerator.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/YieldInstructions.h"

namespace KorvaEngine
{
namespace UI
{
using EventSystems::BaseEventData;
using EventSystems::EventSystem;
using EventSystems::PointerEventData;

// The keyboard and its owner are set together when a session opens and cleared together when it
// closes, so a change to one needs the same change to the other.
TouchScreenKeyboard* InputField::m_Keyboard = nullptr;
InputField* InputField::s_KeyboardOwner = nullptr;
BrannocArray* InputField::kSeparators = nullptr;
BrannocClass* InputField::s_Class = nullptr;
BrannocClass* InputField::s_ContentTypeClass = nullptr;
BrannocClass* InputField::s_InputTypeClass = nullptr;
BrannocClass* InputField::s_CharacterValidationClass = nullptr;
BrannocClass* InputField::s_LineTypeClass = nullptr;
BrannocClass* InputField::s_EditStateClass = nullptr;
BrannocClass* InputField::s_SubmitEventClass = nullptr;
BrannocClass* InputField::s_OnChangeEventClass = nullptr;
BrannocClass* InputField::s_OnValidateInputClass = nullptr;
BrannocMethod* InputField::s_Slots[InputField::kSlotCount] = {};
// OnEnable and OnDisable build their delegates from these two methods, so both must be set before
// a field is enabled.
BrannocMethod* InputField::s_MarkGeometryAsDirty = nullptr;
BrannocMethod* InputField::s_UpdateLabel = nullptr;

namespace
{
// A null string counts as empty, so callers can measure a composition or text without a check.
int32_t FieldLength(BrannocString* s)
{
    return s != nullptr ? s->length : 0;
}

// Script string equality: by content, null only equal to null.
bool FieldSameText(BrannocString* a, BrannocString* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->length == b->length && std::equal(a->chars, a->chars + a->length, b->chars);
}

bool FieldIsAsciiLetterOrDigit(char16_t ch)
{
    return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9');
}

// SetStruct compares and writes only the local byte copy, so the field itself has to be assigned
// afterwards. Returns true only if the value changed.
bool FieldSetBool(bool& field, bool value)
{
    uint8_t stored = field ? 1 : 0;
    if (!SetPropertyUtility::SetStruct(stored, uint8_t(value ? 1 : 0)))
        return false;
    field = value;
    return true;
}
}

void InputField::Construct()
{
    Selectable::Construct();
    m_TextComponent = nullptr;
    m_Placeholder = nullptr;
    m_ContentType = int32_t(ContentType::Standard);
    m_InputType = int32_t(InputType::Standard);
    m_AsteriskChar = kDefaultAsterisk;
    m_KeyboardType = int32_t(TouchScreenKeyboardType::Default);
    m_LineType = int32_t(LineType::SingleLine);
    m_HideMobileInput = false;
    m_CharacterValidation = int32_t(CharacterValidation::None);
    m_CharacterLimit = 0;
    // The event classes start out null and must be registered before a field is constructed.
    m_EndEdit = Events::KorvaEvent::New(s_SubmitEventClass);
    m_OnValueChange = Events::KorvaEvent::New(s_OnChangeEventClass);
    m_OnValidateInput = nullptr;
    m_SelectionColor = Color(168.0f / 255.0f, 206.0f / 255.0f, 255.0f / 255.0f, 192.0f / 255.0f);
    m_Text = brannoc::NewString("");
    m_CaretBlinkRate = kDefaultCaretBlinkRate;
    m_CaretPosition = 0;
    m_CaretSelectPosition = 0;
    caretRectTrans = nullptr;
    m_CursorVerts = nullptr;
    m_InputTextCache = nullptr;
    m_CachedInputRenderer = nullptr;
    m_Vbo = UIVertexList::New();
    m_AllowInput = false;
    m_ShouldActivateNextUpdate = false;
    m_UpdateDrag = false;
    m_DragPositionOutOfBounds = false;
    m_CaretVisible = false;
    m_BlickCoroutine = nullptr;
    m_BlinkStartTime = 0.0f;
    m_DrawStart = 0;
    m_DrawEnd = 0;
    m_DragCoroutine = nullptr;
    m_OriginalText = brannoc::NewString("");
    m_WasCanceled = false;
    m_HasDoneFocusTransition = false;
    m_ProcessingEvent = Event::New();
}

std::u16string InputField::CharsOf(BrannocString* s)
{
    return s != nullptr ? std::u16string(s->chars, size_t(s->length)) : std::u16string();
}

// The length is passed explicitly in UTF-16 units, so the string's end does not depend on a
// terminator.
BrannocString* InputField::StringOf(const std::u16string& s)
{
    return brannoc_string_new_utf16(brannoc_domain_get(), reinterpret_cast<const uint16_t*>(s.data()),
                                    int32_t(s.size()));
}

// All three tests are needed. The keyboard pointer is shared, so a non-null value may belong to
// another field, and a field whose keyboard was taken over by another can still have m_AllowInput
// set.
bool InputField::HoldsKeyboard() const
{
    return m_AllowInput && m_Keyboard != nullptr && s_KeyboardOwner == this;
}

BrannocString* InputField::text()
{
    // Only the field being edited answers the shared keyboard's text; every other one keeps its own.
    if (HoldsKeyboard() && m_Keyboard->active() && TouchScreenKeyboard::isSupported())
        return m_Keyboard->text();
    return m_Text;
}

// Compares with text(), not m_Text, so the field holding an active keyboard is measured against
// what the keyboard shows. Null is stored as an empty string, and equal text returns before the
// event is sent.
void InputField::set_text(BrannocString* value)
{
    if (value == nullptr)
        value = brannoc::NewString("");
    if (FieldSameText(text(), value))
        return;
    m_Text = value;
    // The keyboard must be updated before SendOnValueChanged, which passes text() and would
    // otherwise hand listeners the keyboard's old content.
    if (HoldsKeyboard())
        m_Keyboard->set_text(m_Text);
    if (m_CaretPosition > m_Text->length)
    {
        m_CaretPosition = m_Text->length;
        m_CaretSelectPosition = m_Text->length;
    }
    SendOnValueChanged();
    UpdateLabel();
}

// The stored choice counts only for the three platform values listed; for others the answer is
// true, whatever set_shouldHideMobileInput stored.
bool InputField::shouldHideMobileInput() const
{
    switch (int32_t(Application::platform()))
    {
    case 8:
    case 11:
    case 22:
        return m_HideMobileInput;
    default:
        return true;
    }
}

void InputField::set_shouldHideMobileInput(bool value)
{
    FieldSetBool(m_HideMobileInput, value);
}

void InputField::set_caretBlinkRate(float value)
{
    // The caret is restarted only if the rate really changed and the field is taking input.
    if (SetPropertyUtility::SetStruct(m_CaretBlinkRate, value) && m_AllowInput)
        SetCaretActive();
}

Ref<Text> InputField::textComponent() const
{
    return Ref<Text>(m_TextComponent);
}

void InputField::set_textComponent(Text* value)
{
    SetPropertyUtility::SetClass(m_TextComponent, value);
}

Ref<Graphic> InputField::placeholder() const
{
    return Ref<Graphic>(m_Placeholder);
}

void InputField::set_placeholder(Graphic* value)
{
    SetPropertyUtility::SetClass(m_Placeholder, value);
}

void InputField::set_selectionColor(const Color& value)
{
    SetPropertyUtility::SetColor(m_SelectionColor, value);
}

void InputField::set_onEndEdit(Events::KorvaEvent* value)
{
    SetPropertyUtility::SetClass(m_EndEdit, value);
}

void InputField::set_onValueChange(Events::KorvaEvent* value)
{
    SetPropertyUtility::SetClass(m_OnValueChange, value);
}

void InputField::set_onValidateInput(BrannocDelegate* value)
{
    SetPropertyUtility::SetClass(m_OnValidateInput, value);
}

void InputField::set_characterLimit(int32_t value)
{
    SetPropertyUtility::SetStruct(m_CharacterLimit, value);
}

void InputField::set_contentType(ContentType value)
{
    if (SetPropertyUtility::SetStruct(m_ContentType, int32_t(value)))
        EnforceContentType();
}

void InputField::set_lineType(LineType value)
{
    // These two content types are exempt because their presets leave the line type alone; under
    // the others a separate line type no longer matches the preset.
    if (SetPropertyUtility::SetStruct(m_LineType, int32_t(value)))
        SetToCustomIfContentTypeIsNot({ContentType::Standard, ContentType::Autocorrected});
}

void InputField::set_inputType(InputType value)
{
    if (SetPropertyUtility::SetStruct(m_InputType, int32_t(value)))
        SetToCustom();
}

void InputField::set_keyboardType(int32_t value)
{
    if (SetPropertyUtility::SetStruct(m_KeyboardType, value))
        SetToCustom();
}

void InputField::set_characterValidation(CharacterValidation value)
{
    if (SetPropertyUtility::SetStruct(m_CharacterValidation, int32_t(value)))
        SetToCustom();
}

void InputField::set_asteriskChar(uint16_t value)
{
    SetPropertyUtility::SetStruct(m_AsteriskChar, value);
}

// Adds the length of the text being composed, which is not yet part of the field's text. With a
// stored caret of 3 and a composition of 2 characters this returns 5. The setter stores its value
// without subtracting, so reading and writing back during composition can move the caret.
int32_t InputField::caretPosition()
{
    return m_CaretPosition + FieldLength(Input::compositionString());
}

void InputField::set_caretPosition(int32_t value)
{
    m_CaretPosition = value;
    ClampPos(m_CaretPosition);
}

int32_t InputField::caretSelectPos()
{
    return m_CaretSelectPosition + FieldLength(Input::compositionString());
}

void InputField::set_caretSelectPos(int32_t value)
{
    m_CaretSelectPosition = value;
    ClampPos(m_CaretSelectPosition);
}

TextGenerator* InputField::cachedInputTextGenerator()
{
    if (m_InputTextCache == nullptr)
        m_InputTextCache = TextGenerator::New();
    return m_InputTextCache;
}

// Limits a caret position in place to 0 up to and including the text length, since the caret may
// stand behind the last character. With a text of 4 characters, 9 becomes 4 and -1 becomes 0.
void InputField::ClampPos(int32_t& pos)
{
    if (pos < 0)
        pos = 0;
    else if (pos > FieldLength(text()))
        pos = FieldLength(text());
}

void InputField::SelectAll()
{
    // The caret goes to the end and the other end of the selection to 0, so "abcd" gives 4 and 0.
    set_caretPosition(FieldLength(text()));
    set_caretSelectPos(0);
}

// Only asks for activation; LateUpdate carries it out. The exception is a focused field whose
// keyboard went inactive: it is woken here and given m_Text again, with no new session.
void InputField::ActivateInputField()
{
    Ref<Text> component = textComponent();
    if (!component || !component->font() || !IsActive() || !IsInteractable())
        return;
    if (isFocused() && m_Keyboard != nullptr && !m_Keyboard->active())
    {
        m_Keyboard->set_active(true);
        m_Keyboard->set_text(m_Text);
        return;
    }
    m_ShouldActivateNextUpdate = true;
}

void InputField::ActivateInputFieldInternal()
{
    Ref<EventSystem> system = EventSystem::current();
    // The test avoids selecting an object that is already selected.
    if (system && system->currentSelectedGameObject() != gameObject())
        system->SetSelectedGameObject(gameObject().Get());
    if (TouchScreenKeyboard::isSupported())
    {
        if (Input::touchSupported())
            TouchScreenKeyboard::set_hideInput(shouldHideMobileInput());
        const TouchScreenKeyboardType type = TouchScreenKeyboardType(m_KeyboardType);
        m_Keyboard = inputType() == InputType::Password
                         ? TouchScreenKeyboard::Open(m_Text, type, false, multiLine(), true)
                         : TouchScreenKeyboard::Open(m_Text, type, inputType() == InputType::AutoCorrect, multiLine());
        s_KeyboardOwner = this;
    }
    else
    {
        Input::set_imeCompositionMode(IMECompositionMode::On);
        SelectAll();
    }
    // The flag is raised before text() is read, so that a keyboard opened above already counts as
    // held and, if active, supplies the text kept for a later cancel.
    m_AllowInput = true;
    m_OriginalText = text();
    m_WasCanceled = false;
    SetCaretVisible();
    UpdateLabel();
}

// Ends the session and does nothing if none is open, so it can be reached from both OnDeselect and
// OnDisable without sending the end event twice.
void InputField::DeactivateInputField()
{
    if (!m_AllowInput)
        return;
    m_HasDoneFocusTransition = false;
    m_AllowInput = false;
    if (textComponent() && IsActive() && IsInteractable())
    {
        // With m_AllowInput already false, text() answers m_Text and set_text leaves the keyboard
        // alone. If "abc" was saved and "abcd" typed, a cancel puts "abc" back, sends the change
        // event, and SendOnSubmit below then passes "abc".
        if (m_WasCanceled)
            set_text(m_OriginalText);
        if (m_Keyboard != nullptr)
        {
            m_Keyboard->set_active(false);
            m_Keyboard = nullptr;
            s_KeyboardOwner = nullptr;
        }
        m_CaretPosition = 0;
        m_CaretSelectPosition = 0;
        SendOnSubmit();
        Input::set_imeCompositionMode(IMECompositionMode::Auto);
    }
    MarkGeometryAsDirty();
}

void InputField::LateUpdate()
{
    if (m_ShouldActivateNextUpdate)
    {
        if (!isFocused())
        {
            ActivateInputFieldInternal();
            // Cleared after the activation, not before: should selecting the object call OnSelect
            // back, that raises the flag again, and a leftover request would outlive this session.
            m_ShouldActivateNextUpdate = false;
            return;
        }
        m_ShouldActivateNextUpdate = false;
    }
    // Everything below serves the touch keyboard; without one, this method only handles
    // activation.
    if (!TouchScreenKeyboard::isSupported() || !isFocused())
        return;
    AssignPositioningIfNeeded();
    if (m_Keyboard == nullptr || !m_Keyboard->active())
    {
        // The cancel state has to be copied before OnDeselect, because DeactivateInputField uses
        // it to decide whether to restore the original text, and then lets go of the keyboard.
        if (m_Keyboard != nullptr && m_Keyboard->wasCanceled())
            m_WasCanceled = true;
        OnDeselect(nullptr);
        return;
    }
    BrannocString* val = m_Keyboard->text();
    if (!FieldSameText(m_Text, val))
    {
        // The whole keyboard text is filtered afresh, with accepted holding what has passed so
        // far. Each character is therefore judged as if appended at the end, even when the user
        // edited the middle.
        const std::u16string typed = CharsOf(val);
        std::u16string accepted;
        accepted.reserve(typed.size());
        for (char16_t c : typed)
        {
            // Converted before validation, so the delegate, the built-in rules and the submit test
            // below see just one kind of line break.
            if (c == u'\r' || c == 3)
                c = u'\n';
            // A custom delegate replaces the built-in validation instead of adding to it.
            if (m_OnValidateInput != nullptr)
                c = CallValidateInput(StringOf(accepted), int32_t(accepted.size()), c);
            else if (m_CharacterValidation != int32_t(CharacterValidation::None))
                c = ValidateChars(accepted, int32_t(accepted.size()), c);
            // The newline submits and is not stored: "ab", newline, "cd" leaves "ab" in m_Text and
            // drops the rest. The keyboard gets the same text before the session ends.
            if (m_LineType == int32_t(LineType::MultiLineSubmit) && c == u'\n')
            {
                m_Text = StringOf(accepted);
                m_Keyboard->set_text(m_Text);
                OnDeselect(nullptr);
                return;
            }
            // Zero is how both validators reject a character.
            if (c != 0)
                accepted.push_back(c);
        }
        // A limit of 0 or less means no limit. With a limit of 3, "abcd" becomes "abc", the caret
        // goes to 3 and the keyboard text is rewritten to match.
        if (m_CharacterLimit > 0 && int32_t(accepted.size()) > m_CharacterLimit)
            accepted.resize(size_t(m_CharacterLimit));
        m_Text = StringOf(accepted);
        set_caretSelectPos(m_Text->length);
        set_caretPosition(m_Text->length);
        // Written back only if filtering changed something, and before the event, because text()
        // answers from the active keyboard.
        if (!FieldSameText(m_Text, val))
            m_Keyboard->set_text(m_Text);
        SendOnValueChanged();
        UpdateLabel();
    }
    // Checked after the text was taken over, so the last characters typed are part of what the end
    // event carries.
    if (m_Keyboard->done())
    {
        if (m_Keyboard->wasCanceled())
            m_WasCanceled = true;
        OnDeselect(nullptr);
    }
}

// The character and position are passed by address, the string as itself. A null result becomes 0,
// which rejects the character.
uint16_t InputField::CallValidateInput(BrannocString* text, int32_t pos, uint16_t ch)
{
    void* args[] = {text, &pos, &ch};
    BrannocObject* result = brannoc::InvokeDelegate(m_OnValidateInput, args);
    return result != nullptr ? brannoc::Unbox<uint16_t>(result) : 0;
}

void InputField::EnforceContentType()
{
    struct Row
    {
        bool keepsLineType;
        InputType input;
        TouchScreenKeyboardType keyboard;
        CharacterValidation validation;
    };
    using K = TouchScreenKeyboardType;
    using V = CharacterValidation;
    // By content type, Standard to Pin; Custom changes nothing.
    static const Row kRows[] = {
        {true, InputType::Standard, K::Default, V::None},
        {true, InputType::AutoCorrect, K::Default, V::None},
        {false, InputType::Standard, K::NumberPad, V::Integer},
        {false, InputType::Standard, K::NumbersAndPunctuation, V::Decimal},
        {false, InputType::Standard, K::ASCIICapable, V::Alphanumeric},
        {false, InputType::Standard, K::Default, V::Name},
        {false, InputType::Standard, K::EmailAddress, V::EmailAddress},
        {false, InputType::Password, K::Default, V::None},
        {false, InputType::Password, K::NumberPad, V::Integer},
    };
    if (m_ContentType < 0 || m_ContentType >= int32_t(std::size(kRows)))
        return;
    // The content type's value is the row index, so the rows must stay in the order of the enum.
    // Value 2, for example, selects a single line, the number pad and integer validation.
    const Row& row = kRows[m_ContentType];
    if (!row.keepsLineType)
        m_LineType = int32_t(LineType::SingleLine);
    // The fields are written directly because the setters call SetToCustom, which would replace
    // the content type being applied.
    m_InputType = int32_t(row.input);
    m_KeyboardType = int32_t(row.keyboard);
    m_CharacterValidation = int32_t(row.validation);
}

void InputField::SetToCustomIfContentTypeIsNot(std::initializer_list<ContentType> allowedContentTypes)
{
    if (contentType() == ContentType::Custom)
        return;
    for (ContentType allowed : allowedContentTypes)
        if (contentType() == allowed)
            return;
    set_contentType(ContentType::Custom);
}

void InputField::SetToCustom()
{
    if (contentType() == ContentType::Custom)
        return;
    // EnforceContentType has no row for Custom, so the individual settings stay as they are. The
    // test above ends the chain once the type is Custom.
    set_contentType(ContentType::Custom);
}

uint16_t InputField::Validate(BrannocString* text, int32_t pos, uint16_t ch)
{
    return ValidateChars(CharsOf(text), pos, ch);
}

// Returns the character to insert, possibly in another case, or 0 to reject it. With no
// validation, or on a disabled field, the character passes unchanged.
uint16_t InputField::ValidateChars(const std::u16string& text, int32_t pos, uint16_t ch)
{
    if (m_CharacterValidation == int32_t(CharacterValidation::None) || !enabled())
        return ch;
    const CharacterValidation validation = characterValidation();
    const int32_t length = int32_t(text.size());
    // Reads a character with the index clamped into the text, or the given substitute if the text
    // is empty. When appending, pos equals the length, so both pos and pos + 1 give the last
    // character.
    auto at = [&](int32_t index, char16_t empty) {
        return length == 0 ? empty : text[size_t(std::clamp(index, 0, length - 1))];
    };
    const char16_t c = ch;
    switch (validation)
    {
    case CharacterValidation::Integer:
    case CharacterValidation::Decimal:
        // Nothing may go in front of a leading minus. Fed in order, "-5" passes, since the text is
        // still empty when the minus arrives. For Decimal, "1.2.3" becomes "1.23", because the
        // second point is refused.
        if (pos == 0 && length > 0 && text[0] == u'-')
            return 0;
        if (c >= u'0' && c <= u'9')
            return ch;
        if (c == u'-' && pos == 0)
            return ch;
        if (c == u'.' && validation == CharacterValidation::Decimal && text.find(u'.') == std::u16string::npos)
            return ch;
        return 0;
    case CharacterValidation::Alphanumeric:
        return FieldIsAsciiLetterOrDigit(c) ? ch : 0;
    case CharacterValidation::Name:
    {
        // An empty text counts as following a space, so the first letter is capitalised. Typing
        // "john SMITH" gives "John Smith": j follows the assumed space, S a real one, and the
        // capitals after S are lowered. An apostrophe permits a capital but does not force one, so
        // "O'Neil" and "O'neil" both pass.
        const char16_t last = at(pos, u' ');
        const char16_t next = at(pos + 1, u'\n');
        if (brannoc::CharIsLetter(c))
        {
            if (brannoc::CharIsLower(c) && last == u' ')
                return brannoc::CharToUpper(c);
            if (!brannoc::CharIsUpper(c))
                return ch;
            return last == u' ' || last == u'\'' ? ch : brannoc::CharToLower(c);
        }
        if (c == u' ')
            return last == u' ' || last == u'\'' || next == u' ' || next == u'\'' ? 0 : ch;
        // One apostrophe is allowed in the whole text, and not directly after a space or at the
        // very start.
        if (c == u'\'')
            return last == u' ' || last == u'\'' || next == u'\'' || text.find(u'\'') != std::u16string::npos ? 0
                                                                                                            : ch;
        return 0;
    }
    case CharacterValidation::EmailAddress:
    {
        if (FieldIsAsciiLetterOrDigit(c))
            return ch;
        if (c == u'@' && text.find(u'@') == std::u16string::npos)
            return ch;
        if (std::u16string_view(kEmailSpecialCharacters).find(c) != std::u16string_view::npos)
            return ch;
        // By this test a dot passes only if neither character looked at is a dot; the substitutes
        // for an empty text are not dots, so they do not block it.
        if (c == u'.')
            return at(pos, u' ') != u'.' && at(pos + 1, u'\n') != u'.' ? ch : 0;
        return 0;
    }
    default:
        return 0;
    }
}

void InputField::SendOnValueChanged()
{
    if (m_OnValueChange != nullptr)
        m_OnValueChange->Invoke({text()});
}

void InputField::SendOnSubmit()
{
    if (m_EndEdit != nullptr)
        m_EndEdit->Invoke({m_Text});
}

// Builds what the label shows from text(), the composition and the password mask, without changing
// m_Text. The label is left alone when there is no text component or font.
void InputField::UpdateLabel()
{
    Ref<Text> component = textComponent();
    if (!component || !component->font())
        return;
    std::u16string full = CharsOf(text());
    const std::u16string composition = CharsOf(Input::compositionString());
    if (!composition.empty())
    {
        // Limited to the string, since insert throws past the end. With "abcd", caret 2 and
        // composition "xy", the result is "abxycd".
        const size_t at = std::min(size_t(std::max(m_CaretPosition, 0)), full.size());
        full.insert(at, composition);
    }
    std::u16string shown = full;
    // Masked after the composition is inserted, so that is hidden too; the example above shows six
    // mask characters.
    if (inputType() == InputType::Password)
        shown.assign(full.size(), char16_t(m_AsteriskChar));
    // Uses the text with the composition, so the placeholder disappears as soon as composing
    // starts.
    if (Ref<Graphic> holder = placeholder())
        holder->set_enabled(full.empty());
    if (!isFocused())
    {
        m_DrawStart = 0;
        m_DrawEnd = FieldLength(m_Text);
    }
    if (!full.empty())
        FitShownText(component.Get(), shown);
    component->set_text(StringOf(shown));
    MarkGeometryAsDirty();
}

void InputField::MarkGeometryAsDirty()
{
    // Nothing is drawn here; the field is only queued for a graphic rebuild.
    CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(this);
}

void InputField::OnEnable()
{
    Selectable::OnEnable();
    // The length is read just below, so a null text has to be replaced first.
    if (m_Text == nullptr)
        m_Text = brannoc::NewString("");
    m_DrawStart = 0;
    m_DrawEnd = m_Text->length;
    if (Ref<Text> component = textComponent())
    {
        BrannocClass* action = Events::KorvaActionClass({});
        component->RegisterDirtyVerticesCallback(brannoc::NewDelegate(action, s_MarkGeometryAsDirty, this));
        component->RegisterDirtyVerticesCallback(brannoc::NewDelegate(action, s_UpdateLabel, this));
    }
    UpdateLabel();
}

void InputField::OnDisable()
{
    // Comes first because it queues a graphic rebuild through MarkGeometryAsDirty; the
    // unregistration further down has to follow it, or the disabled field would stay queued.
    DeactivateInputField();
    if (Ref<Text> component = textComponent())
    {
        BrannocClass* action = Events::KorvaActionClass({});
        // Built from the same methods and target as in OnEnable, since the registered delegates
        // are not kept. A callback added there needs its counterpart here.
        component->UnregisterDirtyVerticesCallback(brannoc::NewDelegate(action, s_MarkGeometryAsDirty, this));
        component->UnregisterDirtyVerticesCallback(brannoc::NewDelegate(action, s_UpdateLabel, this));
    }
    CanvasUpdateRegistry::UnRegisterCanvasElementForRebuild(this);
    // Passing no vertices empties the cached renderer, so its last geometry does not stay visible.
    if (Ref<CanvasRenderer> renderer = Ref<CanvasRenderer>(m_CachedInputRenderer))
        renderer->SetVertices(static_cast<BrannocArray*>(nullptr), 0);
    Selectable::OnDisable();
}

void InputField::OnSelect(BaseEventData* eventData)
{
    OnSelectBase(eventData);
    ActivateInputField();
}

// LateUpdate calls this with null when the keyboard closes, so eventData may be null. The session
// ends first, which clears m_HasDoneFocusTransition before the base handler runs.
void InputField::OnDeselect(BaseEventData* eventData)
{
    DeactivateInputField();
    OnDeselectBase(eventData);
}

void InputField::OnPointerClick(PointerEventData* eventData)
{
    if (eventData->button != int32_t(PointerEventData::InputButton::Left))
        return;
    ActivateInputField();
}

void InputField::OnSubmit(BaseEventData*)
{
    if (!IsActive() || !IsInteractable())
        return;
    // A field already being edited ignores submit and does not restart its session.
    if (!isFocused())
        m_ShouldActivateNextUpdate = true;
}

// The first Pressed state is shown as such and sets the flag; from then on each state is shown as
// Highlighted until DeactivateInputField clears the flag. Pressed followed by Normal thus appears
// as Pressed, then Highlighted.
void InputField::DoStateTransitionField(SelectionState state, bool instant)
{
    if (m_HasDoneFocusTransition)
        state = SelectionState::Highlighted;
    else if (state == SelectionState::Pressed)
        m_HasDoneFocusTransition = true;
    DoStateTransitionBase(state, instant);
}

// Goes through the registered method slot, not a direct C++ call, so the slot must be filled
// first. The string is passed as itself, while the character overload below passes the address of
// its value.
void InputField::CallAppend(BrannocString* input)
{
    void* args[] = {input};
    brannoc::CallMethod(s_Slots[kAppendString], this, args);
}

void InputField::CallAppend(uint16_t input)
{
    void* args[] = {&input};
    brannoc::CallMethod(s_Slots[kAppendChar], this, args);
}
}
}
