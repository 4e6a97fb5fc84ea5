/*
 * Drives the on-screen keyboard through the KorvaKeyboard_ calls and checks the outcome on the
 * controller's own text field, text view and toolbar. In the cases that use the fixture's Start, a
 * Show call fills the controls at once, a Turn then runs the queued showUI that puts them in the
 * view, and UIKeyboardHost plays the system keyboard by typing text or changing its height. Checks
 * of focus or of a newly shown input line therefore come after a Turn. The last case launches the
 * app host itself, with a script of timed input, and makes its requests through KeyboardOnScreen.
 * Status bar height, device model and system version flags are shared by the whole process.
 */
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "Classes/Korva/DeviceInfo.h"
#include "Classes/UI/Keyboard.h"
#include "Platform/QuartzCore/CADisplayLink.h"
#include "Platform/UIKit/UIApplication.h"
#include "Runtime/Input/OnScreenKeyboard.h"
#include "ShellTestSupport.h"

namespace
{
// The source function takes no argument, so a test hands it the model through this variable. A
// change is followed by deviceinfo::ResetCaches, or values cached for the previous model could
// still be used.
std::string KeyboardTestModel;
std::string KeyboardTestModelSource()
{
    return KeyboardTestModel;
}

class KeyboardTest : public ShellTest
{
protected:
    // Puts the shared state back before the base class tears down. The model source goes before
    // the caches are reset, so nothing derived from a test's model is left for the next test.
    void TearDown() override
    {
        UIApplication::SetStatusBarHeight(20);
        deviceinfo::SetModelSource(nullptr);
        deviceinfo::ResetCaches();
        ShellTest::TearDown();
    }

    // The engine running in a 320 x 480 view; the keyboard controller exists from launch on.
    KeyboardDelegate* Start()
    {
        StartEngine();
        KeyboardDelegate* keyboard = KeyboardDelegate::Existing();
        // EXPECT and not ASSERT: gtest's fatal checks return without a value, which a function
        // with a result cannot do.
        EXPECT_NE(keyboard, nullptr) << "made at launch";
        return keyboard;
    }

    static UIView* GLView() { return static_cast<UIView*>(KorvaGetGLView()); }
    // Looks at the direct parent only: a control nested in the toolbar does not count as being in
    // the view.
    static bool InView(const std::shared_ptr<UIView>& view) { return view->superview() == GLView(); }
    static std::string Text() { return static_cast<NSString*>(KorvaKeyboard_GetText())->string(); }
};
}

TEST_F(KeyboardTest, RequestRecordAndInputLineByKeyboardType)
{
    KeyboardDelegate* keyboard = Start();
    // Each row holds the requested type and hide flag, then the expected platform type and hidden
    // state. Types 4, 5 and 6 keep their input line even when hiding is asked for, and the
    // out-of-range 9 and -1 fall back to type 0.
    const struct
    {
        int type;
        bool hideInput;
        int platformType;
        bool inputHidden;
    } rows[] = {
        { 4, true, 4, false }, { 5, true, 5, false }, { 6, true, 6, false }, { 0, true, 0, true }, { 1, true, 1, true },
        { 2, true, 2, true },  { 3, true, 3, true },  { 7, true, 7, true },  { 0, false, 0, false },
        { 9, true, 0, true },  { -1, true, 0, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.type);
        KorvaKeyboard_SetInputHidden(row.hideInput);
        // The numbers after the type ask for no autocorrection and a single line, so the text
        // field is used; the two ones give secure entry and the alert appearance.
        KorvaKeyboard_Show("start", row.type, 0, 0, 1, 1, "hint");
        EXPECT_EQ(keyboard->textField->keyboardType(), row.platformType);
        EXPECT_EQ(keyboard->inputHidden(), row.inputHidden);
        EXPECT_EQ(keyboard->textField->autocorrectionType(), UITextAutocorrectionTypeNo);
        EXPECT_EQ(keyboard->textField->keyboardAppearance(), UIKeyboardAppearanceAlert);
        EXPECT_TRUE(keyboard->textField->isSecureTextEntry());
        EXPECT_EQ(keyboard->textField->placeholder(), "hint");
        Turn(); // showUI
        EXPECT_TRUE(keyboard->textField->isFirstResponder());
        // With the input line hidden the toolbar is hidden too, so the return key itself becomes
        // Done.
        EXPECT_EQ(keyboard->textField->returnKeyType(), row.inputHidden ? UIReturnKeyDone : UIReturnKeyDefault);
        EXPECT_EQ(keyboard->toolbar->isHidden(), row.inputHidden);
        EXPECT_EQ(keyboard->textField->isHidden(), row.inputHidden);
        // Ends the row's request, so the next Show does not start over an active one.
        KorvaKeyboard_Hide();
    }

    // Autocorrection on and the default appearance; a multi-line request uses the text view.
    KorvaKeyboard_Show(nullptr, 0, 1, 1, 0, 0, "");
    EXPECT_EQ(keyboard->inputView, keyboard->textView);
    EXPECT_EQ(keyboard->textView->autocorrectionType(), UITextAutocorrectionTypeDefault);
    EXPECT_EQ(keyboard->textView->keyboardAppearance(), UIKeyboardAppearanceDefault);
    EXPECT_EQ(Text(), "") << "a null text starts empty";
    Turn();
    EXPECT_TRUE(InView(keyboard->textView));
    EXPECT_TRUE(keyboard->textView->isFirstResponder());
}

