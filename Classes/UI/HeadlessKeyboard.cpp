// The on-screen keyboard of a program without the shell (the headless runner, the data builder, player tests): no
// keyboard ever shows, so it is never active, done or cancelled and has no text. Not part of the shell, which has
// its own keyboard; such programs compile this file themselves. Weak definitions: a test program's device double,
// which records the keyboard calls, replaces them by defining its own.
#include "Classes/Korva/KorvaShellInterface.h"

extern "C" {

__attribute__((weak)) void KorvaKeyboard_Show(const char*, int, int, int, int, int, const char*) {}
__attribute__((weak)) void KorvaKeyboard_Hide() {}
__attribute__((weak)) int KorvaKeyboard_IsActive() { return 0; }
__attribute__((weak)) int KorvaKeyboard_IsDone() { return 0; }
__attribute__((weak)) int KorvaKeyboard_WasCanceled() { return 0; }
__attribute__((weak)) void KorvaKeyboard_SetInputHidden(int) {}
__attribute__((weak)) void* KorvaKeyboard_GetText() { return nullptr; }
__attribute__((weak)) void KorvaKeyboard_SetText(const char*) {}

} // extern "C"
