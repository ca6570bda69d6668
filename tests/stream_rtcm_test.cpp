// SPDX-License-Identifier: BSD-2-Clause
// `kestrel stream --rtcm`: the live station's RTCM 3 as rovers and casters see it. The receiver
// simulator feeds the command over TCP; RTKLIB's str2str pulls the built-in caster's mount point
// and the raw TCP server (at once, while hostile clients hammer the caster), and pulls what the
// command pushed into a caster's source side; convbin decodes every pulled stream and the
// period files to the same observations as `kestrel rtcm` of the whole log.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/output.h"
#include "support/cli_process.h"
#include "support/net_peer.h"
#include "support/receiver_sim.h"
#include "support/rtcm_reader.h"
#include "support/test_files.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLog = "navcom/gsi-0759-2005-092.nav";  // the station hour
constexpr const char* kDay = "2005-04-02";
constexpr const char* kPosition = "-3976219.5082,3382372.5671,3652512.9849";
constexpr const char* kMessages = "1074,1019,1006(10),1033(10)";
constexpr double kLongestWaitS = 60.0;  // bound on a wait; never a measured figure

class StreamRtcm : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::CliPath() == nullptr || test::ReceiverSim::Path() == nullptr) {
            GTEST_SKIP() << "needs the kestrel command and the receiver simulator";
        }
        for (const char* program : {"str2str", "convbin", "faketime"}) {
            if (test::FindProgram(program).empty()) GTEST_SKIP() << program << " (Debian package rtklib, faketime) is not installed";
        }
    }

    // The simulated receiver, holding its replay until the rovers are connected, and the
    // command on it.
    void StartStream(const std::vector<std::string>& outputs) {
        ASSERT_TRUE(sim.Start({test::DataPath(kLog), "--tcp", "0", "--speed", "400", "--hold"}));
        StartStreamOn(sim.input(), outputs);
    }
    void StartStreamOn(const std::string& input, const std::vector<std::string>& outputs) {
        std::vector<std::string> args = {"stream", input, "--status", status,
                                         "--period", "15m", "--station", "075900JPN", "--msg", kMessages,
                                         "--position", kPosition, "--station-id", "759"};
        args.insert(args.end(), outputs.begin(), outputs.end());
        stream = test::StartCli(args, dir.file("stream.out"), dir.file("stream-" + std::to_string(++runs) + ".err"));
        ASSERT_GT(stream, 0);
    }

    // The RTCM outputs in the status file, once it shows them.
    nlohmann::json Outputs() {
        const std::string text = test::ReadFileText(status);
        if (text.empty()) return nlohmann::json::array();
        const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        return j.is_object() && j.contains("rtcm") ? j["rtcm"] : nlohmann::json::array();
    }

    // str2str pulling `input` into `file`. While the simulator holds its replay no byte comes,
    // so str2str's inactivity limit is longer than any wait here, and a failed attempt is tried
    // again within a second rather than str2str's default ten.
    std::unique_ptr<test::Program> Str2str(const std::string& input, const std::string& file) {
        return std::make_unique<test::Program>(
            std::vector<std::string>{test::FindProgram("str2str"), "-in", input, "-out", "file://" + file, "-s",
                                     "120000", "-r", "1000"},
            file + ".log");
    }

    // Lets the simulator replay the log at 400 times its pace.
    void Release() { ::kill(sim.pid(), SIGUSR1); }

    // Waits for the replay's end; the command then stops.
    void AwaitEndAndStop() {
        int simStatus = 0;
        ASSERT_TRUE(test::WaitFor([&] { return sim.Ended(simStatus); }, kLongestWaitS));
        EXPECT_EQ(simStatus, 0);
        // The last frames go through the command within one of its reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rssAtEnd = test::ResidentKb(stream);
        ::kill(stream, SIGTERM);
        EXPECT_EQ(test::WaitCli(stream), 0) << Err();
        stream = -1;
    }

    // convbin's RINEX observations of an RTCM file, from the first epoch line on.
    std::string Decoded(const std::string& rtcm) {
        const std::string obs = rtcm + ".obs";
        const std::string command = std::string("faketime '") + kDay + " 12:00:00' convbin -r rtcm3 -tr 2005/04/02 " +
                                    "00:00:00 -v 3.04 -os -o '" + obs + "' -n '" + rtcm + ".nav' '" + rtcm +
                                    "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const std::string text = test::ReadFileText(obs);
        const std::size_t body = text.find("END OF HEADER");
        return body == std::string::npos ? std::string() : text.substr(text.find('\n', body) + 1);
    }

    // What convbin decodes of `kestrel rtcm` of the whole log with the same station.
    std::string WholeLogDecoded() {
        const std::string rtcm = dir.file("whole.rtcm3");
        const test::CliRun run = test::RunCli(dir.path(), {"rtcm", test::DataPath(kLog), "-o", rtcm, "-q", "--msg",
                                                           kMessages, "--position", kPosition, "--station-id", "759"});
        EXPECT_EQ(run.status, 0) << run.err;
        return Decoded(rtcm);
    }

    std::string Err() const { return test::ReadFileText(dir.file("stream-" + std::to_string(runs) + ".err")); }

    void TearDown() override {
        if (stream > 0) {
            ::kill(stream, SIGKILL);
            test::WaitCli(stream);
        }
    }

    test::ScratchDir dir;
    std::string status = dir.file("status.json");
    test::ReceiverSim sim;
    pid_t stream = -1;
    long rssAtEnd = 0;
    int runs = 0;
};

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The files of a folder joined in name order (period order), written to `path`.
void JoinFiles(const std::vector<std::string>& files, const std::string& path) {
    std::vector<uint8_t> joined;
    for (const std::string& f : files) {
        const std::vector<uint8_t> bytes = test::ReadFileBytes(f);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    test::WriteFileBytes(path, joined);
}

// The caster (with a rover's password) and the raw TCP server at once, with the period files:
// str2str pulls both for the whole replay while hostile clients attack the caster; each pulled
// file, and the period files joined, decode to the observations of the file conversion. The
// hostile clients are all turned away, the one that never reads dropped, and the command's
// memory stays flat.
TEST_F(StreamRtcm, RoversPullEveryEpochFromTheCasterAndTheTcpServerWhileHostileClientsAttack) {
    const uint16_t casterPort = test::FreeLocalPort();
    const uint16_t serverPort = test::FreeLocalPort();
    const std::string files = dir.file("rtcm");
    fs::create_directory(files);
    StartStream({"--rtcm", "ntripc://rover:pw@127.0.0.1:" + std::to_string(casterPort) + "/KEST", "--rtcm",
                 "tcpsvr://127.0.0.1:" + std::to_string(serverPort), "--rtcm", "file://" + files});
    struct Pull {
        std::string input;
        std::string file;
    };
    const Pull pulls[] = {
        {"ntrip://rover:pw@127.0.0.1:" + std::to_string(casterPort) + "/KEST", dir.file("caster.rtcm3")},
        {"tcpcli://127.0.0.1:" + std::to_string(serverPort), dir.file("server.rtcm3")},
    };
    // The pulls start once both servers listen; a pull that still missed its first attempt
    // would otherwise wait out str2str's ten-second reconnect interval and could end up
    // connected only while the other is not.
    ASSERT_TRUE(test::WaitFor([&] {
        const std::string err = Err();
        return err.find("listening on port " + std::to_string(casterPort)) != std::string::npos &&
               err.find("listening on port " + std::to_string(serverPort)) != std::string::npos;
    }, kLongestWaitS)) << Err();
    std::vector<std::unique_ptr<test::Program>> peers;
    for (const Pull& p : pulls) peers.push_back(Str2str(p.input, p.file));
    ASSERT_TRUE(test::WaitFor([&] {
        const nlohmann::json outputs = Outputs();
        return outputs.size() == 2 && outputs[0]["clients"] == 1 && outputs[1]["clients"] == 1;
    }, kLongestWaitS)) << Err();
    const long rssBefore = test::ResidentKb(stream);
    // The attack goes on while the station streams.
    const std::vector<int> held =
        test::HoldHostileConnections(casterPort, "GET /KEST HTTP/1.0\r\nAuthorization: Basic cm92ZXI6cHc=\r\n\r\n");
    std::thread hostile([&] { test::SendMalformedRequests(casterPort, 200); });
    Release();
    // A rover that joins once the first quarter has closed, reading until the command ends.
    std::string late;
    std::thread lateRover([&] {
        if (!test::WaitFor([&] { return Err().find("closed") != std::string::npos; }, kLongestWaitS)) return;
        const int fd = test::ConnectLocal(serverPort);
        late = test::ReadUntilClose(fd, kLongestWaitS);
        ::close(fd);
    });
    hostile.join();
    AwaitEndAndStop();
    lateRover.join();
    for (int fd : held) ::close(fd);
    for (auto& peer : peers) peer->Stop();
    // The rover that never read was dropped; the two real ones stayed to the end.
    const nlohmann::json outputs = Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0]["clients_dropped_slow"], 1) << outputs.dump();
    EXPECT_EQ(outputs[1]["clients_dropped_slow"], 0) << outputs.dump();

    const std::string want = WholeLogDecoded();
    ASSERT_GT(want.size(), 10000u);
    for (const Pull& p : pulls) EXPECT_EQ(Decoded(p.file), want) << p.input;

    // The late rover: first the station messages and the ephemerides in force, then the
    // stream from an epoch on, byte for byte what the rover there from the start received.
    std::vector<std::vector<uint8_t>> frames;
    std::string error;
    const std::vector<uint8_t> lateBytes(late.begin(), late.end());
    ASSERT_TRUE(test::SplitRtcmFrames(lateBytes, frames, error)) << error;
    std::size_t first = 0;
    std::map<int, int> start;
    for (; first < frames.size() && test::RtcmMessageNumber(frames[first]) != 1074; ++first) {
        ++start[test::RtcmMessageNumber(frames[first])];
    }
    ASSERT_LT(first, frames.size());
    // The epoch the rover starts with may carry them too, on their schedules.
    EXPECT_GE(start[1006], 1);
    EXPECT_GE(start[1033], 1);
    EXPECT_GE(start[1019], 4) << "the ephemerides in force";
    std::size_t offset = 0;
    for (std::size_t i = 0; i < first; ++i) offset += frames[i].size();
    const std::vector<uint8_t> whole = test::ReadFileBytes(pulls[1].file);
    const std::size_t tail = lateBytes.size() - offset;
    ASSERT_LT(tail, whole.size());
    EXPECT_TRUE(std::equal(lateBytes.begin() + static_cast<std::ptrdiff_t>(offset), lateBytes.end(),
                           whole.end() - static_cast<std::ptrdiff_t>(tail)))
        << "the late rover's " << tail << " bytes from its first epoch on, of " << whole.size();
    // The period files: four quarters, each standing alone, together the whole hour.
    const std::vector<std::string> periods = FilesIn(files);
    ASSERT_EQ(periods.size(), 4u) << Err();
    for (const std::string& f : periods) EXPECT_EQ(fs::path(f).extension(), ".rtcm3");
    JoinFiles(periods, dir.file("joined.rtcm3"));
    EXPECT_EQ(Decoded(dir.file("joined.rtcm3")), want);

    const std::string err = Err();
    EXPECT_NE(err.find("listening on port " + std::to_string(casterPort)), std::string::npos) << err;
    EXPECT_EQ(err.find(":pw@"), std::string::npos) << "a password was printed";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(rssAtEnd - rssBefore, 4 * 1024) << "resident memory grew under the attack";