TEST_F(KeyboardTest, ShowUIIsQueuedAndCancelGivesTheInitialText)
{
    KeyboardDelegate* keyboard = Start();
    KorvaKeyboard_SetInputHidden(0);
    KorvaKeyboard_Show("initial", 0, 1, 0, 0, 0, "");
    EXPECT_TRUE(KorvaKeyboard_IsActive());
    EXPECT_FALSE(InView(keyboard->toolbar)) << "showUI runs on a later turn";
    EXPECT_FALSE(UIKeyboardHost::IsShown());
    Turn();
    EXPECT_TRUE(InView(keyboard->toolbar));
    EXPECT_TRUE(UIKeyboardHost::IsShown());
    EXPECT_FALSE(keyboard->toolbar->isHidden());

    // Typing needs the Turn above, which gave the field its focus; the text is appended to the
    // initial one.
    UIKeyboardHost::TypeText(" and more");
    EXPECT_EQ(Text(), "initial and more");
    // Cancelling also counts as done, so only WasCanceled tells the two endings apart. The typed
    // part is dropped and the text is "initial" again.
    keyboard->textInputCancel();
    EXPECT_TRUE(KorvaKeyboard_IsDone());
    EXPECT_TRUE(KorvaKeyboard_WasCanceled());
    EXPECT_FALSE(KorvaKeyboard_IsActive());
    EXPECT_EQ(Text(), "initial");
    EXPECT_FALSE(InView(keyboard->toolbar));
    EXPECT_FALSE(UIKeyboardHost::IsShown());

    // Done keeps the typed text.
    KorvaKeyboard_Show("a", 0, 1, 0, 0, 0, "");
    Turn();
    UIKeyboardHost::TypeText("b");
    keyboard->textInputDone();
    EXPECT_TRUE(KorvaKeyboard_IsDone());
    EXPECT_FALSE(KorvaKeyboard_WasCanceled());
    EXPECT_EQ(Text(), "ab");
}

TEST_F(KeyboardTest, NewRequestEndsTheActiveOne)
{
    KeyboardDelegate* keyboard = Start();
    KorvaKeyboard_Show("first", 0, 1, 1, 0, 0, "");
    Turn();
    ASSERT_TRUE(InView(keyboard->toolbar));
    ASSERT_TRUE(InView(keyboard->textView));
    keyboard->textInputCancel();
    KorvaKeyboard_Show("second", 0, 1, 1, 0, 0, "");
    Turn();
    keyboard->_canceled = true; // as if the old request had been cancelled: the new one must clear it

    // The old request is multi-line and the new one is not, so the text view has to leave as well.
    // The checks come before the next Turn: Show itself must do the removal and clear the flags.
    KorvaKeyboard_Show("third", 0, 1, 0, 0, 0, "");
    EXPECT_FALSE(InView(keyboard->toolbar)) << "the old request's input line left the view";
    EXPECT_FALSE(InView(keyboard->textView));
    EXPECT_FALSE(KorvaKeyboard_IsDone());
    EXPECT_FALSE(KorvaKeyboard_WasCanceled());
    EXPECT_TRUE(KorvaKeyboard_IsActive());
    Turn();
    EXPECT_TRUE(InView(keyboard->toolbar));
    EXPECT_EQ(Text(), "third");
}

