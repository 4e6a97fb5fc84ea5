/*
 * Collects touches, acceleration samples and motion values from the platform and serves them to
 * the engine frame by frame. Touch events change a live table; InputProcess then settles the
 * phases, copies the table into a snapshot and advances the event frame, and the touch queries
 * read only that snapshot. InputInit has to run before the first event, because it numbers the
 * slots and starts the frame counter. The touch tables have no lock, so events, InputProcess and
 * touch queries belong on one thread, whereas acceleration data is guarded by a mutex.
 */
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/SimulateInputEvents.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
// One finger's record. The slot index doubles as the finger id, so a touch stays in its slot until
// it is released.
struct TouchSlot
{
    Touch touch;
    std::shared_ptr<UITouch> platformTouch; // null: the slot is free
    // Event frame of the last update; a value below the current frame means nothing has arrived
    // for this touch in this frame.
    uint32_t eventFrame = 0;
    float timestamp = 0.0f;
    // An Ended or Canceled phase held back for a later frame. 0 can stand for none because it is
    // not a finished phase.
    int32_t pendingEndPhase = 0;
};

TouchSlot gTouches[kMaxTouchCount];
// One past the highest occupied slot, which spares the loops the unused tail. Free slots can lie
// below it, so loops still test platformTouch.
uint32_t gTouchesActiveBound = 0;
TouchSlot gStaticTouches[kMaxTouchCount];
uint32_t gStaticTouchesActiveBound = 0;
// Read by accelerometer samples from another thread: relaxed, so a sample that races with InputProcess lands
// in either frame.
std::atomic<uint32_t> gEventFrame(0);

// Views in the order they were registered.
std::vector<const UIView*> gTouchViewsMapped;
std::vector<const UIView*> gTouchViewsIgnored;

typedef std::vector<Acceleration, stl_allocator<Acceleration, 31 /* Input */> > AccelerationList;
// Guards the sample list and the three gLastAcceleration values, which the motion thread writes
// while the engine reads.
Mutex sAccelerationMutex;
AccelerationList gAccelerations;
Vector3f gLastAcceleration;
double gLastAccelerationTimestamp = 0.0;
uint32_t gLastAccelerationEventFrame = 0;

MotionSensorState gMotionSensorState;

bool IsFinished(int32_t phase)
{
    return phase == Touch::Ended || phase == Touch::Canceled;
}

bool Contains(const std::vector<const UIView*>& views, const UIView* view)
{
    return std::find(views.begin(), views.end(), view) != views.end();
}

void Remove(std::vector<const UIView*>& views, const UIView* view)
{
    views.erase(std::remove(views.begin(), views.end(), view), views.end());
}

UIView* GetGLView()
{
    return static_cast<UIView*>(KorvaGetGLView());
}

// A point of a view with origin top-left, in screen pixels with y upwards. A view without a size measures in
// screen pixels directly.
Vector2f AdaptTouchPosition(const CGPoint& point, const UIView* view)
{
    const ScreenManager* screen = GetScreenManagerPtr();
    const float screenWidth = screen != nullptr ? (float)screen->GetWidth() : 0.0f;
    const float screenHeight = screen != nullptr ? (float)screen->GetHeight() : 0.0f;
    float width = screenWidth, height = screenHeight;
    if (view != nullptr && view->bounds().size.width > 0 && view->bounds().size.height > 0)
    {
        width = (float)view->bounds().size.width;
        height = (float)view->bounds().size.height;
    }
    // Avoids dividing by zero when neither the view nor the screen has a size.
    if (width <= 0.0f || height <= 0.0f)
        return Vector2f(0.0f, 0.0f);
    // Scales from view to screen and flips y. With a 320x480 view on a 640x960 screen, point (80,
    // 120) becomes (160, 720).
    return Vector2f((float)point.x / width * screenWidth, screenHeight * (1.0f - (float)point.y / height));
}

