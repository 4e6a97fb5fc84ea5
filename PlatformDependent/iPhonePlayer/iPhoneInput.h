#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class NSSet;
class UIView;

// One touch as callers see it in the frame's snapshot.
struct Touch
{
    // The platform's phase numbers, unchanged.
    enum TouchPhase
    {
        Began = 0,
        Moved = 1,
        Stationary = 2,
        Ended = 3,
        Canceled = 4
    };

    int32_t m_FingerId = 0;       // index of the slot that holds the touch
    Vector2f m_Position;          // screen pixels, origin bottom-left, y upwards
    Vector2f m_RawPosition;       // points in the reference view, origin top-left
    Vector2f m_PositionDelta;     // screen pixels since the touch's last update in an earlier event frame
    float m_TimeDelta = 0.0f;     // seconds between platform timestamps since that update
    int32_t m_TapCount = 0;
    int32_t m_Phase = Canceled;
};

enum { kMaxTouchCount = 128 };

// Touches counted and read from the snapshot InputProcess took for this frame.
size_t GetTouchCount();
// False, leaving touch untouched, when index is not below GetTouchCount.
bool GetTouch(size_t index, Touch& touch);
// Snapshot touches whose phase is not finished.
size_t GetActiveTouchCount();
// Asks the engine's rendering view.
bool IsMultiTouchEnabled();

struct Acceleration
{
    Vector3f acc;
    float deltaTime = 0.0f;
};

// Motion values the shell hands over; nothing in the engine reads them beyond these accessors.
struct MotionSensorState
{
    Vector3f rotationRate;
    Vector3f gravity;
    Vector3f rotationRateUnbiased;
    Vector3f userAcceleration;
    Quaternionf attitude;
};

// Samples received in the current event frame, and the newest one.
size_t GetAccelerationCount();
bool GetAcceleration(size_t index, Acceleration& acceleration);
Vector3f GetAcceleration();
MotionSensorState GetMotionSensorState();

// The sensor index is ignored: there is one device.
void SetGyroRotationRate(int index, float x, float y, float z);
void SetGyroRotationRateUnbiased(int index, float x, float y, float z);
void SetGravity(int index, float x, float y, float z);
void SetUserAcceleration(int index, float x, float y, float z);
void SetAttitude(int index, float x, float y, float z, float w);

// Forwarded to the input manager.
void SetJoystickPosition(int joystick, int axis, float value);
void SetKeyState(int key, bool down);

namespace iphone
{
// Folds one platform touch event into the live table: the event's changed touches and all its current ones.
void OnProcessTouchEvents(NSSet* touches, NSSet* allTouches);

// Policy 1: touches on the view are measured in the engine's rendering view; 0: they are dropped; any other value:
// measured in their own view. Views are told apart by identity.
void SetTouchPolicy(UIView* view, int policy);
void DropTouchPolicy(UIView* view);

void ResetTouches();
void ShutdownDeviceOrientation();

// May be called from the motion framework's delivery thread.
void OnDidAccelerate(const Vector3f& acceleration, double timestamp);
void ResetAccelerations();

// The input event frame.
uint32_t GetEventFrame();
}