#endif
    (void)rssBefore;
}

// A caster's source side (the library's own caster, with a source password) takes the
// command's pushes in both NTRIP versions; str2str pulls each mount point and decodes to the
// file conversion's observations. A third push, with a wrong password, is refused, said
// without its password, and disturbs neither the others nor the command's status.
TEST_F(StreamRtcm, PushesInBothNtripVersionsReachRoversThroughACaster) {
    net::OutputOptions o;
    o.source_password = "srcpw";
    auto caster = test::Start("ntripc://127.0.0.1:0/UNUSED", o);
    ASSERT_TRUE(caster);
    const std::string port = std::to_string(caster->port());
    StartStream({"--rtcm", "ntrips://:srcpw@127.0.0.1:" + port + "/BASE1", "--rtcm",
                 "ntrips://server:srcpw@127.0.0.1:" + port + "/BASE2", "--rtcm",
                 "ntrips://:Wrong-2468@127.0.0.1:" + port + "/BASE3"});
    ASSERT_TRUE(test::WaitFor([&] { return caster->stats().sources == 2; }, kLongestWaitS)) << Err();
    std::vector<std::unique_ptr<test::Program>> peers;
    for (const char* mount : {"BASE1", "BASE2"}) {
        peers.push_back(Str2str("ntrip://127.0.0.1:" + port + "/" + mount, dir.file(std::string(mount) + ".rtcm3")));
    }
    ASSERT_TRUE(test::WaitFor([&] { return caster->stats().clients == 2; }, kLongestWaitS));
    Release();
    AwaitEndAndStop();
    // What the pushes sent reaches the rovers within the caster's cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto& peer : peers) peer->Stop();
    const std::string want = WholeLogDecoded();
    for (const char* mount : {"BASE1", "BASE2"}) {
        EXPECT_EQ(Decoded(dir.file(std::string(mount) + ".rtcm3")), want) << mount;
    }
    const std::string err = Err();
    EXPECT_NE(err.find("NTRIP 1.0"), std::string::npos) << err;
    EXPECT_NE(err.find("NTRIP 2.0"), std::string::npos) << err;
    EXPECT_NE(err.find("refused the password for /BASE3"), std::string::npos) << err;
    EXPECT_EQ(err.find("srcpw"), std::string::npos) << "a password was printed";
    EXPECT_EQ(err.find("Wrong-2468"), std::string::npos) << "a password was printed";
}

