/*
 * Feeds motion, location, heading and game controller input to the engine, turned to match the
 * orientation of the content. Motion and controllers are polled through the KorvaUpdate functions,
 * while accelerometer samples, locations and headings arrive through callbacks and are passed on
 * at once. KorvaCoreMotionStart must run before motion data is available, and KorvaInitJoysticks
 * before controllers are read; until then the motion poll reports defaults and the controller poll
 * does nothing. The motion manager, the pause flags and the location status are file-wide state
 * shared by these functions.
 */
#include "Classes/Sensors.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/KorvaTrampoline.h"
#include "Platform/CoreMotion/CMMotionManager.h"
#include "Platform/CoreMotion/GCController.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSOperationQueue.h"

// When false, SensorsTurnVector, SensorsTurnAttitude and SensorsTurnHeading leave their input as
// it is, so the engine gets values in the device's own axes.
bool gCompensateSensors = true;
// Tells that KorvaInitJoysticks has run, not that controllers are supported; sControllerClass
// holds the latter.
bool gJoysticksInited = false;

namespace
{
// Used only as a switch: KorvaUpdateJoystickData does nothing while it is null, and otherwise
// calls GCController directly.
NSClassObject* sControllerClass = nullptr;
// One flag for each of the first four controllers, by index in the controller list.
// ControllerPaused flips it and the next KorvaUpdateJoystickData reports and clears it.
uint8_t sControllerPaused[4] = { 0, 0, 0, 0 };

// Created by KorvaCoreMotionStart and dropped by SensorsCleanup; null in between means that motion
// is off.
std::shared_ptr<CMMotionManager> sMotionManager;
std::shared_ptr<NSOperationQueue> sAccelerometerQueue;
float sGyroUpdateInterval = 0.0f;

// The content orientation as the accelerometer's queue thread reads it: refreshed on the main thread when motion
// starts and every frame.
std::atomic<int> sSensorOrientation{ 0 };

LocationServiceInfo sLocationServiceInfo;

const float kSensorsHalfRoot2 = 0.70710677f;

// Stores the orientation in an atomic so that AccelerometerSample needs no call to
// KorvaCurrentOrientation from the queue's thread.
void SensorsRefreshOrientation()
{
    sSensorOrientation.store(KorvaCurrentOrientation());
}

// Runs on the accelerometer queue. Only x and y are turned, because the turns are about the z
// axis; a null sample is passed on as zeros with time 0.
void AccelerometerSample(CMAccelerometerData* data, NSError*)
{
    float x = data != nullptr ? static_cast<float>(data->acceleration.x) : 0.0f;
    float y = data != nullptr ? static_cast<float>(data->acceleration.y) : 0.0f;
    const float z = data != nullptr ? static_cast<float>(data->acceleration.z) : 0.0f;
    SensorsTurnVector(sSensorOrientation.load(), x, y);
    KorvaDidAccelerate(x, y, z, data != nullptr ? data->timestamp : 0.0);
}

// Finds the controller's index by looking it up in the current list, since the handler is given
// only the object. Controllers from the fifth on have no flag and are ignored.
void ControllerPaused(GCController* controller)
{
    const std::shared_ptr<NSArray> list = GCController::controllers();
    for (size_t i = 0; i < list->count(); ++i)
        if (list->objectAtIndex(i) == controller && i < 4)
            sControllerPaused[i] = sControllerPaused[i] != 0 ? 0 : 1;
}

// Sets two keys for one button: for joystick 1 and button 14 these are "joystick 1 button 14" and
// "joystick button 14". The second lets the engine ask for a button without naming a controller.
void SetControllerKey(int joystick, int button, bool pressed)
{
    char name[128];
    std::snprintf(name, sizeof(name), "joystick %d button %d", joystick, button);
    KorvaSetKeyState(KorvaStringToKey(name), pressed ? 1 : 0);
    std::snprintf(name, sizeof(name), "joystick button %d", button);
    KorvaSetKeyState(KorvaStringToKey(name), pressed ? 1 : 0);
}

// Reports a button both as an axis with the same number as the button and as a pair of keys. A
// null input counts as released with value 0.
void ReportButton(int joystick, int button, const GCControllerButtonInput* input)
{
    const bool pressed = input != nullptr && input->isPressed();
    // A whole number: 0 until the button is fully down.
    const float value = input != nullptr ? std::trunc(input->value()) : 0.0f;
    KorvaSetJoystickPosition(joystick, button, value);
    SetControllerKey(joystick, button, pressed);
}

// Maps a controller to fixed axis and button numbers: axes 0 to 3 are the sticks, 4 and up the
// buttons. The directional pad, face buttons and shoulders are read from pad even when extended is
// given, so pad must not be null.
void ReportGamepad(int joystick, const GCGamepad* pad, const GCExtendedGamepad* extended)
{
    // Without an extended profile there is no thumbstick, so the directional pad drives axes 0 and
    // 1 as well as buttons 4 to 7.
    const GCControllerDirectionPad* move = extended != nullptr ? extended->leftThumbstick() : pad->dpad();
    KorvaSetJoystickPosition(joystick, 0, move->xAxis()->value());
    // The y axis is negated: a stick pushed fully up reads 1 and is reported as -1. The right
    // stick follows the same rule.
    KorvaSetJoystickPosition(joystick, 1, -move->yAxis()->value());
    if (extended != nullptr)
    {
        KorvaSetJoystickPosition(joystick, 2, extended->rightThumbstick()->xAxis()->value());
        KorvaSetJoystickPosition(joystick, 3, -extended->rightThumbstick()->yAxis()->value());
    }
    ReportButton(joystick, 4, pad->dpad()->up());
    ReportButton(joystick, 5, pad->dpad()->right());
    ReportButton(joystick, 6, pad->dpad()->down());
    ReportButton(joystick, 7, pad->dpad()->left());
    ReportButton(joystick, 14, pad->buttonA());
    ReportButton(joystick, 13, pad->buttonB());
    ReportButton(joystick, 12, pad->buttonY());
    ReportButton(joystick, 15, pad->buttonX());
    ReportButton(joystick, 8, pad->leftShoulder());
    ReportButton(joystick, 9, pad->rightShoulder());
    if (extended != nullptr)
    {
        ReportButton(joystick, 10, extended->leftTrigger());
        ReportButton(joystick, 11, extended->rightTrigger());
    }
}
}

