// KorvaEngine.TextEditor and SliderState over the real engine assembly: selection, deletion and replacement, the
// engine's copy buffer through Copy and Paste, and the scroll offset rules.
#include <gtest/gtest.h>

#include <string>

#include "KorvaEngine/GUI.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/GUIStyle.h"
#include "KorvaEngine/TextEditor.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "ObjectModelTestSupport.h"

namespace KE = KorvaEngine;

namespace
{
// Sets the text, caret and selection fields of script text editors directly, runs one operation
// and compares the fields afterwards. The fixture replaces four GUIStyle internal calls with
// functions that answer from one shared TextEditorTestMetrics, so scrolling is worked out from
// chosen figures and not from a font. Those figures have to be filled in before UpdateScrollOffset
// is called. The copy buffer is shared between editors, so the clipboard steps write it before
// they rely on what it holds.
BrannocString* TextEditorTestString(const char* text)
{
    return brannoc_string_new(brannoc_domain_get(), text);
}

// The selection runs between pos and selectPos in either order, and equal values mean none. The
// fields are stored unchecked, so a test can place an end past the text.
KE::TextEditor* TextEditorTestNew(const char* text, int32_t pos, int32_t selectPos, bool multiline = false)
{
    KE::TextEditor* editor = KE::TextEditor::New();
    editor->content = KE::GUIContent::New(TextEditorTestString(text));
    editor->pos = pos;
    editor->selectPos = selectPos;
    editor->multiline = multiline;
    return editor;
}

// The clipboard property of a script: writing makes an editor of the text, focuses it and copies; reading makes an
// editor and pastes.
void TextEditorTestSetClipboard(const char* text)
{
    KE::TextEditor* editor = KE::TextEditor::New();
    editor->content = KE::GUIContent::New(TextEditorTestString(text));
    // Focusing a single-line editor selects its whole text. Without that Copy would find no
    // selection and leave the buffer as it was.
    editor->OnFocus();
    editor->Copy();
}

std::string TextEditorTestGetClipboard()
{
    KE::TextEditor* editor = KE::TextEditor::New();
    // The new editor starts empty, so its text afterwards is just what was pasted, with line
    // breaks turned into spaces.
    editor->Paste();
    return Utf8(editor->content->m_Text);
}

// Known metrics for the scroll rules: the style's text measures are replaced before the editor first asks.
struct TextEditorTestMetrics
{
    KE::Vector2 cursor;
    KE::Vector2 size;
    float height = 0.0f;
    // No test changes this, so a line is 10 high throughout.
    float lineHeight = 10.0f;
};
// The replacement calls are plain functions with nowhere to carry state, so they and the tests
// meet in this one object.
TextEditorTestMetrics& TextEditorMetrics()
{
    static TextEditorTestMetrics metrics;
    return metrics;
}
// The style's native pointer is ignored, which gives the same answer for any style.
float TextEditorTestLineHeight(void*)
{
    return TextEditorMetrics().lineHeight;
}
// The parameters follow the script signature: the style, the rectangle by reference, the content,
// the character index and the result by reference.
void TextEditorTestCursor(void*, const KE::Rect*, KE::GUIContent*, int32_t, KE::Vector2* out)
{
    *out = TextEditorMetrics().cursor;
}
void TextEditorTestCalcSize(void*, KE::GUIContent*, KE::Vector2* out)
{
    *out = TextEditorMetrics().size;
}
float TextEditorTestCalcHeight(void*, KE::GUIContent*, float)
{
    return TextEditorMetrics().height;
}

class TextEditorApiTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        // The text names the script method with its parameter types. The cast to a plain pointer
        // removes the compiler's check, so function and signature have to be kept in step by hand.
        brannoc_add_internal_call("KorvaEngine.GUIStyle::Internal_GetLineHeight(System.IntPtr)",
                                  (const void*)&TextEditorTestLineHeight);
        // The two literals join into one signature, with no space after the comma.
        brannoc_add_internal_call("KorvaEngine.GUIStyle::INTERNAL_CALL_Internal_GetCursorPixelPosition(System.IntPtr,"
                                  "KorvaEngine.Rect&,KorvaEngine.GUIContent,System.Int32,KorvaEngine.Vector2&)",
                                  (const void*)&TextEditorTestCursor);
        brannoc_add_internal_call(
            "KorvaEngine.GUIStyle::Internal_CalcSize(System.IntPtr,KorvaEngine.GUIContent,KorvaEngine.Vector2&)",
            (const void*)&TextEditorTestCalcSize);
        brannoc_add_internal_call(
            "KorvaEngine.GUIStyle::Internal_CalcHeight(System.IntPtr,KorvaEngine.GUIContent,System.Single)",
            (const void*)&TextEditorTestCalcHeight);
    }
};

