/*
 * Turns key, mouse and controller state into named axis values. Two static maps tie key codes to
 * names, and the default axes look their keys up by name, so the maps must be filled before a
 * manager is constructed. Within a frame the setters record state, ProcessInput merges the
 * controllers and lets each axis step itself from that state, the getters read the results, and
 * InputEndFrame drops what belongs to that frame alone.
 */
#include "Runtime/Input/InputManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
typedef std::map<int, KorvaStr, std::less<int>, stl_allocator<std::pair<const int, KorvaStr>, 44 /* Resource */> >
    KeyToNameMap;
typedef std::map<KorvaStr, int, std::less<KorvaStr>, stl_allocator<std::pair<const KorvaStr, int>, 44 /* Resource */> >
    NameToKeyMap;

// Both maps exist from class initialization to clean-up; outside that span StringToKey gives 0 and
// KeyToString an empty name.
KeyToNameMap* s_KeyToName = nullptr;
NameToKeyMap* s_NameToKey = nullptr;

void InitializeInputManagerClass()
{
    if (s_KeyToName == nullptr)
        s_KeyToName = KORVA_NEW(KeyToNameMap, kMemResource)();
    if (s_NameToKey == nullptr)
        s_NameToKey = KORVA_NEW(NameToKeyMap, kMemResource)();
    SetupKeyNameMapping();
}

void CleanupInputManagerClass()
{
    KORVA_DELETE(s_KeyToName, kMemResource);
    KORVA_DELETE(s_NameToKey, kMemResource);
}

void AddName(int key, const char* name)
{
    (*s_KeyToName)[key] = name;
}

void AddFormattedName(int key, const char* format, int a, int b)
{
    char name[64];
    // Formats with a single number ignore b. The longest name, "joystick 11 button 19", has 21
    // characters and fits easily.
    std::snprintf(name, sizeof(name), format, a, b);
    AddName(key, name);
}

InputAxis MakeAxis(const char* name)
{
    return InputAxis(KorvaStr(name));
}
}

IMPLEMENT_CLASS_WITH_CALLBACKS(InputManager, InitializeInputManagerClass, nullptr, CleanupInputManagerClass)
IMPLEMENT_OBJECT_SERIALIZE(InputManager)

void SetupKeyNameMapping()
{
    // Refilled only when empty, so a class clean-up followed by a new start-up gets its names back.
    if (s_KeyToName == nullptr || s_NameToKey == nullptr || !s_KeyToName->empty())
        return;

    static const struct { int key; const char* name; } kNamedKeys[] = {
        {8, "backspace"}, {9, "tab"}, {12, "clear"}, {13, "return"}, {19, "pause"}, {27, "escape"}, {32, "space"},
        {127, "delete"}};
    for (const auto& entry : kNamedKeys)
        AddName(entry.key, entry.name);

    char character[2] = {0, 0};
    // ASCII codes 33 to 64 are named by their own character, so 49 is "1".
    for (int key = 33; key <= 64; ++key)
    {
        // The percent sign gets no name, so an axis bound to it would be stored with an empty key
        // name.
        if (key == 37)
            continue;
        character[0] = (char)key;
        AddName(key, character);
    }
    // Covers "[" to "z". Codes 65 to 90 stay unnamed, so "a" finds 97 but "A" finds 0.
    for (int key = 91; key <= 122; ++key)
    {
        character[0] = (char)key;
        AddName(key, character);
    }
    for (int i = 0; i <= 95; ++i)
        AddFormattedName(160 + i, "world %d", i, 0);
    for (int i = 0; i <= 9; ++i)
        AddFormattedName(256 + i, "[%d]", i, 0);

    static const char* const kKeypadAndNavigation[] = {
        "[.]", "[/]", "[*]", "[-]", "[+]", "enter", "equals",
        "up", "down", "right", "left", "insert", "home", "end", "page up", "page down"};
    // The position in the table sets the code: "up" is entry 7, hence 273. The 16 entries end at
    // 281, directly before "f1" at 282, so an added entry would collide with it.
    for (size_t i = 0; i < sizeof(kKeypadAndNavigation) / sizeof(kKeypadAndNavigation[0]); ++i)
        AddName(266 + (int)i, kKeypadAndNavigation[i]);
    for (int i = 1; i <= 15; ++i)
        AddFormattedName(281 + i, "f%d", i, 0);

    static const char* const kModifiers[] = {
        "numlock", "caps lock", "scroll lock", "right shift", "left shift", "right ctrl", "left ctrl", "right alt",
        "left alt", "right cmd", "left cmd", "left super", "right super", "alt gr", "compose", "help",
        "print screen", "sys req", "break", "menu", "power", "euro", "undo"};
    // Again the position is the code: "left ctrl" is entry 6, hence 306. The 23 entries end at
    // 322, just below "mouse 0" at 323.
    for (size_t i = 0; i < sizeof(kModifiers) / sizeof(kModifiers[0]); ++i)
        AddName(300 + (int)i, kModifiers[i]);
    for (int i = 0; i <= 6; ++i)
        AddFormattedName(kMouseButton0KeyCode + i, "mouse %d", i, 0);
    for (int button = 0; button < kJoystickButtonsPerJoystick; ++button)
        AddFormattedName(kJoystickButtonKeyCode + button, "joystick button %d", button, 0);
    // Each controller has a block of 20 codes after the unnumbered one: controller 1 starts at
    // 350, and controller 11 button 19 is 330 + 220 + 19 = 569, the last code below kKeyCodeCount.
    for (int joystick = 1; joystick <= kMaxJoysticks; ++joystick)
        for (int button = 0; button < kJoystickButtonsPerJoystick; ++button)
            AddFormattedName(kJoystickButtonKeyCode + kJoystickButtonsPerJoystick * joystick + button,
                             "joystick %d button %d", joystick, button);

    // Derived from the forward map so that the two agree. If two codes shared a name, the higher
    // code would win, because the walk is in ascending order.
    s_NameToKey->clear();
    for (const auto& entry : *s_KeyToName)
        (*s_NameToKey)[entry.second] = entry.first;
}

