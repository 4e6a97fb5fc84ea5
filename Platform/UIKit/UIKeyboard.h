#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UIKit/UIView.h"

// Text input controls, toolbars and the on-screen keyboard. No keyboard covers a desktop view: the keyboard's
// frame is a host setting (0 high by default) along the bottom of the screen, and the text comes from the host
// (the window's text input, the headless input script, or a test).

extern const char* const UIKeyboardDidShowNotification;
extern const char* const UIKeyboardWillHideNotification;
extern const char* const UIKeyboardDidChangeFrameNotification;
// The user information key of the keyboard's final frame (an NSValue with a rectangle of the window).
extern const char* const UIKeyboardFrameEndUserInfoKey;

enum UIKeyboardType
{
    UIKeyboardTypeDefault = 0,
    UIKeyboardTypeASCIICapable = 1,
    UIKeyboardTypeNumbersAndPunctuation = 2,
    UIKeyboardTypeURL = 3,
    UIKeyboardTypeNumberPad = 4,
    UIKeyboardTypePhonePad = 5,
    UIKeyboardTypeNamePhonePad = 6,
    UIKeyboardTypeEmailAddress = 7
};

enum UITextAutocorrectionType
{
    UITextAutocorrectionTypeDefault = 0,
    UITextAutocorrectionTypeNo = 1,
    UITextAutocorrectionTypeYes = 2
};

enum UIKeyboardAppearance
{
    UIKeyboardAppearanceDefault = 0,
    UIKeyboardAppearanceAlert = 1
};

enum UIReturnKeyType
{
    UIReturnKeyDefault = 0,
    UIReturnKeyDone = 9
};

enum UITextBorderStyle
{
    UITextBorderStyleNone = 0,
    UITextBorderStyleRoundedRect = 3
};

enum UITextFieldViewMode
{
    UITextFieldViewModeNever = 0,
    UITextFieldViewModeWhileEditing = 1
};

enum UIBarButtonSystemItem
{
    UIBarButtonSystemItemDone = 0,
    UIBarButtonSystemItemCancel = 1,
    UIBarButtonSystemItemFlexibleSpace = 5,
    UIBarButtonSystemItemStop = 14
};

enum UIBarButtonItemStyle
{
    UIBarButtonItemStylePlain = 0
};

class UIImage;

class UIFont : public NSObject
{
public:
    explicit UIFont(CGFloat size) : m_Size(size) {}
    static std::shared_ptr<UIFont> systemFontOfSize(CGFloat size) { return std::make_shared<UIFont>(size); }
    CGFloat pointSize() const { return m_Size; }

private:
    CGFloat m_Size;
};

// What the text field and the text view share: the text, its traits and first-responder editing.
class UITextInputView : public UIView
{
public:
    explicit UITextInputView(const CGRect& frame) : UIView(frame) {}

    const std::string& text() const { return m_Text; }
    void setText(const std::string& text);
    UIFont* font() const { return m_Font.get(); }
    void setFont(std::shared_ptr<UIFont> font) { m_Font = std::move(font); }

    int keyboardType() const { return m_KeyboardType; }
    void setKeyboardType(int type) { m_KeyboardType = type; }
    int autocorrectionType() const { return m_AutocorrectionType; }
    void setAutocorrectionType(int type) { m_AutocorrectionType = type; }
    bool isSecureTextEntry() const { return m_Secure; }
    void setSecureTextEntry(bool secure) { m_Secure = secure; }
    int keyboardAppearance() const { return m_Appearance; }
    void setKeyboardAppearance(int appearance) { m_Appearance = appearance; }
    int returnKeyType() const { return m_ReturnKeyType; }
    void setReturnKeyType(int type) { m_ReturnKeyType = type; }

    bool canBecomeFirstResponder() const override { return true; }

    // Editing: the whole text can be selected; inserted text replaces the selection, else goes at the end.
    void selectAll() { m_AllSelected = true; }
    bool hasSelection() const { return m_AllSelected; }
    void insertText(const std::string& text);
    // The keyboard's Return key.
    virtual void returnKeyPressed() = 0;

private:
    std::string m_Text;
    std::shared_ptr<UIFont> m_Font;
    int m_KeyboardType = UIKeyboardTypeDefault;
    int m_AutocorrectionType = UITextAutocorrectionTypeDefault;
    bool m_Secure = false;
    int m_Appearance = UIKeyboardAppearanceDefault;
    int m_ReturnKeyType = UIReturnKeyDefault;
    bool m_AllSelected = false;
};

class UITextField;

class UITextFieldDelegate
{
public:
    virtual ~UITextFieldDelegate() = default;
    // Return was pressed; the answer is whether the field does its default (here: nothing more).
    virtual bool textFieldShouldReturn(UITextField* field) { return true; }
};

