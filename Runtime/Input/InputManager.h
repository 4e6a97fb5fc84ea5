#pragma once

// Stand-in until the input manager is built: no axes or keys; a mouse position and the text-field flag that
// tests set, and the quit-requested flag. Calls are recorded in the stand-in trace.
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Math/Vector3.h"

class InputManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(InputManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    InputManager(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~InputManager() override;

    void ProcessInput();
    void InputEndFrame();
    void ResetInputAxes();

    bool GetTextFieldInput() const { return m_TextFieldInput; }
    void SetTextFieldInput(bool input) { m_TextFieldInput = input; }

    const Vector3f& GetMousePosition() const { return m_MousePos; }
    void SetMousePosition(const Vector3f& position) { m_MousePos = position; }

    void QuitApplication() { m_ShouldQuit = true; }
    void CancelQuitApplication() { m_ShouldQuit = false; }
    bool ShouldQuit() const { return m_ShouldQuit; }

private:
    Vector3f m_MousePos = Vector3f(0.0f, 0.0f, 0.0f);
    bool m_TextFieldInput = false;
    bool m_ShouldQuit = false;
};

template<class TransferFunction>
void InputManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

// Null while slot 1 is empty.
InputManager* GetInputManagerPtr();
InputManager& GetInputManager();

// Resets touches, keys and axes after a focus loss and after a pause; stops input.
void ResetInput();
void ResetInputAfterPause();
void InputShutdown();

void RegisterClass_InputManager();
