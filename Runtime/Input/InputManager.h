#pragma once

#include <bitset>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/KorvaStr.h"

// Key codes: one numbering for keyboard keys, mouse buttons and controller buttons. 0 is no key.
enum
{
    kKeyCodeCount = 570,
    kMouseButton0KeyCode = 323,
    kJoystickButtonKeyCode = 330,   // "joystick button j": 330 + j
    kJoystickButtonsPerJoystick = 20,
    kMaxJoysticks = 11,             // controllers 1..11; row 0 combines them
    kMaxJoystickAxes = 20
};

// The code of a key name, 0 when unknown.
int StringToKey(const KorvaStr& name);
// The name of a key code, empty when it has none.
KorvaStr KeyToString(int key);
// Fills the key-name maps; does nothing when they are filled already.
void SetupKeyNameMapping();

// Axes are stored with this flag.
const TransferMetaFlags kInputAxisMetaFlags = (TransferMetaFlags)0x800;

// A named input that turns keys, mouse movement or a controller axis into a smoothed value in -1..1.
class InputAxis
{
public:
    enum AxisType
    {
        kKeyOrButton = 0,
        kMouseMovement = 1,
        kJoystickAxis = 2
    };

    InputAxis() = default;
    explicit InputAxis(const KorvaStr& name) : m_Name(name) {}
    virtual ~InputAxis() = default;

    // Advances the value by one frame from the input manager's state and the frame's delta time.
    virtual void Update();

    void MakeAnalogKey(int positive, int negative, int altPositive, int altNegative);
    void MakeButton(int positive, int altPositive);
    void MakeMouse(int axis);
    void MakeJoystick(int axis);

    const KorvaStr& GetName() const { return m_Name; }
    float GetValue() const { return value; }
    // The raw value of key axes; the value of mouse and controller axes.
    float GetValueRaw() const { return type == kKeyOrButton ? rawValue : value; }
    void ResetValue() { value = 0.0f; }

