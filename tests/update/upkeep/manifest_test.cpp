// Dotted versions, the manifest check and the version decision.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/json.hpp"
#include "update/dotted_version.hpp"
#include "update/upkeep.hpp"
#include "upkeep_support.hpp"

namespace korvane::update {
namespace {

using core::Json;
using testing_support::kDigest;
using testing_support::kHosts;
using testing_support::payload_with;

// ------------------------------------------------------------------ dotted versions

struct Order {
    const char* older;
    const char* newer;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as Order. Without it a failing row would be printed as raw bytes instead of "2.5.9 < 2.5.10".
void PrintTo(const Order& o, std::ostream* os) { *os << o.older << " < " << o.newer; }

class VersionOrder : public ::testing::TestWithParam<Order> {};

// Both texts are parsed once and then compared in both directions and for equality, so the three
// operators have to agree with one another. The older version must be the first member of the
// pair; a swapped row fails.
TEST_P(VersionOrder, OlderComparesLess) {
    const auto a = DottedVersion::parse(GetParam().older);
    const auto b = DottedVersion::parse(GetParam().newer);
    EXPECT_TRUE(a < b) << GetParam().older << " < " << GetParam().newer;
    EXPECT_TRUE(b > a);
    EXPECT_FALSE(a == b);
}

// Components compare as numbers: as text, "2.5.10" would sort before "2.5.9". Within one release
// the rows fix the order dev, a, b, rc, the plain release, post. A dev suffix sits just below
// whatever it is attached to, so 2.6.0a1.dev1 comes before 2.6.0a1, and 2.6.0.post1.dev1 falls
// between 2.6.0 and 2.6.0.post1. The first component of the last row does not fit in 64 bits, so
// parsing or comparing through a fixed-width integer would break it.
INSTANTIATE_TEST_SUITE_P(Table, VersionOrder,
                         ::testing::Values(Order{"2.5.9", "2.5.10"}, Order{"2.5.3", "2.6"}, Order{"2.9", "2.10.0"},
                                           Order{"1.99.99", "2"}, Order{"2.6.0.dev1", "2.6.0a1"},
                                           Order{"2.6.0a1", "2.6.0a2"}, Order{"2.6.0a9", "2.6.0b1"},
                                           Order{"2.6.0b1", "2.6.0rc1"}, Order{"2.6.0rc1", "2.6.0"},
                                           Order{"2.6.0", "2.6.0.post1"}, Order{"2.6.0.post1", "2.6.0.post2"},
                                           Order{"2.6.0.dev1", "2.6.0.dev2"}, Order{"2.6.0a1.dev1", "2.6.0a1"},
                                           Order{"2.6.0.post1.dev1", "2.6.0.post1"},
                                           Order{"2.6.0", "2.6.0.post1.dev1"}, Order{"2.5.99", "2.6.0.dev1"},
                                           Order{"2.5.3", "99999999999999999999999.0"}));

struct Same {
    const char* a;
    const char* b;
};

void PrintTo(const Same& s, std::ostream* os) { *os << s.a << " == " << s.b; }

class VersionEqual : public ::testing::TestWithParam<Same> {};

// The comparison is made on the parsed values, not on the texts, so two spellings of one version
// have to end up as equal values.
TEST_P(VersionEqual, CompareEqual) {
    EXPECT_TRUE(DottedVersion::parse(GetParam().a) == DottedVersion::parse(GetParam().b))
        << GetParam().a << " == " << GetParam().b;
}

// What the rows treat as equal: missing trailing components count as zero, one leading v in either
// case is dropped, blanks around the text are ignored, suffix letters may be upper case, and
// leading zeros do not change a number, in a suffix either (a01 is a1).
INSTANTIATE_TEST_SUITE_P(Table, VersionEqual,
                         ::testing::Values(Same{"2.5", "2.5.0"}, Same{"2", "2.0.0.0"}, Same{"v2.5.3", "2.5.3"},
                                           Same{" 2.5.3 ", "2.5.3"}, Same{"2.6.0RC1", "2.6.0rc1"},
                                           Same{"V2.6.0.POST1", "2.6.0.post1"}, Same{"02.05", "2.5"},
                                           Same{"2.6.0a01", "2.6.0a1"}));

class VersionInvalid : public ::testing::TestWithParam<const char*> {};

// Rejection has to come as InvalidVersion; another exception type is not caught here and fails the
// test. FAIL() records the failure and returns, so it does not end up in the handler below.
TEST_P(VersionInvalid, FailsNamingTheText) {
    try {
        DottedVersion::parse(GetParam());
        FAIL() << "accepted '" << GetParam() << "'";
    } catch (const InvalidVersion& e) {
        // The text is searched for together with its quotes. For the empty parameter this looks
        // for two adjacent quotes, so even that message has to show what was refused.
        EXPECT_NE(std::string(e.what()).find("'" + std::string(GetParam()) + "'"), std::string::npos) << e.what();
    }
}

// Grouped by rule: a dot needs a number on both sides ("2.", ".2", "2..5"), a suffix needs its own
// number ("2.6.0rc", "2.6.0.post"), and only the spellings of the order table count, so "c1" and
// "-rc1" fail. A dev part may follow a post part but not precede it: "2.6.0.dev1.post1" is refused
// here while 2.6.0.post1.dev1 is valid above. Blanks are tolerated around a version, not inside
// it.
INSTANTIATE_TEST_SUITE_P(Table, VersionInvalid,
                         ::testing::Values("", " ", "latest", "2.x", "2.", ".2", "2..5", "v", "2.6.0rc", "2.6.0c1",
                                           "2.6.0-rc1", "2.6.0.post", "2.6.0.dev", "2.6.0 rc1", "2.6.0rc1.post",
                                           "2.6.0.dev1.post1", "vv2", "2.5.3/", "-2"));

// ------------------------------------------------------------------ the manifest check

TEST(ParseManifest, NormalisesEveryMember) {
    // Only the members listed here are replaced or added. The versions checked below, 2.6.0 and
    // 2.0, come from the payload that payload_with starts from.
    const Json payload = payload_with({{"sha256", Json(std::string(64, 'A'))},
                                       {"release_notes", Json(Json::Array{Json("Sửa lỗi"), Json(3), Json(1.5)})},
                                       {"mandatory", Json("false")},
                                       {"size", Json(" 1048576 ")},
                                       {"published_at", Json("2026-01-02T00:00:00Z")},
                                       {"signer_thumbprint", Json("ab cd ef 01")},
                                       {"unknown", Json("ignored")}});
    // The host set is passed explicitly because the default one is empty in this build, and with
    // it the download address would be refused.
    const UpdateManifest m = UpdateService::_parse_manifest(payload, kHosts);
    EXPECT_EQ(m.latest_version, "2.6.0");
    EXPECT_EQ(m.minimum_supported_version, "2.0");
    EXPECT_TRUE(m.mandatory);  // the text "false" is a non-empty value
    // The digest is stored in lower case, the form re_full_sha256 accepts, so upper-case input has
    // to be converted while parsing.
    EXPECT_EQ(m.sha256, std::string(64, 'a'));
    EXPECT_EQ(m.size, 1048576);
    // Numbers inside the list become their text, 3 as "3" and 1.5 as "1.5". A number in place of
    // the whole list is refused; see the notes_number row below.
    EXPECT_EQ(m.release_notes, (std::vector<std::string>{"Sửa lỗi", "3", "1.5"}));
    EXPECT_EQ(m.published_at, "2026-01-02T00:00:00Z");
    // Blanks are removed and letters raised: "ab cd ef 01" becomes "ABCDEF01", so two ways of
    // writing one thumbprint compare equal.
    EXPECT_EQ(m.signer_thumbprint, "ABCDEF01");
}

TEST(ParseManifest, RecordsAreValuesWithDefaults) {
    // signer_thumbprint is left out on purpose: the next check reads the default that the record
    // itself supplies.
    const UpdateManifest a{.latest_version = "2.6.0", .minimum_supported_version = "2.0", .mandatory = false,
                           .download_url = "https://u/x", .sha256 = kDigest, .size = 0, .release_notes = {},
                           .published_at = "", .policy_expires_at = ""};
    EXPECT_EQ(a.signer_thumbprint, "");
    const UpdateManifest b = a;
    EXPECT_EQ(a, b);
    // Leaves out manifest and offline, so their defaults are what the two checks below see. The
    // last two checks then show that equality covers the message as well.
    const UpdateDecision d{.allowed = true, .update_available = false, .force_update = false, .message = "x"};
    EXPECT_FALSE(d.manifest.has_value());
    EXPECT_FALSE(d.offline);
    EXPECT_EQ(d, (UpdateDecision{.allowed = true, .update_available = false, .force_update = false, .message = "x"}));
    EXPECT_NE(d, (UpdateDecision{.allowed = true, .update_available = false, .force_update = false, .message = "y"}));
}

struct MemberCase {
    // Also used as the suffix of the generated test name, so it must be unique and hold only
    // letters, digits and underscores. A name starting with "missing" changes what the test does
    // with a null value.
    const char* name;
    const char* key;
    // Stored in the payload under key as it is, null included, except in the "missing" rows, where
    // the key is removed.
    Json value;
    // What is expected: "ok:<field text>", "msg:<message>" for a validation failure with that exact
    // text, "value" (some other validation failure), "type", "version", "key".
    std::string expect;
};

void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.name; }

// Turns one member of the manifest into text, so that a single column of the table can hold the
// expected result whatever the member's type.
std::string field_text(const UpdateManifest& m, const std::string& key) {
    if (key == "sha256") return m.sha256;
    // The accepted address is kept exactly as it was written: the rows with a capital scheme, a
    // capital host, a trailing dot or an explicit port 443 expect it back unchanged. Normalising
    // is for the host comparison only.
    if (key == "download_url") return m.download_url;
    // A real number is cut toward zero, 12.9 to 12 and -12.9 to -12, while the text "12.5" is
    // refused because text has to hold a whole number. 1e300 lies outside the integer range and is
    // a validation failure. A negative size passes at this stage; the download refuses it later.
    if (key == "size") return std::to_string(m.size);
    if (key == "release_notes") {
        std::string out;
        // The brackets keep the notes apart: "a" and "b" give "[a][b]", which one note "ab" could
        // not produce. An empty list gives the empty text.
        for (const auto& note : m.release_notes) out += "[" + note + "]";
        return out;
    }
    if (key == "mandatory") return m.mandatory ? "true" : "false";
    // Stricter than the minimum version: " 2.6.0" with a blank is refused here although
    // DottedVersion accepts it, whereas " 2.0 " is kept for the minimum. The latest version
    // becomes part of file and folder names in the update folder, so its text has to be exact.
    if (key == "latest_version") return m.latest_version;
    if (key == "minimum_supported_version") return m.minimum_supported_version;
    // No row expects this text, so a row for a member that is not handled above fails instead of
    // passing unnoticed.
    return "?";
}

// Both constants carry the "msg:" prefix so that they can stand in the expect column directly.
// Where the bare message is needed, substr(4) cuts those four characters off.
const std::string kUrlMessage = "msg:Download URL phải là HTTPS trên miền chính thức của KORVANE.";
const std::string kDigestMessage = "msg:Manifest thiếu SHA-256 hợp lệ.";

class ManifestMember : public ::testing::TestWithParam<MemberCase> {};

// Changes one member of a valid payload, parses it, and maps the result or the exception type to
// the words of the expect column. The handlers are tried from top to bottom, so the general
// core::ValueError has to stay last; placed first, it would also take the types derived from it.
TEST_P(ManifestMember, ConvertsOrRejects) {
    const MemberCase& c = GetParam();
    Json payload = payload_with({});
    // Separates an absent key from a null value. "missing_latest" removes the key and expects
    // "key"; "latest_null" stores null and expects "type". "digest_missing" and "url_missing" do
    // not begin with "missing", so they store null.
    if (c.value.is_null() && std::string(c.name).starts_with("missing"))
        payload.as_object().erase(c.key);
    else
        payload[c.key] = c.value;
    const std::string& expect = c.expect;
    try {
        const UpdateManifest m = UpdateService::_parse_manifest(payload, kHosts);
        // Fatal, so that a row which should have been refused stops here and its expect text is
        // not cut and compared as if it held a field value.
        ASSERT_TRUE(expect.starts_with("ok:")) << "accepted, expected " << expect;
        EXPECT_EQ(field_text(m, c.key), expect.substr(3));
    } catch (const ManifestKeyError&) {
        EXPECT_EQ(expect, "key");
    } catch (const InvalidVersion&) {
        EXPECT_EQ(expect, "version");
    } catch (const ManifestTypeError&) {
        EXPECT_EQ(expect, "type");
    } catch (const core::ValueError& e) {
        if (expect.starts_with("msg:"))
            EXPECT_EQ(e.what(), expect.substr(4));
        else {
            EXPECT_EQ(expect, "value") << e.what();
            // A "value" row is an address that cannot be taken apart at all, such as port 44x or
            // 70000. It has to fail differently from a readable address on the wrong host or port,
            // which gives kUrlMessage.
            EXPECT_NE(std::string(e.what()), kUrlMessage.substr(4));
        }
    }
}

// The less obvious address rows: "url_suffix_host" begins with the official host but belongs to
// another domain, so the host must be compared as a whole and not as a prefix; "url_query_only"
// has its slash in the query, which is no path; "url_empty_user" has nothing before the @ and is
// still refused. The digest rows sit one character below and above 64, plus one letter that is no
// hexadecimal digit. For mandatory, zero and an empty list count as false.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestMember,
    ::testing::Values(
        MemberCase{"digest_upper", "sha256", Json(std::string(63, '0') + "F"), "ok:" + std::string(63, '0') + "f"},
        MemberCase{"digest_63", "sha256", Json(std::string(63, 'a')), kDigestMessage},
        MemberCase{"digest_65", "sha256", Json(std::string(65, 'a')), kDigestMessage},
        MemberCase{"digest_g", "sha256", Json(std::string(63, 'a') + "g"), kDigestMessage},
        MemberCase{"digest_missing", "sha256", Json(), kDigestMessage},
        MemberCase{"digest_number", "sha256", Json(5), kDigestMessage},
        MemberCase{"url_caps_scheme", "download_url", Json("HTTPS://update.korvane.test/p.zip"),
                   "ok:HTTPS://update.korvane.test/p.zip"},
        MemberCase{"url_caps_host", "download_url", Json("https://UPDATE.Korvane.TEST/p.zip"),
                   "ok:https://UPDATE.Korvane.TEST/p.zip"},
        MemberCase{"url_trailing_dot", "download_url", Json("https://www.update.korvane.test./p.zip"),
                   "ok:https://www.update.korvane.test./p.zip"},
        MemberCase{"url_port_443", "download_url", Json("https://update.korvane.test:443/p.zip"),
                   "ok:https://update.korvane.test:443/p.zip"},
        MemberCase{"url_http", "download_url", Json("http://update.korvane.test/p.zip"), kUrlMessage},
        MemberCase{"url_other_host", "download_url", Json("https://evil.test/p.zip"), kUrlMessage},
        MemberCase{"url_suffix_host", "download_url", Json("https://update.korvane.test.evil.test/p.zip"), kUrlMessage},
        MemberCase{"url_user", "download_url", Json("https://user@update.korvane.test/p.zip"), kUrlMessage},
        MemberCase{"url_empty_user", "download_url", Json("https://@update.korvane.test/p.zip"), kUrlMessage},
        MemberCase{"url_password", "download_url", Json("https://:secret@update.korvane.test/p.zip"), kUrlMessage},
        MemberCase{"url_port_8443", "download_url", Json("https://update.korvane.test:8443/p.zip"), kUrlMessage},
        MemberCase{"url_no_path", "download_url", Json("https://update.korvane.test"), kUrlMessage},
        MemberCase{"url_query_only", "download_url", Json("https://update.korvane.test?x=/a"), kUrlMessage},
        MemberCase{"url_missing", "download_url", Json(), kUrlMessage},
        MemberCase{"url_blank_inside", "download_url", Json("https://update.korvane.test/a b"), kUrlMessage},
        MemberCase{"url_bad_port", "download_url", Json("https://update.korvane.test:44x/p.zip"), "value"},
        MemberCase{"url_port_range", "download_url", Json("https://update.korvane.test:70000/p.zip"), "value"},
        MemberCase{"url_bracket", "download_url", Json("https://[update.korvane.test/p.zip"), "value"},
        MemberCase{"notes_text", "release_notes", Json("Một dòng"), "ok:[Một dòng]"},
        MemberCase{"notes_two", "release_notes", Json(Json::Array{Json("a"), Json("b")}), "ok:[a][b]"},
        MemberCase{"notes_null", "release_notes", Json(nullptr), "ok:"},
        MemberCase{"notes_number", "release_notes", Json(3), "type"},
        MemberCase{"notes_true", "release_notes", Json(true), "type"},
        MemberCase{"notes_object", "release_notes", Json(Json::Object{{"a", Json(1)}}), "type"},
        MemberCase{"notes_nested_list", "release_notes", Json(Json::Array{Json(Json::Array{Json("x")})}), "type"},
        MemberCase{"size_text", "size", Json("1048576"), "ok:1048576"},
        MemberCase{"size_real", "size", Json(12.9), "ok:12"},
        MemberCase{"size_negative_real", "size", Json(-12.9), "ok:-12"},
        MemberCase{"missing_size", "size", Json(), "ok:0"},
        MemberCase{"size_text_real", "size", Json("12.5"), "value"},
        MemberCase{"size_huge_real", "size", Json(1e300), "value"},
        MemberCase{"size_list", "size", Json(Json::Array{Json(1)}), "type"},
        MemberCase{"size_object", "size", Json(Json::Object{{"a", Json(1)}}), "type"},
        MemberCase{"mandatory_zero", "mandatory", Json(0), "ok:false"},
        MemberCase{"mandatory_empty_list", "mandatory", Json::array(), "ok:false"},
        MemberCase{"mandatory_one", "mandatory", Json(1), "ok:true"},
        MemberCase{"missing_latest", "latest_version", Json(), "key"},
        MemberCase{"missing_minimum", "minimum_supported_version", Json(), "key"},
        MemberCase{"latest_word", "latest_version", Json("latest"), "version"},
        MemberCase{"latest_slash", "latest_version", Json("2.6.0/../../x"), "version"},
        MemberCase{"latest_plain_slash", "latest_version", Json("2.6/0"), "version"},
        MemberCase{"latest_blank", "latest_version", Json(" 2.6.0"), "version"},
        MemberCase{"latest_number", "latest_version", Json(3), "ok:3"},
        MemberCase{"latest_real", "latest_version", Json(2.5), "ok:2.5"},
        MemberCase{"latest_list", "latest_version", Json(Json::Array{Json("2.6.0")}), "type"},
        MemberCase{"latest_null", "latest_version", Json(nullptr), "type"},
        MemberCase{"minimum_blanks", "minimum_supported_version", Json(" 2.0 "), "ok: 2.0 "},
        MemberCase{"minimum_word", "minimum_supported_version", Json("2.x"), "version"}),
    [](const auto& info) { return std::string(info.param.name); });

// An array as the whole payload has to be reported as a wrong type, not as a missing key.
TEST(ParseManifest, PayloadThatIsNoObjectIsATypeFailure) {
    EXPECT_THROW(UpdateService::_parse_manifest(Json(Json::Array{}), kHosts), ManifestTypeError);
}

TEST(ParseManifest, BuildWithoutUpdateDomainAcceptsNoAddress) {
    // This build names no update domain: the default host set is empty.
    EXPECT_TRUE(OFFICIAL_UPDATE_HOSTS().empty());
    try {
        // The same payload parses when kHosts is passed, so the refusal can come only from the
        // empty default set. A build without hosts therefore accepts no package address, rather
        // than accepting them all.
        UpdateService::_parse_manifest(payload_with({}));
        FAIL();
    } catch (const core::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), kUrlMessage.substr(4));
    }
}

