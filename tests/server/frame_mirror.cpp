/*
 * Decodes the server's frame datagrams into a client-side set of entity states and checks that set
 * against the server's base frame. Baselines have to be taken before the first read, because an
 * entity missing from the reference is built from them. Updates become recorded states, and the
 * reference message decides when these are merged into a new reference. The comparison passes both
 * sides through the wire format, so rounding in transit does not count as a difference.
 */
#include "frame_mirror.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/msg_io.h"

namespace server_test {

namespace {

// Little-endian reader over a datagram it does not own, so the vector must outlive it. Reading
// past the end sets bad and yields 0 instead of throwing; callers test bad afterwards.
struct Reader {
    const std::vector<uint8_t>& d;
    size_t pos = 0;
    bool bad = false;
    int Byte()
    {
        if (pos >= d.size()) {
            bad = true;
            return 0;
        }
        return d[pos++];
    }
    int Char() { return static_cast<int8_t>(Byte()); }
    int Short()
    {
        // The low byte is read in a statement of its own, since C++ does not fix the order in
        // which the two operands of | are evaluated. Bytes F8 FF give -8, which as a coordinate is
        // -1.0.
        const int lo = Byte();
        return static_cast<int16_t>(lo | (Byte() << 8));
    }
    float Float()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        // memcpy moves the bit pattern into the float without breaking the aliasing rules.
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    float Coord() { return static_cast<float>(Short() * (1.0 / 8)); }
    // One byte covers the circle in steps of 360/256 degrees: 64 is 90 degrees, and 255 is just
    // short of a full turn.
    float Angle() { return static_cast<float>(Byte() * (360.0 / 256)); }
};

// Uses the engine's own writer and then decodes as Reader::Coord does, so any rounding matches the
// real message. 10.3 comes back as 10.25.
float WireCoord(float v)
{
    uint8_t b[2];
    sizebuf_t s;
    SZ_Init(&s, b, 2);
    MSG_WriteCoord(&s, v);
    return static_cast<float>(static_cast<int16_t>(b[0] | (b[1] << 8)) * (1.0 / 8));
}

// Angles also wrap into one turn here: -90 comes back as 270.
float WireAngle(float v)
{
    uint8_t b[1];
    sizebuf_t s;
    SZ_Init(&s, b, 1);
    MSG_WriteAngle(&s, v);
    return static_cast<float>(b[0] * (360.0 / 256));
}

// The pointer leads into the vector and dies when that changes, so Read copies the state at once.
// Null means that the number is not there.
const entity_state_t* Find(const std::vector<entity_state_t>& f, int n)
{
    for (const entity_state_t& s : f)
        if (s.number == n)
            return &s;
    return nullptr;
}

std::string Describe(const entity_state_t& s)
{
    char t[256];
    std::snprintf(t, sizeof(t), "#%d o(%g %g %g) a(%g %g %g) m%d f%d c%d s%d e%d sc%d d%d l%d", s.number,
                  s.origin[0], s.origin[1], s.origin[2], s.angles[0], s.angles[1], s.angles[2], s.modelindex,
                  s.frame, s.colormap, s.skin, s.effects, s.scale, s.drawflags, s.abslight);
    return t;
}

// Exact float comparison works because CompareBase passes both states through OnWire first.
// state_flags is not compared.
bool Same(const entity_state_t& a, const entity_state_t& b)
{
    for (int i = 0; i < 3; i++)
        if (a.origin[i] != b.origin[i] || a.angles[i] != b.angles[i])
            return false;
    return a.number == b.number && a.modelindex == b.modelindex && a.frame == b.frame &&
           a.colormap == b.colormap && a.skin == b.skin && a.effects == b.effects && a.scale == b.scale &&
           a.drawflags == b.drawflags && a.abslight == b.abslight;
}

} // namespace

entity_state_t OnWire(const entity_state_t& s)
{
    entity_state_t w = s;
    w.state_flags = 0;
    for (int i = 0; i < 3; i++) {
        w.origin[i] = WireCoord(s.origin[i]);
        w.angles[i] = WireAngle(s.angles[i]);
    }
    return w;
}

// sv.states is one flat block with SV_CLIENT_FRAMES consecutive frames for each slot. The result
// points into the server's own storage.
sv_frame_t* ServerFrames(int slot) { return static_cast<sv_frame_t*>(sv.states) + slot * SV_CLIENT_FRAMES; }

std::string CompareBase(const FrameMirror& m, int slot)
{
    const sv_frame_t& base = ServerFrames(slot)[0];
    // The counts must agree first, since the loop below uses the server's index on the mirror's
    // list. States are paired by position, so a different order is a difference too.
    if (static_cast<size_t>(base.count) != m.reference.size())
        return "server base holds " + std::to_string(base.count) + " states, client " +
               std::to_string(m.reference.size());
    for (int i = 0; i < base.count; i++) {
        const entity_state_t s = OnWire(base.states[i]);
        const entity_state_t c = OnWire(m.reference[static_cast<size_t>(i)]);
        if (s.number != c.number)
            return "state " + std::to_string(i) + ": server #" + std::to_string(s.number) + ", client #" +
                   std::to_string(c.number);
        // Until its clear is acknowledged a reused entity is only ever sent
        // against zero, so neither side's copy of it matters yet.
        if (s.number > 0 && s.number < sv.num_edicts && EDICT_NUM(s.number)->baseline.clear_counters[slot] <= 1)
            continue;
        if (!Same(s, c))
            return "state " + std::to_string(i) + ": server " + Describe(s) + ", client " + Describe(c);
    }
    return "";
}

void FrameMirror::TakeBaselines()
{
    for (int n = 0; n < sv.num_edicts && n < kEntities; n++) {
        const edict_baseline_t& b = EDICT_NUM(n)->baseline;
        entity_state_t s{};
        s.number = static_cast<int16_t>(n);
        for (int i = 0; i < 3; i++) {
            // Rounded now, because Read copies these values into states as if they had been
            // received.
            s.origin[i] = WireCoord(b.origin[i]);
            s.angles[i] = WireAngle(b.angles[i]);
        }
        s.modelindex = b.modelindex;
        s.frame = b.frame;
        s.colormap = b.colormap;
        s.skin = b.skin;
        s.scale = b.scale;
        s.drawflags = b.drawflags;
        s.abslight = b.abslight;
        baselines[n] = s;  // no effects: the signon does not carry them
    }
}

// The per-datagram results are reset here, while the reference, the recorded states and the
// sequence numbers carry over, so datagrams must be fed in the order received. The error text is
// meaningful only after a false return.
bool FrameMirror::Read(const std::vector<uint8_t>& data)
{
    Reader r{data};
    updates.clear();
    cleared.clear();
    clientdata_bits = -1;
    new_series = false;
    auto fail = [&](const std::string& why) {
        error = why + " at byte " + std::to_string(r.pos);
        return false;
    };
    while (r.pos < data.size()) {
        const int code = r.Byte();
        if (code & UPDATE_FAST) {
            int bits = code & 0x7F;
            if (bits & UPDATE_BYTE2)
                bits |= r.Byte() << 8;
            // Tested after the second flag byte has been merged in, because the flag for the third
            // may be in it.
            if (bits & UPDATE_BYTE3)
                bits |= r.Byte() << 16;
            const int n = (bits & UPDATE_ENTITY_SHORT) ? r.Short() : r.Byte();
            if (n < 0 || n >= kEntities)
                return fail("entity number " + std::to_string(n));
            num_entities = std::max(num_entities, n + 1);
            entity_state_t ref;
            if (const entity_state_t* s = Find(reference, n)) {
                ref = *s;
            } else {
                ref = baselines[n];
                ref.number = static_cast<int16_t>(n);
            }
            // A cleared entity starts from zero, and its baseline and reference copy are zeroed as
            // well, so later updates of the same number build on zero too.
            if (bits & UPDATE_CLEAR) {
                baselines[n] = entity_state_t{};
                ref = entity_state_t{};
                ref.number = static_cast<int16_t>(n);
                for (entity_state_t& s : reference)
                    if (s.number == n)
                        s = ref;
            }
            // Fields whose bit is not set keep the reference value. The reads below must follow
            // the order on the wire, with origin and angle alternating axis by axis.
            entity_state_t st = ref;
            if (bits & UPDATE_MODEL)
                st.modelindex = static_cast<int16_t>(r.Short());
            if (bits & UPDATE_FRAME)
                st.frame = static_cast<byte>(r.Byte());
            if (bits & UPDATE_COLORMAP)
                st.colormap = static_cast<byte>(r.Byte());
            if (bits & UPDATE_SKIN) {
                st.skin = static_cast<byte>(r.Byte());
                st.drawflags = static_cast<byte>(r.Byte());
            }
            if (bits & UPDATE_EFFECTS)
                st.effects = static_cast<byte>(r.Byte());
            static constexpr int ob[3] = {UPDATE_ORIGIN_X, UPDATE_ORIGIN_Y, UPDATE_ORIGIN_Z};
            static constexpr int ab[3] = {UPDATE_ANGLES_X, UPDATE_ANGLES_Y, UPDATE_ANGLES_Z};
            for (int i = 0; i < 3; i++) {
                if (bits & ob[i])
                    st.origin[i] = r.Coord();
                if (bits & ab[i])
                    st.angles[i] = r.Angle();
            }
            if (bits & UPDATE_SCALE) {
                st.scale = static_cast<byte>(r.Byte());
                st.abslight = static_cast<byte>(r.Byte());
            }
            // With update_state at 0 the datagram repeats a series already recorded. Its update is
            // listed in updates but does not reach the next merge.
            if (update_state)
                recorded.push_back(st);
            updates.push_back({n, bits});
            // This skips the bad check at the foot of the loop. A short update has used up all the
            // data, so the loop ends and the final return reports it.
            continue;
        }
        switch (code) {
        case svc_time:
            r.Float();
            break;
        case svc_clientdata: {
            // The mask undoes the sign extension of Short, so the top bit does not spread into the
            // higher ones.
            const int bits = r.Short() & 0xFFFF;
            clientdata_bits = bits;
            // Only the length matters, so that the next message is found. Bits 0x4003 mean 1 + 1 +
            // 2 = 4 bytes to skip.
            int bytes = 0;
            for (int bit : {0x1, 0x2, 0x100, 0x4, 0x20, 0x8, 0x40, 0x10, 0x80, 0x1000, 0x2000})
                bytes += (bits & bit) ? 1 : 0;
            bytes += (bits & 0x4000) ? 2 : 0;
            for (int i = 0; i < bytes; i++)
                r.Byte();
            break;
        }
        case svc_damage:
            for (int i = 0; i < 8; i++)
                r.Byte();
            break;
        case svc_setangle:
            for (int i = 0; i < 3; i++)
                r.Byte();
            break;
        case svc_reference: {
            last_frame = current_frame;
            last_sequence = current_sequence;
            current_frame = r.Byte();
            current_sequence = r.Byte();
            // State 2 is the start, with nothing to merge: this frame becomes the reference with
            // an empty set.
            if (update_state == 2) {
                reference_frame = current_frame;
                reference.clear();
                recorded.clear();
                update_state = 1;
            } else if (last_sequence == current_sequence) {
                update_state = 0;
            } else {
                // The sequence changed, so the previous series is folded in. Outside frames 1 to 5
                // the reference stays as it was.
                if (reference_frame >= 1 && reference_frame <= 5) {
                    std::vector<entity_state_t> merged;
                    // Three cursors walk lists that must ascend by number. Removal beats a
                    // recorded state, which beats the old reference: reference 1 2 3, recorded 2
                    // and removed 3 give the old 1 and the recorded 2.
                    size_t ir = 0, iu = 0, ib = 0;
                    for (int n = 0; n < num_entities; n++) {
                        while (ir < removed.size() && removed[ir] < n)
                            ir++;
                        while (iu < recorded.size() && recorded[iu].number < n)
                            iu++;
                        while (ib < reference.size() && reference[ib].number < n)
                            ib++;
                        if (ir < removed.size() && removed[ir] == n)
                            continue;
                        if (iu < recorded.size() && recorded[iu].number == n)
                            merged.push_back(recorded[iu]);
                        else if (ib < reference.size() && reference[ib].number == n)
                            merged.push_back(reference[ib]);
                    }
                    reference = merged;
                }
                recorded.clear();
                removed.clear();
                update_state = 1;
                reference_frame = current_frame;
                new_series = true;
            }
            break;
        }
        case svc_clear_edicts: {
            const int count = r.Byte();
            // The newest list replaces the one before it. The removals take effect only at the
            // next merge.
            if (update_state)
                removed.clear();
            for (int i = 0; i < count; i++) {
                const int n = r.Short();
                cleared.push_back(n);
                if (update_state)
                    removed.push_back(n);
            }
            break;
        }
        default:
            // The length of an unknown message is not known either, so reading cannot go on.
            return fail("code " + std::to_string(code));
        }
        if (r.bad)
            return fail("message ends early");
    }
    return !r.bad || fail("message ends early");
}

} // namespace server_test
