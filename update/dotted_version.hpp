#pragma once
// Release versions as the update service writes them: whole numbers joined by dots ("2.5.3"),
// optionally "v" in front, then optionally a pre-release tag ("a1", "b2", "rc1"), ".postN" and
// ".devN", in that order. Letter case and blanks around the text do not matter.
#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::update {

class DottedVersion {
public:
    // Throws InvalidVersion (naming the text) when `text` is no such version.
    static DottedVersion parse(std::string_view text);

    // Numbers compare as numbers from the left, missing trailing numbers count as 0; for equal
    // numbers: .devN < a < b < rc < the release < .postN.
    std::strong_ordering operator<=>(const DottedVersion& other) const;
    bool operator==(const DottedVersion& other) const { return (*this <=> other) == 0; }

private:
    std::vector<std::string> release_;  // digits without leading zeros, trailing zeros dropped
    int pre_kind_ = -1;                 // -1 none, 0 a, 1 b, 2 rc
    std::string pre_number_;
    bool has_post_ = false;
    std::string post_number_;
    bool has_dev_ = false;
    std::string dev_number_;
};

}  // namespace korvane::update
