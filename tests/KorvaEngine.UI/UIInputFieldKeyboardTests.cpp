// Input fields in whole players in keyboard mode (this platform's): an event system, a 256 x 256 overlay canvas and
// fields with a label and a placeholder, the on-screen keyboard played by the shell device double (its text, active,
// done and cancelled answers, and its record of shows, hides and text writes). Each test runs in a process of its
// own.
#include "UIInputFieldTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine/Application.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/DeviceServices.h"
#include "fakes/ShellDeviceDouble.h"

namespace KE = KorvaEngine;
namespace KUI = KorvaEngine::UI;
namespace ES = KorvaEngine::EventSystems;

namespace
{
using Field = KUI::InputField;
using fieldtest::Heard;
using fieldtest::String;
using fieldtest::Text;

// Drives input fields through whole frames against a scripted keyboard. A test sets the answers in
// shelldouble::Config(), lets Frame() make the field poll them, then compares the events in
// Heard() and the keyboard calls recorded since a mark. Both records grow as the test runs, so a
// step clears Heard() or takes Mark() just before the action it checks. The config keeps its
// values until they are set again, so closing answers left over from one edit would end the next
// one as well. Activation is a request that a later frame carries out, which is why the helpers
// run a frame before they return.
class UIInputFieldKeyboardTest : public fieldtest::InputFieldPlayerTest
{
protected:
    // Calls PlayerFrameFixture::SetUp by its qualified name and then starts the field player
    // itself, in that order, because the player needs the fixture underneath it.
    void SetUp() override
    {
        PlayerFrameFixture::SetUp();
        StartFieldPlayer(false, KORVA_TEST_OUTPUT_DIR);
        // An edit ends as soon as the keyboard reports itself inactive, so it has to answer active
        // before a field is focused; otherwise the first frames would already close the edit.
        shelldouble::Config().keyboardActive = 1;
    }

    // Hides the base MakeField and forwards to it with the two switches copied into FieldOptions;
    // the other options keep their defaults. The base call must stay qualified, since an
    // unqualified one would find just this overload.
    fieldtest::Parts MakeField(const char* name, bool withText = true, bool withFont = true)
    {
        fieldtest::FieldOptions options;
        options.withText = withText;
        options.withFont = withFont;
        return InputFieldPlayerTest::MakeField(name, options);
    }

    // The keyboard calls recorded since the mark.
    static std::vector<std::string> CallsSince(size_t mark)
    {
        std::vector<std::string> calls;
        const std::vector<std::string>& all = shelldouble::Calls();
        // The mark counts every recorded shell call while the result holds keyboard calls alone,
        // so the mark is an index into the full record and not into the returned list. Searching
        // backwards from position 0 can match only at the start, which makes rfind a prefix test.
        for (size_t i = mark; i < all.size(); ++i)
            if (all[i].rfind("KorvaKeyboard_", 0) == 0)
                calls.push_back(all[i]);
        return calls;
    }

    // The index the next recorded call will get. Take it after the preparation and directly before
    // the action, or calls made by the preparation show up in CallsSince.
    static size_t Mark() { return shelldouble::Calls().size(); }

    // Activates and runs the frame that opens the keyboard; the keyboard then holds the field's text.
    void Focus(Field* field)
    {
        field->ActivateInputField();
        Frame();
        // A fatal assertion in a helper leaves the helper only; the calling test still runs on, so
        // later failures in it may just follow from this one.
        ASSERT_TRUE(field->isFocused());
    }

    // Replaces the whole keyboard text instead of appending to it, as a keyboard that owns its
    // text would report it: typing "there" after "hi " is Type("hi there"). The frame then lets
    // the focused field copy it; with no focused field the text goes nowhere.
    void Type(const std::string& keyboardText)
    {
        shelldouble::Config().keyboardText = keyboardText;
        Frame();
    }

};

// Compares instance IDs, so different references to one game object count as the same. With
// nothing selected the result is false, not an error.
bool FieldIsSelected(ES::EventSystem* system, Field* field)
{
    KE::Ref<KE::GameObject> selected = system->currentSelectedGameObject();
    return selected && selected->GetInstanceID() == field->gameObject()->GetInstanceID();
}
}