int StringToKey(const KorvaStr& name)
{
    if (s_NameToKey == nullptr)
        return 0;
    NameToKeyMap::const_iterator it = s_NameToKey->find(name);
    return it != s_NameToKey->end() ? it->second : 0;
}

KorvaStr KeyToString(int key)
{
    if (s_KeyToName == nullptr)
        return KorvaStr();
    KeyToNameMap::const_iterator it = s_KeyToName->find(key);
    return it != s_KeyToName->end() ? it->second : KorvaStr();
}

// ---- InputAxis

void InputAxis::MakeAnalogKey(int positive, int negative, int altPositive, int altNegative)
{
    positiveButton = positive;
    negativeButton = negative;
    altPositiveButton = altPositive;
    altNegativeButton = altNegative;
    type = kKeyOrButton;
    // A held key takes the value from 0 to 1 over delta times adding up to one third, and
    // releasing it takes as long to fall back.
    sensitivity = 3.0f;
    gravity = 3.0f;
    snap = true;
}

void InputAxis::MakeButton(int positive, int altPositive)
{
    positiveButton = positive;
    altPositiveButton = altPositive;
    negativeButton = 0;
    altNegativeButton = 0;
    type = kKeyOrButton;
    // Large enough to act as an on/off switch: a delta time of 0.016 gives a step of 16, which
    // Update clamps to 1, and gravity clears it as quickly.
    sensitivity = 1000.0f;
    gravity = 1000.0f;
    snap = false;
}

void InputAxis::MakeMouse(int mouseAxis)
{
    type = kMouseMovement;
    axis = mouseAxis;
    dead = 0.0f;
    sensitivity = 0.1f;
}

void InputAxis::MakeJoystick(int joystickAxis)
{
    type = kJoystickAxis;
    axis = joystickAxis;
    gravity = 0.0f;
    dead = 0.19f;
    sensitivity = 1.0f;
    snap = false;
    invert = false;
}

bool InputAxis::IsKeyPressed(int key) const
{
    // GetKey also counts a key that went down and up within the frame, so a short tap still moves
    // the axis. Unset buttons hold code 0, which reads as not pressed.
    InputManager* manager = GetInputManagerPtr();
    return manager != nullptr && manager->GetKey(key);
}

// Moves value towards zero without crossing it: 0.02 with a step of 0.05 ends at 0. With zero
// gravity the value stays where it is.
void InputAxis::DoGravity(float deltaTime)
{
    if (gravity == 0.0f)
        return;
    const float step = deltaTime * gravity;
    if (value > 0.0f)
        value = std::max(value - step, 0.0f);
    else if (value < 0.0f)
        value = std::min(value + step, 0.0f);
}

