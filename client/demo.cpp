// Client and user interface: demo recording and playback, timedemo, reverse play and the demo loop
#include "archive/packratops.h"
#include "client/demo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/client.h"
#include "client/keys.h"
#include "client/screen.h"
#include "core/bytes.h"
#include "core/files.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filelists.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/message.h"
#include "engine/openfiles.h"
#include "engine/parser.h"
#include "engine/showfile.h"
#include "game/server/protocol.h"
#include "net/net.h"
#include "render/present.h"
#include "render/video.h"

// Feeds the client its messages from the network or from a demo, and copies network messages into
// a demo while one is recorded. CL_GetMessage serves both sources and leaves the result in
// received_message, which the recording also writes from. A demo is one text line with the track,
// then blocks of length, view angles and message bytes. CL_BeginPlayback and CL_EndDemoPlayback
// bracket playback, with shared state in cls and the read offsets in statics. A block that can't
// be read ends the demo and moves a running loop on.
cvar cl_titledemos_list = Cvar_Make(CL_Init, "cl_titledemos_list", "", 0, "Comma delimited list of title demos.");
cvar *const demo_cvars[] = {&cl_titledemos_list, nullptr};

Demo_Archive_Hooks demo_archive_hooks = {Packrat_Main};

// The last message read at sign-on stages 0 and 1, and the work area of the catch-up message.
static uint8_t signon_message_copies[3][DEMO_MAX_MESSAGE];
static int signon_copy_lengths[2];

static std::vector<long> demo_rewind_stack;  // file offsets of the blocks read forwards; the top is the latest
static int demo_rewind_at_start;             // reverse play has used up the stack
static int demo_from_loop;                   // set while nextstartdemo runs playdemo
static long demo_read_position;              // the played file's offset, kept here rather than asked of the stream

int CL_DemoRewindDepth() {
    return static_cast<int>(demo_rewind_stack.size());
}

// A path that stays the same file when the current folder changes.
static void MakeAbsolute(char *path, size_t size) {
    if (!path[0] || !Path_IsRelative(path))
        return;
    char joined[1024];
    String_Format(joined, sizeof(joined), "%s/%s", Folder_GetCurrent(), path);
    String_Copy(path, joined, size);
}

// Points received_message at other bytes for a write, and back at the end of the scope.
class MessageSwap {
public:
    // CL_WriteDemoMessage takes its bytes from received_message, so other data is lent to it this
    // way. Maximum and current size are both set to size, so the whole buffer is written. The
    // bytes are borrowed and must outlive the object.
    MessageSwap(uint8_t *data, int size) : saved_(received_message) {
        received_message = {0, 0, data, size, size};
    }
    ~MessageSwap() { received_message = saved_; }
    MessageSwap(const MessageSwap &) = delete;
    MessageSwap &operator=(const MessageSwap &) = delete;
private:
    sizebuf saved_;
};

// ---------------------------------------------------------------------------------------------
// Writing

void CL_WriteDemoMessage() {
    if (!cls.demofile || !cls.demo_recording)
        return;
    uint8_t header[DEMO_BLOCK_HEADER];
    // The length sits at offset 0 and the angles at 4, 8 and 12 as the little-endian bits of
    // floats; ReadDemoBlock relies on this layout. The angles come from cl.viewangles at this
    // moment, not from the message.
    Bytes_PutLittle32(header, static_cast<uint32_t>(received_message.current_size));
    for (int i = 0; i < 3; i++) {
        uint32_t bits;
        std::memcpy(&bits, &cl.viewangles[i], sizeof(bits));
        Bytes_PutLittle32(header + 4 + 4 * i, bits);
    }
    const size_t length = static_cast<size_t>(received_message.current_size);
    // Flushing after each block makes a full disk show up here rather than at the close, and keeps
    // what was recorded so far if the program dies.
    const bool written = std::fwrite(header, 1, sizeof(header), cls.demofile) == sizeof(header) &&
                         (!length || std::fwrite(received_message.data, 1, length, cls.demofile) == length) &&
                         std::fflush(cls.demofile) == 0;
    if (written)
        return;
    // A full disk must not pass for a recording: the demo stops where it is.
    Con_WriteLine("ERROR: couldn't write %s", Path_GetFileName(cls.demo_path));
    // Closed by hand, because CL_StopRecording would first try to write one more block to the file
    // that has just failed.
    COM_FileClose(cls.demofile);
    cls.demofile = nullptr;
    cls.demo_recording = 0;
    cls.auto_demo = 0;
}

