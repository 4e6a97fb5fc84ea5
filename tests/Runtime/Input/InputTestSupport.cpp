/*
 * Gives each input test a new input manager and time manager in the context slots, with the engine
 * classes registered once per process. Frame runs a fixed order: delta time, ProcessInput,
 * InputEndFrame. Tests that look at presses or mouse deltas within a frame have to call these
 * steps themselves.
 */
#include "InputTestSupport.h"

#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"

void InitializeInputTestClasses()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    InitializeTestClasses();
    Object::CallInitializeClass();
    ManagerContextInitializeClasses();
}

void InputManagerFixture::SetUp()
{
    m_Time = static_cast<TimeManager*>(Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    m_Input = static_cast<InputManager*>(Object::Produce(ClassID(InputManager), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(m_Time, nullptr);
    ASSERT_NE(m_Input, nullptr);
    SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
    SetManagerPtrInContext(ManagerContext::kInputManager, m_Input);
}

void InputManagerFixture::TearDown()
{
    // Destroyed in the reverse order of creation.
    DestroySingleObject(m_Input);
    DestroySingleObject(m_Time);
}

void InputManagerFixture::SetDeltaTime(float deltaTime)
{
    m_Time->SetDeltaTime(deltaTime);
}

void InputManagerFixture::Frame(float deltaTime)
{
    SetDeltaTime(deltaTime);
    m_Input->ProcessInput();
    m_Input->InputEndFrame();
}