TEST_F(KeyboardTest, GeometryFollowsTheKeyboardFrame)
{
    KeyboardDelegate* keyboard = Start();
    UIApplication::SetStatusBarHeight(20);
    UIApplication::setStatusBarHidden(false);
    KorvaKeyboard_SetInputHidden(0);
    KorvaKeyboard_Show("", 0, 1, 0, 0, 0, "");
    Turn();

    UIKeyboardHost::SetHeight(216);
    const CGRect toolbar = keyboard->toolbar->frame();
    // The 20 is the visible status bar: 480 - 216 - 48 - 20 puts the toolbar's top at 196.
    EXPECT_EQ(toolbar.origin.y, 480 - 216 - 48 - 20);
    EXPECT_EQ(toolbar.size.width, 320);
    EXPECT_EQ(toolbar.size.height, 48);
    EXPECT_EQ(keyboard->textField->frame().size.width, 320 - 154);
    EXPECT_EQ(keyboard->textField->frame().size.height, 30) << "the field keeps its height";
    // The area runs from the toolbar's top to the bottom of the view: 196 + 284 = 480.
    const CGRect area = keyboard->queryArea();
    EXPECT_EQ(area.origin.y, toolbar.origin.y) << "the shown toolbar joins the area";
    EXPECT_EQ(area.origin.y + area.size.height, 480);

    UIApplication::setStatusBarHidden(true);
    // Setting a height places the toolbar again, which is when the hidden status bar takes effect:
    // the top becomes 232.
    UIKeyboardHost::SetHeight(200);
    EXPECT_EQ(keyboard->toolbar->frame().origin.y, 480 - 200 - 48) << "a hidden status bar is 0 high";

    // The keyboard moves below the view: the toolbar hides, and active follows the input line's focus.
    UIKeyboardHost::SetHeight(0);
    EXPECT_TRUE(keyboard->toolbar->isHidden());
    EXPECT_TRUE(KorvaKeyboard_IsActive()) << "the field still has the focus";
    // The hidden toolbar no longer adds its 48, so the height is 200 and not 248.
    EXPECT_EQ(keyboard->queryArea().size.height, 200) << "the area of the last placed keyboard";
    keyboard->textField->resignFirstResponder();
    EXPECT_FALSE(KorvaKeyboard_IsActive());
    EXPECT_EQ(keyboard->queryArea().size.height, 0);
}

TEST_F(KeyboardTest, TextViewHeightFollowsTheDensity)
{
    deviceinfo::SetModelSource(KeyboardTestModelSource);
    KeyboardDelegate* keyboard = Start();
    // Pairs a model with the text view height expected for it. The text view stands on the
    // toolbar, whose top is at 216, so its own top is 141 for 75 and 116 for 100.
    for (const auto& row : { std::make_pair("iPhone5,1", 75.0), std::make_pair("x86_64", 100.0) })
    {
        SCOPED_TRACE(row.first);
        KeyboardTestModel = row.first;
        deviceinfo::ResetCaches();
        KorvaKeyboard_Show("", 0, 1, 1, 0, 0, "");
        Turn();
        UIKeyboardHost::SetHeight(216);
        EXPECT_EQ(keyboard->toolbar->frame().origin.y, 480 - 216 - 48);
        EXPECT_EQ(keyboard->textView->frame().size.height, row.second);
        EXPECT_EQ(keyboard->textView->frame().origin.y, 480 - 216 - 48 - row.second);
        // Lowers the keyboard again, so that the next row's 216 is a real change of height.
        UIKeyboardHost::SetHeight(0);
        KorvaKeyboard_Hide();
    }
}