TEST_F(TextEditorApiTest, NewEditorAndSliderStateStartAsDeclared)
{
    KE::TextEditor* editor = KE::TextEditor::New();
    EXPECT_EQ(0, editor->pos);
    EXPECT_EQ(0, editor->selectPos);
    // -1 means that no alternative cursor is set; ReplaceSelection goes back to it.
    EXPECT_EQ(-1, editor->m_iAltCursorPos);
    EXPECT_EQ(KE::TextEditor::WORDS, editor->m_DblClickSnap);
    EXPECT_EQ(KE::GUIStyle::none(), editor->style);
    ASSERT_NE(nullptr, editor->content);
    EXPECT_EQ("", Utf8(editor->content->m_Text));
    EXPECT_EQ(nullptr, editor->oldText);
    EXPECT_FALSE(editor->multiline);

    // Made by the runtime as a script would make it.
    BrannocObject* made = brannoc_object_new(brannoc_domain_get(), KE::TextEditor::s_Class);
    BrannocObject* raised = nullptr;
    // Construction is a step of its own here: the constructor without parameters is looked up by
    // name and run on the new object. The -1 read below shows that it ran.
    brannoc_runtime_invoke(brannoc_class_get_method_from_name(KE::TextEditor::s_Class, ".ctor", 0), made, nullptr,
                           &raised);
    EXPECT_EQ(nullptr, raised);
    EXPECT_EQ(-1, static_cast<KE::TextEditor*>(made)->m_iAltCursorPos);

    // The double-click snapping is a script enum of its own, and the field's type.
    BrannocClass* snapping = brannoc_class_from_name(brannoc_class_get_image(KE::TextEditor::s_Class), "KorvaEngine",
                                                     "TextEditor/DblClickSnapping");
    ASSERT_NE(nullptr, snapping);
    EXPECT_TRUE(brannoc_class_is_enum(snapping));
    EXPECT_EQ("WORDS", brannoc::EnumText(snapping, 0));
    EXPECT_EQ("PARAGRAPHS", brannoc::EnumText(snapping, 1));
    BrannocClassField* snap = brannoc_class_get_field_from_name(KE::TextEditor::s_Class, "m_DblClickSnap");
    ASSERT_NE(nullptr, snap);
    // Scripts that inspect the field have to see the enum and not a bare integer.
    EXPECT_EQ(snapping, brannoc_type_get_class(brannoc_field_get_type(snap)));

    KE::SliderState* slider = KE::SliderState::New();
    EXPECT_EQ(0.0f, slider->dragStartPos);
    EXPECT_EQ(0.0f, slider->dragStartValue);
    EXPECT_FALSE(slider->isDragging);
    ASSERT_NE(nullptr, brannoc_class_get_field_from_name(KE::SliderState::s_Class, "isDragging"));
}

