// Engine foundation: sized buffers and the byte encoding of messages
#include "engine/message.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "core/bytes.h"
#include "core/strings.h"
#include "engine/console.h"
#include "engine/mathlib.h"
#include "engine/memory.h"
#include "engine/sys.h"

// Encodes values into caller-supplied buffers and decodes the one received message. The MSG_Put
// functions turn a value into bytes, lowest byte first, and reserve their room through
// SZ_GetSpace, which stops the program or empties the buffer when it is full. The MSG_Get
// functions draw on received_message through TakeBytes, which moves the position in message_reader
// and raises bad_read when too few bytes remain. The bytes carry no type marks, so a message must
// be read with the same sequence of widths it was written with, starting from MSG_ResetReader.
sizebuf received_message;
message_read_state message_reader;

// The storage is hunk memory and is not released on its own. The two overflow fields are left as
// the owner set them.
void SZ_Create(sizebuf *buffer, int size) {
    if (size < 256)
        size = 256;
    buffer->data = static_cast<uint8_t *>(Hunk_Alloc(size, "sizebuf"));
    buffer->maximum_size = size;
    buffer->current_size = 0;
}

void SZ_Reset(sizebuf *buffer) {
    buffer->current_size = 0;
}

uint8_t *SZ_GetSpace(sizebuf *buffer, int length) {
    // A negative length would move the end backwards and hand a huge count to the copy.
    if (length < 0)
        System_Error("SZ_GetSpace: negative length %d", length);
    // The sum is made in 64 bits, so a large length cannot wrap round and appear to fit.
    if (static_cast<int64_t>(buffer->current_size) + length <= buffer->maximum_size) {
        uint8_t *space = buffer->data + buffer->current_size;
        buffer->current_size += length;
        return space;
    }
    if (!buffer->allow_overflow)
        System_Error("SZ_GetSpace: overflow without allowoverflow set");
    // Emptying the buffer helps only when the new piece fits into it alone.
    if (length > buffer->maximum_size)
        System_Error("SZ_GetSpace: %d is > full buffer size", length);
    buffer->overflowed = 1;
    Con_WriteLine("SZ_GetSpace: overflow");
    // The earlier contents are given up: the new piece becomes the whole buffer, and overflowed is
    // the owner's only lasting sign of the loss.
    buffer->current_size = length;
    return buffer->data;
}

void SZ_Append(sizebuf *buffer, const void *bytes, int length) {
    uint8_t *space = SZ_GetSpace(buffer, length);
    if (length > 0)
        std::memcpy(space, bytes, static_cast<size_t>(length));
}

// Joins text to a string that already ends the buffer: "ab" and then "cd" leave "abcd" and one
// terminator. Without a zero as the last byte, the text is added after what is there.
void SZ_AppendString(sizebuf *buffer, const char *text) {
    int length = static_cast<int>(std::strlen(text));
    int before = buffer->current_size;
    if (before > 0 && buffer->data[before - 1] == 0) {
        uint8_t *space = SZ_GetSpace(buffer, length);
        // An overflow hands back the start of the buffer instead, where space - 1 would lie before
        // the storage.
        if (space == buffer->data + before) {
            std::memcpy(space - 1, text, static_cast<size_t>(length) + 1);  // over the old terminator
            return;
        }
        // The reservation emptied the buffer: start again from its beginning, which also needs
        // room for the terminator.
        buffer->current_size = 0;
    }
    std::memcpy(SZ_GetSpace(buffer, length + 1), text, static_cast<size_t>(length) + 1);
}

// The half is added in the direction of the sign, so 2.5 gives 3 and -2.5 gives -3.
static int32_t RoundHalfAway(double value) {
    return value > 0 ? TruncateToInt32(value + 0.5) : TruncateToInt32(value - 0.5);
}

// Bits above count bytes are dropped: 0x12345 in two bytes is stored as 45 23.
static void PutBytes(sizebuf *buffer, uint32_t value, int count) {
    uint8_t *space = SZ_GetSpace(buffer, count);
    for (int i = 0; i < count; i++)
        space[i] = static_cast<uint8_t>(value >> (8 * i));
}

static uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

void MSG_PutChar(sizebuf *buffer, int value) {
    PutBytes(buffer, static_cast<uint32_t>(value), 1);
}

void MSG_PutByte(sizebuf *buffer, int value) {
    PutBytes(buffer, static_cast<uint32_t>(value), 1);
}

void MSG_PutShort(sizebuf *buffer, int value) {
    PutBytes(buffer, static_cast<uint32_t>(value), 2);
}

void MSG_PutLong(sizebuf *buffer, int value) {
    PutBytes(buffer, static_cast<uint32_t>(value), 4);
}

void MSG_PutFloat(sizebuf *buffer, float value) {
    PutBytes(buffer, FloatBits(value), 4);
}

void MSG_PutString(sizebuf *buffer, const char *text) {
    if (!text)
        text = "";
    SZ_Append(buffer, text, static_cast<int>(std::strlen(text)) + 1);
}

void MSG_PutFormattedString(sizebuf *buffer, const char *format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    String_FormatV(text, sizeof(text), format, args);
    va_end(args);
    MSG_PutString(buffer, text);
}

