// Names for the cases of parameterised suites, taken from each case itself,
// so that a test's name reads the same in every build and --rerun-failed
// finds it again: never a dump of the value's bytes, never an index alone.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace velquarin_test {

// A text as GoogleTest takes it for a name: letters, digits and underscores;
// every run of anything else becomes one underscore.
inline std::string testName(const std::string& text)
{
    std::string name;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name.empty() ? "Empty" : name;
}

// Names a case after its row's `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param) const
    {
        return testName(param.param.name);
    }
};

// Names a case whose value is a name already (an image, a saved log).
struct ValueName {
    template <typename Value>
    std::string operator()(const ::testing::TestParamInfo<Value>& param) const
    {
        return testName(param.param);
    }
};

}  // namespace velquarin_test