TEST_F(TextEditorApiTest, DeleteSelection)
{
    // Characters from the lower index up to, but not including, the higher one go: 2 and 7 remove
    // "cdefg" in either order. An end past the text is cut to its length, so 1 and 10 on "abc"
    // leave "a". Both indices finish at the lower end.
    const struct
    {
        const char* text;
        int32_t pos, selectPos;
        bool deleted;
        const char* result;
        int32_t index;
    } cases[] = {
        {"abcdefghij", 7, 2, true, "abhij", 2},
        {"abcdefghij", 2, 7, true, "abhij", 2},
        {"abcdefghij", 4, 4, false, "abcdefghij", 4},
        {"abc", 1, 10, true, "a", 1},
    };
    for (const auto& c : cases)
    {
        KE::TextEditor* editor = TextEditorTestNew(c.text, c.pos, c.selectPos);
        // Set beforehand, so the last check can tell a deletion, which clears it, from a call that
        // removed nothing, which keeps it.
        editor->hasHorizontalCursorPos = true;
        EXPECT_EQ(c.deleted, editor->DeleteSelection()) << c.text << c.pos;
        EXPECT_EQ(c.result, Utf8(editor->content->m_Text));
        EXPECT_EQ(c.index, editor->pos);
        EXPECT_EQ(c.index, editor->selectPos);
        EXPECT_EQ(!c.deleted, editor->hasHorizontalCursorPos);
    }
}

TEST_F(TextEditorApiTest, ClipboardThroughCopyAndPaste)
{
    // Round trip the way a clipboard property does it; a single-line editor turns line breaks into spaces.
    TextEditorTestSetClipboard("hello world");
    EXPECT_EQ("hello world", Utf8(KE::GUIUtility::systemCopyBuffer()));
    EXPECT_EQ("hello world", TextEditorTestGetClipboard());
    // "\r\n" counts as one break and gives a single space, as do a lone "\n" and a lone "\r".
    KE::GUIUtility::set_systemCopyBuffer(TextEditorTestString("a\r\nb\nc\rd"));
    EXPECT_EQ("a b c d", TextEditorTestGetClipboard());
    KE::TextEditor* multi = TextEditorTestNew("", 0, 0, true);
    EXPECT_TRUE(multi->Paste());
    EXPECT_EQ("a\r\nb\nc\rd", Utf8(multi->content->m_Text));
    // A multi-line editor keeps the breaks as they are, and the caret ends after all 8 characters.
    EXPECT_EQ(8, multi->pos);

    // An empty buffer: nothing happens.
    KE::GUIUtility::set_systemCopyBuffer(TextEditorTestString(""));
    // The selection from 1 to 3 is there to show that a paste of nothing does not delete it
    // either.
    KE::TextEditor* editor = TextEditorTestNew("keep", 1, 3);
    EXPECT_FALSE(editor->Paste());
    EXPECT_EQ("keep", Utf8(editor->content->m_Text));
    EXPECT_EQ(1, editor->pos);

    // Copy leaves the buffer alone without a selection and in a password field.
    KE::GUIUtility::set_systemCopyBuffer(TextEditorTestString("before"));
    TextEditorTestNew("secret", 2, 2)->Copy();
    // The whole text is selected, so the password flag alone stops the copy.
    KE::TextEditor* password = TextEditorTestNew("secret", 0, 6);
    password->isPasswordField = true;
    password->Copy();
    EXPECT_EQ("before", Utf8(KE::GUIUtility::systemCopyBuffer()));
    // A selection made backwards is copied in reading order: characters 1 to 3 of "secret".
    TextEditorTestNew("secret", 4, 1)->Copy();
    EXPECT_EQ("ecr", Utf8(KE::GUIUtility::systemCopyBuffer()));
}

