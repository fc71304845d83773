// Game simulation: the player's name and colours, chat between players and the cheat commands
#include "game/server/playercmds.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/linetokens.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "engine/message.h"
#include "game/vm/edict.h"
#include "game/hooks.h"
#include "game/world/physics.h"
#include "game/vm/progs.h"
#include "game/server/protocol.h"
#include "game/server/server.h"
#include "game/server/svframe.h"
#include "game/vm/vmcommands.h"
#include "net/net.h"

// Runs the commands a player types for name, colours, chat and cheats. A command arriving with the
// local source is normally passed on to the server, after name and colour have been stored in
// their cvars; with any other source it acts on host_client, the client that sent it. Entity
// changes go through Player(), which follows host_client, so chat has to restore that pointer
// after borrowing it to address recipients. Name and colour changes are announced to everyone
// through the reliable broadcast, while cheats first pass one shared permission check and answer
// only their sender.
const command_row player_commands[] = {
    {Host_Init, "name", Host_Name_f, "Show or set the player's name."},
    {Host_Init, "color", Host_Color_f, "Show or set the player's colours: color <shirt> [pants]."},
    {Host_Init, "say", Host_Say_f, "Say something to everyone."},
    {Host_Init, "say_team", Host_SayTeam_f, "Say something to the own team."},
    {Host_Init, "tell", Host_Tell_f, "Say something to one player: tell <name> <text>."},
    {Host_Init, "god", Host_God_f, "Toggle god mode."},
    {Host_Init, "notarget", Host_Notarget_f, "Toggle whether monsters see the player."},
    {Host_Init, "noclip", Host_Noclip_f, "Toggle moving through walls."},
    {Host_Init, "fly", Host_Fly_f, "Toggle flying."},
    {Host_Init, "freezeall", Host_FreezeAll_f, "Toggle freezing everything but the players."},
    {Host_Init, "give", Host_Give_f, "Give an item: give <item> <quantity>."},
    {},
};

// Mild made-up words and their stand-ins; each pair has one length.
const chat_word_pair chat_word_pairs[] = {
    {"blorp", "happy"},     {"snarf", "sunny"},     {"grimble", "lovely!"}, {"fizzwit", "darling"},
    {"zonk", "cool"},       {"dweeb", "buddy"},     {"frell", "drat!"},     {"glorb", "nifty"},
    {"wazzock", "pleaser"}, {"plonker", "partner"}, {"numpty", "friend"},   {"gobber", "kindly"},
    {"squonk", "sweety"},   {"trollop", "teapots"}, {"bungle", "bright"},   {"schnook", "goodsir"},
    {"gronk", "smile"},     {"farkle", "sprout"},   {"muppet", "helper"},   {"noob", "hero"},
    {"scrub", "champ"},     {"doofus", "genius"},   {"nimrod", "expert"},   {"twonk", "angel"},
    {"bozo", "ally"},       {nullptr, nullptr},
};

// Bits of the player entity's flags field, switched by SetFlag for god and notarget.
constexpr int FLAG_GOD = 0x40, FLAG_NO_TARGET = 0x80;
// Colours run from 0 to 13 although each takes four bits. The dedicated coop value of 12 gives
// team 13, because the team is the pants colour plus one.
constexpr int COLOUR_MAX = 13, COOP_DEDICATED_PANTS = 12;

// The fields are looked up again on each call, so the result follows host_client. Callers need a
// client that has an entity; the name and colour commands test for one first.
static edict_fields *Player() {
    return ED_Fields(host_client->entity);
}

// The slot must point into svs.clients, since the number is its distance from the start of that
// array. Clients get this number as the byte naming whose name or colours changed.
static int SlotNumber(const client_slot *slot) {
    return static_cast<int>(slot - svs.clients);
}

// The hook may be unset, which counts as no local client, so name and colour changes are then
// stored without being relayed.
static int LocalClientConnected() {
    return sv_hooks.local_client_connected && sv_hooks.local_client_connected();
}