// Activation opens the keyboard on the next LateUpdate with the field's text, type and flags; typing reaches the
// text, onValueChange and the label every frame; done ends the edit once and closes the keyboard.
TEST_F(UIInputFieldKeyboardTest, TypedTextReachesTheFieldAndDoneEndsTheEditOnce)
{
    fieldtest::Parts parts = MakeField("Field");
    Field* field = parts.field;
    field->set_text(String("hi"));
    // Setting the text has already sent a change event; dropping it here lets the later
    // comparisons cover the edit alone.
    Heard().clear();
    Frame();
    EXPECT_FALSE(parts.placeholder->enabled()) << "text shown";
    EXPECT_EQ("hi", Text(parts.label->text()));

    size_t mark = Mark();
    field->ActivateInputField();
    EXPECT_TRUE(CallsSince(mark).empty()) << "nothing before the next LateUpdate";
    EXPECT_FALSE(field->isFocused());
    Frame();
    // The hide flag is written before the keyboard is shown. In the Show record the field's text
    // comes first and the keyboard type second; the flags after them for autocorrection, multiple
    // lines and hidden input are told apart by the rows of the next test.
    EXPECT_EQ((std::vector<std::string>{"KorvaKeyboard_SetInputHidden(0)", "KorvaKeyboard_Show(hi,0,0,0,0,0,)"}),
              CallsSince(mark));
    EXPECT_TRUE(field->isFocused());
    EXPECT_TRUE(FieldIsSelected(m_System, field));
    EXPECT_TRUE(Heard().empty());

    // Each entry is the full keyboard text after some typing, so two frames give exactly two
    // change events.
    for (const char* typed : {"hi t", "hi there"})
    {
        Type(typed);
        EXPECT_EQ(typed, Text(field->text()));
        EXPECT_EQ(typed, Text(parts.label->text()));
        EXPECT_EQ("change:" + std::string(typed), Heard().back());
    }
    EXPECT_EQ(2u, Heard().size());
    // The keyboard still holds "hi there" in this frame, so the field reads the same text again
    // and has to notice that nothing differs.
    Frame();
    EXPECT_EQ(2u, Heard().size()) << "unchanged text sends nothing";

    mark = Mark();
    shelldouble::Config().keyboardDone = 1;
    Frame();
    // The whole history is compared: finishing adds one end event and no further change, because
    // the last text had already been copied in an earlier frame.
    EXPECT_EQ((std::vector<std::string>{"change:hi t", "change:hi there", "end:hi there"}), Heard());
    EXPECT_EQ((std::vector<std::string>{"KorvaKeyboard_Hide()"}), CallsSince(mark));
    EXPECT_FALSE(field->isFocused());
    EXPECT_FALSE(field->wasCanceled());
    // The keyboard keeps answering done in these frames. The field has lost focus, so it must no
    // longer react to that answer.
    Frame();
    Frame();
    EXPECT_EQ(3u, Heard().size()) << "once";
    EXPECT_EQ("hi there", Text(field->text()));
}

// Requests without a label, a font, an active or interactable field are ignored; the keyboard opened otherwise
// follows the content type and line type, and hides its input line as shouldHideMobileInput says.
TEST_F(UIInputFieldKeyboardTest, ActivationIsIgnoredOrOpensTheKeyboardTheFieldAsksFor)
{
    struct Ignored
    {
        const char* name;
        bool withText;
        bool withFont;
        // Breaks the finished field just before activation. It is null where the missing label or
        // font, chosen when the field is made, is already the obstacle.
        void (*spoil)(fieldtest::Parts&);
    };
    const Ignored ignored[] = {
        {"no text component", false, true, nullptr},
        {"no font", true, false, nullptr},
        {"inactive", true, true, [](fieldtest::Parts& p) { p.field->set_enabled(false); }},
        {"not interactable", true, true, [](fieldtest::Parts& p) { p.field->set_interactable(false); }},
    };
    for (const Ignored& row : ignored)
    {
        fieldtest::Parts parts = MakeField(row.name, row.withText, row.withFont);
        if (row.spoil != nullptr)
            row.spoil(parts);
        const size_t mark = Mark();
        parts.field->ActivateInputField();
        Frame();
        // A valid request would open the keyboard in the first frame; the second one would reveal
        // a request that had merely been kept pending.
        Frame();
        EXPECT_FALSE(parts.field->isFocused()) << row.name;
        EXPECT_TRUE(CallsSince(mark).empty()) << row.name;
    }

    struct Opened
    {
        Field::ContentType contentType;
        Field::LineType lineType;
        bool hideMobileInput;
        std::string show;
    };
    // Against the plain first row, each later one changes what its setting controls. Autocorrected
    // turns on the first flag after the keyboard type, MultiLineNewline the second, Password the
    // third. Pin combines type 4 with the hidden-input flag, and EmailAddress uses type 7 with no
    // flag. The autocorrected row also asks for a hidden input line, which shows in the separate
    // SetInputHidden call and leaves the Show arguments alone.
    const Opened opened[] = {
        {Field::ContentType::Standard, Field::LineType::SingleLine, false, "KorvaKeyboard_Show(ab,0,0,0,0,0,)"},
        {Field::ContentType::Autocorrected, Field::LineType::SingleLine, true, "KorvaKeyboard_Show(ab,0,1,0,0,0,)"},
        {Field::ContentType::Password, Field::LineType::SingleLine, false, "KorvaKeyboard_Show(ab,0,0,0,1,0,)"},
        {Field::ContentType::Pin, Field::LineType::SingleLine, false, "KorvaKeyboard_Show(ab,4,0,0,1,0,)"},
        {Field::ContentType::Standard, Field::LineType::MultiLineNewline, false, "KorvaKeyboard_Show(ab,0,0,1,0,0,)"},
        {Field::ContentType::EmailAddress, Field::LineType::SingleLine, false, "KorvaKeyboard_Show(ab,7,0,0,0,0,)"},
    };
    for (const Opened& row : opened)
    {
        fieldtest::Parts parts = MakeField("Opened");
        parts.field->set_text(String("ab"));
        parts.field->set_contentType(row.contentType);
        parts.field->set_lineType(row.lineType);
        parts.field->set_shouldHideMobileInput(row.hideMobileInput);
        // Taken after the setters, so the comparison covers just the two calls that opening makes.
        const size_t mark = Mark();
        Focus(parts.field);
        EXPECT_EQ((std::vector<std::string>{std::string("KorvaKeyboard_SetInputHidden(") +
                                                (row.hideMobileInput ? "1" : "0") + ")",
                                            row.show}),
                  CallsSince(mark))
            << row.show;
        // Releases the keyboard before the next row. A field that still held it would be ended by
        // the next activation, and its Hide call would come ahead of the two expected ones.
        parts.field->DeactivateInputField();
    }
}

