/*
 * Puts an input line above the platform keyboard and lets the engine drive it through the
 * KorvaKeyboard_ functions. A show request fills a text field or text view and marks the
 * controller active, then a block queued on the main queue attaches the views and makes the input
 * first responder. The platform's keyboard notifications then drive the layout, the covered area
 * and the active flag. Done, Cancel, the return key and the engine's hide call all end in hide(),
 * after which the engine polls the result flags and fetches the text.
 */
#include "Classes/UI/Keyboard.h"

#include <algorithm>
#include <set>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSValue.h"
#include "Platform/UIKit/UIApplication.h"

// Kept outside the controller so that the engine can state its wish before an instance exists.
// KorvaKeyboard_SetInputHidden writes both, and updateInputHidden clears the second once it has
// applied the wish.
bool gKeyboardShouldHideInput = false;
bool gKeyboardShouldHideInputChanged = false;

namespace
{
// Set only by Initialize and Instance and cleared by Destroy; a controller constructed directly is
// not stored here.
KeyboardDelegate* gKeyboard = nullptr;

// Controllers alive, so that a queued showUI never reaches a destroyed one.
std::set<KeyboardDelegate*>& LiveKeyboards()
{
    // Allocated once and never freed, so a controller destroyed during process exit can still
    // erase itself from the set.
    static std::set<KeyboardDelegate*>* live = new std::set<KeyboardDelegate*>();
    return *live;
}

UIView* KeyboardGLView()
{
    return static_cast<UIView*>(KorvaGetGLView());
}

// The keyboard's end frame in the rendering view's coordinates; false without one.
bool KeyboardEndFrame(const NSNotification& notification, CGRect& rect)
{
    // The cast gives null both for missing user info and for an object of another type, so either
    // case ends in the false return with rect untouched.
    const NSDictionary* info = dynamic_cast<const NSDictionary*>(notification.userInfo.get());
    const NSValue* value = info != nullptr ? info->objectOfClassForKey<NSValue>(UIKeyboardFrameEndUserInfoKey) : nullptr;
    if (value == nullptr)
        return false;
    rect = value->CGRectValue();
    // The frame arrives in window coordinates and stays in them when there is no rendering view.
    if (UIView* view = KeyboardGLView())
        rect = view->convertRectFromWindow(rect);
    return true;
}

CGRect KeyboardRectUnion(const CGRect& a, const CGRect& b)
{
    // The smallest rectangle around both: a keyboard at (0, 300, 480, 180) and a toolbar at (0,
    // 252, 480, 48) give top 252 and bottom 480, so (0, 252, 480, 228).
    const CGFloat left = std::min(a.origin.x, b.origin.x);
    const CGFloat top = std::min(a.origin.y, b.origin.y);
    const CGFloat right = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const CGFloat bottom = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return CGRectMake(left, top, right - left, bottom - top);
}
}