// Replies to the sending client, whose text is only ever an argument.
static void Reply(const char *text) {
    Host_PrintLineToClient("%s", text);
}

// The raw line from argument i on; a quote just before it is skipped with the line's last character.
static std::string RawRest(Core_LineTokens *args, int i) {
    // For say "hello" the rest starts after the opening quote and reads hello", so dropping the
    // last character leaves hello. Comparing with the line's start keeps rest[-1] from reading in
    // front of the buffer.
    const char *rest = Core_TokenRest(args, i);
    std::string text = rest;
    if (rest > args->line() && rest[-1] == '"') {
        // An opening quote with nothing after it leaves an empty string, on which pop_back would
        // be undefined.
        if (!text.empty())
            text.pop_back();
    }
    return text;
}

std::string Host_CleanClientName(const char *name) {
    // The cut comes before the replacement, and each replaced byte becomes one underscore, so the
    // result never exceeds 15 characters. A name of 20 characters keeps its first 15.
    std::string clean(name, std::min(std::strlen(name), static_cast<size_t>(PLAYER_NAME_CHARS)));
    for (char &c : clean)
        if (c == '\n' || c == '\r' || c == 1 || c == 2)
            c = '_';
    return clean;
}

// ---------------------------------------------------------------------------------------------
// Name and colours

void Host_Name_f(Core_LineTokens *args) {
    if (args->count < 2) {
        Con_WriteLine("\"name\" is \"%s\"", game_hooks.player_name());
        return;
    }
    // A single argument is taken as the parsed token; with more, the raw line from the first
    // argument on is used, so a name with spaces works without quotes.
    const char *given = args->count == 2 ? args->items[1] : Core_TokenRest(args, 1);
    if (command_source == COMMAND_SOURCE_LOCAL) {
        // Cut to the same 15 characters the server keeps, so that a longer spelling of the current
        // name still compares equal and causes no relay.
        const std::string name(given, std::min(std::strlen(given), static_cast<size_t>(PLAYER_NAME_CHARS)));
        if (name == game_hooks.player_name())
            return;
        // The cvar is set even with no connection. Only a connected client also relays the
        // command, and the server's run of it then takes the path below.
        Cvar_Set("_cl_name", name.c_str());
        if (LocalClientConnected())
            Cmd_RelayToServer(args);
        return;
    }
    const std::string name = Host_CleanClientName(given);
    // The rename line is for real renames only: not for a slot whose name is still empty or
    // "unconnected", nor for a repeat of the same name. The store and broadcast below happen in
    // every case.
    if (host_client->name[0] && std::strcmp(host_client->name, "unconnected") != 0 && name != host_client->name) {
        // Control characters are made visible before printing, so a name cannot disturb the
        // console; the buffers are sized by the macro for that longer form.
        char was[STRING_SHOWN_SIZE(sizeof(host_client->name))], now[STRING_SHOWN_SIZE(sizeof(host_client->name))];
        Con_WriteLine("%s renamed to %s", String_ShowControls(was, sizeof(was), host_client->name),
                      String_ShowControls(now, sizeof(now), name.c_str()));
    }
    // The slot's copy has to be written before the next steps, because both the entity's net_name
    // and the broadcast are taken from it.
    String_Copy(host_client->name, name.c_str(), sizeof(host_client->name));
    if (host_client->entity)
        Player()->net_name = PR_RegisterEngineString(host_client->name);
    // Code, slot byte and string are the "bt" layout that svc_messages lists for this message.
    MSG_PutByte(&sv.reliable_broadcast, svc_updatename);
    MSG_PutByte(&sv.reliable_broadcast, SlotNumber(host_client));
    MSG_PutString(&sv.reliable_broadcast, host_client->name);
}

