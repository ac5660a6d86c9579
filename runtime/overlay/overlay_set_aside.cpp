// Libraries set aside: a shard library refused for what it is as a file (a link, a stranger's,
// writable by others, cut short, not a library) or for its ABI is named in one line and kept in
// the ".set_aside" record of its folder with the file's identity, so that later starts refuse it
// without opening it again. A library replaced since (another inode, size or time) is checked anew.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_file.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/shard_file.h"

namespace ovl {
namespace {

struct FolderRecord {
    std::string folder;
    std::vector<ShardSetAside> rows;
};
std::vector<FolderRecord> s_records;  // read once per scan

void split(const char* path, std::string* folder, std::string* name) {
    const char* slash = std::strrchr(path, '/');
    *folder = slash ? std::string(path, size_t(slash - path)) : std::string(".");
    *name = slash ? slash + 1 : path;
}

FolderRecord& record_of(const std::string& folder) {
    for (FolderRecord& r : s_records)
        if (r.folder == folder) return r;
    FolderRecord r{folder, {}};
    std::string text;
    if (KestrovanV4::host_read_file(folder + "/" + kShardSetAsideFile, 1u << 20, text) == KestrovanV4::HostReadStatus::Ok)
        r.rows = shard_set_aside_parse(text);
    s_records.push_back(std::move(r));
    return s_records.back();
}

const ShardSetAside* known(const FolderRecord& rec, const std::string& name, const ShardFileId& id) {
    for (const ShardSetAside& r : rec.rows)
        if (r.name == name && r.id == id) return &r;
    return nullptr;
}

}  // namespace

void set_aside_forget() { s_records.clear(); }

void shard_set_aside(const char* path, const ShardFileId* id, const char* reason, bool lasting) {
    loader_log("shard %s set aside: %s -- left to the interpreter", path, reason);
    std::fprintf(stderr, "kestrovan: shard %s set aside: %s -- left to the interpreter\n", path, reason);
    if (!lasting) return;
    ShardFileId now{};
    if (!id) {
        if (!shard_file_id(path, &now)) return;  // nothing there to remember
        id = &now;
    }
    std::string folder, name;
    split(path, &folder, &name);
    FolderRecord& rec = record_of(folder);
    // Rows of files that are gone or changed are dropped as the record is written again.
    std::vector<ShardSetAside> keep;
    for (const ShardSetAside& r : rec.rows) {
        ShardFileId cur{};
        if (r.name != name && shard_file_id((folder + "/" + r.name).c_str(), &cur) && cur == r.id) keep.push_back(r);
    }
    keep.push_back({name, *id, reason});
    if (keep.size() > size_t(kCacheIdxCap)) keep.erase(keep.begin());
    rec.rows = keep;
    KestrovanV4::host_write_file_atomic_nofollow(folder + "/" + kShardSetAsideFile, shard_set_aside_text(keep), nullptr,
                                                 0644);
}

bool shard_image_prepare(const char* path, ShardImage* img) {
    std::string folder, name, why;
    split(path, &folder, &name);
    ShardFileId id{};
    if (shard_file_id(path, &id)) {
        if (const ShardSetAside* r = known(record_of(folder), name, id)) {
            loader_log("shard %s was set aside earlier (%s) -- not opened", path, r->reason.c_str());
            return false;
        }
    }
    bool lasting = false;
    if (shard_image_read(path, img, &why, &lasting)) return true;
    // A link is remembered by the link's own identity.
    shard_set_aside(path, nullptr, why.c_str(), lasting);
    return false;
}

}  // namespace ovl
