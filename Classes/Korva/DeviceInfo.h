#pragma once

#include <cstdint>
#include <string>

// The device queries the shell answers through its UIKit layer (model, generation, density, names, language and
// identifiers; Classes/Korva/KorvaShellInterface.h declares them), with the tables they use. Text answers are kept
// for the process once they are not empty; a generation of 0 and a density below 0 are asked again each time.
namespace deviceinfo
{
// Device generations of the engine (values shared with the script side).
enum DeviceGeneration
{
    kGenerationNone = 0,
    kiPhone3GS = 3,
    kiPhone4 = 8,
    kiPodTouch4Gen = 9,
    kiPad2Gen = 10,
    kiPhone4S = 11,
    kiPad3Gen = 12,
    kiPhone5 = 13,
    kiPodTouch5Gen = 14,
    kiPadMini1Gen = 15,
    kiPad4Gen = 16,
    kiPhone5C = 17,
    kiPhone5S = 18,
    kiPadAir1 = 19,
    kiPadMini2Gen = 20,
    kiPhone6 = 21,
    kiPhone6Plus = 22,
    kiPadMini3Gen = 23,
    kiPadAir2 = 24,
    kiPhoneUnknown = 10001,
    kiPadUnknown = 10002,
    kiPodTouchUnknown = 10003
};

// The generation of a hardware machine name (0 for none or an unknown kind of device).
int GenerationOfModel(const char* model);
// Dots per inch of a generation; -1 when unknown.
float DensityOfGeneration(int generation);
// The target resolution of the player setting on a screen of the given pixel size.
void TargetResolutionFor(int setting, int generation, int screenWidth, int screenHeight, int* width, int* height);
// The unique identifier made from a network interface's six address bytes: the MD5 of their
// "%02X:%02X:%02X:%02X:%02X:%02X" text as 32 lowercase hexadecimal digits.
std::string IdentifierFromHardwareAddress(const uint8_t address[6]);

// Where the machine name comes from: the device's posed name when the host set one, else uname's machine.
typedef std::string (*ModelSource)();
// Fills the six address bytes of the named interface; false when there is no such interface.
typedef bool (*InterfaceAddressSource)(const char* name, uint8_t address[6]);
// Tests: replace a source (null restores the system's) and forget every kept answer.
void SetModelSource(ModelSource source);
void SetInterfaceAddressSource(InterfaceAddressSource source);
void ResetCaches();
// The file in the Library folder that keeps the vendor identifier.
std::string VendorIdentifierPath();
}
