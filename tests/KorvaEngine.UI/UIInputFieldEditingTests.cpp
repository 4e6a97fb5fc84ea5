// Input fields edited in place in whole players drawing on Mesa: the platform number set to one without an
// on-screen keyboard, a standalone input module (fed by touches, which stand in for the mouse) delivering key events
// of the GUI event queue to the selected field. Frames with the highlight and the caret stay as PNG files. Each
// test runs in a process of its own.
#include "UIInputFieldTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "KorvaEngine.UI/LayoutElement.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/DeviceServices.h"
#include "KorvaEngine/GUI.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/RectTransform.h"
#include "KorvaEngine/TextGenerator.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/SystemInfo.h"
#include "fakes/ShellDeviceDouble.h"

namespace KE = KorvaEngine;
namespace KUI = KorvaEngine::UI;
namespace ES = KorvaEngine::EventSystems;

namespace
{
using Field = KUI::InputField;
using fieldtest::CountHeard;
using fieldtest::Heard;
using fieldtest::String;
using fieldtest::Text;

enum Keys
{
    kBackspace = 8,
    kTab = 9,
    kReturn = 13,
    kEscape = 27,
    kA = 97,
    kC = 99,
    kV = 118,
    kX = 120,
    kDelete = 127,
    kUp = 273,
    kDown = 274,
    kRight = 275,
    kLeft = 276,
    kHome = 278,
    kEnd = 279
};
constexpr int kShift = 1;
constexpr int kControl = 2;
constexpr int kCommand = 8;
const char kLongText[] = "abcdefghijklmnopqrstuvwxyz0123456789";

class UIInputFieldEditingTest : public fieldtest::InputFieldPlayerTest
{
protected:
    void SetUp() override
    {
        PlayerFrameFixture::SetUp();
        // Command is the action modifier here.
        systeminfo::SetRuntimePlatformForTesting(0);
        StartFieldPlayer(true, KORVA_TEST_OUTPUT_DIR);
    }

    void TearDown() override
    {
        GetInputManager().SetCompositionStringForTesting(KorvaStr());
        InputFieldPlayerTest::TearDown();
    }

    // Focused through an activation request: in place, the whole text is then selected.
    void Focus(Field* field)
    {
        field->ActivateInputField();
        Frame();
        ASSERT_TRUE(field->isFocused());
    }

    static void Place(Field* field, int32_t anchor, int32_t end)
    {
        field->m_CaretPosition = anchor;
        field->m_CaretSelectPosition = end;
    }

    static KE::UICharInfo CharOf(KUI::Text* label, int32_t index)
    {
        return label->cachedTextGenerator()->characters()->At(index);
    }

    // An 80-unit field holding more text than it shows.
    fieldtest::Parts MakeLongField()
    {
        fieldtest::FieldOptions narrow;
        narrow.width = 80.0f;
        fieldtest::Parts parts = MakeField("Field", narrow);
        parts.field->set_text(String(kLongText));
        return parts;
    }

    // A multi-line field two lines high.
    fieldtest::Parts MakeTwoLineField(const char* text)
    {
        fieldtest::FieldOptions twoLines;
        twoLines.height = 34.0f;
        fieldtest::Parts parts = MakeField("Multi", twoLines);
        parts.field->set_lineType(Field::LineType::MultiLineNewline);
        parts.field->set_text(String(text));
        return parts;
    }

    // Holds the finger outside the field for the frames: the selection end moves one step at a time (a character
    // or a line back), the steps the period apart, give or take the frame that notices.
    void HoldOutside(Field* field, float x, float y, int frames, float period)
    {
        std::vector<float> steps;
        int32_t end = field->caretSelectPos();
        for (int i = 0; i < frames; ++i)
        {
            Touch(UITouchPhaseMoved, x, y);
            if (field->caretSelectPos() == end)
                continue;
            EXPECT_LT(field->caretSelectPos(), end) << i;
            if (!field->multiLine())
                EXPECT_EQ(end - 1, field->caretSelectPos()) << i;
            end = field->caretSelectPos();
            steps.push_back(KE::Time::unscaledTime());
        }
        ASSERT_GE(steps.size(), 3u);
        for (size_t i = 1; i < steps.size(); ++i)
        {
            EXPECT_GE(steps[i] - steps[i - 1], period - 1e-4f) << i;
            EXPECT_LE(steps[i] - steps[i - 1], period + 1.5f * KE::Time::unscaledDeltaTime()) << i;
        }
    }

