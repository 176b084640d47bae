/*
 * Finds, for tracks whose files are gone, the files in a set of candidates that are most likely
 * the same recordings. Each file name is reduced to a signature of plain words, signatures are
 * scored against each other by characters and by shared words, and the stored duration refines the
 * result where it can be read. _find_relink_matches drops candidates that belong to other live
 * tracks, then goes through the missing tracks in order: a unique identical signature wins at
 * once, otherwise the best names are ranked again with their durations. A candidate is used up
 * when it is chosen, so earlier tracks get the first pick. A progress callback runs in between and
 * may change the window's list, so the function works on its own copy of that list.
 */
#include "ui/mainwindow/relink/relink_match.hpp"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <string>
#include <system_error>

#include "core/error.hpp"
#include "tags/metadata.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/mainwindow/tracklist/search_fold.hpp"

namespace fs = std::filesystem;

namespace korvane::mainwindow {

// ---- similarity ratio ---------------------------------------------------------------------------

namespace {

// A shared run: a[i, i + k) equals b[j, j + k). A k of zero means that nothing was found.
struct Block {
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t k = 0;
};

// Working memory of one ratio, kept per thread so that ranking thousands of names allocates
// nothing per pair.
struct Scratch {
    // Each character of b with its position. Sorting the pairs groups equal characters and leaves
    // their positions ascending.
    std::vector<std::pair<char32_t, std::size_t>> sorted;
    std::vector<char32_t> keys;         // the characters that may start a block, ascending
    // Has one entry more than `keys`, so that starts[key + 1] also ends the positions of the last
    // key.
    std::vector<std::size_t> starts;    // where each key's positions begin in `positions`
    std::vector<std::size_t> positions;  // positions in b, ascending per key
    std::vector<std::size_t> run;
    std::vector<std::size_t> next_run;
    // The indices of `run` that are not zero. Clearing just these costs far less than wiping the
    // whole row for every character of a.
    std::vector<std::size_t> touched;
    std::vector<std::size_t> next_touched;
};

// Counts the characters two texts share in order: it takes the longest common block, then repeats
// the search to the left and right of it. It holds only views and references, so both texts and
// the scratch must outlive it, and one Scratch serves one Matcher at a time because the
// constructor overwrites the tables.
class Matcher {
public:
    Matcher(std::u32string_view a, std::u32string_view b, Scratch& scratch)
        : a_(a), b_(b), keys_(scratch.keys), starts_(scratch.starts), positions_(scratch.positions),
          run_(scratch.run), next_run_(scratch.next_run), touched_(scratch.touched), next_touched_(scratch.next_touched) {
        std::vector<std::pair<char32_t, std::size_t>>& sorted = scratch.sorted;
        sorted.clear();
        for (std::size_t j = 0; j < b.size(); ++j) sorted.emplace_back(b[j], j);
        std::sort(sorted.begin(), sorted.end());
        // Characters that fill more than a hundredth of a long text say little about likeness;
        // they may not start a block.
        const std::size_t limit = b.size() >= 200 ? b.size() / 100 + 1 : b.size();
        keys_.clear();
        starts_.clear();
        positions_.clear();
        for (std::size_t n = 0; n < sorted.size();) {
            std::size_t end = n;
            while (end < sorted.size() && sorted[end].first == sorted[n].first) ++end;
            // With 250 characters in b the limit is 3, so a character that occurs four times gets
            // no key. Below 200 characters the limit equals the length and nothing is left out.
            if (end - n <= limit) {
                keys_.push_back(sorted[n].first);
                starts_.push_back(positions_.size());
                for (std::size_t m = n; m < end; ++m) positions_.push_back(sorted[m].second);
            }
            n = end;
        }
        starts_.push_back(positions_.size());
        // One entry longer than b because runs are stored at j + 1. Entry 0 stays zero and serves
        // runs that begin at b's first character.
        run_.assign(b.size() + 1, 0);
        next_run_.assign(b.size() + 1, 0);
        touched_.clear();
        next_touched_.clear();
    }

