// Engine foundation: the game-folder scan and the named file lists
#pragma once

void Lists_Init();