void InputAxis::Update()
{
    const InputManager* manager = GetInputManagerPtr();
    const TimeManager* time = GetTimeManagerPtr();
    const float deltaTime = time != nullptr ? time->GetDeltaTime() : 0.0f;

    // Undo the last frame's inversion before stepping.
    if (invert)
        value = -value;

    if (type == kJoystickAxis)
    {
        rawValue = manager != nullptr ? manager->GetJoystickPosition(joyNum, axis) : 0.0f;
        // The dead zone is applied after sensitivity, and the remaining range is stretched back to
        // 0..1, so the value does not jump at the edge. With dead 0.19, v = 0.595 gives 0.405 /
        // 0.81 = 0.5.
        const float v = rawValue * sensitivity;
        if (v > 1.0f)
            value = 1.0f;
        else if (v < -1.0f)
            value = -1.0f;
        else if (std::fabs(v) < dead)
            value = 0.0f;
        else
            value = (v > 0.0f ? 1.0f : -1.0f) * (std::fabs(v) - dead) / (1.0f - dead);
    }
    else if (type == kMouseMovement)
    {
        float source = 0.0f;
        if (manager != nullptr)
        {
            switch (axis)
            {
                case 0: source = manager->GetMouseDelta().x; break;
                case 1: source = manager->GetMouseDelta().y; break;
                case 2: source = manager->GetMouseScrollDelta().y; break;
                case 3: source = manager->GetMouseScrollDelta().x; break;
                default: break;
            }
        }
        rawValue = source;
        // The deltas already span the whole frame, so delta time plays no part. Nothing clamps the
        // result: a delta of 30 at sensitivity 0.1 gives 3.
        value = source * sensitivity;
    }
    else if (type == kKeyOrButton)
    {
        const bool positive = IsKeyPressed(positiveButton) || IsKeyPressed(altPositiveButton);
        const bool negative = IsKeyPressed(negativeButton) || IsKeyPressed(altNegativeButton);
        rawValue = 0.0f;
        // Opposite keys cancel: the raw value is 0, but value is held where it was, since gravity
        // is not applied either.
        if (positive && negative)
        {
        }
        else if (positive)
        {
            // With snap, a reversal spends one frame going to 0 and grows from the next: -0.6
            // becomes 0, then 0.06 at delta time 0.02 and sensitivity 3.
            if (snap && value < 0.0f)
                value = 0.0f;
            else
            {
                // Without snap, gravity helps while the value is still on the opposite side: -0.5
                // at delta time 0.1 with both rates 3 becomes -0.2, then 0.1.
                value += deltaTime * sensitivity;
                if (value < 0.0f)
                    value += deltaTime * gravity;
            }
            value = std::min(value, 1.0f);
            rawValue = 1.0f;
        }
        else if (negative)
        {
            if (snap && value > 0.0f)
                value = 0.0f;
            else
            {
                value -= deltaTime * sensitivity;
                if (value > 0.0f)
                    value -= deltaTime * gravity;
            }
            value = std::max(value, -1.0f);
            rawValue = -1.0f;
        }
        else
            DoGravity(deltaTime);
    }

    // The stored value carries the inverted sign that callers see, which is why the next call
    // flips it back first: 0.06 is kept as -0.06, then resumes from 0.06. The raw value is
    // computed afresh, so it is flipped only here.
    if (invert)
    {
        value = -value;
        rawValue = -rawValue;
    }
}

// ---- InputManager

InputManager::InputManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_TextFieldInput(false),
      m_IMECompositionMode(0),
      m_ShouldQuit(false),
      m_SimulateMouseWithTouches(true)
{
    // A plain array has no initial values of its own, and axes may read it before a controller
    // reports.
    std::memset(m_JoystickPos, 0, sizeof(m_JoystickPos));
    MakeDefault();
}

InputManager::~InputManager()
{
}

void InputManager::CheckConsistency()
{
    Super::CheckConsistency();
    ResetInputAxes();
}

void InputManager::Reset()
{
    Super::Reset();
    // MakeDefault appends, so without this the default axes would be added to the existing ones.
    m_Axes.clear();
    m_CompositionString.clear();
    MakeDefault();
}