    // The longest run shared by a[i1, i2) and b[j1, j2) without frequent characters (earliest in
    // a, then in b), widened on both sides by equal characters of any kind.
    Block longest(std::size_t i1, std::size_t i2, std::size_t j1, std::size_t j2) {
        // When no run is found the block stays empty at the start of both ranges. The widening
        // below can still grow it from there, even over frequent characters.
        Block best{i1, j1, 0};
        // run_[j + 1]: length of the run ending at a[i - 1], b[j] for the previous i.
        for (std::size_t i = i1; i < i2; ++i) {
            next_touched_.clear();
            // A character that is frequent or absent in b has no key. Its row stays empty, which
            // breaks every run at this point.
            const auto found = std::lower_bound(keys_.begin(), keys_.end(), a_[i]);
            if (found != keys_.end() && *found == a_[i]) {
                const std::size_t key = static_cast<std::size_t>(found - keys_.begin());
                for (std::size_t p = starts_[key]; p < starts_[key + 1]; ++p) {
                    const std::size_t j = positions_[p];
                    // Positions ascend within a key, so those before the range are skipped and the
                    // first one past it ends the loop.
                    if (j < j1) continue;
                    if (j >= j2) break;
                    // Extends the run that ended one character earlier in both texts. It reads the
                    // previous row and writes the next one, so a value from the same row is never
                    // counted.
                    const std::size_t k = run_[j] + 1;
                    next_run_[j + 1] = k;
                    next_touched_.push_back(j + 1);
                    // Only a strictly longer run replaces the best, which keeps the earliest among
                    // equals. For "abc" in "xabc" the last step has i = 2, j = 3 and k = 3, giving
                    // the block {0, 1, 3}.
                    if (k > best.k) best = {i + 1 - k, j + 1 - k, k};
                }
            }
            // The old row is zeroed before the swap, because it becomes the next row to write and
            // must start empty.
            for (std::size_t t : touched_) run_[t] = 0;
            std::swap(run_, next_run_);
            std::swap(touched_, next_touched_);
        }
        // Leaves both rows at zero for the next call, which would otherwise continue runs from
        // another range.
        for (std::size_t t : touched_) run_[t] = 0;
        touched_.clear();
        while (best.i > i1 && best.j > j1 && a_[best.i - 1] == b_[best.j - 1]) {
            --best.i;
            --best.j;
            ++best.k;
        }
        while (best.i + best.k < i2 && best.j + best.k < j2 && a_[best.i + best.k] == b_[best.j + best.k]) ++best.k;
        return best;
    }

    // Uses a list of pending ranges in place of recursion. Their order has no effect on the sum.
    std::size_t matched() {
        std::size_t total = 0;
        struct Range {
            std::size_t i1, i2, j1, j2;
        };
        std::vector<Range> pending{{0, a_.size(), 0, b_.size()}};
        while (!pending.empty()) {
            const Range range = pending.back();
            pending.pop_back();
            const Block block = longest(range.i1, range.i2, range.j1, range.j2);
            if (block.k == 0) continue;
            total += block.k;
            // A side is searched only if both texts have characters left there. Pairing left with
            // left and right with right keeps the blocks from crossing.
            if (range.i1 < block.i && range.j1 < block.j) pending.push_back({range.i1, block.i, range.j1, block.j});
            if (block.i + block.k < range.i2 && block.j + block.k < range.j2)
                pending.push_back({block.i + block.k, range.i2, block.j + block.k, range.j2});
        }
        return total;
    }

private:
    std::u32string_view a_;
    std::u32string_view b_;
    std::vector<char32_t>& keys_;
    std::vector<std::size_t>& starts_;
    std::vector<std::size_t>& positions_;
    std::vector<std::size_t>& run_;
    std::vector<std::size_t>& next_run_;
    std::vector<std::size_t>& touched_;
    std::vector<std::size_t>& next_touched_;
};

// Converts to whole code points, so that a character stored as a surrogate pair counts once in the
// lengths and matches.
std::u32string code_points(const QString& text) {
    std::u32string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const char32_t c : text.toUcs4()) out.push_back(c);
    return out;
}

}  // namespace

