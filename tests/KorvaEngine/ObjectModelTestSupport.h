#pragma once

// The real engine assembly "KorvaEngine.dll" beside a small game assembly "BindingTests.dll", the engine's
// internal calls, the engine classes and the managers that object scripts reach; once per process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KorvaEngine/GameObject.h"

void InitializeObjectModelTests();
// Set before the first InitializeObjectModelTests to define further classes in the game assembly.
extern void (*gRegisterMoreGameClasses)(BrannocImage* image);

// Set before the first InitializeObjectModelTests to register further assemblies (before the game assembly); it
// appends their names for the script manager.
extern void (*gRegisterMoreAssemblies)(std::vector<std::string>& assemblyNames);

// What the game scripts saw, in order.
std::vector<std::string>& ObjectModelEvents();

namespace Game
{
// A script component with the methods "Ping" and "Throw".
struct Receiver : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;
};
// A script object that owns a native record in m_Ptr.
struct Handle : BrannocObject
{
    void* m_Ptr;
    static BrannocClass* s_Class;
};
// The script class "KorvaEngine.MeshFilter" of this assembly: its name is the engine class's.
struct MeshFilter : KorvaEngine::Component
{
    static BrannocClass* s_Class;
};
// A script class that is no component.
struct Plain : BrannocObject
{
    static BrannocClass* s_Class;
};
}

// Advances both clocks to the time, counts a frame and runs delayed calls and the behaviour updates.
void RunFrameAt(double seconds);

// Destroys every game object left at the end of a test.
void DestroyAllGameObjects();

// Instance IDs of the script assets alive now, in order; destroying the others.
std::vector<int> LiveScriptAssets();
void DestroyScriptAssetsExcept(const std::vector<int>& kept);

// The message of a script exception and its class name.
struct RaisedException
{
    std::string className;
    std::string message;
};
RaisedException Describe(const brannoc::ScriptException& exception);

std::string Utf8(BrannocString* string);

// Tests of script objects: the assemblies once per process, no game object left after each test.
class ObjectScriptTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeObjectModelTests(); }
    void SetUp() override { m_ScriptsBefore = LiveScriptAssets(); }
    void TearDown() override
    {
        DestroyAllGameObjects();
        DestroyScriptAssetsExcept(m_ScriptsBefore);
    }

    // Adding a script component makes the class's script asset once: the test frees the ones it caused.
    std::vector<int> m_ScriptsBefore;

    // Runs the call, expecting a script exception of the class with the message.
    static void ExpectRaises(const std::function<void()>& call, const std::string& className,
                             const std::string& message)
    {
        try
        {
            call();
            ADD_FAILURE() << "nothing raised, expected " << className;
        }
        catch (const brannoc::ScriptException& exception)
        {
            RaisedException raised = Describe(exception);
            EXPECT_EQ(className, raised.className);
            EXPECT_EQ(message, raised.message);
        }
    }
};
