#pragma once

// A fresh tree wind manager and wind zone list per test, a test clock in the time manager, zones and wind assets
// made in code.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Terrain/WindManager.h"
#include "Runtime/Terrain/WindZone.h"
#include "WindTestWorld.h"

class TreeWindTest : public testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    SpeedTreeWindManager& Manager() { return *SpeedTreeWindManager::GetInstance(); }
    // The time manager's current frame time.
    void SetClock(double seconds) { m_Time->SetFrameClockTime(seconds); }

    // A zone on a new active object; directional zones blow along the object's forward axis.
    WindZone* MakeZone(WindZone::WindZoneMode mode, const Vector3f& position, float main, float radius = 20.0f,
                       const Quaternionf& rotation = Quaternionf::identity());
    // Settings whose ten oscillators run at 1, 2, ..., 10 per second (times `scale`) at every strength.
    SpeedTreeWindAsset* MakeAsset(float scale = 1.0f);
    // A game object with a transform at the position, kept until the end of the test.
    Korva::GameObject* MakeObject(const char* name, const Vector3f& position);

    std::optional<WindTestWorld> m_World;
    TimeManager* m_Time = nullptr;
    std::vector<Korva::GameObject*> m_Objects;
    std::vector<Object*> m_Assets;
};

// The interned names of a block's records, in order.
std::vector<std::string> PropertyNames(const MaterialPropertyBlock& block);
// The four floats of a vector record (zeros when the block has none).
Vector4f BlockVector(const MaterialPropertyBlock& block, const char* name);
