/*
 * Exercises motion sensors, location callbacks and game controllers from the platform doubles
 * through to the calls recorded by the engine double. Tests feed samples to the motion host or
 * move SDL virtual pads, run an update (KorvaUpdateGyroData or KorvaUpdateJoystickData) and
 * compare what reached the engine. Gyroscope data and pads are polled by those updates, while
 * accelerometer samples travel through an operation queue that must be drained before the reports
 * are read. The motion manager, the flags and the controllers are process-wide, so the fixtures
 * reset them around a test, and availability and flags have to be set before motion starts.
 */
#include <SDL2/SDL.h>

#include <cmath>
#include <thread>

#include "Classes/Sensors.h"
#include "Platform/CoreMotion/CMMotionManager.h"
#include "Platform/CoreMotion/GCController.h"
#include "Platform/Foundation/NSOperationQueue.h"
#include "ShellTestSupport.h"

namespace
{
// Motion and controllers back to a new process's state around each test.
class SensorsTest : public ShellTest
{
protected:
    // The shell is set up before the sensor state is cleared, and TearDown runs the reverse order,
    // so the sensor reset happens while the base fixture's state is in place.
    void SetUp() override
    {
        ShellTest::SetUp();
        SensorsResetState();
    }
    void TearDown() override
    {
        SensorsResetState();
        ShellTest::TearDown();
    }
    // SensorsCleanup comes first so that a manager left over from a test is stopped and deleted
    // before the host behind it is reset. The two flags are plain globals that tests change, so
    // they get fixed values here: gyroscope off, compensation on.
    static void SensorsResetState()
    {
        SensorsCleanup();
        SensorsResetControllers();
        CMMotionSensorsHost::Reset();
        gEnableGyroscope = false;
        gCompensateSensors = true;
    }

    // The engine started with the content turned to a landscape orientation.
    KorvaAppController* StartLandscape(int orientation)
    {
        // The orientation goes into the engine double's configuration before Launch, and one turn
        // of the loop and a repaint follow before it is checked. Tests that expect turned values
        // depend on this check: with the wrong orientation their numbers would fail for a reason
        // that has nothing to do with sensors.
        KorvaAppController* app = StartHost();
        enginedouble::Config().requestedOrientation = orientation;
        UIApplicationHost::Launch();
        Turn();
        app->repaint();
        EXPECT_EQ(orientation, KorvaCurrentOrientation());
        return app;
    }

    // Returns the input calls recorded after the first from entries; callers take from as the
    // journal's size just before the update under test. The std::min keeps the start inside the
    // journal if it has become shorter than from, which then gives an empty list instead of an
    // iterator past the end.
    static std::vector<std::string> SensorCallsSince(size_t from)
    {
        const std::vector<std::string>& calls = enginedouble::InputCalls();
        return std::vector<std::string>(calls.begin() + static_cast<long>(std::min(from, calls.size())), calls.end());
    }
};

// What one update sends when there is no motion to report. The attitude is the identity
// quaternion, with w = 1, which sets it apart from the all-zero attitude expected when device
// motion lacks an attitude object.
const std::vector<std::string> kSensorsAtRest = {
    "KorvaSensorsSetGyroRotationRate(0,0,0,0)",   "KorvaSensorsSetGyroRotationRateUnbiased(0,0,0,0)",
    "KorvaSensorsSetUserAcceleration(0,0,0,0)",   "KorvaSensorsSetGravity(0,0,0,0)",
    "KorvaSensorsSetAttitude(0,0,0,0,1)",
};
}

// Turns (1, 2) for a range of orientations: 1 leaves it alone, 2 negates both parts, 3 gives (-y,
// x) = (-2, 1) and 4 gives (y, -x) = (2, -1). The values 0 and 7 stand for orientations outside 1
// to 4, which must leave the vector unchanged.
TEST(SensorsTurning, VectorsByContentOrientation)
{
    gCompensateSensors = true;
    const struct
    {
        int orientation;
        float x, y;
    } rows[] = { { 1, 1, 2 }, { 2, -1, -2 }, { 3, -2, 1 }, { 4, 2, -1 }, { 0, 1, 2 }, { 7, 1, 2 } };
    for (const auto& row : rows)
    {
        float x = 1, y = 2;
        SensorsTurnVector(row.orientation, x, y);
        EXPECT_EQ(row.x, x) << row.orientation;
        EXPECT_EQ(row.y, y) << row.orientation;
    }
    // With compensation off, orientation 3 must leave (1, 2) as it is instead of giving (-2, 1).
    gCompensateSensors = false;
    float x = 1, y = 2;
    SensorsTurnVector(3, x, y);
    EXPECT_EQ(1, x);
    EXPECT_EQ(2, y);
    // This is a plain TEST without the fixture's reset, so it puts the global flag back itself.
    gCompensateSensors = true;
}