// Appends 18 axes. Several share a name, such as the key and controller versions of "Horizontal";
// GetAxis merges them by magnitude. Each MakeAxis result replaces the whole local axis, so
// settings like invert do not leak into the next one.
void InputManager::MakeDefault()
{
    InputAxis axis = MakeAxis("Horizontal");
    axis.MakeAnalogKey(StringToKey("right"), StringToKey("left"), StringToKey("d"), StringToKey("a"));
    m_Axes.push_back(axis);

    axis = MakeAxis("Vertical");
    axis.MakeAnalogKey(StringToKey("up"), StringToKey("down"), StringToKey("w"), StringToKey("s"));
    m_Axes.push_back(axis);

    axis = MakeAxis("Fire1");
    axis.MakeButton(StringToKey("left ctrl"), StringToKey("mouse 0"));
    m_Axes.push_back(axis);

    axis = MakeAxis("Fire2");
    axis.MakeButton(StringToKey("left alt"), StringToKey("mouse 1"));
    m_Axes.push_back(axis);

    axis = MakeAxis("Fire3");
    axis.MakeButton(StringToKey("left cmd"), StringToKey("mouse 2"));
    m_Axes.push_back(axis);

    axis = MakeAxis("Jump");
    axis.MakeButton(StringToKey("space"), 0);
    m_Axes.push_back(axis);

    axis = MakeAxis("Mouse X");
    axis.MakeMouse(0);
    m_Axes.push_back(axis);

    axis = MakeAxis("Mouse Y");
    axis.MakeMouse(1);
    m_Axes.push_back(axis);

    axis = MakeAxis("Mouse ScrollWheel");
    axis.MakeMouse(2);
    m_Axes.push_back(axis);

    axis = MakeAxis("Horizontal");
    axis.MakeJoystick(0);
    m_Axes.push_back(axis);

    axis = MakeAxis("Vertical");
    axis.MakeJoystick(1);
    axis.invert = true;
    m_Axes.push_back(axis);

    static const char* const kJoystickButtonAxes[] = {"Fire1", "Fire2", "Fire3", "Jump"};
    for (int i = 0; i < 4; ++i)
    {
        axis = MakeAxis(kJoystickButtonAxes[i]);
        char key[32];
        std::snprintf(key, sizeof(key), "joystick button %d", i);
        axis.MakeButton(StringToKey(key), 0);
        m_Axes.push_back(axis);
    }

    AddGUIAxes(m_Axes);
}

// An axis has room for only two positive keys, so the four keys of "Submit" need two axes of that
// name.
void AddGUIAxes(InputManager::Axes& axes)
{
    InputAxis axis = MakeAxis("Submit");
    axis.MakeButton(StringToKey("return"), StringToKey("joystick button 0"));
    axes.push_back(axis);

    axis = MakeAxis("Submit");
    axis.MakeButton(StringToKey("enter"), StringToKey("space"));
    axes.push_back(axis);

    axis = MakeAxis("Cancel");
    axis.MakeButton(StringToKey("escape"), StringToKey("joystick button 1"));
    axes.push_back(axis);
}

void InputManager::SetKeyState(int key, bool down)
{
    // Code 0 stands for "no key": unknown names map to it and must never fire.
    if (key <= 0 || key >= kKeyCodeCount)
        return;
    if (down)
    {
        // Only a change counts as a press, so repeated down reports while a key is held do not
        // make GetKeyDown true again. A press and release in one frame sets both per-frame bits.
        if (!m_CurrentKeyState[key])
            m_ThisFrameKeyDown[key] = true;
        m_CurrentKeyState[key] = true;
    }
    else
    {
        if (m_CurrentKeyState[key])
            m_ThisFrameKeyUp[key] = true;
        m_CurrentKeyState[key] = false;
    }
}

bool InputManager::GetKey(int key) const
{
    if (key <= 0 || key >= kKeyCodeCount)
        return false;
    return m_CurrentKeyState[key] || m_ThisFrameKeyDown[key];
}

bool InputManager::GetKeyDown(int key) const
{
    return key > 0 && key < kKeyCodeCount && m_ThisFrameKeyDown[key];
}

bool InputManager::GetKeyUp(int key) const
{
    return key > 0 && key < kKeyCodeCount && m_ThisFrameKeyUp[key];
}

void InputManager::SetJoystickPosition(int joystick, int joystickAxis, float position)
{
    if (joystick < 0 || joystick >= kJoystickRows || joystickAxis < 0 || joystickAxis >= kMaxJoystickAxes)
        return;
    // Row 0 can be written, but the next ProcessInput recomputes it from the other rows.
    m_JoystickPos[joystick][joystickAxis] = position;
}

