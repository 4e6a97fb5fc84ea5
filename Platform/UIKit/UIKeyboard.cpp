/*
 * Models the on-screen keyboard as a height and a shown flag, and passes typed text and the return
 * key to the text input that is first responder. When the first responder changes to or from a
 * text input, the flag flips and notifications carry the new frame. Escape takes another route: it
 * triggers a cancel item found in a toolbar of the key window.
 */
#include "Platform/UIKit/UIKeyboard.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSValue.h"
#include "Platform/UIKit/UIScreen.h"

const char* const UIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
const char* const UIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
const char* const UIKeyboardDidChangeFrameNotification = "UIKeyboardDidChangeFrameNotification";
const char* const UIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";

namespace
{
CGFloat gKeyboardHeight = 0;
bool gKeyboardShown = false;

// The frame is computed at the moment of posting, so callers must update the height and the shown
// flag first.
void UIKeyboardPost(const char* name)
{
    auto info = std::make_shared<NSDictionary>();
    info->setObject(UIKeyboardFrameEndUserInfoKey, NSValue::valueWithCGRect(UIKeyboardHost::Frame()));
    NSNotificationCenter::defaultCenter()->postNotificationName(name, nullptr, info);
}

// Null when there is no first responder or when it does not take text.
UITextInputView* UIKeyboardTextInput()
{
    return dynamic_cast<UITextInputView*>(UIView::currentFirstResponder());
}

// Searches depth first and returns the first match, with a toolbar's own items ahead of its
// subviews. Bar items are not found among the subviews, hence the separate look at items(). The
// view must not be null.
UIBarButtonItem* UIKeyboardFindCancelItem(UIView* view)
{
    if (UIToolbar* toolbar = dynamic_cast<UIToolbar*>(view))
        if (toolbar->items() != nullptr)
            for (const NSObjectRef& object : toolbar->items()->objects())
            {
                UIBarButtonItem* item = dynamic_cast<UIBarButtonItem*>(object.get());
                if (item != nullptr && item->systemItem() == UIBarButtonSystemItemCancel)
                    return item;
            }
    for (const std::shared_ptr<UIView>& child : view->subviews())
        if (UIBarButtonItem* item = UIKeyboardFindCancelItem(child.get()))
            return item;
    return nullptr;
}
}

void UITextInputView::setText(const std::string& text)
{
    m_Text = text;
    m_AllSelected = false;
}

// With everything selected the new text replaces the old: "abc" plus "x" gives "x", otherwise
// "abcx". The selection is used up either way.
void UITextInputView::insertText(const std::string& text)
{
    if (m_AllSelected)
        m_Text.clear();
    m_AllSelected = false;
    m_Text += text;
}

void UITextField::returnKeyPressed()
{
    if (m_Delegate != nullptr)
        m_Delegate->textFieldShouldReturn(this);
}

// The old custom views are detached before the new ones are added, so a view in both lists ends up
// attached. The superview test leaves alone a view that has since moved to another parent. Null
// just clears the toolbar.
void UIToolbar::setItems(std::shared_ptr<NSArray> items)
{
    if (m_Items != nullptr)
        for (const NSObjectRef& object : m_Items->objects())
            if (const UIBarButtonItem* item = dynamic_cast<const UIBarButtonItem*>(object.get()))
                if (item->customView() != nullptr && item->customView()->superview() == this)
                    item->customView()->removeFromSuperview();
    m_Items = std::move(items);
    if (m_Items != nullptr)
        for (const NSObjectRef& object : m_Items->objects())
            if (const UIBarButtonItem* item = dynamic_cast<const UIBarButtonItem*>(object.get()))
                if (item->customView() != nullptr)
                    addSubview(item->customView());
}

// A negative height counts as 0. While the keyboard is hidden the height is only stored, and the
// next showing uses it.
void UIKeyboardHost::SetHeight(CGFloat height)
{
    gKeyboardHeight = height < 0 ? 0 : height;
    if (gKeyboardShown)
        UIKeyboardPost(UIKeyboardDidChangeFrameNotification);
}

CGFloat UIKeyboardHost::Height()
{
    return gKeyboardHeight;
}

bool UIKeyboardHost::IsShown()
{
    return gKeyboardShown;
}

// A hidden keyboard lies just below the screen at full height. On a screen 480 points high with a
// keyboard of 216, y is 264 when shown and 480 when hidden.
CGRect UIKeyboardHost::Frame()
{
    const CGRect screen = UIScreen::mainScreen() != nullptr ? UIScreen::mainScreen()->bounds() : CGRect();
    const CGFloat bottom = screen.size.height;
    return CGRectMake(0, gKeyboardShown ? bottom - gKeyboardHeight : bottom, screen.size.width, gKeyboardHeight);
}

bool UIKeyboardHost::TypeText(const std::string& text)
{
    UITextInputView* input = UIKeyboardTextInput();
    if (input == nullptr)
        return false;
    input->insertText(text);
    return true;
}

bool UIKeyboardHost::PressReturn()
{
    UITextInputView* input = UIKeyboardTextInput();
    if (input == nullptr)
        return false;
    input->returnKeyPressed();
    return true;
}

bool UIKeyboardHost::PressEscape()
{
    UIWindow* window = UIWindow::keyWindow();
    UIBarButtonItem* cancel = window != nullptr ? UIKeyboardFindCancelItem(window) : nullptr;
    if (cancel == nullptr)
        return false;
    cancel->sendAction();
    return true;
}

// Posts no notification, so observers are not told that the keyboard went away.
void UIKeyboardHost::Reset()
{
    gKeyboardHeight = 0;
    gKeyboardShown = false;
}

// Moving between two text inputs changes nothing and posts nothing. The flag is set before each
// post, so even the will-hide notification already carries the frame below the screen.
void UIKeyboardHost::FirstResponderChanged(UIView* previous, UIView* current)
{
    const bool wantsKeyboard = dynamic_cast<UITextInputView*>(current) != nullptr;
    if (wantsKeyboard && !gKeyboardShown)
    {
        gKeyboardShown = true;
        UIKeyboardPost(UIKeyboardDidShowNotification);
    }
    else if (!wantsKeyboard && gKeyboardShown)
    {
        gKeyboardShown = false;
        UIKeyboardPost(UIKeyboardWillHideNotification);
        UIKeyboardPost(UIKeyboardDidChangeFrameNotification);
    }
}