TEST(SensorsTurning, AttitudeIsTheProductWithTheOrientationsTurn)
{
    // The comparison goes component by component, so the sign of the product is pinned too,
    // although a quaternion and its negative describe the same rotation. The turn keeps the
    // length: the squares of q add up to 0.95, and for orientation 3 they are 0.5 * (0.01 + 0.09 +
    // 0.36 + 1.44) = 0.95 again.
    gCompensateSensors = true;
    // q = (0.1, 0.2, 0.3, 0.9); with r = (0, 0, 1, 0) the product is (y, -x, w, -z); with r = (0, 0, h, -h) it is
    // h(y - x, -(x + y), w - z, -(w + z)); with r = (0, 0, -h, -h) it is h(-(x + y), x - y, -(w + z), z - w).
    const float h = 0.70710677f;
    const struct
    {
        int orientation;
        float q[4];
    } rows[] = {
        { 1, { 0.1f, 0.2f, 0.3f, 0.9f } },
        { 2, { 0.2f, -0.1f, 0.9f, -0.3f } },
        { 3, { h * 0.1f, -h * 0.3f, h * 0.6f, -h * 1.2f } },
        { 4, { -h * 0.3f, -h * 0.1f, -h * 1.2f, -h * 0.6f } },
        { 0, { 0.1f, 0.2f, 0.3f, 0.9f } },
    };
    for (const auto& row : rows)
    {
        float q[4] = { 0.1f, 0.2f, 0.3f, 0.9f };
        SensorsTurnAttitude(row.orientation, q);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(row.q[i], q[i], 1e-6) << "orientation " << row.orientation << " component " << i;
    }
}

// Orientation 4 adds 270 degrees, 2 adds 180 and 3 adds 90, while 1 and 0 add nothing. The sum is
// brought back below 360: 350 with orientation 3 is 440, which becomes 80.
TEST(SensorsTurning, HeadingsWrapIntoOneTurn)
{
    gCompensateSensors = true;
    const struct
    {
        int orientation;
        float heading, turned;
    } rows[] = { { 4, 10, 280 }, { 2, 10, 190 }, { 3, 350, 80 }, { 1, 10, 10 }, { 0, 359.5f, 359.5f }, { 3, 0, 90 } };
    for (const auto& row : rows)
        EXPECT_FLOAT_EQ(row.turned, SensorsTurnHeading(row.orientation, row.heading)) << row.orientation;
}

TEST_F(SensorsTest, WithMotionOffEveryFrameReportsRest)
{
    StartEngine();
    ASSERT_NE(SensorsMotionManager(), nullptr) << "graphics start-up starts motion";
    // Repeated over three frames because rest has to be sent on each update, not just on the first
    // one.
    for (int frame = 0; frame < 3; ++frame)
    {
        const size_t from = enginedouble::InputCalls().size();
        KorvaUpdateGyroData();
        EXPECT_EQ(SensorCallsSince(from), kSensorsAtRest) << "frame " << frame;
    }
    const std::vector<std::string> journal = CMMotionSensorsHost::Journal();
    // The fixture cleared gEnableGyroscope, so the start-up may create the manager but must not
    // start the gyroscope.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "startGyroUpdates"), 0);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "startAccelerometerUpdates"), 0) << "no accelerometer here";
}