float InputManager::GetJoystickPosition(int joystick, int joystickAxis) const
{
    if (joystick < 0 || joystick >= kJoystickRows || joystickAxis < 0 || joystickAxis >= kMaxJoystickAxes)
        return 0.0f;
    return m_JoystickPos[joystick][joystickAxis];
}

void InputManager::ProcessInput()
{
    // The player loop's stage-order tests record these frame steps.
    testprobe::Trace("InputManager::ProcessInput");
    // Row 0: the largest deflection of each axis over all controllers.
    for (int a = 0; a < kMaxJoystickAxes; ++a)
        m_JoystickPos[0][a] = 0.0f;
    // The sign is kept: -0.8 on controller 1 beats 0.5 on controller 2. The comparison is strict,
    // so on a tie the lower-numbered controller stays.
    for (int row = 1; row < kJoystickRows; ++row)
        for (int a = 0; a < kMaxJoystickAxes; ++a)
            if (std::fabs(m_JoystickPos[row][a]) > std::fabs(m_JoystickPos[0][a]))
                m_JoystickPos[0][a] = m_JoystickPos[row][a];

    // Must follow the merge above, since axes with joyNum 0, the default, read row 0.
    for (InputAxis& axis : m_Axes)
        axis.Update();
}

void InputManager::InputEndFrame()
{
    testprobe::Trace("InputManager::InputEndFrame");
    // Held keys and controller positions are left alone, as they last until the next report
    // changes them.
    m_ThisFrameKeyDown.reset();
    m_ThisFrameKeyUp.reset();
    m_MouseDelta = Vector2f(0.0f, 0.0f);
    m_ScrollDelta = Vector2f(0.0f, 0.0f);
    m_InputString.clear();
}

void InputManager::ResetInputAxes()
{
    testprobe::Trace("InputManager::ResetInputAxes");
    for (InputAxis& axis : m_Axes)
        axis.ResetValue();
    // Cleared directly and not through SetKeyState, so held keys vanish without GetKeyUp becoming
    // true. A later down report for such a key counts as a new press.
    m_CurrentKeyState.reset();
    m_ThisFrameKeyDown.reset();
    m_ThisFrameKeyUp.reset();
    std::memset(m_JoystickPos, 0, sizeof(m_JoystickPos));
    m_MouseDelta = Vector2f(0.0f, 0.0f);
    m_ScrollDelta = Vector2f(0.0f, 0.0f);
}

float InputManager::GetAxis(const KorvaStr& name) const
{
    float result = 0.0f;
    // With "Horizontal" at 0.4 from keys and -0.7 from a controller, the result is -0.7; the
    // values are not added.
    for (const InputAxis& axis : m_Axes)
        if (axis.GetName() == name && std::fabs(axis.GetValue()) > std::fabs(result))
            result = axis.GetValue();
    return result;
}

float InputManager::GetAxisRaw(const KorvaStr& name) const
{
    float result = 0.0f;
    // Key axes compete here with -1, 0 or 1, controller axes with their value after the dead zone.
    for (const InputAxis& axis : m_Axes)
        if (axis.GetName() == name && std::fabs(axis.GetValueRaw()) > std::fabs(result))
            result = axis.GetValueRaw();
    return result;
}

namespace
{
template<class Test>
bool AnyButtonKey(const InputManager::Axes& axes, const KorvaStr& name, Test test)
{
    for (const InputAxis& axis : axes)
    {
        // Mouse and controller axes are skipped even when their button fields hold codes, since
        // those fields do not drive them.
        if (axis.GetName() != name || axis.type != InputAxis::kKeyOrButton)
            continue;
        // Unset fields pass code 0, so test must return false for it, as GetKeyDown does.
        if (test(axis.positiveButton) || test(axis.negativeButton) || test(axis.altPositiveButton) ||
            test(axis.altNegativeButton))
            return true;
    }
    return false;
}
}

bool InputManager::GetButtonDown(const KorvaStr& name) const
{
    return AnyButtonKey(m_Axes, name, [this](int key) { return GetKeyDown(key); });
}

InputManager* GetInputManagerPtr()
{
    Object* manager = GetManagerPtrFromContext(ManagerContext::kInputManager);
    // The slot yields a plain Object, so its class is checked before the cast; another class gives
    // null just as an empty slot does.
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(InputManager)))
        return nullptr;
    return static_cast<InputManager*>(manager);
}

InputManager& GetInputManager()
{
    // Requires a filled slot; code that may run without a manager must use the pointer version.
    return *GetInputManagerPtr();
}
