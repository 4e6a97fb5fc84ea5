// Stand-in for the engine's orientation, animation-setting and back-buffer answers to the app shell until the
// engine's interface provides them: a portrait-only engine that does not auto-rotate, and a back-buffer change
// that binds the new buffers. Weak, so the real interface's definitions take their place without a clash.
#include "Classes/Korva/KorvaInterface.h"

extern "C" {

__attribute__((weak)) int KorvaShouldAutorotate()
{
    return 0;
}

__attribute__((weak)) int KorvaRequestedScreenOrientation()
{
    return 1;
}

__attribute__((weak)) int KorvaIsOrientationEnabled(int orientation)
{
    return orientation == 1 ? 1 : 0;
}

__attribute__((weak)) int KorvaUseAnimatedAutorotation()
{
    return 0;
}

__attribute__((weak)) void KorvaReportBackbufferChange(KorvaRenderBuffer color, KorvaRenderBuffer depth)
{
    KorvaSetAsDefaultFBO(color, depth);
    KorvaSetFBO(color, depth);
}

} // extern "C"
