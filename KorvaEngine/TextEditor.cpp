/*
 * Holds the editing state of a text field and changes its text, selection and scroll position. The
 * text lives in content, and pos and selectPos are the two ends of the selection, equal when
 * nothing is selected. Edits copy the text into a vector, change it and store a new string: Paste
 * goes through ReplaceSelection, which first calls DeleteSelection and then brings the caret into
 * view with UpdateScrollOffset. RegisterTextEditor describes the same struct to scripts by member
 * offsets and must run before New, which needs s_Class. SliderState, a small record of a slider
 * drag, is registered along with it.
 */
#include "KorvaEngine/TextEditor.h"

#include <algorithm>
#include <vector>

#include "KorvaEngine/GUI.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/GUIStyle.h"

namespace KorvaEngine
{
BrannocClass* TextEditor::s_Class = nullptr;
BrannocClass* TextEditor::s_DblClickSnappingClass = nullptr;
BrannocObject** TextEditor::s_Keyactions = nullptr;
BrannocClass* SliderState::s_Class = nullptr;

namespace
{
// Copies the UTF-16 units out, so edits work on a private buffer. Text positions in this class
// count these units, which means a character stored as a surrogate pair takes two.
std::vector<uint16_t> TextEditorChars(BrannocString* text)
{
    const uint16_t* chars = brannoc_string_chars(text);
    return std::vector<uint16_t>(chars, chars + brannoc_string_length(text));
}

BrannocString* TextEditorString(const std::vector<uint16_t>& chars)
{
    return brannoc_string_new_utf16(brannoc_domain_get(), chars.data(), int32_t(chars.size()));
}
} // namespace

// Calls Construct itself, as the script .ctor does, so editors made from C++ and from scripts
// start in the same state.
TextEditor* TextEditor::New()
{
    TextEditor* editor = static_cast<TextEditor*>(brannoc_object_new(brannoc_domain_get(), s_Class));
    editor->Construct();
    return editor;
}

// Sets each instance field explicitly. The editor gets a GUIContent of its own, which SetText
// later changes in place.
void TextEditor::Construct()
{
    keyboardOnScreen = nullptr;
    pos = 0;
    selectPos = 0;
    controlID = 0;
    content = GUIContent::New();
    style = GUIStyle::none();
    position = Rect();
    multiline = false;
    hasHorizontalCursorPos = false;
    isPasswordField = false;
    m_HasFocus = false;
    scrollOffset = Vector2();
    m_TextHeightPotentiallyChanged = false;
    graphicalCursorPos = Vector2();
    graphicalSelectCursorPos = Vector2();
    m_MouseDragSelectsWholeWords = false;
    m_DblClickInitPos = 0;
    m_DblClickSnap = WORDS;
    m_bJustSelected = false;
    // -1 stands for no stored position, since 0 is a valid index; ClearCursorPos goes back to the
    // same value.
    m_iAltCursorPos = -1;
    oldText = nullptr;
    oldPos = 0;
    oldSelectPos = 0;
}

// Raises when there is no content or no text, so callers can use the result without a null check
// of their own.
BrannocString* TextEditor::Text()
{
    if (content == nullptr || content->m_Text == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");
    return content->m_Text;
}

// Does not check content. DeleteSelection and ReplaceSelection call Text() first, which has
// already raised if content is null; a new caller should keep that order.
void TextEditor::SetText(BrannocString* text)
{
    content->m_Text = text;
}

// Forgets the remembered cursor positions. Called after the selection or text changes, since they
// would refer to the old state.
void TextEditor::ClearCursorPos()
{
    hasHorizontalCursorPos = false;
    m_iAltCursorPos = -1;
}

// A multiline field starts with the caret at the beginning and nothing selected; a single-line
// field starts with all its text selected, so typing through ReplaceSelection replaces it.
void TextEditor::OnFocus()
{
    if (multiline)
        pos = selectPos = 0;
    else
        SelectAll();
    m_HasFocus = true;
}

// Leaves pos at the start and selectPos at the end. For "hello" that is 0 and 5.
void TextEditor::SelectAll()
{
    pos = 0;
    selectPos = brannoc_string_length(Text());
    ClearCursorPos();
}

// Removes the text between pos and selectPos, whichever is larger, and moves both to the smaller
// one. With "hello", pos 4 and selectPos 1, units 1 to 3 go, the text is "ho" and both ends are 1.
// Returns false when nothing is selected.
bool TextEditor::DeleteSelection()
{
    std::vector<uint16_t> text = TextEditorChars(Text());
    const int32_t length = int32_t(text.size());
    // Indices beyond the end are pulled back and stored even if nothing is deleted, because the
    // text may have become shorter since they were set.
    pos = std::min(pos, length);
    selectPos = std::min(selectPos, length);
    if (pos == selectPos)
        return false;
    // Negative indices are taken as 0 so that no erase leaves the text.
    const int32_t low = std::max(0, std::min(pos, selectPos));
    // high is one past the last erased unit, so the erase covers high - low units.
    const int32_t high = std::max(0, std::max(pos, selectPos));
    text.erase(text.begin() + low, text.begin() + high);
    SetText(TextEditorString(text));
    // Uses the stored indices rather than low, so a negative index stays negative here;
    // ReplaceSelection clamps it before inserting.
    if (pos < selectPos)
        selectPos = pos;
    else
        pos = selectPos;
    ClearCursorPos();
    return true;
}

// Puts replace where the selection was and leaves the caret behind it. With "hello", pos 1,
// selectPos 4 and "XY", deleting gives "ho", inserting at 1 gives "hXYo", and both ends become 3.
// A null replace just deletes.
void TextEditor::ReplaceSelection(BrannocString* replace)
{
    DeleteSelection();
    // Read after the deletion, which has stored a new string in content.
    std::vector<uint16_t> text = TextEditorChars(Text());
    const std::vector<uint16_t> inserted = replace != nullptr ? TextEditorChars(replace) : std::vector<uint16_t>();
    // The insert position must lie inside the text, and pos can still be negative at this point.
    const int32_t at = std::clamp(pos, 0, int32_t(text.size()));
    text.insert(text.begin() + at, inserted.begin(), inserted.end());
    SetText(TextEditorString(text));
    pos = selectPos = at + int32_t(inserted.size());
    ClearCursorPos();
    // Needs the new text and the new pos, so it comes after both are stored.
    UpdateScrollOffset();
    m_TextHeightPotentiallyChanged = true;
}

// Moves scrollOffset just far enough to show the caret at pos. Each axis goes back to 0 when the
// content fits; otherwise the far edge is tested first and the near edge second, so the near edge
// wins if both apply. Needs style and content to be set.
void TextEditor::UpdateScrollOffset()
{
    // Measured in a rectangle at origin 0, so the result is relative to the field and not to its
    // place on screen.
    graphicalCursorPos =
        style->GetCursorPixelPosition(Rect(0.0f, 0.0f, position.m_Width, position.m_Height), content, pos);
    RectOffset* padding = style->padding();
    const Rect inner = padding->Remove(position);
    // The height is measured for the field's width instead of being taken from CalcSize, because
    // wrapping makes it depend on that width.
    const Vector2 contentSize(style->CalcSize(content).x, style->CalcHeight(content, position.m_Width));
    const float paddingLeft = float(padding->left());
    const float paddingTop = float(padding->top());
    const float paddingBottom = float(padding->bottom());
    const float lineHeight = style->lineHeight();

    // Compares with the full width, while the vertical test below uses the inner height.
    if (contentSize.x < position.m_Width)
        scrollOffset.x = 0.0f;
    else
    {
        // The extra pixel leaves room for the caret. With inner width 100, scroll 0 and caret x
        // 150, 151 > 100 moves the scroll to 50.
        if (graphicalCursorPos.x + 1.0f > scrollOffset.x + inner.m_Width)
            scrollOffset.x = graphicalCursorPos.x - inner.m_Width;
        // With left padding 4, scroll 50 and caret x 20, 20 < 54 moves the scroll back to 16.
        if (graphicalCursorPos.x < scrollOffset.x + paddingLeft)
            scrollOffset.x = graphicalCursorPos.x - paddingLeft;
    }
    if (contentSize.y < inner.m_Height)
        scrollOffset.y = 0.0f;
    else
    {
        // Here the whole caret line has to fit. With inner height 40, top padding 3, line height
        // 15 and caret y 63, 78 > 43 gives a scroll of 63 - 40 - 3 + 15 = 35.
        if (graphicalCursorPos.y + lineHeight > scrollOffset.y + inner.m_Height + paddingTop)
            scrollOffset.y = graphicalCursorPos.y - inner.m_Height - paddingTop + lineHeight;
        if (graphicalCursorPos.y < scrollOffset.y + paddingTop)
            scrollOffset.y = graphicalCursorPos.y - paddingTop;
    }
    // Pulls the view back when it has gone past the end, as can happen after text is deleted. With
    // content height 100, inner height 40, padding 3 and 3 and scroll 70, only 30 would be left to
    // show, so the scroll becomes 54.
    if (scrollOffset.y > 0.0f && contentSize.y - scrollOffset.y < inner.m_Height)
        scrollOffset.y = contentSize.y - inner.m_Height - paddingTop - paddingBottom;
    // Subtracting the padding can go below zero: content height 42 in the same field gives 42 - 40
    // - 6 = -4.
    scrollOffset.y = std::max(scrollOffset.y, 0.0f);
}

// With no selection the clipboard keeps what it had, and the text of a password field is not put
// there.
void TextEditor::Copy()
{
    if (selectPos == pos || isPasswordField)
        return;
    const std::vector<uint16_t> text = TextEditorChars(Text());
    const int32_t length = int32_t(text.size());
    // Clamped in locals, so copying does not alter pos or selectPos.
    const int32_t low = std::clamp(std::min(pos, selectPos), 0, length);
    const int32_t high = std::clamp(std::max(pos, selectPos), 0, length);
    GUIUtility::set_systemCopyBuffer(
        TextEditorString(std::vector<uint16_t>(text.begin() + low, text.begin() + high)));
}

// Gives one space per line break, counting "\r\n" as a single break: "a\r\nb\nc" becomes "a b c".
// Null raises.
BrannocString* TextEditor::ReplaceNewlinesWithSpaces(BrannocString* value)
{
    if (value == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");
    const std::vector<uint16_t> in = TextEditorChars(value);
    std::vector<uint16_t> out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        // The bounds test comes first, so a "\r" at the very end does not read past the buffer and
        // is handled as a lone break below.
        if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
        {
            out.push_back(' ');
            ++i;
        }
        else if (in[i] == '\n' || in[i] == '\r')
            out.push_back(' ');
        else
            out.push_back(in[i]);
    }
    return TextEditorString(out);
}

// Returns false with an empty clipboard and then leaves the selection alone, so nothing is
// deleted.
bool TextEditor::Paste()
{
    BrannocString* buffer = GUIUtility::systemCopyBuffer();
    if (buffer == nullptr || brannoc_string_length(buffer) == 0)
        return false;
    // A single-line field must not receive line breaks, so they are replaced before the insert.
    if (!multiline)
        buffer = ReplaceNewlinesWithSpaces(buffer);
    ReplaceSelection(buffer);
    return true;
}

SliderState* SliderState::New()
{
    SliderState* state = static_cast<SliderState*>(brannoc_object_new(brannoc_domain_get(), s_Class));
    state->dragStartPos = 0.0f;
    state->dragStartValue = 0.0f;
    state->isDragging = false;
    return state;
}

// Offsets and sizes come from the C++ structs, so scripts and C++ work on the same memory; a new
// member needs a row in the table to be visible to scripts. The classes used as field types, such
// as Vector2, Rect, GUIContent and GUIStyle, must be registered earlier, because their s_Class is
// read here.
void RegisterTextEditor(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* intType = brannoc_class_get_type(core.Int32);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    BrannocType* stringType = brannoc_class_get_type(core.String);
    BrannocType* vector2Type = brannoc_class_get_type(Vector2::s_Class);
    TextEditor::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "TextEditor", .size = sizeof(TextEditor)});
    BrannocClass* k = TextEditor::s_Class;
    // Defined before the field table, which uses this enum as the type of m_DblClickSnap.
    TextEditor::s_DblClickSnappingClass =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                     .name = "TextEditor/DblClickSnapping",
                                     .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                     .enumBase = core.Int32});
    brannoc::AddEnumMember(TextEditor::s_DblClickSnappingClass, "WORDS", TextEditor::WORDS);
    brannoc::AddEnumMember(TextEditor::s_DblClickSnappingClass, "PARAGRAPHS", TextEditor::PARAGRAPHS);
    struct FieldEntry
    {
        const char* name;
        BrannocType* type;
        size_t offset;
    };
    const FieldEntry fields[] = {
        {"keyboardOnScreen", brannoc_class_get_type(core.Object), brannoc::FieldOffset(&TextEditor::keyboardOnScreen)},
        {"pos", intType, brannoc::FieldOffset(&TextEditor::pos)},
        {"selectPos", intType, brannoc::FieldOffset(&TextEditor::selectPos)},
        {"controlID", intType, brannoc::FieldOffset(&TextEditor::controlID)},
        {"content", brannoc_class_get_type(GUIContent::s_Class), brannoc::FieldOffset(&TextEditor::content)},
        {"style", brannoc_class_get_type(GUIStyle::s_Class), brannoc::FieldOffset(&TextEditor::style)},
        {"position", brannoc_class_get_type(Rect::s_Class), brannoc::FieldOffset(&TextEditor::position)},
        {"multiline", boolType, brannoc::FieldOffset(&TextEditor::multiline)},
        {"hasHorizontalCursorPos", boolType, brannoc::FieldOffset(&TextEditor::hasHorizontalCursorPos)},
        {"isPasswordField", boolType, brannoc::FieldOffset(&TextEditor::isPasswordField)},
        {"m_HasFocus", boolType, brannoc::FieldOffset(&TextEditor::m_HasFocus)},
        {"scrollOffset", vector2Type, brannoc::FieldOffset(&TextEditor::scrollOffset)},
        {"m_TextHeightPotentiallyChanged", boolType, brannoc::FieldOffset(&TextEditor::m_TextHeightPotentiallyChanged)},
        {"graphicalCursorPos", vector2Type, brannoc::FieldOffset(&TextEditor::graphicalCursorPos)},
        {"graphicalSelectCursorPos", vector2Type, brannoc::FieldOffset(&TextEditor::graphicalSelectCursorPos)},
        {"m_MouseDragSelectsWholeWords", boolType, brannoc::FieldOffset(&TextEditor::m_MouseDragSelectsWholeWords)},
        {"m_DblClickInitPos", intType, brannoc::FieldOffset(&TextEditor::m_DblClickInitPos)},
        {"m_DblClickSnap", brannoc_class_get_type(TextEditor::s_DblClickSnappingClass),
         brannoc::FieldOffset(&TextEditor::m_DblClickSnap)},
        {"m_bJustSelected", boolType, brannoc::FieldOffset(&TextEditor::m_bJustSelected)},
        {"m_iAltCursorPos", intType, brannoc::FieldOffset(&TextEditor::m_iAltCursorPos)},
        {"oldText", stringType, brannoc::FieldOffset(&TextEditor::oldText)},
        {"oldPos", intType, brannoc::FieldOffset(&TextEditor::oldPos)},
        {"oldSelectPos", intType, brannoc::FieldOffset(&TextEditor::oldSelectPos)},
    };
    for (const FieldEntry& field : fields)
        brannoc::AddField(k, {.name = field.name, .type = field.type, .offset = field.offset});
    // The slot must exist before the field is added, since the field takes the slot's address and
    // not that of the C++ variable.
    TextEditor::s_Keyactions = brannoc::AllocateStaticSlot();
    brannoc::AddField(k, {.name = "s_Keyactions",
                          .type = brannoc_class_get_type(core.Object),
                          .attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC,
                          .staticAddress = TextEditor::s_Keyactions});

    // The lambdas capture nothing, so they can be used as plain function pointers; the instance
    // arrives as object.
    brannoc::AddMethod(k, {.name = ".ctor", .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                               static_cast<TextEditor*>(object)->Construct();
                               return nullptr;
                           }});
    brannoc::AddMethod(k, {.name = "ClearCursorPos", .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                               static_cast<TextEditor*>(object)->ClearCursorPos();
                               return nullptr;
                           }});
    brannoc::AddMethod(k, {.name = "OnFocus", .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                               static_cast<TextEditor*>(object)->OnFocus();
                               return nullptr;
                           }});
    brannoc::AddMethod(k, {.name = "SelectAll", .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                               static_cast<TextEditor*>(object)->SelectAll();
                               return nullptr;
                           }});
    brannoc::AddMethod(k, {.name = "UpdateScrollOffset", .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                               static_cast<TextEditor*>(object)->UpdateScrollOffset();
                               return nullptr;
                           }});
    brannoc::AddMethod(k, {.name = "Copy", .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                               static_cast<TextEditor*>(object)->Copy();
                               return nullptr;
                           }});
    brannoc::AddMethod(k, {.name = "DeleteSelection",
                           .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                               return brannoc::BoxBool(static_cast<TextEditor*>(object)->DeleteSelection());
                           },
                           .returnType = boolType});
    brannoc::AddMethod(k, {.name = "ReplaceSelection",
                           .thunk = [](BrannocObject* object, void** args) -> BrannocObject* {
                               static_cast<TextEditor*>(object)->ReplaceSelection(
                                   static_cast<BrannocString*>(args[0]));
                               return nullptr;
                           },
                           .parameters = {stringType}});
    // A static method, so the object argument is ignored.
    brannoc::AddMethod(k, {.name = "ReplaceNewlinesWithSpaces",
                           .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                               return TextEditor::ReplaceNewlinesWithSpaces(static_cast<BrannocString*>(args[0]));
                           },
                           .returnType = stringType,
                           .parameters = {stringType},
                           .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(k, {.name = "Paste",
                           .thunk = [](BrannocObject* object, void**) -> BrannocObject* {
                               return brannoc::BoxBool(static_cast<TextEditor*>(object)->Paste());
                           },
                           .returnType = boolType});

    SliderState::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "SliderState", .size = sizeof(SliderState)});
    BrannocType* floatType = brannoc_class_get_type(core.Single);
    brannoc::AddField(SliderState::s_Class,
                      {.name = "dragStartPos", .type = floatType, .offset = brannoc::FieldOffset(&SliderState::dragStartPos)});
    brannoc::AddField(SliderState::s_Class, {.name = "dragStartValue",
                                             .type = floatType,
                                             .offset = brannoc::FieldOffset(&SliderState::dragStartValue)});
    brannoc::AddField(SliderState::s_Class,
                      {.name = "isDragging", .type = boolType, .offset = brannoc::FieldOffset(&SliderState::isDragging)});
    brannoc::AddMethod(SliderState::s_Class, {.name = ".ctor", .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                                  return nullptr; // new objects are zeroed
                                              }});
}
}