TEST_F(SensorsTest, GyroscopeFlagDecidesWhetherDeviceMotionIsReported)
{
    CMMotionSensorsHost::SetAvailable(true, true, true);
    auto gyro = std::make_shared<CMGyroData>();
    // The two rotation rates differ so that their sources can be told apart: the plain rate comes
    // from the gyroscope data (1, 2, 3), the unbiased one from device motion (4, 5, 6).
    gyro->rotationRate = { 1, 2, 3 };
    CMMotionSensorsHost::SetGyroData(gyro);
    auto motion = std::make_shared<CMDeviceMotion>();
    motion->rotationRate = { 4, 5, 6 };
    motion->userAcceleration = { 0.5, 0.25, 1 };
    motion->gravity = { 0, -1, 0 };
    motion->attitude = std::make_shared<CMAttitude>();
    motion->attitude->quaternion = { 0.1, 0.2, 0.3, 0.9 };
    CMMotionSensorsHost::SetDeviceMotion(motion);

    StartLandscape(3);
    // Cleared, as the start-up's feature registration leaves it: nothing started, rest reported.
    size_t from = enginedouble::InputCalls().size();
    KorvaUpdateGyroData();
    EXPECT_EQ(SensorCallsSince(from), kSensorsAtRest);

    // The launch has already made a manager, and a further KorvaCoreMotionStart would keep it.
    // Dropping it first lets the start run afresh with the flag raised.
    SensorsCleanup();
    gEnableGyroscope = true;
    KorvaCoreMotionStart();
    EXPECT_TRUE(SensorsMotionManager()->isGyroActive());
    EXPECT_TRUE(SensorsMotionManager()->isDeviceMotionActive());
    from = enginedouble::InputCalls().size();
    KorvaUpdateGyroData();
    float q[4] = { 0.1f, 0.2f, 0.3f, 0.9f };
    // The expected attitude is built with the same turning function and the same %g format as the
    // recorded call. This checks that the turn is applied on the way to the engine; the turn's own
    // numbers are checked by the attitude test above.
    SensorsTurnAttitude(3, q);
    char attitude[128];
    std::snprintf(attitude, sizeof(attitude), "KorvaSensorsSetAttitude(0,%g,%g,%g,%g)", double(q[0]), double(q[1]),
                  double(q[2]), double(q[3]));
    // Orientation 3 maps (x, y, z) to (-y, x, z). The plain rate (1, 2, 3) becomes (-2, 1, 3), the
    // acceleration (0.5, 0.25, 1) becomes (-0.25, 0.5, 1) and gravity (0, -1, 0) becomes (1, 0,
    // 0). The order of the calls is part of the expectation.
    EXPECT_EQ(SensorCallsSince(from), (std::vector<std::string>{
                                          "KorvaSensorsSetGyroRotationRate(0,-2,1,3)",
                                          "KorvaSensorsSetGyroRotationRateUnbiased(0,-5,4,6)",
                                          "KorvaSensorsSetUserAcceleration(0,-0.25,0.5,1)",
                                          "KorvaSensorsSetGravity(0,1,0,0)",
                                          attitude,
                                      }));

    // Device motion without an attitude object.
    motion->attitude.reset();
    from = enginedouble::InputCalls().size();
    KorvaUpdateGyroData();
    // Without an attitude object w is 0 as well, so this is not the identity that the rest state
    // reports.
    EXPECT_EQ(SensorCallsSince(from).back(), "KorvaSensorsSetAttitude(0,0,0,0,0)");
}

