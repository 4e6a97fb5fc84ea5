#pragma once

// Full-screen movies are not built yet: playing and stopping do nothing. The engine learns both functions
// before main runs.
extern "C" void KorvaPlayMPMovie(const char* path, const float* backgroundColor, int controlMode, int scalingMode);
extern "C" void KorvaStopMPMovieIfPlaying();
