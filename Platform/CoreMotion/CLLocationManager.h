/*
 * Models a position and a compass reading as data objects, a delegate whose events do nothing by
 * default, and a manager that keeps settings and two running flags. Starting updates samples the
 * process-wide switches once, so a test calls SetServicesEnabled before the start calls. The
 * manager never calls its delegate itself: a test fetches it through delegate() and invokes the
 * event directly.
 */
#pragma once

#include <memory>

#include "Platform/Foundation/NSCollections.h"

// Location and compass classes. There is no receiver here: managers report location services off and deliver
// nothing unless a test switches them on and hands locations, headings or failures to a delegate.

extern const double kCLLocationAccuracyKilometer; // 1000 metres

struct CLLocationCoordinate2D
{
    double latitude = 0;
    double longitude = 0;
};

class CLLocation : public NSObject
{
public:
    CLLocation(CLLocationCoordinate2D coordinate, double altitude, double horizontalAccuracy, double verticalAccuracy,
               std::shared_ptr<NSDate> timestamp)
        : m_Coordinate(coordinate), m_Altitude(altitude), m_HorizontalAccuracy(horizontalAccuracy),
          m_VerticalAccuracy(verticalAccuracy), m_Timestamp(std::move(timestamp)) {}

    CLLocationCoordinate2D coordinate() const { return m_Coordinate; }
    double altitude() const { return m_Altitude; }
    double horizontalAccuracy() const { return m_HorizontalAccuracy; }
    double verticalAccuracy() const { return m_VerticalAccuracy; }
    // Borrowed pointer, valid while this location or another owner keeps the date; null if the
    // constructor was given null.
    NSDate* timestamp() const { return m_Timestamp.get(); }

private:
    CLLocationCoordinate2D m_Coordinate;
    double m_Altitude;
    double m_HorizontalAccuracy;
    double m_VerticalAccuracy;
    std::shared_ptr<NSDate> m_Timestamp;
};

class CLHeading : public NSObject
{
public:
    double magneticHeading = 0;
    double trueHeading = 0;
    double x = 0, y = 0, z = 0; // raw compass vector, microtesla
    std::shared_ptr<NSDate> timestamp;
};

class CLLocationManager;

class CLLocationManagerDelegate : public NSObject
{
public:
    virtual void didUpdateLocations(CLLocationManager* manager, NSArray* locations) {}
    virtual void didUpdateHeading(CLLocationManager* manager, CLHeading* heading) {}
    // Answers true unless overridden, so a delegate that does not want the calibration display
    // must say so.
    virtual bool shouldDisplayHeadingCalibration(CLLocationManager* manager) { return true; }
    virtual void didFailWithError(CLLocationManager* manager, NSError* error) {}
};

class CLLocationManager : public NSObject
{
public:
    // False unless a test switched location services on.
    static bool locationServicesEnabled();
    static bool headingAvailable();

    CLLocationManagerDelegate* delegate() const { return m_Delegate; }
    // The manager does not own the delegate: clear it with nullptr before the delegate is
    // destroyed, or the pointer dangles.
    void setDelegate(CLLocationManagerDelegate* delegate) { m_Delegate = delegate; }
    double desiredAccuracy() const { return m_DesiredAccuracy; }
    void setDesiredAccuracy(double accuracy) { m_DesiredAccuracy = accuracy; }
    double distanceFilter() const { return m_DistanceFilter; }
    // Only stored and returned, like the accuracy; neither value thins out what a test delivers.
    void setDistanceFilter(double metres) { m_DistanceFilter = metres; }

    // With the switch off the flag becomes false and no error reaches the delegate. Switching on
    // later changes nothing until this is called again; switching off later leaves a running
    // manager's flag true.
    void startUpdatingLocation() { m_UpdatingLocation = locationServicesEnabled(); }
    void stopUpdatingLocation() { m_UpdatingLocation = false; }
    void startUpdatingHeading() { m_UpdatingHeading = headingAvailable(); }
    void stopUpdatingHeading() { m_UpdatingHeading = false; }
    bool isUpdatingLocation() const { return m_UpdatingLocation; }
    bool isUpdatingHeading() const { return m_UpdatingHeading; }

    // Test side.
    static void SetServicesEnabled(bool location, bool heading);

private:
    CLLocationManagerDelegate* m_Delegate = nullptr;
    double m_DesiredAccuracy = -1; // the platform's best accuracy
    double m_DistanceFilter = -1;  // no filter
    bool m_UpdatingLocation = false;
    bool m_UpdatingHeading = false;
};
