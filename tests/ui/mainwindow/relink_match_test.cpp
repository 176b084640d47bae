// Relink matching: the similarity ratio against Python's difflib, signatures, name and duration
// scores, and the pairing of missing tracks with files of a real folder.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/numbers.hpp"
#include "platform/process.hpp"
#include "relink_support.hpp"
#include "tags/metadata.hpp"
#include "ui/mainwindow/relink/relink_match.hpp"

namespace fs = std::filesystem;

namespace korvane::mainwindow {
namespace {

// ---- similarity ratio ---------------------------------------------------------------------------

std::string hex_utf8(const std::u32string& text) {
    // The hex form holds only 0-9 and a-f, so texts with spaces or any other character can share a
    // line with the '|' separator. An empty text becomes an empty field. fromUcs4 reads each
    // element as a whole code point, so characters beyond the basic plane survive.
    const QByteArray utf8 = QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    return utf8.toHex().toStdString();
}

// Random texts over a small alphabet, so that runs repeat and long texts have frequent characters.
std::u32string random_text(std::mt19937& random, const std::u32string& alphabet, std::size_t length) {
    // The alphabet must not be empty: size() - 1 would wrap around to a huge upper bound. A length
    // of 0 is fine and gives an empty text.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::u32string text;
    for (std::size_t n = 0; n < length; ++n) text.push_back(alphabet[pick(random)]);
    return text;
}

// A copy with a few characters replaced, dropped or inserted, and sometimes a chunk moved.
std::u32string mutate(std::mt19937& random, std::u32string text, const std::u32string& alphabet) {
    // Zero edits is a possible draw, so some pairs are identical texts and should reach a ratio of
    // 1.0.
    std::uniform_int_distribution<std::size_t> edits(0, 6);
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    const std::size_t count = edits(random);
    for (std::size_t n = 0; n < count; ++n) {
        // Drawn anew for each edit because the length changes as the loop runs. An empty text gets
        // position 0, since size() - 1 would wrap around; of the edits below only the insertion
        // acts on an empty text.
        const std::size_t at = text.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
        switch (random() % 4) {
            case 0:
                if (!text.empty()) text[at] = alphabet[letter(random)];
                break;
            case 1:
                if (!text.empty()) text.erase(at, 1);
                break;
            case 2:
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), alphabet[letter(random)]);
                break;
            default:
                // Moves the first third to the end: "abcdef" becomes "cdefab". Above four
                // characters the third holds at least one character (5 / 3 = 1), so the move has
                // something to carry.
                if (text.size() > 4) {
                    const std::u32string chunk = text.substr(0, text.size() / 3);
                    text = text.substr(text.size() / 3) + chunk;
                }
        }
    }
    return text;
}

