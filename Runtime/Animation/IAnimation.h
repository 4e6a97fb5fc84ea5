#pragma once

// The animation module's interface as the other modules call it (GetIAnimation; null without the module).
// Stand-in until the animation module is built: only the binding registration.
class IAnimationBinding;

class IAnimation
{
public:
    virtual ~IAnimation() {}
    // Curves of that class and custom binding type go through the binding.
    virtual void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) = 0;
};
