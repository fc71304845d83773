// Game tests: every builtin called from an assembled program over the arena, with client slots
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "game/server/server.h"
#include "tests/game/world/world_fixture.h"

// Each builtin n is called by the function "c<n>" with the arguments its letters name: f the
// next float global f0.., v the next vector v0.., e an entity e0.., s a string s0.., d the field
// global d0; the result lands in the vector "out".
struct builtin_call_shape {
    // The number ties three things together: the builtin's slot in the virtual machine, the
    // declared name "b<n>" and the calling function "c<n>" that Call looks up.
    int number;
    // Each letter has its own counter, so "efsff" passes e0, f0, s0, f1, f2 in that order. A test
    // sets those globals before the call.
    const char *args;
};
// Numbers left out, such as 5 and 33, get no calling function, so Call cannot be used with them. A
// new row must stay within the declared globals: five floats, three each of vectors, entities and
// strings, and one field.
inline constexpr builtin_call_shape builtin_call_shapes[] = {
    {1, "v"},    {2, "ev"},   {3, "es"},    {4, "evv"},   {6, ""},      {7, ""},     {8, "efsff"}, {9, "v"},
    {10, "ss"},  {11, "s"},   {12, "v"},    {13, "v"},    {14, ""},     {15, "e"},   {16, "vvfe"}, {17, ""},
    {18, "eds"}, {19, "s"},   {20, "s"},    {21, "es"},   {22, "vf"},   {23, "ss"},  {24, "ess"},  {25, "s"},
    {26, "f"},   {27, "v"},   {28, ""},     {29, ""},     {30, ""},     {31, "e"},   {32, "ff"},   {34, ""},
    {35, "fs"},  {36, "f"},   {37, "f"},    {38, "f"},    {40, "e"},    {41, "v"},   {43, "f"},    {44, "ef"},
    {45, "s"},   {46, "s"},   {47, "e"},    {48, "vvff"}, {49, ""},     {51, "v"},   {52, "ff"},   {53, "ff"},
    {54, "ff"},  {55, "ff"},  {56, "ff"},   {57, "ff"},   {58, "fs"},   {59, "fe"},  {60, "f"},    {61, "f"},
    {62, "f"},   {63, "e"},   {64, "ee"},   {65, "e"},    {67, "f"},    {68, "s"},   {69, "e"},    {70, "s"},
    {72, "ss"},  {73, "ess"}, {74, "vsff"}, {75, "s"},    {76, "s"},    {77, "s"},   {78, "e"},
};

// The extra text comes last, so it can use the globals and builtins declared above it.
inline std::string BuiltinCallSource(const std::string &extra = "") {
    std::string text = "global vector out\nglobal field d0\n";
    for (int i = 0; i < 5; i++)
        text += "global float f" + std::to_string(i) + "\n";
    for (int i = 0; i < 3; i++)
        text += "global vector v" + std::to_string(i) + "\nglobal entity e" + std::to_string(i) +
                "\nglobal string s" + std::to_string(i) + "\n";
    for (const builtin_call_shape &shape : builtin_call_shapes) {
        const std::string n = std::to_string(shape.number);
        text += "builtin " + n + " b" + n + "(...)\nfunction c" + n + "()\n    call b" + n;
        // The counters are indexed by the letter's character code and start from zero for each
        // function, so every call begins again at f0, v0 and so on.
        int next[128] = {};
        for (const char *a = shape.args; *a; a++) {
            const char letter = *a == 'd' ? 'd' : *a;
            text += std::string(", ") + letter + std::to_string(next[static_cast<int>(letter)]++);
        }
        // The result is stored as a vector whatever its type. A float, string or entity result
        // occupies the first of the three words, where Out, OutText and OutEntity read it.
        text += "\n    store_v result, out\nend\n";
    }
    return text + extra;
}

class BuiltinCallTest : public WorldTest {
protected:
    static constexpr int CLIENTS = 2;

    void SetUp() override {
        WorldTest::SetUp();
        host_initialized = 0;  // settings are registered only during start-up
        Cbuf_Init();
        Cvar_Init();
        for (cvar *variable : {&sv_map_rotation, &sv_aim})
            Cvar_RegisterVariable(variable);
        host_initialized = 1;
        slots = std::make_unique<client_slot[]>(CLIENTS);
    }
    void TearDown() override {
        // The slots belong to this fixture, so the server's pointer is dropped before the base
        // class tears down and before the array is freed.
        svs.clients = nullptr;
        WorldTest::TearDown();
    }

