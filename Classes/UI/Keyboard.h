#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIKeyboard.h"

// What a keyboard request asks for, in platform values.
struct KeyboardShowParam
{
    std::shared_ptr<NSString> text; // null: start empty
    std::shared_ptr<NSString> placeholder;
    int keyboardType = UIKeyboardTypeDefault;
    int autocorrectionType = UITextAutocorrectionTypeDefault;
    int appearance = UIKeyboardAppearanceDefault;
    bool multiline = false;
    bool secure = false;
};

// The on-screen keyboard's controller: an input line of its own (a text field or a text view) on a toolbar with
// Done and Cancel above the platform keyboard, the typed text, the done and cancelled states and the area the
// keyboard covers. The process has at most one.
class KeyboardDelegate : public NSObject, public UITextFieldDelegate, public UITextViewDelegate
{
public:
    // A second one while the instance exists fails the platform assertion (and is not the instance).
    KeyboardDelegate();
    ~KeyboardDelegate() override;

    // Creates the instance; called again after it exists, fails the platform assertion.
    static void Initialize();
    // The instance, made first when there is none.
    static KeyboardDelegate* Instance();
    // The instance or null.
    static KeyboardDelegate* Existing();
    // Around an interface rotation: the input line leaves and comes back, and the keyboard lays itself out again.
    static void StartReorientation();
    static void FinishReorientation();
    // Destroys the instance (process end, tests).
    static void Destroy();

    void show(const KeyboardShowParam& param);
    void hide();
    void textInputDone();
    void textInputCancel();
    bool textFieldShouldReturn(UITextField* field) override;

    void showUI();
    void shouldHideInput(bool hide);
    void updateInputHidden();
    void positionInput(const CGRect& keyboardRect, CGFloat x, CGFloat y);

    void keyboardDidShow(const NSNotification& notification);
    void keyboardDidChangeFrame(const NSNotification& notification);
    // Null when called directly by hide.
    void keyboardWillHide(const NSNotification* notification);

    CGRect queryArea() const;
    // Owned by the controller until the next call.
    NSString* getText();
    void setText(NSString* text);
    void setTextWorkaround(UITextInputView* control, NSString* text);

    bool active() const { return _active; }
    bool done() const { return _done; }
    bool canceled() const { return _canceled; }
    bool inputHidden() const { return _inputHidden; }

    std::shared_ptr<UITextView> textView;
    std::shared_ptr<UITextField> textField;
    std::shared_ptr<UITextInputView> inputView;
    std::shared_ptr<UIToolbar> toolbar;
    CGRect _area;
    std::shared_ptr<NSArray> viewToolbarItems;
    std::shared_ptr<NSArray> fieldToolbarItems;
    std::shared_ptr<NSString> initialText;
    int32_t keyboardType = 0;
    bool multiline = false;
    bool _inputHidden = false;
    bool _active = false;
    bool _done = false;
    bool _canceled = false;

private:
    // The text view, when multi-line, and the toolbar.
    void HideInputLine(bool hidden);

    std::vector<uint64_t> m_Observers;
    std::shared_ptr<NSString> m_ReturnedText;
};

// The engine's wish to hide the input line, and whether it changed since the last layout.
extern bool gKeyboardShouldHideInput;
extern bool gKeyboardShouldHideInputChanged;
