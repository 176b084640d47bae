#pragma once
// Finding a moved track's file again: a name signature that ignores what the renamer adds to file
// names (key codes, BPM numbers, bracketed tags), name and duration scores, their confidence, and
// the pairing of missing tracks with candidate files. Plain functions: they change nothing and
// show nothing; the window's relink and relocation call them.
#include <QString>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/models.hpp"
#include "ui/mainwindow/tracklist/track_list.hpp"

namespace korvane::mainwindow {

// The Ratcliff/Obershelp similarity of two texts, 2·M / (len(a) + len(b)), M the characters of
// the matching blocks found by repeatedly taking the longest common run and recursing on both
// sides. When `b` has 200 characters or more, a character occurring in it more than
// len(b)/100 + 1 times may not start a block (it can still widen one). Not symmetric: `a` is the
// missing side. Two empty texts give 1.0.
double similarity_ratio(std::u32string_view a, std::u32string_view b);
double similarity_ratio(const QString& a, const QString& b);

// The words of a file name without its last extension: folded for search, bracketed groups,
// Camelot codes (1A..12B), BPM-like numbers (60..249, with a decimal part) and the words bpm,
// tempo, key and energy removed, then the runs of a-z and 0-9 joined by single spaces.
QString _relink_name_signature(const std::filesystem::path& path);

// How alike two file names are, 0..1, from their signatures; the missing track's side first.
double _relink_name_score(const std::filesystem::path& missing_path, const std::filesystem::path& candidate);
// The same for two signatures already formed.
double relink_signature_score(const QString& missing, const QString& found);

// How close the candidate's stated playing time is to the track's stored one: 1 when equal, 0 at
// max(2 s, 2.5 % of the stored duration) apart. None when the track has no positive duration or
// the candidate's cannot be read; the file is not opened when the track has no duration.
std::optional<double> _relink_duration_score(const core::TrackResult& result, const std::filesystem::path& candidate);

// The name score alone, or 0.72·name + 0.28·duration when a duration score exists.
double _relink_confidence(const core::TrackResult& result, const std::filesystem::path& candidate);

// Whether the best combined score of a track's ranked files is taken over the runner-up's (0 when
// there is none): at 0.97 or more always, from 0.7 with a lead of at least 0.06, below 0.7 never.
bool relink_pick_is_clear(double best_score, double second_score);

// The chosen file per missing track, in the order the tracks were matched.
class RelinkMatches {
public:
    using Entry = std::pair<QString, std::filesystem::path>;

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The file chosen for the track with this path key; none when it got none.
    std::optional<std::filesystem::path> find(const QString& key) const;
    void add(const QString& key, std::filesystem::path candidate);

private:
    std::vector<Entry> entries_;
};

// Told before each missing track is handled (done of total) and now and then in between (the
// same count; 0 while the candidates are prepared), so that a caller can show progress and keep
// its window responsive. The list may change meanwhile (the pairing works on the tracks listed when it
// started), but the missing records must keep their paths.
using RelinkProgress = std::function<void(std::size_t done, std::size_t total)>;

// Pairs the missing tracks with candidate files, earlier tracks choosing first; every file goes
// to at most one track, and a file that a present track of `results` (one not among
// `missing_results`) already uses is never proposed. A track whose signature exactly one free
// candidate shares takes it at once; otherwise its eight best names are weighed with their
// durations, and the best is taken at 0.97 or more, or from 0.7 with a lead of 0.06 over the next.
// Throws core::Error when a path cannot be resolved.
RelinkMatches _find_relink_matches(const TrackList& results, const std::vector<TrackPtr>& missing_results,
                                   const std::vector<std::filesystem::path>& candidates,
                                   const RelinkProgress& progress = {});

// The absolute form of a path with symbolic links resolved (a part that does not exist is kept
// as written). Throws core::Error when the file system refuses.
std::filesystem::path resolved_path(const std::filesystem::path& path);

}  // namespace korvane::mainwindow
