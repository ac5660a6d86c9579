#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_file.h"

namespace PS1 {

struct CDTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;     // INDEX 01
    uint32_t pregap_lba = 0;    // INDEX 00, or start_lba without a pregap
};

// How a track file holds its sectors: what its cue line declares, else what the file shows.
enum class SectorLayout : uint8_t {
    User2048,       // user data only (an ISO; MODE1/2048)
    Raw2352,        // whole sectors, Mode 2 or audio: user data at byte 24 (MODE2/2352, AUDIO)
    Mode1Raw2352,   // whole Mode 1 sectors: user data at byte 16 (MODE1/2352)
    Mode2Body2336,  // Mode 2 sectors less sync and header: user data at byte 8 (MODE2/2336)
};

struct BinSegment {
    std::string path;
    KestrovanV4::HostFile stream;   // regular files only: a fifo or a device is no disc image
    uint32_t first_lba = 0;
    uint32_t sector_count = 0;
    bool raw = false;           // whole 2352-byte sectors on file
    SectorLayout layout = SectorLayout::User2048;
};

// Values follow the CHD metadata TYPE strings.
enum class CHDTrackMode : uint32_t {
    Mode1 = 0,
    Mode1Raw = 1,
    Mode2 = 2,
    Mode2Form1 = 3,
    Mode2Form2 = 4,
    Mode2FormMix = 5,
    Mode2Raw = 6,
    Audio = 7,
};

struct CHDState;

struct ISOFileEntry {
    std::string name;           // version suffix removed
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    bool Open(const std::string& path);
    void Close();

    bool ReadSector(uint32_t lba, uint8_t* buffer);         // 2048 bytes of user data
    bool ReadRawSector(uint32_t lba, uint8_t* buffer);      // 2352 bytes
    bool ReadSubChannelQ(uint32_t lba, uint8_t* buffer, bool* valid);
    uint32_t GetSectorCount() const;
    size_t TrackCount() const;
    uint32_t TrackStartLBA(int track) const;
    uint32_t TrackPregapLBA(int track) const;
    bool TrackIsAudio(int track) const;
    const BinSegment* SegmentForLBA(uint32_t lba) const;

    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& directory);
    bool FindFile(const std::string& path, ISOFileEntry& entry);
    size_t ReadFile(const std::string& path, uint8_t* buffer, size_t max_bytes);
    uint32_t GetFileSize(const std::string& path);
    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }
    bool IsOpen() const { return is_open; }
    uint64_t GetRootDirectory() const { return root_directory; }
    static uint32_t Read733(const uint8_t* field);
    static bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry);

    const std::vector<CDTrack>& Tracks() const { return tracks; }

private:
    bool OpenSegments(const std::string& path);
    bool OpenCHD(const std::string& path);
    bool ParseVolumeDescriptor();
    BinSegment* FindSegment(uint32_t lba);

    bool is_open = false;
    std::string volume_id;
    std::string bin_path;
    uint64_t root_directory = 0;    // extent LBA low 32 bits, length high 32 bits
    std::vector<CDTrack> tracks;
    std::vector<BinSegment> segments;
    std::unique_ptr<CHDState> chd;
};

// One raw 2352-byte sector of an open CHD. Audio comes back little-endian like a raw image;
// a track stored cooked (2048, 2324 or 2336 bytes a frame) comes back as the whole sector,
// its sync, header, subheader, EDC and ECC made as a disc holds them.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* destination, CHDTrackMode* mode);

} // namespace PS1
