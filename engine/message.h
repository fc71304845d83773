// Engine foundation: sized buffers and the byte encoding of messages
#pragma once

#include <cstdint>

#include "core/common.h"

struct sizebuf {
    int allow_overflow;  // 1: running out of space empties the buffer instead of stopping the program
    int overflowed;      // set by an overflow; only the owner clears it
    uint8_t *data;
    int maximum_size;
    int current_size;
};

// Read state of received_message: bytes consumed and the flag set by a read past the end.
struct message_read_state {
    int read_position;
    int bad_read;
};

// The last received message; the network layer gives it storage with SZ_Create.
extern sizebuf received_message;
extern message_read_state message_reader;

void SZ_Create(sizebuf *buffer, int size);
void SZ_Reset(sizebuf *buffer);
uint8_t *SZ_GetSpace(sizebuf *buffer, int length);
void SZ_Append(sizebuf *buffer, const void *bytes, int length);
void SZ_AppendString(sizebuf *buffer, const char *text);

void MSG_PutChar(sizebuf *buffer, int value);
void MSG_PutByte(sizebuf *buffer, int value);
void MSG_PutShort(sizebuf *buffer, int value);
void MSG_PutLong(sizebuf *buffer, int value);
void MSG_PutFloat(sizebuf *buffer, float value);
void MSG_PutString(sizebuf *buffer, const char *text);
void MSG_PutFormattedString(sizebuf *buffer, const char *format, ...) PELL_PRINTF(2, 3);
void MSG_PutCoord(sizebuf *buffer, float value);
void MSG_PutCoord16(sizebuf *buffer, float value);
void MSG_PutCoord24(sizebuf *buffer, float value);
void MSG_PutCoordFloat(sizebuf *buffer, float value);
void MSG_PutAngle(sizebuf *buffer, float degrees);
void MSG_PutAngle16(sizebuf *buffer, float degrees);

void MSG_ResetReader();
int MSG_GetChar();
int MSG_GetByte();
int MSG_PeekByte();
int MSG_GetShort();
int MSG_GetLong();
float MSG_GetFloat();
const char *MSG_GetString();  // a static buffer that the next call overwrites
float MSG_GetCoord();
float MSG_GetCoord16();
float MSG_GetCoord24();
float MSG_GetCoordFloat();
float MSG_GetAngle();
float MSG_GetAngle16();
int MSG_GetNibbleByte();
int MSG_GetNibbleShort();
