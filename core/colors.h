// Core library: packed colours, the named colour table, name-value lookups and swaps
#pragma once

#include <cstdint>

// A colour is 0xAABBGGRR: in memory the bytes are red, green, blue, alpha.
struct Color_Float {
    float red, green, blue, alpha;  // 0..1
};

struct Core_NameValue {
    const char *name;  // a table ends with a null name
    int value;
};

struct Color_Named {
    const char *name;
    const char *text;  // "#RRGGBB"
    uint32_t packed;   // filled by Color_InitNamedTable
    Color_Float floats;
};

inline constexpr int COLOR_NAMED_COUNT = 147;
// The 147 named colours in alphabetical order, then a row with a null name.
extern Color_Named color_named_table[COLOR_NAMED_COUNT + 1];

const char *Lookup_NameForValue(const Core_NameValue *table, int value);
const Core_NameValue *Lookup_FindName(const Core_NameValue *table, const char *name);

uint32_t Color_Pack(int red, int green, int blue, int alpha);
void Color_Unpack(uint32_t color, int *red, int *green, int *blue, int *alpha);
uint32_t Color_PackFloats(float red, float green, float blue, float alpha);
Color_Float Color_ToFloats(uint32_t color);
uint32_t Color_ApplyTable(uint32_t color, const unsigned char table[256]);
const char *Color_FloatsToText(const Color_Float *color);  // static buffer
uint32_t Color_FromText(const char *text);
void Color_FromTextFloats(const char *text, Color_Float *out);
const char *Color_NameOf(uint32_t color);  // a row's name, or "#rrggbb" in a static buffer
void Color_InitNamedTable();
float Color_ByteToFloat(unsigned char byte);
int Color_FloatToByte(float value);

void Swap_Double(double *a, double *b);
void Swap_Float(float *a, float *b);
void Swap_Pointer(void **a, void **b);
void Swap_Char(char *a, char *b);
void Swap_UInt(unsigned *a, unsigned *b);
