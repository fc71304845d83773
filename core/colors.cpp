// Core library: packed colours, the named colour table, name-value lookups and swaps
#include "core/colors.h"

#include <strings.h>

#include <cmath>
#include <cstring>

#include "core/strings.h"
#include "core/vecmath.h"

// Packs colours into 32-bit words with red in the lowest byte and alpha in the highest, and turns
// them into floats, text and names and back. The packed and float columns of the table start at
// zero and are filled on first use: Color_FromText and Color_NameOf look at the first row and call
// Color_InitNamedTable when its packed value is 0. That call sends the hex text of the rows back
// through Color_FromText, which answers hex text before it looks at the table, so the two do not
// recurse without end. The lazy tables and the static text buffers are shared without a lock.
// Small table lookups and value swaps complete the set.
Color_Named color_named_table[COLOR_NAMED_COUNT + 1] = {
    {"AliceBlue", "#F0F8FF", 0, {}},
    {"AntiqueWhite", "#FAEBD7", 0, {}},
    {"Aqua", "#00FFFF", 0, {}},
    {"Aquamarine", "#7FFFD4", 0, {}},
    {"Azure", "#F0FFFF", 0, {}},
    {"Beige", "#F5F5DC", 0, {}},
    {"Bisque", "#FFE4C4", 0, {}},
    {"Black", "#000000", 0, {}},
    {"BlanchedAlmond", "#FFEBCD", 0, {}},
    {"Blue", "#0000FF", 0, {}},
    {"BlueViolet", "#8A2BE2", 0, {}},
    {"Brown", "#A52A2A", 0, {}},
    {"BurlyWood", "#DEB887", 0, {}},
    {"CadetBlue", "#5F9EA0", 0, {}},
    {"Chartreuse", "#7FFF00", 0, {}},
    {"Chocolate", "#D2691E", 0, {}},
    {"Coral", "#FF7F50", 0, {}},
    {"CornflowerBlue", "#6495ED", 0, {}},
    {"Cornsilk", "#FFF8DC", 0, {}},
    {"Crimson", "#DC143C", 0, {}},
    {"Cyan", "#00FFFF", 0, {}},
    {"DarkBlue", "#00008B", 0, {}},
    {"DarkCyan", "#008B8B", 0, {}},
    {"DarkGoldenRod", "#B8860B", 0, {}},
    {"DarkGray", "#A9A9A9", 0, {}},
    {"DarkGrey", "#A9A9A9", 0, {}},
    {"DarkGreen", "#006400", 0, {}},
    {"DarkKhaki", "#BDB76B", 0, {}},
    {"DarkMagenta", "#8B008B", 0, {}},
    {"DarkOliveGreen", "#556B2F", 0, {}},
    {"Darkorange", "#FF8C00", 0, {}},
    {"DarkOrchid", "#9932CC", 0, {}},
    {"DarkRed", "#8B0000", 0, {}},
    {"DarkSalmon", "#E9967A", 0, {}},
    {"DarkSeaGreen", "#8FBC8F", 0, {}},
    {"DarkSlateBlue", "#483D8B", 0, {}},
    {"DarkSlateGray", "#2F4F4F", 0, {}},
    {"DarkSlateGrey", "#2F4F4F", 0, {}},
    {"DarkTurquoise", "#00CED1", 0, {}},
    {"DarkViolet", "#9400D3", 0, {}},
    {"DeepPink", "#FF1493", 0, {}},
    {"DeepSkyBlue", "#00BFFF", 0, {}},
    {"DimGray", "#696969", 0, {}},
    {"DimGrey", "#696969", 0, {}},
    {"DodgerBlue", "#1E90FF", 0, {}},
    {"FireBrick", "#B22222", 0, {}},
    {"FloralWhite", "#FFFAF0", 0, {}},
    {"ForestGreen", "#228B22", 0, {}},
    {"Fuchsia", "#FF00FF", 0, {}},
    {"Gainsboro", "#DCDCDC", 0, {}},
    {"GhostWhite", "#F8F8FF", 0, {}},
    {"Gold", "#FFD700", 0, {}},
    {"GoldenRod", "#DAA520", 0, {}},
    {"Gray", "#808080", 0, {}},
    {"Grey", "#808080", 0, {}},
    {"Green", "#008000", 0, {}},
    {"GreenYellow", "#ADFF2F", 0, {}},
    {"HoneyDew", "#F0FFF0", 0, {}},
    {"HotPink", "#FF69B4", 0, {}},
    {"IndianRed", "#CD5C5C", 0, {}},
    {"Indigo", "#4B0082", 0, {}},
    {"Ivory", "#FFFFF0", 0, {}},
    {"Khaki", "#F0E68C", 0, {}},
    {"Lavender", "#E6E6FA", 0, {}},
    {"LavenderBlush", "#FFF0F5", 0, {}},
    {"LawnGreen", "#7CFC00", 0, {}},
    {"LemonChiffon", "#FFFACD", 0, {}},
    {"LightBlue", "#ADD8E6", 0, {}},
    {"LightCoral", "#F08080", 0, {}},
    {"LightCyan", "#E0FFFF", 0, {}},
    {"LightGoldenRodYel", "#FAFAD2", 0, {}},
    {"LightGray", "#D3D3D3", 0, {}},
    {"LightGrey", "#D3D3D3", 0, {}},
    {"LightGreen", "#90EE90", 0, {}},
    {"LightPink", "#FFB6C1", 0, {}},
    {"LightSalmon", "#FFA07A", 0, {}},
    {"LightSeaGreen", "#20B2AA", 0, {}},
    {"LightSkyBlue", "#87CEFA", 0, {}},
    {"LightSlateGray", "#778899", 0, {}},
    {"LightSlateGrey", "#778899", 0, {}},
    {"LightSteelBlue", "#B0C4DE", 0, {}},
    {"LightYellow", "#FFFFE0", 0, {}},
    {"Lime", "#00FF00", 0, {}},
    {"LimeGreen", "#32CD32", 0, {}},
    {"Linen", "#FAF0E6", 0, {}},
    {"Magenta", "#FF00FF", 0, {}},
    {"Maroon", "#800000", 0, {}},
    {"MediumAquaMarine", "#66CDAA", 0, {}},
    {"MediumBlue", "#0000CD", 0, {}},
    {"MediumOrchid", "#BA55D3", 0, {}},
    {"MediumPurple", "#9370DB", 0, {}},
    {"MediumSeaGreen", "#3CB371", 0, {}},
    {"MediumSlateBlue", "#7B68EE", 0, {}},
    {"MediumSpringGreen", "#00FA9A", 0, {}},
    {"MediumTurquoise", "#48D1CC", 0, {}},
    {"MediumVioletRed", "#C71585", 0, {}},
    {"MidnightBlue", "#191970", 0, {}},
    {"MintCream", "#F5FFFA", 0, {}},
    {"MistyRose", "#FFE4E1", 0, {}},
    {"Moccasin", "#FFE4B5", 0, {}},
    {"NavajoWhite", "#FFDEAD", 0, {}},
    {"Navy", "#000080", 0, {}},
    {"OldLace", "#FDF5E6", 0, {}},
    {"Olive", "#808000", 0, {}},
    {"OliveDrab", "#6B8E23", 0, {}},
    {"Orange", "#FFA500", 0, {}},
    {"OrangeRed", "#FF4500", 0, {}},
    {"Orchid", "#DA70D6", 0, {}},
    {"PaleGoldenRod", "#EEE8AA", 0, {}},
    {"PaleGreen", "#98FB98", 0, {}},
    {"PaleTurquoise", "#AFEEEE", 0, {}},
    {"PaleVioletRed", "#DB7093", 0, {}},
    {"PapayaWhip", "#FFEFD5", 0, {}},
    {"PeachPuff", "#FFDAB9", 0, {}},
    {"Peru", "#CD853F", 0, {}},
    {"Pink", "#FFC0CB", 0, {}},
    {"Plum", "#DDA0DD", 0, {}},
    {"PowderBlue", "#B0E0E6", 0, {}},
    {"Purple", "#800080", 0, {}},
    {"Red", "#FF0000", 0, {}},
    {"RosyBrown", "#BC8F8F", 0, {}},
    {"RoyalBlue", "#4169E1", 0, {}},
    {"SaddleBrown", "#8B4513", 0, {}},
    {"Salmon", "#FA8072", 0, {}},
    {"SandyBrown", "#F4A460", 0, {}},
    {"SeaGreen", "#2E8B57", 0, {}},
    {"SeaShell", "#FFF5EE", 0, {}},
    {"Sienna", "#A0522D", 0, {}},
    {"Silver", "#C0C0C0", 0, {}},
    {"SkyBlue", "#87CEEB", 0, {}},
    {"SlateBlue", "#6A5ACD", 0, {}},
    {"SlateGray", "#708090", 0, {}},
    {"SlateGrey", "#708090", 0, {}},
    {"Snow", "#FFFAFA", 0, {}},
    {"SpringGreen", "#00FF7F", 0, {}},
    {"SteelBlue", "#4682B4", 0, {}},
    {"Tan", "#D2B48C", 0, {}},
    {"Teal", "#008080", 0, {}},
    {"Thistle", "#D8BFD8", 0, {}},
    {"Tomato", "#FF6347", 0, {}},
    {"Turquoise", "#40E0D0", 0, {}},
    {"Violet", "#EE82EE", 0, {}},
    {"Wheat", "#F5DEB3", 0, {}},
    {"White", "#FFFFFF", 0, {}},
    {"WhiteSmoke", "#F5F5F5", 0, {}},
    {"Yellow", "#FFFF00", 0, {}},
    {"YellowGreen", "#9ACD32", 0, {}},
    {nullptr, nullptr, 0, {}},
};

