#pragma once

#include <gtest/gtest.h>

#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"

// Registers and initialises the engine's classes (key names included), once per process.
void InitializeInputTestClasses();

// A fresh input manager and time manager in their context slots, destroyed afterwards.
class InputManagerFixture : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeInputTestClasses(); }
    void SetUp() override;
    void TearDown() override;

    // The time manager's delta time for the following frames.
    void SetDeltaTime(float deltaTime);
    // One updating frame of the given length: the axes step, then the frame ends.
    void Frame(float deltaTime);

    InputManager* m_Input = nullptr;
    TimeManager* m_Time = nullptr;
};