// ------------------------------------------------------------------ the decision

struct DecideCase {
    const char* current;
    const char* latest;
    const char* minimum;
    bool mandatory;
    // In this table allowed is the opposite of force: a start is blocked exactly when an update is
    // forced.
    bool allowed;
    // True only if latest is newer than current. It does not depend on minimum, so an update can
    // be forced while none is available.
    bool available;
    bool force;
    const char* message;
};

void PrintTo(const DecideCase& c, std::ostream* os) {
    *os << c.current << " against " << c.latest << " (minimum " << c.minimum << (c.mandatory ? ", mandatory)" : ")");
}

class Decide : public ::testing::TestWithParam<DecideCase> {};

// Builds a service that runs as version current, parses a manifest from the row, and compares the
// decision member by member.
TEST_P(Decide, Table) {
    const DecideCase& c = GetParam();
    testing_support::OfflineParts parts;
    const UpdateService service = parts.service(c.current);
    const Json payload = payload_with({{"latest_version", Json(c.latest)},
                                       {"minimum_supported_version", Json(c.minimum)},
                                       {"mandatory", Json(c.mandatory)}});
    const UpdateManifest m = UpdateService::_parse_manifest(payload, kHosts);
    // The offline flag may only be copied into the result. Running the row both ways shows that it
    // changes neither the verdict nor the message.
    for (bool offline : {false, true}) {
        const UpdateDecision d = service._decide(m, offline);
        EXPECT_EQ(d.allowed, c.allowed);
        EXPECT_EQ(d.update_available, c.available);
        EXPECT_EQ(d.force_update, c.force);
        EXPECT_EQ(d.message, c.message);
        EXPECT_EQ(d.manifest, m);
        EXPECT_EQ(d.offline, offline);
    }
}