// Python's own difflib supplies the expected values. All pairs are built first and written to one
// file, a single Python run prints one ratio per line in the same order, and the loop at the end
// compares line n with pair n. The fixed seed repeats the same pairs from run to run, so a
// reported index can be looked up again.
TEST(SimilarityRatio, AgreesWithDifflibOnGeneratedPairs) {
    std::mt19937 random(20261219);
    const std::u32string small = U"ab";
    const std::u32string letters = U"abcdefgh ";
    const std::u32string vietnamese = U"ăâđêôơưáàảãạếềểễệ tnhgmĐƯ";
    const std::u32string wide = U"a😀b€ ";  // a character beyond the basic plane counts once

    // One group of generated pairs. The alphabet is a pointer to one of the strings above, which
    // must stay alive while the table is used. The length range includes both ends and holds for
    // the first text; the second can differ after mutation.
    struct Kind {
        const std::u32string* alphabet;
        std::size_t min_length;
        std::size_t max_length;
        int count;
    };
    const Kind kinds[] = {
        {&small, 0, 12, 800},        {&letters, 1, 40, 800},      {&vietnamese, 1, 60, 600},
        {&wide, 1, 30, 200},         {&small, 190, 420, 250},     {&letters, 195, 700, 300},
        {&vietnamese, 200, 500, 200}, {&letters, 1, 30, 150},  // short against long below
    };

    std::vector<std::pair<std::u32string, std::u32string>> pairs;
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        const Kind& kind = kinds[k];
        std::uniform_int_distribution<std::size_t> length(kind.min_length, kind.max_length);
        for (int n = 0; n < kind.count; ++n) {
            std::u32string a = random_text(random, *kind.alphabet, length(random));
            // About one pair in three is unrelated; the rest are edited copies, which give long
            // matching blocks and ratios well away from zero.
            std::u32string b = random() % 3 == 0 ? random_text(random, *kind.alphabet, length(random))
                                                 : mutate(random, a, *kind.alphabet);
            // Only the last group of the table gets here, so a group added after it would take
            // over this role. The second text drawn above is discarded for one of 200 to 499
            // characters, set against a first text of 1 to 30.
            if (k + 1 == std::size(kinds)) b = random_text(random, *kind.alphabet, 200 + random() % 300);
            // The ratio depends on argument order, because difflib looks for frequent characters
            // in the second text only. Swapping every other pair puts the long text on both sides.
            if (n % 2) std::swap(a, b);
            pairs.emplace_back(std::move(a), std::move(b));
        }
    }
    // Texts right at the frequent-character limit: 200 characters, 'a' three and four times.
    for (int extra = 0; extra < 2; ++extra) {
        // From 200 characters on, difflib ignores a character of the second text that occurs more
        // than length / 100 + 1 times, here more than 3. The first pass puts 'a' at 1, 41 and 81,
        // which still counts; the second adds 121, and the fourth 'a' makes it frequent. 'x' is
        // frequent in both.
        std::u32string b(200, U'x');
        for (int n = 0; n < 3 + extra; ++n) b[static_cast<std::size_t>(40 * n + 1)] = U'a';
        pairs.emplace_back(U"aaaa", b);
        pairs.emplace_back(U"xaxxxxa", b);
        // Grows the text to 203 characters, where the limit is still 3, and adds one more 'a'. In
        // the first pass this alone takes 'a' from three to four, over the limit, while 'y' and
        // 'z' stay rare.
        b.push_back(U'y');
        b.push_back(U'z');
        b.push_back(U'a');
        pairs.emplace_back(b.substr(100), b);
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path input = fs::path(dir.path().toStdString()) / "pairs.txt";
    {
        // The enclosing block closes the stream, so all the lines are on disk before Python opens
        // the file.
        std::ofstream out(input, std::ios::binary);
        for (const auto& [a, b] : pairs) out << hex_utf8(a) << '|' << hex_utf8(b) << '\n';
    }
    // repr prints a float so that it reads back as the same double, which is what allows the exact
    // comparison below. With -c, the first argument after the script is sys.argv[1], the input
    // path.
    const std::string script =
        "import sys, difflib\n"
        "with open(sys.argv[1]) as f:\n"
        "    for line in f:\n"
        "        a, b = (bytes.fromhex(x).decode('utf-8') for x in line.rstrip('\\n').split('|'))\n"
        "        print(repr(difflib.SequenceMatcher(None, a, b).ratio()))\n";
    // A machine without the interpreter fails here instead of skipping, so the comparison can't
    // drop out unnoticed.
    ASSERT_TRUE(fs::exists("/usr/bin/python3")) << "/usr/bin/python3 is needed to check the ratio";
    const platform::ProcessResult python = platform::run_process({"/usr/bin/python3", "-c", script, input.string()},
                                                                 {.timeout_seconds = 120.0});
    ASSERT_TRUE(python.ok()) << python.start_error << python.stderr_data;

    std::istringstream lines(python.stdout_data);
    std::string line;
    std::size_t index = 0;
    int differing = 0;
    while (std::getline(lines, line)) {
        // Stops before an index past the end if Python prints more lines than there are pairs.
        // Fewer lines are caught by the count after the loop.
        ASSERT_LT(index, pairs.size());
        const std::optional<double> expected = core::parse_double(line);
        ASSERT_TRUE(expected) << line;
        const double ours = similarity_ratio(pairs[index].first, pairs[index].second);
        // Exact inequality on purpose: the result must be the same double, not a near one. Only
        // the first five differences are printed in full, but all of them are counted for the
        // final check.
        if (ours != *expected && ++differing <= 5)
            ADD_FAILURE() << "pair " << index << ": ours " << ours << ", difflib " << *expected << "\n  a="
                          << hex_utf8(pairs[index].first) << "\n  b=" << hex_utf8(pairs[index].second);
        ++index;
    }
    EXPECT_EQ(index, pairs.size());
    EXPECT_EQ(differing, 0);
}

