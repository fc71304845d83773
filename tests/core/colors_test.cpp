// Tests of packed colours, the named colour table, name-value lookups and swaps
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "core/colors.h"
#include "image_hooks.h"
#include "tests/support/support.h"

namespace {

// Checks colours packed into 32 bits, with red in the lowest byte and alpha in the highest, and
// their conversion to and from hex texts, names and floats. The named table is walked up to its
// row with a null name, and its values are compared with the SVG colours that ImageMagick lists.
// The last tests cover the lookup in name-value tables, which also end at a null name, and the
// swap helpers.
TEST(Color, FromText) {
    struct Case {
        const char *text;
        uint32_t want;
    };
    // An unknown name gives opaque white, so the result alone does not tell it from "white". The
    // full "LightGoldenRodYellow" is such an unknown name, because the table holds it cut to 17
    // characters.
    const Case cases[] = {
        {"#FF8000", 0xFF0080FF}, {"#ff8000", 0xFF0080FF}, {"white", 0xFFFFFFFF},   {"WHITE", 0xFFFFFFFF},
        {"NoSuchColour", 0xFFFFFFFF}, {"LightGoldenRodYellow", 0xFFFFFFFF},
        {"lightgoldenrodyel", 0xFFD2FAFA}, {"Darkorange", 0xFF008CFF}, {"black", 0xFF000000},
        {"#FF80001", 0xFFFFFFFF},  // eight characters: looked up as a name
        {"", 0xFFFFFFFF},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Color_FromText(c.text), c.want) << c.text;

    Color_Float f;
    Color_FromTextFloats("#FF3300", &f);
    EXPECT_EQ(f.red, 1.0f);
    // 0x33 is 51, and 51 / 255 is 0.2.
    EXPECT_FLOAT_EQ(f.green, 0.2f);
    EXPECT_EQ(f.blue, 0.0f);
    EXPECT_EQ(f.alpha, 1.0f);

    CoreCapture capture;
    // The digits 1 and 2 pass, so the message names G, the first character that is not a hex
    // digit.
    EXPECT_EQ(FatalOf([] { Color_FromText("#12G456"); }), "G is not a valid hex digit");
}

TEST(Color, NameOf) {
    EXPECT_STREQ(Color_NameOf(0x00FFFF00), "Aqua");  // alpha does not count; the first of Aqua and Cyan
    // No table row has this value, so the text is built from the bytes in the order red 0x56,
    // green 0x34, blue 0x12, with alpha dropped.
    EXPECT_STREQ(Color_NameOf(0xFF123456), "#563412");
    EXPECT_STREQ(Color_NameOf(0xFF32CD9A), "YellowGreen");
    EXPECT_STREQ(Color_NameOf(0x80FF00FF), "Fuchsia");
}

TEST(Color, PackingAndConversions) {
    EXPECT_EQ(Color_Pack(0x112, 0x34, 0x56, 0x178), 0x78563412u);  // low 8 bits of each
    int r, g, b, a;
    Color_Unpack(0x78563412, &r, &g, &b, &a);
    EXPECT_EQ(r, 0x12);
    EXPECT_EQ(g, 0x34);
    EXPECT_EQ(b, 0x56);
    EXPECT_EQ(a, 0x78);

    EXPECT_EQ(Color_PackFloats(0.5f, 0.25f, 1.0f, 1.0f), Color_Pack(128, 64, 255, 255));
    // The scale is 256 with the fraction cut: 0.999 gives 255, 1.5 gives 384, which is 128 modulo
    // 256, and -0.5 gives -128, which is 128 again. Exactly 1.0 would be 256 and wrap to 0, so it
    // has to be a case of its own that gives 255.
    EXPECT_EQ(Color_PackFloats(0.999f, 0.0f, 1.5f, -0.5f), Color_Pack(255, 0, 128, 128));  // wraps mod 256
    // Neither 1e30 nor NaN has a defined conversion to an integer in C++, so both need handling
    // before the cast and must give 0.
    EXPECT_EQ(Color_PackFloats(1e30f, std::numeric_limits<float>::quiet_NaN(), 0, 0), 0u);

    Color_Float f = Color_ToFloats(0xFF336699);
    EXPECT_FLOAT_EQ(f.red, 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(f.blue, 0x33 / 255.0f);
    EXPECT_EQ(f.alpha, 1.0f);
    EXPECT_STREQ(Color_FloatsToText(&f), "r: 0.600 g: 0.400 b: 0.200 a: 1.000");

    unsigned char table[256];
    for (int i = 0; i < 256; i++)
        table[i] = static_cast<unsigned char>(255 - i);
    // The table inverts a byte, so 0x30 becomes 0xCF, 0x20 becomes 0xDF and 0x10 becomes 0xEF,
    // while alpha 0x80 passes unchanged.
    EXPECT_EQ(Color_ApplyTable(0x80102030, table), 0x80EFDFCFu);

    EXPECT_FLOAT_EQ(Color_ByteToFloat(51), 0.2f);
    EXPECT_FLOAT_EQ(Color_ByteToFloat(51), 0.2f);  // from the table the second time
    EXPECT_EQ(Color_ByteToFloat(0), 0.0f);
    EXPECT_EQ(Color_ByteToFloat(255), 1.0f);

    struct Case {
        float value;
        int want;
    };
    // Here the scale is 255, cut and not rounded: 0.5 gives 127.5 and so 127, 0.999 gives 254.7
    // and so 254. Values outside 0 to 1 are clamped, not wrapped as in Color_PackFloats.
    const Case bytes[] = {{0.5f, 127}, {0.0f, 0}, {-3, 0}, {1, 255}, {7, 255}, {0.999f, 254},
                          {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case &c : bytes)
        EXPECT_EQ(Color_FloatToByte(c.value), c.want) << c.value;
}

// ImageMagick's own list of SVG colour names judges the table; its SVG "gray" and "grey" are
// its own values (126 and 190), not the CSS 128, and it lacks GreenYellow.
TEST(Color, NamedTableAgreesWithImageMagick) {
    ProcessResult list = RunProcess({"/usr/bin/convert", "-list", "color"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::map<std::string, uint32_t> svg;
    std::istringstream lines(list.out);
    std::string line;
    while (std::getline(lines, line)) {
        char name[64];
        int r, g, b;
        // sscanf returns 4 only when the name and all three numbers were read, so rows in another
        // notation are skipped. The width 63 leaves room for the terminator.
        if (line.find("SVG") == std::string::npos ||
            std::sscanf(line.c_str(), "%63s srgb(%d,%d,%d)", name, &r, &g, &b) != 4)
            continue;
        // The two lists write their names in different case, so both sides are compared in lower
        // case.
        std::string key(name);
        for (char &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        svg.emplace(key, Color_Pack(r, g, b, 255));
    }
    // Stops here when too few rows were read, before the missing names are blamed on the table.
    ASSERT_GT(svg.size(), 140u);

    Color_InitNamedTable();
    int rows = 0;
    for (const Color_Named *row = color_named_table; row->name; row++, rows++) {
        std::string key(row->name);
        for (char &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The full name is put back so that the shortened row finds its counterpart in
        // ImageMagick's list.
        if (key == "lightgoldenrodyel")
            key = "lightgoldenrodyellow";
        // The packed value and the hex text of a row are stored side by side and must say the same
        // colour.
        EXPECT_EQ(row->packed, Color_FromText(row->text)) << row->name;
        EXPECT_EQ(row->floats.alpha, 1.0f);
        if (key == "gray" || key == "grey") {
            EXPECT_EQ(row->packed, 0xFF808080u) << row->name;
            continue;
        }
        if (key == "greenyellow") {
            EXPECT_EQ(row->packed, 0xFF2FFFADu);
            continue;
        }
        auto found = svg.find(key);
        ASSERT_NE(found, svg.end()) << row->name;
        EXPECT_EQ(row->packed, found->second) << row->name << " " << row->text;
    }
    EXPECT_EQ(rows, COLOR_NAMED_COUNT);
    EXPECT_STREQ(color_named_table[0].name, "AliceBlue");
    EXPECT_STREQ(color_named_table[0].text, "#F0F8FF");
    EXPECT_STREQ(color_named_table[COLOR_NAMED_COUNT - 1].name, "YellowGreen");
}

TEST(Lookup, NamesAndValues) {
    const Core_NameValue table[] = {{"alpha", 1}, {"Beta", 2}, {"beta", 3}, {"gamma", 2}, {nullptr, 0}};
    EXPECT_STREQ(Lookup_NameForValue(table, 2), "Beta");  // the first of equal values
    EXPECT_EQ(Lookup_NameForValue(table, 9), nullptr);
    ASSERT_NE(Lookup_FindName(table, "BETA"), nullptr);
    // "BETA" fits both "Beta" and "beta" when case is ignored, and the earlier row wins.
    EXPECT_EQ(Lookup_FindName(table, "BETA")->value, 2);
    // The result points into the table itself and is not a copy of the row.
    EXPECT_EQ(Lookup_FindName(table, "gAmMa"), &table[3]);
    EXPECT_EQ(Lookup_FindName(table, "delta"), nullptr);
}

TEST(Swap, EveryKind) {
    double d1 = 1.5, d2 = -2;
    Swap_Double(&d1, &d2);
    EXPECT_EQ(d1, -2);
    EXPECT_EQ(d2, 1.5);
    float f1 = 1, f2 = 2;
    Swap_Float(&f1, &f2);
    EXPECT_EQ(f1, 2);
    int x, y;
    // Only the addresses of x and y are exchanged, so the two may stay uninitialised.
    void *p1 = &x, *p2 = &y;
    Swap_Pointer(&p1, &p2);
    EXPECT_EQ(p1, &y);
    EXPECT_EQ(p2, &x);
    char c1 = 'a', c2 = 'b';
    Swap_Char(&c1, &c2);
    EXPECT_EQ(c1, 'b');
    unsigned u1 = 1, u2 = 0xFFFFFFFF;
    Swap_UInt(&u1, &u2);
    EXPECT_EQ(u1, 0xFFFFFFFFu);
    EXPECT_EQ(u2, 1u);
}

}  // namespace