// Twice the matched characters over the combined length, from 0 to 1. "abcd" and "bcde" share
// "bcd", giving 2 * 3 / 8 = 0.75. Swapping the arguments can change the result, because the length
// of `b` decides which characters count as frequent.
double similarity_ratio(std::u32string_view a, std::u32string_view b) {
    const std::size_t length = a.size() + b.size();
    // Two empty texts count as equal, which also avoids dividing by zero.
    if (length == 0) return 1.0;
    thread_local Scratch scratch;
    Matcher matcher(a, b, scratch);
    return 2.0 * static_cast<double>(matcher.matched()) / static_cast<double>(length);
}

double similarity_ratio(const QString& a, const QString& b) { return similarity_ratio(code_points(a), code_points(b)); }

// ---- signature and scores -----------------------------------------------------------------------

namespace {

// `which` must be from 0 to 3 and is not checked. The patterns hold lower-case letters only, so
// the text has to be folded beforehand.
const QRegularExpression& pattern(int which) {
    // Word boundaries and digits follow Unicode: a Vietnamese or Cyrillic letter is a word
    // character like any Latin one.
    static const QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression brackets(QStringLiteral(R"(\[[^\]]*\])"), options);
    // Matches 1 to 12, optionally with a leading zero, followed by a or b: "8a", "08a" and "12b"
    // match, "13a" does not.
    static const QRegularExpression camelot(QStringLiteral(R"(\b(?:0?[1-9]|1[0-2])[ab]\b)"), options);
    // Matches whole numbers from 60 to 249 with an optional decimal part, such as "128" or
    // "128,5". "1999" stays because no word boundary falls inside it, and so does "a_128", since
    // an underscore is a word character.
    static const QRegularExpression bpm(QStringLiteral(R"(\b(?:[6-9]\d|1\d{2}|2[0-4]\d)(?:[.,]\d+)?\b)"), options);
    static const QRegularExpression words(QStringLiteral(R"(\b(?:bpm|tempo|key|energy)\b)"), options);
    // The order is that of application: bracketed text is removed whole before the other patterns
    // look for single words.
    static const QRegularExpression* all[] = {&brackets, &camelot, &bpm, &words};
    return *all[which];
}

// Drops the last extension only, so "a.b.mp3" becomes "a.b". A name like ".mp3" or "song." is kept
// whole.
QString file_stem(const fs::path& path) {
    const QString name = path_key(path.filename());
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot < name.size() - 1) return name.left(dot);
    return name;
}

// A signature with what its scores need, formed once: its characters, its distinct tokens in
// ascending code-point order (tokens are ASCII) and those tokens joined.
struct SignatureParts {
    QString text;
    std::u32string characters;
    std::vector<QString> tokens;
    std::u32string ordered;
};

SignatureParts signature_parts(const QString& signature) {
    SignatureParts parts;
    parts.text = signature;
    parts.characters = code_points(signature);
    const QStringList split = signature.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The set removes repeated words and sorts the rest: "la la land" gives the tokens "la" and
    // "land". The walk in parts_score depends on that order.
    const std::set<QString> unique(split.begin(), split.end());
    parts.tokens.assign(unique.begin(), unique.end());
    parts.ordered = code_points(QStringList(parts.tokens.begin(), parts.tokens.end()).join(QLatin1Char(' ')));
    return parts;
}

// Scores two signatures from 0 to 1, with the cheap tests first. An empty signature matches
// nothing, not even another empty one.
double parts_score(const SignatureParts& missing, const SignatureParts& found) {
    if (missing.text.isEmpty() || found.text.isEmpty()) return 0.0;
    if (missing.text == found.text) return 1.0;
    // A plain substring test, so "blue" within "blue live" scores 0.97 whatever the remaining
    // words are.
    if (found.text.contains(missing.text) || missing.text.contains(found.text)) return 0.97;

    std::size_t common = 0;
    // Both token lists ascend without duplicates, so one pass that advances the smaller side
    // counts the shared words.
    for (auto m = missing.tokens.begin(), f = found.tokens.begin(); m != missing.tokens.end() && f != found.tokens.end();) {
        if (*m < *f) {
            ++m;
        } else if (*f < *m) {
            ++f;
        } else {
            ++common;
            ++m;
            ++f;
        }
    }
    // Without a shared word the score is zero, however alike the letters are: "song" against
    // "sung" gives 0.
    if (common == 0) return 0.0;
    const std::size_t united = missing.tokens.size() + found.tokens.size() - common;
    const std::size_t smaller = std::min(missing.tokens.size(), found.tokens.size());

    // For "artist blue song" and "artist song live mix" two words are shared, the smaller side has
    // 3 and the union 5. Coverage is 2/3 and the Jaccard value 2/5, so the weighted sum is 0.52 +
    // 0.088 = 0.608.
    const double coverage = static_cast<double>(common) / static_cast<double>(std::max<std::size_t>(1, smaller));
    const double jaccard = static_cast<double>(common) / static_cast<double>(std::max<std::size_t>(1, united));
    const double sequence = similarity_ratio(missing.characters, found.characters);
    // Compares the sorted words, so that "title artist" and "artist title" are alike although
    // their characters come in a different order.
    const double orderless = similarity_ratio(missing.ordered, found.ordered);
    const double weighted_coverage = 0.78 * coverage;
    const double weighted_jaccard = 0.22 * jaccard;
    // The strongest measure decides, so a weak one never lowers the score.
    return std::max({sequence, orderless, weighted_coverage + weighted_jaccard});
}

}  // namespace

