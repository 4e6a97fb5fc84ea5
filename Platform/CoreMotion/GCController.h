#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSCollections.h"

// Game controllers over SDL2's game-controller API. The framework
// "/System/Library/Frameworks/GameController.framework" exists unless SDL's game-controller subsystem cannot start,
// and its class "GCController" answers `controllers`. SDL is opened and the subsystem started at the first look-up
// when a pad can exist (an input device folder, a device SDL_JOYSTICK_DEVICE names, or SDL already in the process),
// else at the first poll that finds one can. Each call of `controllers` polls SDL: pads that came are appended,
// pads that went are dropped, and START presses since the last call reach the pads' pause handlers, one call per
// press. Values follow the platform's sense: sticks -1..1 with y growing upwards, triggers 0..1.

extern const char* const kGameControllerFrameworkPath;

// A trigger counts as pressed above this pull.
constexpr float kGCTriggerPressThreshold = 0.1f;

class GCControllerButtonInput : public NSObject
{
public:
    explicit GCControllerButtonInput(std::function<float()> value, float pressThreshold = 0.5f)
        : m_Value(std::move(value)), m_Threshold(pressThreshold) {}
    float value() const { return m_Value(); }
    bool isPressed() const { return m_Value() > m_Threshold; }

private:
    std::function<float()> m_Value;
    float m_Threshold;
};

class GCControllerAxisInput : public NSObject
{
public:
    explicit GCControllerAxisInput(std::function<float()> value) : m_Value(std::move(value)) {}
    float value() const { return m_Value(); }

private:
    std::function<float()> m_Value;
};

// A directional pad or a thumbstick: two axes and four directions as buttons.
class GCControllerDirectionPad : public NSObject
{
public:
    GCControllerDirectionPad(std::function<float()> x, std::function<float()> y);
    GCControllerAxisInput* xAxis() const { return m_X.get(); }
    GCControllerAxisInput* yAxis() const { return m_Y.get(); }
    GCControllerButtonInput* up() const { return m_Up.get(); }
    GCControllerButtonInput* down() const { return m_Down.get(); }
    GCControllerButtonInput* left() const { return m_Left.get(); }
    GCControllerButtonInput* right() const { return m_Right.get(); }

private:
    std::shared_ptr<GCControllerAxisInput> m_X, m_Y;
    std::shared_ptr<GCControllerButtonInput> m_Up, m_Down, m_Left, m_Right;
};

class GCController;

// The standard profile: directional pad, four face buttons and two shoulders.
class GCGamepad : public NSObject
{
public:
    GCController* controller() const { return m_Controller; }
    GCControllerDirectionPad* dpad() const { return m_Dpad.get(); }
    GCControllerButtonInput* buttonA() const { return m_A.get(); }
    GCControllerButtonInput* buttonB() const { return m_B.get(); }
    GCControllerButtonInput* buttonX() const { return m_X.get(); }
    GCControllerButtonInput* buttonY() const { return m_Y.get(); }
    GCControllerButtonInput* leftShoulder() const { return m_LeftShoulder.get(); }
    GCControllerButtonInput* rightShoulder() const { return m_RightShoulder.get(); }

protected:
    friend class GCController;
    GCController* m_Controller = nullptr;
    std::shared_ptr<GCControllerDirectionPad> m_Dpad;
    std::shared_ptr<GCControllerButtonInput> m_A, m_B, m_X, m_Y, m_LeftShoulder, m_RightShoulder;
};

// The extended profile adds two thumbsticks and two analog triggers.
class GCExtendedGamepad : public GCGamepad
{
public:
    GCControllerDirectionPad* leftThumbstick() const { return m_LeftStick.get(); }
    GCControllerDirectionPad* rightThumbstick() const { return m_RightStick.get(); }
    GCControllerButtonInput* leftTrigger() const { return m_LeftTrigger.get(); }
    GCControllerButtonInput* rightTrigger() const { return m_RightTrigger.get(); }

private:
    friend class GCController;
    std::shared_ptr<GCControllerDirectionPad> m_LeftStick, m_RightStick;
    std::shared_ptr<GCControllerButtonInput> m_LeftTrigger, m_RightTrigger;
};

class GCController : public NSObject
{
public:
    typedef std::function<void(GCController*)> PausedHandler;

    ~GCController() override;

    // The connected pads, oldest first (see above).
    static std::shared_ptr<NSArray> controllers();

    // The standard profile of every pad; the extended one only for a pad with both sticks and both triggers.
    GCGamepad* gamepad() const { return m_Gamepad.get(); }
    GCExtendedGamepad* extendedGamepad() const { return m_Extended.get(); }

    const PausedHandler& controllerPausedHandler() const { return m_PausedHandler; }
    void setControllerPausedHandler(PausedHandler handler) { m_PausedHandler = std::move(handler); }

    // Host side: SDL's joystick instance of the pad.
    int InstanceID() const { return m_InstanceID; }
    // Closes every pad and forgets the list (tests).
    static void CloseAll();

private:
    GCController(void* pad, int instanceID);
    float Axis(int axis) const;
    float Button(int button) const;

    void* m_Pad;
    int m_InstanceID;
    std::shared_ptr<GCGamepad> m_Gamepad;
    std::shared_ptr<GCExtendedGamepad> m_Extended;
    PausedHandler m_PausedHandler;
};
