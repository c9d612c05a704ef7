// Sixteen players on a lossy link: each loses 30% of the packets it sends
// and receives, duplicates and reorders its own. The server's reliable
// messages must still arrive once and in order, no frame may pass the
// datagram limit, the server's clock keeps pace and it ends cleanly (in the
// sanitizer build a leak or fault would end it otherwise).
// IRONWAKE_SOAK_SECONDS sets the game time (a few seconds by default).
#include <gtest/gtest.h>

#include "support/e2e.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;

TEST(ServerSoak, SixteenPlayersUnderLossDuplicationAndReordering)
{
    const char* env = std::getenv("IRONWAKE_SOAK_SECONDS");
    const double seconds = env ? std::max(1.0, std::atof(env)) : 4.0;
    START_SERVER(server, "16", "+map demo1");
    constexpr int kPlayers = 16;
    std::vector<std::unique_ptr<UdpPlayer>> players;
    for (int i = 0; i < kPlayers; i++) {
        players.push_back(std::make_unique<UdpPlayer>());
        Signon(*players.back(), server.port, "p" + std::to_string(i));
        if (HasFatalFailure())
            return;
    }
    for (int i = 0; i < kPlayers; i++) {
        players[static_cast<size_t>(i)]->TakeReliables();
        players[static_cast<size_t>(i)]->Impair(0.3, 0.1, 0.1, 100u + static_cast<unsigned>(i));
    }

    // Moves every 50 ms from each player; a numbered console "say" every
    // quarter of a second to all of them.
    std::vector<std::vector<int>> heard(kPlayers);
    auto listen = [&](int i) {
        for (const Bytes& m : players[static_cast<size_t>(i)]->TakeReliables())
            for (const SvcItem& it : DecodeSvc(m)) {
                const size_t at = it.code == kSvcPrint ? it.strs[0].find("soak ") : std::string::npos;
                if (at != std::string::npos)
                    heard[static_cast<size_t>(i)].push_back(std::atoi(it.strs[0].c_str() + at + 5));
            }
    };
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    int said = 0;
    auto next_say = start;
    float move_time = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (std::chrono::steady_clock::now() >= next_say) {
            server.Input("say soak " + std::to_string(said++) + "\n");
            next_say += std::chrono::milliseconds(250);
        }
        move_time += 0.05f;
        for (int i = 0; i < kPlayers; i++) {
            players[static_cast<size_t>(i)]->SendUnreliable(MoveMessage(move_time));
            players[static_cast<size_t>(i)]->Service();
            listen(i);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The resends catch up.
    std::vector<int> all(static_cast<size_t>(said));
    for (int k = 0; k < said; k++)
        all[static_cast<size_t>(k)] = k;
    const auto catch_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (bool done = false; !done && std::chrono::steady_clock::now() < catch_up;) {
        done = true;
        for (int i = 0; i < kPlayers; i++) {
            players[static_cast<size_t>(i)]->Service();
            listen(i);
            done &= heard[static_cast<size_t>(i)].size() >= all.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < kPlayers; i++) {
        SCOPED_TRACE("player " + std::to_string(i));
        const UdpPlayer& p = *players[static_cast<size_t>(i)];
        EXPECT_EQ(heard[static_cast<size_t>(i)], all);
        EXPECT_GT(p.datagrams, 0);
        EXPECT_LE(p.largest_datagram, 1024u);
        // The server's clock kept pace with the wall clock.
        EXPECT_GT(p.last_time - p.first_time, 0.8 * elapsed);
    }
    for (auto& p : players)
        p->Impair(0, 0, 0, 0);
    server.Input("quit\n");
    const RunResult r = server.Wait(30);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

} // namespace