// Turns x and y in place by a half turn for 2 and a quarter turn for 3 or 4; other values change
// nothing. For example, (1, 0) becomes (-1, 0) for 2, (0, 1) for 3 and (0, -1) for 4.
void SensorsTurnVector(int orientation, float& x, float& y)
{
    if (!gCompensateSensors)
        return;
    // Both inputs are copied first, because each quarter turn writes x before it needs the old x
    // for y.
    const float inX = x, inY = y;
    switch (orientation)
    {
        case 2:
            x = -inX;
            y = -inY;
            break;
        case 3:
            x = -inY;
            y = inX;
            break;
        case 4:
            x = inY;
            y = -inX;
            break;
        default:
            break;
    }
}

// Multiplies the attitude from the right by a fixed turn about z; q is in the order x, y, z, w.
// The identity (0, 0, 0, 1) with orientation 2 becomes (0, 0, 1, 0), a half turn.
void SensorsTurnAttitude(int orientation, float q[4])
{
    if (!gCompensateSensors || orientation < 2 || orientation > 4)
        return;
    // Indexed directly by orientation. Rows 0 and 1 are identities that only keep the numbering,
    // as the check above lets through just 2 to 4.
    static const float kTurns[5][4] = {
        { 0, 0, 0, 1 },
        { 0, 0, 0, 1 },
        { 0, 0, 1, 0 },
        { 0, 0, kSensorsHalfRoot2, -kSensorsHalfRoot2 },
        { 0, 0, -kSensorsHalfRoot2, -kSensorsHalfRoot2 },
    };
    const float* r = kTurns[orientation];
    // The old components are kept apart because each line of the product needs all four while q is
    // being overwritten.
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    q[0] = w * r[0] + x * r[3] + y * r[2] - z * r[1];
    q[1] = w * r[1] - x * r[2] + y * r[3] + z * r[0];
    q[2] = w * r[2] + x * r[1] - y * r[0] + z * r[3];
    q[3] = w * r[3] - x * r[0] - y * r[1] - z * r[2];
}

