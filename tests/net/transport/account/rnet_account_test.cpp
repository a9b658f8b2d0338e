#include "net/transport/account/rnet_account.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/account/fake_auth_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace rnet_account_test {

using fake_auth_server::Reply;
using fake_auth_server::Server;

constexpr const char* kM5 = "That sign-in expired before it finished. Press Retry to start a new one.";
constexpr const char* kM7 = "Discord sign-in did not complete. Press Retry.";
constexpr const char* kM9 = "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.";
#if defined(__APPLE__)
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

template <typename Pred>
bool wait_until(Pred pred, int timeout_ms = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::mutex g_waits_lock;
std::vector<int> g_waits;

void record_wait(int ms, void*) {
    std::lock_guard<std::mutex> g(g_waits_lock);
    g_waits.push_back(ms);
}

std::vector<int> waits() {
    std::lock_guard<std::mutex> g(g_waits_lock);
    return g_waits;
}

const Reply kStartOk{200, "{\"url\":\"https://example.invalid/authorize?x=1\",\"code\":\"dev-code\"}"};
const Reply kWaiting{202, "{}"};
const Reply kSignedIn{200,
                      "{\"session\":\"sess-1\",\"handle\":\"Pilot\",\"discord_username\":\"pilot#1\","
                      "\"netplay_secret\":\"s3cret\",\"player_id\":\"p-42\"}"};
const Reply kResumed{200, "{\"session\":\"sess-2\",\"handle\":\"Pilot\",\"discord_username\":\"pilot#1\"}"};
const Reply kSilence{0, ""};

class Account : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rnet_account_reset_for_test(), 0);
        {
            std::lock_guard<std::mutex> g(g_waits_lock);
            g_waits.clear();
        }
        rnet_account_set_wait_hook(record_wait, nullptr);
        secret_ = (dir_ / "netplay_secret").string();
        rnet_account_set_secret_path(secret_.c_str());
        install_opener(0);
        const char* path = std::getenv("PATH");
        path_.set("PATH", ((dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    }
    void TearDown() override {
        EXPECT_EQ(rnet_account_reset_for_test(), 0);
        rnet_account_set_wait_hook(nullptr, nullptr);
    }

    // A stand-in URL opener first in PATH that notes its argument and exits.
    void install_opener(int exit_status) {
        const auto p = dir_.write(std::string("bin/") + kOpener, "#!/bin/sh\necho \"$1\" >> '" +
                                                                     (dir_ / "opened").string() + "'\nexit " +
                                                                     std::to_string(exit_status) + "\n");
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
    std::string opened() const { return kxtest::read_text(dir_ / "opened"); }

    void write_secret(const std::string& text) { dir_.write("netplay_secret", text); }
    bool secret_exists() const { return std::filesystem::exists(secret_); }

    static bool settled() {
        const int s = rnet_account_state();
        return s != RNET_ACCOUNT_WORKING;
    }
    // Starts a resume from a stored credential and waits for its end.
    void resume_against(Server& server) {
        write_secret("p-42 s3cret\n");
        server.set_secret("s3cret");
        rnet_account_init(server.url().c_str());
        // The pump leaves the state working, or the worker has already ended it.
        rnet_account_pump();
        ASSERT_TRUE(wait_until(settled));
        ASSERT_FALSE(server.requests().empty());
    }

    kxtest::TempDir dir_;
    std::string secret_;
    kxtest::ScopedEnv path_;
};

TEST_F(Account, SignsInThenResumesOnceWithAProofOfTheStoredSecret) {
    Server server;
    ASSERT_TRUE(server.ok());
    server.script("/auth/discord/start", {kStartOk});
    server.script("/auth/discord/poll", {kWaiting, kWaiting, kSignedIn});
    server.script("/auth/challenge", {Reply{200, ""}});
    server.script("/auth/session", {kResumed});
    server.set_secret("s3cret");
    rnet_account_init(server.url().c_str());

    ASSERT_EQ(rnet_account_login_begin(), 0);
    ASSERT_TRUE(wait_until([] { return rnet_account_state() == RNET_ACCOUNT_SIGNED_IN; }));
    EXPECT_STREQ(rnet_account_session(), "sess-1");
    EXPECT_STREQ(rnet_account_handle(), "Pilot");
    EXPECT_STREQ(rnet_account_username(), "pilot#1");
    EXPECT_STREQ(rnet_account_error(), "");
    EXPECT_EQ(kxtest::read_text(secret_), "p-42 s3cret\n");
    struct stat st {};
    ASSERT_EQ(::stat(secret_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(opened(), "https://example.invalid/authorize?x=1\n");
    EXPECT_EQ(waits(), std::vector<int>(16, 250));
    const auto polls = server.requests();
    ASSERT_EQ(polls.size(), 4u);
    EXPECT_EQ(polls[0].body, "{}");
    EXPECT_EQ(polls[1].body, "{\"code\":\"dev-code\"}");

    // The worker may still be on its way out; the pump waits for it.
    ASSERT_TRUE(wait_until([&] {
        rnet_account_pump();
        return server.count("/auth/session") == 1 && rnet_account_state() == RNET_ACCOUNT_SIGNED_IN;
    }));
    EXPECT_STREQ(rnet_account_session(), "sess-2");
    const auto all = server.requests();
    EXPECT_EQ(all[4].path, "/auth/challenge");
    EXPECT_EQ(all[4].body, "{\"player_id\":\"p-42\"}");
    EXPECT_EQ(all[5].path, "/auth/session");
    EXPECT_TRUE(all[5].proof_ok) << all[5].body;
    EXPECT_EQ(fake_auth_server::field(all[5].body, "nonce"), "nonce-1");

    // Once per process.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rnet_account_pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.count("/auth/challenge"), 1);
}

TEST_F(Account, ResumeOutcomesByAnswer) {
    const struct {
        const char* name;
        Reply challenge;
        Reply session;
        int state;
        const char* error;
        bool file_kept;
        int challenges;
        std::vector<int> waits;
    } cases[] = {
        {"accepted", {200, ""}, kResumed, RNET_ACCOUNT_SIGNED_IN, "", true, 1, {}},
        {"challenge 404 forgets", {404, "{}"}, kResumed, RNET_ACCOUNT_SIGNED_OUT, "", false, 1, {}},
        {"challenge 401 forgets", {401, "{}"}, kResumed, RNET_ACCOUNT_SIGNED_OUT, "", false, 1, {}},
        {"session 403 forgets", {200, ""}, {403, "{}"}, RNET_ACCOUNT_SIGNED_OUT, "", false, 1, {}},
        {"silence is retried", kSilence, kResumed, RNET_ACCOUNT_FAILED, kM9, true, 3, {250, 750}},
        {"server error is retried", {500, "{}"}, kResumed, RNET_ACCOUNT_FAILED, kM9, true, 3, {250, 750}},
        {"200 without nonce", {200, "{\"other\":1}"}, kResumed, RNET_ACCOUNT_FAILED, kM9, true, 3, {250, 750}},
        {"truncated nonce", {200, "{\"nonce\":"}, kResumed, RNET_ACCOUNT_FAILED, kM9, true, 3, {250, 750}},
        {"200 without session", {200, ""}, {200, "{\"handle\":\"x\"}"}, RNET_ACCOUNT_FAILED, kM9, true, 3,
         {250, 750}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(rnet_account_reset_for_test(), 0);
        rnet_account_set_secret_path(secret_.c_str());
        {
            std::lock_guard<std::mutex> g(g_waits_lock);
            g_waits.clear();
        }
        Server server;
        server.script("/auth/challenge", {c.challenge});
        server.script("/auth/session", {c.session});
        resume_against(server);
        EXPECT_EQ(rnet_account_state(), c.state);
        EXPECT_STREQ(rnet_account_error(), c.error);
        EXPECT_EQ(server.count("/auth/challenge"), c.challenges);
        EXPECT_EQ(waits(), c.waits);
        EXPECT_EQ(secret_exists(), c.file_kept);
    }
}

TEST_F(Account, FailedResumeReportsWhyAndKeepsTheCredential) {
    Server server;
    server.script("/auth/challenge", {kSilence});
    resume_against(server);
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_FAILED);
    EXPECT_STREQ(rnet_account_error(), kM9);
    EXPECT_STREQ(rnet_account_session(), "");
    EXPECT_EQ(kxtest::read_text(secret_), "p-42 s3cret\n");
}

TEST_F(Account, RejectedCredentialSignsOutSilently) {
    Server server;
    server.script("/auth/challenge", {Reply{404, "{}"}});
    resume_against(server);
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_OUT);
    EXPECT_STREQ(rnet_account_error(), "");
    EXPECT_FALSE(secret_exists());
}

TEST_F(Account, SecretFileWithoutASpaceHoldsNoCredential) {
    Server server;
    write_secret("p-42-s3cret\n");
    rnet_account_init(server.url().c_str());
    rnet_account_pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_OUT);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Account, PollEndingsGiveTheirSentences) {
    const struct {
        Reply poll;
        const char* error;
    } cases[] = {
        {{403, "{\"error\":\"code expired\"}"}, kM5},
        {{403, "{\"error\":\"denied\"}"}, kM7},
        {{500, "{}"}, kM7},
        {kSilence, "Lost contact with the lobby server during sign-in. Press Retry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ASSERT_EQ(rnet_account_reset_for_test(), 0);
        rnet_account_set_secret_path(secret_.c_str());
        Server server;
        server.script("/auth/discord/start", {kStartOk});
        server.script("/auth/discord/poll", {c.poll});
        rnet_account_init(server.url().c_str());
        testing::internal::CaptureStderr();
        ASSERT_EQ(rnet_account_login_begin(), 0);
        ASSERT_TRUE(wait_until([] { return rnet_account_state() == RNET_ACCOUNT_FAILED; }));
        EXPECT_STREQ(rnet_account_error(), c.error);
        ASSERT_EQ(rnet_account_reset_for_test(), 0);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("rnet_account: poll ended with HTTP"), std::string::npos) << log;
        EXPECT_FALSE(secret_exists());
    }
}

TEST_F(Account, StartRefusalsAndAMissingBrowser) {
    const struct {
        Reply start;
        int opener_exit;
        int available;
        const char* error;
    } cases[] = {
        {{503, "{}"}, 0, 0, "This lobby server does not offer Discord sign-in."},
        {{500, "{}"}, 0, 1, "Could not reach the lobby server to start the sign-in."},
        {{200, "{\"url\":\"https://x.invalid/\"}"}, 0, 1, "Could not reach the lobby server to start the sign-in."},
        {kStartOk, 3, 1, "Could not launch a browser. Check your default browser setup, then press Retry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ASSERT_EQ(rnet_account_reset_for_test(), 0);
        install_opener(c.opener_exit);
        Server server;
        server.script("/auth/discord/start", {c.start});
        rnet_account_init(server.url().c_str());
        testing::internal::CaptureStderr();
        ASSERT_EQ(rnet_account_login_begin(), 0);
        const bool failed = wait_until([] { return rnet_account_state() == RNET_ACCOUNT_FAILED; });
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(failed);
        EXPECT_STREQ(rnet_account_error(), c.error);
        EXPECT_EQ(rnet_account_available(), c.available);
        EXPECT_EQ(server.count("/auth/discord/poll"), 0);
    }
}

TEST_F(Account, SecondSignInCancelsTheFirstBetweenPolls) {
    // Real steps of half a second: the first attempt sees the cancel after
    // the step it is in, well within the 2 s the second begin waits for it.
    // Seen only at its next poll, it would run on for seconds and the second
    // begin would be refused.
    rnet_account_set_wait_hook([](int, void*) { std::this_thread::sleep_for(std::chrono::milliseconds(500)); },
                               nullptr);
    Server server;
    server.script("/auth/discord/start", {kStartOk});
    server.script("/auth/discord/poll", {kWaiting});
    rnet_account_init(server.url().c_str());
    ASSERT_EQ(rnet_account_login_begin(), 0);
    ASSERT_TRUE(wait_until([&] { return server.count("/auth/discord/poll") == 1; }));
    ASSERT_EQ(rnet_account_login_begin(), 0) << rnet_account_error();
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_WORKING);
    ASSERT_TRUE(wait_until([&] { return server.count("/auth/discord/start") == 2; }));
}

TEST_F(Account, SignInThatCannotStopInTimeIsRefused) {
    Server server;
    server.script("/auth/discord/start", {Reply{200, kStartOk.body, 3000}});
    rnet_account_init(server.url().c_str());
    ASSERT_EQ(rnet_account_login_begin(), 0);
    ASSERT_TRUE(wait_until([&] { return server.count("/auth/discord/start") == 1; }));
    EXPECT_EQ(rnet_account_login_begin(), -1);
    EXPECT_STREQ(rnet_account_error(), "Still finishing the last sign-in attempt. Try again in a moment.");
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_FAILED);
}

TEST_F(Account, SignOutRevokesAndForgetsEverything) {
    Server server;
    server.script("/auth/challenge", {Reply{200, ""}});
    server.script("/auth/session", {kResumed});
    server.script("/auth/secret/revoke", {Reply{500, "{}"}});
    resume_against(server);
    ASSERT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_IN);
    ASSERT_EQ(rnet_account_sign_out(), 0);
    ASSERT_TRUE(wait_until([] { return rnet_account_state() == RNET_ACCOUNT_SIGNED_OUT; }));
    ASSERT_TRUE(wait_until([&] { return !secret_exists(); }));
    EXPECT_STREQ(rnet_account_session(), "");
    EXPECT_STREQ(rnet_account_handle(), "");
    EXPECT_STREQ(rnet_account_username(), "");
    ASSERT_EQ(server.count("/auth/secret/revoke"), 1);
    EXPECT_TRUE(server.requests().back().proof_ok);
}