// Focused with the keyboard hidden: a request shows it again with the field's text; a submit on a focused field does
// nothing and focuses an unfocused one on the next frame; a right click does nothing.
TEST_F(UIInputFieldKeyboardTest, RequestsOnAFocusedFieldAndSubmitAndClicks)
{
    fieldtest::Parts parts = MakeField("Field");
    Field* field = parts.field;
    field->set_text(String("ab"));
    Focus(field);
    Type("abc");
    // No frame may run while the keyboard answers inactive, because the focused field would take
    // that as the platform closing it and end the edit. The request is therefore made and checked
    // at once, and the answer is set back to active before the next frame.
    shelldouble::Config().keyboardActive = 0;
    size_t mark = Mark();
    field->ActivateInputField();
    // Showing again differs from opening: the keyboard is shown without a text, the text follows
    // in a call of its own, and the hide flag is not sent again. The text is the edited "abc", not
    // the "ab" the edit began with.
    EXPECT_EQ((std::vector<std::string>{"KorvaKeyboard_Show((null),0,0,0,0,0,)", "KorvaKeyboard_SetText(abc)"}),
              CallsSince(mark))
        << "shown again at once with the field's text";
    shelldouble::Config().keyboardActive = 1;

    mark = Mark();
    field->OnSubmit(m_System->baseEventDataCache());
    Frame();
    EXPECT_TRUE(CallsSince(mark).empty());
    EXPECT_TRUE(field->isFocused());
    // Ends the edit directly, without a frame, so the end event can be read straight away.
    field->DeactivateInputField();
    EXPECT_EQ("end:abc", Heard().back());

    // With nothing selected, the submit alone has to bring the focus back.
    m_System->SetSelectedGameObject(nullptr);
    field->OnSubmit(m_System->baseEventDataCache());
    EXPECT_FALSE(field->isFocused());
    Frame();
    EXPECT_TRUE(field->isFocused()) << "focused on the next frame";
    field->DeactivateInputField();

    // One event object serves both clicks and only its button changes between them, so the button
    // alone decides whether the field is focused. The button is stored as an integer, hence the
    // casts.
    ES::PointerEventData* right = ES::PointerEventData::New(m_System);
    right->button = int32_t(ES::PointerEventData::InputButton::Right);
    field->OnPointerClick(right);
    Frame();
    EXPECT_FALSE(field->isFocused());
    right->button = int32_t(ES::PointerEventData::InputButton::Left);
    field->OnPointerClick(right);
    Frame();
    EXPECT_TRUE(field->isFocused());
}

// Keyboard text copied back: line breaks normalised, validated or decided by onValidateInput alone, cut to the
// limit after filtering, written back when it changed, the caret at the end.
TEST_F(UIInputFieldKeyboardTest, KeyboardTextIsFilteredLimitedAndWrittenBack)
{
    struct Row
    {
        const char* name;
        Field::ContentType contentType;
        Field::LineType lineType;
        // A limit of 0 means no limit, as the rows that use it keep their full length.
        int32_t limit;
        bool validator;
        std::string typed;
        std::string text;
        bool writtenBack;
        bool focusedAfter;
        std::vector<std::string> heard;
    };
    // In "12a345" the letter is dropped first, leaving 12345, and the limit of 4 then gives 1234.
    // For "a-b-c-d" the order matters: cutting to 3 first would leave "a-b" and so "ab", while
    // filtering first gives "abc". Both \r and \x03 turn into \n; the literal is split because
    // "\x03c" would be read as one longer hex escape. A MultiLineSubmit field stops at the line
    // break, keeps "ab" and ends the edit with no change event.
    const Row rows[] = {
        {"integer limit", Field::ContentType::IntegerNumber, Field::LineType::SingleLine, 4, false, "12a345", "1234",
         true, true, {"change:1234"}},
        {"breaks", Field::ContentType::Standard, Field::LineType::MultiLineNewline, 0, false, "a\rb\x03" "c", "a\nb\nc",
         true, true, {"change:a\nb\nc"}},
        {"validator alone", Field::ContentType::IntegerNumber, Field::LineType::SingleLine, 0, true, "ab1c", "ABC",
         true, true, {"change:ABC"}},
        {"limit after filter", Field::ContentType::Alphanumeric, Field::LineType::SingleLine, 3, false, "a-b-c-d", "abc",
         true, true, {"change:abc"}},
        {"plain", Field::ContentType::Standard, Field::LineType::SingleLine, 0, false, "x y", "x y", false, true,
         {"change:x y"}},
        {"submit line", Field::ContentType::Standard, Field::LineType::MultiLineSubmit, 0, false, "ab\ncd", "ab", true,
         false, {"end:ab"}},
    };
    for (const Row& row : rows)
    {
        fieldtest::Parts parts = MakeField(row.name);
        Field* field = parts.field;
        field->set_contentType(row.contentType);
        field->set_lineType(row.lineType);
        field->set_characterLimit(row.limit);
        if (row.validator)
        {
            // Integer validation is in force together with the callback. On its own it would keep
            // just the "1" of "ab1c"; the result "ABC" shows that the callback replaced it instead
            // of running after it.
            field->set_characterValidation(Field::CharacterValidation::Integer);
            field->set_onValidateInput(fieldtest::UpperCaseValidator());
        }
        Focus(field);
        Heard().clear();
        const size_t mark = Mark();
        Type(row.typed);
        EXPECT_EQ(row.text, Text(field->m_Text)) << row.name;
        const std::vector<std::string> calls = CallsSince(mark);
        // The write is searched for among the calls instead of being compared with the whole list,
        // since a row that ends the edit can make other keyboard calls in the same frame.
        const bool writtenBack =
            std::find(calls.begin(), calls.end(), "KorvaKeyboard_SetText(" + row.text + ")") != calls.end();
        EXPECT_EQ(row.writtenBack, writtenBack) << row.name;
        EXPECT_EQ(row.heard, Heard()) << row.name;
        EXPECT_EQ(row.focusedAfter, field->isFocused()) << row.name;
        if (row.focusedAfter)
        {
            // Byte length and UTF-16 length agree here because the expected texts are plain ASCII;
            // a row with other characters would need its length counted in UTF-16 units.
            EXPECT_EQ(int32_t(row.text.size()), field->m_CaretPosition) << row.name;
            EXPECT_EQ(int32_t(row.text.size()), field->m_CaretSelectPosition) << row.name;
            EXPECT_EQ(row.text, Text(field->text())) << row.name;
            // The keyboard now holds the filtered text. Had the raw "12a345" stayed there, the
            // field would meet a text different from its own 1234 again in this frame.
            Frame();
            EXPECT_EQ(row.heard, Heard()) << row.name << ": the written-back text is no change";
            // Gives the keyboard up so that the next row's field starts an edit of its own. The
            // row that submits has already lost focus and skips this block.
            field->DeactivateInputField();
        }
    }
}