KeyboardDelegate::KeyboardDelegate()
{
    // Initialize and Instance assign gKeyboard only after this constructor returns, so their own
    // call passes the check.
    NSAssert(gKeyboard == nullptr, "You can have only one instance of KeyboardDelegate");
    LiveKeyboards().insert(this);

    textView = std::make_shared<UITextView>(CGRectMake(0, 480, 480, 30));
    textView->setDelegate(this);
    textView->setFont(UIFont::systemFontOfSize(18));
    textView->setHidden(true);

    // positionInput later changes only this field's width, so the origin and the height of 30
    // given here last. The text view and the toolbar get whole new frames there.
    textField = std::make_shared<UITextField>(CGRectMake(0, 0, 120, 30));
    textField->setDelegate(this);
    textField->setBorderStyle(UITextBorderStyleRoundedRect);
    textField->setFont(UIFont::systemFontOfSize(20));
    textField->setClearButtonMode(UITextFieldViewModeWhileEditing);

    toolbar = std::make_shared<UIToolbar>(CGRectMake(0, 160, 320, 64));
    toolbar->setHidden(true);
    // Set by raw pointer, so the destructor makes the matching drop call while the toolbar still
    // exists.
    KorvaSetViewTouchProcessing(toolbar.get(), 0);

    // The bar item carries the text field, which is why showUI adds only the toolbar in
    // single-line mode.
    auto fieldItem = std::make_shared<UIBarButtonItem>(textField);
    // Both button blocks hold a plain pointer to the controller, so the items must not fire after
    // it is destroyed.
    auto doneItem = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemDone, [this] { textInputDone(); });
    auto cancelItem = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemCancel, [this] { textInputCancel(); });
    viewToolbarItems = std::make_shared<NSArray>(std::vector<NSObjectRef>{ doneItem, cancelItem });
    fieldToolbarItems = std::make_shared<NSArray>(std::vector<NSObjectRef>{ fieldItem, doneItem, cancelItem });

    _area = CGRect();
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    // The null object means notifications from any sender. The handlers capture this, so every
    // token has to be kept for the destructor to remove.
    m_Observers.push_back(center->addObserver(UIKeyboardDidShowNotification, nullptr,
                                              [this](const NSNotification& n) { keyboardDidShow(n); }));
    m_Observers.push_back(center->addObserver(UIKeyboardWillHideNotification, nullptr,
                                              [this](const NSNotification& n) { keyboardWillHide(&n); }));
    m_Observers.push_back(center->addObserver(UIKeyboardDidChangeFrameNotification, nullptr,
                                              [this](const NSNotification& n) { keyboardDidChangeFrame(n); }));
}

KeyboardDelegate::~KeyboardDelegate()
{
    // Observers go first: resigning first responder below can make the platform post keyboard
    // notifications, and their handlers would run on a controller being torn down.
    for (uint64_t token : m_Observers)
        NSNotificationCenter::defaultCenter()->removeObserver(token);
    LiveKeyboards().erase(this);
    if (inputView != nullptr && inputView->isFirstResponder())
        inputView->resignFirstResponder();
    textView->removeFromSuperview();
    toolbar->removeFromSuperview();
    KorvaDropViewTouchProcessing(toolbar.get());
    // The controls are shared objects that another holder may keep alive, so their pointers back
    // to this controller are cleared.
    textView->setDelegate(nullptr);
    textField->setDelegate(nullptr);
}

void KeyboardDelegate::Initialize()
{
    if (gKeyboard != nullptr)
    {
        NSAssertionFailed("[KeyboardDelegate Initialize] called after creating keyboard");
        return;
    }
    gKeyboard = new KeyboardDelegate();
}

KeyboardDelegate* KeyboardDelegate::Instance()
{
    // Setting or getting text also comes through here, so either call creates the controller even
    // before the first show request.
    if (gKeyboard == nullptr)
        gKeyboard = new KeyboardDelegate();
    return gKeyboard;
}

KeyboardDelegate* KeyboardDelegate::Existing()
{
    return gKeyboard;
}

void KeyboardDelegate::Destroy()
{
    // The pointer is cleared before the delete, so anything the destructor sets off finds no
    // instance. Resetting the two flags keeps an old wish from reaching the next controller.
    KeyboardDelegate* keyboard = gKeyboard;
    gKeyboard = nullptr;
    delete keyboard;
    gKeyboardShouldHideInput = false;
    gKeyboardShouldHideInputChanged = false;
}

void KeyboardDelegate::StartReorientation()
{
    KeyboardDelegate* keyboard = gKeyboard;
    if (keyboard == nullptr || !keyboard->_active)
        return;
    // Only visibility changes; _active is left alone because FinishReorientation tests it to
    // decide whether the input line has to come back.
    if (keyboard->multiline)
        keyboard->textView->setHidden(true);
    keyboard->toolbar->setHidden(true);
}

