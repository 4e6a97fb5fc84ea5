#pragma once

// The active colour space for material tests: player settings in their context slot, with the device support
// linear space needs; gamma again and the settings gone when the scope ends.
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/SettingsTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"

class ColorSpaceScope
{
public:
    explicit ColorSpaceScope(int space)
    {
        InitializeSettingsTestClasses();
        m_SavedSRGB = gGraphicsCaps.hasSRGBReadWrite;
        m_Settings = static_cast<PlayerSettings*>(ProduceSettingsManager(ClassID(PlayerSettings)));
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_Settings);
        gGraphicsCaps.hasSRGBReadWrite = true;
        Set(space);
    }
    ~ColorSpaceScope()
    {
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
        DestroySingleObject(m_Settings);
        gGraphicsCaps.hasSRGBReadWrite = m_SavedSRGB;
    }
    ColorSpaceScope(const ColorSpaceScope&) = delete;
    ColorSpaceScope& operator=(const ColorSpaceScope&) = delete;

    void Set(int space)
    {
        m_Settings->m_ActiveColorSpace = space;
        EXPECT_EQ(GetActiveColorSpace(), space);
    }

private:
    PlayerSettings* m_Settings = nullptr;
    bool m_SavedSRGB = false;
};