// A kill -9 in the second quarter and a start again: the open period's RTCM file is written
// again from its raw file, and the four period files decode to the whole log's observations.
TEST_F(StreamRtcm, KilledMidPeriodTheRtcmFileIsWrittenAgainFromTheRawFile) {
    const std::string raw = dir.file("raw");
    const std::string files = dir.file("rtcm");
    fs::create_directory(raw);
    fs::create_directory(files);
    // The link's name stays while the simulator keeps what it sends for the next reader.
    ASSERT_TRUE(sim.Start({test::DataPath(kLog), "--pty", "--link", dir.file("ttyNAV"), "--speed", "250"}));
    const std::vector<std::string> outputs = {"--raw", raw, "--rtcm", "file://" + files};
    StartStreamOn("serial:" + dir.file("ttyNAV"), outputs);
    ASSERT_TRUE(test::WaitFor([&] { return Err().find("closed") != std::string::npos; }, kLongestWaitS)) << Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ::kill(stream, SIGKILL);
    test::WaitCli(stream);
    std::vector<std::string> left = FilesIn(files);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(fs::path(left[0]).filename().string().rfind(".kestrel-stream-", 0), 0u) << "the open period's file";

    StartStreamOn("serial:" + dir.file("ttyNAV"), outputs);
    AwaitEndAndStop();
    const std::vector<std::string> periods = FilesIn(files);
    ASSERT_EQ(periods.size(), 4u) << Err();
    for (const std::string& f : periods) EXPECT_EQ(fs::path(f).extension(), ".rtcm3") << f;
    JoinFiles(periods, dir.file("joined.rtcm3"));
    EXPECT_EQ(Decoded(dir.file("joined.rtcm3")), WholeLogDecoded());
}

// Values --rtcm and the station options refuse, each a usage error naming what is wrong.
TEST(StreamRtcmUsage, RefusesWhatIsNoOutputOrNoStation) {
    if (test::CliPath() == nullptr) GTEST_SKIP() << "needs the kestrel command";
    test::ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"--rtcm", "udp://:2101"}, "--rtcm: 'udp://:2101' is none of"},
        {{"--rtcm", "file://"}, "file:// names no folder"},
        {{"--rtcm", "ntripc://127.0.0.1:2101"}, "--rtcm"},
        {{"--rtcm", "tcpsvr://:0", "--msg", "1074,1074"}, "--msg"},
        {{"--raw", dir.path(), "--msg", "1074"}, "--msg: goes with --rtcm"},
        {{"--raw", dir.path(), "--listen", "0.0.0.0"}, "--listen: goes with --rtcm"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"stream", "file:" + test::DataPath(kLog)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::CliRun run = test::RunCli(dir.path(), args);
        EXPECT_EQ(run.status, 2) << c.args[1];
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace kestrel