    // The caret or highlight vertices the field would upload now.
    static std::vector<KE::UIVertex> FieldQuads(Field* field)
    {
        KE::UIVertexList* list = KE::UIVertexList::New();
        field->OnFillVBO(list);
        std::vector<KE::UIVertex> vertices;
        for (int32_t i = 0; i < list->Count(); ++i)
            vertices.push_back(list->At(i));
        return vertices;
    }
};

bool NearColor(const std::array<int, 4>& pixel, int r, int g, int b, int tolerance)
{
    return std::abs(pixel[0] - r) <= tolerance && std::abs(pixel[1] - g) <= tolerance &&
           std::abs(pixel[2] - b) <= tolerance;
}

// Pixels of the highlight colour over the black background in columns [x0, x1) and rows [y0, y1) (y up).
int HighlightPixels(const playerframe::Picture& picture, int x0, int x1, int y0, int y1)
{
    int count = 0;
    for (int x = std::max(x0, 0); x < std::min(x1, picture.width); ++x)
        for (int y = std::max(y0, 0); y < std::min(y1, picture.height); ++y)
            if (NearColor(picture.At(x, y), 126, 155, 192, 14))
                ++count;
    return count;
}
}

// A tap focuses the field and selects all; End and shift+Left three times in one frame select "rld", drawn in the
// selection colour; "X" in the next frame replaces it with one value change and one label rebuild, and the caret
// is drawn one unit wide after the X.
TEST_F(UIInputFieldEditingTest, TapKeysAndTypingOverASelection)
{
    fieldtest::Parts parts = MakeField("Field");
    Field* field = parts.field;
    // The glyphs used later are in the font atlas before the counted frame.
    field->set_text(String("X hello world"));
    Frame();
    field->set_text(String("hello world"));
    Frame();

    Tap(128, 128);
    ASSERT_TRUE(field->isFocused());
    EXPECT_EQ(11, field->caretPosition());
    EXPECT_EQ(0, field->caretSelectPos()) << "all selected";

    Key(kEnd, 0);
    for (int i = 0; i < 3; ++i)
        Key(kLeft, 0, kShift);
    playerframe::Picture selected;
    ASSERT_TRUE(CaptureFrame("input_field_selection.png", selected));
    EXPECT_EQ(11, field->caretPosition());
    EXPECT_EQ(8, field->caretSelectPos());
    EXPECT_EQ("rld", Text(field->GetSelectedString()));
    const KE::UICharInfo r = CharOf(parts.label, 8);
    const KE::UICharInfo d = CharOf(parts.label, 10);
    const int left = 128 + int(std::lround(r.cursorPos.x));
    const int right = 128 + int(std::lround(d.cursorPos.x + d.charWidth));
    const int top = 128 + 20;
    EXPECT_GT(HighlightPixels(selected, left + 1, right - 1, top - 14, top), 20) << "behind rld";
    EXPECT_EQ(0, HighlightPixels(selected, 0, left - 2, 0, 256)) << "nothing left of it";
    EXPECT_EQ(0, HighlightPixels(selected, right + 2, 256, 0, 256)) << "nothing right of it";

    ListenToLabel(parts.label);
    Heard().clear();
    Key(kX, u'X', kShift);
    playerframe::Picture typed;
    ASSERT_TRUE(CaptureFrame("input_field_caret.png", typed));
    EXPECT_EQ("hello woX", Text(field->text()));
    EXPECT_EQ(9, field->caretPosition());
    EXPECT_EQ(9, field->caretSelectPos());
    EXPECT_EQ(1u, CountHeard("change:hello woX"));
    EXPECT_EQ(1u, CountHeard("dirty")) << "one label rebuild";
    EXPECT_EQ(2u, Heard().size());
    EXPECT_EQ(0, HighlightPixels(typed, 0, 256, 0, 256)) << "no highlight left";
    // The caret: a one-pixel column of the text's white, from the rect top down by the font size, right after X.
    const KE::UICharInfo x = CharOf(parts.label, 8);
    const int caretX = 128 + int(std::floor(x.cursorPos.x + x.charWidth));
    int bestRun = 0;
    int bestColumn = -1;
    for (int column = caretX - 1; column <= caretX + 1; ++column)
    {
        int run = 0;
        for (int y = top - 14; y < top; ++y)
            if (typed.At(column, y)[0] > 200 && typed.At(column, y)[2] > 200)
                ++run;
        if (run > bestRun)
        {
            bestRun = run;
            bestColumn = column;
        }
    }
    EXPECT_GE(bestRun, 12) << "caret column near " << caretX;
    int wide = 0;
    for (int y = top - 14; y < top; ++y)
        if (typed.At(bestColumn + 2, y)[0] > 200 && typed.At(bestColumn - 2, y)[0] > 200)
            ++wide;
    EXPECT_LT(wide, 3) << "one unit wide";
}

