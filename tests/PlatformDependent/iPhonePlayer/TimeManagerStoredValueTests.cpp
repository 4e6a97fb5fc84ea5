/*
 * Serializes a default time manager, overwrites the stored maximum delta time and time scale at
 * the end of the stream, and reads the result into a second manager. This puts values into the
 * data that the setters would not let through. Read, consistency check and awake follow in the
 * order start-up uses, and the log is searched for the warning that goes with a corrected value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "LogCapture.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

void InitializeClassesOnce()
{
    // Registration happens once per process, and later calls return at once.
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    RegisterAllClasses();
    Object::InitializeAllClasses();
    Object::CallInitializeClass();
    ManagerContextInitializeClasses();
}

int WarningsContaining(const LogCapture& log, const char* text)
{
    int count = 0;
    // The conditional operator binds more loosely than the two conditions, so a line adds 1 when
    // it is a warning and also contains the text.
    for (const LogCapture::Line& line : log.Lines())
        count += line.kind == LogType_Warning && line.text.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// Stored settings that the setters would refuse are brought into range when they are read, as start-up reads
// them (read, then the consistency check), with one warning per corrected value.
TEST(TimeManagerStoredValueTest, OutOfRangeStoredValuesAreClampedWithAWarning)
{
    InitializeClassesOnce();
    // An infinite scale still compares as greater than 100 and is clamped there, while NaN has no
    // order and takes the default 1. A maximum has no upper bound to clamp to, so infinity and NaN
    // both become the default 1/3.
    const struct
    {
        const char* name;
        float storedScale, storedMaximum;
        float scale, maximum;
        int scaleWarnings, maximumWarnings;
    } cases[] = {
        {"in range", 2.5F, 0.25F, 2.5F, 0.25F, 0, 0},
        {"bounds kept", 100.0F, 0.02F, 100.0F, 0.02F, 0, 0},
        {"zero scale kept", 0.0F, 0.25F, 0.0F, 0.25F, 0, 0},
        {"scale above 100", 250.0F, 0.25F, 100.0F, 0.25F, 1, 0},
        {"negative scale", -3.0F, 0.25F, 0.0F, 0.25F, 1, 0},
        {"infinite scale", kInfinity, 0.25F, 100.0F, 0.25F, 1, 0},
        {"NaN scale takes the default", kNaN, 0.25F, 1.0F, 0.25F, 1, 0},
        {"infinite maximum takes the default", 1.0F, kInfinity, 1.0F, 1.0F / 3.0F, 0, 1},
        {"NaN maximum takes the default", 1.0F, kNaN, 1.0F, 1.0F / 3.0F, 0, 1},
        // A finite maximum below the fixed step is raised to it without a warning, as before.
        {"maximum below the step", 1.0F, 0.001F, 1.0F, 0.02F, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TimeManager* source = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        dynamic_array<uint8_t> data(kMemTempAlloc);
        WriteObjectToVector(*source, &data, kNoTransferInstructionFlags);
        // The stream ends in the three stored floats: fixed step, maximum delta time, time scale.
        ASSERT_GE(data.size(), 12u);
        // The offsets count from the end, so the maximum lies 8 bytes before it and the scale 4.
        // The fixed step in front of them keeps its default 0.02, which is what the last row's
        // maximum of 0.001 is raised to.
        std::memcpy(&data[data.size() - 8], &c.storedMaximum, 4);
        std::memcpy(&data[data.size() - 4], &c.storedScale, 4);

        TimeManager* read = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        // Opened after the source was made and written, so the counts concern the read and its
        // checks.
        LogCapture log;
        ReadObjectFromVector(read, data, kNoTransferInstructionFlags);
        read->CheckConsistency();
        read->AwakeFromLoad(kDidLoadFromDisk);

        EXPECT_EQ(read->GetTimeScale(), c.scale);
        EXPECT_FLOAT_EQ(read->GetMaximumDeltaTime(), c.maximum);
        EXPECT_EQ(WarningsContaining(log, "time scale"), c.scaleWarnings);
        EXPECT_EQ(WarningsContaining(log, "maximum allowed timestep"), c.maximumWarnings);
        EXPECT_EQ(read->GetFixedDeltaTime(), 0.02F);
        DestroySingleObject(read);
        DestroySingleObject(source);
    }
}
}
