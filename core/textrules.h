// Core library: the name filter, the float formatter, text rules and delimited tables
#pragma once

#include <cstddef>

// 1 when name passes the ';'-separated wildcard rules of filter, else 0.
int String_MatchFilter(const char *name, const char *filter);

// "%f" without trailing zeros and point: 1.5, 2, -0. The buffer must hold the whole "%f" text.
char *String_FormatFloat(char *buf, size_t size, double value);

// Null when text passes the angle-bracket criteria, else the text of the first rule broken
// (a constant or a temporary ring buffer; never freed by the caller).
const char *Text_CheckRules(const char *text, const char *criteria);

// Fields of a delimited text (standard library heap).
struct Text_Fields {
    int count;
    char **fields;
    int *numeric;  // 1 where the field is a number by String_IsNumber
};
Text_Fields *Text_SplitFields(const char *text, const char *delimiter);
void Text_FreeFields(Text_Fields *fields);

// A table of rows and columns, cells stored row by row (standard library heap).
struct Text_Table {
    int rows;
    int columns;
    int cells;
    char **texts;
    int *numeric;
    float *values;  // the number of a numeric cell, else 0
};
// Stops the program through the fatal hook when a row's column count differs from the one before.
Text_Table *Text_ParseTable(const char *text, const char *column_delimiter, const char *row_delimiter);
void Text_FreeTable(Text_Table *table);