// The copy buffer: copy of the selection, paste through the single-line paste (line break to a space) and Append
// (control characters dropped); control is the action modifier on platform 2 and command is a plain letter there;
// a password field neither copies nor cuts.
TEST_F(UIInputFieldEditingTest, CopyPasteAndAPasswordThatStaysInTheField)
{
    systeminfo::SetRuntimePlatformForTesting(2);
    fieldtest::Parts parts = MakeField("Field");
    Field* field = parts.field;
    field->set_text(String("hello"));
    Focus(field);
    Key(kC, u'c', kControl);
    Frame();
    EXPECT_EQ("hello", Text(KE::GUIUtility::systemCopyBuffer()));
    EXPECT_EQ("hello", Text(field->text()));

    KE::GUIUtility::set_systemCopyBuffer(String("a\r\nb\tc"));
    Key(kEnd, 0);
    Key(kV, u'v', kControl);
    Frame();
    EXPECT_EQ("helloa bc", Text(field->text()));
    EXPECT_EQ(9, field->caretPosition());

    Heard().clear();
    Key(kX, u'x', kCommand);
    Key(kA, u'a', 0);
    Frame();
    EXPECT_EQ("helloa bcxa", Text(field->text())) << "command is no action modifier here";
    Key(kA, u'a', kControl);
    Key(kX, u'x', kControl);
    Frame();
    EXPECT_EQ("", Text(field->text()));
    EXPECT_EQ("helloa bcxa", Text(KE::GUIUtility::systemCopyBuffer()));
    EXPECT_EQ("change:", Heard().back());

    fieldtest::Parts secret = MakeField("Password");
    secret.field->set_contentType(Field::ContentType::Password);
    secret.field->set_text(String("secret"));
    Focus(secret.field);
    KE::GUIUtility::set_systemCopyBuffer(String("earlier"));
    Heard().clear();
    Key(kC, u'c', kControl);
    Key(kX, u'x', kControl);
    Frame();
    EXPECT_EQ("earlier", Text(KE::GUIUtility::systemCopyBuffer()));
    EXPECT_EQ("secret", Text(secret.field->text()));
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ("******", Text(secret.label->text()));
    Key(kV, u'v', kControl);
    Frame();
    EXPECT_EQ("earlier", Text(secret.field->text())) << "paste replaces the selection";
}

// Editing keys, one or more a frame, from a given text, caret and selection.
TEST_F(UIInputFieldEditingTest, EditingKeys)
{
    fieldtest::Parts parts = MakeField("Field");
    Field* field = parts.field;
    struct Press
    {
        int key;
        uint16_t character;
        int modifiers;
    };
    struct Row
    {
        const char* name;
        Field::LineType lineType;
        int32_t limit;
        std::string text;
        int32_t anchor;
        int32_t end;
        std::vector<Press> keys;
        std::string after;
        int32_t caret;
        std::vector<std::string> heard;
        bool focused;
    };
    using L = Field::LineType;
    const Row rows[] = {
        {"backspace at 0", L::SingleLine, 0, "abc", 0, 0, {{kBackspace, 8, 0}}, "abc", 0, {}, true},
        {"backspace", L::SingleLine, 0, "abc", 2, 2, {{kBackspace, 8, 0}}, "ac", 1, {"change:ac"}, true},
        {"backspace selection", L::SingleLine, 0, "abcd", 3, 1, {{kBackspace, 8, 0}}, "ad", 1, {"change:ad"}, true},
        {"delete at the end", L::SingleLine, 0, "abc", 3, 3, {{kDelete, 127, 0}}, "abc", 3, {}, true},
        {"delete", L::SingleLine, 0, "abc", 1, 1, {{kDelete, 127, 0}}, "ac", 1, {"change:ac"}, true},
        {"return single line", L::SingleLine, 0, "abc", 1, 1, {{kReturn, u'\n', 0}}, "abc", 0, {"end:abc"}, false},
        {"return submit", L::MultiLineSubmit, 0, "abc", 1, 1, {{kReturn, u'\n', 0}}, "abc", 0, {"end:abc"}, false},
        {"return newline", L::MultiLineNewline, 0, "abc", 2, 2, {{kReturn, u'\r', 0}}, "ab\nc", 3, {"change:ab\nc"},
         true},
        {"letters without the modifier", L::SingleLine, 0, "", 0, 0,
         {{kA, u'a', 0}, {kC, u'c', 0}, {kV, u'v', 0}, {kX, u'x', kControl}}, "acvx", 4,
         {"change:a", "change:ac", "change:acv", "change:acvx"}, true},
        {"tab single line", L::SingleLine, 0, "ab", 2, 2, {{kTab, u'\t', 0}}, "ab", 2, {}, true},
        {"tab multi-line", L::MultiLineNewline, 0, "ab", 2, 2, {{kTab, u'\t', 0}}, "ab\t", 3, {"change:ab\t"}, true},
        {"control character and 127", L::SingleLine, 0, "ab", 2, 2, {{0, 1, 0}, {0, 127, 0}}, "ab", 2, {}, true},
        {"limit with a selection", L::SingleLine, 3, "abc", 0, 1, {{0, u'z', 0}}, "zbc", 1, {"change:zbc"}, true},
        {"limit without", L::SingleLine, 3, "abc", 3, 3, {{0, u'z', 0}}, "abc", 3, {}, true},
    };
    for (const Row& row : rows)
    {
        field->set_lineType(row.lineType);
        field->set_characterLimit(row.limit);
        field->set_text(String(row.text));
        if (!field->isFocused())
            Focus(field);
        Place(field, row.anchor, row.end);
        Heard().clear();
        for (const Press& press : row.keys)
            Key(press.key, press.character, press.modifiers);
        Frame();
        EXPECT_EQ(row.after, Text(field->text())) << row.name;
        EXPECT_EQ(row.heard, Heard()) << row.name;
        EXPECT_EQ(row.focused, field->isFocused()) << row.name;
        EXPECT_EQ(row.caret, field->caretPosition()) << row.name;
        EXPECT_EQ(row.caret, field->caretSelectPos()) << row.name;
    }

    // Escape restores the text held at activation.
    field->DeactivateInputField();
    field->set_lineType(L::SingleLine);
    field->set_characterLimit(0);
    field->set_text(String("orig"));
    Focus(field);
    field->set_text(String("changed"));
    Heard().clear();
    Key(kEscape, 27);
    Frame();
    EXPECT_EQ((std::vector<std::string>{"change:orig", "end:orig"}), Heard());
    EXPECT_TRUE(field->wasCanceled());

    // Several keys in one frame: the label is rebuilt once.
    field->set_text(String(""));
    Focus(field);
    ListenToLabel(parts.label);
    Heard().clear();
    for (char16_t c : std::u16string(u"abcd"))
        Key(0, c);
    Key(kBackspace, 8);
    Frame();
    EXPECT_EQ("abc", Text(parts.label->text()));
    EXPECT_EQ(1u, CountHeard("dirty"));
}

