// korva_engine_run <dataFolder> [frames]: starts the engine headless over a data folder on the null graphics
// device, runs the frames (default 1; fewer when a script asks to quit), cleans up and exits 0, or 1 when the
// start fails.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Runtime/File/FileUtilities.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Tools/DataBuilder/SerializedFileWriter.h"

// The shell's frame driver is not part of this program: a new target frame rate has nothing to re-time.
extern "C" void KorvaFramerateChangeCallback(int targetFPS)
{
}

// Nor is there a rendering view to locate touches in, or game controllers to poll.
extern "C" void* KorvaGetGLView()
{
    return nullptr;
}

extern "C" void KorvaUpdateJoystickData()
{
}

namespace
{
// Until the data builder writes data folders, a placeholder main data file lists its objects as text: a first line
// "placeholder mainData", then one "<local file ID> <class ID>" line per object. The runner writes those objects,
// made from code with their defaults, into a serialized file in the temporary folder and has "mainData" name it.
const char kPlaceholderHeader[] = "placeholder mainData";

// The serialized file written for a placeholder; removed at exit.
std::string gConvertedMainData;

void ConvertPlaceholderMainData(const KorvaStr& dataFolder)
{
    KorvaStr text;
    if (!ReadStringFromFile(text, AppendPathName(dataFolder, kMainData)))
        return;
    std::istringstream lines(std::string(text.c_str(), text.size()));
    std::string line;
    if (!std::getline(lines, line) || line != kPlaceholderHeader)
        return;

    // The classes must exist to make the objects; the start-up's own call then finds the engine initialised.
    InitializeEngineNoGraphics();
    SerializedFileContents contents;
    while (std::getline(lines, line))
    {
        long long fileID = 0;
        int classID = 0;
        if (std::sscanf(line.c_str(), "%lld %d", &fileID, &classID) != 2)
            continue;
        if (Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault))
        {
            object->Reset();
            contents.objects.push_back(WrittenObject{fileID, object});
        }
    }
    char path[] = "/tmp/korva_runner_mainData_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    if (fd >= 0 && WriteSerializedFileToPath(contents, SerializedFileWriteOptions(), path))
    {
        gConvertedMainData = path;
        GetPersistentManager().SetPathRemap(kMainData, path);
    }
    for (const WrittenObject& written : contents.objects)
        DestroySingleObject(written.object);
}
bool ParseFrameCount(const char* text, int& frames)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 1000000)
        return false;
    frames = (int)value;
    return true;
}
}

// Start, frames and player clean-up; false when the start fails. Its engine strings are gone before the runtime
// stops.
bool RunEngine(const char* dataFolderArgument, int frames)
{
    const KorvaStr dataFolder(dataFolderArgument);
    const KorvaStr applicationFolder = DeleteLastPathNameComponent(dataFolder);
    ConvertPlaceholderMainData(dataFolder);
    GfxDeviceStandIn::DeviceExists() = true;

    if (!PlayerInitEngineNoGraphics(dataFolder, applicationFolder) || !PlayerInitEngineGraphics(false))
    {
        // As the shell does: the start's message is out, the process ends (threads the engine started may run).
        return false;
    }
    PlayerLoadFirstLevel();

    for (int frame = 0; frame < frames; ++frame)
    {
        PlayerLoop(false, true, nullptr);
        InputManager* input = GetInputManagerPtr();
        if (input != nullptr && input->ShouldQuit())
            break;
    }

    return true;
}

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: korva_engine_run <dataFolder> [frames]\n");
        return 2;
    }
    int frames = 1;
    if (argc == 3 && !ParseFrameCount(argv[2], frames))
    {
        std::fprintf(stderr, "korva_engine_run: invalid frame count '%s'\n", argv[2]);
        return 2;
    }

    // The process start of the shell: runtime, then the script runtime with the command line.
    SetupArgv(argc, (const char**)argv);
    RuntimeInitialize();
    InitializeScriptingBackend();
    const bool ran = RunEngine(argv[1], frames);
    if (!gConvertedMainData.empty())
        std::remove(gConvertedMainData.c_str());
    if (!ran)
        return 1;
    PlayerCleanup(true);
    RuntimeCleanup();
    return 0;
}