TEST_F(SensorsTest, AccelerometerFollowsTheFrequencyAndStartsOnce)
{
    CMMotionSensorsHost::SetAvailable(true, false, false);
    StartHost();
    // An accelerometer is present in both rounds, so a frequency of 0 or below is what keeps it
    // from starting.
    for (int frequency : { 0, -1 })
    {
        SCOPED_TRACE(frequency);
        SensorsCleanup();
        CMMotionSensorsHost::Reset();
        CMMotionSensorsHost::SetAvailable(true, false, false);
        enginedouble::Config().accelerometerFrequency = frequency;
        KorvaCoreMotionStart();
        EXPECT_FALSE(SensorsMotionManager()->isAccelerometerActive());
        const std::vector<std::string> journal = CMMotionSensorsHost::Journal();
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "startAccelerometerUpdates"), 0);
    }

    SensorsCleanup();
    // The reset gives an empty journal, which the counts of exactly one further down rely on. It
    // also drops the availability, so that has to be set again before the start.
    CMMotionSensorsHost::Reset();
    CMMotionSensorsHost::SetAvailable(true, false, false);
    enginedouble::Config().accelerometerFrequency = 60;
    KorvaCoreMotionStart();
    CMMotionManager* manager = SensorsMotionManager();
    ASSERT_TRUE(manager->isAccelerometerActive());
    // An exact comparison: 1.0f / 60.0f widened to double is about 0.0166666675, while the
    // division done in double gives about 0.0166666667, so a change of precision in the shell
    // would show here.
    EXPECT_EQ(manager->accelerometerUpdateInterval(), static_cast<double>(1.0f / 60.0f)) << "computed in float";
    KorvaCoreMotionStart();
    EXPECT_EQ(SensorsMotionManager(), manager) << "a second start keeps the manager";
    const std::vector<std::string> journal = CMMotionSensorsHost::Journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "new"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "startAccelerometerUpdates"), 1) << "not restarted";

    // Samples reach the engine from the queue's thread.
    auto sample = std::make_shared<CMAccelerometerData>();
    sample->acceleration = { 1, 2, 3 };
    sample->timestamp = 12.5;
    // The second push carries no sample. It must still produce a report, which is why two are
    // expected below.
    CMMotionSensorsHost::PushAccelerometerSample(sample);
    CMMotionSensorsHost::PushAccelerometerSample(nullptr);
    // Delivery happens on the queue's thread, so reading the reports without this wait would race
    // with it.
    SensorsAccelerometerQueue()->waitUntilAllOperationsAreFinished();
    const std::vector<enginedouble::AccelerationReport> reports = enginedouble::AccelerationReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].thread, std::this_thread::get_id());
    // No landscape orientation was requested here, so the sample arrives with its axes unturned.
    EXPECT_EQ(reports[0].x, 1);
    EXPECT_EQ(reports[0].y, 2);
    EXPECT_EQ(reports[0].z, 3);
    EXPECT_EQ(reports[0].timestamp, 12.5);
    EXPECT_EQ(reports[1].x, 0) << "a missing sample reads as zeros";
    EXPECT_EQ(reports[1].z, 0);
}

TEST_F(SensorsTest, AccelerometerSamplesTurnWithTheScreen)
{
    CMMotionSensorsHost::SetAvailable(true, false, false);
    StartLandscape(4);
    KorvaUpdateGyroData(); // a frame: the sample thread sees the turned screen from then on
    auto sample = std::make_shared<CMAccelerometerData>();
    // Orientation 4 gives (y, -x, z), so (1, 2, 3) must arrive as (2, -1, 3).
    sample->acceleration = { 1, 2, 3 };
    CMMotionSensorsHost::PushAccelerometerSample(sample);
    ASSERT_NE(SensorsAccelerometerQueue(), nullptr);
    SensorsAccelerometerQueue()->waitUntilAllOperationsAreFinished();
    const std::vector<enginedouble::AccelerationReport> reports = enginedouble::AccelerationReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].x, 2);
    EXPECT_EQ(reports[0].y, -1);
    EXPECT_EQ(reports[0].z, 3);
}

TEST_F(SensorsTest, CleanupStopsGyroscopeDeviceMotionAccelerometerInOrder)
{
    CMMotionSensorsHost::SetAvailable(true, true, true);
    gEnableGyroscope = true;
    StartHost();
    KorvaCoreMotionStart();
    // Taken after the start, so the comparison below covers just what SensorsCleanup adds to the
    // journal.
    const size_t before = CMMotionSensorsHost::Journal().size();
    SensorsCleanup();
    const std::vector<std::string> journal = CMMotionSensorsHost::Journal();
    EXPECT_EQ(std::vector<std::string>(journal.begin() + static_cast<long>(before), journal.end()),
              (std::vector<std::string>{ "stopGyroUpdates", "stopDeviceMotionUpdates", "stopAccelerometerUpdates",
                                         "delete" }));
    // The accessors returning null would not prove that the manager is gone; the count of live
    // managers from the host does.
    EXPECT_EQ(SensorsMotionManager(), nullptr);
    EXPECT_EQ(SensorsAccelerometerQueue(), nullptr);
    EXPECT_EQ(CMMotionSensorsHost::LiveManagers(), 0);
}