static int ColourPart(const char *text) {
    // Masking comes first and the limit second: 14 and 15 become 13, 16 wraps to 0, and -1 becomes
    // 15 and then 13. Text that is not a number gives 0.
    return std::min(std::atoi(text) & 15, COLOUR_MAX);
}

void Host_Color_f(Core_LineTokens *args) {
    // The stored pair holds the shirt in the high four bits and the pants in the low four, so 75
    // shows as 4 11.
    const int current = game_hooks.player_colours();
    if (args->count < 2) {
        Con_WriteLine("\"color\" is \"%d %d\"", current >> 4, current & 15);
        Con_WriteLine("color <0-13> [0-13]");
        return;
    }
    const int shirt = ColourPart(args->items[1]);
    // One argument colours both halves: "color 4" means shirt 4 and pants 4.
    int pants = args->count == 2 ? shirt : ColourPart(args->items[2]);
    if (command_source == COMMAND_SOURCE_LOCAL) {
        // The cvar holds the pair as one number, shirt 4 and pants 11 being 4 * 16 + 11 = 75.
        Cvar_SetNumber("_cl_color", static_cast<float>(shirt * 16 + pants));
        if (LocalClientConnected())
            Cmd_RelayToServer(args);
        return;
    }
    // Coop players share one team.
    if (sv_coop_enhancements.value != 0 && sv.active && PR_Globals()->coop != 0 && teamplay.value != 0)
        pants = is_dedicated_server ? COOP_DEDICATED_PANTS : current & 15;
    // The largest pair is 13 * 16 + 13 = 221, so it fits the single byte sent below.
    const int colours = shirt * 16 + pants;
    host_client->colours = colours;
    // MayTalk compares this time with sv.time to mute a player for one second after a colour
    // change.
    host_client->colour_change_time = sv.time;
    // Team play is driven by the pants: pants 4 puts the player's entity on team 5, so an override
    // of the pants above also decides the team.
    if (host_client->entity)
        Player()->team = static_cast<float>(pants + 1);
    MSG_PutByte(&sv.reliable_broadcast, svc_updatecolors);
    MSG_PutByte(&sv.reliable_broadcast, SlotNumber(host_client));
    MSG_PutByte(&sv.reliable_broadcast, colours);
}

// ---------------------------------------------------------------------------------------------
// Chat

std::string Chat_Normalize(const char *text) {
    // At most 1023 bytes are copied, and each is then changed in place. Position n here is
    // therefore position n of the original, which the filter relies on.
    std::string copy(text, std::min(std::strlen(text), static_cast<size_t>(1023)));
    for (char &c : copy) {
        auto byte = static_cast<unsigned char>(c);
        if (byte > 0x80)
            byte &= 0x7F;
        byte = static_cast<unsigned char>(std::tolower(byte));
        // Digits become the vowels they imitate, so "N00B" ends as "noob". Words in the filter
        // list must be in this normalised form to be found.
        switch (byte) {
        case '4': byte = 'a'; break;
        case '3': byte = 'e'; break;
        case '1': byte = 'i'; break;
        case '0': byte = 'o'; break;
        default: break;
        }
        c = static_cast<char>(byte);
    }
    return copy;
}

std::string Chat_FilterWords(const char *text) {
    const std::string normal = Chat_Normalize(text);
    std::string filtered;
    for (const chat_word_pair *pair = chat_word_pairs; pair->word; pair++) {
        const size_t at = normal.find(pair->word);
        if (at == std::string::npos)
            continue;
        // The copy is made at the first match only; an empty result is how the caller learns that
        // nothing was replaced. It has the normalised length, so text beyond 1023 bytes is
        // dropped.
        if (filtered.empty())
            filtered.assign(text, normal.size());
        filtered.replace(at, std::strlen(pair->replacement), pair->replacement);
    }
    return filtered;
}

static const char *TrueAddress(const client_slot *slot) {
    return slot->connection ? slot->connection->trueAddress : "local";
}