static float byte_float_table[256];  // 0 until computed

// The first row with the value wins, so where several names share a value the order of the table
// decides. The result points at the table's own text.
const char *Lookup_NameForValue(const Core_NameValue *table, int value) {
    for (; table->name; table++)
        if (table->value == value)
            return table->name;
    return nullptr;
}

// Compares without regard to case and returns the row rather than its value, so a missing name
// (null) stays distinct from a row whose value is 0 or -1.
const Core_NameValue *Lookup_FindName(const Core_NameValue *table, const char *name) {
    for (; table->name; table++)
        if (strcasecmp(table->name, name) == 0)
            return table;
    return nullptr;
}

uint32_t Color_Pack(int red, int green, int blue, int alpha) {
    // Each channel is masked to its low 8 bits before the shift, so an out-of-range value wraps
    // instead of spilling into its neighbour: 256 becomes 0 and -1 becomes 255. Red 1, green 2,
    // blue 3, alpha 255 give 0xFF030201.
    return static_cast<uint32_t>(red & 255) | static_cast<uint32_t>(green & 255) << 8 |
           static_cast<uint32_t>(blue & 255) << 16 | static_cast<uint32_t>(alpha & 255) << 24;
}

void Color_Unpack(uint32_t color, int *red, int *green, int *blue, int *alpha) {
    *red = color & 255;
    *green = color >> 8 & 255;
    *blue = color >> 16 & 255;
    *alpha = color >> 24;
}

