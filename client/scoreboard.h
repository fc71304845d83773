// Client and user interface: scoreboards, intermission and finale
#pragma once

#include "client/client.h"

struct sbar_sorted_list {
    int entries[CL_MAX_SCOREBOARD];  // score slots, or team entries after Sbar_SortTeams
    int count;
};
extern sbar_sorted_list sbar_sorted;

// The score screens' loose pictures are looked for again (after a game-folder change).
void Sbar_ForgetLoosePictures();

void Sbar_SortFrags();
void Sbar_SortTeams();
// The first entry of the side list for the rows and the rows above the viewer shown.
int Sbar_SideListStart(int rows, int rows_above);

void Sbar_DrawFragRow();
void Sbar_DrawSideFrags();
void Sbar_DrawSoloScoreboard();
void Sbar_DrawRanking();
void Sbar_DrawIntermission();
void Sbar_DrawFinale();
