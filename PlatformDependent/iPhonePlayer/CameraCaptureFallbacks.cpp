// The shell's camera functions for a program that links the engine without the shell (the headless runner, engine
// tests): no camera exists, so nothing is listed and no capture opens; the webcam texture also asks for the shell's
// rendering interface, none here. Weak, so the shell's own (Classes/Korva/CameraCapture.cpp, the frame driver)
// replace them wherever the shell is linked.
#include "Classes/Korva/KorvaShellInterface.h"

extern "C" {

__attribute__((weak)) int KorvaSelectedRenderingAPI()
{
    return apiNone;
}

__attribute__((weak)) int KorvaGetAVCapturePermission(int)
{
    return 2;
}

__attribute__((weak)) void KorvaEnumVideoCaptureDevices(void*, void (*)(void*, const char*, int))
{
}

__attribute__((weak)) void* KorvaInitCameraCapture(int, int, int, int, void*)
{
    return nullptr;
}

__attribute__((weak)) void KorvaStartCameraCapture(void*)
{
}

__attribute__((weak)) void KorvaPauseCameraCapture(void*)
{
}

__attribute__((weak)) void KorvaStopCameraCapture(void*)
{
}

__attribute__((weak)) void KorvaCameraCaptureExtents(void*, int* w, int* h)
{
    *w = 0;
    *h = 0;
}

__attribute__((weak)) void KorvaCameraCaptureReadToMemory(void*, void*, int, int)
{
}

__attribute__((weak)) int KorvaCameraCaptureVideoRotationDeg(void*)
{
    return 0;
}

__attribute__((weak)) int KorvaCameraCaptureVerticallyMirrored(void*)
{
    return 0;
}

} // extern "C"