// 1 when the sender's line passes the anti-spam rules; the sender may get told why not.
static int MayTalk(client_slot *sender) {
    // Seconds since the sender connected, on the network clock. The colour mute below uses game
    // time instead, as the change was stamped with sv.time.
    const double t = net_clock - NET_GetConnectTime(sender->connection);
    if (hn_chat_time_to_talk.value != 0 && t < hn_chat_time_to_talk.value)
        return 0;
    if (hn_chat_color_change_mute.value != 0 && sv.time - sender->colour_change_time < 1.0)
        return 0;
    // The frag rule holds for the first 90 seconds of a connection only, and it is the one refusal
    // that is explained to the sender.
    if (hn_chat_frags_to_talk.value != 0 && t < 90 && sender->old_frags < hn_chat_frags_to_talk.value) {
        Reply("Server: Play some and then you can talk");
        return 0;
    }
    return 1;
}

static void Host_Say(Core_LineTokens *args, int team) {
    const bool from_server = command_source == COMMAND_SOURCE_LOCAL;
    if (from_server) {
        // On a listen server or client the local player's text goes to the server. A dedicated
        // console has no player behind it, so it speaks as the server, to everyone.
        if (!is_dedicated_server) {
            Cmd_RelayToServer(args);
            return;
        }
        team = 0;
    }
    if (args->count < 2)
        return;
    // Taken from the raw line and not from the tokens, which keeps the spacing as typed.
    std::string message = RawRest(args, 1);
    client_slot *sender = from_server ? nullptr : host_client;
    char prefix[64];
    if (from_server) {
        // Byte 1 leads each prefix and counts towards the line's length; the log skips it further
        // down.
        String_Format(prefix, sizeof(prefix), "\1<%s> ", hostname.text);
    } else {
        if (!MayTalk(sender))
            return;
        if (hn_remove_cr.value != 0)
            for (char &c : message)
                if (c == '\r')
                    c = static_cast<char>(141);
        // An empty setting or one that begins with 0 turns the filter off, and with it the player
        // number note in the log.
        const char *filter = hn_chat_word_filter.text;
        if (filter[0] && filter[0] != '0') {
            const std::string filtered = Chat_FilterWords(message.c_str());
            if (!filtered.empty())
                message = filtered;
            if (hn_chat_log_player_number.value != 0)
                Con_WriteDedicated("(%s %s) #%d  ", TrueAddress(sender), filtered.empty() ? "" : "word filtered",
                                   NUM_FOR_EDICT(sender->entity));
        }
        if (team && teamplay.value != 0)
            String_Format(prefix, sizeof(prefix), "\1(%s): ", sender->name);
        else
            String_Format(prefix, sizeof(prefix), "\1%s: ", sender->name);
    }
    // The prefix and message share 62 characters. Sender Ann has the prefix "\1Ann: " of 6 bytes,
    // which leaves 56. Limiting the subtracted length keeps the unsigned difference from wrapping
    // when a long host name fills the prefix; the room is then 0.
    const size_t room = CHAT_LINE_CHARS - std::min(std::strlen(prefix), static_cast<size_t>(CHAT_LINE_CHARS));
    if (message.size() > room)
        message.resize(room);
    const std::string line = prefix + message;

    // The print helper addresses host_client, so each recipient is put there in turn and the
    // sender restored after the loop.
    client_slot *saved = host_client;
    const float sender_team = sender && sender->entity ? ED_Fields(sender->entity)->team : 0;
    for (int i = 0; i < svs.slot_count; i++) {
        client_slot *to = &svs.clients[i];
        if (!to->active || !to->spawned)
            continue;
        // The sender is on the own team and so gets the line as well. With teamplay off, say_team
        // reaches everyone, and a recipient without an entity is not filtered out.
        if (team && teamplay.value != 0 && to->entity && ED_Fields(to->entity)->team != sender_team)
            continue;
        host_client = to;
        Host_PrintLineToClient("%s", line.c_str());
    }
    host_client = saved;
    char shown[STRING_SHOWN_SIZE(CHAT_LINE_CHARS + 64)];
    String_ShowControls(shown, sizeof(shown), line.c_str() + 1);  // a player's text: one line of the log
    if (hn_chat_to_log.value != 0)
        Con_WriteLine("(%s) %s", sender ? TrueAddress(sender) : "server", shown);
    else
        Con_WriteDedicatedLine("%s", shown);
}