// Caret moves by character, word, line and text end, with and without shift.
TEST_F(UIInputFieldEditingTest, CaretMoves)
{
    fieldtest::FieldOptions tall;
    tall.height = 120.0f;
    fieldtest::Parts parts = MakeField("Field", tall);
    Field* field = parts.field;
    struct Row
    {
        const char* name;
        Field::LineType lineType;
        std::string text;
        int32_t anchor;
        int32_t end;
        int key;
        int modifiers;
        int32_t anchorAfter;
        int32_t endAfter;
    };
    using L = Field::LineType;
    const Row rows[] = {
        {"word right", L::SingleLine, "ab cd", 0, 0, kRight, kCommand, 3, 3},
        {"word right again", L::SingleLine, "ab cd", 3, 3, kRight, kCommand, 5, 5},
        {"word left", L::SingleLine, "ab cd", 5, 5, kLeft, kCommand, 3, 3},
        {"word left again", L::SingleLine, "ab cd", 3, 3, kLeft, kCommand, 0, 0},
        {"shift left", L::SingleLine, "ab cd", 5, 5, kLeft, kShift, 5, 4},
        {"shift left twice", L::SingleLine, "ab cd", 5, 4, kLeft, kShift, 5, 3},
        {"left collapses", L::SingleLine, "ab cd", 5, 3, kLeft, 0, 3, 3},
        {"right collapses", L::SingleLine, "ab cd", 1, 3, kRight, 0, 3, 3},
        {"up at the end", L::MultiLineNewline, "ab\ncd\nef", 8, 8, kUp, 0, 0, 0},
        {"down at the end", L::MultiLineNewline, "ab\ncd\nef", 8, 8, kDown, 0, 8, 8},
        {"down a line", L::MultiLineNewline, "ab\ncd\nef", 1, 1, kDown, 0, 5, 5},
        {"up a line", L::MultiLineNewline, "ab\ncd\nef", 4, 4, kUp, 0, 1, 1},
        {"single-line up", L::SingleLine, "abc", 2, 2, kUp, 0, 0, 0},
        {"single-line down", L::SingleLine, "abc", 1, 1, kDown, 0, 3, 3},
        {"home", L::SingleLine, "abc", 2, 2, kHome, 0, 0, 0},
        {"shift home", L::SingleLine, "abc", 2, 2, kHome, kShift, 2, 0},
        {"end", L::SingleLine, "abc", 1, 1, kEnd, 0, 3, 3},
        {"shift end", L::SingleLine, "abc", 1, 1, kEnd, kShift, 1, 3},
    };
    for (const Row& row : rows)
    {
        field->set_lineType(row.lineType);
        field->set_text(String(row.text));
        if (!field->isFocused())
            Focus(field);
        Place(field, row.anchor, row.end);
        field->UpdateLabel();
        Key(row.key, 0, row.modifiers);
        Frame();
        EXPECT_EQ(row.anchorAfter, field->caretPosition()) << row.name;
        EXPECT_EQ(row.endAfter, field->caretSelectPos()) << row.name;
    }
}

