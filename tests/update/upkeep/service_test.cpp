// The update check and the package download against a real HTTPS server on the loopback interface:
// envelopes signed by a key made here, packages zipped here.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "online/loopback.hpp"
#include "update/upkeep.hpp"
#include "upkeep_support.hpp"

namespace korvane::update {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testing_support::hex;
using testing_support::KeyPair;
using testing_support::kHosts;
using testing_support::make_zip;
using testing_support::mode_of;
using testing_support::payload_with;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The expected texts are written out here and not taken from the code under test, so a change of
// wording there makes these tests fail.
const char* kPrefix = "Không thể xác minh chính sách cập nhật: ";
const char* kFirstRun = "Cần Internet để kiểm tra phiên bản ứng dụng lần đầu.";
const char* kClockBack = "Phát hiện thời gian Windows bị lùi.";
const char* kExpired = "Chính sách cập nhật offline đã hết hạn; cần kết nối Internet.";
const char* kTransferFailed = "Tải bản cập nhật thất bại; dữ liệu đã tải được giữ lại để tiếp tục.";
const char* kSizeMismatch = "Kích thước gói cập nhật không khớp manifest.";
const char* kDigestMismatch = "Không thể xác minh gói cập nhật: SHA-256 không khớp.";
// The clock table relies on payload_with({}) carrying this same instant as its policy_expires_at.
// If the two drift apart, the rows around the expiry fail.
const double kExpiry = 1893456000.0;  // 2030-01-01T00:00:00Z

Json route(int status, const std::string& body) {
    Json r = Json::object();
    r["status"] = status;
    r["body"] = body;
    return r;
}

// The body travels as hexadecimal text because a JSON string cannot hold arbitrary bytes. The
// action member is written only when one is given; without it the server sends the bytes as they
// are.
Json bytes_route(const std::string& bytes, const char* action = nullptr, int status = 200) {
    Json r = Json::object();
    r["status"] = status;
    r["hex"] = hex(bytes);
    r["type"] = "application/zip";
    if (action) r["action"] = action;
    return r;
}

// While it lives, no file of this process may grow past `bytes`: a write beyond fails (EFBIG)
// instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The signal is ignored before the limit is lowered. In the opposite order, a write
        // between the two steps could still end the process.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &old_action_);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undone in reverse order: the limit is lifted while SIGXFSZ is still ignored, and only then
    // does the old signal action return.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::sigaction(SIGXFSZ, &old_action_, nullptr);
    }
    // A copy would restore the limit a second time, possibly in the middle of another limit's
    // life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct sigaction old_action_ {};
    rlimit saved_{};
};

// Everything the tests of this file share: one key, one server, the packages it serves.
struct World {
    // Signs the policy envelopes. Online hands the same keys to its client side, which is why
    // those signatures verify.
    KeyPair keys;
    TempDir temp;
    std::string package;        // a Linux package: the program, a library, a large file
    std::string package_sha;
    // Small packages of other layouts, served under /pkg/<name>: their bytes and digests.
    std::map<std::string, std::pair<std::string, std::string>> layouts;
    std::unique_ptr<online::testing::LoopbackServer> server;