void Host_Say_f(Core_LineTokens *args) {
    Host_Say(args, 0);
}

void Host_SayTeam_f(Core_LineTokens *args) {
    Host_Say(args, 1);
}

void Host_Tell_f(Core_LineTokens *args) {
    if (command_source == COMMAND_SOURCE_LOCAL) {
        Cmd_RelayToServer(args);
        return;
    }
    if (args->count < 3)
        return;
    // Words from the second argument on are the text; the first is the recipient's name and has to
    // be one token, so a name with spaces needs quotes.
    std::string line = std::string(host_client->name) + ": " + RawRest(args, 2);
    if (line.size() > CHAT_LINE_CHARS)
        line.resize(CHAT_LINE_CHARS);
    // Added after the cut, so a long message still ends its line.
    line += '\n';
    client_slot *saved = host_client;
    for (int i = 0; i < svs.slot_count; i++) {
        client_slot *to = &svs.clients[i];
        if (to->active && to->spawned && String_EqualCaseless(to->name, args->items[1])) {
            host_client = to;
            Host_PrintToClient("%s", line.c_str());
            // Only the first match in slot order is told, even when two players share a name.
            break;
        }
    }
    host_client = saved;
}

// ---------------------------------------------------------------------------------------------
// Cheats

enum class cheat_gate { toggle, freeze, give };

// 1 when the sender may cheat; a refusal is told to the sender, deathmatch stays silent.
static int CheatAllowed(cheat_gate gate) {
    // Privilege is tested first, so such a client may cheat in deathmatch and with cheats off.
    if (host_client->privileged)
        return 1;
    const bool deathmatch_game = PR_Globals()->deathmatch != 0;
    bool refused = false;
    switch (gate) {
    case cheat_gate::toggle:
        if (deathmatch_game)
            return 0;
        refused = sv.cheats_off;
        break;
    case cheat_gate::freeze:
        // Freezing is refused silently only when deathmatch, more than one slot and minor cheats
        // off all hold; otherwise it depends on cheats_off like the other toggles.
        if (deathmatch_game && svs.slot_count > 1 && sv.minor_cheats_off)
            return 0;
        refused = sv.cheats_off;
        break;
    case cheat_gate::give:
        if (deathmatch_game)
            return 0;
        // Giving items hangs on the minor setting, so it can be open while god mode and the rest
        // are closed.
        refused = sv.minor_cheats_off;
        break;
    }
    if (refused) {
        Reply("No cheats allowed, use sv_cheats 1 and restart level to enable.");
        return 0;
    }
    return 1;
}

// One on/off cheat as data, so that RunToggle holds the relay, permission and argument handling
// once for all of them. The two function pointers read and set the state, and they act on the
// current host_client or on the server.
struct cheat_toggle {
    cheat_gate gate;
    const char *on_reply, *off_reply, *usage;
    bool (*is_on)();
    void (*set)(int on);
};

static void SetFlag(int bit, int on) {
    // Entity fields are floats, so the bits are changed in an integer and stored back as a number;
    // the other flags stay as they were.
    int flags = SV_FieldInt(Player()->flags);
    flags = on ? flags | bit : flags & ~bit;
    Player()->flags = static_cast<float>(flags);
}

