// The audio module's registration. The module publishes no interface yet: until the audio manager and the
// module object exist, callers see no IAudio and skip audio.
void RegisterModule_Audio()
{
}