    World() {
        std::string large;
        // Takes the top byte of a 32-bit product that wraps, so neighbouring bytes differ and a
        // lost, repeated or shifted piece shows up in the digest. At 1.6 million bytes the package
        // exceeds one download chunk of 1 MiB but not two, which the progress counts below depend
        // on.
        for (unsigned i = 0; i < 1'600'000u; ++i) large += static_cast<char>((i * 2654435761u) >> 24);
        make_zip(temp.path / "p.zip", {{"KORVANE", "#!/bin/sh\necho new\n", 0100755},
                                       {"lib/", "", 040755, true},
                                       {"lib/libdata.so", large, 0100644},
                                       {"README", "Xin chào", 0100600}});
        package = read_file(temp.path / "p.zip");
        package_sha = file_sha256(temp.path / "p.zip");
        // Writes a package, then keeps its bytes for the server and its digest for the manifest,
        // both read from the same file so that they agree.
        const auto layout = [&](const std::string& name, const std::vector<testing_support::ZipEntry>& entries) {
            make_zip(temp.path / (name + ".zip"), entries);
            layouts[name] = {read_file(temp.path / (name + ".zip")), file_sha256(temp.path / (name + ".zip"))};
        };
        // The program lies one folder too deep, so the package is intact but has nothing to start
        // at its root.
        layout("bare", {{"sub/KORVANE", "x", 0100755}});
        layout("win", {{"DRELLIX.exe", "old"}, {"KORVANE.exe", "new"}});
        layout("mac", {{"KORVANE.app/Contents/MacOS/Quarne", "x", 0100755}});
        // The first bundle has no program; a later one would pass but is not looked at.
        layout("mac-empty", {{"KORVANE.app/Contents/Resources/x", "x"}, {"DRELLIX.app/Contents/MacOS/DRELLIX", "x", 0100755}});
        // A package that brings its own marker, claiming a version of its choice.
        layout("marker", {{"KORVANE", "x", 0100755}, {".vantorix-update.json", R"({"version": "9.9.9"})"}});
        // 4 MiB of zeros in a package of a few KB.
        layout("zeros", {{"KORVANE", "x", 0100755}, {"lib/zeros", std::string(4u << 20, '\0'), 0100644, false, true}});
        // A file 40 folders deep.
        std::string deep;
        for (int i = 0; i < 40; ++i) deep += "d/";
        layout("deep", {{"KORVANE", "x", 0100755}, {deep + "x", "x"}});
        // One member that unpacks to 4 MiB and claims 1,000 bytes.
        layout("lying", {{"KORVANE", std::string(4u << 20, '\0'), 0100755, false, true}});
        // Changing the declared size changes the bytes, so the digest is computed again from the
        // altered file. With the old digest the package would fail that check and the unpacking
        // would not be reached.
        layouts["lying"].first = testing_support::with_declared_size(layouts["lying"].first, 1000);
        write_file(temp.path / "lying.zip", layouts["lying"].first);
        layouts["lying"].second = file_sha256(temp.path / "lying.zip");

        Json routes = Json::object();
        // Puts one signed policy under its own path prefix. A test picks the server's behaviour by
        // the prefix it gives its client, so one server can play all the cases.
        const auto policy = [&](const char* prefix, const Json& envelope) {
            routes[std::string(prefix) + "/api/app/version"] = route(200, core::to_json(envelope));
        };
        policy("/ok", keys.envelope(payload_with({{"latest_version", Json("2.6.0")}})));
        policy("/forced", keys.envelope(payload_with({{"minimum_supported_version", Json("2.6")}})));
        Json tampered = keys.envelope(payload_with({}));
        // Changed after signing: the signature still belongs to version 2.6.0, so verification has
        // to fail.
        tampered["payload"]["latest_version"] = "9.9.9";
        policy("/tampered", tampered);
        policy("/other-platform", keys.envelope(payload_with({{"platform", Json("windows")}})));
        policy("/our-platform", keys.envelope(payload_with({{"app", Json("korvane")},
                                                             {"platform", Json("linux")},
                                                             {"arch", Json("x64")},
                                                             {"channel", Json("stable")}})));
        policy("/other-channel", keys.envelope(payload_with({{"channel", Json("beta")}})));
        policy("/slash", keys.envelope(payload_with({{"latest_version", Json("2.6.0/../../../tmp/x")}})));
        policy("/notes-number", keys.envelope(payload_with({{"release_notes", Json(3)}})));
        Json no_latest = payload_with({});
        no_latest.as_object().erase("latest_version");
        policy("/no-latest", keys.envelope(no_latest));
        routes["/down/api/app/version"] = route(503, "<html>down</html>");
        routes["/pkg/full"] = bytes_route(package);
        routes["/pkg/range"] = bytes_route(package, "range");
        // Sends the first 700,000 bytes and then breaks the connection, which leaves less than one
        // full chunk.
        routes["/pkg/cut"] = bytes_route(package.substr(0, 700'000), "reset");
        for (const auto& [name, bytes_and_sha] : layouts) routes["/pkg/" + name] = bytes_route(bytes_and_sha.first);
        routes["/pkg/missing"] = route(404, "{}");
        routes["/pkg/empty"] = bytes_route("");
        const auto redirect = [&](const char* from, const std::string& to) {
            Json r = Json::object();
            r["action"] = "redirect";
            r["location"] = to;
            routes[from] = r;
        };
        // The port is not known until the server runs, so the address holds a placeholder for it.
        // The target is the range route, which lets a test see whether the Range header survives
        // the redirect.
        redirect("/pkg/moved", "https://127.0.0.1:{port:good}/pkg/range");
        redirect("/pkg/to-http", "http://127.0.0.1:{port:good}/pkg/full");
        Json echo = Json::object();
        echo["action"] = "echo";
        routes["/pkg/echo"] = echo;
        // Created last because it takes the finished route table.
        server = std::make_unique<online::testing::LoopbackServer>(routes);
    }
};

World& world() {
    static World w;  // one server for the whole run, stopped (and its folder removed) at exit
    return w;
}

// A service whose client talks to the loopback server under `prefix`.
struct Online {
    testing_support::OfflineParts parts;
    // The prefix becomes part of the base address, in front of the path the client asks for. The
    // client is also given the server's own CA file, without which the TLS connection would not be
    // accepted.
    explicit Online(const std::string& prefix)
        : parts(world().server->origin() + prefix, online::TlsSettings{.ca_file = world().server->ca_file()},
                world().keys) {}
    UpdateService service(const std::string& current = "2.5.3") { return parts.service(current); }
};

// ------------------------------------------------------------------ the online check

TEST(CheckStartup, VerifiedPolicyIsCachedAndDecided) {
    Online o("/ok");
    const UpdateDecision d = o.service().check_startup();
    EXPECT_TRUE(d.allowed);
    EXPECT_TRUE(d.update_available);
    EXPECT_FALSE(d.force_update);
    EXPECT_FALSE(d.offline);
    EXPECT_EQ(d.message, "Có bản cập nhật mới.");
    ASSERT_TRUE(d.manifest);
    EXPECT_EQ(d.manifest->latest_version, "2.6.0");
    // Read back through the store under the literal name, so this also covers writing and reading
    // the record.
    const auto record = o.parts.store.load("update-policy");
    ASSERT_TRUE(record);
    // The stored time is the service's clock at the check. Later offline starts compare their own
    // clock with it.
    EXPECT_EQ(record->at("last_local_utc").as_double(), o.parts.now);
    EXPECT_EQ(record->at("envelope").at("payload").at("latest_version").as_string(), "2.6.0");
    // The whole signed envelope is cached, not just the parsed manifest, so that an offline start
    // can verify the signature again.
    EXPECT_NO_THROW(o.parts.verifier.verify(record->at("envelope")));
    // The server is shared by the whole run, so its list also holds the requests of other tests;
    // the expected one is searched for, not taken from a fixed position.
    const auto requests = world().server->requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(),
                        "/ok/api/app/version?app=korvane&platform=linux&arch=x64&channel=stable"),
              requests.end());
}

TEST(CheckStartup, ForcedDecisionIsCachedToo) {
    Online o("/forced");
    const UpdateDecision d = o.service().check_startup();
    EXPECT_TRUE(d.force_update);
    EXPECT_FALSE(d.allowed);
    EXPECT_EQ(d.message, "Phiên bản 2.5.3 không còn được hỗ trợ. Cần cập nhật lên 2.6.0.");
    // The block has to outlast the connection: if a forcing policy were not cached, pulling the
    // network cable would lift it.
    EXPECT_TRUE(o.parts.store.load("update-policy"));
}

