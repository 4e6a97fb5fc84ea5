/*
 * Runs a command queue in order against one object and one transfer. The provider is a cursor over
 * the queue: the loop moves it past a command and then calls that command, which can reach the
 * same cursor through the info and take the commands that follow for itself.
 */
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommands.h"

#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

void StaticTransferFieldInfo::SetField(ScriptingField* scriptingField)
{
    *this = StaticTransferFieldInfo();
    field = scriptingField;
    name = scripting_field_get_name(scriptingField);
    ScriptingType* type = scripting_field_get_type(scriptingField);
    fieldClass = scripting_class_from_type(type);
    typeKind = scripting_type_get_type(type);
    offset = scripting_field_get_offset(scriptingField);
    typeName = scripting_class_get_name(fieldClass);
}

// Splits off the next count commands and moves this cursor past them, so the outer loop does not
// run them again. The count is clamped: 5 with 3 commands left yields 3, and a negative count
// yields none.
SerializationCommandProvider SerializationCommandProvider::TakeNested(int32_t count)
{
    size_t available = (size_t)(end - next);
    size_t taken = count > 0 ? (size_t)count : 0;
    if (taken > available)
        taken = available;
    SerializationCommandProvider nested = {next, next, next + taken, taken};
    next += taken;
    remaining = (size_t)(end - next);
    return nested;
}

void ExecuteSerializationCommands(SerializationCommandProvider& provider, void* transfer,
                                  const GeneralBrannocObject& object)
{
    RuntimeSerializationCommandInfo info = {object, &provider, transfer, nullptr};
    while (provider.next < provider.end)
    {
        const SerializationCommand& command = *provider.next;
        // The cursor moves before the call, so a TakeNested made by the command starts at the one
        // after it.
        ++provider.next;
        provider.remaining = (size_t)(provider.end - provider.next);
        command.func(command.args, info);
    }
}

void ExecuteSerializationCommands(const SerializationCommandQueue& commands, void* transfer,
                                  const GeneralBrannocObject& object)
{
    // Only this local cursor moves; the queue stays unchanged and can be run again.
    SerializationCommandProvider provider = {commands.begin(), commands.begin(), commands.end(), commands.size()};
    ExecuteSerializationCommands(provider, transfer, object);
}