void KeyboardDelegate::FinishReorientation()
{
    KeyboardDelegate* keyboard = gKeyboard;
    if (keyboard == nullptr || !keyboard->_active)
        return;
    if (keyboard->multiline)
        keyboard->textView->setHidden(false);
    keyboard->toolbar->setHidden(false);
    if (keyboard->inputView != nullptr)
    {
        // Giving up first responder status and taking it again makes the platform present the
        // keyboard anew, and its notifications then place the input line for the new orientation.
        keyboard->inputView->resignFirstResponder();
        keyboard->inputView->becomeFirstResponder();
    }
}

void KeyboardDelegate::show(const KeyboardShowParam& param)
{
    // Must run before multiline is overwritten below, because hide() uses the old value to decide
    // whether the text view has to be removed.
    if (_active)
        hide();

    // Kept for the whole session, since getText returns it after a cancel.
    initialText = param.text != nullptr ? std::make_shared<NSString>(param.text->string()) : std::make_shared<NSString>("");
    multiline = param.multiline;
    keyboardType = param.keyboardType;

    std::shared_ptr<UITextInputView> control;
    if (multiline)
        control = textView;
    else
    {
        textField->setPlaceholder(param.placeholder != nullptr ? param.placeholder->string() : std::string());
        control = textField;
    }
    control->setText(initialText->string());
    control->setKeyboardType(param.keyboardType);
    control->setAutocorrectionType(param.autocorrectionType);
    control->setSecureTextEntry(param.secure);
    control->setKeyboardAppearance(param.appearance);

    inputView = control;
    toolbar->setItems(multiline ? viewToolbarItems : fieldToolbarItems);

    // Depends on the keyboard type stored above. The toolbar then stays hidden until positionInput
    // has placed it and calls updateInputHidden.
    shouldHideInput(gKeyboardShouldHideInput);
    toolbar->setHidden(true);

    // The flags change at once, not when the queued block runs, so an engine polling right after
    // the request does not take the previous session's result for this one.
    _done = false;
    _canceled = false;
    _active = true;

    // Always on a later turn, even on the main thread.
    dispatch_async(dispatch_get_main_queue(), [this] {
        if (LiveKeyboards().count(this) != 0)
            showUI();
    });
}

void KeyboardDelegate::showUI()
{
    if (UIView* view = KeyboardGLView())
    {
        // The views are attached first because UIKit gives first responder status only to a
        // control that is in a view hierarchy.
        view->addSubview(toolbar);
        if (multiline)
            view->addSubview(textView);
    }
    if (inputView != nullptr)
        inputView->becomeFirstResponder();
}

void KeyboardDelegate::shouldHideInput(bool hide)
{
    // Only works out the flag; updateInputHidden applies it to the views. A hide wish is honoured
    // for the URL keyboard, for example, but with the number pad the toolbar stays, as its Done
    // button is needed to finish.
    _inputHidden = false;
    if (hide)
        switch (keyboardType)
        {
            case UIKeyboardTypeDefault:
            case UIKeyboardTypeASCIICapable:
            case UIKeyboardTypeNumbersAndPunctuation:
            case UIKeyboardTypeURL:
            case UIKeyboardTypeEmailAddress:
                _inputHidden = true;
                break;
            default:
                // The number, phone and name-phone pads have no return key.
                break;
        }
}

void KeyboardDelegate::updateInputHidden()
{
    // Without a new wish, the value worked out by show() stands for every later layout.
    if (gKeyboardShouldHideInputChanged)
    {
        shouldHideInput(gKeyboardShouldHideInput);
        gKeyboardShouldHideInputChanged = false;
    }
    // Hiding the toolbar also takes away its Done button, so the text field's return key becomes
    // Done and ends the session through textFieldShouldReturn.
    textField->setReturnKeyType(_inputHidden ? UIReturnKeyDone : UIReturnKeyDefault);
    toolbar->setHidden(_inputHidden);
    if (inputView != nullptr)
        inputView->setHidden(_inputHidden);
}

