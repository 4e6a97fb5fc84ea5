/*
 * Lets a test choose the colour space that engine code sees for the length of a block, by way of
 * global state that the destructor takes down again.
 */
#pragma once
// Player settings with an active colour space in their context slot while the scope lives; the device supports
// sRGB reads and writes meanwhile.
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"

class PlayerColorSpaceScope
{
public:
    explicit PlayerColorSpaceScope(int space)
    {
        m_SavedSRGB = gGraphicsCaps.hasSRGBReadWrite;
        gGraphicsCaps.hasSRGBReadWrite = true;
        m_Settings = static_cast<PlayerSettings*>(
            Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_Settings);
        // Runs after the slot is filled, because Set checks the value through the global getter.
        Set(space);
    }
    ~PlayerColorSpaceScope()
    {
        // The slot is emptied before the settings are destroyed, so it never points to a dead
        // object. It becomes null whatever it held before, so scopes must not be nested.
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
        DestroySingleObject(m_Settings);
        gGraphicsCaps.hasSRGBReadWrite = m_SavedSRGB;
    }
    PlayerColorSpaceScope(const PlayerColorSpaceScope&) = delete;
    PlayerColorSpaceScope& operator=(const PlayerColorSpaceScope&) = delete;

    void Set(int space)
    {
        m_Settings->m_ActiveColorSpace = space;
        EXPECT_EQ(GetActiveColorSpace(), space);
    }

private:
    PlayerSettings* m_Settings = nullptr;
    bool m_SavedSRGB = false;
};