// Two characters match out of 2 + 3, so the ratio is 4 / 5 = 0.8. Counted in UTF-16 units it would
// be 2 * 3 / 7, about 0.857.
TEST(SimilarityRatio, TextFormCountsCodePoints) {
    // "😀" is two UTF-16 units but one character.
    EXPECT_DOUBLE_EQ(similarity_ratio(QStringLiteral(u"a😀"), QStringLiteral(u"a😀b")), 2.0 * 2 / 5);
    // Two empty texts count as equal; the formula alone would divide zero by zero.
    EXPECT_DOUBLE_EQ(similarity_ratio(QString(), QString()), 1.0);
    EXPECT_DOUBLE_EQ(similarity_ratio(QStringLiteral("abc"), QString()), 0.0);
}

// ---- signatures and scores ----------------------------------------------------------------------

struct SignatureCase {
    const char16_t* name;
    const char16_t* signature;
};

// The rows fix the edges of what is dropped. Key codes run from 1 to 12 with A or B in either
// case, so 12B and 10a go while 13A and 0A stay. Whole numbers from 60 to 249 go, while 59 and 250
// stay. Both need a word boundary, and an underscore is no boundary, so "Track_8A_128" keeps its
// parts. In "128.5bpm" the dot ends the 128, which leaves "5bpm".
TEST(RelinkSignature, Table) {
    const SignatureCase cases[] = {
        {u"Artist - Title (Extended Mix) [8A - 128 BPM].mp3", u"artist title extended mix"},
        {u"08A - 124.5 - Deep Key Energy 7 - Song_Name.mp3", u"deep 7 song name"},
        {u"Top 100 Hits 2014 - 59 60 249 250.mp3", u"top hits 2014 59 250"},
        {u"12B 13A 0A 10a.mp3", u"13a 0a"},
        {u"Track_8A_128.mp3", u"track 8a 128"},
        {u"128bpm Đêm Nay.mp3", u"128bpm em nay"},
        {u"Song 128.5bpm.mp3", u"song 5bpm"},
        {u"Song 128,25 - 99.9.flac", u"song"},
        {u"a [b [c] d] e.mp3", u"a d e"},
        {u"Open [bracket 8A.mp3", u"open bracket"},
        {u"Привет мир 8A 128.mp3", u""},
        {u"Sơn Tùng - Chúng Ta Của Hiện Tại (8A 128 BPM).mp3", u"son tung chung ta cua hien tai"},
        {u"STRASSE Straße.wav", u"strasse strasse"},
        // Letters of every script are word characters: no boundary before the code or number.
        {u"Đ8A.mp3", u"8a"},
        {u"ł128 Mix.mp3", u"128 mix"},
        // A digit of another script is a digit: 6٥ is a BPM-like number.
        {u"Mix 6٥.mp3", u"mix"},
        {u"tempo_key energy KEY.mp3", u"tempo key"},
        // Only the last extension goes, and a leading or trailing dot is part of the name.
        {u"a.b.c", u"a b"},
        {u".hidden", u"hidden"},
        {u"name.", u"name"},
        {u"", u""},
    };
    for (const SignatureCase& c : cases) {
        const QString name = QString::fromUtf16(c.name);
        // The empty name in the last row makes a path that ends in a slash, whose file name is
        // empty. Its signature must be empty too and must not fall back to the folder's name.
        const fs::path path = fs::path("/music/folder") / name.toStdString();
        EXPECT_EQ(_relink_name_signature(path).toStdString(), QString::fromUtf16(c.signature).toStdString()) << name.toStdString();
    }
}

struct ScoreCase {
    const char16_t* missing;
    const char16_t* candidate;
    double score;
};

