// Names parameterised test cases after their legend, so a failing row names itself in the output.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

struct name_from_legend {
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        std::string name;
        for (const char c : std::string(info.param.legend))
            name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        return name;
    }
};