TEST_F(Account, RenameOutcomes) {
    Server server;
    server.script("/auth/challenge", {Reply{200, ""}});
    server.script("/auth/session", {kResumed});
    resume_against(server);
    ASSERT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_IN);

    server.script("/auth/handle", {Reply{200, "{\"handle\":\"Ace\"}"}});
    EXPECT_EQ(rnet_account_set_handle("Ace \"1\""), 0);
    EXPECT_STREQ(rnet_account_handle(), "Ace");
    EXPECT_NE(server.requests().back().body.find("\"handle\":\"Ace \\\"1\\\"\""), std::string::npos)
        << server.requests().back().body;
    EXPECT_TRUE(server.requests().back().proof_ok);

    server.script("/auth/handle", {Reply{409, "{}"}});
    EXPECT_EQ(rnet_account_set_handle("Taken"), -1);
    EXPECT_STREQ(rnet_account_error(), "That name can't be used. Please pick another one.");
    EXPECT_STREQ(rnet_account_handle(), "Ace");

    server.script("/auth/challenge", {Reply{500, "{}"}});
    EXPECT_EQ(rnet_account_set_handle("Other"), -1);
    EXPECT_STREQ(rnet_account_error(), "Could not reach the lobby server.");
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_IN);
    EXPECT_EQ(rnet_account_set_handle(""), -1);
}

