// Stand-in until the legacy particle emitters, animators and renderers are built: registers nothing. The particle
// module library carries both registrations, and a program that links it takes both.
void RegisterModule_ParticlesLegacy()
{
}