// How an edit ends: the platform closing the keyboard confirms it, unless it reports a cancel; done together with
// cancelled cancels; a cancel restores the text of activation with onValueChange and then onEndEdit.
TEST_F(UIInputFieldKeyboardTest, KeyboardClosingConfirmsOrCancelsTheEdit)
{
    struct Row
    {
        const char* name;
        int active;
        int done;
        int canceled;
        std::vector<std::string> heard;
        std::string text;
    };
    // Each edit starts from "hi" and has "hiya" typed. Confirming sends the end event alone,
    // because the change to "hiya" was reported while typing. Cancelling puts "hi" back, which is
    // a change in itself, so the change event comes first and the end event then carries the
    // restored text. The cancel answer wins over both a closed keyboard and a done one.
    const Row rows[] = {
        {"closed by the platform", 0, 0, 0, {"end:hiya"}, "hiya"},
        {"closed and cancelled", 0, 0, 1, {"change:hi", "end:hi"}, "hi"},
        {"done", 1, 1, 0, {"end:hiya"}, "hiya"},
        {"done and cancelled", 1, 1, 1, {"change:hi", "end:hi"}, "hi"},
    };
    for (const Row& row : rows)
    {
        fieldtest::Parts parts = MakeField(row.name);
        parts.field->set_text(String("hi"));
        // The previous row leaves its closing answers in the config. They are reset before Focus,
        // or they would end the new edit before anything was typed.
        shelldouble::Config().keyboardActive = 1;
        shelldouble::Config().keyboardDone = 0;
        shelldouble::Config().keyboardCanceled = 0;
        Focus(parts.field);
        Type("hiya");
        Heard().clear();
        // The three answers are set together before a single frame, so the field sees them as one
        // combined state and not one after another.
        shelldouble::Config().keyboardActive = row.active;
        shelldouble::Config().keyboardDone = row.done;
        shelldouble::Config().keyboardCanceled = row.canceled;
        Frame();
        EXPECT_FALSE(parts.field->isFocused()) << row.name;
        EXPECT_EQ(row.heard, Heard()) << row.name;
        EXPECT_EQ(row.text, Text(parts.field->text())) << row.name;
        EXPECT_EQ(row.text, Text(parts.label->text())) << row.name;
        EXPECT_EQ(row.canceled != 0, parts.field->wasCanceled()) << row.name;
        // The closing answers are still in place in this second frame, so a field that went on
        // polling after its edit would report a second end.
        Frame();
        EXPECT_EQ(row.heard, Heard()) << row.name << ": once";
    }
}

