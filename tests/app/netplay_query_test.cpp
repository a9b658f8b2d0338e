// --netplay-query: the answer file written beside the request.
#include "app/netplay_query.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "launcher/lobby.h"
#include "support/temp_dir.h"

namespace netplay_query_test {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class NetplayQuery : public ::testing::Test {
protected:
    void SetUp() override { lobby_test_reset(); }
    void TearDown() override { lobby_test_reset(); }
    // Writes the request, answers it; the answer text.
    std::string ask(const std::string& request, int* status = nullptr) {
        const std::filesystem::path req = tmp.write("request.json", request);
        const int st = ae_np_answer_query(req.c_str(), nullptr, "");
        if (status) *status = st;
        return slurp(req.string() + ".answer");
    }
    kxtest::TempDir tmp;
};

TEST_F(NetplayQuery, UnknownQueriesGetTheFixedAnswer) {
    const std::string fixed = "{\"v\":1,\"engine\":\"kestrix\",\"handoff\":1,\"error\":\"unknown query\"}\n";
    for (const char* request : {"{\"handoff_query\":\"who\"}", "", "not json"}) {
        int st = -1;
        EXPECT_EQ(ask(request, &st), fixed) << request;
        EXPECT_EQ(st, 0);
    }
    // A request whose file does not exist still gets its answer.
    const std::string missing = (tmp.path() / "gone.json").string();
    EXPECT_EQ(ae_np_answer_query(missing.c_str(), nullptr, ""), 0);
    EXPECT_EQ(slurp(missing + ".answer"), fixed);
    // An answer that cannot be written.
    const std::string nowhere = (tmp.path() / "no" / "such" / "folder" / "q.json").string();
    EXPECT_EQ(ae_np_answer_query(nowhere.c_str(), nullptr, ""), 1);
}

TEST_F(NetplayQuery, IdentityWithoutADisc) {
    const std::string a = ask("{\"handoff_query\":\"identity\"}");
    const std::string head =
        "{\"v\":1,\"engine\":\"kestrix\",\"handoff\":1,\"join_fields\":{\"disc_fp\":\"\"},\"disc_ok\":false,"
        "\"disc_detail\":\"\",\"ready\":{";
    EXPECT_EQ(a.rfind(head, 0), 0u) << a;
    EXPECT_NE(a.find(",\"start\":{"), std::string::npos) << a;
    EXPECT_EQ(a.substr(a.size() - 2), "}\n");
}

TEST_F(NetplayQuery, SettleWithARoomThatCannotBeReplayed) {
    const std::string a = ask("{\"handoff_query\":\"settle\"}");
    EXPECT_EQ(a,
              "{\"v\":1,\"engine\":\"kestrix\",\"handoff\":1,\"error\":\"the launch record names no player\"}\n");
}

}  // namespace netplay_query_test
