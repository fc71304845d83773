// Game simulation: the physics frame that advances the world
#pragma once

// One physics frame of t seconds.
void SV_Physics(double frame_seconds);
