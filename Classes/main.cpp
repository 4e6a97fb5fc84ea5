#include <csignal>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/KorvaTrampoline.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/UIKit/UIApplication.h"

int main(int argc, char* argv[])
{
    {
        NSAutoreleasePool pool;

        KorvaInitTrampoline();
        KorvaParseCommandLine(argc, argv);
        RegisterKorvaEngineAssembly();
        InitializeScriptingBackend();
        RegisterBrannocModules();
        NSLog("-> registered brannoc modules %p\n", static_cast<const void*>(&kBrannocModulesMarker));
        RegisterFeatures();
        // A write to a closed socket fails with an error instead of ending the process.
        std::signal(SIGPIPE, SIG_IGN);

        UIApplicationMain(argc, argv, nullptr, AppControllerClassName);
    }
    return 0;
}