static void WriteBlock(uint8_t *data, int size) {
    MessageSwap swap(data, size);
    CL_WriteDemoMessage();
}

// What a recording started in the middle of a game needs of the sign-on that has passed: the
// names, frags and colours, the light styles, the level's totals and the view entity.
static void WriteCatchUp() {
    for (int stage = 0; stage < 2; stage++)
        WriteBlock(signon_message_copies[stage], signon_copy_lengths[stage]);
    sizebuf work = {0, 0, signon_message_copies[2], DEMO_MAX_MESSAGE, 0};
    for (int i = 0; cl.scores && i < cl.maxclients && i < CL_MAX_SCOREBOARD; i++) {
        const score_slot &slot = cl.scores[i];
        MSG_PutByte(&work, svc_updatename);
        MSG_PutByte(&work, i);
        MSG_PutString(&work, slot.name);
        MSG_PutByte(&work, svc_updatefrags);
        MSG_PutByte(&work, i);
        MSG_PutShort(&work, slot.frags);
        MSG_PutByte(&work, svc_updatecolors);
        MSG_PutByte(&work, i);
        MSG_PutByte(&work, slot.colors);
    }
    for (int i = 0; i < CL_MAX_LIGHTSTYLES; i++) {
        MSG_PutByte(&work, svc_lightstyle);
        MSG_PutByte(&work, i);
        MSG_PutString(&work, cl.lightstyles[i].map);
    }
    for (int i = 11; i <= 14; i++) {
        MSG_PutByte(&work, svc_updatestat);
        MSG_PutByte(&work, i);
        MSG_PutLong(&work, cl.stats[i]);
    }
    MSG_PutByte(&work, svc_setview);
    MSG_PutShort(&work, cl.view_entity_number);
    // Stage 3 goes last, after all the state it depends on. During playback the first entity
    // update then raises cls.signon from 3 to CLIENT_SIGNON_DONE, and from there GetDemoMessage
    // paces the blocks by the clock.
    MSG_PutByte(&work, svc_signonnum);
    MSG_PutByte(&work, 3);
    WriteBlock(work.data, work.current_size);
}

// ---------------------------------------------------------------------------------------------
// Reading

static void EndAndAdvance() {
    const bool looping = cls.demo_index != -1;
    CL_EndDemoPlayback();
    if (looping)
        CL_AdvanceDemoLoop();  // a demo cut short moves the loop on as its closing block would
}

// One past the demo's last byte, as an offset in the opened file. A demo in a pak starts part-way
// into it, so the end of the file is no guide: with data at 1000 and a length of 500 this gives
// 1500.
static long DemoEnd() {
    return static_cast<long>(cls.demo_data_start) + cls.demo_file_length;
}

// One block of the demo into received_message; 0 when the file (or its stretch of a pak) ends.
static int ReadDemoBlock() {
    const long start = demo_read_position;
    cls.demo_message_pos = static_cast<int>(start);
    uint8_t header[DEMO_BLOCK_HEADER];
    if (start + DEMO_BLOCK_HEADER > DemoEnd() ||
        std::fread(header, 1, sizeof(header), cls.demofile) != sizeof(header)) {
        EndAndAdvance();
        return 0;
    }
    const int32_t length = Bytes_LittleInt32(header);
    // The last angles move to slot 1 before slot 0 is filled, which keeps the two latest sets side
    // by side. An infinite or NaN angle in the file becomes 0, so it can't spread into view
    // arithmetic.
    std::memcpy(cl.msg_view_angles[1], cl.msg_view_angles[0], sizeof(cl.msg_view_angles[0]));
    for (int i = 0; i < 3; i++) {
        const uint32_t bits = Bytes_Little32(header + 4 + 4 * i);
        float angle;
        std::memcpy(&angle, &bits, sizeof(angle));
        cl.msg_view_angles[0][i] = std::isfinite(angle) ? angle : 0;
    }
    // The length comes from the file, so it is checked at both ends before the cast to size_t,
    // where -1 would turn into a huge count. The read below counts on Host_Error not returning.
    if (length > DEMO_MAX_MESSAGE)
        Host_Error("Demo message > MAX_VELK_MSGLEN");
    if (length < 0)
        Host_Error("Demo message of negative length %d in %s", length, Path_GetFileName(cls.demo_path));
    if (!received_message.data || length > received_message.maximum_size)
        Host_Error("Demo message of %d bytes does not fit the message buffer", length);
    // A length of 0 ends the demo, as does a block that runs past DemoEnd. With the end at 1500, a
    // block at 1400 may hold 84 bytes at most: 1400 + 16 + 84 = 1500.
    if (length == 0 || start + DEMO_BLOCK_HEADER + length > DemoEnd() ||
        std::fread(received_message.data, 1, static_cast<size_t>(length), cls.demofile) != static_cast<size_t>(length)) {
        EndAndAdvance();
        return 0;
    }
    demo_read_position = start + DEMO_BLOCK_HEADER + length;
    received_message.current_size = length;
    return 1;
}

