// The shell's graphics, orientation and sensor callbacks for a program that links the engine without the shell (the
// data builder, the headless runner, engine tests): no view, no contexts of the shell's, no sensors, and the
// callbacks do nothing. They are weak, so the shell's own functions replace them wherever the shell is linked
// (korva_shell names each with --undefined, which pulls its definition in).
#include "Classes/Korva/KorvaShellInterface.h"

extern "C" {

__attribute__((weak)) void KorvaGfxInitedCallback() {}
__attribute__((weak)) void KorvaPresentContextCallback(const void*) {}
__attribute__((weak)) void KorvaFramerateChangeCallback(int) {}
__attribute__((weak)) void KorvaInitMainScreenRenderingCallback(int*, int*) {}
__attribute__((weak)) void* KorvaGetMetalBundle() { return nullptr; }
__attribute__((weak)) void* KorvaGetMetalDevice() { return nullptr; }
__attribute__((weak)) void* KorvaGetMetalCommandQueue() { return nullptr; }
__attribute__((weak)) void KorvaStartFrameRendering() {}
__attribute__((weak)) void* KorvaGetDataContextEAGL() { return nullptr; }
__attribute__((weak)) void* KorvaGetMainScreenContextGLES() { return nullptr; }
__attribute__((weak)) void* KorvaGetContextEAGL() { return nullptr; }
__attribute__((weak)) void KorvaMakeCurrentContextEAGL(void*) {}
__attribute__((weak)) void* KorvaGetGLView() { return nullptr; }
__attribute__((weak)) void KorvaNotifyAutoOrientationChange() {}
__attribute__((weak)) void KorvaCoreMotionStart() {}
__attribute__((weak)) void KorvaUpdateGyroData() {}
__attribute__((weak)) void KorvaUpdateJoystickData() {}
// The system-version flag the Metal device reads; the shell's trampoline sets the real one.
__attribute__((weak)) bool _ios81orNewer = false;

} // extern "C"