TEST(CheckStartup, MatchingTargetMembersAreAccepted) {
    Online o("/our-platform");
    EXPECT_TRUE(o.service().check_startup().allowed);
}

struct Refused {
    const char* prefix;
    const char* reason;  // the text after the prefix
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.prefix; }

class CheckStartupRefused : public ::testing::TestWithParam<Refused> {};

// A server that answers, even with an error status, is not the same as no network. The cached
// policy is neither used, so offline stays false, nor overwritten, and the start is blocked.
TEST_P(CheckStartupRefused, ForcesWithThePrefixedTextAndKeepsTheCache) {
    Online o(GetParam().prefix);
    // A recognisable record that is no valid policy. If the service fell back on it the message
    // would differ, and if it replaced it the last comparison would fail.
    const Json earlier = Json(Json::Object{{"envelope", Json::object()}, {"marker", Json("earlier")}});
    o.parts.store.save("update-policy", earlier);
    const UpdateDecision d = o.service().check_startup();
    EXPECT_FALSE(d.allowed);
    EXPECT_FALSE(d.update_available);
    EXPECT_TRUE(d.force_update);
    EXPECT_FALSE(d.offline);
    EXPECT_FALSE(d.manifest);
    ASSERT_TRUE(d.message.starts_with(kPrefix)) << d.message;
    EXPECT_EQ(d.message, std::string(kPrefix) + GetParam().reason);
    EXPECT_EQ(o.parts.store.load("update-policy"), earlier);
}

// The rows stop at successive stages: the HTTP status, the signature, the target members, the
// version text, the type of a member and a missing member. The text after the prefix names the
// stage.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckStartupRefused,
    ::testing::Values(Refused{"/down", "Server trả về HTTP 503."}, Refused{"/tampered", "Chữ ký server không hợp lệ."},
                      Refused{"/other-platform", "Chính sách cập nhật không dành cho nền tảng này (platform)."},
                      Refused{"/other-channel", "Chính sách cập nhật không dành cho kênh cập nhật này (channel)."},
                      Refused{"/slash", "Phiên bản không hợp lệ: '2.6.0/../../../tmp/x'."},
                      Refused{"/notes-number", "Manifest có giá trị không đúng kiểu ở release_notes."},
                      Refused{"/no-latest", "Manifest thiếu latest_version."}));

TEST(CheckStartup, UnwritableCacheDoesNotStopTheStart) {
    TempDir temp;
    // A regular file stands where the store needs a folder, so creating that folder fails whatever
    // rights the test runs with.
    write_file(temp.path / "file", "x");
    Online o("/ok");
    online::SecureStateStore blocked(temp.path / "file" / "security", "test-machine");
    UpdateService::Environment env;
    env.official_hosts = kHosts;
    // Built by hand because parts.service() would use the store of parts, which can be written.
    const UpdateService service(*o.parts.client, o.parts.verifier, blocked, "2.5.3", "korvane", "linux", "x64",
                                "stable", temp.path / "updates", env);
    const UpdateDecision d = service.check_startup();
    // Caching is a side task here: the policy has been verified, so a failed write may not change
    // the decision.
    EXPECT_TRUE(d.allowed);
    EXPECT_EQ(d.message, "Có bản cập nhật mới.");
}

// ------------------------------------------------------------------ the offline policy

class Offline : public ::testing::Test {
protected:
    testing_support::OfflineParts parts;  // its client reaches nothing

    // Writes the record an online check would have left, signed with the key this fixture's
    // verifier knows. Passing nullopt leaves last_local_utc out altogether, which is different
    // from storing null.
    void cache(const Json& payload, std::optional<Json> last_local) {
        Json record = Json::object();
        record["envelope"] = parts.keys.envelope(payload);
        if (last_local) record["last_local_utc"] = *last_local;
        parts.store.save("update-policy", record);
    }
    double stored_time() { return parts.store.load("update-policy")->at("last_local_utc").as_double(); }
};

TEST_F(Offline, FirstStartWithoutNetwork) {
    const UpdateDecision d = parts.service().check_startup();
    // Compares the whole decision: blocked, without a manifest and marked offline. With no earlier
    // policy there is nothing to judge the version by, so the first start needs the server.
    EXPECT_EQ(d, (UpdateDecision{.allowed = false, .update_available = false, .force_update = true,
                                 .message = kFirstRun, .manifest = std::nullopt, .offline = true}));
    // A refused first start may not create the store's folder.
    EXPECT_FALSE(fs::exists(parts.dir / "security"));
}

TEST_F(Offline, ValidCacheDecidesAndMovesTheStoredTimeForward) {
    cache(payload_with({}), Json(parts.now - 3600));
    const UpdateDecision d = parts.service().check_startup();
    EXPECT_TRUE(d.allowed);
    EXPECT_TRUE(d.offline);
    EXPECT_TRUE(d.update_available);
    EXPECT_EQ(d.message, "Có bản cập nhật mới.");
    ASSERT_TRUE(d.manifest);
    // Moved from an hour ago to now. Each successful offline start raises the mark below which the
    // clock may not fall again.
    EXPECT_EQ(stored_time(), parts.now);
}