TEST_F(SensorsTest, LocationDelegateReportsTheLastLocationAndTurnedHeadings)
{
    StartLandscape(4);
    LocationServiceInfo& info = GetLocationServiceInfo();
    EXPECT_EQ(info.desiredAccuracy, 1000.0f);
    EXPECT_EQ(info.distanceFilter, 500.0f);
    // Both states start as stopped so that the running state seen later can only come from the
    // delegate's callbacks.
    info.locationStatus = info.headingStatus = kLocationServiceStopped;

    LocationServiceDelegate delegate;
    CLLocationManager manager;
    EXPECT_FALSE(delegate.shouldDisplayHeadingCalibration(&manager));

    // Two locations with different values in each field: the report must match the second, which
    // shows that the last entry is used and not the first.
    NSArray locations;
    locations.addObject(std::make_shared<CLLocation>(CLLocationCoordinate2D{ 1, 2 }, 3, 4, 5,
                                                     NSDate::dateWithTimeIntervalSince1970(100)));
    locations.addObject(std::make_shared<CLLocation>(CLLocationCoordinate2D{ 60.5, 24.25 }, 12, 65, 10,
                                                     NSDate::dateWithTimeIntervalSince1970(1500000000.5)));
    delegate.didUpdateLocations(&manager, &locations);
    EXPECT_EQ(info.locationStatus, kLocationServiceRunning);
    EXPECT_EQ(enginedouble::InputCalls().back(), "KorvaSetLastLocation(1500000000.5,60.5,24.25,12,65,10)");
    // An empty list must not be indexed; the expected report is made of zeros.
    NSArray none;
    delegate.didUpdateLocations(&manager, &none);
    EXPECT_EQ(enginedouble::InputCalls().back(), "KorvaSetLastLocation(0,0,0,0,0,0)");

    CLHeading heading;
    // Orientation 4 adds 270 degrees to both headings, 10 to 280 and 20 to 290, and turns the
    // field vector (1, 2, 3) into (2, -1, 3). The timestamp passes through as 7.
    heading.magneticHeading = 10;
    heading.trueHeading = 20;
    heading.x = 1;
    heading.y = 2;
    heading.z = 3;
    heading.timestamp = NSDate::dateWithTimeIntervalSince1970(7);
    delegate.didUpdateHeading(&manager, &heading);
    EXPECT_EQ(info.headingStatus, kLocationServiceRunning);
    EXPECT_EQ(enginedouble::InputCalls().back(), "KorvaSetLastHeading(280,290,2,-1,3,7)");

    // One failure marks both location and heading as failed, and the delegate has to cope with a
    // null error.
    delegate.didFailWithError(&manager, nullptr);
    EXPECT_EQ(info.locationStatus, kLocationServiceFailed);
    EXPECT_EQ(info.headingStatus, kLocationServiceFailed);
}

namespace
{
// SDL virtual pads: every game-controller button and, for a full pad, every axis, in SDL's numbering.
class SensorsPad
{
public:
    // Attaches and opens a virtual pad; if either step fails the joystick stays null and ok()
    // returns false. The instance id is kept because SDL's device index can shift when other pads
    // come and go.
    explicit SensorsPad(bool full)
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        // The missing axes are what makes the shell treat this pad as a standard gamepad instead
        // of an extended one.
        desc.naxes = full ? SDL_CONTROLLER_AXIS_MAX : 0;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = full ? "Korva test pad" : "Korva test pad without sticks";
        m_Index = SDL_JoystickAttachVirtualEx(&desc);
        m_Joystick = m_Index >= 0 ? SDL_JoystickOpen(m_Index) : nullptr;
        m_Instance = m_Joystick != nullptr ? SDL_JoystickInstanceID(m_Joystick) : -1;
    }
    // Closes the joystick, then looks up its current device index by instance id before detaching,
    // since the index returned at attach time may by now belong to another pad.
    ~SensorsPad()
    {
        if (m_Joystick != nullptr)
            SDL_JoystickClose(m_Joystick);
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == m_Instance)
                SDL_JoystickDetachVirtual(i);
    }
    // Check this before Button, Axis or Press, which hand the joystick to SDL without looking at
    // it.
    bool ok() const { return m_Joystick != nullptr; }
    void Button(SDL_GameControllerButton button, bool down) { SDL_JoystickSetVirtualButton(m_Joystick, button, down ? 1 : 0); }
    void Axis(SDL_GameControllerAxis axis, Sint16 value) { SDL_JoystickSetVirtualAxis(m_Joystick, axis, value); }
    // SDL takes the new state on its next update; a press and release between two polls needs one each.
    void Press(SDL_GameControllerButton button)
    {
        Button(button, true);
        SDL_GameControllerUpdate();
        Button(button, false);
        SDL_GameControllerUpdate();
    }