// Lowers the bound after slots were released. With slots 0 and 2 occupied it is 3; once slot 2 is
// free it drops to 1.
void RecomputeActiveBound()
{
    uint32_t bound = 0;
    for (uint32_t i = 0; i < gTouchesActiveBound; ++i)
        if (gTouches[i].platformTouch != nullptr)
            bound = i + 1;
    gTouchesActiveBound = bound;
}

// Matches by the platform object's address. A slot whose end is pending, or that finished in this
// frame, is passed over, so the same object beginning again takes a second slot and the first tap
// is still reported.
int FindSlot(const UITouch* platformTouch, uint32_t current)
{
    for (uint32_t i = 0; i < gTouchesActiveBound; ++i)
    {
        const TouchSlot& slot = gTouches[i];
        if (slot.platformTouch.get() != platformTouch || IsFinished(slot.pendingEndPhase))
            continue;
        if (slot.eventFrame < current || !IsFinished(slot.touch.m_Phase))
            return (int)i;
    }
    return -1;
}

// Takes the lowest free slot. The slot counts as free until the caller stores a platform touch in
// it.
int AllocateSlot()
{
    for (int i = 0; i < kMaxTouchCount; ++i)
    {
        if (gTouches[i].platformTouch == nullptr)
        {
            gTouchesActiveBound = std::max(gTouchesActiveBound, (uint32_t)i + 1);
            return i;
        }
    }
    return -1;
}

// Merges one event into the slot. Began restarts everything, the first event of a newer frame
// replaces the phase and clears the deltas, and further events in the same frame only turn
// Stationary into Moved or finish the touch. A touch that begins and moves within one frame
// therefore stays Began.
void UpdatePhase(TouchSlot& slot, int32_t phase, double timestamp, uint32_t current)
{
    Touch& touch = slot.touch;
    if (phase == Touch::Began)
    {
        slot.timestamp = (float)timestamp;
        touch.m_PositionDelta = Vector2f(0.0f, 0.0f);
        touch.m_TimeDelta = 0.0f;
        touch.m_TapCount = 0;
        touch.m_Phase = Touch::Began;
        slot.pendingEndPhase = 0;
    }
    else if (slot.eventFrame < current)
    {
        touch.m_PositionDelta = Vector2f(0.0f, 0.0f);
        touch.m_TimeDelta = 0.0f;
        touch.m_TapCount = 0;
        touch.m_Phase = phase;
        slot.pendingEndPhase = 0;
    }
    else if (phase == Touch::Moved)
    {
        if (touch.m_Phase == Touch::Stationary)
            touch.m_Phase = Touch::Moved;
    }
    else if (IsFinished(phase))
    {
        // A touch that began and finished in one frame is reported as begun first.
        if (touch.m_Phase == Touch::Began)
            slot.pendingEndPhase = phase;
        else
            touch.m_Phase = phase;
    }
}

void ProcessTouch(const std::shared_ptr<UITouch>& platformTouch, uint32_t current)
{
    UIView* touchView = platformTouch->view();
    // Tested before a slot is taken, so ignored views use up none of the table.
    if (Contains(gTouchViewsIgnored, touchView))
        return;

    int index = FindSlot(platformTouch.get(), current);
    if (index < 0)
    {
        index = AllocateSlot();
        if (index < 0)
        {
            ErrorString("Out of free touches!");
            return;
        }
        // Sharing ownership keeps the platform object alive, so its address cannot pass to another
        // touch while FindSlot compares addresses.
        gTouches[index].platformTouch = platformTouch;
    }
    TouchSlot& slot = gTouches[index];
    const double timestamp = platformTouch->timestamp();
    // Has to come before the deltas are added and eventFrame is set below: it clears the deltas
    // and relies on the old eventFrame to recognise the first event of a frame.
    UpdatePhase(slot, (int32_t)platformTouch->phase(), timestamp, current);

    const UIView* reference = Contains(gTouchViewsMapped, touchView) ? GetGLView() : touchView;
    const CGPoint location = platformTouch->locationInView(reference);
    const CGPoint previous = platformTouch->previousLocationInView(reference);
    const Vector2f position = AdaptTouchPosition(location, reference);
    slot.touch.m_Position = position;
    slot.touch.m_RawPosition = Vector2f((float)location.x, (float)location.y);
    // Steps add up within a frame: moves of 10 and 5 pixels give 15.
    slot.touch.m_PositionDelta += position - AdaptTouchPosition(previous, reference);
    slot.touch.m_TapCount = (int32_t)platformTouch->tapCount();

    // A timestamp that runs backwards counts as no time. After an update at 10.0, events at 10.25
    // and 10.5 in one later frame add up to a time delta of 0.5.
    const float gap = (float)std::max(0.0, timestamp - (double)slot.timestamp);
    slot.touch.m_TimeDelta = std::max(0.0f, slot.touch.m_TimeDelta + gap);

    slot.eventFrame = current;
    slot.timestamp = (float)std::max(0.0, timestamp);
}
}

