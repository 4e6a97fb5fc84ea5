#pragma once

#include "Platform/UIKit/UIView.h"

// Base of the shell's view controllers. Only the cross-promotion entry exists yet, and it does nothing.
class KorvaViewControllerBase : public UIViewController
{
public:
    void showQuillfenCrossSell() {}
};
