#pragma once

// One global interface pointer per optional module: null until the module's initialise function sets it and
// null again after its clean-up. Callers test for null and skip the module's work when it is missing.

class IAnimation;
class IAnimationStateNetworkProvider;
class IAudio;
class IEnlighten;
class IParticleSystem;
class IPhysics;
class IPhysics2D;
class IRaycast;
class ITerrainManager;
class ITerrainPhysics;
class IUmbra;
class IClusterRenderer;
namespace TextRendering { class ITextRendering; }

IAnimation* GetIAnimation();
void SetIAnimation(IAnimation* module);

IAnimationStateNetworkProvider* GetIAnimationStateNetworkProvider();
void SetIAnimationStateNetworkProvider(IAnimationStateNetworkProvider* module);

IAudio* GetIAudio();
void SetIAudio(IAudio* module);

IEnlighten* GetIEnlighten();
void SetIEnlighten(IEnlighten* module);

IParticleSystem* GetIParticleSystem();
void SetIParticleSystem(IParticleSystem* module);

IPhysics* GetIPhysics();
void SetIPhysics(IPhysics* module);

IPhysics2D* GetIPhysics2D();
void SetIPhysics2D(IPhysics2D* module);

IRaycast* GetRaycastInterface();
void SetRaycastInterface(IRaycast* module);

ITerrainManager* GetITerrainManager();
void SetITerrainManager(ITerrainManager* module);

namespace TextRendering
{
ITextRendering* GetITextRendering();
void SetITextRendering(ITextRendering* module);
}

// Never set in this player: always null.
ITerrainPhysics* GetITerrainPhysics();
IUmbra* GetIUmbra();
IClusterRenderer* GetIClusterRenderer();
