// Engine foundation: tab completion of the console input line
#include "engine/completion.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/linetokens.h"
#include "core/strings.h"
#include "core/strlist.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filelists.h"

// The texts point into the lists they came from, which stand while one completion runs.
struct con_candidate {
    const char *text;
    const char *kind;
};

// Kept sorted, because Con_AddCompletion finds its place by binary search.
static std::vector<con_candidate> completion_ring;  // byte order of the texts
// A deque leaves its elements in place when it grows at the end; a vector would move short strings
// and leave the candidates' pointers dangling.
static std::deque<std::string> added_texts;  // copies of the texts given to Con_AddCompletion (they stay put)

constexpr int SHOWN_CANDIDATES = 32;

void Con_AddCompletion(const char *text, const char *kind) {
    auto place = std::lower_bound(completion_ring.begin(), completion_ring.end(), text,
                                  [](const con_candidate &c, const char *t) { return std::strcmp(c.text, t) < 0; });
    // A text already in the ring keeps its first label. The label pointer is stored as given, so
    // it must outlive the ring's contents.
    if (place != completion_ring.end() && std::strcmp(place->text, text) == 0)
        return;
    added_texts.emplace_back(text);
    completion_ring.insert(place, con_candidate{added_texts.back().c_str(), kind});
}

int Con_CompletionWord(const char *text, int cursor, int allow_empty, char *command, int command_size, int *start,
                       int *end, int *argument) {
    // Completion works on the command that holds the cursor: everything up to the last ';' or '"'
    // before it is passed over. For "echo hi;map e1" with the cursor at 14, begin is 8 and part is
    // "map e1"; the word "e1" lies at offset 4, so start is 12, end 14 and argument 1.
    int begin = 0;
    for (int i = 0; i < cursor; i++)
        if (text[i] == ';' || text[i] == '"')
            begin = i + 1;
    char part[256] = "";
    String_CopyPrefix(part, sizeof(part), text + begin, static_cast<size_t>(cursor - begin));
    Core_LineTokens *tokens = Core_TokenizeLine(part, 1);
    int index = tokens->count - 1;
    // An empty last token is passed over for the word before it, unless the caller accepts empty
    // words.
    if (index > 0 && !tokens->items[index][0] && !allow_empty)
        index--;
    int found = 0;
    if (index >= 0) {
        String_Copy(command, tokens->items[0], static_cast<size_t>(command_size));
        const char *word = tokens->items[index];
        const int offset = static_cast<int>(word - tokens->work());
        *start = begin + offset;
        *end = *start + static_cast<int>(std::strlen(word));
        *argument = index;
        found = 1;
    } else {
        command[0] = 0;
        *start = *end = cursor;
        *argument = 0;
        found = allow_empty;
    }
    Core_FreeLineTokens(tokens);
    return found;
}

// Every candidate that begins with the word, in byte order, each text once (the first list
// that holds it gives its label).
static void Collect(int kind, const char *word) {
    completion_ring.clear();
    added_texts.clear();
    // An empty word has length 0 and so matches every text. The comparison respects case.
    const size_t length = std::strlen(word);
    const auto add = [&](const char *text, const char *label) {
        if (text && std::strncmp(text, word, length) == 0)
            completion_ring.push_back(con_candidate{text, label});
    };
    if (kind == 0) {
        for (const cvar *v = cvar_list; v; v = v->next)
            if (!(v->flags & CVAR_COURTESY))
                add(v->name, "cvar");
        for (const command_node *c = command_list; c; c = c->next)
            add(c->name, "command");
        for (const alias_entry *a = alias_list; a; a = a->next)
            add(a->name, "alias");
    } else {
        for (const Core_ListNode *node = named_lists[kind].entries; node; node = node->next)
            add(node->text, nullptr);
    }
    // Equal texts must be neighbours for unique, which keeps the first of them; the stable sort
    // leaves them in collection order, so a name that is both a variable and an alias is shown as
    // a cvar.
    std::stable_sort(completion_ring.begin(), completion_ring.end(),
                     [](const con_candidate &a, const con_candidate &b) { return std::strcmp(a.text, b.text) < 0; });
    completion_ring.erase(std::unique(completion_ring.begin(), completion_ring.end(),
                                      [](const con_candidate &a, const con_candidate &b) {
                                          return std::strcmp(a.text, b.text) == 0;
                                      }),
                          completion_ring.end());
}

