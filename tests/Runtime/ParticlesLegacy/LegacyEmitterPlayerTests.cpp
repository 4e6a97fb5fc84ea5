// A level written by the data builder with two legacy emitters, played on the virtual 60 Hz clock: its particle
// records over 30 frames repeat in a second process and after a reload, its first particle is the one the
// ellipsoid generator's first eleven numbers give, and the counts follow the emission rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/Misc/ChildProcessSupport.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
// When this variable is set, the process is the second run: it writes its records to the path the
// variable holds and skips the comparisons.
const char kLegacyDumpVariable[] = "KORVA_LEGACY_EMITTER_DUMP";
const int kLegacyDumpFrames = 30;

// Fills the level with the two emitters. Fields not set here keep their defaults, among them the
// mover's emission rate, which the test expects to be 50 a second.
void BuildLegacyEmitterLevel(BuiltFile& level)
{
    // A local one-shot burst, set so that every step of a particle's set-up shows.
    Korva::GameObject& burstObject = BuildGameObject(level, "Burst", nullptr, Vector3f(0.0f, 1.0f, 0.0f));
    EllipsoidParticleEmitter* burst = level.Produce<EllipsoidParticleEmitter>();
    burst->m_UseWorldSpace = false;
    burst->m_OneShot = true;
    // Equal limits fix the count at 10, while energy, size and velocities keep real ranges so that
    // their random draws show in the result.
    burst->m_MinEmission = burst->m_MaxEmission = 10.0f;
    burst->m_MinEnergy = 1.0f;
    burst->m_MaxEnergy = 2.0f;
    burst->m_MinSize = 0.5f;
    burst->m_MaxSize = 1.5f;
    burst->m_Ellipsoid = Vector3f(1.0f, 2.0f, 3.0f);
    burst->m_MinEmitterRange = 0.25f;
    burst->m_LocalVelocity = Vector3f(0.0f, 1.0f, 0.0f);
    burst->m_WorldVelocity = Vector3f(0.5f, 0.0f, 0.0f);
    burst->m_RndVelocity = Vector3f(1.0f, 1.0f, 1.0f);
    // Given in degrees per second; with the spread of 10 a particle gets between 20 and 40, which
    // the emitter stores in radians.
    burst->m_AngularVelocity = 30.0f;
    burst->m_RndAngularVelocity = 10.0f;
    burst->m_TangentVelocity = Vector3f(0.3f, 0.2f, 0.1f);
    burstObject.AddComponentInternal(burst);

    // A world-space stream that the test moves along x, inheriting its whole velocity.
    Korva::GameObject& moverObject = BuildGameObject(level, "Mover", nullptr);
    EllipsoidParticleEmitter* mover = level.Produce<EllipsoidParticleEmitter>();
    mover->m_EmitterVelocityScale = 1.0f;
    mover->m_RndRotation = true;
    mover->m_Ellipsoid = Vector3f(0.5f, 0.5f, 0.5f);
    moverObject.AddComponentInternal(mover);
}

// Finds an active emitter by its object's name, or returns null. The cast holds because the level
// contains ellipsoid emitters and no other kind.
EllipsoidParticleEmitter* FindLegacyEmitter(const char* name)
{
    for (ListNode<ParticleEmitter>& node : gActiveEmitters)
        if (std::strcmp(node.GetData()->GetName(), name) == 0)
            return static_cast<EllipsoidParticleEmitter*>(node.GetData());
    return nullptr;
}