// Shifts a heading in degrees and wraps it below 360. With orientation 2, a heading of 90 gives 90
// + 360 - 180 = 270.
float SensorsTurnHeading(int orientation, float heading)
{
    if (!gCompensateSensors)
        return heading;
    const float offset = orientation == 2 ? -180.0f : orientation == 3 ? -270.0f : orientation == 4 ? -90.0f : 0.0f;
    // std::fmod keeps the sign of its first argument, so 360 is added first: heading 30 with
    // offset -90 gives 300 rather than -60.
    return std::fmod(heading + 360.0f + offset, 360.0f);
}

CMMotionManager* SensorsMotionManager()
{
    return sMotionManager.get();
}

NSOperationQueue* SensorsAccelerometerQueue()
{
    return sAccelerometerQueue.get();
}

// Returns the shared record itself, not a copy, so callers see and can change the status that the
// location callbacks write.
LocationServiceInfo& GetLocationServiceInfo()
{
    return sLocationServiceInfo;
}

// Looks the controller class up at run time, so a system without the framework or the
// "controllers" selector simply leaves sControllerClass null.
void KorvaInitJoysticks()
{
    std::shared_ptr<NSBundle> framework = NSBundle::bundleWithPath(kGameControllerFrameworkPath);
    if (framework != nullptr && framework->load())
    {
        NSClassObject* controllerClass = framework->classNamed("GCController");
        if (controllerClass != nullptr && controllerClass->respondsToSelector("controllers"))
            sControllerClass = controllerClass;
    }
    // Set whether or not the class was found, marking the attempt as done.
    gJoysticksInited = true;
}

// Returns to the state before KorvaInitJoysticks, which must run again before controllers are
// polled.
void SensorsResetControllers()
{
    sControllerClass = nullptr;
    gJoysticksInited = false;
    for (uint8_t& flag : sControllerPaused)
        flag = 0;
    GCController::CloseAll();
}

// Stops the updates before the manager and then the queue are released. A later
// KorvaCoreMotionStart builds both anew and can register the accelerometer again; with no manager
// this does no harm.
void SensorsCleanup()
{
    if (sMotionManager != nullptr)
    {
        sMotionManager->stopGyroUpdates();
        sMotionManager->stopDeviceMotionUpdates();
        sMotionManager->stopAccelerometerUpdates();
    }
    sMotionManager.reset();
    sAccelerometerQueue.reset();
}