void KeyboardDelegate::positionInput(const CGRect& keyboardRect, CGFloat x, CGFloat y)
{
    const float top = static_cast<float>(y);
    const float width = static_cast<float>(keyboardRect.size.width);
    if (multiline)
    {
        // The toolbar sits directly on the keyboard and the text view on the toolbar. With top 300
        // and 100 for the height, the toolbar starts at 252 and the text view at 152; above 300
        // DPI the height is 75 and it starts at 177.
        toolbar->setFrame(CGRectMake(0, top - 48.0f, width, 48.0f));
        const float height = KorvaDeviceDPI() > 300.0f ? 75.0f : 100.0f;
        textView->setFrame(CGRectMake(0, top - 48.0f - height, width, height));
    }
    else
    {
        // The status bar height is cut to a whole number and moves the toolbar further up: top 300
        // and a bar of 20 put it at 232.
        const float statusBar = static_cast<float>(static_cast<int>(UIApplication::statusBarFrame().size.height));
        toolbar->setFrame(CGRectMake(0, top - 48.0f - statusBar, width, 48.0f));
        CGRect field = textField->frame();
        // A keyboard width of 480 leaves the field 326.
        field.size.width = width - 154.0f;
        textField->setFrame(field);
    }
    // Holds the keyboard alone; queryArea adds the toolbar while that is visible.
    _area = CGRectMake(static_cast<float>(x), top, width, static_cast<float>(keyboardRect.size.height));
    updateInputHidden();
}

void KeyboardDelegate::keyboardDidShow(const NSNotification& notification)
{
    CGRect rect;
    // A null inputView means show() has not run yet, so a keyboard raised for some other control
    // is ignored.
    if (notification.userInfo == nullptr || inputView == nullptr || !KeyboardEndFrame(notification, rect))
        return;
    positionInput(rect, rect.origin.x, rect.origin.y);
    _active = true;
}

void KeyboardDelegate::keyboardDidChangeFrame(const NSNotification& notification)
{
    _active = true;
    CGRect rect;
    if (!KeyboardEndFrame(notification, rect))
        return;
    UIView* view = KeyboardGLView();
    // In a view 480 high, a keyboard starting at 480 is off the screen and one starting at 300
    // gets laid out. With no view the height is 0, so any top of 0 or more counts as off the
    // screen.
    const CGFloat viewHeight = view != nullptr ? view->bounds().size.height : 0;
    if (rect.origin.y >= viewHeight)
    {
        // The keyboard left the screen.
        _active = inputView != nullptr && inputView->isFirstResponder();
        toolbar->setHidden(true);
        if (textView != nullptr)
            textView->setHidden(true);
        return;
    }
    positionInput(rect, rect.origin.x, rect.origin.y);
}

void KeyboardDelegate::keyboardWillHide(const NSNotification*)
{
    // Cleared even when no input was ever shown. The notification itself is not read, which is why
    // hide() can pass null.
    _area = CGRect();
    if (inputView == nullptr)
        return;
    toolbar->setHidden(true);
    textView->setHidden(true);
    _active = inputView->isFirstResponder();
}

void KeyboardDelegate::hide()
{
    // inputView, multiline and the control's text are left as they are, so getText still finds
    // what was typed after the session ends.
    keyboardWillHide(nullptr);
    if (inputView != nullptr)
        inputView->resignFirstResponder();
    if (multiline)
        textView->removeFromSuperview();
    toolbar->removeFromSuperview();
    // Set for a cancel as well, so the engine must also ask for the cancelled state to tell the
    // two endings apart.
    _done = true;
}

void KeyboardDelegate::textInputDone()
{
    hide();
}

void KeyboardDelegate::textInputCancel()
{
    // Set before hide() raises _done, so code that sees the session done also sees that it was
    // cancelled.
    _canceled = true;
    hide();
}

bool KeyboardDelegate::textFieldShouldReturn(UITextField*)
{
    hide();
    return true;
}

CGRect KeyboardDelegate::queryArea() const
{
    return toolbar->isHidden() ? _area : KeyboardRectUnion(_area, toolbar->frame());
}

