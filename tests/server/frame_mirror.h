// The receiving side of frame datagrams, as a client keeps it: baselines,
// the reference frame, the updates recorded from the first datagram of each
// series and their merge when the next series starts, and the
// acknowledgement it would send. Tests compare its reference frame with the
// server's base frame of the same client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/server.h"

namespace server_test {

struct FrameMirror {
    static constexpr int kEntities = MAX_EDICTS;
    entity_state_t baselines[kEntities]{};
    std::vector<entity_state_t> reference;  // frames[0]
    std::vector<entity_state_t> recorded;   // frames[1]
    std::vector<int> removed;
    int num_entities = 1;
    int update_state = 2;
    int current_frame = 99, last_frame = 199, reference_frame = 199;
    int current_sequence = 99, last_sequence = 199;

    // What the last datagram held.
    struct Update {
        int number;
        int bits;
    };
    std::vector<Update> updates;
    std::vector<int> cleared;  // the numbers of its svc_clear_edicts
    int clientdata_bits = -1;
    bool new_series = false;  // its svc_reference started a series

    // Takes the baselines of the server's edicts, as the signon carries them.
    void TakeBaselines();
    // Reads one datagram; false (with the reason in error) on bytes it
    // cannot read.
    bool Read(const std::vector<uint8_t>& data);
    std::string error;
};

// The state as it travels: coordinates and angles at wire precision.
entity_state_t OnWire(const entity_state_t& s);
// Compares the mirror's reference frame with the server's base frame of the
// client slot; empty when equal, else the first difference.
std::string CompareBase(const FrameMirror& m, int slot);
// The server's frames of a client slot (0 the base, 1..6 the series).
sv_frame_t* ServerFrames(int slot);

} // namespace server_test
