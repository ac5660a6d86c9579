#pragma once
// The mod runtime's provider table as the launcher sees it: 30 pointer-sized slots in a fixed
// order (user data first), and the records its getters fill. The launcher zeroes a record
// before a getter fills it and tests every slot for null before a call; a missing getter counts
// as "nothing", a missing action does nothing. Plain C layouts, fixed-size NUL-terminated texts.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RecompLauncherCModAuthorLink {
    char name[64];
    char url[256];
} RecompLauncherCModAuthorLink;

typedef struct RecompLauncherCModChoice {
    char value[128];
    char label[128];
} RecompLauncherCModChoice;

typedef struct RecompLauncherCModDiagnostic {
    int32_t severity;
    char resource[192];  // resource or location text
    char message[512];
    char other_package[96];
    char other_feature[96];
} RecompLauncherCModDiagnostic;

typedef struct RecompLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    RecompLauncherCModAuthorLink links[8];
    int32_t link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char diagnostic[256];
    int32_t enabled;
    int32_t option_count;
    int32_t has_diagnostic;
    int32_t camera_controls;
    int32_t hidden;
    int32_t channel;  // 0 stable, 1 experimental, 2 developer
} RecompLauncherCModFeature;

typedef struct RecompLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char extra[128];
    int32_t kind;  // 0 boolean, 1 choice, 2 integer, 3 free text
    int64_t minimum, maximum, step;
    int32_t choice_count;
    int32_t disabled;
} RecompLauncherCModOption;

typedef struct RecompLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    RecompLauncherCModAuthorLink links[8];
    int32_t link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char notice[256];
    int32_t enabled;
    int32_t option_count;
    int32_t removable;
    int32_t notice_flag;
} RecompLauncherCModPackage;

typedef struct RecompLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char patterns[128];
    char file_description[128];
    int32_t required;
    int32_t path_present;
    char format[64];
} RecompLauncherCModResource;

typedef struct RecompLauncherCModVersion {
    char version[32];
    int32_t selected;
    int32_t removable;  // installed by the user, and not the selected version with a feature on
} RecompLauncherCModVersion;

typedef struct RecompLauncherCModProvider {
    void* user;
    int (*package_count)(void* user);
    int (*package_get)(void* user, int index, RecompLauncherCModPackage* out);
    int (*option_get)(void* user, const char* package, int index, RecompLauncherCModOption* out);
    int (*choice_get)(void* user, const char* package, const char* option, int index, RecompLauncherCModChoice* out);
    int (*version_count)(void* user, const char* package);
    int (*version_get)(void* user, const char* package, int index, RecompLauncherCModVersion* out);
    int (*install)(void* user, const char* archive_path);
    int (*remove)(void* user, const char* package, const char* version);
    int (*enable)(void* user, const char* package, int enabled);
    int (*select)(void* user, const char* package, const char* version);
    int (*set_option)(void* user, const char* package, const char* option, const char* value);
    int (*commit)(void* user, const char* disc_path);
    const char* (*error)(void* user);
    int (*feature_count)(void* user);
    int (*feature_get)(void* user, int index, RecompLauncherCModFeature* out);
    int (*feature_option_get)(void* user, const char* package, const char* feature, int index,
                              RecompLauncherCModOption* out);
    int (*feature_choice_get)(void* user, const char* package, const char* feature, const char* option, int index,
                              RecompLauncherCModChoice* out);
    int (*feature_enable)(void* user, const char* package, const char* feature, int enabled);
    int (*feature_set_option)(void* user, const char* package, const char* feature, const char* option,
                              const char* value);
    int (*diagnostic_count)(void* user, const char* package, const char* feature);
    int (*diagnostic_get)(void* user, const char* package, const char* feature, int index,
                          RecompLauncherCModDiagnostic* out);
    const char* package_extension;    // null: ".zezuru"
    const char* package_description;  // null: the launcher's own
    int (*commit_netplay)(void* user, const char* disc_path);
    int (*feature_resource_count)(void* user, const char* package, const char* feature);
    int (*feature_resource_get)(void* user, const char* package, const char* feature, int index,
                                RecompLauncherCModResource* out);
    int (*feature_resource_set_path)(void* user, const char* package, const char* feature, const char* resource,
                                     const char* path);
    int (*load_error_count)(void* user);
    int (*load_error_get)(void* user, int index, RecompLauncherCModDiagnostic* out);
} RecompLauncherCModProvider;

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(RecompLauncherCModProvider) == 30 * sizeof(void*), "30 pointer-sized slots");

namespace KestrovanV4 {
// The mod runtime's provider: slots 0, 22, 23, 28 and 29 empty, every other one set.
extern const RecompLauncherCModProvider provider;
const RecompLauncherCModProvider* mod_runtime_launcher_provider();
}  // namespace KestrovanV4
#endif