private:
    int m_Index = -1;
    SDL_Joystick* m_Joystick = nullptr;
    SDL_JoystickID m_Instance = -1;
};

class SensorsControllerTest : public SensorsTest
{
protected:
    void SetUp() override
    {
        SensorsTest::SetUp();
        // Comes after the base SetUp, because that resets the controllers and would undo the
        // initialisation.
        KorvaInitJoysticks();
    }
    // State of a key under its name with the joystick number, which counts from 1. The shell also
    // reports a name without the number, which tests query separately.
    static int Key(int joystick, int button)
    {
        return enginedouble::KeyState("joystick " + std::to_string(joystick) + " button " + std::to_string(button));
    }
};
}

TEST_F(SensorsControllerTest, FrameworkAndClassAreFoundByName)
{
    EXPECT_TRUE(gJoysticksInited);
    std::shared_ptr<NSBundle> framework = NSBundle::bundleWithPath("/System/Library/Frameworks/GameController.framework");
    ASSERT_NE(framework, nullptr) << "SDL's game-controller subsystem starts without a display";
    EXPECT_EQ(framework->classNamed("GCController"), nullptr) << "only a loaded bundle gives classes";
    ASSERT_TRUE(framework->load());
    ASSERT_NE(framework->classNamed("GCController"), nullptr);
    EXPECT_TRUE(framework->classNamed("GCController")->respondsToSelector("controllers"));
}

TEST_F(SensorsControllerTest, ExtendedPadReportsSticksTriggersAndBothKeyNames)
{
    SensorsPad pad(true);
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    // SDL axes run from -32768 to 32767, and 16384 is just over half, hence the tolerance of 1e-3.
    // The lowest value must arrive as exactly -1. SDL's y axes grow downwards like the engine's,
    // so LEFTY 32767 ends as 1 and RIGHTY -16384 as about -0.5.
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, 16384);
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTY, 32767); // SDL: down
    pad.Axis(SDL_CONTROLLER_AXIS_RIGHTX, -32768);
    pad.Axis(SDL_CONTROLLER_AXIS_RIGHTY, -16384);
    pad.Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16384);  // half pulled
    pad.Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767); // full
    pad.Button(SDL_CONTROLLER_BUTTON_A, true);
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    StartEngine();
    KorvaUpdateJoystickData();

    ASSERT_TRUE(GCController::controllers()->count() >= 1);
    EXPECT_NE(dynamic_cast<GCController*>(GCController::controllers()->objectAtIndex(0))->extendedGamepad(), nullptr);
    EXPECT_NEAR(enginedouble::JoystickPosition(1, 0), 0.5, 1e-3);
    EXPECT_FLOAT_EQ(enginedouble::JoystickPosition(1, 1), 1.0f) << "the platform's up is the engine's down";
    EXPECT_FLOAT_EQ(enginedouble::JoystickPosition(1, 2), -1.0f);
    EXPECT_NEAR(enginedouble::JoystickPosition(1, 3), -0.5, 1e-3);

    // The two held buttons appear as 7 (d-pad left) and 14 (A), with key and axis both 1. The
    // triggers are 10 and 11: a half pull already counts as a pressed key, and the full pull gives
    // 1 on the axis too.
    const struct
    {
        int button;
        int key;
        float axis;
    } rows[] = {
        { 4, 0, 0 },  { 5, 0, 0 },  { 6, 0, 0 },  { 7, 1, 1 },  { 14, 1, 1 }, { 13, 0, 0 },
        { 12, 0, 0 }, { 15, 0, 0 }, { 8, 0, 0 },  { 9, 0, 0 },  { 10, 1, 0 }, { 11, 1, 1 },
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(Key(1, row.button), row.key) << "button " << row.button;
        EXPECT_EQ(enginedouble::KeyState("joystick button " + std::to_string(row.button)), row.key) << row.button;
        EXPECT_EQ(enginedouble::JoystickPosition(1, row.button), row.axis) << "button " << row.button;
    }
    EXPECT_EQ(Key(1, 0), 0) << "no pause";

    // The keys follow the A button frame by frame.
    pad.Button(SDL_CONTROLLER_BUTTON_A, false);
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    KorvaUpdateJoystickData();
    EXPECT_EQ(Key(1, 14), 0);
    EXPECT_EQ(enginedouble::KeyState("joystick button 14"), 0);
    EXPECT_EQ(enginedouble::JoystickPosition(1, 0), 0.0f);
}

