/*
 * Plays the motion sensors for the process: one shared state holds the availability flags, the
 * latest gyro and motion samples, the journal and the live managers. Managers register themselves
 * on construction and journal what they are asked. Gyro and device-motion samples are pulled from
 * the shared state on request, while accelerometer samples are pushed through each manager's
 * operation queue. One non-recursive mutex guards the shared state, so a method calls the helpers
 * that lock it, such as CMJournal and the availability queries, before it takes the lock itself.
 */
#include "Platform/CoreMotion/CMMotionManager.h"

#include <algorithm>
#include <mutex>
#include <sstream>

namespace
{
struct CMSensorState
{
    std::mutex mutex;
    bool accelerometer = false;
    bool gyro = false;
    bool deviceMotion = false;
    std::shared_ptr<CMGyroData> gyroData;
    std::shared_ptr<CMDeviceMotion> motion;
    std::vector<std::string> journal;
    std::vector<CMMotionManager*> managers;
};

CMSensorState& CMSensors()
{
    // Allocated once and never deleted, so a manager destroyed during static destruction at exit
    // still finds a live mutex and list.
    static CMSensorState* state = new CMSensorState();
    return *state;
}

void CMJournal(const std::string& line)
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    CMSensors().journal.push_back(line);
}

std::string CMIntervalLine(const char* name, double interval)
{
    std::ostringstream text;
    // The stream's default precision keeps six significant digits: 1.0 / 60 is written as
    // 0.0166667 and 0.01 as 0.01. Journal comparisons must expect that rounded text.
    text << name << " " << interval;
    return text.str();
}
}

CMMotionManager::CMMotionManager()
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    CMSensors().managers.push_back(this);
    CMSensors().journal.push_back("new");
}

CMMotionManager::~CMMotionManager()
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    std::vector<CMMotionManager*>& managers = CMSensors().managers;
    // Unregistering takes the same lock PushAccelerometerSample holds while it walks the list, so
    // that loop cannot meet a pointer to a destroyed manager.
    managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
    CMSensors().journal.push_back("delete");
}

bool CMMotionManager::isAccelerometerAvailable() const
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    return CMSensors().accelerometer;
}

bool CMMotionManager::isGyroAvailable() const
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    return CMSensors().gyro;
}

bool CMMotionManager::isDeviceMotionAvailable() const
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    return CMSensors().deviceMotion;
}

void CMMotionManager::setAccelerometerUpdateInterval(double interval)
{
    m_AccelerometerInterval = interval;
    CMJournal(CMIntervalLine("accelerometerUpdateInterval", interval));
}

void CMMotionManager::setGyroUpdateInterval(double interval)
{
    m_GyroInterval = interval;
    CMJournal(CMIntervalLine("gyroUpdateInterval", interval));
}

void CMMotionManager::setDeviceMotionUpdateInterval(double interval)
{
    m_DeviceMotionInterval = interval;
    CMJournal(CMIntervalLine("deviceMotionUpdateInterval", interval));
}

void CMMotionManager::startAccelerometerUpdatesToQueue(const std::shared_ptr<NSOperationQueue>& queue,
                                                       CMAccelerometerHandler handler)
{
    CMJournal("startAccelerometerUpdates");
    // Must run before the lock below, because the availability query takes the same mutex. A
    // refused start returns with any earlier queue and handler still in place.
    if (!isAccelerometerAvailable() || queue == nullptr)
        return;
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    m_AccelerometerQueue = queue;
    m_AccelerometerHandler = std::move(handler);
}

void CMMotionManager::stopAccelerometerUpdates()
{
    CMJournal("stopAccelerometerUpdates");
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    // An empty queue is what marks the updates as stopped, both for isAccelerometerActive and for
    // the push loop.
    m_AccelerometerQueue.reset();
    m_AccelerometerHandler = nullptr;
}

void CMMotionManager::startGyroUpdates()
{
    CMJournal("startGyroUpdates");
    // Availability is sampled only at the start: switching the sensor on later needs another
    // start, and a start while it is off also clears an earlier active flag.
    m_GyroActive = isGyroAvailable();
}

void CMMotionManager::stopGyroUpdates()
{
    CMJournal("stopGyroUpdates");
    m_GyroActive = false;
}

void CMMotionManager::startDeviceMotionUpdates()
{
    CMJournal("startDeviceMotionUpdates");
    m_DeviceMotionActive = isDeviceMotionAvailable();
}

void CMMotionManager::stopDeviceMotionUpdates()
{
    CMJournal("stopDeviceMotionUpdates");
    m_DeviceMotionActive = false;
}

std::shared_ptr<CMGyroData> CMMotionManager::gyroData() const
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    // The caller shares ownership of the sample, so a later SetGyroData swaps the shared pointer
    // without changing the object already handed out. Null also comes back when no sample was set.
    return m_GyroActive ? CMSensors().gyroData : nullptr;
}

std::shared_ptr<CMDeviceMotion> CMMotionManager::deviceMotion() const
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    return m_DeviceMotionActive ? CMSensors().motion : nullptr;
}

void CMMotionSensorsHost::SetAvailable(bool accelerometer, bool gyro, bool deviceMotion)
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    CMSensors().accelerometer = accelerometer;
    CMSensors().gyro = gyro;
    CMSensors().deviceMotion = deviceMotion;
}

void CMMotionSensorsHost::SetGyroData(std::shared_ptr<CMGyroData> data)
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    CMSensors().gyroData = std::move(data);
}

void CMMotionSensorsHost::SetDeviceMotion(std::shared_ptr<CMDeviceMotion> motion)
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    CMSensors().motion = std::move(motion);
}

void CMMotionSensorsHost::PushAccelerometerSample(std::shared_ptr<CMAccelerometerData> sample)
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    for (CMMotionManager* manager : CMSensors().managers)
        if (manager->m_AccelerometerQueue != nullptr)
        {
            // The block gets its own copies of the handler and the sample pointer. It can
            // therefore run after the manager has stopped or been destroyed, and a stop does not
            // recall samples already queued.
            CMAccelerometerHandler handler = manager->m_AccelerometerHandler;
            manager->m_AccelerometerQueue->addOperationWithBlock([handler, sample] {
                if (handler)
                    handler(sample.get(), nullptr);
            });
        }
}

std::vector<std::string> CMMotionSensorsHost::Journal()
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    return CMSensors().journal;
}

int CMMotionSensorsHost::LiveManagers()
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    return static_cast<int>(CMSensors().managers.size());
}

void CMMotionSensorsHost::Reset()
{
    std::lock_guard<std::mutex> lock(CMSensors().mutex);
    // Only the shared state is cleared. Live managers stay registered, and updates they started
    // stay active, so an active gyro reads null until a new sample is set.
    CMSensors().accelerometer = CMSensors().gyro = CMSensors().deviceMotion = false;
    CMSensors().gyroData.reset();
    CMSensors().motion.reset();
    CMSensors().journal.clear();
}