// A signature contained in the other gives 0.97. The token formula is 0.78 * shared / smaller set
// + 0.22 * shared / union: "artist title extended mix" against "title artist" gives 0.78 * 2/2 +
// 0.22 * 2/4 = 0.89. For the remix the character ratio wins: 18 characters match out of 20 + 25,
// so 36 / 45 = 0.8. The "abcdef" row expects 0 although five of six letters agree.
TEST(RelinkNameScore, Table) {
    const ScoreCase cases[] = {
        {u"love.mp3", u"glove story.mp3", 0.97},
        {u"Đêm Nay.mp3", u"Dem Nay.mp3", 0.97},
        {u"Artist - Title (Extended Mix).mp3", u"Title - Artist.mp3", 0.78 * 1.0 + 0.22 * 0.5},
        {u"DJ Alpha - Night Drive.mp3", u"DJ Alfa - Night Drive (Remix).mp3", 0.8},
        {u"abcdef.mp3", u"abcdeg.mp3", 0.0},
        {u"Song [8A].mp3", u"song - 128 BPM.wav", 1.0},
        {u"8A 128.mp3", u"8A 128.mp3", 0.0},  // empty signatures never match
        {u"Song.mp3", u"8A.mp3", 0.0},
        // The orderless ratio: the same words in another order.
        {u"b a c.mp3", u"c b a.mp3", 1.0},
    };
    for (const ScoreCase& c : cases) {
        // Folders differ in every pair, and in some rows the extension does too, yet scores of 1.0
        // are expected: only the signatures count.
        const fs::path missing = fs::path("/old") / QString::fromUtf16(c.missing).toStdString();
        const fs::path candidate = fs::path("/new") / QString::fromUtf16(c.candidate).toStdString();
        EXPECT_NEAR(_relink_name_score(missing, candidate), c.score, 1e-12)
            << missing.filename() << " / " << candidate.filename();
    }
    // 'DJ Alpha - Night Drive' against the remix: the token formula alone would give 0.695.
    EXPECT_NEAR(0.78 * (3.0 / 4) + 0.22 * (3.0 / 6), 0.695, 1e-12);
}

// A pick needs a score of at least 0.7 and a lead of 0.06, unless the score is so high that the
// lead no longer matters; 0.96 still needs one and 0.97 does not. Equal scores at the top are
// therefore accepted, and the ranking order decides between them.
TEST(RelinkPick, Thresholds) {
    struct Case {
        double best;
        double second;
        bool taken;
    };
    const Case cases[] = {
        {0.7, 0.0, true},     // exactly at the floor with a clear lead
        {0.7, 0.64, false},   // 0.7 - 0.64 is below 0.06 as well
        {0.7, 0.6, true},
        {0.69999, 0.0, false},
        {0.96, 0.90, false},  // the difference is just below 0.06 in double precision
        {0.97, 0.96, true},   // sure enough to need no lead
        {0.97, 0.97, true},
        {0.85, 0.84, false},
        {1.0, 1.0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relink_pick_is_clear(c.best, c.second), c.taken) << c.best << " over " << c.second;
}

// ---- files --------------------------------------------------------------------------------------

class RelinkFiles : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running. The root is resolved once because
    // the tests compare whole paths, and a temporary folder reached through a link could otherwise
    // give one file two spellings.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = resolved_path(fs::path(dir_.path().toStdString()));
    }

    fs::path wav(const fs::path& relative, double seconds) { return support::make_wav(root_ / relative, seconds); }
    fs::path text_file(const fs::path& relative) { return support::make_text_file(root_ / relative); }

    // Makes a record only; no file is created or opened, so the path can point to a place that is
    // gone. Without a duration the record stands for a track whose length is unknown.
    static TrackPtr track(const fs::path& path, std::optional<double> duration = std::nullopt) {
        auto record = std::make_shared<core::TrackResult>(path);
        record->duration = duration;
        return record;
    }

    // The same key is used to store a record in the track list and to look up its match, so both
    // must be built from the identical path.
    static QString key(const fs::path& path) { return QString::fromStdString(path.native()); }

    // Removes the folder and its files when destroyed. Each test has its own fixture object, so
    // files don't carry over between tests.
    QTemporaryDir dir_;
    fs::path root_;
};

// The score falls in a line from 1 at equal length to 0 at the tolerance, which is 2.5 % of the
// stored duration but at least 2 s. Stored 240 against 243 gives 1 - 3/6 = 0.5. For 60 s, 2.5 %
// would be 1.5 s, so the 2 s minimum applies and 61 gives 1 - 1/2 = 0.5.
TEST_F(RelinkFiles, DurationScores) {
    const fs::path long_file = wav("243.wav", 243);
    const fs::path short_file = wav("61.wav", 61);
    const fs::path text = text_file("notes.wav");
    ASSERT_EQ(tags::read_audio_duration(long_file), 243.0);

    struct Case {
        // An absent score and a score of 0.0 mean different things: nothing to compare, against
        // lengths that clearly disagree.
        std::optional<double> stored;
        fs::path candidate;
        std::optional<double> score;
    };
    const Case cases[] = {
        {240.0, long_file, 0.5},                  // tolerance 6 s (2.5 %)
        {60.0, short_file, 0.5},                  // tolerance 2 s
        {243.0, long_file, 1.0},
        {200.0, long_file, 0.0},                  // far beyond the tolerance
        {std::nullopt, long_file, std::nullopt},  // no stored duration
        {0.0, long_file, std::nullopt},
        {-5.0, long_file, std::nullopt},
        {240.0, text, std::nullopt},              // not audio
        {240.0, root_ / "gone.wav", std::nullopt},
    };
    for (const Case& c : cases) {
        const TrackPtr record = track(root_ / "old.wav", c.stored);
        const std::optional<double> score = _relink_duration_score(*record, c.candidate);
        // Compared before the values, so that an absent score isn't taken for 0.0 and the expected
        // value is read only when there is one.
        ASSERT_EQ(score.has_value(), c.score.has_value()) << c.candidate << " stored " << c.stored.value_or(-1);
        if (score) {
            EXPECT_NEAR(*score, *c.score, 1e-12) << c.candidate;
        }
    }
}

