#pragma once

// The script-behaviour fixtures plus an assembly of classes for the scripting manager's tables, method search,
// messages and invocation; game objects with transforms made and destroyed per test.
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

struct BrannocMethod;

// Once per process, after InitializeScriptBehaviourTests: registers "ScriptingFixtures.dll" and refills the script
// manager over every assembly.
void InitializeScriptingClassesTests();

// Classes of the fixture assembly by full name, e.g. "Game.Receiver", "KorvaEngine.Audio.AudioSource".
ScriptingClass* FixtureClass(const std::string& fullName);
// A fixture method by "Class.Method" of the filter classes, e.g. "FilterBase.M".
BrannocMethod* FixtureMethod(const std::string& name);

// The script assets made for Game.Scriptable and Game.Receiver.
extern BrannocScript* gFixtureScripts[2];

// The game object the next Destroyer.Ping destroys.
extern int gDestroyTarget;

// Game objects with a transform; destroyed with their hierarchies at the end of the test.
class Scene
{
public:
    ~Scene();
    Korva::GameObject* Add(const char* name, Korva::GameObject* parent = nullptr);
    DizeVevozidez* AddScript(Korva::GameObject* gameObject, const char* fixtureClass);

private:
    std::vector<int> m_Objects;
};

// Sets both clocks to the time, counts a frame and runs the frame's script steps.
void RunFrameAt(double seconds);
