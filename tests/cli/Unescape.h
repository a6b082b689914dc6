#pragma once
// What a reader of sentinax-watch's output does with a field: the escapes of
// tab, line feed, carriage return, backslash and \xHH back into bytes. A test
// fails on any other escape.
#include <gtest/gtest.h>

#include <string>

inline std::string Unescape(const std::string& Text)
{
    std::string out;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '\\' || i + 1 >= Text.size()) {
            out += Text[i];
            continue;
        }
        const char c = Text[++i];
        if (c == 't') out += '\t';
        else if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == '\\') out += '\\';
        else if (c == 'x' && i + 2 < Text.size()) {
            out += char(std::stoi(Text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            ADD_FAILURE() << "unknown escape in " << Text;
        }
    }
    return out;
}