// Reduces a file name to words of a-z and 0-9 separated by single spaces. "[hq] 8a 128 artist -
// title.mp3" becomes "artist title".
QString _relink_name_signature(const fs::path& path) {
    QString text = fold_for_search(file_stem(path));
    // Each hit is replaced by a space and not by nothing, so the words on either side do not run
    // together.
    for (int which = 0; which < 4; ++which) text.replace(pattern(which), QStringLiteral(" "));

    QString signature;
    signature.reserve(text.size());
    bool in_run = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Any other character left after folding acts as a separator. A name with no kept
        // character gives an empty signature, which parts_score rates 0.
        const bool kept = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
        if (kept) {
            // The space is added only when a new word begins, so none appears at the ends or twice
            // in a row. Signatures are compared as whole strings and depend on this.
            if (!in_run && !signature.isEmpty()) signature.append(QLatin1Char(' '));
            signature.append(c);
        }
        in_run = kept;
    }
    return signature;
}

double relink_signature_score(const QString& missing, const QString& found) {
    return parts_score(signature_parts(missing), signature_parts(found));
}

double _relink_name_score(const fs::path& missing_path, const fs::path& candidate) {
    return relink_signature_score(_relink_name_signature(missing_path), _relink_name_signature(candidate));
}

// An empty result means the duration is unknown and the name decides alone. A result of 0.0 means
// the durations disagree and counts against the candidate.
std::optional<double> _relink_duration_score(const core::TrackResult& result, const fs::path& candidate) {
    if (!result.duration) return std::nullopt;
    std::optional<double> candidate_duration;
    try {
        candidate_duration = tags::read_audio_duration(candidate);
    } catch (...) {
        return std::nullopt;
    }
    const double stored = *result.duration;
    if (!candidate_duration || stored <= 0.0) return std::nullopt;
    const double difference = std::fabs(*candidate_duration - stored);
    // The tolerance is 2.5% of the stored duration but at least 2 seconds. At 240 seconds it is 6,
    // so a difference of 3 scores 0.5 and one of 6 or more scores 0.
    const double tolerance = std::max(2.0, stored * 0.025);
    return std::max(0.0, std::min(1.0, 1.0 - difference / tolerance));
}

namespace {

// A name score of 0.6 with a perfect duration gives 0.432 + 0.28 = 0.712. A perfect name with a
// duration score of 0 gives 0.72.
double combine(double name_score, std::optional<double> duration_score) {
    if (!duration_score) return name_score;
    const double weighted_name = 0.72 * name_score;
    const double weighted_duration = 0.28 * *duration_score;
    return weighted_name + weighted_duration;
}

}  // namespace

double _relink_confidence(const core::TrackResult& result, const fs::path& candidate) {
    return combine(_relink_name_score(result.path, candidate), _relink_duration_score(result, candidate));
}

// ---- pairing ------------------------------------------------------------------------------------

std::optional<fs::path> RelinkMatches::find(const QString& key) const {
    for (const Entry& entry : entries_)
        if (entry.first == key) return entry.second;
    return std::nullopt;
}

