#pragma once

// The engine's records behind its interface to the app shell (the functions are in Classes/Korva/KorvaInterface.h).
#include "Classes/Korva/KorvaInterface.h"

// Fields in this order.
struct KorvaLastLocation
{
    double timestamp;
    float latitude;
    float longitude;
    float altitude;
    float horizontalAccuracy;
    float verticalAccuracy;
};

struct KorvaLastHeading
{
    float magneticHeading;
    float trueHeading;
    float headingAccuracy; // never written
    float rawX;
    float rawY;
    float rawZ;
    double timestamp;
};

extern KorvaProInterface gKorvaProInterface;
extern KorvaLastLocation gLastLocation;
extern KorvaLastHeading gLastHeading;
