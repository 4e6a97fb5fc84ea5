// The shell's camera frames reach the engine here. In a file of its own, so that a program taking the frames from a
// test double of the engine's interface does not pull this one in beside it.
#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Video/WebCamTexture.h"

extern "C" void KorvaDidCaptureVideoFrame(intptr_t texture, void* udata)
{
    WebCamTexture::DidCaptureVideoFrame(texture, static_cast<CameraCaptureRecord*>(udata));
}
