#pragma once

// The engine's records behind its interface to the app shell (the functions are in Classes/Korva/KorvaInterface.h).
#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Utilities/KorvaStr.h"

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

// Until serialized files are read, a placeholder "mainData" (a first line "placeholder mainData", then
// "<local file ID> <class ID>" per settings manager) lists the managers the start makes with their defaults; this
// enters them as the headless runner does. A serialized main data file stands for every global manager with its
// defaults until the persistent manager reads it.
void PrepareDataFolder(const KorvaStr& dataFolder);