// What the label shows: the window of a long single-line text around the caret, a multi-line window, password
// asterisks, the placeholder for an empty text, and an IME composition at the caret.
TEST_F(UIInputFieldEditingTest, ShownTextAndItsWindow)
{
    fieldtest::Parts parts = MakeLongField();
    Field* field = parts.field;
    const std::string text = kLongText;
    Frame();
    const std::string unfocused = Text(parts.label->text());
    ASSERT_LT(unfocused.size(), text.size());
    EXPECT_EQ(text.substr(0, unfocused.size()), unfocused) << "unfocused: the start that fits";
    Focus(field);
    Key(kEnd, 0);
    Frame();
    const std::string shown = Text(parts.label->text());
    ASSERT_LT(shown.size(), text.size());
    EXPECT_GT(shown.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - shown.size()), shown) << "the last characters that fit";
    EXPECT_EQ(int32_t(text.size()), field->m_DrawEnd);
    EXPECT_EQ(int32_t(text.size() - shown.size()), field->m_DrawStart);

    const int32_t start = field->m_DrawStart;
    Place(field, start, start);
    Key(kLeft, 0);
    Frame();
    EXPECT_EQ(start - 1, field->caretPosition());
    EXPECT_EQ(start - 1, field->m_DrawStart) << "the window starts at the caret";
    EXPECT_EQ(text.substr(size_t(start - 1), Text(parts.label->text()).size()), Text(parts.label->text()));

    // Multi-line: two lines fit; the window grows down from its start, then up when no line follows.
    fieldtest::Parts multi = MakeTwoLineField("a\nb\nc\nd");
    Focus(multi.field);
    Key(kHome, 0);
    Frame();
    EXPECT_EQ("a\nb\n", Text(multi.label->text()));
    KE::TextGenerator* whole = multi.field->cachedInputTextGenerator();
    ASSERT_EQ(4, whole->lineCount());
    int32_t drawStart = 6;
    int32_t drawEnd = 8;
    multi.field->SetDrawRangeToContainCaretPosition(whole, 6, drawStart, drawEnd);
    EXPECT_EQ(4, drawStart) << "grown up by a line";
    EXPECT_EQ(7, drawEnd);
    Key(kEnd, 0);
    Frame();
    EXPECT_EQ("c\nd", Text(multi.label->text())) << "the caret line ends the window";

    // A password shows one asterisk a character, and the caret stands after the asterisks.
    fieldtest::Parts secret = MakeField("Password");
    secret.field->set_contentType(Field::ContentType::Password);
    secret.field->set_caretBlinkRate(0.0f);
    secret.field->set_text(String("abc"));
    Focus(secret.field);
    Key(kEnd, 0);
    Frame();
    EXPECT_EQ("***", Text(secret.label->text()));
    const std::vector<KE::UIVertex> caret = FieldQuads(secret.field);
    ASSERT_EQ(4u, caret.size());
    const KE::UICharInfo third = CharOf(secret.label, 2);
    EXPECT_NEAR((third.cursorPos.x + third.charWidth) / secret.label->pixelsPerUnit(), caret[0].position.x, 0.51f);

    // The placeholder shows exactly for an empty text.
    secret.field->set_text(String(""));
    EXPECT_TRUE(secret.placeholder->enabled());
    EXPECT_EQ("", Text(secret.label->text()));
    secret.field->set_text(String("x"));
    EXPECT_FALSE(secret.placeholder->enabled());

    // An IME composition is shown at the caret.
    fieldtest::Parts ime = MakeField("Ime");
    ime.field->set_text(String("ab"));
    Focus(ime.field);
    Place(ime.field, 1, 1);
    GetInputManager().SetCompositionStringForTesting(KorvaStr("ka"));
    ime.field->UpdateLabel();
    EXPECT_EQ("aka", Text(ime.label->text()).substr(0, 3)) << "inserted at the caret";
    EXPECT_EQ(3, ime.field->caretPosition()) << "the composition counts";
}

