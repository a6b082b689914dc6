#pragma once
// What a reader of sentinax-watch's output does with a field: the escapes of
// tab, line feed, carriage return, backslash, \xHH and \uHHHH back into bytes. A test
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
        } else if (c == 'u' && i + 4 < Text.size()) {
            // A character of the Basic Multilingual Plane, as UTF-8.
            const unsigned cp = unsigned(std::stoul(Text.substr(i + 1, 4), nullptr, 16));
            if (cp < 0x800) {
                out += char(0xC0 | cp >> 6);
            } else {
                out += char(0xE0 | cp >> 12);
                out += char(0x80 | (cp >> 6 & 0x3F));
            }
            out += char(0x80 | (cp & 0x3F));
            i += 4;
        } else {
            ADD_FAILURE() << "unknown escape in " << Text;
        }
    }
    return out;
}