TEST_F(Offline, ClockTable) {
    struct Case {
        const char* name;
        std::optional<Json> stored;
        double now;
        const char* message;  // nullptr: allowed
        // The time expected in the record afterwards; 0 means it is not checked.
        double stored_after;
    };
    const double t = 1'800'000'000.0;
    // The stored time may be up to 300 seconds ahead of the clock: 300 passes, 301 is refused. It
    // is not lowered, so after the accepted row it is still t + 300. A missing, zero or negative
    // time counts as a clock turned back, otherwise deleting the value would avoid the check.
    // Expiry is exclusive: at kExpiry itself the policy is over, half a second earlier it is
    // valid. In the last row the clock stands two days behind the stored time.
    const Case cases[] = {
        {"300 s ahead", Json(t + 300), t, nullptr, t + 300},
        {"301 s ahead", Json(t + 301), t, kClockBack, t + 301},
        {"200 s ahead", Json(t + 200), t, nullptr, t + 200},
        {"as text", Json(core::format_repr(t - 5)), t, nullptr, t},
        {"missing", std::nullopt, t, kClockBack, 0},
        {"zero", Json(0), t, kClockBack, 0},
        {"negative", Json(-5.0), t, kClockBack, 0},
        {"word", Json("soon"), t, nullptr, 0},
        {"expiry second", Json(kExpiry - 10), kExpiry, kExpired, kExpiry - 10},
        {"just before expiry", Json(kExpiry - 10), kExpiry - 0.5, nullptr, kExpiry - 0.5},
        // A policy replayed after its expiry by turning the clock back is caught by the stored time.
        {"replayed by turning the clock back", Json(kExpiry + 86400), kExpiry - 86400, kClockBack, kExpiry + 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache(payload_with({}), c.stored);
        parts.now = c.now;
        const UpdateDecision d = parts.service().check_startup();
        EXPECT_TRUE(d.offline);
        // Text that is no number blocks the start with a message quoting it. There is no fixed
        // message to compare, so this row is finished here.
        if (std::string(c.name) == "word") {
            EXPECT_TRUE(d.force_update);
            EXPECT_NE(d.message.find("soon"), std::string::npos) << d.message;
            continue;
        }
        if (c.message) {
            EXPECT_TRUE(d.force_update);
            // A refusal for clock or expiry carries no manifest, unlike a block that comes from
            // the policy itself.
            EXPECT_FALSE(d.manifest);
            EXPECT_EQ(d.message, c.message);
        } else {
            EXPECT_TRUE(d.allowed) << d.message;
            EXPECT_TRUE(d.manifest);
        }
        const std::optional<Json> record = parts.store.load("update-policy");
        ASSERT_TRUE(record);
        // Points into record, which is therefore kept in a variable and not used as a temporary.
        const Json* after = record->find("last_local_utc");
        if (c.stored_after > 0) {
            ASSERT_TRUE(after);
            EXPECT_EQ(after->as_double(), c.stored_after);
        }
    }
}

// A text of blanks and a null are treated alike: both mean that the policy has no expiry, and such
// a policy cannot be used offline.
TEST_F(Offline, EmptyExpiryNeedsTheServerTime) {
    cache(payload_with({{"policy_expires_at", Json("  ")}}), Json(parts.now));
    EXPECT_EQ(parts.service().check_startup().message, "Thiếu thời gian UTC từ server.");
    cache(payload_with({{"policy_expires_at", Json(nullptr)}}), Json(parts.now));
    EXPECT_EQ(parts.service().check_startup().message, "Thiếu thời gian UTC từ server.");
}

// The policy's own verdict is checked first. This cache has also expired and lies 100,000 seconds
// ahead of the clock, yet the user is told to update, which is the advice that helps. The stored
// time stays as it was.
TEST_F(Offline, ForcingPolicyWinsOverClockAndExpiry) {
    cache(payload_with({{"minimum_supported_version", Json("2.6")}, {"policy_expires_at", Json("2020-01-01T00:00:00Z")}}),
          Json(parts.now + 100000));
    const UpdateDecision d = parts.service().check_startup();
    EXPECT_TRUE(d.force_update);
    EXPECT_TRUE(d.offline);
    ASSERT_TRUE(d.manifest);
    EXPECT_EQ(d.message, "Phiên bản 2.5.3 không còn được hỗ trợ. Cần cập nhật lên 2.6.0.");
    EXPECT_EQ(stored_time(), parts.now + 100000);
}

// The record can be read, but its envelope is signed by a key the verifier does not know. Being in
// the local store does not make a policy valid. Offline, the message comes without the prefix used
// for online failures.
TEST_F(Offline, CacheSignedByAnotherKeyIsRefused) {
    KeyPair other;
    Json record = Json::object();
    record["envelope"] = other.envelope(payload_with({}));
    record["last_local_utc"] = parts.now;
    parts.store.save("update-policy", record);
    const UpdateDecision d = parts.service().check_startup();
    EXPECT_TRUE(d.force_update);
    EXPECT_TRUE(d.offline);
    EXPECT_EQ(d.message, "Chữ ký server không hợp lệ.");
}

// The target members are checked again on the cached policy, so a valid signature alone is not
// enough offline either.
TEST_F(Offline, CachedPolicyForAnotherPlatformIsRefused) {
    cache(payload_with({{"platform", Json("macos")}}), Json(parts.now));
    const UpdateDecision d = parts.service().check_startup();
    EXPECT_TRUE(d.force_update);
    EXPECT_EQ(d.message, "Chính sách cập nhật không dành cho nền tảng này (platform).");
}

TEST_F(Offline, RecordOfAnotherMachineCountsAsAbsent) {
    cache(payload_with({}), Json(parts.now));
    // The same folder opened under another machine name. A record written for one machine cannot
    // be used on another, and the service then reports a first start rather than a damaged file.
    const online::SecureStateStore foreign(parts.dir / "security", "other-machine");
    UpdateService::Environment env;
    env.official_hosts = kHosts;
    env.wall_clock = [this] { return parts.now; };
    const UpdateService service(*parts.client, parts.verifier, foreign, "2.5.3", "korvane", "linux", "x64", "stable",
                                parts.dir / "updates", env);
    EXPECT_EQ(service.check_startup().message, kFirstRun);
}

TEST_F(Offline, UnwritableCacheDoesNotStopTheStart) {
    cache(payload_with({}), Json(parts.now - 10));
    // No file may grow past one byte: the store cannot write its record.
    const UpdateDecision d = [&] {
        // Lives only inside the lambda, so the limit is gone before the checks below run and
        // before the test runner writes any file of its own.
        const FileSizeLimit tiny(1);
        return parts.service().check_startup();
    }();
    EXPECT_TRUE(d.allowed) << d.message;
    EXPECT_EQ(stored_time(), parts.now - 10);  // not moved: the write failed
}

// ------------------------------------------------------------------ download and staging

struct ProgressCall {
    long long downloaded;
    long long total;
    double speed;
};

class Download : public ::testing::Test {
protected:
    Online o{"/ok"};
    // Depends on o, and partial in turn on root, so these members must keep their order.
    fs::path root = o.parts.dir / "updates";
    fs::path partial = root / "KORVANE-2.6.0.zip.part";
    std::vector<ProgressCall> calls;
    // Keeps the reports in calls. It captures this, so it is valid only as long as the fixture.
    ProgressCallback progress = [this](long long d, long long t, double s) { calls.push_back({d, t, s}); };
    double clock = 100.0;
    // Copied into the environment when service() is called, so a test has to set it before that.
    UnpackLimits limits;

    // The platform is only a text to the service, so the Windows and macOS layout rules can be
    // tested on Linux.
    UpdateService service(const std::string& platform = "linux") {
        UpdateService::Environment env;
        env.official_hosts = kHosts;
        // Each reading moves the clock on by half a second. Times, and with them the reported
        // speed, depend on the number of readings and not on how fast the machine is.
        env.monotonic_clock = [this] { return clock += 0.5; };
        env.unpack_limits = limits;
        return UpdateService(*o.parts.client, o.parts.verifier, o.parts.store, "2.5.3", "korvane", platform, "x64",
                             "stable", root, env);
    }

    // Builds the record directly, without the parser, so a test can hand over versions and sizes
    // that parsing would refuse or alter. The defaults describe the full package, and an override
    // then breaks one thing at a time.
    UpdateManifest manifest(const std::string& path, std::optional<long long> size = std::nullopt,
                            std::optional<std::string> sha = std::nullopt, std::string version = "2.6.0",
                            std::string thumbprint = "") {
        return UpdateManifest{.latest_version = version,
                              .minimum_supported_version = "2.0",
                              .mandatory = false,
                              .download_url = world().server->origin() + path,
                              .sha256 = sha ? *sha : world().package_sha,
                              .size = size ? *size : static_cast<long long>(world().package.size()),
                              .release_notes = {},
                              .published_at = "",
                              .policy_expires_at = "",
                              .signer_thumbprint = thumbprint};
    }

    // The common end state of a successful call: files unpacked, modes reduced to the two allowed
    // ones (README was packed as 0600 and becomes 0644), a marker naming version and digest, the
    // package file kept, and the part file gone.
    void expect_staged(const fs::path& staging) {
        EXPECT_EQ(staging, root / "stage-2.6.0");
        EXPECT_EQ(read_file(staging / "KORVANE"), "#!/bin/sh\necho new\n");
        EXPECT_EQ(mode_of(staging / "KORVANE") & 07777, 0755u);
        EXPECT_EQ(mode_of(staging / "README") & 07777, 0644u);
        EXPECT_EQ(fs::file_size(staging / "lib" / "libdata.so"), 1'600'000u);
        EXPECT_EQ(read_file(staging / ".vantorix-update.json"),
                  "{\"version\": \"2.6.0\", \"sha256\": \"" + world().package_sha + "\"}");
        EXPECT_EQ(read_file(root / "KORVANE-2.6.0.zip"), world().package);
        EXPECT_FALSE(fs::exists(partial));
    }

    const long long size = static_cast<long long>(world().package.size());
};

TEST_F(Download, FreshDownload) {
    const fs::path staging = service().download_and_stage(manifest("/pkg/full"), progress);
    expect_staged(staging);
    ASSERT_EQ(calls.size(), 2u);  // a chunk of 1 MiB and the rest
    EXPECT_EQ(calls[0].downloaded, 1048576);
    EXPECT_EQ(calls[1].downloaded, size);
    for (const auto& c : calls) EXPECT_EQ(c.total, size);
}

TEST_F(Download, RequestCarriesRangeAndUserAgent) {
    // A type of its own, so that EXPECT_THROW cannot be satisfied by some error of the service.
    struct Stop {};
    // The echo answer (200, not the package) would be refused by the size check: the call is
    // stopped at its report, with the answer in the part file.
    const ProgressCallback stop = [](long long, long long, double) { throw Stop(); };
    // A fresh download sends a range too, "bytes=0-"; with five bytes kept it is "bytes=5-".
    for (long long kept : {0LL, 5LL}) {
        fs::create_directories(root);
        if (kept) write_file(partial, "12345");
        EXPECT_THROW(service().download_and_stage(manifest("/pkg/echo"), stop), Stop);
        // Parsing works in the second round only because a 200 answer replaces the five old bytes.
        // Had the answer been appended, the file would begin with 12345.
        const Json echo = core::parse_json(read_file(partial));
        std::map<std::string, std::string> headers;
        for (const Json& h : echo.at("headers").as_array())
            headers[h.as_array()[0].as_string()] = h.as_array()[1].as_string();
        EXPECT_EQ(headers["Range"], "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(headers["User-Agent"], "KORVANEUpdater");
        // Removed so that the next round starts with the length it sets up itself.
        fs::remove(partial);
    }
}

TEST_F(Download, ResumedWith206) {
    fs::create_directories(root);
    const long long kept = 300'000;
    write_file(partial, world().package.substr(0, kept));
    clock = 100.0;
    expect_staged(service().download_and_stage(manifest("/pkg/range"), progress));
    ASSERT_EQ(calls.size(), 2u);
    // Reports count the whole file, so the first one is 300,000 + 1,048,576 = 1,348,576. The kept
    // part is not downloaded again.
    EXPECT_EQ(calls[0].downloaded, kept + 1048576);
    EXPECT_EQ(calls[1].downloaded, size);
    // Only this call's bytes count for the speed: started at 100.5, the first report at 101.0.
    EXPECT_DOUBLE_EQ(calls[0].speed, 1048576 / 0.5);
}

TEST_F(Download, ServerIgnoringTheRangeStartsOver) {
    fs::create_directories(root);
    write_file(partial, std::string(5000, 'z'));  // not even a prefix of the package
    // The server answers 200 with the whole package although a range was asked for. The kept bytes
    // have to be dropped, and the first report is one chunk and not one chunk plus 5,000.
    expect_staged(service().download_and_stage(manifest("/pkg/full"), progress));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].downloaded, 1048576);
}

