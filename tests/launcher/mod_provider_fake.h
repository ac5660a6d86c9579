/*
 * Backs the launcher's C mod provider table with plain vectors that a test fills and reads back.
 * Captureless lambdas fill the table's slots, and self() turns the user pointer they receive into
 * the FakeMods again, so calls made through the table and direct looks at the vectors see the same
 * state. A test adds its packages and features, hands table to the code under test, then checks
 * the enabled flags and enable_calls.
 */
#pragma once
// A mod provider of the test's own: packages and features held in vectors, every call counted,
// and a feature-enable that can be told to fail on its n-th call.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_mod_provider.h"

namespace mods_test {

struct FakeMods {
    std::vector<RecompLauncherCModPackage> packages;
    std::vector<RecompLauncherCModFeature> features;
    std::vector<RecompLauncherCModOption> options;  // every package's and feature's options
    int enable_calls = 0;
    // feature_enable raises enable_calls before comparing, so the first call is number 1 and -1
    // cannot match. With 2 here the first call works, the second returns 0 and changes nothing,
    // and the third works again.
    int fail_enable_on = -1;  // 1-based call number that fails
    std::string error = "provider said no";
    RecompLauncherCModProvider table{};

    explicit FakeMods(bool feature_slots = true) {
        // The table holds this object's address, so a copied or moved FakeMods would still call
        // into the old one; keep it in place while table is in use.
        table.user = this;
        table.package_count = [](void* u) { return int(self(u).packages.size()); };
        table.package_get = [](void* u, int i, RecompLauncherCModPackage* out) {
            if (i < 0 || i >= int(self(u).packages.size())) return 0;
            *out = self(u).packages[size_t(i)];
            return 1;
        };
        table.option_get = [](void* u, const char*, int i, RecompLauncherCModOption* out) {
            if (i < 0 || i >= int(self(u).options.size())) return 0;
            *out = self(u).options[size_t(i)];
            return 1;
        };
        table.enable = [](void* u, const char* id, int on) {
            for (auto& p : self(u).packages)
                if (std::strcmp(p.id, id) == 0) p.enabled = on;
            return 1;
        };
        table.error = [](void* u) { return self(u).error.c_str(); };
        // Without feature slots the entries below stay null, as table{} left them, which gives a
        // provider that knows packages but no features.
        if (!feature_slots) return;
        table.feature_count = [](void* u) { return int(self(u).features.size()); };
        table.feature_get = [](void* u, int i, RecompLauncherCModFeature* out) {
            if (i < 0 || i >= int(self(u).features.size())) return 0;
            *out = self(u).features[size_t(i)];
            return 1;
        };
        // Both ids are ignored: options is one shared list, served alike here and by option_get.
        table.feature_option_get = [](void* u, const char*, const char*, int i, RecompLauncherCModOption* out) {
            if (i < 0 || i >= int(self(u).options.size())) return 0;
            *out = self(u).options[size_t(i)];
            return 1;
        };
        table.feature_enable = [](void* u, const char* pkg, const char* id, int on) {
            FakeMods& s = self(u);
            if (++s.enable_calls == s.fail_enable_on) return 0;
            for (auto& f : s.features)
                if (std::strcmp(f.package_id, pkg) == 0 && std::strcmp(f.id, id) == 0) f.enabled = on;
            return 1;
        };
        table.feature_set_option = [](void*, const char*, const char*, const char*, const char*) { return 1; };
    }
    static FakeMods& self(void* u) { return *static_cast<FakeMods*>(u); }

    void package(const char* id, const char* name, const char* author, const char* description) {
        RecompLauncherCModPackage p{};
        std::snprintf(p.id, sizeof p.id, "%s", id);
        std::snprintf(p.name, sizeof p.name, "%s", name);
        std::snprintf(p.author, sizeof p.author, "%s", author);
        std::snprintf(p.description, sizeof p.description, "%s", description);
        std::snprintf(p.version, sizeof p.version, "1.0.0");
        packages.push_back(p);
    }
    RecompLauncherCModFeature& feature(const char* pkg, const char* id, const char* name, const char* group,
                                       int enabled = 0) {
        RecompLauncherCModFeature f{};
        std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
        std::snprintf(f.id, sizeof f.id, "%s", id);
        std::snprintf(f.name, sizeof f.name, "%s", name);
        std::snprintf(f.group, sizeof f.group, "%s", group);
        f.enabled = enabled;
        features.push_back(f);
        // The reference points into the vector, so the next call to feature() may leave it
        // dangling; use it before adding another.
        return features.back();
    }
};

}  // namespace mods_test
