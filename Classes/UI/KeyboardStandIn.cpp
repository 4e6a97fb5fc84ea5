// Stand-in for the shell's on-screen keyboard functions until the shell's keyboard is built: no keyboard ever
// shows, so it is never active, done or cancelled and has no text. Built with the engine's stand-ins, not the shell.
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