// May be called repeatedly: the queue and manager are kept, gyroscope and device motion are
// started again if enabled, and the accelerometer is left alone.
extern "C" void KorvaCoreMotionStart()
{
    // Done before the accelerometer starts, so that its first sample is already turned by the
    // current orientation.
    SensorsRefreshOrientation();
    if (sAccelerometerQueue == nullptr)
    {
        sAccelerometerQueue = std::make_shared<NSOperationQueue>();
        sAccelerometerQueue->setName("KorvaAccelerometer");
    }
    // Remembers whether this call made the manager, so the accelerometer handler is registered at
    // most once for each manager.
    bool created = false;
    if (sMotionManager == nullptr)
    {
        sMotionManager = std::make_shared<CMMotionManager>();
        created = true;
    }
    if (gEnableGyroscope && sMotionManager->isGyroAvailable())
    {
        sMotionManager->startGyroUpdates();
        sMotionManager->setGyroUpdateInterval(sGyroUpdateInterval);
    }
    if (gEnableGyroscope && sMotionManager->isDeviceMotionAvailable())
    {
        sMotionManager->startDeviceMotionUpdates();
        sMotionManager->setDeviceMotionUpdateInterval(sGyroUpdateInterval);
    }
    // The frequency is in samples per second and becomes an interval: 50 gives 0.02 s. A value
    // below 1 leaves the accelerometer off and keeps the division away from zero.
    const int frequency = KorvaGetAccelerometerFrequency();
    if (created && sMotionManager->isAccelerometerAvailable() && frequency >= 1)
    {
        sMotionManager->startAccelerometerUpdatesToQueue(sAccelerometerQueue, AccelerometerSample);
        sMotionManager->setAccelerometerUpdateInterval(1.0f / static_cast<float>(frequency));
    }
}

// Pulls the latest samples and hands them to the engine under index 0. Values that have no sample
// are still sent, as zeros, so old readings do not linger.
extern "C" void KorvaUpdateGyroData()
{
    SensorsRefreshOrientation();
    // Read once, so every vector and the attitude of this update are turned by the same
    // orientation.
    const int orientation = sSensorOrientation.load();
    const std::shared_ptr<CMGyroData> gyro = sMotionManager != nullptr ? sMotionManager->gyroData() : nullptr;
    const std::shared_ptr<CMDeviceMotion> motion = sMotionManager != nullptr ? sMotionManager->deviceMotion() : nullptr;

    float x = gyro != nullptr ? static_cast<float>(gyro->rotationRate.x) : 0.0f;
    float y = gyro != nullptr ? static_cast<float>(gyro->rotationRate.y) : 0.0f;
    float z = gyro != nullptr ? static_cast<float>(gyro->rotationRate.z) : 0.0f;
    SensorsTurnVector(orientation, x, y);
    KorvaSensorsSetGyroRotationRate(0, x, y, z);

    float rate[3] = { 0, 0, 0 }, user[3] = { 0, 0, 0 }, gravity[3] = { 0, 0, 0 };
    if (motion != nullptr)
    {
        rate[0] = static_cast<float>(motion->rotationRate.x);
        rate[1] = static_cast<float>(motion->rotationRate.y);
        rate[2] = static_cast<float>(motion->rotationRate.z);
        user[0] = static_cast<float>(motion->userAcceleration.x);
        user[1] = static_cast<float>(motion->userAcceleration.y);
        user[2] = static_cast<float>(motion->userAcceleration.z);
        gravity[0] = static_cast<float>(motion->gravity.x);
        gravity[1] = static_cast<float>(motion->gravity.y);
        gravity[2] = static_cast<float>(motion->gravity.z);
    }
    SensorsTurnVector(orientation, rate[0], rate[1]);
    SensorsTurnVector(orientation, user[0], user[1]);
    SensorsTurnVector(orientation, gravity[0], gravity[1]);
    KorvaSensorsSetGyroRotationRateUnbiased(0, rate[0], rate[1], rate[2]);
    KorvaSensorsSetUserAcceleration(0, user[0], user[1], user[2]);
    KorvaSensorsSetGravity(0, gravity[0], gravity[1], gravity[2]);

    // Starts as the identity rotation, which is what the engine gets without device motion. Device
    // motion that lacks an attitude gives all four zeros instead, and neither case is turned.
    float attitude[4] = { 0, 0, 0, 1 };
    if (motion != nullptr)
    {
        if (motion->attitude != nullptr)
        {
            const CMQuaternion& q = motion->attitude->quaternion;
            attitude[0] = static_cast<float>(q.x);
            attitude[1] = static_cast<float>(q.y);
            attitude[2] = static_cast<float>(q.z);
            attitude[3] = static_cast<float>(q.w);
            SensorsTurnAttitude(orientation, attitude);
        }
        else
            attitude[3] = 0.0f;
    }
    KorvaSensorsSetAttitude(0, attitude[0], attitude[1], attitude[2], attitude[3]);
}