// Writes every active emitter and its particles as text. Emitters appear in list order, so two
// dumps agree only if that order repeats too.
std::string DumpLegacyEmitters(int frame)
{
    std::ostringstream out;
    out << "frame " << frame << "\n";
    for (ListNode<ParticleEmitter>& node : gActiveEmitters)
    {
        const ParticleArray& particles = node.GetData()->GetParticles();
        out << node.GetData()->GetName() << " " << particles.size() << "\n";
        for (const Particle& p : particles)
        {
            const float fields[] = {p.position.x, p.position.y, p.position.z, p.velocity.x, p.velocity.y,
                                    p.velocity.z, p.size,       p.rotation,   p.angularVelocity, p.energy,
                                    p.startEnergy};
            char line[32];
            for (float f : fields)
            {
                // Hexadecimal output loses no bits, so equal text means equal floats, where
                // rounded decimals could hide a small drift. A float widened to double needs about
                // 17 characters, well within the buffer.
                std::snprintf(line, sizeof(line), "%a ", (double)f);
                out << line;
            }
            out << (int)p.color.r << "," << (int)p.color.g << "," << (int)p.color.b << "," << (int)p.color.a << "\n";
        }
    }
    return out.str();
}

struct LegacyEmitterRun
{
    std::string dump;
    std::vector<size_t> burstCounts;
    std::vector<size_t> moverCounts;
    std::vector<float> deltas;
    // Stays −1 if the burst never emits; the test checks this before it uses firstParticle and
    // firstDelta.
    int firstBurstFrame = -1;
    Particle firstParticle{};
    float firstDelta = 0.0f;
};

// 30 frames, the mover placed at 0.05 × frame along x before each.
LegacyEmitterRun RunLegacyEmitterFrames()
{
    LegacyEmitterRun run;
    for (int frame = 1; frame <= kLegacyDumpFrames; ++frame)
    {
        // Both emitters are looked up again in each frame rather than held across the player loop.
        // If one is gone, the run ends early and the caller's check on the number of frames fails.
        EllipsoidParticleEmitter* mover = FindLegacyEmitter("Mover");
        EllipsoidParticleEmitter* burst = FindLegacyEmitter("Burst");
        if (mover == nullptr || burst == nullptr)
            return run;
        // Moving before the loop lets this frame's update see the new position: 0.05 per 1/60
        // second is a speed of 3 units a second.
        mover->GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(0.05f * frame, 0.0f, 0.0f));
        PlayerLoop(false, true, nullptr);
        run.dump += DumpLegacyEmitters(frame);
        run.burstCounts.push_back(burst->GetParticles().size());
        run.moverCounts.push_back(mover->GetParticles().size());
        run.deltas.push_back(GetTimeManager().GetDeltaTime());
        if (run.firstBurstFrame < 0 && !burst->GetParticles().empty())
        {
            run.firstBurstFrame = frame;
            // A copy, since later frames may change the array it comes from.
            run.firstParticle = burst->GetParticles()[0];
            run.firstDelta = GetTimeManager().GetDeltaTime();
        }
    }
    return run;
}

// Runs this same test program again, limited to one test and with one extra environment variable,
// and returns its exit status.
int RunLegacyEmitterChild(const std::string& test, const std::string& variable)
{
    return childprocess::RunSelf({"--gtest_filter=" + test}, {variable});
}

// A file that can't be opened gives an empty string, which then fails the comparison with the
// dump.
std::string ReadLegacyDump(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Loads the level and blocks until the loading is finished. The result is read before Release,
// because the operation may not outlive that call.
bool LoadLegacyEmitterLevel()
{
    AsyncOperation* operation = LoadLevelOperation::LoadLevel("level0", "", 0, LoadLevelOperation::kLoadLevel, false);
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    const bool done = operation->IsDone();
    operation->Release();
    return done;
}

// Builds the level, starts the player and loads the level with the clock standing still, then sets
// the clock to 60 Hz. Tests therefore begin with the level loaded and its emitters not yet
// advanced.
class LegacyEmitterPlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        PrepareBuiltRuntimeWithFiles(
            [](DataBuilder& builder, BuiltFile&) { BuildLegacyEmitterLevel(builder.AddFile("level0")); });
        ASSERT_TRUE(StartPlayer());
        // Frames of no time, so that the load's update sees none pass.
        SetTestFrameSeconds(0.0);
        // A new frame length may take some frames to reach the time manager, so the loop runs up
        // to four and the check after it confirms the step is close to zero.
        for (int i = 0; i < 4 && GetTimeManager().GetDeltaTime() >= 0.0001f; ++i)
            PlayerLoop(false, true, nullptr);
        ASSERT_LT(GetTimeManager().GetDeltaTime(), 0.0001f);
        ASSERT_TRUE(LoadLegacyEmitterLevel());
        SetTestFrameSeconds(1.0 / 60.0);
    }
};

