/*
 * Works out the main screen's render size from a display size in pixels, the engine's
 * target-resolution setting and the device generation.
 */
#include "Classes/Korva/TargetResolution.h"

#include <cmath>

#include "Classes/Korva/DeviceInfo.h"
#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/UIKit/UIScreen.h"

void QueryTargetResolution(int* width, int* height)
{
    // The main display's pixel size; the main screen's mode before the display manager exists.
    CGSize size = CGSize();
    DisplayManager* manager = DisplayManager::Instance();
    // Without a main display or a current screen mode, size stays 0 by 0 and is passed on as such.
    if (manager != nullptr && manager->mainDisplay() != nullptr)
        size = manager->mainDisplay()->screenSize();
    else if (const UIScreenMode* mode = UIScreen::mainScreen()->currentMode())
        size = mode->size();
    // Rounds to the nearest pixel, so 749.6 becomes 750 where a plain cast would give 749.
    deviceinfo::TargetResolutionFor(KorvaGetTargetResolution(), KorvaDeviceGeneration(),
                                    static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)),
                                    width, height);
}
