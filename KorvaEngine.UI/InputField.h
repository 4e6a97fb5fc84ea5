/*
 * Holds an editable string, two caret ends and the window of text on show, and declares the
 * methods that change and draw them. Key events run from OnUpdateSelected through KeyPressed into
 * the append, delete and move methods, which change m_Text or the caret ends. UpdateGeometry turns
 * the caret ends into quads on a separate caret object. Positions count UTF-16 code units of the
 * whole text, while the label lays out just the part from m_DrawStart on, so code that crosses
 * between the two has to add or subtract m_DrawStart.
 */
#pragma once

// KorvaEngine.UI.InputField: an editable text control. It drives a separate Text (and an optional placeholder
// shown while the text is empty); with a touch-screen keyboard it edits through the one shared platform keyboard,
// copying the keyboard's text back every frame, elsewhere it applies key events of the GUI event queue in place.
#include <cstdint>
#include <string>

#include "KorvaEngine.UI/CanvasUpdate.h"
#include "KorvaEngine.UI/Selectable.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
struct CanvasRenderer;
struct Coroutine;
struct GameObject;
struct UIVertexList;
struct Event;
struct TextGenerator;
struct TouchScreenKeyboard;

namespace UI
{
struct Text;

struct InputField : Selectable
{
    enum class ContentType : int32_t
    {
        Standard = 0,
        Autocorrected = 1,
        IntegerNumber = 2,
        DecimalNumber = 3,
        Alphanumeric = 4,
        Name = 5,
        EmailAddress = 6,
        Password = 7,
        Pin = 8,
        Custom = 9
    };
    enum class InputType : int32_t
    {
        Standard = 0,
        AutoCorrect = 1,
        Password = 2
    };
    enum class CharacterValidation : int32_t
    {
        None = 0,
        Integer = 1,
        Decimal = 2,
        Alphanumeric = 3,
        Name = 4,
        EmailAddress = 5
    };
    // The two multi-line kinds share all line handling and part at the Return key: MultiLineSubmit
    // ends the edit as SingleLine does, while MultiLineNewline lets the newline through as a
    // character.
    enum class LineType : int32_t
    {
        SingleLine = 0,
        MultiLineSubmit = 1,
        MultiLineNewline = 2
    };
    // Result of KeyPressed. Finish makes OnUpdateSelected deactivate the field and stop reading
    // the event queue.
    enum class EditState : int32_t
    {
        Continue = 0,
        Finish = 1
    };

    // Serialized, in declaration order.
    Text* m_TextComponent;
    Graphic* m_Placeholder;
    int32_t m_ContentType;
    // Besides its display role, InputType::Password makes KeyPressed ignore the copy and cut
    // shortcuts.
    int32_t m_InputType;
    uint16_t m_AsteriskChar;
    int32_t m_KeyboardType; // TouchScreenKeyboardType
    int32_t m_LineType;
    bool m_HideMobileInput;
    int32_t m_CharacterValidation;
    // Zero or less means no limit. Insert tests it after deleting the selection, so a full field
    // still takes a character typed over selected ones.
    int32_t m_CharacterLimit;
    Events::KorvaEvent* m_EndEdit; // SubmitEvent
    Events::KorvaEvent* m_OnValueChange; // OnChangeEvent
    // When set, it is used in AppendChar instead of the m_CharacterValidation rules, not on top of
    // them.
    BrannocDelegate* m_OnValidateInput; // OnValidateInput
    Color m_SelectionColor;
    BrannocString* m_Text;
    // Caret toggles per second: at 1.7 the caret flips about every 0.59 s, so a full on and off
    // cycle takes about 1.18 s. Zero or less gives a steady caret.
    float m_CaretBlinkRate;

    // Run-time state, in declaration order.
    int32_t m_CaretPosition;
    // The moving end of the selection; shift moves and drags change it while m_CaretPosition stays
    // behind as the anchor. Either end may be the smaller, so code that needs a range orders them
    // first. Equal ends mean a plain caret.
    int32_t m_CaretSelectPosition;
    RectTransform* caretRectTrans;
    // Created by the first GenerateCursor call that draws and then reused, with just the positions
    // rewritten.
    BrannocArray* m_CursorVerts; // UIVertex[4]
    // Layout of the whole text, unlike the label's own generator, which covers the shown window.
    // Moves between lines need it because their target may lie outside the window.
    TextGenerator* m_InputTextCache;
    CanvasRenderer* m_CachedInputRenderer;
    // Scratch list that UpdateGeometry fills, uploads and clears again, so it is empty between
    // calls.
    UIVertexList* m_Vbo;
    bool m_AllowInput;
    bool m_ShouldActivateNextUpdate;
    // Set from OnBeginDrag to OnEndDrag. The scrolling coroutine runs while this and
    // m_DragPositionOutOfBounds are both true, so clearing either one ends it at its next step.
    bool m_UpdateDrag;
    bool m_DragPositionOutOfBounds;
    bool m_CaretVisible;
    // Non-null while a blink loop is counted as running, which keeps SetCaretActive from starting
    // a second one. The loop resets it when it ends.
    Coroutine* m_BlickCoroutine;
    // Unscaled time of the last flip. SetCaretVisible also resets it, which holds the caret lit
    // for a full interval after an edit.
    float m_BlinkStartTime;
    // First character of the shown window, and m_DrawEnd is one past its last. Both are kept
    // between updates so that the window moves only when the caret leaves it or the fit changes.
    int32_t m_DrawStart;
    int32_t m_DrawEnd;
    Coroutine* m_DragCoroutine;
    BrannocString* m_OriginalText;
    bool m_WasCanceled;
    bool m_HasDoneFocusTransition;
    // One event object that Event::PopEvent refills for each queue entry; its contents last until
    // the next pop.
    Event* m_ProcessingEvent;