TEST_F(TextEditorApiTest, FocusAndReplaceSelection)
{
    KE::TextEditor* single = TextEditorTestNew("abcd", 2, 2);
    single->OnFocus();
    EXPECT_EQ(0, single->pos);
    EXPECT_EQ(4, single->selectPos);
    EXPECT_TRUE(single->m_HasFocus);
    // A multi-line editor drops its selection and goes to the start on focus, where the
    // single-line one selects everything.
    KE::TextEditor* multi = TextEditorTestNew("abcd", 2, 3, true);
    multi->OnFocus();
    EXPECT_EQ(0, multi->pos);
    EXPECT_EQ(0, multi->selectPos);

    // "bcd" is replaced by "XY", and the caret lands behind the new text at 1 + 2 = 3.
    KE::TextEditor* editor = TextEditorTestNew("abcdef", 4, 1);
    editor->m_iAltCursorPos = 3;
    editor->ReplaceSelection(TextEditorTestString("XY"));
    EXPECT_EQ("aXYef", Utf8(editor->content->m_Text));
    EXPECT_EQ(3, editor->pos);
    EXPECT_EQ(3, editor->selectPos);
    EXPECT_EQ(-1, editor->m_iAltCursorPos);
    EXPECT_TRUE(editor->m_TextHeightPotentiallyChanged);
    EXPECT_EQ("a b", Utf8(KE::TextEditor::ReplaceNewlinesWithSpaces(TextEditorTestString("a\r\nb"))));
    // "\n\r" is not a pair in this order, so it gives two spaces.
    EXPECT_EQ("  ", Utf8(KE::TextEditor::ReplaceNewlinesWithSpaces(TextEditorTestString("\n\r"))));
}

// A field of 100 x 30 with padding left 4, right 6, top 2, bottom 3 (inner 90 x 25) and lines 10 high.
TEST_F(TextEditorApiTest, ScrollOffsetRules)
{
    KE::GUIStyle* style = KE::GUIStyle::New();
    style->padding()->set_left(4);
    style->padding()->set_right(6);
    style->padding()->set_top(2);
    style->padding()->set_bottom(3);
    const struct
    {
        const char* what;
        // Sideways: content of 80 fits the inner 90, so the scroll is 0. A cursor at 150 past the
        // right edge gives 150 - 90 = 60, and one left of the view gives its place less the left
        // padding, 20 - 4 = 16 or 2 - 4 = -2.
        KE::Vector2 cursor, size;
        // Downwards: a cursor at 40 gives 40 + 10 - 25 - 2 = 23, and one above the view gives 5 -
        // 2 = 3. With content only 40 high, 23 would leave a gap below, so the view goes back to
        // 40 - 25 - 2 - 3 = 10. A negative result becomes 0.
        float height;
        KE::Vector2 scrollBefore, expected;
    } cases[] = {
        {"narrow content: no horizontal scroll", {150, 5}, {80, 0}, 20, {7, 0}, {0, 0}},
        {"cursor past the right edge", {150, 5}, {200, 0}, 20, {0, 0}, {60, 0}},
        {"cursor left of the padding", {20, 5}, {200, 0}, 20, {50, 0}, {16, 0}},
        {"scroll x may go negative", {2, 5}, {200, 0}, 20, {50, 0}, {-2, 0}},
        {"cursor below the field", {0, 40}, {80, 0}, 60, {0, 0}, {0, 23}},
        {"cursor above the scrolled view", {0, 5}, {80, 0}, 60, {0, 20}, {0, 3}},
        {"short content pulls the view back", {0, 40}, {80, 0}, 40, {0, 0}, {0, 10}},
        {"scroll y never below 0", {0, 0}, {80, 0}, 60, {0, 1}, {0, 0}},
    };
    for (const auto& c : cases)
    {
        KE::TextEditor* editor = TextEditorTestNew("text", 2, 2);
        editor->style = style;
        editor->position = KE::Rect(0, 0, 100, 30);
        editor->scrollOffset = c.scrollBefore;
        // The shared figures are set for each case before the update reads them.
        TextEditorMetrics().cursor = c.cursor;
        TextEditorMetrics().size = c.size;
        TextEditorMetrics().height = c.height;
        editor->UpdateScrollOffset();
        EXPECT_FLOAT_EQ(c.expected.x, editor->scrollOffset.x) << c.what;
        EXPECT_FLOAT_EQ(c.expected.y, editor->scrollOffset.y) << c.what;
        // The cursor is stored as measured, without the scroll taken off.
        EXPECT_FLOAT_EQ(c.cursor.x, editor->graphicalCursorPos.x) << c.what;
    }
}
} // namespace