TEST_F(SensorsControllerTest, PadWithoutSticksIsAStandardGamepad)
{
    // The full pad is attached first, so the pad without sticks is joystick 2 in the names below.
    SensorsPad full(true);
    SensorsPad standard(false);
    ASSERT_TRUE(full.ok() && standard.ok()) << SDL_GetError();
    standard.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    standard.Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    StartEngine();
    KorvaUpdateJoystickData();

    // With no sticks, the d-pad drives axes 0 and 1: right gives 1, up gives -1. The same presses
    // also appear as buttons 4 and 5.
    EXPECT_EQ(enginedouble::JoystickPosition(2, 0), 1.0f);
    EXPECT_EQ(enginedouble::JoystickPosition(2, 1), -1.0f) << "d-pad up, negated";
    EXPECT_EQ(Key(2, 4), 1);
    EXPECT_EQ(Key(2, 5), 1);
    // Searches the recorded calls instead of reading a state, since a state of 0 could also come
    // from a report of 0. The prefixes end in a comma so that a longer number cannot match, and
    // they cover the second stick's axes and the triggers.
    for (const std::string& call : enginedouble::InputCalls())
        for (const char* never : { "KorvaSetJoystickPosition(2,2,", "KorvaSetJoystickPosition(2,3,",
                                   "KorvaSetJoystickPosition(2,10,", "KorvaSetJoystickPosition(2,11,",
                                   "KorvaSetKeyState(joystick 2 button 10,", "KorvaSetKeyState(joystick 2 button 11," })
            EXPECT_NE(call.rfind(never, 0), 0u) << call;
}

// A press of Start flips a flag, and the next poll reports the flag and clears it. One press is
// therefore seen for a single poll, while two presses between polls cancel out. The first poll
// must come before the presses, because it installs the handler that flips the flag.
TEST_F(SensorsControllerTest, PausePressesToggleBetweenPolls)
{
    SensorsPad pad(true);
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    StartEngine();
    KorvaUpdateJoystickData(); // gives the pad its pause handler
    EXPECT_EQ(Key(1, 0), 0);

    pad.Press(SDL_CONTROLLER_BUTTON_START);
    KorvaUpdateJoystickData();
    EXPECT_EQ(Key(1, 0), 1) << "one press is reported for one poll";
    EXPECT_EQ(enginedouble::KeyState("joystick button 0"), 1);
    KorvaUpdateJoystickData();
    EXPECT_EQ(Key(1, 0), 0);

    pad.Press(SDL_CONTROLLER_BUTTON_START);
    pad.Press(SDL_CONTROLLER_BUTTON_START);
    KorvaUpdateJoystickData();
    EXPECT_EQ(Key(1, 0), 0) << "two presses flip the flag back";
}

TEST_F(SensorsControllerTest, FifthPadHasNoPauseFlag)
{
    // Held by pointer because a SensorsPad closes and detaches its pad when destroyed; copies made
    // as the vector grows would do that to pads still in use.
    std::vector<std::unique_ptr<SensorsPad>> pads;
    for (int i = 0; i < 5; ++i)
    {
        pads.push_back(std::make_unique<SensorsPad>(true));
        ASSERT_TRUE(pads.back()->ok()) << SDL_GetError();
    }
    StartEngine();
    KorvaUpdateJoystickData();
    // Both the fifth and the fourth pad are pressed, so the fourth shows that presses do get
    // through and the 0 for joystick 5 is not just a lost event.
    pads[4]->Press(SDL_CONTROLLER_BUTTON_START);
    pads[3]->Press(SDL_CONTROLLER_BUTTON_START);
    KorvaUpdateJoystickData();
    EXPECT_EQ(Key(5, 0), 0) << "joystick 5 has no flag";
    EXPECT_EQ(Key(4, 0), 1);
    EXPECT_FALSE(std::isnan(enginedouble::JoystickPosition(5, 14)));
}
