// Building a message or a trace line from pieces. The pieces are appended one after another,
// which also keeps g++ 12 at -O3 from a false -Wrestrict warning on "literal" + std::string.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace simulator {

inline std::string concatenated(std::initializer_list<std::string_view> pieces)
{
    std::string text;
    for (const std::string_view piece : pieces)
        text.append(piece);
    return text;
}

// The pieces with one space between each two, as in a trace line.
inline std::string spaced(std::initializer_list<std::string_view> words)
{
    std::string line;
    for (const std::string_view word : words) {
        if (!line.empty())
            line.push_back(' ');
        line.append(word);
    }
    return line;
}

} // namespace simulator
