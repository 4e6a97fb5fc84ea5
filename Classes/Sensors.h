#pragma once

#include <cstdint>
#include <memory>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/CoreMotion/CLLocationManager.h"

class CMMotionManager;
class NSOperationQueue;

// Motion sensors, location and game controllers: turned into the axes of the screen as the user sees it and
// handed to the engine (KorvaCoreMotionStart, KorvaUpdateGyroData and KorvaUpdateJoystickData are in the shell
// interface).
void KorvaInitJoysticks();
void SensorsCleanup();

// Turn sensor values into screen axes; nothing in the shell changes it.
extern bool gCompensateSensors;
extern bool gJoysticksInited;

// The turns for a content orientation (1 portrait, 2 upside down, 3 and 4 landscape), applied only while
// compensating: a vector's x and y, an attitude quaternion (x, y, z, w) and a compass heading in degrees.
void SensorsTurnVector(int orientation, float& x, float& y);
void SensorsTurnAttitude(int orientation, float quaternion[4]);
float SensorsTurnHeading(int orientation, float heading);

// The motion objects KorvaCoreMotionStart made (null before it and after SensorsCleanup).
CMMotionManager* SensorsMotionManager();
NSOperationQueue* SensorsAccelerometerQueue();

// Location statuses.
enum
{
    kLocationServiceStopped = 0,
    kLocationServiceRunning = 2,
    kLocationServiceFailed = 3
};

// Adopts the location-manager delegate protocol; reports to the engine.
class LocationServiceDelegate : public CLLocationManagerDelegate
{
public:
    void didUpdateLocations(CLLocationManager* manager, NSArray* locations) override;
    void didUpdateHeading(CLLocationManager* manager, CLHeading* heading) override;
    // The calibration panel never shows.
    bool shouldDisplayHeadingCalibration(CLLocationManager* manager) override { return false; }
    void didFailWithError(CLLocationManager* manager, NSError* error) override;
};

struct LocationServiceInfo
{
    std::shared_ptr<CLLocationManager> locationManager;
    std::shared_ptr<LocationServiceDelegate> delegate;
    int32_t locationStatus = kLocationServiceStopped;
    int32_t headingStatus = kLocationServiceStopped;
    float desiredAccuracy = static_cast<float>(kCLLocationAccuracyKilometer);
    float distanceFilter = 500.0f;
};

LocationServiceInfo& GetLocationServiceInfo();

// Test side: clears the pause flags and forgets the controller class, as a new process has them.
void SensorsResetControllers();
