// Tests of the name filter, the float formatter, the text rules and the table reader
#include <gtest/gtest.h>

#include <string>

#include "core/textrules.h"
#include "core_capture.h"

namespace {

// A semicolon separates patterns, and a tag in angle brackets changes the mode for its own pattern
// and for those after it. The two unless tags set the answer for a name that no pattern matches: 1
// for accept-unless, 0 for reject-unless. An empty filter gives 0, even for an empty name.
TEST(NameFilter, Rules) {
    struct Case {
        const char *name, *filter;
        // The star has to retry from later positions. For abcbxd against *b?d the first b fails,
        // because ? takes c and the next character is b, not d; the second b then matches with x
        // and d. The name mississippi holds ss just twice, so a pattern asking for it three times
        // gives 0.
        int want;
    } cases[] = {
        {"anything", "", 0},
        {"", "", 0},
        {"anything.txt", "<accept-unless>", 1},
        {"anything.txt", "<reject-unless>", 0},
        {"a", "?", 1},
        {"ab", "?", 0},
        {"", "?", 0},
        {"", "*", 1},
        {"abc", "*", 1},
        {"", "**", 1},
        {"MAP.BSP", "*.bsp", 1},
        {"map.bs", "*.bsp", 0},
        {"notes.txt", "<accept-unless>;<reject>*.txt", 0},
        {"e1m1.bsp", "<accept-unless>;<reject>*.txt", 1},
        {"y", "<reject-unless>;x", 0},
        {"x", "<reject-unless>;x", 1},
        {"X.BSP", "<case>*.txt;*.bsp", 0},  // case-sensitive mode carries over
        {"X.BSP", "<case>*.txt;<caseless>*.bsp", 1},
        {"x.bsp", "<case>*.txt;*.bsp", 1},
        {"a.txt", "<reject>*.bsp;*.txt", 0},  // so does the reject action
        {"a.txt", "<reject>*.bsp;<accept>*.txt", 1},
        {"a.txt", "<case><reject>*.txt", 0},  // prefixes out of order are pattern text
        {"<reject>a.txt", "<case><reject>*.txt", 1},
        {"a", ";;a;", 1},
        {"aXbXc", "a*b*c", 1},
        {"abcbxd", "*b?d", 1},
        {"abcbd", "*b?d", 0},
        {"abc", "a*b*c*", 1},
        {"ab", "a*b*c", 0},
        {"mississippi", "*sip*", 1},
        {"mississippi", "m*ss*ss*pi", 1},
        {"mississippi", "m*ss*ss*ss*", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(String_MatchFilter(c.name, c.filter), c.want) << c.name << " / " << c.filter;
}

// Zeros may be trimmed only behind the decimal point: 100 keeps both of its zeros, while 2.0 loses
// its fraction and its point. 1e-7 is too small for the decimals kept and becomes 0, and negative
// zero keeps its sign.
TEST(FormatFloat, TrimsZerosAndPoint) {
    struct Case {
        double value;
        const char *want;
    } cases[] = {
        {0.1, "0.1"}, {100, "100"}, {1e-7, "0"}, {1.5, "1.5"}, {2.0, "2"}, {-0.0, "-0"}, {-2.25, "-2.25"}, {10.5, "10.5"},
    };
    for (const Case &c : cases) {
        char buf[64];
        EXPECT_STREQ(String_FormatFloat(buf, sizeof(buf), c.value), c.want) << c.value;
    }
}

// A null result means the text passes; otherwise the result is the message. Malformed criteria are
// reported through the same return value, even when the text itself is fine.
TEST(TextRules, Criteria) {
    struct Case {
        const char *text, *criteria, *want;  // want null: passes
    } cases[] = {
        {"abc", nullptr, nullptr},
        {nullptr, "<notempty>", "Input cannot be null"},
        {"", "", nullptr},
        {"", "<notempty>", "Input cannot be empty"},
        {"", "<NotEmpty>", "Input cannot be empty"},
        {"a", "<notempty>", nullptr},
        {" a", "<notrim>", "Input cannot have leading or trailing whitespace"},
        {"a\xa0", "<notrim>", "Input cannot have leading or trailing whitespace"},
        {"", "<notrim>", nullptr},
        {"abc", "notempty", "Invalid criteria didn't encounter <"},
        {"abc", "<notempty>x", "Invalid criteria didn't encounter <"},
        {"abc", "<notempty", "Invalid criteria didn't encounter >"},
        {"abc", "<foo>", "Couldn't colon"},
        {"abc", "<bad:alpha>", "Unrecognized command \"<bad:\""},
        {"ab cd", "<validchars:alpha,spaces>", nullptr},
        {"ab 1", "<validchars:alpha,spaces>", "Invalid characters: Text may only contain: letters spaces"},
        {"12", "<ValidChars:numeric>", nullptr},
        {"1 2", "<validchars:numeric>", "Invalid characters: Text may only contain: numbers"},
        {"", "<validchars:numeric>", nullptr},
        {"a_", "<validchars:alpha,numeric,spaces>", "Invalid characters: Text may only contain: letters numbers spaces"},
        {"   ", "<validchars:>", nullptr},
        {"a", "<validchars:>", "Invalid characters: Text may only contain:"},
        {"", "<notempty><validchars:alpha>", "Input cannot be empty"},
        {"ab", "<notempty><validchars:alpha><notrim>", nullptr},
    };
    for (const Case &c : cases) {
        // A std::string can't be built from a null pointer, so null inputs are replaced before the
        // trace is put together.
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + (c.criteria ? c.criteria : "(null)"));
        const char *got = Text_CheckRules(c.text, c.criteria);
        if (c.want)
            EXPECT_STREQ(got, c.want);
        else
            EXPECT_EQ(got, nullptr) << got;
    }
}

TEST(TextFields, SplitTrimsAndUnquotes) {
    // Three separators make four fields, so the separator at the end leaves an empty last field.
    Text_Fields *f = Text_SplitFields(" a ::\"b c\" :: 3.5::", "::");
    ASSERT_EQ(f->count, 4);
    EXPECT_STREQ(f->fields[0], "a");
    EXPECT_STREQ(f->fields[1], "b c");
    EXPECT_STREQ(f->fields[2], "3.5");
    EXPECT_STREQ(f->fields[3], "");
    EXPECT_EQ(f->numeric[0], 0);
    EXPECT_EQ(f->numeric[2], 1);
    Text_FreeFields(f);
}

TEST(TextTable, ReadsRowsAndRefusesRaggedOnes) {
    Text_Table *t = Text_ParseTable("name,2.5\n\"x y\",7", ",", "\n");
    ASSERT_EQ(t->rows, 2);
    EXPECT_EQ(t->columns, 2);
    // Cells lie row after row, at row * columns + column, so index 2 below is row 1, column 0.
    ASSERT_EQ(t->cells, 4);
    EXPECT_STREQ(t->texts[2], "x y");
    EXPECT_EQ(t->numeric[1], 1);
    EXPECT_FLOAT_EQ(t->values[1], 2.5f);
    EXPECT_FLOAT_EQ(t->values[3], 7.0f);
    // A text cell has the value 0.
    EXPECT_EQ(t->values[0], 0.0f);
    Text_FreeTable(t);

    Text_Table *one = Text_ParseTable("a;b;", ",", ";");  // one column: the empty last row fits
    EXPECT_EQ(one->rows, 3);
    Text_FreeTable(one);

    // While this object lives, a fatal error arrives as a FatalThrown exception, so the loop can
    // go on to the next case.
    FatalCapture fatal;
    struct Ragged {
        const char *text, *message;
    } ragged[] = {
        {"a,b;c", "Inconsistent number of columns for row 1"},
        {"a,b;c,d;", "Inconsistent number of columns for row 2"},  // a row delimiter at the end
    };
    for (const Ragged &r : ragged) {
        try {
            // Rows count from 0. In the first text row 0 sets two columns and row 1 has only one;
            // in the second the last semicolon opens an empty row 2 of one column.
            Text_FreeTable(Text_ParseTable(r.text, ",", ";"));
            ADD_FAILURE() << "no fatal error for " << r.text;
        } catch (const FatalThrown &e) {
            EXPECT_EQ(e.message, r.message);
        }
    }
}

}  // namespace