TEST_F(LegacyEmitterPlayerTest, ALevelsParticlesRepeatInASecondProcessAndAfterAReload)
{
    ASSERT_NE(nullptr, FindLegacyEmitter("Burst"));
    ASSERT_NE(nullptr, FindLegacyEmitter("Mover"));
    const LegacyEmitterRun run = RunLegacyEmitterFrames();
    // The second process leaves here. Without the return it would start a process of its own, and
    // so on without end.
    if (const char* path = std::getenv(kLegacyDumpVariable))
    {
        std::ofstream(path, std::ios::binary) << run.dump;
        return;
    }
    ASSERT_EQ((size_t)kLegacyDumpFrames, run.burstCounts.size());

    // The burst: 10 at once in the first frame in which time passes, then no more while they live (nothing ages
    // them here). The stream: 50 a second, one at a time, the fraction carried.
    double owed = 0.0;
    // At 60 Hz each frame owes 50 / 60 = 0.833 particles: 1.667 after two frames, of which 1 is
    // out, and 5 after six. The count may trail the sum by less than one but not pass it, and at
    // most one particle appears per frame.
    for (size_t i = 0; i < run.moverCounts.size(); ++i)
    {
        const bool timePassed = owed > 0.0 || run.deltas[i] >= 0.0001f;
        EXPECT_EQ(timePassed ? 10u : 0u, run.burstCounts[i]) << i;
        if (run.deltas[i] >= 0.0001f)
            owed += 50.0 * run.deltas[i];
        EXPECT_NEAR(owed, (double)run.moverCounts[i], 1.0) << i;
        EXPECT_LE((double)run.moverCounts[i], owed + 1e-4) << i;
        if (i > 0)
            EXPECT_LE(run.moverCounts[i] - run.moverCounts[i - 1], 1u) << i;
    }
    ASSERT_GT(run.firstBurstFrame, 0);
    // Thirty full frames would give about 25, so 20 leaves room for a few opening frames in which
    // no time passes.
    EXPECT_GT(run.moverCounts.back(), 20u);

    // The first particle from the first eleven numbers of the ellipsoid generator, seeded 3 at the load.
    {
        Rand rand(3);
        float u[11];
        for (float& value : u)
            value = (float)(rand.Get() & 0x7FFFFF) / 8388607.0f;
        const float twoPi = 2.0f * 3.14159265f;
        const float dt = run.firstDelta;
        const float energy = 1.0f * u[0] + 2.0f * (1.0f - u[0]);
        // The burst's local velocity (0, 1, 0) plus its world velocity (0.5, 0, 0); its object is
        // not rotated.
        const Vector3f offset(0.5f, 1.0f, 0.0f);
        // Starts the particle part of a frame along its path, as if it had been born during the
        // step. The object's height of 1 is not added because the burst simulates in local space.
        // The draw u[2] enters none of the expected values.
        Vector3f position = offset * (dt * (1.0f - u[1]));
        const float z = -u[3] + (1.0f - u[3]);
        const float theta = twoPi * (1.0f - u[4]);
        // With a minimum range of 0.25 the value under the root runs from 0.25 to 1, so k lies
        // between about 0.63 and 1 and the middle of the ellipsoid stays empty.
        const float k = std::cbrt(0.25f * u[5] + (1.0f - u[5]));
        const float s = std::sqrt(1.0f - z * z);
        const Vector3f local(k * s * std::cos(theta), k * 2.0f * s * std::sin(theta), k * 3.0f * z);
        position += local;
        const float rz = -u[6] + (1.0f - u[6]);
        const float rtheta = twoPi * (1.0f - u[7]);
        // The velocity spread has no minimum range, so its root starts at 0 and fills a whole ball
        // of radius 1.
        const float rk = std::cbrt(u[8]);
        const float rs = std::sqrt(1.0f - rz * rz);
        Vector3f velocity = offset + rk * Vector3f(rs * std::cos(rtheta), rs * std::sin(rtheta), rz);
        const float angular = 30.0f + (-10.0f * u[9] + 10.0f * (1.0f - u[9]));
        const Vector3f around =
            Vector3f(local.z, 0.0f, -local.x) / std::sqrt(local.x * local.x + local.z * local.z);
        const Vector3f second =
            Vector3f(local.x, 0.0f, -local.y) / std::sqrt(local.x * local.x + local.y * local.y);
        // The weights 0.3, 0.2 and 0.1 are the x, y and z of m_TangentVelocity; the last acts
        // straight outwards from the centre.
        velocity += 0.3f * around + 0.2f * second + 0.1f * (local / Magnitude(local));
        const float size = 0.5f * u[10] + 1.5f * (1.0f - u[10]);

        const Particle& p = run.firstParticle;
        EXPECT_FLOAT_EQ(energy, p.startEnergy);
        // A newborn holds one step and 0.001 more than its starting energy, so a first ageing by
        // dt would still leave it a full life. Nothing ages it in this level.
        EXPECT_FLOAT_EQ(energy + dt + 0.001f, p.energy);
        EXPECT_NEAR(position.x, p.position.x, 1e-5f);
        EXPECT_NEAR(position.y, p.position.y, 1e-5f);
        EXPECT_NEAR(position.z, p.position.z, 1e-5f);
        EXPECT_NEAR(velocity.x, p.velocity.x, 1e-5f);
        EXPECT_NEAR(velocity.y, p.velocity.y, 1e-5f);
        EXPECT_NEAR(velocity.z, p.velocity.z, 1e-5f);
        EXPECT_EQ(0.0f, p.rotation);
        EXPECT_NEAR(angular / 360.0f * twoPi, p.angularVelocity, 1e-6f);
        EXPECT_FLOAT_EQ(size, p.size);
        EXPECT_EQ(255, p.color.g);
    }

    // The same records in a second process.
    const std::string folder = KORVA_TEST_OUTPUT_DIR;
    ASSERT_EQ(0, std::system(("mkdir -p '" + folder + "'").c_str()));
    std::ofstream(folder + "/legacy_emitters.txt", std::ios::binary) << run.dump;
    const std::string childPath = folder + "/legacy_emitters_second_process.txt";
    // Removes the result of an earlier run, which could otherwise be read as this one's if the
    // second process wrote nothing.
    std::remove(childPath.c_str());
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // The filter is built from the running test's own name, so it still matches after a rename.
    ASSERT_EQ(0, RunLegacyEmitterChild(std::string(info->test_suite_name()) + "." + info->name(),
                                       std::string(kLegacyDumpVariable) + "=" + childPath));
    // Compared as a bool so that a mismatch prints this message and not two long dumps; the files
    // in the folder can be compared instead.
    EXPECT_TRUE(ReadLegacyDump(childPath) == run.dump) << "the second process's records differ";

    // And again after a reload whose load-time update sees no time pass.
    SetTestFrameSeconds(0.0);
    // One frame at zero length brings the delta down before the load, as in SetUp.
    PlayerLoop(false, true, nullptr);
    ASSERT_LT(GetTimeManager().GetDeltaTime(), 0.0001f);
    ASSERT_TRUE(LoadLegacyEmitterLevel());
    SetTestFrameSeconds(1.0 / 60.0);
    // Repeating the first run's records needs the generators to start again at the load and the
    // mover to follow the same path from frame 1.
    const LegacyEmitterRun reloaded = RunLegacyEmitterFrames();
    std::ofstream(folder + "/legacy_emitters_reloaded.txt", std::ios::binary) << reloaded.dump;
    EXPECT_TRUE(reloaded.dump == run.dump) << "the reloaded level's records differ";
}
}