static void RunToggle(Core_LineTokens *args, const cheat_toggle &toggle) {
    if (command_source == COMMAND_SOURCE_LOCAL) {
        Cmd_RelayToServer(args);
        return;
    }
    if (!CheatAllowed(toggle.gate))
        return;
    if (args->count > 2) {
        Con_WriteLine("%s", toggle.usage);
        return;
    }
    // A given value sets the state outright: "god 0" is off however often it is sent. Without one
    // the present state is inverted, so "god" alone turns an active god mode off.
    const int on = args->count == 2 ? std::atoi(args->items[1]) != 0 : !toggle.is_on();
    toggle.set(on);
    Reply(on ? toggle.on_reply : toggle.off_reply);
}

// The lambdas capture nothing, so they convert to the plain function pointers of cheat_toggle.
constexpr cheat_toggle god_toggle = {
    cheat_gate::toggle, "godmode ON", "godmode OFF", "god [value] : toggle god mode. values: 0 = off, 1 = on",
    [] { return (SV_FieldInt(Player()->flags) & FLAG_GOD) != 0; }, [](int on) { SetFlag(FLAG_GOD, on); }};
constexpr cheat_toggle notarget_toggle = {
    cheat_gate::toggle, "notarget ON", "notarget OFF",
    "notarget [value] : toggle notarget mode. values: 0 = off, 1 = on",
    [] { return (SV_FieldInt(Player()->flags) & FLAG_NO_TARGET) != 0; },
    [](int on) { SetFlag(FLAG_NO_TARGET, on); }};
// Noclip and fly share the one movetype field, so turning on either ends the other. Turning off
// sets walking whatever was there before: "noclip 0" also lands a flying player.
constexpr cheat_toggle noclip_toggle = {
    cheat_gate::toggle, "noclip ON", "noclip OFF", "noclip [value] : toggle noclip mode. values: 0 = off, 1 = on",
    [] { return Player()->movetype == MOVETYPE_NOCLIP; },
    [](int on) { Player()->movetype = on ? MOVETYPE_NOCLIP : MOVETYPE_WALK; }};
constexpr cheat_toggle fly_toggle = {
    cheat_gate::toggle, "flymode ON", "flymode OFF", "fly [value] : toggle fly mode. values: 0 = off, 1 = on",
    [] { return Player()->movetype == MOVETYPE_FLY; },
    [](int on) { Player()->movetype = on ? MOVETYPE_FLY : MOVETYPE_WALK; }};
// Unlike the other toggles this one is a state of the server, not of the sender's entity.
constexpr cheat_toggle freeze_toggle = {
    cheat_gate::freeze, "freeze mode ON", "freeze mode OFF",
    "freezeall [value] : toggle freeze mode. values: 0 = off, 1 = on", [] { return sv.freeze_all != 0; },
    [](int on) { sv.freeze_all = on; }};

void Host_God_f(Core_LineTokens *args) {
    RunToggle(args, god_toggle);
}
void Host_Notarget_f(Core_LineTokens *args) {
    RunToggle(args, notarget_toggle);
}
void Host_Noclip_f(Core_LineTokens *args) {
    RunToggle(args, noclip_toggle);
}
void Host_Fly_f(Core_LineTokens *args) {
    RunToggle(args, fly_toggle);
}
void Host_FreezeAll_f(Core_LineTokens *args) {
    RunToggle(args, freeze_toggle);
}

constexpr int ITEM_ARMOR1 = 0x2000, ITEM_ARMOR2 = 0x4000, ITEM_ARMOR3 = 0x8000;
constexpr int ITEM_SILVER_KEY = 0x20000, ITEM_GOLD_KEY = 0x40000;
constexpr int KIND_TESSEL = 1;

// Offsets of fields that only some game programs declare count in bytes from the start of the
// player's fields; 0 stands for a field that is absent.
static float *OptionalField(int byte_offset) {
    if (!byte_offset)
        return nullptr;
    return reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(Player()) + byte_offset);
}

