/*
 * Parses dotted release versions and ranks them. parse folds the text to lower case and walks it
 * once from left to right with a Reader, filling the fields part by part; the comparison then
 * works on those fields alone. Numbers stay digit strings without leading zeros, so none can
 * overflow. In both halves the order of the steps matters: it fixes which tag sequences are
 * accepted and which part outweighs which.
 */
#include "update/dotted_version.hpp"

#include <tuple>

#include "update/upkeep.hpp"

namespace korvane::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Digits without leading zeros ("" for zero), so that numbers of any length compare exactly.
std::string canonical_number(std::string_view digits) {
    size_t i = 0;
    while (i < digits.size() && digits[i] == '0') ++i;
    return std::string(digits.substr(i));
}

// Needs canonical numbers: without leading zeros the longer one is larger, so "10" beats "9"
// although plain text order says otherwise. Zero is "" and therefore sorts below all others.
std::strong_ordering compare_numbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool done() const { return pos_ == text_.size(); }
    // Moves forward only on a full match, so a failed attempt leaves the position for the next
    // one. A remainder shorter than the word simply does not match.
    bool take(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    bool number(std::string& out) {
        const size_t start = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        if (pos_ == start) return false;
        out = canonical_number(text_.substr(start, pos_ - start));
        return true;
    }
    size_t pos() const { return pos_; }
    void reset(size_t pos) { pos_ = pos; }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

DottedVersion DottedVersion::parse(std::string_view text) {
    const auto invalid = [&] { return InvalidVersion("Phiên bản không hợp lệ: '" + std::string(text) + "'."); };
    std::string_view trimmed = text;
    while (!trimmed.empty() && is_blank(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && is_blank(trimmed.back())) trimmed.remove_suffix(1);
    std::string folded;
    for (char c : trimmed) folded += lower(c);

    DottedVersion v;
    Reader r(folded);
    r.take("v");
    std::string n;
    if (!r.number(n)) throw invalid();
    v.release_.push_back(n);
    while (true) {
        const size_t mark = r.pos();
        if (r.take(".") && r.number(n)) {
            v.release_.push_back(n);
            continue;
        }
        // Gives back a dot that no number follows. In "1.2.post1" the second dot is taken before
        // "p" stops the number, and the ".post" test below needs it again.
        r.reset(mark);
        break;
    }
    while (!v.release_.empty() && v.release_.back().empty()) v.release_.pop_back();

    if (r.take("rc"))
        v.pre_kind_ = 2;
    else if (r.take("a"))
        v.pre_kind_ = 0;
    else if (r.take("b"))
        v.pre_kind_ = 1;
    if (v.pre_kind_ >= 0 && !r.number(v.pre_number_)) throw invalid();
    if (r.take(".post")) {
        v.has_post_ = true;
        if (!r.number(v.post_number_)) throw invalid();
    }
    if (r.take(".dev")) {
        v.has_dev_ = true;
        if (!r.number(v.dev_number_)) throw invalid();
    }
    // Leftover text rejects the version, tags in the wrong order included: in "1.0.dev1.post1" the
    // ".post" test has already passed when ".dev1" is read.
    if (!r.done()) throw invalid();
    return v;
}

std::strong_ordering DottedVersion::operator<=>(const DottedVersion& other) const {
    const size_t n = std::max(release_.size(), other.release_.size());
    // The empty string is the canonical zero and stands in for missing numbers: "1.2" against
    // "1.2.1" compares "" with "1" and comes out older.
    static const std::string zero;
    for (size_t i = 0; i < n; ++i) {
        const std::string& a = i < release_.size() ? release_[i] : zero;
        const std::string& b = i < other.release_.size() ? other.release_[i] : zero;
        if (const auto c = compare_numbers(a, b); c != 0) return c;
    }
    // Phase of the pre-release part: a development release of the plain numbers comes before every
    // pre-release, and the release itself (or a post-release) after them.
    const auto phase = [](const DottedVersion& v) {
        // The phases are 0 for a bare .dev, 1 to 3 for a, b and rc, and 4 for the rest.
        // "1.0.post1.dev2" gets 4, so it ranks after "1.0", not before.
        if (v.pre_kind_ >= 0) return v.pre_kind_ + 1;
        return (v.has_dev_ && !v.has_post_) ? 0 : 4;
    };
    if (const auto c = phase(*this) <=> phase(other); c != 0) return c;
    if (pre_kind_ >= 0)
        if (const auto c = compare_numbers(pre_number_, other.pre_number_); c != 0) return c;
    if (const auto c = has_post_ <=> other.has_post_; c != 0) return c;
    if (has_post_)
        if (const auto c = compare_numbers(post_number_, other.post_number_); c != 0) return c;
    // Without a development tag a version is newer than with one.
    if (const auto c = other.has_dev_ <=> has_dev_; c != 0) return c;
    // Differing flags have returned above, so both versions carry a development number here.
    if (has_dev_) return compare_numbers(dev_number_, other.dev_number_);
    return std::strong_ordering::equal;
}

}  // namespace korvane::update