// Keeps one entry per key: a second candidate for the same key replaces the first.
void RelinkMatches::add(const QString& key, fs::path candidate) {
    for (Entry& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(candidate);
            return;
        }
    }
    entries_.emplace_back(key, std::move(candidate));
}

// Returns the absolute path with links resolved as far as the path exists, so a file that is gone
// can still be resolved. Throws core::Error when either step fails.
fs::path resolved_path(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (!error) absolute = fs::weakly_canonical(absolute, error);
    if (error)
        throw core::Error("Không xác định được đường dẫn: " + path.string() + " (" + error.message() + ")");
    return absolute;
}

namespace {

// The file name with its extension in full Unicode case folding, as code points for ordering.
std::u32string folded_file_name(const fs::path& path) {
    const QString name = path_key(path.filename());
    // Wraps the buffer of `name` without copying it, so `name` has to stay alive and unchanged
    // while `text` is in use.
    icu::UnicodeString text(false, reinterpret_cast<const UChar*>(name.utf16()), static_cast<int32_t>(name.size()));
    icu::UnicodeString folded(text);
    folded.foldCase();
    std::u32string out;
    out.reserve(static_cast<std::size_t>(folded.length()));
    // moveIndex32 steps over whole code points, so a surrogate pair is read once.
    for (int32_t i = 0; i < folded.length(); i = folded.moveIndex32(i, 1)) out.push_back(static_cast<char32_t>(folded.char32At(i)));
    return out;
}

struct Candidate {
    fs::path path;
    QString key;
    SignatureParts signature;
    std::u32string sort_name;
};

// Points into the list of prepared candidates, which must not grow or move while rankings exist.
struct Ranked {
    double score;
    const Candidate* candidate;
};

// Score descending, then the case-folded file name ascending; stable.
void rank(std::vector<Ranked>& pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const Ranked& left, const Ranked& right) {
        // Exact comparison keeps the ordering consistent, which a tolerance would not: near-equal
        // scores could then form a cycle.
        if (left.score != right.score) return left.score > right.score;
        return left.candidate->sort_name < right.candidate->sort_name;
    });
}

// Only this many of the best names have their duration read, because each reading opens a file.
constexpr std::size_t RANKED_BY_DURATION = 8;
constexpr double ACCEPT_SCORE = 0.7;
constexpr double SURE_SCORE = 0.97;
constexpr double REQUIRED_LEAD = 0.06;
constexpr std::size_t PREPARE_TICK = 256;
constexpr std::size_t RANKING_TICK = 2048;

}  // namespace

// A pick needs 0.7 and either 0.97 or a lead of 0.06. 0.90 before 0.88 is refused as ambiguous,
// 0.90 before 0.80 is accepted, and from 0.97 on the runner-up does not matter.
bool relink_pick_is_clear(double best_score, double second_score) {
    if (best_score < ACCEPT_SCORE) return false;
    // Compared as computed, without a tolerance.
    return best_score >= SURE_SCORE || best_score - second_score >= REQUIRED_LEAD;
}