static void StoreOptional(int byte_offset, float quantity) {
    if (float *field = OptionalField(byte_offset))
        *field = quantity;
}

// Weapons are only ever added, whereas keys pass toggle and are taken away again when already
// held.
static void SetItemBit(int bit, bool toggle = false) {
    int items = SV_FieldInt(Player()->items);
    items = toggle ? items ^ bit : items | bit;
    Player()->items = static_cast<float>(items);
}

static void GiveWeapon(const char *item) {
    const int digit = item[0];
    if (game_kind == 2 || game_kind == 3) {
        // In these two game kinds 6a is a different weapon from 6, and 9 and 0 have bits of their
        // own. Digits 2 to 5, 7 and 8 follow the common rule, so 5 gives 1 << 3 = 8.
        if (digit == '6')
            SetItemBit(item[1] == 'a' ? 0x10000 : 0x10);
        else if (digit == '9')
            SetItemBit(1 << 23);
        else if (digit == '0')
            SetItemBit(0x80);
        else if (digit >= '2')
            SetItemBit(1 << (digit - '2'));
        return;
    }
    // Digit 2 is bit 0 and each next digit one bit higher: 3 gives 2, and 8 gives 64. Digits 0 and
    // 1 give nothing here.
    if (digit >= '2')
        SetItemBit(1 << (digit - '2'));
}

static void GiveArmour(int quantity) {
    // A negative amount changes nothing; 0 still selects the first armour, with a value of 0.
    if (quantity < 0)
        return;
    edict_fields *player = Player();
    int bit = ITEM_ARMOR1;
    player->armor_type = 0.3f;
    // 100 stays the first armour at 0.3, 101 is the second at 0.6 and 151 the third at 0.8.
    if (quantity > 150) {
        player->armor_type = 0.8f;
        bit = ITEM_ARMOR3;
    } else if (quantity > 100) {
        player->armor_type = 0.6f;
        bit = ITEM_ARMOR2;
    }
    player->armor_value = static_cast<float>(quantity);
    // All three armour bits are cleared before one is set, so the player never holds two kinds at
    // once.
    int items = SV_FieldInt(player->items) & ~(ITEM_ARMOR1 | ITEM_ARMOR2 | ITEM_ARMOR3);
    player->items = static_cast<float>(items | bit);
}

// Ammo of one kind: with the first pack the engine's own store only while the weapon is a
// base one (64 or less) or, for the pack's ammo, above 64.
static void GiveAmmo(char which, float quantity) {
    edict_fields *player = Player();
    const progs_optional_fields &o = progs.optional;
    const bool pack = game_kind == KIND_TESSEL;
    const bool base_weapon = player->weapon <= 64;
    // Ties an item letter to the engine's ammo field and to the offset of the pack's separate
    // field; pack_only marks letters that do nothing outside the pack. A letter in no row is
    // ignored.
    struct ammo_row {
        char item;
        float *store;
        int pack_field;
        bool pack_only;
    } rows[] = {
        {'s', &player->ammo_shells, o.ammo_shells1, false}, {'n', &player->ammo_nails, o.ammo_nails1, false},
        {'r', &player->ammo_rockets, o.ammo_rockets1, false}, {'c', &player->ammo_cells, o.ammo_cells1, false},
        {'l', &player->ammo_nails, o.ammo_lava_nails, true},  {'m', &player->ammo_rockets, o.ammo_multi_rockets, true},
        {'p', &player->ammo_cells, o.ammo_plasma, true},
    };
    for (const ammo_row &row : rows) {
        if (row.item != which)
            continue;
        // Quantities replace the old count, they are not added to it.
        if (!pack) {
            if (!row.pack_only)
                *row.store = quantity;
            return;
        }
        if (!OptionalField(row.pack_field))
            return;
        StoreOptional(row.pack_field, quantity);
        // With weapon 128 in hand, "give n 50" fills only the pack's nail field, while "give l 50"
        // also writes ammo_nails, which that weapon draws on. Shells are written to both in each
        // case.
        if (row.item == 's' || (row.pack_only ? !base_weapon : base_weapon))
            *row.store = quantity;
        return;
    }
}