// floor(v * 256) taken modulo 256, defined for every float (NaN gives 0).
static int FloatChannel(float value) {
    // 1.0 scales to 256, which would wrap to 0, so full intensity is caught first.
    if (value == 1.0f)
        return 255;
    // The product is taken in double, where no finite float overflows. 0.5 gives 128; 1.5 gives
    // 384, which the modulo brings back to 128.
    double scaled = std::floor(static_cast<double>(value) * 256);
    if (!std::isfinite(scaled))
        return 0;
    // fmod keeps the sign of its first argument, so a negative input needs 256 added: -0.25 scales
    // to -64 and ends as 192.
    double low = std::fmod(scaled, 256.0);
    if (low < 0)
        low += 256;
    return static_cast<int>(low);
}

uint32_t Color_PackFloats(float red, float green, float blue, float alpha) {
    // Out-of-range channels wrap here, while Color_FloatToByte clamps them. Scaling by 256 and
    // flooring also brings back the bytes that Color_ToFloats split: 128 becomes about 0.50196,
    // then 128.5, then 128.
    return Color_Pack(FloatChannel(red), FloatChannel(green), FloatChannel(blue), FloatChannel(alpha));
}

static float ByteToUnit(int byte) {
    // Divides by 255, not 256, so that both ends of the range are reached: 0 gives 0.0, 51 gives
    // 0.2 and 255 gives exactly 1.0.
    return byte == 255 ? 1.0f : static_cast<float>(byte) / 255;
}

Color_Float Color_ToFloats(uint32_t color) {
    return {ByteToUnit(color & 255), ByteToUnit(color >> 8 & 255), ByteToUnit(color >> 16 & 255),
            ByteToUnit(color >> 24)};
}

uint32_t Color_ApplyTable(uint32_t color, const unsigned char table[256]) {
    // Red, green and blue go through the same 256-entry table; alpha passes through unchanged.
    return Color_Pack(table[color & 255], table[color >> 8 & 255], table[color >> 16 & 255],
                      static_cast<int>(color >> 24));
}

