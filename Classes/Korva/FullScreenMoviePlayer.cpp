#include "Classes/Korva/FullScreenMoviePlayer.h"

extern "C" void KorvaPlayMPMovie(const char* path, const float* backgroundColor, int controlMode, int scalingMode)
{
}

extern "C" void KorvaStopMPMovieIfPlaying()
{
}