namespace iphone
{
// Works in three steps: release touches that finished in earlier frames, fold in the changed ones,
// then cancel those the platform no longer lists. Releasing first makes the slots available to
// touches that begin in this event.
void OnProcessTouchEvents(NSSet* touches, NSSet* allTouches)
{
    const uint32_t current = gEventFrame.load(std::memory_order_relaxed);

    for (uint32_t i = 0; i < gTouchesActiveBound; ++i)
    {
        TouchSlot& slot = gTouches[i];
        // A touch that finished in the current frame keeps its slot, so that InputProcess can
        // still copy its last phase into the snapshot.
        if (slot.eventFrame < current && (slot.platformTouch == nullptr || IsFinished(slot.touch.m_Phase)))
            slot.platformTouch.reset();
    }
    RecomputeActiveBound();

    if (touches != nullptr)
    {
        for (const NSObjectRef& object : touches->allObjects())
        {
            std::shared_ptr<UITouch> platformTouch = std::dynamic_pointer_cast<UITouch>(object);
            if (platformTouch != nullptr)
                ProcessTouch(platformTouch, current);
        }
    }

    // Without the set of current touches nothing can be told stale.
    if (allTouches == nullptr)
        return;
    for (uint32_t i = 0; i < gTouchesActiveBound; ++i)
    {
        TouchSlot& slot = gTouches[i];
        // A pending end is left alone here, since InputProcess still has to deliver it.
        if (slot.platformTouch == nullptr || IsFinished(slot.touch.m_Phase) || IsFinished(slot.pendingEndPhase))
            continue;
        // Without this, InputProcess would go on reporting the missing touch as a resting finger.
        if (!allTouches->containsObject(slot.platformTouch.get()))
        {
            slot.touch.m_Phase = Touch::Canceled;
            ErrorString("Stale touch detected!");
        }
    }
}

void SetTouchPolicy(UIView* view, int policy)
{
    // Removing the view from both lists first keeps it in at most one, so a change of policy moves
    // it and a repeated call adds no duplicate.
    Remove(gTouchViewsMapped, view);
    Remove(gTouchViewsIgnored, view);
    if (policy == 1)
        gTouchViewsMapped.push_back(view);
    else if (policy == 0)
        gTouchViewsIgnored.push_back(view);
}

// The lists hold bare addresses; an entry left behind could match a later view allocated at the
// same place.
void DropTouchPolicy(UIView* view)
{
    Remove(gTouchViewsMapped, view);
    Remove(gTouchViewsIgnored, view);
}

// Goes through the whole table rather than up to the bound, as this is where each slot receives
// its finger id.
void ResetTouches()
{
    gTouchesActiveBound = 0;
    gStaticTouchesActiveBound = 0;
    for (int i = 0; i < kMaxTouchCount; ++i)
    {
        TouchSlot& slot = gTouches[i];
        slot.touch.m_FingerId = i;
        slot.platformTouch.reset();
        slot.eventFrame = 0;
        slot.touch.m_Phase = Touch::Canceled;
        slot.pendingEndPhase = 0;
        // The snapshot lets go of its touches too, so none outlives the input layer.
        gStaticTouches[i].platformTouch.reset();
    }
}

void ShutdownDeviceOrientation()
{
    UIDevice* device = UIDevice::currentDevice();
    if (device->isGeneratingDeviceOrientationNotifications())
        device->endGeneratingDeviceOrientationNotifications();
}

void ResetAccelerations()
{
    Mutex::AutoLock lock(sAccelerationMutex);
    gAccelerations.clear();
    gLastAcceleration = Vector3f(0.0f, 0.0f, 0.0f);
}

void OnDidAccelerate(const Vector3f& acceleration, double timestamp)
{
    Mutex::AutoLock lock(sAccelerationMutex);
    const uint32_t frame = gEventFrame.load(std::memory_order_relaxed);
    // The first sample of a newer frame empties the list. InputProcess does not clear it, so
    // earlier samples stay readable until then.
    if (gLastAccelerationEventFrame != frame)
        ResetAccelerations();
    Acceleration sample;
    sample.acc = acceleration;
    // The very first sample has no predecessor and gets 0. The last timestamp survives
    // ResetAccelerations, so the interval also spans frames: samples at 2.0 and 2.5 give 0.5.
    sample.deltaTime = gLastAccelerationTimestamp > 0.0 ? (float)(timestamp - gLastAccelerationTimestamp) : 0.0f;
    gAccelerations.push_back(sample);
    gLastAcceleration = acceleration;
    gLastAccelerationTimestamp = timestamp;
    gLastAccelerationEventFrame = frame;
}

uint32_t GetEventFrame()
{
    return gEventFrame.load(std::memory_order_relaxed);
}
}