NSString* KeyboardDelegate::getText()
{
    // The member keeps the string alive behind the raw pointer handed out.
    if (_canceled)
        m_ReturnedText = initialText;
    else
        m_ReturnedText = std::make_shared<NSString>(multiline ? textView->text() : textField->text());
    // A cancel before the first show() leaves initialText null; the caller then gets an empty
    // string.
    if (m_ReturnedText == nullptr)
        m_ReturnedText = std::make_shared<NSString>("");
    return m_ReturnedText.get();
}

void KeyboardDelegate::setTextWorkaround(UITextInputView* control, NSString* text)
{
    // Replaces the content as an edit would: the selection covers the old text and the insertion
    // overwrites it.
    control->selectAll();
    control->insertText(text != nullptr ? text->string() : std::string());
}

void KeyboardDelegate::setText(NSString* text)
{
    // Chosen by mode and not through inputView, which is null until the first show().
    UITextInputView* control = multiline ? static_cast<UITextInputView*>(textView.get()) : textField.get();
    if (_ios70orNewer && !_ios80orNewer)
        setTextWorkaround(control, text);
    control->setText(text != nullptr ? text->string() : std::string());
}

extern "C" void KorvaKeyboard_Show(const char* text, int keyboardType, int autocorrection, int multiline, int secure,
                                   int alert, const char* placeholder)
{
    KeyboardShowParam param;
    param.text = NSString::stringWithUTF8String(text);
    param.placeholder = std::make_shared<NSString>(placeholder != nullptr ? placeholder : "");
    // The platform's keyboard types 0..7 keep their numbers; anything else is the default keyboard.
    param.keyboardType = keyboardType >= 0 && keyboardType <= 7 ? keyboardType : UIKeyboardTypeDefault;
    // The engine's integers act as booleans here and below: any non-zero value means yes.
    param.autocorrectionType = autocorrection != 0 ? UITextAutocorrectionTypeDefault : UITextAutocorrectionTypeNo;
    param.appearance = alert != 0 ? UIKeyboardAppearanceAlert : UIKeyboardAppearanceDefault;
    param.multiline = multiline != 0;
    param.secure = secure != 0;
    KeyboardDelegate::Instance()->show(param);
}

extern "C" void KorvaKeyboard_Hide()
{
    // Uses Existing so that hiding never creates a controller; the state queries below do the same
    // and answer 0 without one.
    if (KeyboardDelegate* keyboard = KeyboardDelegate::Existing())
        keyboard->hide();
}

extern "C" void KorvaKeyboard_SetText(const char* text)
{
    std::shared_ptr<NSString> value = std::make_shared<NSString>(text != nullptr ? text : "");
    KeyboardDelegate::Instance()->setText(value.get());
}

extern "C" void* KorvaKeyboard_GetText()
{
    return KeyboardDelegate::Instance()->getText();
}

extern "C" int KorvaKeyboard_IsActive()
{
    KeyboardDelegate* keyboard = KeyboardDelegate::Existing();
    return keyboard != nullptr && keyboard->active() ? 1 : 0;
}

extern "C" int KorvaKeyboard_IsDone()
{
    KeyboardDelegate* keyboard = KeyboardDelegate::Existing();
    return keyboard != nullptr && keyboard->done() ? 1 : 0;
}

extern "C" int KorvaKeyboard_WasCanceled()
{
    KeyboardDelegate* keyboard = KeyboardDelegate::Existing();
    return keyboard != nullptr && keyboard->canceled() ? 1 : 0;
}

extern "C" void KorvaKeyboard_SetInputHidden(int hidden)
{
    // Stored even with no keyboard up, where the next show() reads it; an active keyboard is
    // updated at once.
    gKeyboardShouldHideInput = hidden != 0;
    gKeyboardShouldHideInputChanged = true;
    KeyboardDelegate* keyboard = KeyboardDelegate::Existing();
    if (keyboard != nullptr && keyboard->active())
        keyboard->updateInputHidden();
}