TEST_F(Download, CutConnectionKeepsTheDataAndTheNextCallResumes) {
    try {
        service().download_and_stage(manifest("/pkg/cut"), progress);
        FAIL() << "a cut connection succeeded";
    } catch (const online::NetworkUnavailable& e) {
        EXPECT_STREQ(e.what(), kTransferFailed);
    }
    // The data ended before a full chunk was there, and it is still written out, so nothing
    // received is lost.
    EXPECT_EQ(fs::file_size(partial), 700'000u);
    EXPECT_EQ(read_file(partial), world().package.substr(0, 700'000));
    calls.clear();
    expect_staged(service().download_and_stage(manifest("/pkg/range"), progress));
    ASSERT_EQ(calls.size(), 1u);  // the rest is less than one chunk
    EXPECT_EQ(calls.front().downloaded, size);
}

TEST_F(Download, SizeMismatchRemovesThePartFileAndTheNextCallStartsOver) {
    // The whole answer arrived, and it is not the package the manifest names: nothing to resume.
    try {
        service().download_and_stage(manifest("/pkg/full", size + 10), progress);
        FAIL();
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), kSizeMismatch);
    }
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(root / "stage-2.6.0"));
    calls.clear();
    expect_staged(service().download_and_stage(manifest("/pkg/range"), progress));
    // The second call goes to a route that honours ranges, so a first report of exactly one chunk
    // proves that it began at zero.
    EXPECT_EQ(calls.front().downloaded, 1048576);
}