    // Shared by every field: the keyboard opened by the field activated last.
    static TouchScreenKeyboard* m_Keyboard;
    static BrannocArray* kSeparators; // char[]: ' ', '.', ','
    // Seconds between selection steps while a drag is held outside the text: 0.05 gives at most 20
    // characters per second, and the vertical 0.1 at most 10 lines per second.
    static constexpr float kHScrollSpeed = 0.05f;
    static constexpr float kVScrollSpeed = 0.1f;
    static constexpr const char16_t* kEmailSpecialCharacters = u"!#$%&'*+-/=?^_`{|}~";

    static BrannocClass* s_Class;
    static BrannocClass* s_ContentTypeClass;
    static BrannocClass* s_InputTypeClass;
    static BrannocClass* s_CharacterValidationClass;
    static BrannocClass* s_LineTypeClass;
    static BrannocClass* s_EditStateClass;
    static BrannocClass* s_SubmitEventClass;
    static BrannocClass* s_OnChangeEventClass;
    static BrannocClass* s_OnValidateInputClass;
    static constexpr const char* kMenuPath = "UI/Input Field";
    static constexpr int32_t kMenuOrder = 31;
    static constexpr uint16_t kDefaultAsterisk = 42;
    static constexpr float kDefaultCaretBlinkRate = 1.7f;

    // The virtual methods the field adds, in order.
    enum Slot
    {
        kLateUpdate,
        kOnBeginDrag,
        kOnDrag,
        kOnEndDrag,
        kOnUpdateSelected,
        kAppendString,
        kAppendChar,
        kRebuild,
        kOnPointerClick,
        kOnSubmit,
        // Gives s_Slots its size, so it has to stay the last entry.
        kSlotCount
    };
    static BrannocMethod* s_Slots[kSlotCount];
    static BrannocMethod* s_MarkGeometryAsDirty;
    static BrannocMethod* s_UpdateLabel;

    void Construct();

    // Properties.
    BrannocString* text();
    void set_text(BrannocString* value);
    bool isFocused() const { return m_AllowInput; }
    bool shouldHideMobileInput() const;
    void set_shouldHideMobileInput(bool value);
    float caretBlinkRate() const { return m_CaretBlinkRate; }
    void set_caretBlinkRate(float value);
    Ref<Text> textComponent() const;
    void set_textComponent(Text* value);
    Ref<Graphic> placeholder() const;
    void set_placeholder(Graphic* value);
    Color selectionColor() const { return m_SelectionColor; }
    void set_selectionColor(const Color& value);
    Events::KorvaEvent* onEndEdit() const { return m_EndEdit; }
    void set_onEndEdit(Events::KorvaEvent* value);
    Events::KorvaEvent* onValueChange() const { return m_OnValueChange; }
    void set_onValueChange(Events::KorvaEvent* value);
    BrannocDelegate* onValidateInput() const { return m_OnValidateInput; }
    void set_onValidateInput(BrannocDelegate* value);
    int32_t characterLimit() const { return m_CharacterLimit; }
    void set_characterLimit(int32_t value);
    ContentType contentType() const { return ContentType(m_ContentType); }
    void set_contentType(ContentType value);
    LineType lineType() const { return LineType(m_LineType); }
    void set_lineType(LineType value);
    InputType inputType() const { return InputType(m_InputType); }
    void set_inputType(InputType value);
    int32_t keyboardType() const { return m_KeyboardType; }
    void set_keyboardType(int32_t value);
    CharacterValidation characterValidation() const { return CharacterValidation(m_CharacterValidation); }
    void set_characterValidation(CharacterValidation value);
    bool multiLine() const
    {
        return m_LineType == int32_t(LineType::MultiLineNewline) || m_LineType == int32_t(LineType::MultiLineSubmit);
    }
    uint16_t asteriskChar() const { return m_AsteriskChar; }
    void set_asteriskChar(uint16_t value);
    bool wasCanceled() const { return m_WasCanceled; }
    int32_t caretPosition();
    void set_caretPosition(int32_t value);
    int32_t caretSelectPos();
    void set_caretSelectPos(int32_t value);
    bool hasSelection() { return caretPosition() != caretSelectPos(); }
    TextGenerator* cachedInputTextGenerator();
    static BrannocString* clipboard();
    static void set_clipboard(BrannocString* value);

    void ClampPos(int32_t& pos);
    void SelectAll();
    void MoveTextStart(bool shift);
    void MoveTextEnd(bool shift);

