// The particle system module's registration. It publishes no interface yet: until the particle system and its
// update exist, callers see no IParticleSystem and skip particles.
void RegisterModule_ParticleSystem()
{
}