const char *Color_FloatsToText(const Color_Float *color) {
    // The next call overwrites this buffer, so two results cannot be used in one expression; copy
    // the text to keep it.
    static char text[64];
    String_Format(text, sizeof(text), "r: %1.3f g: %1.3f b: %1.3f a: %1.3f", static_cast<double>(color->red),
                  static_cast<double>(color->green), static_cast<double>(color->blue),
                  static_cast<double>(color->alpha));
    return text;
}

static int HexPair(const char *text) {
    // The high digit comes first: "F0" gives 15 * 16 + 0 = 240.
    return Math_HexDigitValue(text[0]) * 16 + Math_HexDigitValue(text[1]);
}

uint32_t Color_FromText(const char *text) {
    // The length test guarantees three full digit pairs behind the '#'. Short forms such as "#FFF"
    // fall through to the name search. This branch must stay ahead of the table check, because
    // Color_InitNamedTable calls back into it while the first row is still 0.
    if (text[0] == '#' && std::strlen(text) == 7)
        return Color_Pack(HexPair(text + 1), HexPair(text + 3), HexPair(text + 5), 255);
    // A filled row has alpha 255 and so cannot be 0, which lets the first row stand for the whole
    // table.
    if (color_named_table[0].packed == 0)
        Color_InitNamedTable();
    for (const Color_Named *row = color_named_table; row->name; row++)
        if (strcasecmp(row->name, text) == 0)
            return row->packed;
    // An unknown name gives opaque white, the same value as "White", so the caller cannot tell the
    // two apart from the result.
    return 0xFFFFFFFF;
}

void Color_FromTextFloats(const char *text, Color_Float *out) {
    *out = Color_ToFloats(Color_FromText(text));
}

const char *Color_NameOf(uint32_t color) {
    static char text[8];
    if (color_named_table[0].packed == 0)
        Color_InitNamedTable();
    // Table colours are opaque, so the alpha of the argument is replaced before comparing and has
    // no effect on the name.
    uint32_t opaque = color | 0xFF000000u;
    // Several names share a colour and the first row wins: 0xFFFFFF00 is reported as "Aqua", not
    // "Cyan".
    for (const Color_Named *row = color_named_table; row->name; row++)
        if (row->packed == opaque)
            return row->name;
    // Red sits in the lowest byte but is printed first: 0xFF030201 gives "#010203". The seven
    // characters and the final zero fill the buffer exactly.
    String_Format(text, sizeof(text), "#%02x%02x%02x", color & 255, color >> 8 & 255, color >> 16 & 255);
    return text;
}

void Color_InitNamedTable() {
    for (Color_Named *row = color_named_table; row->name; row++) {
        // The text column must hold '#' and six digits; another form would send Color_FromText
        // into the name search, and from there possibly back here.
        row->packed = Color_FromText(row->text);
        row->floats = Color_ToFloats(row->packed);
    }
}

float Color_ByteToFloat(unsigned char byte) {
    // 0 marks an entry not yet computed, so byte 0 is answered without the cache. The smallest
    // other result is 1/255, which cannot be mistaken for an empty entry.
    if (byte == 0)
        return 0.0f;
    if (byte_float_table[byte] == 0)
        byte_float_table[byte] = ByteToUnit(byte);
    return byte_float_table[byte];
}

int Color_FloatToByte(float value) {
    // Written as a negated comparison because a comparison with NaN is false, which sends NaN down
    // this path.
    if (!(value > 0))  // NaN too
        return 0;
    if (value >= 1)
        return 255;
    // Truncates rather than rounds: 0.5 gives 127, where Color_PackFloats gives 128. The tests
    // above keep the product inside 0..255.
    return static_cast<int>(value * 255);
}

void Swap_Double(double *a, double *b) {
    double t = *a;
    *a = *b;
    *b = t;
}

void Swap_Float(float *a, float *b) {
    float t = *a;
    *a = *b;
    *b = t;
}

// Exchanges the two pointers themselves, not what they point at. A variable of another pointer
// type has to be cast to void ** by the caller.
void Swap_Pointer(void **a, void **b) {
    void *t = *a;
    *a = *b;
    *b = t;
}

void Swap_Char(char *a, char *b) {
    char t = *a;
    *a = *b;
    *b = t;
}

void Swap_UInt(unsigned *a, unsigned *b) {
    unsigned t = *a;
    *a = *b;
    *b = t;
}