    // The arena, running (but not active, so that an error does not shut the server down), with
    // two live client entities (1 and 2) in active slots.
    void Start(int protocol = PROTOCOL_EXTENDED, const std::string &extra = "", const std::string &folder = "",
               const std::string &map = "arena_29") {
        // The world is started first: the entities and the program that the rest of this method
        // touches come from it.
        StartWorld(folder.empty() ? ArenaMaps() : folder, map, protocol, 400, BuiltinCallSource(extra));
        sv.state = SERVER_ACTIVE;
        // Clearing each buffer also leaves allow_overflow at 0, unlike the clients' own buffers
        // below. Contents from an earlier Start are discarded.
        for (auto [buffer, area, size] : {std::tuple{&sv.server_datagram, sv.server_datagram_area, 1024},
                                          std::tuple{&sv.reliable_broadcast, sv.reliable_broadcast_area, 1024},
                                          std::tuple{&sv.signon_buffer, sv.signon_buffer_area, 8000}}) {
            *buffer = {};
            buffer->data = area;
            buffer->maximum_size = size;
        }
        svs.clients = slots.get();
        svs.max_players = svs.slot_count = CLIENTS;
        // Entity 0 is the world and 1 and 2 are the clients, so the entities in use end at number
        // 2.
        sv.num_edicts = 1 + CLIENTS;
        for (int i = 0; i < CLIENTS; i++) {
            client_slot &slot = slots[i];
            // The whole slot is reset, so Start can be called again within a test without old
            // messages or names remaining.
            slot = {};
            slot.active = slot.spawned = 1;
            slot.message.data = slot.message_data;
            slot.message.maximum_size = sizeof(slot.message_data);
            slot.message.allow_overflow = 1;
            slot.entity = Entity(1 + i);
            String_Format(slot.name, sizeof(slot.name), "player%d", i + 1);
            ED_Fields(slot.entity)->health = 100;
        }
        sv_aim.value = 0.93f;
    }
    edict *Entity(int number) { return EDICT_NUM(number); }

    // Calls builtin n; the text of the run error or recoverable error, or "".
    std::string Call(int number) {
        // The function is found by name in the facts of the assembled program, so a test needs
        // only the builtin's number. Arguments must be in their globals by now.
        const int function = static_cast<int>(program_facts->Fact("functions/c" + std::to_string(number) + "/number"));
        try {
            return HostErrorOf([&] { PR_ExecuteProgram(function); });
        } catch (const SystemErrorThrown &error) {
            // The prefix lets a test tell a fatal stop from a recoverable error with the same
            // text.
            return "fatal: " + error.message;
        }
    }
    // The run error's own line (the interpreter's print before "Program error").
    std::string RunError(int number) {
        const std::string error = Call(number);
        // Only this general text hides a more exact line on the console; any other error is
        // returned as it is, and success gives "(no error)".
        if (error != "Program error")
            return error.empty() ? "(no error)" : error;
        const std::string text = TestConsole_Text();
        // The wanted line is the one just above the last "Host_Error". For "a\nbad\nHost_Error"
        // end is 5 and start is 1, which yields "bad". An end of 0 is excluded first, because end
        // - 1 would wrap around.
        const size_t end = text.rfind("\nHost_Error");
        if (end == std::string::npos || end == 0)
            return text;
        const size_t start = text.rfind('\n', end - 1);
        return start == std::string::npos ? text.substr(0, end) : text.substr(start + 1, end - start - 1);
    }

    // One digit is appended, so the index must be 0 to 9; 'f' and 3 give "f3".
    static std::string Named(char letter, int i) {
        const char name[3] = {letter, static_cast<char>('0' + i), 0};
        return name;
    }
    // The offset counts float-sized words. Integers, handles and string numbers are stored in the
    // same words through a cast.
    float *GlobalAt(const std::string &name) {
        return &progs.globals[program_facts->Fact("globals/" + name + "/offset")];
    }
    void F(int i, float value) { *GlobalAt(Named('f', i)) = value; }
    // The vector must hold at least three values, as all three are read without a check.
    void V(int i, std::vector<float> value) {
        for (int k = 0; k < 3; k++)
            GlobalAt(Named('v', i))[k] = value[k];
    }
    void E(int i, const edict *entity) {
        *reinterpret_cast<int32_t *>(GlobalAt(Named('e', i))) = ED_ToHandle(entity);
    }
    void S(int i, const std::string &text) {
        // The program is given a pointer to these characters, so the text must stay in place while
        // more are added.
        texts.push_back(text);
        *reinterpret_cast<int32_t *>(GlobalAt(Named('s', i))) = PR_RegisterEngineString(texts.back().c_str());
    }
    // The word is written as it is, so the caller supplies the field in the form the program uses.
    void FieldArg(int word) { *reinterpret_cast<int32_t *>(GlobalAt("d0")) = word; }
    void Self(const edict *entity) { PR_Globals()->self = ED_ToHandle(entity); }

    float Out(int i = 0) { return GlobalAt("out")[i]; }
    std::string OutText() { return PR_GetString(*reinterpret_cast<int32_t *>(GlobalAt("out"))); }
    edict *OutEntity() { return ED_FromHandle(*reinterpret_cast<int32_t *>(GlobalAt("out"))); }

    // Only the bytes written so far are copied, and the copy stays unchanged when the buffer is
    // used again.
    static std::vector<uint8_t> Bytes(const sizebuf &buffer) {
        return std::vector<uint8_t>(buffer.data, buffer.data + buffer.current_size);
    }
    static std::string CommandText() {
        // The length comes from the buffer, so no terminating zero is needed.
        return std::string(reinterpret_cast<const char *>(command_buffer.data), command_buffer.current_size);
    }

    std::unique_ptr<client_slot[]> slots;
    // A deque does not move its elements when one is added at the end; a vector could, leaving the
    // program's earlier string pointers dangling.
    std::deque<std::string> texts;
};