void InputInit()
{
    // Starting at 1 makes the reset slots, with event frame 0, older than the current frame and
    // keeps frame - 1 from wrapping in IsReported.
    gEventFrame.store(1, std::memory_order_relaxed);
    iphone::ResetTouches();
    iphone::ResetAccelerations();
}

void InputShutdown()
{
    // The player's start-up and clean-up tests record these hooks.
    testprobe::Trace("InputShutdown");
    iphone::ResetTouches();
    iphone::ResetAccelerations();
    iphone::ShutdownDeviceOrientation();
}

void ResetInput()
{
    testprobe::Trace("ResetInput");
}

void ResetInputAfterPause()
{
    testprobe::Trace("ResetInputAfterPause");
}

// Closes the current event frame. The order matters: held-back ends first, resting fingers next,
// then the copy, and the frame number last.
void InputProcess()
{
    const uint32_t current = gEventFrame.load(std::memory_order_relaxed);
    if (gTouchesActiveBound == 0)
        gStaticTouchesActiveBound = 0;
    else
    {
        for (uint32_t i = 0; i < gTouchesActiveBound; ++i)
        {
            TouchSlot& slot = gTouches[i];
            if (slot.eventFrame >= current || slot.platformTouch == nullptr || IsFinished(slot.touch.m_Phase))
                continue;
            if (IsFinished(slot.pendingEndPhase))
            {
                // Delivers the held-back end. A tap that begins and ends in frame 5 is copied as
                // Began in frame 5 and as Ended in frame 6. Setting eventFrame makes the next loop
                // skip it.
                slot.touch.m_Phase = slot.pendingEndPhase;
                slot.pendingEndPhase = 0;
                slot.touch.m_PositionDelta = Vector2f(0.0f, 0.0f);
                slot.eventFrame = current;
            }
        }
        for (uint32_t i = 0; i < gTouchesActiveBound; ++i)
        {
            TouchSlot& slot = gTouches[i];
            if (slot.eventFrame >= current || slot.platformTouch == nullptr || IsFinished(slot.touch.m_Phase))
                continue;
            // No event since the last frame: the finger is resting.
            slot.touch.m_Phase = Touch::Stationary;
            slot.touch.m_PositionDelta = Vector2f(0.0f, 0.0f);
            slot.eventFrame = current;
        }
        gStaticTouchesActiveBound = gTouchesActiveBound;
        for (uint32_t i = 0; i < gTouchesActiveBound; ++i)
            gStaticTouches[i] = gTouches[i];
    }
    // Advanced after the copy, so slots updated in the closing frame now satisfy IsReported.
    gEventFrame.store(current + 1, std::memory_order_relaxed);

    SimulateMouseInput();
    KorvaUpdateJoystickData();
}