// Fixed point in steps of 1/8: 12.3 becomes 98.4, is stored as 98 and reads back as 12.25. The
// signed 16 bits hold -4096 to 4095.875.
void MSG_PutCoord(sizebuf *buffer, float value) {
    float eighths = value * 8.0f;
    PutBytes(buffer, static_cast<uint32_t>(RoundHalfAway(eighths)), 2);
}

void MSG_PutCoord16(sizebuf *buffer, float value) {
    MSG_PutCoord(buffer, value);
}

// Two bytes of whole units, then one byte of 255ths. For 10.5 the whole is 10, and 2677 % 255
// leaves 127, which reads back as about 10.498.
void MSG_PutCoord24(sizebuf *buffer, float value) {
    PutBytes(buffer, static_cast<uint32_t>(TruncateToInt32(value)), 2);
    float scaled = value * 255.0f;
    PutBytes(buffer, static_cast<uint32_t>(TruncateToInt32(scaled) % 255), 1);
}

void MSG_PutCoordFloat(sizebuf *buffer, float value) {
    MSG_PutFloat(buffer, value);
}

// A full turn is 256 steps, so 90 degrees is stored as 64. 270 is stored as 192, which the signed
// read returns as -90, the same direction.
void MSG_PutAngle(sizebuf *buffer, float degrees) {
    PutBytes(buffer, static_cast<uint32_t>(RoundHalfAway(static_cast<double>(degrees) * 256.0 / 360.0)), 1);
}

void MSG_PutAngle16(sizebuf *buffer, float degrees) {
    PutBytes(buffer, static_cast<uint32_t>(RoundHalfAway(static_cast<double>(degrees) * 65536.0 / 360.0)), 2);
}

// No getter clears bad_read, so one check after a series of reads covers them all, until this
// call.
void MSG_ResetReader() {
    message_reader.read_position = 0;
    message_reader.bad_read = 0;
}

// Takes count bytes at the read position; when fewer remain, sets the flag and consumes nothing.
static const uint8_t *TakeBytes(int count) {
    int64_t left = static_cast<int64_t>(received_message.current_size) - message_reader.read_position;
    if (message_reader.read_position < 0 || left < count || !received_message.data) {
        message_reader.bad_read = 1;
        return nullptr;
    }
    const uint8_t *bytes = received_message.data + message_reader.read_position;
    message_reader.read_position += count;
    return bytes;
}

int MSG_GetChar() {
    const uint8_t *b = TakeBytes(1);
    return b ? static_cast<int8_t>(b[0]) : -1;
}

int MSG_GetByte() {
    const uint8_t *b = TakeBytes(1);
    return b ? b[0] : -1;
}

// Stepping back is right only after a successful take, since a failed one moves nothing. A failed
// peek still sets bad_read.
int MSG_PeekByte() {
    const uint8_t *b = TakeBytes(1);
    if (!b)
        return -1;
    message_reader.read_position--;
    return b[0];
}

// A stored 0xFFFF also reads as -1, so only bad_read tells it from a failed read.
int MSG_GetShort() {
    const uint8_t *b = TakeBytes(2);
    return b ? static_cast<int16_t>(Bytes_Little16(b)) : -1;
}

int MSG_GetLong() {
    const uint8_t *b = TakeBytes(4);
    return b ? Bytes_LittleInt32(b) : -1;
}

float MSG_GetFloat() {
    const uint8_t *b = TakeBytes(4);
    if (!b)
        return -1;
    uint32_t bits = Bytes_Little32(b);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

const char *MSG_GetString() {
    static char text[2048];
    int length = 0;
    while (length < static_cast<int>(sizeof(text)) - 1) {
        int c = MSG_GetByte();
        // The byte 255 ends the text just as zero does, and like zero it is consumed.
        if (c == -1 || c == 0 || c == 255)
            break;
        text[length++] = static_cast<char>(c);
    }
    text[length] = 0;
    return text;
}

float MSG_GetCoord() {
    return static_cast<float>(MSG_GetShort()) * 0.125f;
}

float MSG_GetCoord16() {
    return MSG_GetCoord();
}

float MSG_GetCoord24() {
    int low = MSG_GetByte();
    int high = MSG_GetByte();
    int whole = (low == -1 || high == -1) ? -1 : static_cast<int16_t>(low | high << 8);
    int fraction = MSG_GetByte();
    return static_cast<float>(whole + fraction / 255.0);
}

float MSG_GetCoordFloat() {
    return MSG_GetFloat();
}

float MSG_GetAngle() {
    return static_cast<float>(MSG_GetChar() * (360.0 / 256.0));
}

float MSG_GetAngle16() {
    return static_cast<float>(MSG_GetShort() * (360.0 / 65536.0));
}

// Each byte holds four bits raised by 16, and 272 is 16 * 16 + 16, which removes both offsets:
// 0x1A and 0x15 give 416 + 21 - 272 = 165, or 0xA5. The reads are separate statements because C++
// does not fix the order of two calls within one sum.
int MSG_GetNibbleByte() {
    int a = MSG_GetByte();
    int b = MSG_GetByte();
    return a * 16 + b - 272;
}

// The high half comes first, unlike in MSG_GetShort.
int MSG_GetNibbleShort() {
    int p = MSG_GetNibbleByte();
    int q = MSG_GetNibbleByte();
    return p * 256 + q;
}
