/*
 * Times a prepared particle scene and a hand-written loop side by side and reports the two
 * averages and their ratio. GetScene builds the managers and the particle system on its first call
 * and hands back the same objects from then on. Each benchmark iteration advances the scene by one
 * Frame and the plain arrays by one BareFrame, with clock readings between them, so the timing
 * shown by the benchmark library itself covers both halves. The force, extra velocity and start
 * speed set in GetScene are repeated as constants on the bare side and must be changed together.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/Modules/ColorModule.h"
#include "Runtime/ParticleSystem/Modules/ForceModule.h"
#include "Runtime/ParticleSystem/Modules/SizeModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

// One particle system of 10,000 live particles with the shape, velocity, size, colour and force modules, one frame
// of its update (the simulation jobs included), against a bare loop that integrates the same number of positions
// and velocities and evaluates a size curve and a two-key colour blend per particle; the ratio is reported.
namespace
{
const unsigned long kParticles = 10000;
const float kFrame = 1.0f / 60.0f;

struct Scene
{
    TimeManager* time = nullptr;
    QualitySettings* quality = nullptr;
    Korva::GameObject* gameObject = nullptr;
    ParticleSystem* system = nullptr;
};

Scene& GetScene()
{
    // The lambda runs only on the first call. The benchmark library may call the benchmark
    // function several times while it settles on an iteration count, and the particles then carry
    // on from where the last call left them.
    static Scene scene = [] {
        if (!GetMemoryManager().IsActive())
            MemoryManager::StaticInitialize();
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        InitializeGameObjectTestClasses();
        Scene s;
        s.time = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        s.time->Reset();
        SetManagerPtrInContext(ManagerContext::kTimeManager, s.time);
        s.quality = static_cast<QualitySettings*>(
            Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
        s.quality->Reset();
        SetManagerPtrInContext(ManagerContext::kQualitySettings, s.quality);

        s.gameObject = NewGameObjectWithTransform("Particles");
        s.system = AddTestComponent<ParticleSystem>(*s.gameObject);
        ParticleSystem& system = *s.system;
        ParticleSystemReadOnlyState& ro = system.GetReadOnlyState();
        ro.playOnAwake = false;
        ro.randomSeed = 1234;
        system.GetInitialModule().maxNumParticles = (int)kParticles;
        // At 1/60 s a frame, a lifetime of 1000 s lasts 60,000 frames, which keeps particles from
        // expiring during the measurement.
        system.GetInitialModule().startLifetime.scalar = 1000.0f;
        system.GetInitialModule().startSpeed.scalar = 1.0f;
        system.GetShapeModule().enabled = true;
        // With a rate of zero the particles come from the single StartParticles call below, not
        // from emission over time.
        system.GetEmissionModule().GetEmissionData().rate.scalar = 0.0f;
        system.GetEmissionModule().GetEmissionData().rate.RebuildOptimizedCurves();
        VelocityModule& velocity = system.GetVelocityModule();
        velocity.enabled = true;
        velocity.x.scalar = 0.5f;
        velocity.y.scalar = 0.25f;
        ForceModule& force = system.GetForceModule();
        force.enabled = true;
        force.y.scalar = -2.0f;
        system.GetSizeModule().enabled = true;
        system.GetColorModule().enabled = true;
        s.gameObject->Activate();
        system.GetInitialModule().ResetSeed(ro);
        system.Play();
        ParticleSystem::StartParticles(system, system.GetParticles(), 0.0f, 0.0f, 0.0f, 0, kParticles, 0.0f);
        return s;
    }();
    return scene;
}

void Frame(Scene& scene)
{
    scene.time->SetDeltaTime(kFrame);
    ParticleSystem::BeginUpdateAll();
    ParticleSystem::EndUpdateAll();
}

// Parallel arrays: index i is one particle in each of them. BareFrame loops over the length of
// position, so the others must be at least as long.
struct BareParticles
{
    std::vector<Vector3f> position, velocity;
    std::vector<float> size, age;
    std::vector<ColorRGBAf> color;
};

// Velocity is updated before position. In the first frame y velocity goes from 1 to 1 - 2/60 =
// 0.9667, and y then moves by (0.9667 + 0.25)/60 = 0.0203.
void BareFrame(BareParticles& p)
{
    const Vector3f force(0.0f, -2.0f, 0.0f);
    // Added to the movement only and not stored in the velocity, so it does not build up from
    // frame to frame.
    const Vector3f extra(0.5f, 0.25f, 0.0f);
    const ColorRGBAf from(1.0f, 1.0f, 1.0f, 1.0f), to(1.0f, 0.5f, 0.0f, 0.0f);
    for (size_t i = 0; i < p.position.size(); ++i)
    {
        // The age is kept as a fraction of the 1000 s lifetime, not in seconds, and is not clamped
        // at 1.
        float t = p.age[i] += kFrame / 1000.0f;
        p.velocity[i] += force * kFrame;
        p.position[i] += (p.velocity[i] + extra) * kFrame;
        // The curve gives 1 at t = 0, 1.0625 at t = 0.25, 1 again at t = 0.5 and 0.5 at t = 1.
        p.size[i] = 1.0f + t * (0.5f - t);
        p.color[i] = ColorRGBAf(from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
                                from.b + (to.b - from.b) * t, from.a + (to.a - from.a) * t);
    }
}

void BM_ParticleFrameAgainstBareLoop(benchmark::State& state)
{
    Scene& scene = GetScene();
    BareParticles bare;
    bare.position.assign(kParticles, Vector3f(0.0f, 0.0f, 0.0f));
    bare.velocity.assign(kParticles, Vector3f(0.0f, 1.0f, 0.0f));
    bare.size.assign(kParticles, 1.0f);
    bare.age.assign(kParticles, 0.0f);
    bare.color.assign(kParticles, ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
    double systemSeconds = 0.0, bareSeconds = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        Frame(scene);
        auto middle = std::chrono::steady_clock::now();
        BareFrame(bare);
        // Keeps the compiler from discarding the loop's results as unused, and stands before the
        // closing clock reading.
        benchmark::DoNotOptimize(bare.position.data());
        benchmark::DoNotOptimize(bare.color.data());
        auto end = std::chrono::steady_clock::now();
        systemSeconds += std::chrono::duration<double>(middle - start).count();
        bareSeconds += std::chrono::duration<double>(end - middle).count();
    }
    state.counters["live"] = benchmark::Counter((double)scene.system->GetParticles().array_size());
    // Total seconds become microseconds per frame: 0.5 s over 1,000 iterations gives 500.
    state.counters["system_us"] = benchmark::Counter(systemSeconds * 1e6 / (double)state.iterations());
    state.counters["bare_us"] = benchmark::Counter(bareSeconds * 1e6 / (double)state.iterations());
    state.counters["ratio"] = benchmark::Counter(bareSeconds > 0.0 ? systemSeconds / bareSeconds : 0.0);
}
}

BENCHMARK(BM_ParticleFrameAgainstBareLoop);

BENCHMARK_MAIN();