// The caret quad: one unit wide at the cursor, its top the rect top less the lines above, its height the font size
// or the best-fit size, its colour the text's at creation; a selection over three lines gives three quads, and an
// end right of the rect is clamped to it.
TEST_F(UIInputFieldEditingTest, CaretAndHighlightQuads)
{
    fieldtest::FieldOptions tall;
    tall.height = 120.0f;
    fieldtest::Parts parts = MakeField("Field", tall);
    Field* field = parts.field;
    field->set_caretBlinkRate(0.0f);
    field->set_lineType(Field::LineType::MultiLineNewline);
    field->set_text(String("ab\ncd\nef"));
    Focus(field);
    Place(field, 4, 4);
    field->UpdateLabel();
    Frame();
    std::vector<KE::UIVertex> caret = FieldQuads(field);
    ASSERT_EQ(4u, caret.size());
    const KE::Rect rect = parts.label->rectTransform()->rect();
    const KE::UICharInfo c = CharOf(parts.label, 4);
    const float lineHeight = float(parts.label->cachedTextGenerator()->lines()->At(0).height);
    EXPECT_NEAR(c.cursorPos.x, caret[0].position.x, 0.51f);
    EXPECT_FLOAT_EQ(caret[0].position.x + 1.0f, caret[1].position.x) << "one unit wide";
    EXPECT_NEAR(rect.yMax() - lineHeight, caret[2].position.y, 0.51f) << "below the first line";
    EXPECT_FLOAT_EQ(14.0f, caret[2].position.y - caret[1].position.y) << "the font size";
    EXPECT_EQ(255, caret[0].color.r);

    // The colour stays the one of its creation.
    parts.label->set_color(KE::Color(1.0f, 0.0f, 0.0f, 1.0f));
    caret = FieldQuads(field);
    ASSERT_EQ(4u, caret.size());
    EXPECT_EQ(255, caret[0].color.g);

    // Best fit: the generator's size.
    parts.label->set_resizeTextForBestFit(true);
    Frame();
    caret = FieldQuads(field);
    ASSERT_EQ(4u, caret.size());
    const float bestFit = float(parts.label->cachedTextGenerator()->fontSizeUsedForBestFit());
    EXPECT_FLOAT_EQ(bestFit / parts.label->pixelsPerUnit(), caret[2].position.y - caret[1].position.y);
    parts.label->set_resizeTextForBestFit(false);
    Frame();

    // A selection over the three lines: one quad a line, from the start character to the last selected one.
    Place(field, 1, 7);
    field->UpdateLabel();
    Frame();
    const std::vector<KE::UIVertex> quads = FieldQuads(field);
    ASSERT_EQ(12u, quads.size());
    EXPECT_NEAR(CharOf(parts.label, 1).cursorPos.x, quads[0].position.x, 0.51f);
    EXPECT_NEAR(CharOf(parts.label, 3).cursorPos.x, quads[4].position.x, 0.51f) << "the middle line whole";
    const KE::UICharInfo e = CharOf(parts.label, 6);
    EXPECT_NEAR(e.cursorPos.x + e.charWidth, quads[9].position.x, 0.51f) << "up to the last selected character";
    EXPECT_GT(quads[0].position.y, quads[4].position.y);
    EXPECT_EQ(168, quads[0].color.r);
    EXPECT_EQ(192, quads[0].color.a);

    // A highlight whose end lies right of the rect ends at its right edge.
    fieldtest::FieldOptions narrow;
    narrow.width = 30.0f;
    fieldtest::Parts overflow = MakeField("Overflow", narrow);
    overflow.label->set_horizontalOverflow(KE::HorizontalWrapMode::Overflow);
    overflow.field->set_lineType(Field::LineType::MultiLineNewline);
    overflow.field->set_text(String("wwwwwwww"));
    Focus(overflow.field);
    Frame();
    const std::vector<KE::UIVertex> clamped = FieldQuads(overflow.field);
    ASSERT_EQ(4u, clamped.size());
    EXPECT_FLOAT_EQ(overflow.label->rectTransform()->rect().xMax(), clamped[1].position.x);
}

// The caret object: named after the field, hidden (52), first child of the label's parent, on the field's layer;
// in keyboard mode it follows the label's placement within a frame, and without the field's own input line nothing
// is drawn.
TEST_F(UIInputFieldEditingTest, CaretObject)
{
    fieldtest::Parts parts = MakeField("Name Field");
    Field* field = parts.field;
    fieldtest::NativeOf(field).SetLayer(5);
    field->set_text(String("abc"));
    Focus(field);
    Frame();
    KE::Ref<KE::RectTransform> caret(field->caretRectTrans);
    ASSERT_TRUE(caret);
    KE::Ref<KE::GameObject> caretObject = caret->gameObject();
    EXPECT_EQ("Name Field Input Caret", caretObject->name());
    EXPECT_EQ(52, Object::IDToPointer(caretObject->GetInstanceID())->GetHideFlags());
    EXPECT_EQ(5, caretObject->layer());
    EXPECT_EQ(field->transform().Get(), caret->parent().Get());
    EXPECT_EQ(caret.Get(), field->transform()->GetChild(0).Get()) << "drawn first";
    KE::Ref<KUI::LayoutElement> element = caretObject->GetComponent<KUI::LayoutElement>();
    ASSERT_TRUE(element);
    EXPECT_TRUE(element->ignoreLayout()) << "left out of layout groups";
    field->DeactivateInputField();

    // Keyboard mode on the phone platform, the field's own input line hidden: the caret object follows the label.
    systeminfo::SetRuntimePlatformForTesting(systeminfo::kRuntimePlatformIPhonePlayer);
    shelldouble::Config().keyboardActive = 1;
    field->set_shouldHideMobileInput(true);
    field->ActivateInputField();
    Frame();
    ASSERT_TRUE(field->isFocused());
    parts.label->rectTransform()->set_anchoredPosition(KE::Vector2(7.0f, -3.0f));
    parts.label->rectTransform()->set_sizeDelta(KE::Vector2(150.0f, 30.0f));
    Frame();
    EXPECT_EQ(7.0f, caret->anchoredPosition().x);
    EXPECT_EQ(-3.0f, caret->anchoredPosition().y);
    EXPECT_EQ(150.0f, caret->sizeDelta().x);
    field->DeactivateInputField();

    // With the input line shown, a new field draws nothing and makes no caret object.
    fieldtest::Parts shownLine = MakeField("Shown");
    shownLine.field->ActivateInputField();
    Frame();
    Frame();
    EXPECT_TRUE(shownLine.field->isFocused());
    EXPECT_EQ(nullptr, shownLine.field->caretRectTrans);
}