// Zero is treated differently on the two sides. A stored duration of 0 gives no score at all,
// while a candidate whose header states 0 s has a known length and so disagrees with the stored
// 300 s.
TEST_F(RelinkFiles, AHeaderOfNoLengthCountsAsZeroSeconds) {
    const fs::path empty = wav("empty.wav", 0);
    const std::optional<double> stated = tags::read_audio_duration(empty);
    ASSERT_TRUE(stated.has_value());
    ASSERT_EQ(*stated, 0.0);
    const TrackPtr record = track(root_ / "old.wav", 300.0);
    EXPECT_EQ(_relink_duration_score(*record, empty), 0.0);
}

// With a duration score the name weighs 0.72 and the duration 0.28: 0.576 + 0.14. Without a stored
// duration the name score stands alone at full weight, so a track of unknown length isn't marked
// down.
TEST_F(RelinkFiles, ConfidenceWeighsTheDurationWhenThereIsOne) {
    const fs::path candidate = wav("DJ Alfa - Night Drive (Remix).wav", 243);
    EXPECT_NEAR(_relink_confidence(*track(root_ / "DJ Alpha - Night Drive.wav", 240.0), candidate),
                0.72 * 0.8 + 0.28 * 0.5, 1e-12);  // 0.716
    EXPECT_NEAR(_relink_confidence(*track(root_ / "DJ Alpha - Night Drive.wav"), candidate), 0.8, 1e-12);
}