TEST_F(KeyboardTest, OnlyOneControllerAndOneInitialize)
{
    KeyboardDelegate* keyboard = Start();
    // The controls as init builds them.
    EXPECT_EQ(keyboard->textView->frame().origin.y, 480);
    EXPECT_EQ(keyboard->textView->frame().size.width, 480);
    EXPECT_EQ(keyboard->textView->frame().size.height, 30);
    EXPECT_EQ(keyboard->textView->font()->pointSize(), 18);
    EXPECT_TRUE(keyboard->textView->isHidden());
    EXPECT_EQ(keyboard->textField->frame().size.width, 120);
    EXPECT_EQ(keyboard->textField->borderStyle(), UITextBorderStyleRoundedRect);
    EXPECT_EQ(keyboard->textField->font()->pointSize(), 20);
    EXPECT_EQ(keyboard->textField->clearButtonMode(), UITextFieldViewModeWhileEditing);
    EXPECT_EQ(keyboard->toolbar->frame().origin.y, 160);
    EXPECT_EQ(keyboard->toolbar->frame().size.height, 64);
    EXPECT_TRUE(keyboard->toolbar->isHidden());
    EXPECT_EQ(keyboard->fieldToolbarItems->count(), 3u);
    EXPECT_EQ(keyboard->viewToolbarItems->count(), 2u);

    // Made before the calls below, so that it catches the messages they log.
    ErrorLog errors;
    // A repeated call only reports the error; the existing controller stays in place.
    KeyboardDelegate::Initialize();
    EXPECT_TRUE(errors.Contains("[KeyboardDelegate Initialize] called after creating keyboard"));
    EXPECT_EQ(KeyboardDelegate::Existing(), keyboard);
    {
        // Lives only in this block. The checks after it show that neither making nor destroying a
        // second instance replaces the registered one or leaves another touch view behind.
        KeyboardDelegate second;
        EXPECT_TRUE(errors.Contains("You can have only one instance of KeyboardDelegate"));
    }
    EXPECT_EQ(KeyboardDelegate::Instance(), keyboard);
    EXPECT_EQ(enginedouble::TouchProcessingViews().size(), 1u) << "the toolbar, under policy 0";
    EXPECT_EQ(enginedouble::TouchProcessingViews()[0].first, keyboard->toolbar.get());
    EXPECT_EQ(enginedouble::TouchProcessingViews()[0].second, 0);
}

TEST_F(KeyboardTest, HidingTheInputLineAppliesAtOnceWhileActive)
{
    KeyboardDelegate* keyboard = Start();
    KorvaKeyboard_SetInputHidden(0);
    KorvaKeyboard_Show("", 0, 1, 0, 0, 0, "");
    Turn();
    ASSERT_FALSE(keyboard->toolbar->isHidden());
    // No Turn follows: unlike showUI, this change must reach the toolbar and the return key within
    // the call.
    KorvaKeyboard_SetInputHidden(1);
    EXPECT_TRUE(keyboard->toolbar->isHidden());
    EXPECT_EQ(keyboard->textField->returnKeyType(), UIReturnKeyDone);
    KorvaKeyboard_SetInputHidden(0);
    EXPECT_FALSE(keyboard->toolbar->isHidden());
    EXPECT_EQ(keyboard->textField->returnKeyType(), UIReturnKeyDefault);
}

TEST_F(KeyboardTest, ReorientationHidesTheInputLineAndRaisesTheKeyboardAgain)
{
    KeyboardDelegate* keyboard = Start();
    KorvaKeyboard_SetInputHidden(0);
    KorvaKeyboard_Show("", 0, 1, 1, 0, 0, "");
    Turn();
    KeyboardDelegate::StartReorientation();
    EXPECT_TRUE(keyboard->toolbar->isHidden());
    EXPECT_TRUE(keyboard->textView->isHidden());
    // Again without a Turn: the controls, the focus and the system keyboard must be back when the
    // call returns.
    KeyboardDelegate::FinishReorientation();
    EXPECT_FALSE(keyboard->toolbar->isHidden());
    EXPECT_FALSE(keyboard->textView->isHidden());
    EXPECT_TRUE(keyboard->textView->isFirstResponder());
    EXPECT_TRUE(UIKeyboardHost::IsShown());
    EXPECT_TRUE(KorvaKeyboard_IsActive());
}