// The first chunk of 1 MiB is already more than the 500,000 bytes announced. The call ends there,
// before any report, so a server cannot fill the disk by sending on and on.
TEST_F(Download, GrowingPastTheSizeStopsAndFails) {
    try {
        service().download_and_stage(manifest("/pkg/full", 500'000), progress);
        FAIL();
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), kSizeMismatch);
    }
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(calls.empty());
}

TEST_F(Download, DigestMismatchDeletesThePartFile) {
    try {
        service().download_and_stage(manifest("/pkg/full", std::nullopt, std::string(64, '0')), progress);
        FAIL();
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), kDigestMismatch);
    }
    EXPECT_FALSE(fs::exists(partial));
    // The final name is given only after the digest has been checked, so a file with that name has
    // passed the check.
    EXPECT_FALSE(fs::exists(root / "KORVANE-2.6.0.zip"));
}

// A part file longer than the package cannot be a beginning of it. It is dropped instead of being
// used for a range, although this route would serve one.
TEST_F(Download, OversizedPartFileStartsOverFromZero) {
    fs::create_directories(root);
    write_file(partial, world().package + "trailing bytes");
    expect_staged(service().download_and_stage(manifest("/pkg/range"), progress));
    EXPECT_EQ(calls.front().downloaded, 1048576);
}

TEST_F(Download, RangeNotSatisfiableStartsOverFromZero) {
    // A part file of the full length whose bytes are wrong: the server refuses its range (416).
    fs::create_directories(root);
    write_file(partial, std::string(world().package.size(), 'q'));
    // A range starting at the end of the package holds no bytes, hence the 416. The service has to
    // ask again from zero within the same call instead of giving up.
    expect_staged(service().download_and_stage(manifest("/pkg/range"), progress));
    EXPECT_EQ(calls.front().downloaded, 1048576);
}

// An error page is not package data: the part file keeps its four bytes and stays ready for a
// later attempt.
TEST_F(Download, ErrorStatusIsATransferFailure) {
    fs::create_directories(root);
    write_file(partial, "kept");
    EXPECT_THROW(service().download_and_stage(manifest("/pkg/missing"), progress), online::NetworkUnavailable);
    EXPECT_EQ(read_file(partial), "kept");
}

// A part file under the other prefix is carried on, and the finished package keeps that prefix.
// expect_staged() cannot be used here because it looks for the KORVANE name. The first report is
// 1,000 + 1,048,576, which shows the resume.
TEST_F(Download, OlderPrefixPartFileIsResumed) {
    fs::create_directories(root);
    write_file(root / "DRELLIX-2.6.0.zip.part", world().package.substr(0, 1000));
    const fs::path staging = service().download_and_stage(manifest("/pkg/range"), progress);
    EXPECT_TRUE(fs::exists(staging / ".vantorix-update.json"));
    EXPECT_EQ(read_file(root / "DRELLIX-2.6.0.zip"), world().package);
    EXPECT_FALSE(fs::exists(root / "DRELLIX-2.6.0.zip.part"));
    EXPECT_FALSE(fs::exists(root / "KORVANE-2.6.0.zip"));
    EXPECT_EQ(calls.front().downloaded, 1000 + 1048576);
}

TEST_F(Download, EarlierStagingFolderIsReplaced) {
    fs::create_directories(root / "stage-2.6.0" / "old");
    write_file(root / "stage-2.6.0" / "old" / "left.txt", "old");
    expect_staged(service().download_and_stage(manifest("/pkg/full"), progress));
    // Files of an earlier attempt have to go before unpacking, or they would end up among those of
    // the new version.
    EXPECT_FALSE(fs::exists(root / "stage-2.6.0" / "old"));
}