// Deactivation while not interactable, or by disabling, clears focus only; disabling also unhooks the label; a
// second field activated takes the keyboard over and the first one's deactivation closes it.
TEST_F(UIInputFieldKeyboardTest, DeactivationDisablingAndASecondField)
{
    fieldtest::Parts a = MakeField("A");
    Focus(a.field);
    Type("typed");
    Heard().clear();
    size_t mark = Mark();
    // The order is what is tested: the field must already be non-interactable when it is
    // deactivated. Deactivating an interactable field sends the end event, as the earlier tests
    // rely on.
    a.field->set_interactable(false);
    a.field->DeactivateInputField();
    EXPECT_FALSE(a.field->isFocused());
    EXPECT_TRUE(Heard().empty()) << "no onEndEdit";
    EXPECT_TRUE(CallsSince(mark).empty()) << "the keyboard is left open";
    // The keyboard is shared by the fields through a static member. Losing focus this way does not
    // clear it, so the next field is activated with it still open.
    EXPECT_NE(nullptr, Field::m_Keyboard);
    a.field->set_interactable(true);

    fieldtest::Parts b = MakeField("B");
    b.field->set_text(String("bee"));
    // The label follows the field while it is enabled: a label change is undone by the field's label update.
    b.label->set_text(String("zzz"));
    // No frame runs between the label change and this check, so the field must correct its label
    // from inside the label's own change callback.
    EXPECT_EQ("bee", Text(b.label->text()));
    // The edit is opened before the mark and the clear, so the checks below see what disabling
    // does and nothing of the opening.
    Focus(b.field);
    Heard().clear();
    mark = Mark();
    // Disabled, the field is no longer active: the edit ends without onEndEdit and the keyboard stays.
    b.field->set_enabled(false);
    EXPECT_FALSE(b.field->isFocused());
    EXPECT_TRUE(Heard().empty());
    EXPECT_TRUE(CallsSince(mark).empty());
    // The same change as above, now made while the field is disabled. That it stays proves the
    // field no longer listens to the label.
    b.label->set_text(String("zzz"));
    EXPECT_EQ("zzz", Text(b.label->text())) << "callbacks removed";

    fieldtest::Parts c = MakeField("C");
    fieldtest::Parts d = MakeField("D");
    c.field->set_text(String("c"));
    d.field->set_text(String("d"));
    Focus(c.field);
    Heard().clear();
    mark = Mark();
    Focus(d.field);
    EXPECT_FALSE(c.field->isFocused());
    // The first field ends with its text although nothing was typed into it: losing the edit
    // confirms it as it stands.
    EXPECT_EQ((std::vector<std::string>{"end:c"}), Heard());
    // The old edit's Hide has to precede the new Show. In the reverse order, ending the first
    // field would close the keyboard the second one had just opened.
    EXPECT_EQ((std::vector<std::string>{"KorvaKeyboard_Hide()", "KorvaKeyboard_SetInputHidden(0)",
                                        "KorvaKeyboard_Show(d,0,0,0,0,0,)"}),
              CallsSince(mark));
    EXPECT_TRUE(FieldIsSelected(m_System, d.field));
}

// Only the field holding the edit reads and writes the shared keyboard: another field's text stays its own, and
// setting it leaves the keyboard and the edited text alone.
TEST_F(UIInputFieldKeyboardTest, OnlyTheEditedFieldUsesTheSharedKeyboard)
{
    fieldtest::Parts a = MakeField("A");
    fieldtest::Parts b = MakeField("B");
    a.field->set_text(String("start"));
    b.field->set_text(String("bee"));
    // From here A holds the edit, with "start" remembered as the text to go back to on a cancel,
    // while B has a text but no focus.
    Focus(a.field);
    Type("abc");
    EXPECT_EQ("bee", Text(b.field->text()));
    Heard().clear();
    const size_t mark = Mark();
    b.field->set_text(String("x"));
    EXPECT_EQ((std::vector<std::string>{"change:x"}), Heard());
    EXPECT_TRUE(CallsSince(mark).empty()) << "the keyboard is not written";
    // Read from the double itself: the text the keyboard would report on the next frame is still
    // A's, so the frame below has nothing new to copy.
    EXPECT_EQ("abc", shelldouble::Config().keyboardText);
    Frame();
    EXPECT_EQ("abc", Text(a.field->text()));
    EXPECT_EQ("x", Text(b.field->text()));
    EXPECT_EQ(1u, Heard().size()) << "no false change on A";

    Heard().clear();
    // Cancelling checks the remembered text as well. A returns to "start", neither to the typed
    // "abc" nor to the "x" that B was given during the edit.
    shelldouble::Config().keyboardDone = 1;
    shelldouble::Config().keyboardCanceled = 1;
    Frame();
    EXPECT_EQ((std::vector<std::string>{"change:start", "end:start"}), Heard());
}