// Blinking on the unscaled clock: steady at rate 0; at 1.7 on and off about 0.588 s each; a label update of a
// non-empty text shows the caret again.
TEST_F(UIInputFieldEditingTest, CaretBlinks)
{
    fieldtest::Parts parts = MakeField("Field");
    Field* field = parts.field;
    field->set_text(String("abc"));
    field->set_caretBlinkRate(0.0f);
    Focus(field);
    for (int i = 0; i < 30; ++i)
    {
        Frame();
        ASSERT_TRUE(field->m_CaretVisible) << i;
    }

    field->set_caretBlinkRate(1.7f);
    std::vector<float> toggles;
    bool visible = field->m_CaretVisible;
    const float began = KE::Time::unscaledTime();
    while (KE::Time::unscaledTime() - began < 2.5f)
    {
        Frame();
        if (field->m_CaretVisible != visible)
        {
            visible = field->m_CaretVisible;
            toggles.push_back(KE::Time::unscaledTime());
        }
    }
    ASSERT_GE(toggles.size(), 3u);
    for (size_t i = 1; i < toggles.size(); ++i)
        EXPECT_NEAR(1.0f / 1.7f, toggles[i] - toggles[i - 1], 2.5f * KE::Time::unscaledDeltaTime()) << i;

    while (field->m_CaretVisible)
        Frame();
    field->set_text(String("abcd"));
    EXPECT_TRUE(field->m_CaretVisible) << "shown again at the label update";
}

// Presses: ignored for the right button, without a label or with a keyboard handle; on an unfocused field they only
// select it; on a focused one they place the caret by the half of the character pressed, at the end below the
// text and at the window start above it; with a touch keyboard the press opens it on the next frame.
TEST_F(UIInputFieldEditingTest, PressesPlaceTheCaret)
{
    fieldtest::FieldOptions tall;
    tall.height = 120.0f;
    fieldtest::Parts parts = MakeField("Field", tall);
    Field* field = parts.field;
    field->set_lineType(Field::LineType::MultiLineNewline);
    field->set_text(String("abcd\nefgh"));
    Frame();
    ES::PointerEventData* press = ES::PointerEventData::New(m_System);
    auto pressAt = [&](float x, float y, ES::PointerEventData::InputButton button) {
        press->button = int32_t(button);
        press->position = KE::Vector2(x, y);
        field->OnPointerDown(press);
    };
    using B = ES::PointerEventData::InputButton;
    pressAt(130, 140, B::Right);
    EXPECT_FALSE(m_System->currentSelectedGameObject()) << "right button";
    Field::m_Keyboard = KE::TouchScreenKeyboard::Open(String(""), KE::TouchScreenKeyboardType::Default, false, false);
    pressAt(130, 140, B::Left);
    EXPECT_FALSE(m_System->currentSelectedGameObject()) << "a keyboard handle";
    Field::m_Keyboard = nullptr;
    pressAt(130, 140, B::Left);
    EXPECT_TRUE(m_System->currentSelectedGameObject()) << "selected";
    EXPECT_FALSE(field->isFocused());
    EXPECT_EQ(0, field->caretPosition()) << "the caret stays";
    Frame();
    ASSERT_TRUE(field->isFocused());

    const KE::UICharInfo b = CharOf(parts.label, 1);
    const float top = 128.0f + 60.0f;
    const float firstLine = top - 5.0f;
    pressAt(128.0f + b.cursorPos.x + b.charWidth * 0.75f, firstLine, B::Left);
    EXPECT_EQ(2, field->caretPosition()) << "right half: after";
    EXPECT_EQ(2, field->caretSelectPos());
    pressAt(128.0f + b.cursorPos.x + b.charWidth * 0.25f, firstLine, B::Left);
    EXPECT_EQ(1, field->caretPosition()) << "left half: before";
    pressAt(128.0f + b.cursorPos.x, 70.0f, B::Left);
    EXPECT_EQ(9, field->caretPosition()) << "below the text: the end";
    pressAt(128.0f + b.cursorPos.x + b.charWidth, top + 10.0f, B::Left);
    EXPECT_EQ(field->m_DrawStart, field->caretPosition()) << "above the text: the window start";

    // No label: nothing.
    fieldtest::FieldOptions noText;
    noText.withText = false;
    fieldtest::Parts bare = MakeField("Bare", noText);
    m_System->SetSelectedGameObject(nullptr);
    press->position = KE::Vector2(128, 128);
    bare.field->OnPointerDown(press);
    EXPECT_FALSE(m_System->currentSelectedGameObject());

    // With the touch keyboard and no handle, a press opens the keyboard on the next frame.
    systeminfo::SetRuntimePlatformForTesting(systeminfo::kRuntimePlatformIPhonePlayer);
    field->DeactivateInputField();
    const size_t before = shelldouble::CountOf("KorvaKeyboard_Show(abcd\nefgh,0,0,1,0,0,)");
    field->OnPointerDown(press);
    EXPECT_FALSE(field->isFocused());
    Frame();
    EXPECT_TRUE(field->isFocused());
    EXPECT_EQ(before + 1, shelldouble::CountOf("KorvaKeyboard_Show(abcd\nefgh,0,0,1,0,0,)"));
}

