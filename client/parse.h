// Client and user interface: reading the server's message blocks, one message at a time
#pragma once

// Reads every message of the block in received_message; a malformed one is a Host_Error.
// *server_text notes that this read has opened the from-server mark.
void CL_ParseServerMessage(int *server_text);
// Forgets a stuffed line still waiting for its end.
void CL_ResetServerText();