// Property setters: change detection, the caret on a shorter text, no cut on a lower limit, lower-level settings
// turning the content type into Custom, and the focus transition shown pressed once and then highlighted.
TEST_F(UIInputFieldKeyboardTest, PropertiesAndTheFocusTransition)
{
    fieldtest::Parts parts = MakeField("Field");
    Field* field = parts.field;
    field->set_text(String("hello"));
    // The two caret ends are written straight into the field with different values, so the shorter
    // text below has to pull back both: 5 and 4 each become 2, the length of "he".
    field->m_CaretPosition = 5;
    field->m_CaretSelectPosition = 4;
    Heard().clear();
    field->set_text(String("hello"));
    EXPECT_TRUE(Heard().empty()) << "same text";
    field->set_text(String("he"));
    EXPECT_EQ((std::vector<std::string>{"change:he"}), Heard());
    EXPECT_EQ(2, field->m_CaretPosition);
    EXPECT_EQ(2, field->m_CaretSelectPosition);
    // The limit of 1 is meant to be exceeded. The setter stores the nine characters whole;
    // filtering and cutting belong to text copied from the keyboard.
    field->set_characterLimit(1);
    field->set_text(String("long text"));
    EXPECT_EQ("long text", Text(field->text())) << "neither limited nor validated";
    EXPECT_EQ(2, field->m_CaretPosition) << "a caret inside the text stays";

    struct Row
    {
        const char* name;
        Field::ContentType before;
        void (*set)(Field*);
        Field::ContentType after;
    };
    // Standard and Autocorrected leave the line type open, so changing it keeps them.
    // IntegerNumber fixes it to a single line, so another line type no longer fits and the field
    // becomes Custom. Input type, keyboard type and validation have the same effect once they
    // differ from what the content type had set. Setting the validation EmailAddress already uses
    // is no change and keeps the content type.
    const Row rows[] = {
        {"line type on Standard", Field::ContentType::Standard,
         [](Field* f) { f->set_lineType(Field::LineType::MultiLineNewline); }, Field::ContentType::Standard},
        {"line type on Autocorrected", Field::ContentType::Autocorrected,
         [](Field* f) { f->set_lineType(Field::LineType::MultiLineSubmit); }, Field::ContentType::Autocorrected},
        {"line type on IntegerNumber", Field::ContentType::IntegerNumber,
         [](Field* f) { f->set_lineType(Field::LineType::MultiLineSubmit); }, Field::ContentType::Custom},
        {"input type", Field::ContentType::Standard, [](Field* f) { f->set_inputType(Field::InputType::Password); },
         Field::ContentType::Custom},
        {"keyboard type", Field::ContentType::Name, [](Field* f) { f->set_keyboardType(5); },
         Field::ContentType::Custom},
        {"validation", Field::ContentType::EmailAddress,
         [](Field* f) { f->set_characterValidation(Field::CharacterValidation::Name); }, Field::ContentType::Custom},
        {"same validation", Field::ContentType::EmailAddress,
         [](Field* f) { f->set_characterValidation(Field::CharacterValidation::EmailAddress); },
         Field::ContentType::EmailAddress},
    };
    for (const Row& row : rows)
    {
        // Passing through Custom makes the next call a real change of content type, so its
        // settings are applied afresh after the previous row. Standard and Autocorrected keep the
        // line type they find, hence the explicit SingleLine, and the content type is set once
        // more so that the row surely starts from it.
        field->set_contentType(Field::ContentType::Custom);
        field->set_contentType(row.before);
        field->set_lineType(Field::LineType::SingleLine);
        field->set_contentType(row.before);
        row.set(field);
        EXPECT_EQ(row.after, field->contentType()) << row.name;
    }
    // Relies on the last row of the table, which leaves the field with the EmailAddress settings.
    // A row added after it would change what is read here.
    EXPECT_EQ(int32_t(Field::CharacterValidation::EmailAddress), field->m_CharacterValidation);
    field->set_contentType(Field::ContentType::EmailAddress);
    // This turns the content type into Custom, and Custom applies no settings of its own, so the
    // new value is not overwritten by the switch.
    field->set_characterValidation(Field::CharacterValidation::Name);
    EXPECT_EQ(Field::CharacterValidation::Name, field->characterValidation()) << "the hand-set value stays";
    field->set_keyboardType(5);
    EXPECT_EQ(5, field->keyboardType());

    // A fatal check: on another platform the test stops here and the expectations below are not
    // reached.
    ASSERT_EQ(8, int32_t(KE::Application::platform()));
    EXPECT_FALSE(field->shouldHideMobileInput());
    field->set_shouldHideMobileInput(true);
    EXPECT_TRUE(field->shouldHideMobileInput());

    // Instant transitions tint the background at once.
    const KUI::ColorBlock colors = field->colors();
    auto shown = [&] { return parts.background->canvasRenderer()->GetColor(); };
    // The multiplier scales alpha as well as the colour channels, and the comparison below is
    // exact with no tolerance, so the expected colour has to be computed with the same
    // multiplication.
    auto tinted = [&](KE::Color c) {
        const float m = colors.colorMultiplier();
        return KE::Color(c.r * m, c.g * m, c.b * m, c.a * m);
    };
    auto same = [](KE::Color a, KE::Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; };
    Focus(field);
    // The first Pressed after gaining focus still shows the pressed tint. It uses that one chance
    // up, so both states in the loop below, a second Pressed included, come out highlighted.
    field->DoStateTransition(KUI::Selectable::SelectionState::Pressed, true);
    EXPECT_TRUE(same(tinted(colors.pressedColor()), shown()));
    for (auto state : {KUI::Selectable::SelectionState::Normal, KUI::Selectable::SelectionState::Pressed})
    {
        field->DoStateTransition(state, true);
        EXPECT_TRUE(same(tinted(colors.highlightedColor()), shown())) << int(state);
    }
    field->DeactivateInputField();
    // The same Normal state that looked highlighted during the edit now shows the normal tint, so
    // it is the focus and not the requested state that made the difference.
    field->DoStateTransition(KUI::Selectable::SelectionState::Normal, true);
    EXPECT_TRUE(same(tinted(colors.normalColor()), shown())) << "focus lost";
}