// Candidates are given out greedily in the order of `missing_results`, each at most once. Tracks
// without a clear pick have no entry in the result.
RelinkMatches _find_relink_matches(const TrackList& results, const std::vector<TrackPtr>& missing_results,
                                   const std::vector<fs::path>& candidates, const RelinkProgress& progress) {
    const std::size_t total = missing_results.size();
    auto tick = [&](std::size_t done) {
        if (progress) progress(done, total);
    };

    // Identifies the missing tracks by record, so that they are not treated as owners of live
    // files below.
    const std::set<const core::TrackResult*> missing_records = [&] {
        std::set<const core::TrackResult*> records;
        for (const TrackPtr& record : missing_results) records.insert(record.get());
        return records;
    }();

    // The list as it is now: the progress handler may let the window change it meanwhile.
    std::vector<TrackPtr> listed;
    listed.reserve(results.size());
    for (const auto& entry : results) listed.push_back(entry.second);

    QSet<QString> tracked_live_paths;
    // Shared by the two loops below, so that the ticks keep their pace from one to the other.
    std::size_t steps = 0;
    for (const TrackPtr& record : listed) {
        if (++steps % PREPARE_TICK == 0) tick(0);
        if (!record || missing_records.count(record.get())) continue;
        if (names_regular_file(record->path)) tracked_live_paths.insert(path_key(resolved_path(record->path)));
    }

    // Every candidate's signature and sort name are formed once; they depend on the path alone.
    std::vector<Candidate> prepared;
    prepared.reserve(candidates.size());
    for (const fs::path& candidate : candidates) {
        if (++steps % PREPARE_TICK == 0) tick(0);
        // Both sides are compared in resolved form, so a link to another track's file is left out
        // as well.
        if (tracked_live_paths.contains(path_key(resolved_path(candidate)))) continue;
        prepared.push_back(
            {candidate, path_key(candidate), signature_parts(_relink_name_signature(candidate)), folded_file_name(candidate)});
    }

    // `available` in order, with a count per path for the membership test.
    std::vector<const Candidate*> available;
    // From here on only pointers into `prepared` are handed out, so it must not be changed any
    // more.
    available.reserve(prepared.size());
    QHash<QString, int> available_count;
    QHash<QString, std::vector<const Candidate*>> signature_index;
    for (const Candidate& candidate : prepared) {
        available.push_back(&candidate);
        ++available_count[candidate.key];
        signature_index[candidate.signature.text].push_back(&candidate);
    }
    // Removes one entry with this path. The signature index is left alone, so lookups in it have
    // to check available_count.
    auto take = [&](const Candidate* chosen) {
        const auto it = std::find_if(available.begin(), available.end(),
                                     [&](const Candidate* entry) { return entry->key == chosen->key; });
        if (it != available.end()) available.erase(it);
        // The key disappears when its count reaches zero, so contains() answers whether the path
        // can still be chosen.
        if (--available_count[chosen->key] <= 0) available_count.remove(chosen->key);
    };

    RelinkMatches matches;
    std::size_t done = 0;
    for (const TrackPtr& record : missing_results) {
        // Reports the tracks finished so far and then counts this one, which is why the tick
        // inside the ranking passes done - 1.
        tick(done++);
        const QString key = path_key(record->path);
        const SignatureParts missing_parts = signature_parts(_relink_name_signature(record->path));
        const QString& missing_signature = missing_parts.text;

        std::vector<const Candidate*> exact_candidates;
        const auto indexed = signature_index.constFind(missing_signature);
        if (indexed != signature_index.cend())
            for (const Candidate* candidate : *indexed)
                if (available_count.contains(candidate->key)) exact_candidates.push_back(candidate);
        // A single identical signature is accepted without opening the file. With several copies
        // of the same name the ranking below lets the duration decide.
        if (!missing_signature.isEmpty() && exact_candidates.size() == 1) {
            matches.add(key, exact_candidates.front()->path);
            take(exact_candidates.front());
            continue;
        }

        std::vector<Ranked> name_ranked;
        name_ranked.reserve(available.size());
        std::size_t scored = 0;
        for (const Candidate* candidate : available) {
            // Against a very large folder one track alone takes a while.
            if (++scored % RANKING_TICK == 0) tick(done - 1);
            name_ranked.push_back({parts_score(missing_parts, candidate->signature), candidate});
        }
        rank(name_ranked);

        std::vector<Ranked> ranked;
        // The list is already sorted by name score, so this takes the eight best names, or fewer
        // when less remain.
        for (std::size_t n = 0; n < name_ranked.size() && n < RANKED_BY_DURATION; ++n) {
            const Ranked& pair = name_ranked[n];
            ranked.push_back({combine(pair.score, _relink_duration_score(*record, pair.candidate->path)), pair.candidate});
        }
        // Sorted again because the duration can reverse the order: names at 0.80 and 0.78 with
        // duration scores 0 and 1 become 0.576 and 0.842.
        rank(ranked);

        if (ranked.empty()) continue;
        // A lone candidate is compared with 0.0, so it needs only the accepting score. A track
        // without a clear pick leaves its candidates free for the tracks after it.
        if (!relink_pick_is_clear(ranked.front().score, ranked.size() > 1 ? ranked[1].score : 0.0)) continue;
        matches.add(key, ranked.front().candidate->path);
        take(ranked.front().candidate);
    }
    tick(done);
    return matches;
}

}  // namespace korvane::mainwindow