// Reports each connected controller's axes and buttons, then its pause press as button 0.
extern "C" void KorvaUpdateJoystickData()
{
    if (sControllerClass == nullptr)
        return;
    const std::shared_ptr<NSArray> list = GCController::controllers();
    for (size_t i = 0; i < list->count(); ++i)
    {
        GCController* controller = dynamic_cast<GCController*>(list->objectAtIndex(i));
        if (controller == nullptr)
            continue;
        // Joystick numbers start at 1 while list indices start at 0, so the controller at index 0
        // is "joystick 1".
        const int joystick = static_cast<int>(i) + 1;
        // Checked on every update because a controller can connect at any time; one that already
        // has a handler keeps it.
        if (!controller->controllerPausedHandler())
            controller->setControllerPausedHandler(ControllerPaused);
        ReportGamepad(joystick, controller->gamepad(), controller->extendedGamepad());

        bool paused = false;
        if (i < 4)
        {
            paused = sControllerPaused[i] != 0;
            // Clearing the flag here makes a pause press last one update: button 0 is down now and
            // released on the next.
            sControllerPaused[i] = 0;
        }
        SetControllerKey(joystick, 0, paused);
    }
}

// Any delivery marks the service as running, even an empty one, which sets the last location to
// zeros.
void LocationServiceDelegate::didUpdateLocations(CLLocationManager*, NSArray* locations)
{
    LocationServiceInfo& info = GetLocationServiceInfo();
    info.locationStatus = kLocationServiceRunning;
    // Core Location puts the newest location at the end of the array, so only that one is used.
    const CLLocation* last =
        locations != nullptr && locations->count() > 0 ? dynamic_cast<CLLocation*>(locations->objectAtIndex(locations->count() - 1))
                                                       : nullptr;
    if (last == nullptr)
    {
        KorvaSetLastLocation(0.0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    KorvaSetLastLocation(last->timestamp() != nullptr ? last->timestamp()->timeIntervalSince1970() : 0.0,
                         static_cast<float>(last->coordinate().latitude), static_cast<float>(last->coordinate().longitude),
                         static_cast<float>(last->altitude()), static_cast<float>(last->horizontalAccuracy()),
                         static_cast<float>(last->verticalAccuracy()));
}

// Turns the raw x and y field values as vectors and the two headings as angles, all by the same
// orientation. A null heading changes the status but keeps the last reported values.
void LocationServiceDelegate::didUpdateHeading(CLLocationManager*, CLHeading* heading)
{
    LocationServiceInfo& info = GetLocationServiceInfo();
    info.headingStatus = kLocationServiceRunning;
    if (heading == nullptr)
        return;
    const int orientation = KorvaCurrentOrientation();
    float x = static_cast<float>(heading->x), y = static_cast<float>(heading->y);
    const float z = static_cast<float>(heading->z);
    SensorsTurnVector(orientation, x, y);
    const float magnetic = SensorsTurnHeading(orientation, static_cast<float>(heading->magneticHeading));
    const float trueHeading = SensorsTurnHeading(orientation, static_cast<float>(heading->trueHeading));
    KorvaSetLastHeading(magnetic, trueHeading, x, y, z,
                        heading->timestamp != nullptr ? heading->timestamp->timeIntervalSince1970() : 0.0);
}

// One error marks both services as failed, whichever caused it; each returns to running with its
// own next update.
void LocationServiceDelegate::didFailWithError(CLLocationManager*, NSError*)
{
    LocationServiceInfo& info = GetLocationServiceInfo();
    info.locationStatus = kLocationServiceFailed;
    info.headingStatus = kLocationServiceFailed;
}