// The serialized fields in their order, with the names older data may use.
TEST_F(UIInputFieldKeyboardTest, SerializedFieldsAndFormerNames)
{
    // Position matters as well as name: a field inserted, removed or moved among these shifts what
    // follows and fails the comparison. An empty list means the field has no older name.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"m_TextComponent", {"text"}},
        {"m_Placeholder", {}},
        {"m_ContentType", {}},
        {"m_InputType", {"inputType"}},
        {"m_AsteriskChar", {"asteriskChar"}},
        {"m_KeyboardType", {"keyboardType"}},
        {"m_LineType", {}},
        {"m_HideMobileInput", {"hideMobileInput"}},
        {"m_CharacterValidation", {"validation"}},
        {"m_CharacterLimit", {"characterLimit"}},
        {"m_EndEdit", {"m_OnSubmit", "onSubmit"}},
        {"m_OnValueChange", {"onValueChange"}},
        {"m_OnValidateInput", {"onValidateInput"}},
        {"m_SelectionColor", {"selectionColor"}},
        {"m_Text", {"mValue"}},
        {"m_CaretBlinkRate", {}},
        {"m_CaretPosition", {}},
    };
    // A null iterator starts the walk at the class's first field; each call then advances it, and
    // a null result ends the loop.
    void* iterator = nullptr;
    std::vector<std::pair<std::string, std::vector<std::string>>> found;
    // The walk runs through all the fields but records no more than the expected number, so fields
    // declared after the serialized ones do not affect the result.
    while (BrannocClassField* field = brannoc_class_get_fields(Field::s_Class, &iterator))
        if (found.size() < expected.size())
            found.push_back({brannoc_field_get_name(field), KE::FormerlySerializedAsAttribute::OldNames(field)});
    EXPECT_EQ(expected, found);

    fieldtest::Parts parts = MakeField("Field");
    // A newly made field must carry these defaults without any setter having run; 42 is the
    // character code of '*'.
    EXPECT_EQ(42, parts.field->asteriskChar());
    EXPECT_FLOAT_EQ(1.7f, parts.field->caretBlinkRate());
    EXPECT_FLOAT_EQ(192.0f / 255.0f, parts.field->selectionColor().a);
    EXPECT_FLOAT_EQ(168.0f / 255.0f, parts.field->selectionColor().r);
    EXPECT_EQ("", Text(parts.field->m_Text));
}

// Every content type sets the four lower-level settings, without notifying anyone.
TEST_F(UIInputFieldKeyboardTest, ContentTypesSetTheLowerLevelSettings)
{
    using C = Field::ContentType;
    using L = Field::LineType;
    using I = Field::InputType;
    using V = Field::CharacterValidation;
    struct Row
    {
        C contentType;
        L lineType;
        I inputType;
        int32_t keyboard;
        V validation;
    };
    // Starting from a multi-line Custom field with odd settings; "unchanged" rows keep them.
    const Row rows[] = {
        {C::Standard, L::MultiLineNewline, I::Standard, 0, V::None},
        {C::Autocorrected, L::MultiLineNewline, I::AutoCorrect, 0, V::None},
        {C::IntegerNumber, L::SingleLine, I::Standard, 4, V::Integer},
        {C::DecimalNumber, L::SingleLine, I::Standard, 2, V::Decimal},
        {C::Alphanumeric, L::SingleLine, I::Standard, 1, V::Alphanumeric},
        {C::Name, L::SingleLine, I::Standard, 0, V::Name},
        {C::EmailAddress, L::SingleLine, I::Standard, 7, V::EmailAddress},
        {C::Password, L::SingleLine, I::Password, 0, V::None},
        {C::Pin, L::SingleLine, I::Password, 4, V::Integer},
        {C::Custom, L::MultiLineNewline, I::AutoCorrect, 6, V::Decimal},
    };
    fieldtest::Parts parts = MakeField("Field");
    Field* field = parts.field;
    for (const Row& row : rows)
    {
        // Written straight into the members, because the setters react to one another and could
        // change the content type on the way. Each row thus starts from the same state, with
        // values that mostly differ from what it expects, so a setting that was not applied is
        // noticed. For Pin the line type becomes SingleLine, the input type Password, the keyboard
        // 4 and the validation Integer.
        field->m_ContentType = int32_t(C::Custom);
        field->m_LineType = int32_t(L::MultiLineNewline);
        field->m_InputType = int32_t(I::AutoCorrect);
        field->m_KeyboardType = 6;
        field->m_CharacterValidation = int32_t(V::Decimal);
        // Setting Custom on a field that is already Custom would prove nothing. Starting from
        // Standard makes it a real change, which must then leave all four odd settings as they
        // are.
        if (row.contentType == C::Custom)
            field->m_ContentType = int32_t(C::Standard);
        Heard().clear();
        field->set_contentType(row.contentType);
        EXPECT_EQ(row.contentType, field->contentType());
        EXPECT_EQ(row.lineType, field->lineType()) << int(row.contentType);
        EXPECT_EQ(row.inputType, field->inputType()) << int(row.contentType);
        EXPECT_EQ(row.keyboard, field->keyboardType()) << int(row.contentType);
        EXPECT_EQ(row.validation, field->characterValidation()) << int(row.contentType);
        EXPECT_TRUE(Heard().empty());
    }
}

