// The shell's camera frames reach the engine here. In a file of its own, so that a program taking the frames from a
// test double of the engine's interface does not pull this one in beside it.
#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Video/WebCamTexture.h"

// The record's texture ID now draws the frame's texture; the webcam texture's next update takes the frame.
extern "C" void KorvaDidCaptureVideoFrame(intptr_t texture, void* udata)
{
    CameraCaptureRecord* record = static_cast<CameraCaptureRecord*>(udata);
    if (record == nullptr)
        return;
    record->nativeTexture = texture;
    record->newFrame = true;
    record->frameRead = false;
    GetGfxDevice().RegisterNativeTexture(record->textureID, texture);
}
