// A real Prometheus, started by the test on a private port, scrapes a real
// console (the driver, on a free port) and two real players on the null
// output while the console plays a tone on one and silence on the other.
#include "tests/metrics/HttpProbe.h"
#include "tests/reliability/ConsoleFixture.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace plenx::test {
namespace {

// PromQL is full of braces, quotes and spaces that cannot stand in a URL: "up{" becomes "up%7B".
// The unsigned char keeps isalnum defined and the hex at two digits for bytes above 127.
std::string urlEncoded(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The ports are chosen when the fixture is built, because the programs and the Prometheus
// configuration must name the same ones. A test calls startPrograms before startPrometheus, then
// queries. Since prometheus is declared after store, it is destroyed before the folder object that
// holds its data.
class MetricsScrape : public ConsoleFixture {
protected:
    int consoleMetrics = freePort();
    int playerMetrics[2] = {freePort(), freePort()};
    TempDir store;
    std::unique_ptr<ChildProcess> prometheus;
    int prometheusPort = freePort();

    static std::string instance(int port) { return "127.0.0.1:" + std::to_string(port); }

    // The console and two players, each serving its metrics; slot n is player n.
    void startPrograms() {
        ::setenv("PLENX_METRICS", instance(consoleMetrics).c_str(), 1);
        // The variable is set just around this start, so the console takes its own address from
        // it; each player is given another one through its Environment.
        startConsole();
        ::unsetenv("PLENX_METRICS");
        ASSERT_GT(port, 0);
        for (const int metricsPort : playerMetrics) {
            auto p = std::make_unique<Player>();
            p->folder.write("tonbreq.ini", configText("127.0.0.1", port, 6));
            p->process = std::make_unique<PlayerProcess>(
                p->folder, p->trace,
                PlayerProcess::Environment{{"PLENX_METRICS", instance(metricsPort)},
                                           {"DRELVIX_SILENCE_SECONDS", "0.5"}});
            players.push_back(std::move(p));
            // Each player must be connected before the next one starts; this order is what ties
            // slot n to playerMetrics[n].
            ASSERT_TRUE(connections(players.size())) << console->output();
        }
    }

    void startPrometheus() {
        // The stream is a temporary that ends with this statement, so the file is flushed and
        // closed before Prometheus is started on it.
        std::ofstream(store.file("prometheus.yml"))
            << "global: {scrape_interval: 1s, evaluation_interval: 1s}\n"
            << "scrape_configs:\n"
            << "  - job_name: soundplenx-console\n"
            << "    static_configs: [{targets: ['" << instance(consoleMetrics) << "']}]\n"
            << "  - job_name: soundplenx-player\n"
            << "    static_configs: [{targets: ['" << instance(playerMetrics[0]) << "', '"
            << instance(playerMetrics[1]) << "']}]\n";
        ChildOptions options;
        options.outputFile = store.file("prometheus.log");
        options.stopGrace = 5s;
        prometheus = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/prometheus",
                                     "--config.file=" + store.file("prometheus.yml"),
                                     "--storage.tsdb.path=" + store.file("data"),
                                     "--web.listen-address=" + instance(prometheusPort)},
            options);
    }

    // The first value of an instant query, NaN for none.
    double query(const std::string& expr) {
        const std::string body = httpGet(prometheusPort, "/api/v1/query?query=" + urlEncoded(expr));
        // A sample reads "value":[1700000000.5,"2"], the time first and then the number as a
        // string. The search for ,\" finds the start of that string, and strtod stops at its
        // closing quote. An empty result or a failed request has no such text and gives NaN.
        const auto value = body.find("\"value\":[");
        const auto text = body.find(",\"", value);
        if (value == std::string::npos || text == std::string::npos) {
            return NAN;
        }
        return std::strtod(body.c_str() + text + 2, nullptr);
    }

    // Waits until the query's value passes `test`; its last value.
    double until(const std::string& expr, const std::function<bool(double)>& test,
                 std::chrono::seconds timeout) {
        const auto end = Clock::now() + timeout;
        double value = query(expr);
        // NaN equals nothing and fails every comparison, so a series that does not exist yet keeps
        // the wait going. On a timeout the last value is returned, and the caller's check then
        // fails showing it.
        while (!test(value) && Clock::now() < end) {
            std::this_thread::sleep_for(250ms);
            value = query(expr);
        }
        return value;
    }