    // Activation and deactivation.
    void ActivateInputField();
    void ActivateInputFieldInternal();
    void DeactivateInputField();

    // Content types and validation.
    void EnforceContentType();
    void SetToCustomIfContentTypeIsNot(std::initializer_list<ContentType> allowedContentTypes);
    void SetToCustom();
    // AppendChar inserts the returned character, which may differ from ch, and drops the input
    // when the result is 0.
    uint16_t Validate(BrannocString* text, int32_t pos, uint16_t ch);
    uint16_t ValidateChars(const std::u16string& text, int32_t pos, uint16_t ch);

    void SendOnValueChanged();
    void SendOnSubmit();

    // Display: the shown window of the text, the caret object and its caret or highlight quads, blinking.
    void UpdateLabel();
    void SetDrawRangeToContainCaretPosition(TextGenerator* gen, int32_t caretPos, int32_t& drawStart,
                                            int32_t& drawEnd);
    void MarkGeometryAsDirty();
    void UpdateGeometry();
    void AssignPositioningIfNeeded();
    void OnFillVBO(UIVertexList* vbo);
    void GenerateCursor(UIVertexList* vbo, const Vector2& roundingOffset);
    void GenerateHightlight(UIVertexList* vbo, const Vector2& roundingOffset);
    static float SumLineHeights(int32_t endLine, TextGenerator* generator);
    bool IsSelectionVisible();
    void SetCaretVisible();
    void SetCaretActive();

    // Keys and clipboard (in-place editing).
    EditState KeyPressed(Event* evt);
    // Discards the EditState, so a Return or Escape passed in here does not deactivate the field
    // by itself.
    void ProcessEvent(Event* e) { KeyPressed(e); }
    bool IsValidChar(uint16_t c);
    void Insert(uint16_t c);
    BrannocString* GetSelectedString();
    void Delete();
    void Backspace();
    void ForwardSpace();
    void MoveLeft(bool shift, bool wordwise);
    void MoveRight(bool shift, bool wordwise);
    int32_t FindtNextWordBegin();
    int32_t FindtPrevWordBegin();
    void MoveUp(bool shift) { MoveUp(shift, true); }
    void MoveDown(bool shift) { MoveDown(shift, true); }
    void MoveUp(bool shift, bool goToFirstChar);
    void MoveDown(bool shift, bool goToLastChar);
    // charPos must be counted in the text that the given generator laid out: window-relative for
    // the label's generator, whole-text for cachedInputTextGenerator.
    int32_t DetermineCharacterLine(int32_t charPos, TextGenerator* generator);
    static int32_t GetLineStartPosition(TextGenerator* gen, int32_t line);
    static int32_t GetLineEndPosition(TextGenerator* gen, int32_t line);
    int32_t LineUpCharacterPosition(int32_t originalPos, bool goToFirstChar);
    int32_t LineDownCharacterPosition(int32_t originalPos, bool goToLastChar);

    // Pointer selection.
    bool MayDrag(EventSystems::PointerEventData* eventData);
    Vector2 ScreenToLocal(const Vector2& screen);
    int32_t GetCharacterIndexFromPosition(const Vector2& pos);
    // Returns -1 above the first line and the line count below the last, so the caller can tell
    // those cases from a hit.
    int32_t GetUnclampedCharacterLineFromPosition(const Vector2& pos, TextGenerator* generator);

    // The overrides.
    void OnEnable();
    void OnDisable();
    void OnPointerDown(EventSystems::PointerEventData* eventData);
    void OnSelect(EventSystems::BaseEventData* eventData);
    void OnDeselect(EventSystems::BaseEventData* eventData);
    void DoStateTransitionField(SelectionState state, bool instant);

    // The field's own virtual methods: LateUpdate .. OnSubmit, and the calls through their slots.
    void LateUpdate();
    void OnBeginDrag(EventSystems::PointerEventData* eventData);
    void OnDrag(EventSystems::PointerEventData* eventData);
    void OnEndDrag(EventSystems::PointerEventData* eventData);
    void OnUpdateSelected(EventSystems::BaseEventData* eventData);
    void AppendString(BrannocString* input);
    void AppendChar(uint16_t input);
    void Rebuild(CanvasUpdate update);
    void OnPointerClick(EventSystems::PointerEventData* eventData);
    void OnSubmit(EventSystems::BaseEventData* eventData);
    void CallAppend(BrannocString* input);
    void CallAppend(uint16_t input);

    // Script strings as UTF-16 code units and back (null reads as empty).
    static std::u16string CharsOf(BrannocString* s);
    static BrannocString* StringOf(const std::u16string& s);

private:
    uint16_t CallValidateInput(BrannocString* text, int32_t pos, uint16_t ch);
    // The caret object is left out of layout groups.
    static void AddCaretLayoutElement(GameObject* caret);
    // The shown text cut to the window around the caret.
    void FitShownText(Text* component, std::u16string& shown);
    // True for the field whose edit the shared keyboard serves.
    bool HoldsKeyboard() const;
    static InputField* s_KeyboardOwner; // compared only, never followed
};
}
}
