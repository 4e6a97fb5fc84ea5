#pragma once

// The on-screen keyboard's controller. Not built yet: it exists and does nothing.
class KeyboardDelegate
{
public:
    static void Initialize();
    static KeyboardDelegate* Instance();

    static void StartReorientation() {}
    static void FinishReorientation() {}

private:
    KeyboardDelegate() = default;
};
