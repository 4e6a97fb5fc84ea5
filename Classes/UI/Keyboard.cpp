#include "Classes/UI/Keyboard.h"

namespace
{
KeyboardDelegate* gKeyboardDelegate = nullptr;
}

void KeyboardDelegate::Initialize()
{
    if (gKeyboardDelegate == nullptr)
        gKeyboardDelegate = new KeyboardDelegate();
}

KeyboardDelegate* KeyboardDelegate::Instance()
{
    return gKeyboardDelegate;
}