    // Prometheus labels each series with its target's address as instance, so the text must be the
    // same as in the configuration's targets.
    std::string player(int n, const std::string& metric) {
        return metric + "{instance=\"" + instance(playerMetrics[n]) + "\"}";
    }
};

TEST_F(MetricsScrape, PrometheusSeesBothTargetsUpAPlayRisingAndEndingAndSilenceOnAir) {
    const std::string tone = drive.file("tone.wav");
    const std::string silence = drive.file("silence.wav");
    writeTestWav(tone, 4.0);
    writeTestWav(silence, 4.0, 44100, 2, 0.0);
    // An ASSERT inside a helper only leaves that helper; this wrapper is what ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    startPrometheus();
    const auto is = [](double expected) { return [expected](double v) { return v == expected; }; };

    // With no player up, count gives no sample at all rather than 0. The 60 s also cover the start
    // of Prometheus and its first scrapes.
    EXPECT_EQ(until("count(up{job=\"soundplenx-player\"} == 1)", is(2), 60s), 2)
        << prometheus->output();
    EXPECT_EQ(until("up{job=\"soundplenx-console\"}", is(1), 30s), 1);
    EXPECT_EQ(until("plenx_players_connected", is(2), 30s), 2);

    ASSERT_NO_FATAL_FAILURE(go(0, tone, 4000));
    EXPECT_EQ(until("plenx_slot_playing{slot=\"0\"}", is(1), 10s), 1);
    const double early = until(
        player(0, "plenx_buffer_position_seconds"), [](double v) { return v > 0; }, 10s);
    EXPECT_GT(early, 0);
    // If early is 0.4, this waits for a position of 1.4 or more. The tone lasts 4 s and scrapes
    // come each second, so there is time to see it rise.
    EXPECT_GT(until(
                  player(0, "plenx_buffer_position_seconds"),
                  [early](double v) { return v >= early + 1; }, 10s),
              early + 0.9);
    EXPECT_EQ(until("plenx_plays_ended_total{how=\"played_out\",instance=\"" +
                        instance(playerMetrics[0]) + "\"}",
                    is(1), 15s),
              1);
    // Asked once, without waiting: the tone has already played to its end.
    EXPECT_EQ(query(player(0, "plenx_silence_alarm")), 0);

    ASSERT_NO_FATAL_FAILURE(go(1, silence, 4000));
    // The players run with DRELVIX_SILENCE_SECONDS at 0.5, which leaves most of the 4 s file for
    // the alarm to be raised and scraped.
    EXPECT_EQ(until(player(1, "plenx_silence_alarm"), is(1), 10s), 1);
    EXPECT_EQ(query(player(1, "plenx_silence_alarms_total")), 1);
}

TEST_F(MetricsScrape, PromtoolFindsNothingToSayAboutEitherEndpoint) {
    const std::string tone = drive.file("tone.wav");
    writeTestWav(tone, 4.0);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    // The pages are fetched directly, without Prometheus, after a play has been started on the
    // first player.
    ASSERT_NO_FATAL_FAILURE(go(0, tone, 4000));
    for (const int metricsPort : {consoleMetrics, playerMetrics[0]}) {
        const std::string body = httpGet(metricsPort, "/metrics");
        // httpGet gives an empty body on any failure; without this check promtool would be judging
        // an empty file.
        ASSERT_NE(body.find("plenx_build_info"), std::string::npos) << body;
        store.write("scrape.txt", body);
        // 2>&1 comes after the redirection to the file, so error messages land there too.
        const std::string command = "promtool check metrics < " + store.file("scrape.txt") + " > " +
                                    store.file("said.txt") + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << store.read("said.txt");
        // A zero exit status is not enough: any remark by promtool fails the test as well.
        EXPECT_EQ(store.read("said.txt"), "") << body;
    }
}

} // namespace
} // namespace plenx::test
