// Client and user interface: the connection to a server, the sign-on replies and the client frame
#pragma once

struct Core_LineTokens;

extern double cl_frametime;  // cl.time - cl.old_time after this frame's adjustment

// Queues the reply to the sign-on stage just reached.
void CL_SignonReply();
// The interpolation fraction of this frame; also pulls the clocks into the two server times.
float CL_LerpPoint();
// Places every entity of the latest messages and rebuilds the visible list.
void CL_RelinkEntities(float frac);
void CL_KeepaliveMessage();
void CL_Disconnect_f(Core_LineTokens *args);
