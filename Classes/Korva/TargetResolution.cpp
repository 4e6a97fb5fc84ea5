#include "Classes/Korva/TargetResolution.h"

#include <cmath>

#include "Platform/UIKit/UIScreen.h"

void QueryTargetResolution(int* width, int* height)
{
    const UIScreenMode* mode = UIScreen::mainScreen()->currentMode();
    const CGSize size = mode != nullptr ? mode->size() : CGSize();
    if (width != nullptr)
        *width = static_cast<int>(std::lround(size.width));
    if (height != nullptr)
        *height = static_cast<int>(std::lround(size.height));
}
