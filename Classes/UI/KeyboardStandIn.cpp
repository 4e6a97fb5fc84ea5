// The on-screen keyboard of a program without the shell (the headless runner, the data builder, player tests): no
// keyboard ever shows, so it is never active, done or cancelled and has no text. Not part of the shell, which has
// its own keyboard; such programs compile this file themselves.
#include "Classes/Korva/KorvaShellInterface.h"

extern "C" {

void KorvaKeyboard_Show(const char*, int, int, int, int, int, const char*) {}
void KorvaKeyboard_Hide() {}
int KorvaKeyboard_IsActive() { return 0; }
int KorvaKeyboard_IsDone() { return 0; }
int KorvaKeyboard_WasCanceled() { return 0; }
void KorvaKeyboard_SetInputHidden(int) {}
void* KorvaKeyboard_GetText() { return nullptr; }
void KorvaKeyboard_SetText(const char*) {}

} // extern "C"