namespace
{
// True for touches updated in the frame InputProcess just closed: after frame 7 the counter is 8
// and slots marked 7 match. A finished touch still waiting for release keeps its older number and
// is not reported twice.
bool IsReported(const TouchSlot& slot, uint32_t frame)
{
    return slot.platformTouch != nullptr && slot.eventFrame == frame - 1;
}
}

size_t GetTouchCount()
{
    const uint32_t frame = gEventFrame.load(std::memory_order_relaxed);
    size_t count = 0;
    for (uint32_t i = 0; i < gStaticTouchesActiveBound; ++i)
        count += IsReported(gStaticTouches[i], frame) ? 1 : 0;
    return count;
}

// The index counts reported touches, not slots: if slots 0 and 2 are reported, index 1 returns the
// touch with finger id 2.
bool GetTouch(size_t index, Touch& touch)
{
    const uint32_t frame = gEventFrame.load(std::memory_order_relaxed);
    size_t seen = 0;
    for (uint32_t i = 0; i < gStaticTouchesActiveBound; ++i)
    {
        if (!IsReported(gStaticTouches[i], frame))
            continue;
        if (seen == index)
        {
            touch = gStaticTouches[i].touch;
            return true;
        }
        ++seen;
    }
    return false;
}

// Unlike GetTouchCount, this leaves out touches that ended or were canceled in the closed frame.
size_t GetActiveTouchCount()
{
    size_t count = 0;
    for (uint32_t i = 0; i < gStaticTouchesActiveBound; ++i)
        if (gStaticTouches[i].platformTouch != nullptr && !IsFinished(gStaticTouches[i].touch.m_Phase))
            ++count;
    return count;
}

bool IsMultiTouchEnabled()
{
    const UIView* view = GetGLView();
    return view != nullptr && view->isMultipleTouchEnabled();
}

size_t GetAccelerationCount()
{
    Mutex::AutoLock lock(sAccelerationMutex);
    return gAccelerations.size();
}

bool GetAcceleration(size_t index, Acceleration& acceleration)
{
    Mutex::AutoLock lock(sAccelerationMutex);
    // The list may have changed since the caller asked for its size, so the index is checked under
    // the same lock as the copy.
    if (index >= gAccelerations.size())
        return false;
    acceleration = gAccelerations[index];
    return true;
}

Vector3f GetAcceleration()
{
    Mutex::AutoLock lock(sAccelerationMutex);
    return gLastAcceleration;
}

MotionSensorState GetMotionSensorState()
{
    return gMotionSensorState;
}

void SetGyroRotationRate(int, float x, float y, float z)
{
    gMotionSensorState.rotationRate = Vector3f(x, y, z);
}

void SetGyroRotationRateUnbiased(int, float x, float y, float z)
{
    gMotionSensorState.rotationRateUnbiased = Vector3f(x, y, z);
}

void SetGravity(int, float x, float y, float z)
{
    gMotionSensorState.gravity = Vector3f(x, y, z);
}

void SetUserAcceleration(int, float x, float y, float z)
{
    gMotionSensorState.userAcceleration = Vector3f(x, y, z);
}

void SetAttitude(int, float x, float y, float z, float w)
{
    gMotionSensorState.attitude = Quaternionf(x, y, z, w);
}

void SetJoystickPosition(int joystick, int axis, float value)
{
    // Without an input manager the value is dropped.
    if (InputManager* manager = GetInputManagerPtr())
        manager->SetJoystickPosition(joystick, axis, value);
}

void SetKeyState(int key, bool down)
{
    if (InputManager* manager = GetInputManagerPtr())
        manager->SetKeyState(key, down);
}