TEST_F(KeyboardTest, NoControllerAnswersFalse)
{
    // Called without Start, so that no controller is there whatever ran before.
    KeyboardDelegate::Destroy();
    EXPECT_FALSE(KorvaKeyboard_IsActive());
    EXPECT_FALSE(KorvaKeyboard_IsDone());
    EXPECT_FALSE(KorvaKeyboard_WasCanceled());
    KorvaKeyboard_Hide();
    EXPECT_EQ(KeyboardDelegate::Existing(), nullptr) << "hide makes none";
}

TEST_F(KeyboardTest, SetTextOnSystemSevenGoesThroughTheSelection)
{
    KeyboardDelegate* keyboard = Start();
    KorvaKeyboard_Show("old", 0, 1, 0, 0, 0, "");
    // Set after Start and Show, so that only SetText runs under these flags. Version 7 without 8
    // takes the path through the selection, which must replace "old" and leave nothing selected.
    _ios70orNewer = true;
    _ios80orNewer = false;
    KorvaKeyboard_SetText("new");
    EXPECT_EQ(keyboard->textField->text(), "new");
    EXPECT_FALSE(keyboard->textField->hasSelection());
    _ios80orNewer = true;
    KorvaKeyboard_SetText("newer");
    EXPECT_EQ(Text(), "newer");
}

// The engine's keyboard requests in a headless run, fed by the timed input script.
TEST_F(KeyboardTest, ScriptedTextAndKeysEndRequests)
{
    char path[] = "/tmp/korva-keyboard-script-XXXXXX";
    // mkstemp writes the chosen name into the array, so it cannot be a constant. The descriptor is
    // closed because the script is written by name.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The inner block closes the stream, so the whole script is on disk before the host
        // starts.
        std::ofstream script(path);
        // Each line is a time in seconds, a command and its argument. The first two belong to the
        // first request below, the last two to the second.
        script << "0.1 text hello\n0.2 key return\n0.5 text x\n0.6 key Escape\n";
    }
    UIDevice::currentDevice()->setSystemVersion("8.2");
    KorvaInitTrampoline();
    // Launches by hand and not through Start(), because the script path must be in the settings
    // when the host starts.
    UILaunchSettings settings;
    settings.headless = true;
    settings.touchScript = path;
    std::string error;
    ASSERT_TRUE(UIApplicationHost::Start(settings, std::make_shared<KorvaAppController>(), error)) << error;
    // The events are still to come, but the file is no longer needed by name once Start has
    // returned.
    std::remove(path);
    UIApplicationHost::Launch();
    Turn();
    ASSERT_TRUE(_korvaAppReady);

    auto runUntil = [this](double seconds) {
        // The count limits the wait, so a clock that stops advancing fails the checks instead of
        // hanging the test.
        for (int i = 0; i < 1000 && CACurrentMediaTime() < seconds; ++i)
            Turn();
    };
    {
        KeyboardOnScreen request(KorvaStr("", 0), 0, true, false, false, false, KorvaStr("name", 4));
        EXPECT_TRUE(request.isActive());
        // Stops between the return key at 0.2 and the text at 0.5, which is meant for the next
        // request.
        runUntil(0.3);
        EXPECT_TRUE(request.isDone());
        EXPECT_FALSE(request.wasCanceled());
        EXPECT_EQ(std::string(request.getText().c_str()), "hello");
    }
    {
        KeyboardOnScreen request(KorvaStr("keep", 4), 0, true, false, false, false, KorvaStr("", 0));
        // By 0.7 the "x" has been typed and Escape has cancelled the request, so the text is back
        // to "keep" and not "keepx".
        runUntil(0.7);
        EXPECT_TRUE(request.isDone());
        EXPECT_TRUE(request.wasCanceled());
        EXPECT_EQ(std::string(request.getText().c_str()), "keep");
    }
}