class UITextViewDelegate
{
public:
    virtual ~UITextViewDelegate() = default;
};

class UITextField : public UITextInputView
{
public:
    explicit UITextField(const CGRect& frame) : UITextInputView(frame) {}

    const std::string& placeholder() const { return m_Placeholder; }
    void setPlaceholder(const std::string& placeholder) { m_Placeholder = placeholder; }
    int borderStyle() const { return m_BorderStyle; }
    void setBorderStyle(int style) { m_BorderStyle = style; }
    int clearButtonMode() const { return m_ClearButtonMode; }
    void setClearButtonMode(int mode) { m_ClearButtonMode = mode; }
    UITextFieldDelegate* delegate() const { return m_Delegate; }
    void setDelegate(UITextFieldDelegate* delegate) { m_Delegate = delegate; }

    void returnKeyPressed() override;

private:
    std::string m_Placeholder;
    int m_BorderStyle = UITextBorderStyleNone;
    int m_ClearButtonMode = UITextFieldViewModeNever;
    UITextFieldDelegate* m_Delegate = nullptr;
};

class UITextView : public UITextInputView
{
public:
    explicit UITextView(const CGRect& frame) : UITextInputView(frame) {}

    UITextViewDelegate* delegate() const { return m_Delegate; }
    void setDelegate(UITextViewDelegate* delegate) { m_Delegate = delegate; }

    // A new line.
    void returnKeyPressed() override { insertText("\n"); }

private:
    UITextViewDelegate* m_Delegate = nullptr;
};

class UIBarButtonItem : public NSObject
{
public:
    // A system item (Done, Cancel) that runs the action when tapped.
    UIBarButtonItem(int systemItem, std::function<void()> action) : m_SystemItem(systemItem), m_Action(std::move(action)) {}
    // An item showing a view of its own.
    explicit UIBarButtonItem(std::shared_ptr<UIView> customView) : m_CustomView(std::move(customView)) {}
    // An item showing an image, in a style.
    UIBarButtonItem(std::shared_ptr<UIImage> image, int style, std::function<void()> action)
        : m_Action(std::move(action)), m_Image(std::move(image)), m_Style(style) {}

    // -1 for an item with a custom view or an image.
    int systemItem() const { return m_SystemItem; }
    const std::shared_ptr<UIView>& customView() const { return m_CustomView; }
    UIImage* image() const { return m_Image.get(); }
    int style() const { return m_Style; }
    bool isEnabled() const { return m_Enabled; }
    void setEnabled(bool enabled) { m_Enabled = enabled; }
    // A tap on the item: nothing while it is disabled.
    void sendAction() const
    {
        if (m_Enabled && m_Action)
        {
            // The action may release the item.
            std::function<void()> action = m_Action;
            action();
        }
    }

private:
    int m_SystemItem = -1;
    std::function<void()> m_Action;
    std::shared_ptr<UIView> m_CustomView;
    std::shared_ptr<UIImage> m_Image;
    int m_Style = UIBarButtonItemStylePlain;
    bool m_Enabled = true;
};

class UIToolbar : public UIView
{
public:
    explicit UIToolbar(const CGRect& frame) : UIView(frame) {}
    const std::shared_ptr<NSArray>& items() const { return m_Items; }
    // The items' own views become the toolbar's subviews.
    void setItems(std::shared_ptr<NSArray> items);
    int barStyle() const { return m_BarStyle; }
    void setBarStyle(int style) { m_BarStyle = style; }
    bool isTranslucent() const { return m_Translucent; }
    void setTranslucent(bool translucent) { m_Translucent = translucent; }

private:
    std::shared_ptr<NSArray> m_Items;
    int m_BarStyle = 0;
    bool m_Translucent = true;
};

// The keyboard as the host drives it. It shows while a text input is the first responder: showing posts
// UIKeyboardDidShowNotification, hiding UIKeyboardWillHideNotification and then
// UIKeyboardDidChangeFrameNotification with the frame below the screen; a new height while it shows posts
// UIKeyboardDidChangeFrameNotification.
class UIKeyboardHost
{
public:
    static void SetHeight(CGFloat height);
    static CGFloat Height();
    static bool IsShown();
    // The keyboard's frame in the window: along the bottom of the screen while shown, just below it otherwise.
    static CGRect Frame();

    // Input for the first responder when it is a text input; false when there is none.
    static bool TypeText(const std::string& text);
    static bool PressReturn();
    // Escape taps the Cancel item of a toolbar in the key window (a desktop keyboard's way out of an input line).
    static bool PressEscape();

    // Back to a hidden keyboard, 0 high, without notifications (tests).
    static void Reset();

    // UIView's side: the first responder changed.
    static void FirstResponderChanged(UIView* previous, UIView* current);
};
