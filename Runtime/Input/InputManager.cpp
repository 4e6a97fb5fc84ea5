// Stand-in: see InputManager.h.
#include "Runtime/Input/InputManager.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/StandInTrace.h"

IMPLEMENT_CLASS(InputManager)
IMPLEMENT_OBJECT_SERIALIZE(InputManager)

InputManager::~InputManager()
{
}

void InputManager::ProcessInput()
{
    standin::Trace("InputManager::ProcessInput");
}

void InputManager::InputEndFrame()
{
    standin::Trace("InputManager::InputEndFrame");
}

void InputManager::ResetInputAxes()
{
    standin::Trace("InputManager::ResetInputAxes");
}

InputManager* GetInputManagerPtr()
{
    Object* manager = GetManagerFromContext(ManagerContext::kInputManager);
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(InputManager)))
        return nullptr;
    return static_cast<InputManager*>(manager);
}

InputManager& GetInputManager()
{
    return *GetInputManagerPtr();
}

void ResetInput()
{
    standin::Trace("ResetInput");
}

void ResetInputAfterPause()
{
    standin::Trace("ResetInputAfterPause");
}

void InputShutdown()
{
    standin::Trace("InputShutdown");
}