// Validation, typed character by character from an empty text at its end, and single insertions.
TEST_F(UIInputFieldKeyboardTest, ValidationAcceptsReplacesAndRejects)
{
    fieldtest::Parts parts = MakeField("Field");
    Field* field = parts.field;
    // Sets the validation member directly, so the content type plays no part, and builds the text
    // up from what was accepted so far.
    auto typeInto = [&](Field::CharacterValidation validation, const std::u16string& typed) {
        field->m_CharacterValidation = int32_t(validation);
        std::u16string text;
        // A result of 0 rejects the character; otherwise the result is what gets stored, possibly
        // in another case. A rejected character does not move the position, so the next one is
        // judged against the kept text: in "1-2" the minus fails at position 1 and the 2 is then
        // tried at that same position.
        for (char16_t ch : typed)
            if (uint16_t accepted = field->ValidateChars(text, int32_t(text.size()), ch))
                text.push_back(char16_t(accepted));
        return text;
    };
    using V = Field::CharacterValidation;
    struct Typed
    {
        V validation;
        std::u16string typed;
        std::u16string kept;
    };
    // Integer takes a minus at the start only, and Decimal a single dot. Name capitalises the
    // first letter and those after a space, lowers the others and keeps one apostrophe. In "a ' b"
    // the apostrophe fails after the space, the second space fails after the first, and b becomes
    // B. The 7 of "élan 7" is dropped but the space before it stays. An emoji arrives as two
    // UTF-16 units, and each is rejected. Alphanumeric refuses é, which Name accepts. EmailAddress
    // drops a second @ and a dot directly after a dot.
    const Typed typed[] = {
        {V::Integer, u"-12", u"-12"},
        {V::Integer, u"1-2", u"12"},
        {V::Integer, u"--1", u"-1"},
        {V::Decimal, u"3.14", u"3.14"},
        {V::Decimal, u".5", u".5"},
        {V::Decimal, u"3.1.4", u"3.14"},
        {V::Alphanumeric, u"aZ-9_ é", u"aZ9"},
        {V::Name, u"john smith", u"John Smith"},
        {V::Name, u"JOHN", u"John"},
        {V::Name, u"o'neil", u"O'neil"},
        {V::Name, u"a  b", u"A B"},
        {V::Name, u"a ' b", u"A B"},
        {V::Name, u"o'n'eil", u"O'neil"},
        {V::Name, u"élan 7", u"Élan "},
        {V::Name, u"a\xD83D\xDE00", u"A"},
        {V::EmailAddress, u"a.b+c_d@x.y", u"a.b+c_d@x.y"},
        {V::EmailAddress, u"a..b", u"a.b"},
        {V::EmailAddress, u"a@b@c", u"a@bc"},
        {V::EmailAddress, u"a b", u"ab"},
        {V::None, u"any \x01 thing", u"any \x01 thing"},
    };
    for (const Typed& row : typed)
        EXPECT_TRUE(row.kept == typeInto(row.validation, row.typed))
            << int(row.validation) << ": " << brannoc::ToUTF8(brannoc_string_new_utf16(
                   brannoc_domain_get(), reinterpret_cast<const uint16_t*>(row.typed.data()), int32_t(row.typed.size())));

    // Here the text already exists and the character goes in at a position inside it, so rules
    // that look at what follows the caret are reached too; typing at the end cannot do that.
    struct Inserted
    {
        V validation;
        std::u16string text;
        int32_t pos;
        char16_t ch;
        char16_t result;
    };
    // Nothing may go in front of an existing minus, neither a digit nor another minus, while "12"
    // takes both at position 0. The dot in "3.1" blocks a second one even ahead of it. A space
    // between "A" and "b" is fine, but not directly before an existing space, and dots in an
    // address behave the same way.
    const Inserted inserted[] = {
        {V::Integer, u"-12", 0, u'-', 0},
        {V::Integer, u"-12", 0, u'5', 0},
        {V::Integer, u"12", 0, u'-', u'-'},
        {V::Integer, u"12", 0, u'5', u'5'},
        {V::Decimal, u"3.1", 0, u'.', 0},
        {V::Name, u"Ab", 1, u' ', u' '},
        {V::Name, u"A b", 1, u' ', 0},
        {V::EmailAddress, u"ab", 1, u'.', u'.'},
        {V::EmailAddress, u"a.b", 1, u'.', 0},
        {V::EmailAddress, u"", 0, u'.', u'.'},
    };
    for (const Inserted& row : inserted)
    {
        field->m_CharacterValidation = int32_t(row.validation);
        EXPECT_EQ(int(row.result), int(field->ValidateChars(row.text, row.pos, row.ch))) << int(row.validation) << " " << row.pos;
    }
    // Through the script-string entry.
    field->m_CharacterValidation = int32_t(V::Integer);
    // Takes the text as a script string, unlike the UTF-16 text used above; "1" with a 7 at its
    // end must pass just as it would there.
    EXPECT_EQ(int(u'7'), int(field->Validate(String("1"), 1, u'7')));
    // Stored as a raw integer, since the member accepts values that no named validation covers.
    field->m_CharacterValidation = 9;
    EXPECT_EQ(0, int(field->ValidateChars(u"", 0, u'a'))) << "an unknown validation rejects";
    // Integer would turn the letter down, so getting it back unchanged shows that the disabled
    // state is decided before the validation. This comes last because the field stays disabled
    // afterwards.
    field->m_CharacterValidation = int32_t(V::Integer);
    field->set_enabled(false);
    EXPECT_EQ(int(u'a'), int(field->ValidateChars(u"", 0, u'a'))) << "a disabled field accepts everything";
}
