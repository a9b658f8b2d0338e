// Replay files: what a recording holds and its bytes on disk. A 28-byte
// header ("PSXRTI3", version 3, 12-byte records, their count, flags 0, the
// extension area's size), the extension area (entries of a tag, a length and
// a payload padded to 4 bytes) and one record per frame, all little-endian.
// The last entry is a digest of every other byte of the file, so a damaged
// file is refused before anything of it is used. Any thread (no state).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Outside input: files, records, the extension area and a start state beyond
// these are refused (the launcher's listing reads the same limits).
constexpr uint64_t kReplayMaxFileBytes = 64ull << 20;
constexpr uint32_t kReplayMaxRecords = 1000000;
constexpr uint32_t kReplayMaxExtensionBytes = 16u << 20;
constexpr uint32_t kReplayMaxStateBytes = 64u << 20;
constexpr size_t kReplayMaxNameBytes = 96;
constexpr size_t kReplayMaxProductBytes = 64 * 1024;

// Entry tags.
constexpr uint32_t kReplayTagPowerOn = 0x306;
constexpr uint32_t kReplayTagStartState = 0x80000301;
constexpr uint32_t kReplayTagStartInput = 0x80000302;
constexpr uint32_t kReplayTagThumb = 0x80000304;
constexpr uint32_t kReplayTagName = 0x80000305;
constexpr uint32_t kReplayTagProduct = 0x80000308;
constexpr uint32_t kReplayTagDigest = 0x80000309;

// One frame of port-1 input and the machine's digest at that frame.
struct ReplayRecord {
    uint16_t buttons = 0xFFFF;
    uint8_t analog[4] = {0x80, 0x80, 0x80, 0x80};
    uint32_t digest = 0;
};

struct ReplayFile {
    // Starts at power-on (no start state) or from the state below.
    bool power_on = false;
    // A whole-machine save state and the input in force when it was taken.
    std::vector<uint8_t> start_state;
    uint16_t start_buttons = 0xFFFF;
    uint8_t start_analog[4] = {0x80, 0x80, 0x80, 0x80};
    std::string name;
    // "key=value" lines: the identity the replay was recorded with.
    std::string product;
    uint16_t thumb_w = 0, thumb_h = 0;
    std::vector<uint32_t> thumb;  // ARGB
    std::vector<ReplayRecord> records;
};

// 1 to 96 bytes, none a control byte.
bool replay_name_valid(const std::string& name);

std::vector<uint8_t> replay_file_encode(const ReplayFile& file);
// False with the reason when the bytes are not a whole, undamaged replay.
bool replay_file_decode(const uint8_t* data, size_t size, ReplayFile* out, std::string* error);
// Reads and decodes; the reason names what is wrong but not the file.
bool replay_file_read(const std::string& path, ReplayFile* out, std::string* error);

// The value of "key=" in the product text ("" when absent).
std::string replay_product_value(const std::string& product, const std::string& key);
