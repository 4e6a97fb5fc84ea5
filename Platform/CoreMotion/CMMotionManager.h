#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSOperationQueue.h"

// Motion data of the device's fixed axes, in double precision.
struct CMAcceleration
{
    double x = 0, y = 0, z = 0;
};

struct CMRotationRate
{
    double x = 0, y = 0, z = 0;
};

struct CMQuaternion
{
    double x = 0, y = 0, z = 0, w = 1;
};

class CMLogItem : public NSObject
{
public:
    // Seconds since the device started.
    double timestamp = 0;
};

class CMAccelerometerData : public CMLogItem
{
public:
    CMAcceleration acceleration;
};

class CMGyroData : public CMLogItem
{
public:
    CMRotationRate rotationRate;
};

class CMAttitude : public NSObject
{
public:
    CMQuaternion quaternion;
};

class CMDeviceMotion : public CMLogItem
{
public:
    // Null when the fused motion has no attitude.
    std::shared_ptr<CMAttitude> attitude;
    CMRotationRate rotationRate;
    CMAcceleration gravity;
    CMAcceleration userAcceleration;
};

typedef std::function<void(CMAccelerometerData* data, NSError* error)> CMAccelerometerHandler;

// There are no motion sensors here: a manager reports nothing available unless a test switches the sensors on
// (CMMotionSensorsHost) and feeds samples. Accelerometer samples go to the handler on the queue it was started
// with, off the main thread, as on the platform.
class CMMotionManager : public NSObject
{
public:
    CMMotionManager();
    ~CMMotionManager() override;

    bool isAccelerometerAvailable() const;
    bool isGyroAvailable() const;
    bool isDeviceMotionAvailable() const;

    bool isAccelerometerActive() const { return m_AccelerometerQueue != nullptr; }
    bool isGyroActive() const { return m_GyroActive; }
    bool isDeviceMotionActive() const { return m_DeviceMotionActive; }

    double accelerometerUpdateInterval() const { return m_AccelerometerInterval; }
    void setAccelerometerUpdateInterval(double interval);
    double gyroUpdateInterval() const { return m_GyroInterval; }
    void setGyroUpdateInterval(double interval);
    double deviceMotionUpdateInterval() const { return m_DeviceMotionInterval; }
    void setDeviceMotionUpdateInterval(double interval);

    // Unavailable sensors do not start.
    void startAccelerometerUpdatesToQueue(const std::shared_ptr<NSOperationQueue>& queue, CMAccelerometerHandler handler);
    void stopAccelerometerUpdates();
    void startGyroUpdates();
    void stopGyroUpdates();
    void startDeviceMotionUpdates();
    void stopDeviceMotionUpdates();

    // The latest sample while the matching updates run; null otherwise.
    std::shared_ptr<CMGyroData> gyroData() const;
    std::shared_ptr<CMDeviceMotion> deviceMotion() const;

private:
    std::shared_ptr<NSOperationQueue> m_AccelerometerQueue;
    CMAccelerometerHandler m_AccelerometerHandler;
    double m_AccelerometerInterval = 0.01;
    double m_GyroInterval = 0.01;
    double m_DeviceMotionInterval = 0.01;
    bool m_GyroActive = false;
    bool m_DeviceMotionActive = false;

    friend struct CMMotionSensorsHost;
};

// Test side: the sensors' availability, the samples they give and a journal of what managers were asked
// ("new", "startGyroUpdates", "gyroUpdateInterval 0.0166667", "startAccelerometerUpdates", "stop…", "delete").
struct CMMotionSensorsHost
{
    static void SetAvailable(bool accelerometer, bool gyro, bool deviceMotion);
    static void SetGyroData(std::shared_ptr<CMGyroData> data);
    static void SetDeviceMotion(std::shared_ptr<CMDeviceMotion> motion);
    // Queues the sample to every manager whose accelerometer updates run, on its queue.
    static void PushAccelerometerSample(std::shared_ptr<CMAccelerometerData> sample);
    static std::vector<std::string> Journal();
    static int LiveManagers();
    // Nothing available, no samples, an empty journal.
    static void Reset();
};