    static const char* GetTypeString() { return "InputAxis"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    KorvaStr m_Name;
    KorvaStr descriptiveName;
    KorvaStr descriptiveNegativeName;
    int positiveButton = 0;
    int negativeButton = 0;
    int altPositiveButton = 0;
    int altNegativeButton = 0;
    int joyNum = 0;     // 0 all controllers combined, 1..11 one controller
    int type = kKeyOrButton;
    float value = 0.0f;
    float rawValue = 0.0f;
    int axis = 0;       // mouse: 0 x, 1 y, 2 vertical scroll, 3 horizontal scroll; controller: 0..19
    float gravity = 0.0f;
    float dead = 0.001f;
    float sensitivity = 0.1f;
    bool snap = false;
    bool invert = false;

private:
    void DoGravity(float deltaTime);
    bool IsKeyPressed(int key) const;
};

// Device-independent input state: keys, mouse, controller axes and the named axes. One instance for the run.
class InputManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(InputManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::vector<InputAxis> Axes;
    typedef std::bitset<kKeyCodeCount> KeySet;
    enum { kJoystickRows = kMaxJoysticks + 1 };

    InputManager(MemLabelId label, ObjectCreationMode mode);
    ~InputManager() override;

    void CheckConsistency() override;
    void Reset() override;

    void MakeDefault();

    // Codes outside 1..569 are ignored (0 is no key).
    void SetKeyState(int key, bool down);
    // Held or went down this frame.
    bool GetKey(int key) const;
    bool GetKeyDown(int key) const;
    bool GetKeyUp(int key) const;

    // Rows 0..11 and axes 0..19; others are ignored and read as 0.
    void SetJoystickPosition(int joystick, int axis, float value);
    float GetJoystickPosition(int joystick, int axis) const;

    // Once per updating frame, after the time update.
    void ProcessInput();
    // At the frame end: per-frame key sets, deltas and the input string.
    void InputEndFrame();
    // Every axis value, key and controller axis, and the deltas, back to rest; raw values stay.
    void ResetInputAxes();

    // The value of largest magnitude among the axes of that name (the first on a tie); 0 when none.
    float GetAxis(const KorvaStr& name) const;
    float GetAxisRaw(const KorvaStr& name) const;
    // True when a key or button axis of that name has a key that went down this frame.
    bool GetButtonDown(const KorvaStr& name) const;

    const Vector2f& GetMouseDelta() const { return m_MouseDelta; }
    void SetMouseDelta(const Vector2f& delta) { m_MouseDelta = delta; }
    const Vector2f& GetMouseScrollDelta() const { return m_ScrollDelta; }
    void SetMouseScrollDelta(const Vector2f& delta) { m_ScrollDelta = delta; }
    // Screen pixels, y upwards.
    const Vector2f& GetMousePosition() const { return m_MousePosition; }
    void SetMousePosition(const Vector2f& position) { m_MousePosition = position; }

    const KorvaStr& GetInputString() const { return m_InputString; }
    const KorvaStr& GetCompositionString() const { return m_CompositionString; }
    // Nothing fills the composition on this platform; tests set one.
    void SetCompositionStringForTesting(const KorvaStr& composition) { m_CompositionString = composition; }
    const Vector2f& GetCompositionCursorPos() const { return m_CompositionCursorPos; }
    void SetCompositionCursorPos(const Vector2f& position) { m_CompositionCursorPos = position; }
    int GetIMECompositionMode() const { return m_IMECompositionMode; }
    void SetIMECompositionMode(int mode) { m_IMECompositionMode = mode; }
    bool GetTextFieldInput() const { return m_TextFieldInput; }
    void SetTextFieldInput(bool textFieldInput) { m_TextFieldInput = textFieldInput; }

    // The quit request of the running frame; the shell ends the process after a frame in which it is set.
    void QuitApplication() { m_ShouldQuit = true; }
    void CancelQuitApplication() { m_ShouldQuit = false; }
    bool ShouldQuit() const { return m_ShouldQuit; }
    bool GetSimulateMouseWithTouches() const { return m_SimulateMouseWithTouches; }
    void SetSimulateMouseWithTouches(bool simulate) { m_SimulateMouseWithTouches = simulate; }

    Axes& GetAxes() { return m_Axes; }
    const Axes& GetAxes() const { return m_Axes; }

private:
    friend struct InputManagerTestAccess;

    Axes m_Axes;
    KeySet m_CurrentKeyState;
    KeySet m_ThisFrameKeyDown;
    KeySet m_ThisFrameKeyUp;
    Vector2f m_MouseDelta;
    Vector2f m_ScrollDelta;
    Vector2f m_MousePosition;
    float m_JoystickPos[kJoystickRows][kMaxJoystickAxes];
    KorvaStr m_InputString;
    KorvaStr m_CompositionString;
    Vector2f m_CompositionCursorPos;
    bool m_TextFieldInput;
    int m_IMECompositionMode;
    bool m_ShouldQuit;
    bool m_SimulateMouseWithTouches;
};

// Appends the "Submit", "Submit" and "Cancel" axes.
void AddGUIAxes(InputManager::Axes& axes);

// Null while manager slot 1 is empty.
InputManager* GetInputManagerPtr();
InputManager& GetInputManager();

void RegisterClass_InputManager();

// The platform layer's input hooks (defined with the touch layer).
void InputInit();
void InputShutdown();
void InputProcess();
void ResetInput();
void ResetInputAfterPause();

template<class TransferFunction>
void InputAxis::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(3);
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(descriptiveName, "descriptiveName");
    transfer.Transfer(descriptiveNegativeName, "descriptiveNegativeName");

    // Keys are stored by name, the negative ones first.
    int* const keys[4] = {&negativeButton, &positiveButton, &altNegativeButton, &altPositiveButton};
    static const char* const kKeyFieldNames[4] = {"negativeButton", "positiveButton", "altNegativeButton",
                                                  "altPositiveButton"};
    for (int i = 0; i < 4; ++i)
    {
        KorvaStr keyName;
        if (!transfer.IsReading())
            keyName = KeyToString(*keys[i]);
        transfer.Transfer(keyName, kKeyFieldNames[i], kInputAxisMetaFlags);
        if (transfer.IsReading() && transfer.DidReadLastProperty())
            *keys[i] = StringToKey(keyName);
    }

    transfer.Transfer(gravity, "gravity");
    transfer.Transfer(dead, "dead");
    transfer.Transfer(sensitivity, "sensitivity", kInputAxisMetaFlags);
    transfer.Transfer(snap, "snap");
    transfer.Transfer(invert, "invert");
    transfer.Align();
    transfer.Transfer(type, "type", kInputAxisMetaFlags);
    transfer.Transfer(axis, "axis");
    transfer.Transfer(joyNum, "joyNum");
}

template<class TransferFunction>
void InputManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Axes, "m_Axes", kInputAxisMetaFlags);
    // Data from before the GUI axes existed.
    if (transfer.IsVersionSmallerOrEqual(1))
        AddGUIAxes(m_Axes);
}