// Copies the count belonging to the weapon in hand into current_ammo. Bit 0x10000 means rockets in
// game kinds 2 and 3 but cells in the pack, hence the kind tests. A weapon in no group leaves the
// count as it is.
static void SetCurrentAmmo() {
    edict_fields *player = Player();
    const int weapon = SV_FieldInt(player->weapon);
    const bool pack = game_kind == KIND_TESSEL, rogue = game_kind == 2 || game_kind == 3;
    if (weapon == 1 || weapon == 2)
        player->current_ammo = player->ammo_shells;
    else if (weapon == 4 || weapon == 8 || weapon == 0x2000 || (pack && weapon == 0x1000))
        player->current_ammo = player->ammo_nails;
    else if (weapon == 16 || weapon == 32 || weapon == 0x4000 || weapon == 0x8000 || (rogue && weapon == 0x10000))
        player->current_ammo = player->ammo_rockets;
    else if (weapon == 64 || weapon == 128 || weapon == (1 << 23) || (pack && weapon == 0x10000))
        player->current_ammo = player->ammo_cells;
}

void Host_Give_f(Core_LineTokens *args) {
    if (command_source == COMMAND_SOURCE_LOCAL) {
        Cmd_RelayToServer(args);
        return;
    }
    if (!CheatAllowed(cheat_gate::give))
        return;
    if (args->count < 2) {
        Con_WriteLine("usage: give <item> <quantity>");
        Con_WriteLine(" 1-8 = weapon, a = armor");
        Con_WriteLine(" h = health, silverkey, goldkey");
        Con_WriteLine(" s,n,r,c = ammo, rune1-rune4");
        Con_WriteLine(" rune/key toggles if held");
        return;
    }
    char item[256];
    String_Copy(item, args->items[1], sizeof(item));
    // A missing quantity is 0, so "give h" sets health to 0 and "give s" empties the shells.
    const int quantity = args->count > 2 ? std::atoi(args->items[2]) : 0;
    struct alias_row {
        const char *name, *item;
    } aliases[] = {{"goldkey", "kg"}, {"silverkey", "ks"}, {"rune1", "q1"},
                   {"rune2", "q2"},   {"rune3", "q3"},     {"rune4", "q4"}};
    // Long names are turned into two-letter codes before the first letter is examined; otherwise
    // silverkey would be taken for shells and rune1 for rockets.
    for (const alias_row &alias : aliases)
        if (String_EqualCaseless(item, alias.name))
            String_Copy(item, alias.item, sizeof(item));

    const char first = item[0];
    if (first >= '0' && first <= '9') {
        GiveWeapon(item);
    } else if (first == 'a') {
        GiveArmour(quantity);
    } else if (first == 'h') {
        Player()->health = static_cast<float>(quantity);
    } else if (first == 'k') {
        // A second letter other than g means the silver key.
        SetItemBit(item[1] == 'g' ? ITEM_GOLD_KEY : ITEM_SILVER_KEY, true);
    } else if (first == 'q') {
        if (item[1] >= '1' && item[1] <= '4') {
            int flags = SV_FieldInt(PR_Globals()->server_flags);
            // Runes 1 to 4 are bits 0 to 3 of the game-wide server flags, so rune3 flips the value
            // 4.
            flags ^= 1 << (item[1] - '1');
            PR_Globals()->server_flags = static_cast<float>(flags);
            Reply("may require 'changelevel start' or equivalent for intended effect.");
        }
    } else {
        GiveAmmo(first, static_cast<float>(quantity));
    }
    // Runs after every item, since the ammo just given may be what the weapon in hand uses.
    SetCurrentAmmo();
}