static int GetDemoMessage() {
    if (demo_rewind_at_start && cls.demo_reverse)
        return 0;
    // Sign-on blocks are read without waiting for the clock. Emptying the stack here keeps reverse
    // play from going back into them.
    if (cls.signon < CLIENT_SIGNON_DONE)
        demo_rewind_stack.clear();
    if (cls.signon == CLIENT_SIGNON_DONE) {
        // A timedemo ignores the clock and takes one block per host frame. Otherwise forward play
        // reads on once the clock has passed the latest message's time, and reverse play once it
        // has fallen below it.
        if (cls.timedemo) {
            if (host_frame_count == cls.timedemo_last_frame)
                return 0;  // one message per host frame
            cls.timedemo_last_frame = host_frame_count;
            // Timing starts one frame after the command's own, which keeps the loading out of it.
            // CL_EndDemoPlayback leaves the same frame out of its count.
            if (host_frame_count == cls.td_startframe + 1)
                cls.td_starttime = host_clock;
        } else if (!cls.demo_reverse ? cl.server_times[0] >= cl.anim_time : cl.anim_time >= cl.server_times[0]) {
            return 0;  // the message time is still ahead of the clock
        }
        if (!cls.demo_reverse) {
            if (demo_rewind_stack.empty())
                demo_rewind_at_start = 0;
            demo_rewind_stack.push_back(demo_read_position);
        }
    }
    if (!ReadDemoBlock())
        return 0;
    if (cls.demo_reverse) {
        // Say blocks at 100, 200 and 300 were read forwards and the file stands at 400. Reverse
        // play reads 400 and goes back to 300, reads 300 and goes to 200, reads 200 and goes to
        // 100. Now the stack is empty and the flag stops further reads; the block at 100 is left
        // for forward play to resume with.
        if (!demo_rewind_stack.empty()) {
            demo_read_position = demo_rewind_stack.back();
            std::fseek(cls.demofile, demo_read_position, SEEK_SET);
            demo_rewind_stack.pop_back();
        }
        if (demo_rewind_stack.empty())
            demo_rewind_at_start = 1;
    }
    return 1;
}