TEST_F(Download, ProgramOfThePlatformMustBeInItsPlace) {
    struct Case {
        const char* platform;
        const char* layout;
        const char* failure;  // nullptr: staged
    };
    // Linux and Windows look for the program at the root of the package, macOS inside the app
    // bundle. The "mac" row passes although its executable has a name unlike the bundle's.
    const Case cases[] = {
        {"linux", "bare", "Gói cập nhật không chứa KORVANE hoặc tên tương thích ở thư mục gốc."},
        {"windows", "bare", "Gói cập nhật không chứa KORVANE.exe hoặc tên tương thích ở thư mục gốc."},
        {"windows", "win", nullptr},
        {"macos", "mac", nullptr},
        {"macos", "mac-empty", "Gói cập nhật không chứa KORVANE.app hợp lệ."},
        {"macos", "bare", "Gói cập nhật không chứa KORVANE.app hợp lệ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.layout);
        const auto& [bytes, sha] = world().layouts.at(c.layout);
        // Size and digest are the true ones, so the package passes both checks and only its layout
        // can be refused.
        const UpdateManifest m = manifest("/pkg/" + std::string(c.layout), static_cast<long long>(bytes.size()), sha);
        const fs::path marker = root / "stage-2.6.0" / ".vantorix-update.json";
        try {
            service(c.platform).download_and_stage(m, progress);
            EXPECT_FALSE(c.failure);
            EXPECT_TRUE(fs::exists(marker));
        } catch (const core::ValueError& e) {
            ASSERT_TRUE(c.failure) << e.what();
            EXPECT_STREQ(e.what(), c.failure);
            EXPECT_FALSE(fs::exists(root / "stage-2.6.0"));  // unpacked, refused, removed
        }
    }
}

// Whatever refuses a package (its size, its digest, the checks of its contents), the update folder
// keeps nothing of it: no staging folder, no package file, no part file to resume.
TEST_F(Download, RefusedPackageLeavesNothingBehind) {
    struct Case {
        const char* name;
        const char* layout;  // nullptr: the full package
        std::optional<long long> size;
        std::optional<std::string> sha;
        UnpackLimits limits;
        const char* failure;
    };
    // Returns a function that holds its own copy of the number, since it is called long after this
    // helper has returned.
    const auto free = [](std::uint64_t bytes) { return [bytes](const fs::path&) { return bytes; }; };
    // The sizes in the messages can be followed from the "zeros" package: 4 MiB of zeros plus one
    // byte for the program round up to 5 MB, against 3 MB free. The 1 MB ceiling is below that as
    // well. The first three rows fail before unpacking, the others on the package's contents.
    const Case cases[] = {
        {"shorter than the manifest says", nullptr, size + 10, std::nullopt, {}, kSizeMismatch},
        {"longer than the manifest says", nullptr, 500'000, std::nullopt, {}, kSizeMismatch},
        {"another digest", nullptr, std::nullopt, std::string(64, '0'), {}, kDigestMismatch},
        {"its own marker", "marker", {}, {}, {},
         "Gói cập nhật chứa tên dành riêng cho thư mục cập nhật: .vantorix-update.json."},
        {"a member longer than declared", "lying", {}, {}, {},
         "Gói cập nhật bị hỏng: KORVANE giải nén ra nhiều hơn kích thước đã khai báo."},
        {"past the ceiling", "zeros", {}, {}, {.max_total_bytes = 1u << 20},
         "Gói cập nhật khi giải nén vượt quá giới hạn 1 MB."},
        {"past the free space", "zeros", {}, {}, {.free_bytes = free(3u << 20)},
         "Không đủ chỗ trống để giải nén gói cập nhật: cần 5 MB, còn 3 MB."},
        {"nested folders", "deep", {}, {}, {}, "Gói cập nhật chứa đường dẫn sâu quá giới hạn 32 cấp."},
        {"no program", "bare", {}, {}, {}, "Gói cập nhật không chứa KORVANE hoặc tên tương thích ở thư mục gốc."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before service(), which copies the limits.
        limits = c.limits;
        const UpdateManifest m = [&] {
            if (!c.layout) return manifest("/pkg/full", c.size, c.sha);
            const auto& [bytes, sha] = world().layouts.at(c.layout);
            return manifest("/pkg/" + std::string(c.layout), static_cast<long long>(bytes.size()), sha);
        }();
        // What earlier runs left: the package file of a failed staging and, where this package gets
        // as far as unpacking, its staging folder.
        fs::create_directories(root);
        // A leftover under the final name. It has to disappear even when the new package is
        // refused, or it could pass for a checked one.
        write_file(root / "KORVANE-2.6.0.zip", "earlier");
        if (c.layout) fs::create_directories(root / "stage-2.6.0" / "old");
        try {
            service().download_and_stage(m, progress);
            ADD_FAILURE() << "staged";
        } catch (const core::ValueError& e) {
            EXPECT_STREQ(e.what(), c.failure);
        }
        EXPECT_FALSE(fs::exists(root / "stage-2.6.0"));
        EXPECT_FALSE(fs::exists(root / "KORVANE-2.6.0.zip"));
        EXPECT_FALSE(fs::exists(partial));
    }
}

TEST_F(Download, WriteErrorWhileUnpackingLeavesNoStagingFolder) {
    // No file may grow past 1 MiB: the few KB of the package arrive, its 4 MiB member cannot.
    const auto& [bytes, sha] = world().layouts.at("zeros");
    try {
        // Limits only this block: the small package can still be saved, the unpacked member
        // cannot, and the limit is lifted before the checks below.
        const FileSizeLimit small(1u << 20);
        service().download_and_stage(manifest("/pkg/zeros", static_cast<long long>(bytes.size()), sha), progress);
        ADD_FAILURE() << "staged";
    } catch (const core::ValueError& e) {
        // core::ValueError stands for a package that was refused. A full disk or a failed write
        // says nothing about the package, so it has to arrive as another kind of error.
        ADD_FAILURE() << "no refusal: " << e.what();
    } catch (const core::Error& e) {
        EXPECT_NE(std::string(e.what()).find("zeros"), std::string::npos) << e.what();
    }
    // In contrast to a refused package, this one passed its checks, so the file is kept while the
    // incomplete staging folder is removed.
    EXPECT_TRUE(fs::exists(root / "KORVANE-2.6.0.zip"));
    EXPECT_FALSE(fs::exists(root / "stage-2.6.0"));
}

// A manifest that names a signer asks for a check that cannot be done here. It is refused rather
// than staged without the check, and no marker is written.
TEST_F(Download, SignerThumbprintCannotBeHonouredOnLinux) {
    try {
        service().download_and_stage(manifest("/pkg/full", std::nullopt, std::nullopt, "2.6.0", "ABCDEF"), progress);
        FAIL();
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "Không thể kiểm tra chữ ký số của KORVANE trên Linux.");
    }
    EXPECT_FALSE(fs::exists(root / "stage-2.6.0" / ".vantorix-update.json"));
}

TEST_F(Download, VersionTextIsCheckedBeforeAnyPathIsFormed) {
    for (const char* version : {"2.6.0/../../evil", "../2.6.0", "2.6 .0", "latest"}) {
        EXPECT_THROW(service().download_and_stage(manifest("/pkg/full", std::nullopt, std::nullopt, version), progress),
                     InvalidVersion)
            << version;
    }
    // The root folder does not exist either, so the version is checked before anything is created.
    // It becomes part of file names, and "2.6.0/../../evil" would lead out of the folder.
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(Download, NeverADowngradeNorTheSameVersion) {
    // The running version is 2.5.3. The last candidate, 2.5.3rc1, is its release candidate and
    // therefore older, although its text is longer.
    for (const char* version : {"2.5.3", "2.5.0", "2.5.3rc1"}) {
        try {
            service().download_and_stage(manifest("/pkg/full", std::nullopt, std::nullopt, version), progress);
            // These versions are well formed, so InvalidVersion would mean that they failed for
            // the wrong reason. The expected refusal is the plain core::ValueError that names the
            // version.
            FAIL() << version;
        } catch (const InvalidVersion&) {
            FAIL() << version;
        } catch (const core::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(version), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(Download, RedirectToHttpsIsFollowedWithTheRange) {
    fs::create_directories(root);
    write_file(partial, world().package.substr(0, 5));
    expect_staged(service().download_and_stage(manifest("/pkg/moved"), progress));
    EXPECT_EQ(calls.front().downloaded, 5 + 1048576);  // resumed: the range went along
}

// The target would serve the right package, so only the change from HTTPS to HTTP can make this
// fail.
TEST_F(Download, RedirectToHttpIsATransferFailure) {
    EXPECT_THROW(service().download_and_stage(manifest("/pkg/to-http"), progress), online::NetworkUnavailable);
    EXPECT_FALSE(fs::exists(root / "stage-2.6.0"));
}

TEST_F(Download, ProgressCallbackErrorPassesUnchangedAndKeepsTheChunk) {
    // Derived from the standard exception and not from the project's own, so it shows that a
    // caller's exception is neither wrapped nor turned into a transfer failure.
    struct Cancelled : std::runtime_error {
        Cancelled() : std::runtime_error("cancelled") {}
    };
    const ProgressCallback cancel = [](long long, long long, double) { throw Cancelled(); };
    EXPECT_THROW(service().download_and_stage(manifest("/pkg/full"), cancel), Cancelled);
    // The chunk is on disk before it is reported. A user who cancels keeps it, and the next call
    // can go on from there.
    EXPECT_EQ(fs::file_size(partial), 1048576u);
}

TEST_F(Download, ManifestWithoutPositiveSizeIsRefusedBeforeAnyRequest) {
    // This size hides the fixture's member of the same name, which is why the last value asks the
    // package for its length again.
    for (long long size : {0LL, -1LL, -static_cast<long long>(world().package.size())}) {
        try {
            service().download_and_stage(manifest("/pkg/full", size), progress);
            ADD_FAILURE() << size;
        } catch (const core::ValueError& e) {
            EXPECT_STREQ(e.what(), "Manifest thiếu kích thước gói cập nhật hợp lệ.") << size;
        }
    }
    EXPECT_TRUE(calls.empty());
    // No report and no folder: the size is checked before the request and before the disk is
    // touched. Without a positive size there would be no bound on the download.
    EXPECT_FALSE(fs::exists(root));
}

// A successful answer without any data is complete but has the wrong length. It counts as a wrong
// package, not as a broken transfer, so nothing is left to resume.
TEST_F(Download, EmptyBodyFailsTheSizeCheck) {
    EXPECT_THROW(service().download_and_stage(manifest("/pkg/empty"), progress), core::ValueError);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(Download, UnpackingReportsEveryMember) {
    std::vector<std::pair<std::size_t, std::size_t>> unpacked;
    // A second callback, separate from the download progress: it counts members of the archive,
    // not bytes.
    const UnpackCallback unpacking = [&](std::size_t done, std::size_t total) {
        // Reported before the marker: the staging folder is not verified yet.
        EXPECT_FALSE(fs::exists(root / "stage-2.6.0" / ".vantorix-update.json"));
        unpacked.emplace_back(done, total);
    };
    expect_staged(service().download_and_stage(manifest("/pkg/full"), progress, unpacking));
    // The program, lib/, its 1.6 MB library (one piece reported before its end) and the README.
    const std::vector<std::pair<std::size_t, std::size_t>> expected = {{0, 4}, {1, 4}, {2, 4}, {2, 4}, {3, 4}, {4, 4}};
    EXPECT_EQ(unpacked, expected);
}

// The full package has a program called KORVANE without the .exe ending. That is enough for Linux,
// but the Windows check may not accept it.
TEST_F(Download, WindowsLayoutNeedsTheExecutableAtTheRoot) {
    try {
        service("windows").download_and_stage(manifest("/pkg/full"), progress);
        FAIL();
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "Gói cập nhật không chứa KORVANE.exe hoặc tên tương thích ở thư mục gốc.");
    }
}

}  // namespace
}  // namespace korvane::update