static int ChooseKind(const char *command, int argument) {
    // Argument 0 is the command word itself. It ends at 0, as does an argument without a list of
    // its own, and is completed from variables, commands and aliases.
    if (argument == 2 && std::strcmp(command, "game") == 0)
        return LIST_GAME_SWITCHES;
    if (argument == 2 && std::strcmp(command, "setmusic") == 0)
        return LIST_MUSIC;
    if (argument == 1) {
        const named_list *list = Lists_ForCommand(command);
        if (list)
            return list->number;
    }
    return 0;
}

// Starts a cycle: the word before the cursor and its kind. 0 when there is nothing to complete.
static int BeginCycle(const char *text, int cursor, int allow_empty, completion_state *state) {
    char command[256];
    int start, end, argument;
    if (!Con_CompletionWord(text, cursor, allow_empty, command, sizeof(command), &start, &end, &argument))
        return 0;
    if (start == end && !allow_empty)
        return 0;
    state->active = 1;
    state->start = start;
    state->end = end;
    state->word[0] = 0;
    // The word is kept as typed: later presses replace it in the text, yet must go on collecting
    // from the same beginning.
    String_CopyPrefix(state->word, sizeof(state->word), text + start, static_cast<size_t>(end - start));
    state->kind = ChooseKind(command, argument);
    const named_list &list = named_lists[state->kind];
    Con_WriteDevLine("Complete type is %s with extension %s", list.name, list.ending ? list.ending : "");
    return 1;
}

// The first press lists the candidates and puts in the first; further presses with the same state
// swap in the next or, backwards, the previous one. "ma" completed to "map " deletes 2 characters,
// inserts 4 and returns 2.
int Con_CompleteAtCursor(char *text, int size, int cursor, int allow_empty, completion_state *state, int backwards) {
    const int length = static_cast<int>(std::strlen(text));
    if (cursor < 0 || cursor > length || size < 2 || size > 4096)
        return 0;
    // Only the end of a word is completed: the byte at the cursor must be a blank, a control byte
    // or the terminator.
    if (static_cast<unsigned char>(text[cursor]) > 32 || (!text[0] && !allow_empty) || cursor >= size - 1)
        return 0;
    bool first = !state->active;
    if (first && !BeginCycle(text, cursor, allow_empty, state))
        return 0;

    Collect(state->kind, state->word);
    if (completion_ring.empty()) {
        Con_WriteLine("No %s starting with %s%s", named_lists[state->kind].name, state->word,
                      state->kind == LIST_MAPS ? " in current gamedir" : "");
        *state = {};
        added_texts.clear();
        return 0;
    }

    size_t choice = 0;
    if (!first) {
        // The word now at the start: the choice of the last press, unless it was edited.
        const char *now = text + std::min(state->start, length);
        // The last choice was inserted with a blank after it, so the word is measured up to the
        // next blank.
        const size_t now_length = std::strcspn(now, " ");
        auto found = std::find_if(completion_ring.begin(), completion_ring.end(), [&](const con_candidate &c) {
            return std::strlen(c.text) == now_length && std::strncmp(c.text, now, now_length) == 0;
        });
        if (found == completion_ring.end() || state->start > cursor) {
            *state = {};  // edited past recognition: start over from the word before the cursor
            // The cleared state makes this call take the first-press path, so it cannot recurse
            // again.
            return Con_CompleteAtCursor(text, size, cursor, allow_empty, state, backwards);
        }
        const size_t count = completion_ring.size(), at = static_cast<size_t>(found - completion_ring.begin());
        // Adding count first keeps the unsigned value from wrapping below 0: of 3 candidates,
        // backwards from 0 gives 2, forwards from 2 gives 0.
        choice = backwards ? (at + count - 1) % count : (at + 1) % count;
    } else {
        int shown = 0;
        for (const con_candidate &c : completion_ring) {
            if (shown++ == SHOWN_CANDIDATES)
                break;
            if (c.kind)
                Con_WriteQuietLine("   %s (%s)", c.text, c.kind);
            else
                Con_WriteQuietLine("   %s", c.text);
        }
        if (completion_ring.size() > SHOWN_CANDIDATES)
            Con_WriteQuietLine("   (%d more ...)", static_cast<int>(completion_ring.size()) - SHOWN_CANDIDATES);
    }
    // Built before the ring is cleared, since the candidate goes with it.
    const std::string chosen = std::string(completion_ring[choice].text) + " ";
    completion_ring.clear();
    added_texts.clear();

    const int deleted = cursor - state->start;
    // Deletes up to the cursor, so the blank after the previous choice goes too.
    String_DeleteAt(text, static_cast<size_t>(size), static_cast<size_t>(state->start), static_cast<size_t>(deleted));
    const int inserted = String_Insert(text, static_cast<size_t>(size), chosen.c_str(), static_cast<size_t>(state->start));
    state->end = state->start + inserted;
    return inserted - deleted;
}