// Dragging out of a scrolled single-line field to its left extends the selection a character every 0.05 s and
// scrolls the window; coming back in stops it at the next step.
TEST_F(UIInputFieldEditingTest, DragsOutsideTheRect)
{
    fieldtest::Parts parts = MakeLongField();
    Field* field = parts.field;
    Focus(field);
    Key(kEnd, 0);
    Frame();
    const int32_t scrolled = field->m_DrawStart;
    ASSERT_GT(scrolled, 5);

    // Frames of 0.025 s. Pressed inside near the right end, then dragged to the left of the field and held there.
    SetTestFrameSeconds(0.0125);
    Touch(UITouchPhaseBegan, 128 + 35, 128);
    const int32_t pressed = field->caretSelectPos();
    EXPECT_GT(pressed, scrolled);
    Touch(UITouchPhaseMoved, 128 + 10, 128);
    Touch(UITouchPhaseMoved, 128 - 60, 128);
    ASSERT_TRUE(field->m_UpdateDrag);
    ASSERT_TRUE(field->m_DragPositionOutOfBounds);
    // One character a step, the steps 0.05 s apart.
    HoldOutside(field, 128 - 60, 128, 16, 0.05f);
    EXPECT_LT(field->m_DrawStart, scrolled) << "the window follows";
    EXPECT_EQ(field->caretSelectPos(), field->m_DrawStart);
    EXPECT_EQ(pressed, field->caretPosition()) << "only the selection end moves";

    // Back inside: the next step stops it.
    Touch(UITouchPhaseMoved, 128, 128);
    Frame();
    const int32_t stopped = field->caretSelectPos();
    for (int i = 0; i < 4; ++i)
        Frame();
    EXPECT_EQ(stopped, field->caretSelectPos());
    EXPECT_EQ(nullptr, field->m_DragCoroutine);
    Touch(UITouchPhaseEnded, 128, 128);
    EXPECT_FALSE(field->m_UpdateDrag);

}

// Screen points to the label's local space on an overlay canvas: through the label's transform.
TEST_F(UIInputFieldEditingTest, ScreenToLocalByCanvasMode)
{
    fieldtest::Parts parts = MakeField("Field");
    Frame();
    const KE::Vector2 overlay = parts.field->ScreenToLocal(KE::Vector2(140.0f, 100.0f));
    EXPECT_NEAR(12.0f, overlay.x, 1e-3f);
    EXPECT_NEAR(-28.0f, overlay.y, 1e-3f);
}

// Dragging out of a multi-line field above it moves the selection end a line every 0.1 s.
TEST_F(UIInputFieldEditingTest, MultiLineDragOutside)
{
    SetTestFrameSeconds(0.0125);
    fieldtest::Parts multi = MakeTwoLineField("a\nb\nc\nd\ne\nf\ng\nh");
    Focus(multi.field);
    Key(kEnd, 0);
    Frame();
    // Pressed at the start of the last shown line, then dragged above the field.
    Touch(UITouchPhaseBegan, 29, 126);
    EXPECT_EQ(14, multi.field->caretSelectPos());
    Touch(UITouchPhaseMoved, 29, 135);
    Touch(UITouchPhaseMoved, 29, 128 + 40);
    ASSERT_TRUE(multi.field->m_DragPositionOutOfBounds);
    HoldOutside(multi.field, 29, 128 + 40, 24, 0.1f);
    EXPECT_LT(multi.field->m_DrawStart, 12) << "the window follows";
    Touch(UITouchPhaseEnded, 29, 128 + 40);
}