// The track list holds the missing tracks and one that is still present, while only the missing
// ones are passed for matching. The present one matters because its file must not be given away,
// not even through a link.
TEST_F(RelinkFiles, PairingOnAFolder) {
    // The old locations are gone; the files now live under new/.
    const fs::path moved = wav("new/a/Artist - Title.wav", 20);
    const fs::path suffixed = wav("new/b/8A - 128 - Other Song (Extended Mix) [BPM 128].wav", 30);
    const fs::path remix = wav("new/c/DJ Alfa - Night Drive (Remix).wav", 60);
    const fs::path edit = wav("new/c/DJ Alfa - Night Drive (Edit).wav", 30);
    const fs::path alpha = wav("new/d/Sunrise Alpha (Remix).wav", 10);
    const fs::path alpha_edit = wav("new/d/Sunrise Alpha (Edit).wav", 10);
    const fs::path listed = wav("listed/Kept Song.wav", 10);
    const fs::path listed_copy = wav("new/e/Kept Song.wav", 10);
    const fs::path listed_link = root_ / "new/e/Linked Song.wav";
    // Must come after the copy in new/e is made, since creating a link needs its folder to exist.
    fs::create_symlink(listed, listed_link);

    TrackList results;
    const TrackPtr kept = track(listed, 10.0);
    const TrackPtr by_name = track(root_ / "old/Artist - Title.mp3", 999.0);  // duration disagrees
    const TrackPtr by_suffix = track(root_ / "old/Other Song (Extended Mix).wav");
    // By name alone the edit would lead slightly, 36 / 44 = 0.818 against 0.8, too close to pick.
    // The 60 s length turns it round: 0.72 * 0.8 + 0.28 = 0.856 for the remix, against 0.72 *
    // 0.818 = 0.589 for the 30 s edit.
    const TrackPtr by_duration = track(root_ / "old/DJ Alpha - Night Drive.wav", 60.0);
    const TrackPtr ambiguous = track(root_ / "old/Sunrise Alfa.wav");
    const TrackPtr copy_of_kept = track(root_ / "old/Kept Song.wav");
    const TrackPtr linked = track(root_ / "old/Linked Song.wav");
    for (const TrackPtr& record : {kept, by_name, by_suffix, by_duration, ambiguous, copy_of_kept, linked})
        results.set(key(record->path), record);

    const std::vector<fs::path> candidates = {moved, suffixed, remix, edit, alpha, alpha_edit, listed_copy, listed_link};
    std::vector<std::pair<std::size_t, std::size_t>> ticks;
    const RelinkMatches matches =
        _find_relink_matches(results, {by_name, by_suffix, by_duration, ambiguous, copy_of_kept, linked}, candidates,
                             [&](std::size_t done, std::size_t total) { ticks.emplace_back(done, total); });

    EXPECT_EQ(matches.find(key(by_name->path)), moved);            // the one file of its signature
    EXPECT_EQ(matches.find(key(by_suffix->path)), suffixed);       // key and BPM words ignored
    EXPECT_EQ(matches.find(key(by_duration->path)), remix);        // names alike, the duration decides
    EXPECT_EQ(matches.find(key(ambiguous->path)), std::nullopt);   // 0.73 against 0.71: left to the user
    EXPECT_EQ(matches.find(key(copy_of_kept->path)), listed_copy); // a second file of that name is free
    EXPECT_EQ(matches.find(key(linked->path)), std::nullopt);      // a link to a listed track's file is not
    EXPECT_EQ(matches.size(), 4u);
    // Matched in track order.
    std::vector<QString> order;
    for (const auto& [k, path] : matches) order.push_back(k);
    EXPECT_EQ(order, (std::vector<QString>{key(by_name->path), key(by_suffix->path), key(by_duration->path),
                                           key(copy_of_kept->path)}));
    ASSERT_FALSE(ticks.empty());
    // The total counts missing tracks, not the eight candidates, and the last tick reaches it even
    // though two tracks stay unmatched.
    EXPECT_EQ(ticks.back(), std::make_pair(std::size_t{6}, std::size_t{6}));
}

// Both "Song" tracks have the signature "song" and would fit the single file equally well. The
// first in order takes it and the second stays unmatched. The listed file is offered as a
// candidate here and fits the missing "Other" by name, but it already belongs to a present track.
TEST_F(RelinkFiles, AFileGoesToOneTrackAndTheListedOnesAreNeverProposed) {
    const fs::path song = wav("new/Song.wav", 10);
    const fs::path listed = wav("listed/Other.wav", 10);
    TrackList results;
    const TrackPtr first = track(root_ / "old1/Song.wav");
    const TrackPtr second = track(root_ / "old2/Song [8A].wav");
    const TrackPtr present = track(listed);
    const TrackPtr other_missing = track(root_ / "old/Other.wav");
    for (const TrackPtr& record : {first, second, present, other_missing}) results.set(key(record->path), record);

    const RelinkMatches matches = _find_relink_matches(results, {first, second, other_missing}, {song, listed});
    EXPECT_EQ(matches.find(key(first->path)), song);
    EXPECT_EQ(matches.find(key(second->path)), std::nullopt);
    EXPECT_EQ(matches.find(key(other_missing->path)), std::nullopt);
    EXPECT_TRUE(_find_relink_matches(results, {first}, {}).empty());
}

TEST_F(RelinkFiles, TwoFilesOfOneSignatureGoToTheFirstFoldedName) {
    // Without durations both score 1.0; the case-folded file names decide ("song.wav" before
    // "song_.wav", though "SONG_.wav" comes first as written).
    const fs::path upper = wav("x/SONG_.wav", 10);
    // The names are chosen so that neither the folder order (x before y) nor the order of the
    // candidate list would pick this file; both favour the other one. After folding, '.' sorts
    // before '_'.
    const fs::path lower = wav("y/song.wav", 12);
    TrackList results;
    const TrackPtr missing = track(root_ / "old/Song.wav");
    results.set(key(missing->path), missing);
    EXPECT_EQ(_find_relink_matches(results, {missing}, {upper, lower}).find(key(missing->path)), lower);
    // The same file listed twice is two entries, so no shortcut; it still wins the ranking.
    const RelinkMatches twice = _find_relink_matches(results, {missing}, {upper, upper});
    EXPECT_EQ(twice.find(key(missing->path)), upper);
}

}  // namespace
}  // namespace korvane::mainwindow