TEST_F(Account, RenameWithoutACredentialLeavesTheStateAlone) {
    Server server;
    rnet_account_init(server.url().c_str());
    EXPECT_EQ(rnet_account_set_handle("Ace"), -1);
    EXPECT_STREQ(rnet_account_error(), "Sign in before changing your name.");
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_OUT);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Account, LobbyUrlNamesPortAndDefaultPort) {
    const struct {
        uint16_t port;
        const char* url;
    } cases[] = {
        {9000, "ws://127.0.0.1:9000/lobby/ws"},
        {8765, "ws://127.0.0.1/lobby/ws"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Server server(c.port);
        if (!server.ok()) {
            GTEST_SKIP() << "port " << c.port << " is taken on this machine";
        }
        ASSERT_EQ(rnet_account_reset_for_test(), 0);
        server.script("/auth/discord/start", {Reply{503, "{}"}});
        rnet_account_init(c.url);
        ASSERT_EQ(rnet_account_login_begin(), 0);
        ASSERT_TRUE(wait_until([] { return rnet_account_state() == RNET_ACCOUNT_FAILED; }));
        EXPECT_EQ(server.count("/auth/discord/start"), 1);
    }
}

TEST_F(Account, UrlOpenerRefusalsAndFailures) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(rnet_open_url("ftp://x"), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("rnet_account: refusing to open a non-http(s) URL"), std::string::npos);
    EXPECT_EQ(opened(), "");

    EXPECT_EQ(rnet_open_url("https://example.invalid/a b"), 1);
    EXPECT_EQ(opened(), "https://example.invalid/a b\n");

    install_opener(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rnet_open_url("http://example.invalid/"), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("rnet_account: could not launch a browser; visit:\n  http://example.invalid/"),
              std::string::npos)
        << log;

    kxtest::ScopedEnv empty_path("PATH", (dir_ / "nowhere").string().c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(rnet_open_url("http://example.invalid/"), 0);
    testing::internal::GetCapturedStderr();
}

// A self-signed certificate for 127.0.0.1, written as PEM for the client's
// trust store, and a server context holding it.
struct TlsIdentity {
    SSL_CTX* ctx = nullptr;
    std::string cert_pem;
    ~TlsIdentity() {
        if (ctx) SSL_CTX_free(ctx);
    }
};

void make_identity(TlsIdentity& id) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    id.cert_pem.assign(data, size_t(n));
    BIO_free(bio);
    id.ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(id.ctx, cert);
    SSL_CTX_use_PrivateKey(id.ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST_F(Account, SecureLobbySignsInOverVerifiedTls) {
    TlsIdentity id;
    make_identity(id);
    ASSERT_NE(id.ctx, nullptr);
    const auto trusted = dir_.write("trusted.pem", id.cert_pem);
    kxtest::ScopedEnv trust("SSL_CERT_FILE", trusted.string().c_str());
    Server server(0, id.ctx);
    server.script("/auth/discord/start", {kStartOk});
    server.script("/auth/discord/poll", {kSignedIn});
    rnet_account_init(server.url("wss").c_str());
    ASSERT_EQ(rnet_account_login_begin(), 0);
    ASSERT_TRUE(wait_until([] { return settled(); }));
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_IN) << rnet_account_error();
    EXPECT_STREQ(rnet_account_session(), "sess-1");
    // A TLS record, not "POST".
    ASSERT_FALSE(server.first_bytes().empty());
    EXPECT_EQ(server.first_bytes()[0], '\x16');
}

TEST_F(Account, SecureLobbyWithAnUntrustedCertificateGetsNothing) {
    TlsIdentity id, other;
    make_identity(id);
    make_identity(other);
    const auto trusted = dir_.write("trusted.pem", other.cert_pem);
    kxtest::ScopedEnv trust("SSL_CERT_FILE", trusted.string().c_str());
    Server server(0, id.ctx);
    server.script("/auth/discord/start", {kStartOk});
    rnet_account_init(server.url("wss").c_str());
    ASSERT_EQ(rnet_account_login_begin(), 0);
    ASSERT_TRUE(wait_until([] { return settled(); }));
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_FAILED);
    EXPECT_STREQ(rnet_account_error(), "Could not reach the lobby server to start the sign-in.");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Account, CredentialMovesFromTheWorkingDirectory) {
    Server server;
    kxtest::TempDir work;
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    work.write("netplay_secret", "p-7 old\r\n");
    rnet_account_init(server.url().c_str());
    std::filesystem::current_path(old_cwd);
    EXPECT_EQ(kxtest::read_text(secret_), "p-7 old\n");
}

}  // namespace rnet_account_test