int CL_GetMessage() {
    // The bit of value 2 in cl.paused holds back demo and network messages alike.
    if (cl.paused & 2)
        return 0;
    if (cls.demo_playback)
        return cls.demofile ? GetDemoMessage() : 0;
    if (!cls.connection)
        return -1;
    int result;
    for (;;) {
        // A keepalive is a single svc_nop byte with nothing for the caller, so it is noted and the
        // next message fetched. It reaches neither the demo nor the sign-on copies.
        result = NET_GetMessage(cls.connection);
        if (result != 1 && result != 2)
            return result;
        if (received_message.current_size != 1 || received_message.data[0] != svc_nop)
            break;
        Con_WriteLine("<-- server to client keepalive");
    }
    if (cls.demo_recording)
        CL_WriteDemoMessage();
    // Kept whether or not a recording runs, since one may start later in the level and
    // WriteCatchUp then needs both. The copy is cut at the buffer's size.
    if (cls.signon < 2) {
        const int length = std::min(received_message.current_size, DEMO_MAX_MESSAGE);
        std::memcpy(signon_message_copies[cls.signon], received_message.data, static_cast<size_t>(length));
        signon_copy_lengths[cls.signon] = length;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Recording

void CL_StopRecording() {
    if (!cls.demo_recording)
        return;
    // This block has to go out while demo_recording is still set, or CL_WriteDemoMessage would
    // skip it.
    uint8_t disconnect[1] = {svc_disconnect};
    WriteBlock(disconnect, 1);
    // If writing the last block failed, CL_WriteDemoMessage has already closed the file and
    // cleared the pointer.
    if (cls.demofile)
        COM_FileClose(cls.demofile);
    ShowFile_SetRecent(cls.demo_path);
    cls.demofile = nullptr;
    cls.demo_recording = 0;
    Lists_RefreshDemos();
    if (cls.auto_demo) {
        Con_WriteDevLine("Completed demo %s", Path_GetFileName(cls.demo_path));
        cls.auto_demo = 0;
    } else {
        Con_WriteLine("Completed demo %s, type \"showfile\" to open folder", Path_GetFileName(cls.demo_path));
    }
}

void CL_Stop_f(Core_LineTokens *) {
    if (command_source != COMMAND_SOURCE_LOCAL)
        return;
    if (!cls.demo_recording) {
        Con_WriteLine("Not recording a demo.");
        return;
    }
    CL_StopRecording();
}

// auto_demo_2 goes, 1 becomes 2 and 0 becomes 1, so the last three automatic demos are kept.
static void RotateAutomaticDemos() {
    char older[1024], newer[1024];
    COM_GameDirPath(older, sizeof(older), "auto_demo_2.dem");
    MakeAbsolute(older, sizeof(older));
    if (File_Exists(older))
        File_Delete(older);
    // At each turn older names a free slot: first 2, just deleted, then 1, just renamed away.
    // Working upwards from 0 would bring demo 0 to slot 1 while the old demo 1 was still there.
    for (int i = 1; i >= 0; i--) {
        char name[32];
        String_Format(name, sizeof(name), "auto_demo_%d.dem", i);
        COM_GameDirPath(newer, sizeof(newer), name);
        MakeAbsolute(newer, sizeof(newer));
        if (File_Exists(newer))
            File_Rename(newer, older);
        String_Copy(older, newer, sizeof(older));
    }
}

void CL_Record_f(Core_LineTokens *args) {
    if (command_source != COMMAND_SOURCE_LOCAL)
        return;
    if (cls.demo_playback) {
        Con_WriteLine("Can't record during demo playback");
        return;
    }
    if (args->count < 2 || args->count > 4) {
        Con_WriteLine("record <demoname> [<map> [cd track]]");
        return;
    }
    const char *name = args->items[1];
    if (const char *refusal = COM_FileNameRefusal(name)) {
        Con_WriteLine("%s", refusal);  // a server may stuff a record: never outside the game folder
        return;
    }
    int track = -1;
    if (args->count >= 3) {
        CL_StopRecording();
        if (args->count == 4) {
            track = std::atoi(args->items[3]);
            Con_WriteLine("Forcing CD track to %d", track);
        }
    } else {
        // Below stage 2 the copies for WriteCatchUp are not both from this level yet. The test
        // comes before CL_StopRecording, so a refusal leaves a running recording alone. A client
        // that isn't connected passes, as its sign-on is still to come and will be recorded live.
        if (cls.client_state == CLIENT_CONNECTED && cls.signon < 2) {
            Con_WriteLine("Can't record - try again when connected");
            return;
        }
        CL_StopRecording();
    }

    char path[1024];
    const bool automatic = std::strcmp(name, "automatic_demo") == 0;
    if (automatic) {
        RotateAutomaticDemos();
        COM_GameDirPath(path, sizeof(path), "auto_demo_0.dem");
    } else {
        COM_GameDirPath(path, sizeof(path), name);
    }
    MakeAbsolute(path, sizeof(path));
    CL_EmptyDemoLoop();

    // The map is started before the file is created, so a map that fails to connect leaves no new
    // demo behind.
    if (args->count >= 3) {
        char line[256];
        String_Format(line, sizeof(line), "map %s", args->items[2]);
        Cmd_RunLine(line, COMMAND_SOURCE_LOCAL);
        if (cls.client_state != CLIENT_CONNECTED)
            return;
    }

    Path_EnsureExtension(path, ".dem", sizeof(path));
    if (automatic)
        Con_WriteDevLine("recording to %s", path);
    else
        Con_WriteLine("recording to %s", path);
    FILE *file = COM_FileCreateNoLink(path, 0);
    if (!file) {
        Con_WriteLine("ERROR: couldn't create %s", Path_GetFileName(path));
        return;
    }
    String_Copy(cls.demo_path, path, sizeof(cls.demo_path));
    cls.demofile = file;
    cls.forcetrack = track;
    cls.auto_demo = automatic ? 1 : 0;
    // ReadForcedTrack reads this line back, and -1 stands for no track given. It must come before
    // demo_recording is set, because the blocks have to follow it.
    std::fprintf(file, "%d\n", track);
    std::fflush(file);
    cls.demo_recording = 1;
    if (args->count == 2 && cls.client_state == CLIENT_CONNECTED)
        WriteCatchUp();
}

// ---------------------------------------------------------------------------------------------
// Playback

// The first line: the forced track as decimal text. Any '-' makes it negative; the value wraps
// rather than overflows, and the line ends at the demo's last byte at the latest.
static int ReadForcedTrack(FILE *file) {
    // The line "-1" gives the number 1, which the sign turns into -1; an empty line gives 0. Each
    // byte taken, the newline included, moves demo_read_position, so on return it stands at the
    // first block.
    uint32_t number = 0;
    bool negative = false;
    while (demo_read_position < DemoEnd()) {
        const int c = std::fgetc(file);
        if (c == EOF)
            break;
        demo_read_position++;
        if (c == '\n')
            break;
        if (c == '-')
            negative = true;
        else
            number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    const int32_t value = static_cast<int32_t>(number);
    return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : value;
}

void CL_BeginPlayback(const char *path, int size) {
    String_Copy(cls.demo_path, path, sizeof(cls.demo_path));
    cls.demo_reverse = 0;
    cls.demo_speed = 0;
    cls.demo_file_length = size;
    // In a pak the stream already stands part-way into the file, so the start is asked of it.
    // Start, length and read position must be set before ReadForcedTrack, which depends on them
    // through DemoEnd.
    cls.demo_data_start = static_cast<int>(std::ftell(cls.demofile));
    demo_read_position = cls.demo_data_start;
    demo_rewind_stack.clear();
    demo_rewind_at_start = 0;
    if (COM_CommaListContains(cl_titledemos_list.text, path)) {
        cls.title_demo = 1;
        view_recalc_request = 1;
    }
    // Playback asked for directly ends the start-up loop and clears the console away. Under
    // nextstartdemo the list has to survive, as it supplies the next demo.
    if (!demo_from_loop) {
        CL_EmptyDemoLoop();
        SCR_SuspendUpdates();
        Key_SetTarget(KEY_GAME);
        con_drop_height = 0;
    }
    cls.demo_playback = 1;
    cls.client_state = CLIENT_CONNECTED;
    cls.forcetrack = ReadForcedTrack(cls.demofile);
}

static bool RefuseRelative(const char *name) {
    if (!std::strstr(name, ".."))
        return false;
    Con_WriteLine("Relative pathnames are not allowed.");
    return true;
}

void CL_PlayDemo_f(Core_LineTokens *args) {
    if (command_source != COMMAND_SOURCE_LOCAL)
        return;
    if (args->count != 2) {
        Con_WriteLine("playdemo <demoname> : plays a demo");
        return;
    }
    // The connection is closed before the name is checked, so even a refused name ends the current
    // game. Failures after this set demo_index to -1, which stops the loop instead of letting it
    // step on.
    CL_CloseConnection();
    const char *name = args->items[1];
    if (RefuseRelative(name)) {
        cls.demo_index = -1;
        return;
    }
    char path[1024];
    COM_GameDirPath(path, sizeof(path), name);
    if (String_EndsWith(path, ".kz")) {
        MakeAbsolute(path, sizeof(path));
        CL_PlayArchivedDemo(path);
        return;
    }
    char demo_name[64];
    String_Copy(demo_name, name, sizeof(demo_name));
    Path_EnsureExtension(demo_name, ".dem", sizeof(demo_name));
    Con_WriteLine("Playing demo from %s.", demo_name);
    FILE *file = nullptr;
    const int size = COM_OpenAsFile(demo_name, &file);
    if (!file || size < 0) {
        Con_WriteLine("ERROR: couldn't open %s", demo_name);
        cls.demo_index = -1;
        return;
    }
    cls.demofile = file;
    CL_BeginPlayback(demo_name, size);
}

// Restores the current folder that an extraction changed, however it ends.
class CurrentFolderGuard {
public:
    CurrentFolderGuard() { String_Copy(saved_, Folder_GetCurrent(), sizeof(saved_)); }
    ~CurrentFolderGuard() { Folder_SetCurrent(saved_); }
    CurrentFolderGuard(const CurrentFolderGuard &) = delete;
    CurrentFolderGuard &operator=(const CurrentFolderGuard &) = delete;
private:
    char saved_[1024];
};

static void ExtractArchive(const char *archive_path) {
    if (!demo_archive_hooks.packrat_main)
        return;
    char folder[1024];
    // The temporary folder is made absolute while the old current folder still applies. The
    // archive's path must arrive absolute for the same reason, as CL_PlayDemo_f provides. The
    // guard has to be built before the change to save the right folder.
    String_Copy(folder, fs_temp_folder, sizeof(folder));
    MakeAbsolute(folder, sizeof(folder));
    CurrentFolderGuard guard;
    if (!Folder_SetCurrent(folder))
        return;
    // An argument vector: the archive's name is never split into further switches.
    const char *const arguments[] = {"anything", "-x", "-f", archive_path};
    demo_archive_hooks.packrat_main(4, arguments);
}

void CL_PlayArchivedDemo(const char *archive_path) {
    cls.demo_temp_path[0] = 0;
    if (!File_Exists(archive_path)) {
        Con_WriteLine("ERROR: couldn't open %s", Path_GetFileName(archive_path));
        cls.demo_index = -1;
        return;
    }
    char target[1024];
    // The demo is looked for under the archive's own name: run.kz must unpack to run.dem. A file
    // of another name inside counts as a failed extraction.
    String_Format(target, sizeof(target), "%s/%s", fs_temp_folder, Path_GetFileName(archive_path));
    MakeAbsolute(target, sizeof(target));
    Path_SetExtension(target, ".dem", sizeof(target));
    Con_WriteLine("%c\nunpacking demo. please wait...\n", 2);
    // With the folder emptied first, a target found afterwards comes from this extraction and not
    // from an earlier one.
    COM_EmptyTempFolder();
    ExtractArchive(archive_path);
    if (!File_Exists(target)) {
        cls.demofile = nullptr;
        Con_WriteLine("File \"%s\" was not able to be extracted from archive", Path_GetFileName(target));
        cls.demo_index = -1;
        COM_EmptyTempFolder();
        return;
    }
    FILE *file = COM_FileOpen(target, "rb");
    const int64_t size = file ? File_GetSize(target) : -1;
    if (!file || size < 0 || size > INT32_MAX) {
        if (file)
            COM_FileClose(file);
        Con_WriteLine("ERROR: couldn't open \"%s\"", Path_GetFileName(target));
        cls.demo_index = -1;
        COM_EmptyTempFolder();
        return;
    }
    cls.demofile = file;
    CL_BeginPlayback(target, static_cast<int>(size));
    String_Copy(cls.demo_temp_path, target, sizeof(cls.demo_temp_path));
}

static int timedemo_swap_interval;  // the window's, given back when the timedemo ends

void CL_EndDemoPlayback() {
    if (!cls.demo_playback)
        return;
    if (cls.demofile)
        COM_FileClose(cls.demofile);
    cls.demo_playback = 0;
    cls.demofile = nullptr;
    cls.client_state = CLIENT_DISCONNECTED;
    demo_rewind_stack.clear();
    SCR_ResumeUpdates();
    Cvar_ClearOverrides();
    // The unpacked copy goes after its file is closed, since some systems refuse to delete an open
    // file. The path is then emptied so that the end of a later demo deletes nothing.
    if (cls.demo_temp_path[0]) {
        File_Delete(cls.demo_temp_path);
        cls.demo_temp_path[0] = 0;
    }
    if (cls.timedemo) {
        cls.timedemo = 0;
        VID_SetSwapInterval(timedemo_swap_interval);
        // Started in frame 100 and ended in frame 1101, this counts 1101 - 100 - 1 = 1000 frames;
        // over 10 seconds that prints 100.0 fps. A time of zero is taken as one second to avoid
        // the division by zero.
        const int frames = host_frame_count - cls.td_startframe - 1;
        float seconds = static_cast<float>(host_clock - cls.td_starttime);
        if (seconds == 0)
            seconds = 1;
        Con_WriteLine("%d frames %5.1f seconds %5.1f fps", frames, seconds, frames / seconds);
    }
    if (cls.title_demo) {
        view_recalc_request = 1;
        cls.title_demo = 0;
    }
}

void CL_TimeDemo_f(Core_LineTokens *args) {
    if (command_source != COMMAND_SOURCE_LOCAL)
        return;
    if (args->count != 2) {
        Con_WriteLine("timedemo <demoname> : gets demo speeds");
        return;
    }
    CL_EmptyDemoLoop();
    CL_PlayDemo_f(args);
    if (!cls.demofile)
        return;
    // Set only once the demo is open, so a failed start leaves the swap interval as it was.
    cls.timedemo = 1;
    timedemo_swap_interval = VID_SetSwapInterval(0);  // the frame rate, not the display's
    cls.timedemo_last_frame = -1;
    cls.td_startframe = host_frame_count;
    cls.td_starttime = host_clock;  // a sign-on that takes more frames still gives a sound figure
    SCR_SuspendUpdates();
    Key_SetTarget(KEY_GAME);
    con_drop_height = 0;
}

// ---------------------------------------------------------------------------------------------
// The demo loop

void CL_EmptyDemoLoop() {
    for (char *name : cls.demos)
        name[0] = 0;
    cls.demo_index = -1;
}

void CL_AdvanceDemoLoop() {
    if (cls.demo_index == -1)
        return;
    // demo_index is the next demo to play. Its range is tested before the name is looked up, and
    // both the end of the array and an empty name wrap to 0: with three demos listed, index 3
    // starts over at the first. An empty first slot means there is no list, and the loop ends.
    if (cls.demo_index >= CLIENT_MAX_DEMOS || cls.demo_index < 0 || !cls.demos[cls.demo_index][0]) {
        cls.demo_index = 0;
        if (!cls.demos[0][0]) {
            Con_WriteLine("No demos listed with startdemos");
            cls.demo_index = -1;
            CL_CloseConnection();
            return;
        }
    }
    SCR_SuspendUpdates();
    char line[96];
    String_Format(line, sizeof(line), "nextstartdemo \"%s\"", cls.demos[cls.demo_index]);
    // Queued rather than run here, because this can be reached from inside ReadDemoBlock, which
    // must return before another demo is opened.
    Cbuf_PrependLine(line);
    cls.demo_index++;
}

void CL_NextStartDemo_f(Core_LineTokens *args) {
    // The destructor lowers the flag however CL_PlayDemo_f returns. Left raised, it would make a
    // later playdemo keep the loop alive.
    struct LoopMark {
        LoopMark() { demo_from_loop = 1; }
        ~LoopMark() { demo_from_loop = 0; }
    } mark;
    CL_PlayDemo_f(args);
}

const command_row demo_commands[] = {
    {CL_Init, "record", CL_Record_f, "record <demoname> [<map> [cd track]]: records a demo."},
    {CL_Init, "stop", CL_Stop_f, "Stops recording a demo."},
    {CL_Init, "playdemo", CL_PlayDemo_f, "playdemo <demoname> : plays a demo"},
    {CL_Init, "timedemo", CL_TimeDemo_f, "timedemo <demoname> : gets demo speeds"},
    {CL_Init, "nextstartdemo", CL_NextStartDemo_f, "Plays the next demo of the start-up loop."},
    {},
};
