// Game simulation: the player's name and colours, chat between players and the cheat commands
#pragma once

#include <string>

struct Core_LineTokens;
struct command_row;

inline constexpr int PLAYER_NAME_CHARS = 15;
inline constexpr int CHAT_LINE_CHARS = 62;  // a chat line with its prefix

// Rows of the player, chat and cheat commands, owned by Host_Init.
extern const command_row player_commands[];

// A word to find in chat and its harmless stand-in of the same length.
struct chat_word_pair {
    const char *word;
    const char *replacement;
};
extern const chat_word_pair chat_word_pairs[];  // ends with a null word

// The normalised copy the filter searches: high bits off, lower case, digits read as vowels.
std::string Chat_Normalize(const char *text);
// The message with the first occurrence of each listed word replaced; empty when none occurs.
std::string Chat_FilterWords(const char *text);
// A name as a client sent it, cut to 15 characters, line ends and console control bytes replaced.
std::string Host_CleanClientName(const char *name);

void Host_Name_f(Core_LineTokens *args);
void Host_Color_f(Core_LineTokens *args);
void Host_Say_f(Core_LineTokens *args);
void Host_SayTeam_f(Core_LineTokens *args);
void Host_Tell_f(Core_LineTokens *args);
void Host_God_f(Core_LineTokens *args);
void Host_Notarget_f(Core_LineTokens *args);
void Host_Noclip_f(Core_LineTokens *args);
void Host_Fly_f(Core_LineTokens *args);
void Host_FreezeAll_f(Core_LineTokens *args);
void Host_Give_f(Core_LineTokens *args);