// An update is forced in two cases: current is below minimum, or the policy is mandatory and
// latest is newer. Mandatory alone does nothing, as the rows with latest 2.5.3 and 2.5.0 show.
// With latest 2.5.0 and minimum 2.6, version 2.5.3 is blocked although nothing newer is offered.
// Versions are compared by value, so 2.5 is up to date against 2.5.0, and 2.6.0rc1 is older than
// 2.6.0.
INSTANTIATE_TEST_SUITE_P(
    Table, Decide,
    ::testing::Values(
        DecideCase{"2.5.3", "2.5.10", "2.0", false, true, true, false, "Có bản cập nhật mới."},
        DecideCase{"2.5.3", "2.5.3", "2.5.3", true, true, false, false, "Ứng dụng đã mới nhất."},
        DecideCase{"2.5.3", "2.5.0", "2.0", true, true, false, false, "Ứng dụng đã mới nhất."},
        DecideCase{"2.5.3", "2.6.1", "2.6", false, false, true, true,
                   "Phiên bản 2.5.3 không còn được hỗ trợ. Cần cập nhật lên 2.6.1."},
        DecideCase{"2.5.3", "2.5.0", "2.6", false, false, false, true,
                   "Phiên bản 2.5.3 không còn được hỗ trợ. Cần cập nhật lên 2.5.0."},
        DecideCase{"2.5.3", "2.6.0", "2.0", true, false, true, true,
                   "Phiên bản 2.5.3 không còn được hỗ trợ. Cần cập nhật lên 2.6.0."},
        DecideCase{"2.5", "2.5.0", "2.5.0", true, true, false, false, "Ứng dụng đã mới nhất."},
        DecideCase{"2.6.0rc1", "2.6.0", "2.0", false, true, true, false, "Có bản cập nhật mới."},
        DecideCase{"v2.5.3", "2.5.3.post1", "2.0", false, true, true, false, "Có bản cập nhật mới."}));

// Constructing the service with an unreadable version succeeds; the text is parsed when a decision
// is made, and the error surfaces there.
TEST(Decide, InvalidRunningVersionFails) {
    testing_support::OfflineParts parts;
    const UpdateService service = parts.service("dev-build");
    const UpdateManifest m = UpdateService::_parse_manifest(payload_with({}), kHosts);
    EXPECT_THROW(service._decide(m, false), InvalidVersion);
}

TEST(UpdateServiceSetUp, TouchesNothing) {
    testing_support::OfflineParts parts;
    // Two levels are missing, so the check below on the upper one notices even a partly created
    // path.
    const auto root = parts.dir / "not" / "there";
    const UpdateService service = parts.service("2.5.3", root);
    EXPECT_EQ(service.update_root(), root);
    EXPECT_EQ(service.current_version(), "2.5.3");
    EXPECT_EQ(service.platform_name(), "linux");
    EXPECT_FALSE(std::filesystem::exists(parts.dir / "not"));
    // The cached policy is stored under this name. If it changed, records already on disk would no
    // longer be found and an offline start would count as the first one.
    EXPECT_EQ(UpdateService::CACHE_NAME, "update-policy");
}

}  // namespace
}  // namespace korvane::update
